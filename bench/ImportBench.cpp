// Importing a large folder tree: wall time of `addImages` until the queue is published, against
// `sha256sum` plus `exiftool` reading the GPS position over the same tree in the same run, and
// the longest stall of the GUI thread's event loop while the import runs.
//
// The tree (10,000 small JPEGs, 2,000 of them with a GPS position, plus 1 GiB of larger files)
// is built once under $TMPDIR/tesmora-import-bench and reused by later runs.
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/engine/TesmoraManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int kSmallFiles = 10000;
constexpr int kWithGps = 2000;
constexpr int kLargeFiles = 128;
constexpr qint64 kLargeSize = 8 * 1024 * 1024;

QByteArray smallJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

QByteArray withGps(const QByteArray &jpeg, double lat, double lon)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), jpeg.size());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    const auto dms = [](double v) {
        v = std::abs(v);
        const int d = int(v);
        const int m = int((v - d) * 60);
        const int s100 = int(((v - d) * 60 - m) * 60 * 100);
        return QStringLiteral("%1/1 %2/1 %3/100").arg(d).arg(m).arg(s100).toStdString();
    };
    exif["Exif.GPSInfo.GPSLatitudeRef"] = lat < 0 ? "S" : "N";
    exif["Exif.GPSInfo.GPSLatitude"] = dms(lat);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
    exif["Exif.GPSInfo.GPSLongitude"] = dms(lon);
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buf = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char *>(buf.pData_), qsizetype(buf.size_));
}

