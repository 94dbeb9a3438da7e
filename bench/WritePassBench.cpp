// The write pass as a user runs it: the real window over the engine, its queue screen shown
// (header, progress strip, queue list), the queue made by the engine's import of the folder and
// analysed by a batch against a zero-latency loopback AI service (and a loopback place
// look-up), then saved as copies beside their sources, at 1,000 and at 100,000 items. The
// files are 320 x 240 JPEGs carrying a real camera's EXIF with its maker note (Canon.jpg of the
// camera samples), the case our own editor takes. Beside it, the writer alone on the same files
// one after another (run it in a process of its own, as bench/compare does), and a batch run
// with the same window shown in a queue of 1,000 and of 100,000 items.
//
// Counters: files (or images) per second, the wall time per file, and the longest stall of the
// GUI thread's event loop (wall time between two ticks of a 5 ms timer, and the GUI thread's
// own CPU time between two ticks, which leaves out the moments a shared machine gave the core
// to another process).
//
// The sources are built once under $TMPDIR/tesmora-pass-bench-camera-<count> (folders of 1,000) and
// reused; the copies are removed before each run.
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/workspace/MainView.h"
#include "bench/QueueFixtures.h"
#include "tests/support/FakeGeminiService.h"
#include "tests/support/FakeNominatim.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestableManager.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <time.h>

namespace {

constexpr int kFolderSize = 1000;
// Written into each file's comment segment and replaced by the file's number, so every file is
// its own content (the result cache would answer for identical images).
const QByteArray kUniqueMark("TESMORA-BENCH-000000");

// What the loopback services answer for the n-th image (and the writer alone writes for the
// n-th file): a date, and one of a few places the place look-up knows.
QDate answeredDate(int n)
{
    return QDate(1950 + n % 60, 1 + n % 12, 1 + n % 28);
}

struct Place {
    const char *name;
    double latitude;
    double longitude;
};
constexpr Place kPlaces[] = { { "Rome", 41.8933, 12.4829 }, { "Lisbon", 38.7077, -9.1366 },
    { "Sydney", -33.8688, 151.2093 }, { "Quito", -0.2202, -78.5123 } };

const Place &answeredPlace(int n)
{
    return kPlaces[n % std::size(kPlaces)];
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The segments of a JPEG before its first start of scan, each as [marker, payload) from its 0xFF.
QList<QByteArrayView> headSegments(const QByteArray &jpeg, qsizetype &scan)
{
    QList<QByteArrayView> segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        const qsizetype length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        segments.append(QByteArrayView(jpeg).sliced(at, 2 + length));
        at += 2 + length;
    }
    scan = at;
    return segments;
}

// A 320 x 240 picture carrying a real camera's EXIF segment with its maker note, byte for byte
// (Canon's offsets count from the segment's own TIFF header, so they stay right), and a comment
// with the unique mark.
QByteArray cameraJpeg()
{
    const QByteArray camera =
        ImageFixtures::readAll(QStringLiteral(TESMORA_BENCH_SOURCE_DIR "/../tests/data/camera-samples/Canon.jpg"));
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(90, 140, 220));
    sky.setColorAt(1, QColor(240, 220, 180));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(60, 110, 50));
    painter.drawEllipse(QPoint(120, 300), 260, 120);
    painter.end();
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    if (camera.isEmpty() || !image.save(&buffer, "JPEG", 90))
        return {};

    qsizetype cameraScan = 0;
    qsizetype pictureScan = 0;
    QByteArray exif;
    for (const QByteArrayView segment : headSegments(camera, cameraScan)) {
        if (uchar(segment[1]) == 0xE1 && segment.sliced(4).startsWith(QByteArrayView("Exif\0\0", 6)))
            exif = segment.toByteArray();
    }
    QByteArray tables;
    for (const QByteArrayView segment : headSegments(picture, pictureScan)) {
        // The picture's own JFIF header goes: a camera's file starts with its EXIF.
        if (uchar(segment[1]) != 0xE0)
            tables += segment.toByteArray();
    }
    if (exif.isEmpty())
        return {};
    QByteArray comment("\xFF\xFE", 2);
    comment.append(char(0)).append(char(2 + kUniqueMark.size())).append(kUniqueMark);
    return QByteArray("\xFF\xD8", 2) + exif + comment + tables + picture.sliced(pictureScan);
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
    const QString root = QDir::temp().filePath(QStringLiteral("tesmora-pass-bench-camera-%1").arg(count));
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

// A batch of every item at concurrency 3, the file sent as it is, nothing filled in, against
// the AI service at `geminiBaseUrl`.
void pointBatchAt(AppSettings &settings, const QString &geminiBaseUrl)
{
    settings.setGeminiBaseUrl(geminiBaseUrl);
    settings.setApiKey(QStringLiteral("bench-key"));
    settings.setReduceImageSize(false);
    settings.setMaxConcurrentRequests(3);
    settings.setExtrapolateDates(false);
    settings.setExtrapolateCoordinates(false);
    settings.setSkipExistingCoordinates(false);
}

