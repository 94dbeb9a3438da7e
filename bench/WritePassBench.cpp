// The write pass as a user runs it: the real window over the engine, its queue screen shown
// (header, progress strip, queue list), saving analysed small camera JPEGs (plain EXIF, the
// case our own editor takes) as copies beside their sources, at 1,000 and at 100,000 items.
// Beside it, the writer alone on the same files one after another, and a batch run against a
// zero-latency loopback AI service with the same window shown, in a queue of 1,000 and of
// 100,000 items.
//
// Counters: files (or images) per second, the wall time per file, and the longest stall of the
// GUI thread's event loop (wall time between two ticks of a 5 ms timer, and the GUI thread's
// own CPU time between two ticks, which leaves out the moments a shared machine gave the core
// to another process).
//
// The sources are built once under $TMPDIR/tesmora-pass-bench-<count> (folders of 1,000) and
// reused; the copies are removed before each run.
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/MetadataWriter.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/workspace/MainView.h"
#include "bench/QueueFixtures.h"
#include "tests/support/FakeGeminiService.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestableManager.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <time.h>

namespace {

constexpr int kFolderSize = 1000;
// Written into each file's EXIF and replaced by the file's number, so every file is its own
// content (the result cache would answer for identical images).
const QByteArray kUniqueMark("TESMORA-BENCH-000000");

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A small JPEG with a camera's EXIF: make, model, exposure and the time it was taken.
QByteArray cameraJpeg()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("BenchCam");
    exif["Exif.Image.Model"] = std::string("BenchCam 100");
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2001:02:03 04:05:06");
    exif["Exif.Photo.ImageUniqueID"] = kUniqueMark.toStdString();
    if (!ImageFixtures::write(path, ImageFixtures::Kind::jpeg, exif))
        return {};
    return ImageFixtures::readAll(path);
}

QString sourcePath(const QString &root, int i)
{
    return QStringLiteral("%1/%2/IMG_%3.jpg").arg(root).arg(i / kFolderSize).arg(i, 6, 10, QLatin1Char('0'));
}

QString copyPath(const QString &root, int i)
{
    return QStringLiteral("%1/%2/IMG_%3_processed.jpg").arg(root).arg(i / kFolderSize).arg(i, 6, 10, QLatin1Char('0'));
}

