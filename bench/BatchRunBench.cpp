// A batch run against loopback fakes of the AI service and Nominatim. Arguments: images, AI
// latency in milliseconds, concurrency, distinct places. Reported per run: the engine's
// overhead per image (wall time beyond the ideal, divided by the images), the ideal (images ×
// latency ÷ concurrency plus Nominatim's 1 s spacing between distinct places), the ratio of
// wall time to it, and the longest stall of the GUI thread's event loop. Downscaling is off.
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "tests/support/FakeGeminiService.h"
#include "tests/support/FakeNominatim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {
// The queue is set directly: reading the files is the import's benchmark, not this one's.
class QueueFilledManager : public TesmoraManager {
public:
    using TesmoraManager::setImageItems;
};
} // namespace

namespace {

QString placeName(int i)
{
    return QStringLiteral("Place %1, Country").arg(i);
}

void BM_BatchRun(benchmark::State &state)
{
    const int images = int(state.range(0));
    const int latencyMs = int(state.range(1));
    const int concurrency = int(state.range(2));
    const int places = int(state.range(3));

    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < images; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("image bytes " + QByteArray::number(i));
        urls.append(QUrl::fromLocalFile(path));
    }

    FakeGeminiService gemini;
    FakeNominatim nominatim;
    for (int p = 0; p < places; ++p)
        nominatim.addPlace(placeName(p), QString::number(10 + p), QString::number(20 + p), placeName(p));
    std::atomic<int> answered = 0;
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        const int n = answered++;
        const QString place = places > 0 ? placeName(n % places) : QStringLiteral("null");
        QJsonObject verdict { { "date", "1987-06-05" }, { "dateCertainty", 90 }, { "place", place },
            { "locationCertainty", 90 } };
        return FakeGeminiService::delayed(FakeGeminiService::answer(verdict), latencyMs);
    });
    GeocodingManager::setNominatimEndpoint(nominatim.baseUrl(), QStringLiteral("bench@example.org"));

    MemoryCredentialStore credentials;
    QSettings store(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    AppSettings settings(&store, &credentials);
    settings.setGeminiBaseUrl(gemini.baseUrl());
    settings.setApiKey(QStringLiteral("bench-key"));
    settings.setReduceImageSize(false);
    settings.setMaxConcurrentRequests(concurrency);
    settings.setExtrapolateDates(false);
    settings.setExtrapolateCoordinates(false);
    settings.setSkipExistingCoordinates(false);

    const double ideal = images * latencyMs / 1000.0 / concurrency + std::max(0, places - 1) * 1.0;
    double wall = 0;
    double longestStallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CacheManager::shared().clearCache();
        GeocodingManager::clearCache();
        QueueFilledManager manager;
        QList<ImageItem> queue;
        for (const QUrl &url : urls)
            queue.append(ImageItem(url));
        manager.setImageItems(queue);
        // The limiter's spacing starts from the previous iteration's last request.
        QThread::msleep(1100);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        double stall = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        ticker.start();
        manager.startAnalysis(settings);
        while (manager.isPassActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
        wall += double(timer.nsecsElapsed()) / 1e9;
        longestStallMs = std::max(longestStallMs, stall);
        if (manager.successfulCount() != images)
            state.SkipWithError("not every image was analysed");
    }
    const double perRun = wall / double(state.iterations());
    state.counters["ideal_s"] = ideal;
    state.counters["wall_over_ideal"] = ideal > 0 ? perRun / ideal : 0;
    state.counters["overhead_ms_per_image"] = (perRun - ideal) * 1000.0 / images;
    state.counters["longest_stall_ms"] = longestStallMs;
}

// Engine overhead: zero latency, no places.
BENCHMARK(BM_BatchRun)
    ->Args({ 1000, 0, 3, 0 })
    ->Args({ 1000, 0, 5, 0 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
// Wall time against the ideal with a 300 ms service (the 1,000-image runs take minutes).
BENCHMARK(BM_BatchRun)
    ->Args({ 1000, 300, 1, 10 })
    ->Args({ 1000, 300, 3, 10 })
    ->Args({ 1000, 300, 5, 10 })
    ->Args({ 100, 300, 1, 3 })
    ->Args({ 100, 300, 3, 3 })
    ->Args({ 100, 300, 5, 3 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The result cache goes to a test location, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