QString benchTree()
{
    const QString root = QDir::temp().filePath(QStringLiteral("tesmora-import-bench"));
    const QString marker = root + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return root;
    QDir(root).removeRecursively();
    const QByteArray plain = smallJpeg();
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString dir = QStringLiteral("%1/small/%2/%3").arg(root).arg(i / 1000).arg(i / 100 % 10);
        QDir().mkpath(dir);
        QByteArray bytes = i < kWithGps ? withGps(plain, 10 + i * 0.01, -20 - i * 0.01) : plain;
        bytes += QByteArray::number(i); // after the end marker: a distinct hash per file
        QFile f(QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QDir().mkpath(root + QStringLiteral("/large"));
    QByteArray filler(1024 * 1024, '\0');
    for (int i = 0; i < kLargeFiles; ++i) {
        QFile f(QStringLiteral("%1/large/BIG_%2.jpg").arg(root).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(i % 2 ? withGps(plain, 40 + i * 0.1, 3) : plain);
        for (qint64 written = f.size(); written < kLargeSize; written += filler.size()) {
            filler[0] = char(i);
            f.write(filler);
        }
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return root;
}

QStringList allFiles(const QString &root)
{
    QStringList files;
    for (const QString &sub : { QStringLiteral("small"), QStringLiteral("large") }) {
        QDir dir(root + QLatin1Char('/') + sub);
        const auto add = [&files](const QString &path) { files << path; };
        std::function<void(const QDir &)> walk = [&](const QDir &d) {
            for (const QFileInfo &info : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (info.isDir())
                    walk(QDir(info.filePath()));
                else
                    add(info.filePath());
            }
        };
        walk(dir);
    }
    return files;
}

// Our own peak only: a child's figure would start from ours, copied at the fork.
double ownPeakMib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// The two peers, one after the other: what a script doing the same reading would cost.
double peersSeconds(const QString &root, const QStringList &files)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < files.size(); i += 1000) {
        if (!run(QStringLiteral("sha256sum"), files.mid(i, 1000)))
            return -1;
    }
    QProcess exif;
    exif.setStandardOutputFile(QProcess::nullDevice());
    exif.start(QStringLiteral("exiftool"),
        { QStringLiteral("-n"), QStringLiteral("-GPSLatitude"), QStringLiteral("-GPSLongitude"), QStringLiteral("-r"),
            root });
    exif.waitForFinished(-1);
    return timer.elapsed() / 1000.0;
}

void BM_ImportFolderTree(benchmark::State &state)
{
    const QString root = benchTree();
    const QStringList files = allFiles(root);
    double longestStallMs = 0;
    double importSeconds = 0; // best of the iterations
    for (auto _ : state) {
        TesmoraManager engine;
        QElapsedTimer sinceTick;
        double stall = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer wall;
        wall.start();
        ticker.start();
        sinceTick.start();
        engine.addImages({ QUrl::fromLocalFile(root) });
        while (engine.isImporting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = wall.elapsed() / 1000.0;
        importSeconds = importSeconds > 0 ? std::min(importSeconds, seconds) : seconds;
        // The publication itself happens inside the last event; count it too.
        stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
        ticker.stop();
        longestStallMs = std::max(longestStallMs, stall);
        if (engine.imageItems().size() != files.size())
            state.SkipWithError("import did not queue every file");
    }
    const double peers = peersSeconds(root, files);
    state.counters["files"] = double(files.size());
    state.counters["import_s"] = importSeconds;
    state.counters["peers_s"] = peers;
    state.counters["peers_over_import"] = peers > 0 ? peers / importSeconds : 0;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["peak_mib"] = ownPeakMib();
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// An archive of `count` small JPEGs, one in five with a position, in folders of 100; built once
// under $TMPDIR/tesmora-import-scale-<count> and reused.
QString archiveTree(int count)
{
    const QString root = QDir::temp().filePath(QStringLiteral("tesmora-import-scale-%1").arg(count));
    const QString marker = root + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return root;
    QDir(root).removeRecursively();
    const QByteArray plain = smallJpeg();
    for (int i = 0; i < count; ++i) {
        const QString dir = QStringLiteral("%1/%2/%3").arg(root).arg(i / 1000).arg(i / 100 % 10);
        if (i % 100 == 0)
            QDir().mkpath(dir);
        QByteArray bytes = i % 5 == 0 ? withGps(plain, 40 + (i % 1000) * 0.01, 2 + (i / 1000) * 0.1) : plain;
        bytes += QByteArray::number(i); // after the end marker: a distinct hash per file
        QFile f(QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i, 6, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return root;
}

// Importing an archive of 1,000 or 100,000 files into an empty queue, until the place names of
// the stored positions have come in too: the longest stall of the GUI thread's event loop (its
// wall time between two ticks of a 5 ms timer), and the most CPU time the GUI thread itself spent
// between two ticks, which on a shared machine leaves out the moments the core went elsewhere.
void BM_ImportScale(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString root = archiveTree(count);
    for (auto _ : state) {
        TesmoraManager engine;
        int changes = 0;
        QObject::connect(&engine, &TesmoraManager::itemChanged, [&changes] { ++changes; });
        QElapsedTimer sinceTick;
        double sinceTickCpu = 0;
        double stall = 0;
        double stallCpu = 0;
        const auto tick = [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            const double cpu = threadCpuMs();
            stallCpu = std::max(stallCpu, cpu - sinceTickCpu);
            sinceTickCpu = cpu;
            sinceTick.restart();
        };
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, tick);
        QElapsedTimer wall;
        wall.start();
        ticker.start();
        sinceTick.start();
        sinceTickCpu = threadCpuMs();
        engine.addImages({ QUrl::fromLocalFile(root) });
        while (engine.isImporting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tick();
        const double importSeconds = wall.elapsed() / 1000.0;
        // The place names arrive one by one after the queue was published.
        QElapsedTimer quiet;
        quiet.start();
        int seen = changes;
        while (quiet.elapsed() < 2000 && wall.elapsed() < 300000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (changes != seen) {
                seen = changes;
                quiet.restart();
            }
        }
        tick();
        ticker.stop();
        if (engine.imageItems().size() != count)
            state.SkipWithError("import did not queue every file");
        state.counters["files"] = count;
        state.counters["import_s"] = importSeconds;
        state.counters["places"] = changes;
        state.counters["longest_stall_ms"] = stall;
        state.counters["longest_stall_cpu_ms"] = stallCpu;
    }
}

} // namespace

BENCHMARK(BM_ImportScale)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportFolderTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MetadataWriter::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