QString sourceTree(int count)
{
    const QString root = QDir::temp().filePath(QStringLiteral("tesmora-pass-bench-%1").arg(count));
    const QString marker = root + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return root;
    QDir(root).removeRecursively();
    const QByteArray plain = cameraJpeg();
    const qsizetype mark = plain.indexOf(kUniqueMark);
    if (mark < 0)
        return {};
    for (int i = 0; i < count; ++i) {
        if (i % kFolderSize == 0)
            QDir().mkpath(QStringLiteral("%1/%2").arg(root).arg(i / kFolderSize));
        QByteArray bytes = plain;
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        bytes.replace(mark + kUniqueMark.size() - number.size(), number.size(), number);
        if (!ImageFixtures::writeAll(sourcePath(root, i), bytes))
            return {};
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return root;
}

void removeCopies(const QString &root)
{
    QDirIterator it(root, { QStringLiteral("*_processed.jpg") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

// The queue as an analysis leaves it: each item with a date and a place with its position,
// both to be saved.
QList<ImageItem> analysedQueue(const QString &root, int count)
{
    QList<ImageItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImageItem item(QUrl::fromLocalFile(sourcePath(root, i)));
        item.status = ProcessStatus::analyzed;
        item.detectedDate = QDateTime(QDate(1950 + i % 60, 1 + i % 12, 1 + i % 28), QTime(0, 0), Qt::UTC);
        item.detectedDateString = item.detectedDate->date().toString(Qt::ISODate);
        item.dateCertainty = 80;
        item.dateExplanation = QStringLiteral("The film's colours");
        item.detectedPlace = QStringLiteral("Place %1").arg(i % 200);
        item.locationCertainty = 70;
        item.locationExplanation = QStringLiteral("The skyline");
        item.latitude = 35 + (i * 37 % 2000) / 100.0;
        item.longitude = -10 + (i * 53 % 3500) / 100.0;
        item.saveDate = true;
        item.saveLocation = true;
        items.append(std::move(item));
    }
    return items;
}

// The longest gap between two ticks of a 5 ms timer on the GUI thread, in wall time and in the
// thread's own CPU time.
class StallWatch {
public:
    StallWatch()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_sinceTick.start();
        m_sinceTickCpu = threadCpuMs();
        m_ticker.start();
    }
    void stop()
    {
        tick();
        m_ticker.stop();
    }
    double longestMs() const { return m_longest; }
    double longestCpuMs() const { return m_longestCpu; }
    // The engine's count of done files when the longest stall ended.
    int longestAt() const { return m_longestAt; }
    void countWith(std::function<int()> done) { m_done = std::move(done); }

private:
    void tick()
    {
        const double gap = double(m_sinceTick.nsecsElapsed()) / 1e6;
        if (gap > m_longest) {
            m_longest = gap;
            m_longestAt = m_done ? m_done() : 0;
        }
        const double cpu = threadCpuMs();
        m_longestCpu = std::max(m_longestCpu, cpu - m_sinceTickCpu);
        m_sinceTickCpu = cpu;
        m_sinceTick.restart();
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    double m_sinceTickCpu = 0;
    double m_longest = 0;
    double m_longestCpu = 0;
    int m_longestAt = 0;
    std::function<int()> m_done;
};

// The window as a user sees it, on the queue screen.
std::unique_ptr<MainView> showWindow(TesmoraManager &manager, AppSettings &settings)
{
    auto window = std::make_unique<MainView>(manager, settings);
    window->resize(1200, 780);
    window->show();
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return window;
}

// The events still queued when a pass ends (the screen's last refresh) count in its stall.
void settle()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The event loop as the application runs it, sleeping while nothing is to be done, until the
// pass has ended. (processEvents in a loop would spin instead: it never waits.)
void runUntilPassEnds(TesmoraManager &manager)
{
    QEventLoop loop;
    QObject::connect(&manager, &TesmoraManager::isPassActiveChanged, &loop, [&] {
        if (!manager.isPassActive())
            loop.quit();
    });
    if (manager.isPassActive())
        loop.exec();
}

// The figures of the passes one benchmark runs: their wall time and the longest stall of any.
class PassFigures {
public:
    // Starts a pass with `start`, the window already shown, and waits until it has ended; the
    // screen's last refresh counts in the stall.
    void run(TesmoraManager &manager, const std::function<void()> &start)
    {
        StallWatch watch;
        watch.countWith([&manager] { return manager.totalProcessedCount(); });
        QElapsedTimer timer;
        timer.start();
        watch.start();
        start();
        runUntilPassEnds(manager);
        m_seconds += double(timer.nsecsElapsed()) / 1e9;
        ++m_passes;
        settle();
        watch.stop();
        if (watch.longestMs() > m_stall) {
            m_stall = watch.longestMs();
            m_stallAt = watch.longestAt();
        }
        m_stallCpu = std::max(m_stallCpu, watch.longestCpuMs());
    }

    // `units` of work a pass: their rate and the time of one in `scale`ths of a second.
    void report(benchmark::State &state, int units, const char *rate, const char *each, double scale) const
    {
        const double perPass = m_seconds / std::max(1, m_passes);
        state.counters[rate] = units / perPass;
        state.counters[each] = perPass * scale / units;
        state.counters["longest_stall_ms"] = m_stall;
        state.counters["longest_stall_cpu_ms"] = m_stallCpu;
        state.counters["longest_stall_at"] = m_stallAt;
    }

private:
    double m_seconds = 0;
    int m_passes = 0;
    double m_stall = 0;
    double m_stallCpu = 0;
    int m_stallAt = 0;
};

void BM_WritePass(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString root = sourceTree(count);
    if (root.isEmpty()) {
        state.SkipWithError("could not build the sources");
        return;
    }
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    settings.setOverwriteOriginals(false);
    settings.setOutputFolder({});
    settings.setFilenamePattern(FilenamePattern::original);
    settings.setProcessingMode(ProcessingMode::both);
    PassFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        removeCopies(root);
        TestableManager manager;
        manager.setImageItems(analysedQueue(root, count));
        const std::unique_ptr<MainView> window = showWindow(manager, settings);
        state.ResumeTiming();
        figures.run(manager, [&] { manager.startWriting(settings); });

        const bool allCompleted = std::all_of(manager.imageItems().cbegin(), manager.imageItems().cend(),
            [](const ImageItem &item) { return item.status == ProcessStatus::completed; });
        if (manager.successfulCount() != count || !allCompleted || !QFile::exists(copyPath(root, count - 1)))
            state.SkipWithError("not every file was written");
    }
    figures.report(state, count, "files_per_s", "us_per_file", 1e6);
}

// The writer alone on the same files and into the same copies, one after another.
void BM_WriterAlone(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString root = sourceTree(count);
    if (root.isEmpty()) {
        state.SkipWithError("could not build the sources");
        return;
    }
    QList<QUrl> sources;
    QList<QUrl> copies;
    for (int i = 0; i < count; ++i) {
        sources.append(QUrl::fromLocalFile(sourcePath(root, i)));
        copies.append(QUrl::fromLocalFile(copyPath(root, i)));
    }
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeCopies(root);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            const QDateTime date(QDate(1950 + i % 60, 1 + i % 12, 1 + i % 28), QTime(0, 0), Qt::UTC);
            if (!MetadataWriter::updateImageMetadata(sources[i], copies[i], date, false, 35 + (i * 37 % 2000) / 100.0,
                    -10 + (i * 53 % 3500) / 100.0, false)) {
                state.SkipWithError("a file was not written");
                break;
            }
        }
        wall += double(timer.nsecsElapsed()) / 1e9;
    }
    const double perRun = wall / double(state.iterations());
    state.counters["files_per_s"] = count / perRun;
    state.counters["us_per_file"] = perRun * 1e6 / count;
}

