// The dashboard over a queue of 100 or 10,000 analysed items (and of 1,000 and 100,000, an
// archive's sizes), each with a date, a place and a position. Counters: the time to build and
// show it (all figures, every pin, the first paint); while it is shown and 50 changes a second
// arrive (alternately a status and a new position), the GUI-thread time per change (the
// engine's signal, the model, the dashboard's bookkeeping) and per coalesced refresh (the
// changed pins, the figures, the chart and the places), and the repaint that follows it (the
// map draws the pins that show), also as GUI-thread CPU. A change and a refresh should cost the
// same in every queue.
#include "Tesmora/dashboard/DashboardView.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "bench/QueueFixtures.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/TestableManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

namespace {

constexpr int kChangeIntervalMs = 1000 / 50;
constexpr int kChanges = 100;
// The dashboard's own timer gathers this many changes at 50 a second.
constexpr int kChangesPerRefresh = (DashboardView::refreshIntervalMs + kChangeIntervalMs - 1) / kChangeIntervalMs;

QList<ImageItem> queue(int count)
{
    QList<ImageItem> items = benchQueue(count);
    int n = 0;
    for (ImageItem &item : items) {
        item.status = ProcessStatus::analyzed;
        item.detectedDate = QDateTime(QDate(1950 + n % 60, 1 + n % 12, 1), QTime(0, 0), QTimeZone::utc());
        item.detectedPlace = QStringLiteral("Place %1").arg(n % 200);
        item.latitude = 35 + (n * 37 % 2000) / 100.0;
        item.longitude = -10 + (n * 53 % 3500) / 100.0;
        ++n;
    }
    return items;
}

using Fixture = BenchSettings;

// The GUI thread's own CPU time: on a shared machine a repaint's wall time also counts the
// moments the scheduler gave the core to another process.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Where the opening time goes: building the screen (figures and pins), and its first paint.
double g_buildMs = 0;
double g_paintMs = 0;

std::unique_ptr<DashboardView> openDashboard(TesmoraManager &manager, AppSettings &settings)
{
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<DashboardView>(manager, settings);
    view->resize(1100, 1000);
    view->show();
    g_buildMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    view->repaint();
    QCoreApplication::processEvents();
    g_paintMs = timer.nsecsElapsed() / 1e6;
    return view;
}

void BM_DashboardOpen(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture fixture;
    TestableManager manager;
    manager.setImageItems(queue(count));
    openDashboard(manager, fixture.settings); // first use of fonts, icons and the base map
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = openDashboard(manager, fixture.settings);
        state.counters["open_ms"] = timer.nsecsElapsed() / 1e6;
        state.counters["build_ms"] = g_buildMs;
        state.counters["paint_ms"] = g_paintMs;
        view.reset();
        QCoreApplication::processEvents();
    }
}

void BM_DashboardChanges(benchmark::State &state)
{
    const int count = int(state.range(0));
    Fixture fixture;
    const ProcessStatus cycle[] = { ProcessStatus::processing, ProcessStatus::callingAPI, ProcessStatus::geocoding,
        ProcessStatus::analyzed };
    for (auto _ : state) {
        TestableManager manager;
        manager.setImageItems(queue(count));
        manager.indexOf(QUuid());
        auto view = openDashboard(manager, fixture.settings);
        QList<QUuid> ids;
        for (const ImageItem &item : manager.imageItems())
            ids.append(item.id());

        double changeTotal = 0;
        double changeLongest = 0;
        double refreshTotal = 0;
        double refreshLongest = 0;
        double paintTotal = 0;
        double paintCpuTotal = 0;
        double paintLongest = 0;
        int refreshes = 0;
        int done = 0;
        QEventLoop loop;
        QTimer pace;
        pace.setInterval(kChangeIntervalMs);
        QObject::connect(&pace, &QTimer::timeout, &loop, [&] {
            const QUuid &id = ids[int((qint64(done) * 7919) % count)];
            const qsizetype at = manager.indexOf(id);
            QElapsedTimer timer;
            timer.start();
            if (done % 2 == 0) {
                manager.updateItemStatus(at, cycle[done % 4]);
            } else {
                const ImageItem &item = manager.imageItems()[at];
                manager.updateItemMetadata(id, item.detectedDate, item.saveDate, item.removeDate, item.detectedPlace,
                    true, false, *item.latitude + 0.01, *item.longitude, item.geocodedPlace);
            }
            const double micros = timer.nsecsElapsed() / 1000.0;
            changeTotal += micros;
            changeLongest = std::max(changeLongest, micros);
            // The refresh the dashboard's timer would run, timed here at the same cadence.
            if (++done % kChangesPerRefresh == 0) {
                QElapsedTimer refresh;
                refresh.start();
                view->refresh();
                const double ms = refresh.nsecsElapsed() / 1e6;
                refreshTotal += ms;
                refreshLongest = std::max(refreshLongest, ms);
                refresh.restart();
                const double cpuStart = threadCpuMs();
                view->repaint();
                const double paintMs = refresh.nsecsElapsed() / 1e6;
                paintCpuTotal += threadCpuMs() - cpuStart;
                paintTotal += paintMs;
                paintLongest = std::max(paintLongest, paintMs);
                ++refreshes;
            }
            if (done == kChanges)
                loop.quit();
        });
        pace.start();
        loop.exec();

        state.counters["change_us_mean"] = changeTotal / kChanges;
        state.counters["change_us_longest"] = changeLongest;
        state.counters["refresh_ms_mean"] = refreshes ? refreshTotal / refreshes : 0;
        state.counters["refresh_ms_longest"] = refreshLongest;
        state.counters["repaint_ms_mean"] = refreshes ? paintTotal / refreshes : 0;
        state.counters["repaint_ms_longest"] = paintLongest;
        state.counters["repaint_cpu_ms_mean"] = refreshes ? paintCpuTotal / refreshes : 0;
    }
}

} // namespace

// 1,000 and 100,000 for the archive sizes bench/compare's scale part sets side by side.
BENCHMARK(BM_DashboardOpen)->Arg(100)->Arg(10000)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardChanges)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