// The loopback services a user's batch talks to, at zero latency: the AI answers the n-th
// request with answeredDate(n) and answeredPlace(n), the place look-up knows every place.
struct LoopbackServices {
    // Before the servers, whose threads use them until the servers are gone.
    std::atomic<int> calls { 0 };
    // Called with the count of answers given, on the server's threads; set before any request.
    std::function<void(int)> answered;

    FakeGeminiService gemini;
    FakeNominatim nominatim;

    LoopbackServices()
    {
        // A request holds its image: 100,000 of them kept would be a gigabyte in the process
        // whose pass is measured, which a user's has not.
        gemini.server().keepRequests(false);
        gemini.setResponder([this](const FakeGeminiService::Call &) {
            const int n = calls++;
            if (answered)
                answered(n + 1);
            // No usage: the spend's settings file would be rewritten and synced on every answer,
            // which is the batch's cost, not the pass's.
            return FakeGeminiService::answer(
                QJsonObject { { "date", answeredDate(n).toString(Qt::ISODate) }, { "dateExplanation", "The colours" },
                    { "dateCertainty", 90 }, { "place", answeredPlace(n).name },
                    { "locationExplanation", "The skyline" }, { "locationCertainty", 90 } },
                std::nullopt);
        });
        for (const Place &place : kPlaces) {
            nominatim.addPlace(QString::fromLatin1(place.name), QString::number(place.latitude, 'f', 4),
                QString::number(place.longitude, 'f', 4), QString::fromLatin1(place.name));
        }
    }

    void pointAt(AppSettings &settings)
    {
        pointBatchAt(settings, gemini.baseUrl());
        settings.setNominatimBaseUrl(nominatim.baseUrl());
        settings.setGeocodingContact(QStringLiteral("bench@example.org"));
        settings.setCertaintyThreshold(80);
    }
};

// The event loop runs until `done` holds.
void runUntil(const std::function<bool()> &done, TesmoraManager &manager)
{
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(&manager, &TesmoraManager::isImportingChanged, &loop, check);
    QObject::connect(&manager, &TesmoraManager::isPassActiveChanged, &loop, check);
    if (!done())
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
    LoopbackServices services;
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    services.pointAt(settings);
    settings.setOverwriteOriginals(false);
    settings.setOutputFolder({});
    settings.setFilenamePattern(FilenamePattern::original);
    settings.setProcessingMode(ProcessingMode::both);
    PassFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        removeCopies(root);
        CacheManager::shared().clearCache();
        services.calls = 0;
        TesmoraManager manager;
        const std::unique_ptr<MainView> window = showWindow(manager, settings);
        // The folder as a user adds it, analysed as a user's batch is.
        manager.addImages({ QUrl::fromLocalFile(root) });
        runUntil([&] { return !manager.isImporting(); }, manager);
        manager.startAnalysis(settings);
        runUntil([&] { return !manager.isPassActive(); }, manager);
        settle();
        const bool allAnalysed = manager.imageItems().size() == count
            && std::all_of(manager.imageItems().cbegin(), manager.imageItems().cend(), [](const ImageItem &item) {
                   return item.status == ProcessStatus::analyzed && item.saveDate && item.saveLocation;
               });
        if (!allAnalysed) {
            state.SkipWithError("the batch did not analyse every file with a date and a position");
            break;
        }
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
            const QDateTime date(answeredDate(i), QTime(0, 0), Qt::UTC);
            const Place &place = answeredPlace(i);
            if (!MetadataWriter::updateImageMetadata(
                    sources[i], copies[i], date, false, place.latitude, place.longitude, false)) {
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
    pointBatchAt(settings, gemini.baseUrl());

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

// 10,000 is not in bench/compare: a quicker run when trying a change.
void passSizes(benchmark::internal::Benchmark *sizes)
{
    sizes->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_WritePass)->Apply(passSizes);
BENCHMARK(BM_WriterAlone)->Apply(passSizes);
BENCHMARK(BM_BatchRunShown)
    ->Args({ 1000, 1000 })
    ->Args({ 100000, 1000 })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// For bench/window_pass.py, which drives the real application: the sources of `count` files, and
// the loopback services answering as they do here. Prints "sources <folder>", "gemini <url>"
// and "nominatim <url>", then "answered <n>" at every thousandth answer, and serves until its
// standard input closes.
int serveLoopback(int count)
{
    const QString root = sourceTree(count);
    if (root.isEmpty()) {
        std::fprintf(stderr, "could not build the sources\n");
        return 1;
    }
    std::mutex printing;
    LoopbackServices services;
    services.answered = [&](int n) {
        if (n % kFolderSize != 0)
            return;
        std::lock_guard lock(printing);
        std::printf("answered %d\n", n);
        std::fflush(stdout);
    };
    {
        std::lock_guard lock(printing);
        std::printf("sources %s\ngemini %s\nnominatim %s\n", qPrintable(root),
            qPrintable(services.gemini.baseUrl()), qPrintable(services.nominatim.baseUrl()));
        std::fflush(stdout);
    }
    while (std::getchar() != EOF) {
    }
    return 0;
}

int main(int argc, char **argv)
{
    // The result cache and the settings go to test locations, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--serve-loopback") == 0)
        return serveLoopback(std::atoi(argv[2]));
    MetadataWriter::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