// A batch run with the window shown: `images` of the queue's items are analysed against a
// zero-latency loopback service at concurrency 3; the rest of the queue was saved before and
// waits. Reported: the wall time per analysed image (all of it overhead at zero latency).
void BM_BatchRunShown(benchmark::State &state)
{
    const int queued = int(state.range(0));
    const int images = int(state.range(1));
    const QString root = sourceTree(std::max(images, kFolderSize));
    if (root.isEmpty()) {
        state.SkipWithError("could not build the sources");
        return;
    }
    FakeGeminiService gemini;
    gemini.setResponder([](const FakeGeminiService::Call &) {
        return FakeGeminiService::answer(QJsonObject {
            { "date", "1987-06-05" }, { "dateCertainty", 90 }, { "place", "null" }, { "locationCertainty", 90 } });
    });
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    settings.setGeminiBaseUrl(gemini.baseUrl());
    settings.setApiKey(QStringLiteral("bench-key"));
    settings.setReduceImageSize(false);
    settings.setMaxConcurrentRequests(3);
    settings.setExtrapolateDates(false);
    settings.setExtrapolateCoordinates(false);
    settings.setSkipExistingCoordinates(false);

    PassFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        CacheManager::shared().clearCache();
        QList<ImageItem> queue = benchQueue(queued);
        for (int i = 0; i < queued; ++i) {
            if (i < images) {
                queue[i] = ImageItem(QUrl::fromLocalFile(sourcePath(root, i)));
            } else {
                queue[i].status = ProcessStatus::completed;
                queue[i].detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
                queue[i].detectedDateString = QStringLiteral("1991-05-01");
            }
        }
        TestableManager manager;
        manager.setImageItems(std::move(queue));
        const std::unique_ptr<MainView> window = showWindow(manager, settings);
        state.ResumeTiming();
        figures.run(manager, [&] { manager.startAnalysis(settings); });
        if (manager.successfulCount() != images)
            state.SkipWithError("not every image was analysed");
    }
    figures.report(state, images, "images_per_s", "ms_per_image", 1e3);
}

} // namespace

BENCHMARK(BM_WritePass)->Arg(1000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterAlone)->Arg(1000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchRunShown)
    ->Args({ 1000, 1000 })
    ->Args({ 100000, 1000 })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The result cache and the settings go to test locations, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MetadataWriter::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
