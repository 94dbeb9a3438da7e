// The queue list on screen while a batch runs: a queue of 100 or 10,000 items is shown and
// scrolled from the first row to the last, half a screen per frame, while 50 status changes a
// second arrive through the engine. Counters: the longest frame (scroll step, layout of the
// rows and their painting), the GUI-thread time per status change (the engine's signal, the
// model and the row's rebind), and the heap per item of the list with its model (row heights,
// the model's copy; the recycled row widgets are divided among the items too).
#include "Tesmora/dashboard/DashboardView.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "Tesmora/queue/QueueListView.h"
#include "bench/QueueFixtures.h"
#include "bench/WidgetBenchMain.h"
#include "tests/support/FakeThumbnailSource.h"
#include "tests/support/TestableManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

namespace {

constexpr int kChangeIntervalMs = 1000 / 50;

// The GUI thread's own CPU time: a frame's wall time on a shared machine also counts the
// moments the scheduler gave the core to another process.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Analysed items, each with a date, a place and a position to show.
QList<ImageItem> queue(int count)
{
    QList<ImageItem> items = benchQueue(count);
    for (ImageItem &item : items) {
        item.status = ProcessStatus::analyzed;
        item.detectedDateString = QStringLiteral("1991-05-01");
        item.dateCertainty = 80;
        item.dateExplanation = QStringLiteral("The film's colours");
        item.detectedPlace = QStringLiteral("Rome");
        item.latitude = 41.9;
        item.longitude = 12.5;
    }
    return items;
}

// Scrolled from the first row to the last, half a screen a frame; with `jumps`, in about that
// many equal jumps instead (a 100,000-item list is tens of thousands of half screens), so that
// every frame shows rows that were not on screen before.
void scrollList(benchmark::State &state, int jumps)
{
    const int count = int(state.range(0));
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    const ProcessStatus cycle[] = { ProcessStatus::processing, ProcessStatus::callingAPI, ProcessStatus::geocoding,
        ProcessStatus::analyzed };
    for (auto _ : state) {
        TestableManager manager;
        manager.setImageItems(queue(count));
        manager.indexOf(QUuid());
        const size_t before = heapInUse();
        auto thumbnails = std::make_shared<FakeThumbnailSource>();
        auto list = std::make_unique<QueueListView>(manager, settings, thumbnails);
        list->resize(1100, 720);
        list->show();
        QCoreApplication::processEvents();
        const size_t after = heapInUse();

        QList<QUuid> ids;
        for (const ImageItem &item : manager.imageItems())
            ids.append(item.id());
        double changeTotal = 0;
        double changeLongest = 0;
        int changes = 0;
        QTimer pace;
        pace.setInterval(kChangeIntervalMs);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            // Half of them on rows on screen, half anywhere in the queue.
            const QList<QueueRowView *> rows = list->visibleRows();
            const QUuid id = changes % 2 == 0 && !rows.isEmpty() ? rows.first()->itemId()
                                                                 : ids[int((qint64(changes) * 7919) % count)];
            QElapsedTimer timer;
            timer.start();
            manager.updateItemStatus(manager.indexOf(id), cycle[changes % 4]);
            const double micros = timer.nsecsElapsed() / 1000.0;
            changeTotal += micros;
            changeLongest = std::max(changeLongest, micros);
            ++changes;
        });
        pace.start();

        QScrollBar *bar = list->verticalScrollBar();
        const int step = std::max({ 1, bar->pageStep() / 2, jumps > 0 ? bar->maximum() / jumps : 0 });
        double longestFrame = 0;
        double longestFrameCpu = 0;
        int longestAt = 0;
        double frameTotal = 0;
        int frames = 0;
        for (int value = 0;; value = std::min(value + step, bar->maximum())) {
            QElapsedTimer frame;
            frame.start();
            const double cpuStart = threadCpuMs();
            bar->setValue(value);
            list->viewport()->repaint();
            const double ms = frame.nsecsElapsed() / 1e6;
            longestFrameCpu = std::max(longestFrameCpu, threadCpuMs() - cpuStart);
            if (ms > longestFrame) {
                longestFrame = ms;
                longestAt = frames;
            }
            frameTotal += ms;
            ++frames;
            // The changes arrive between frames, as they would from the engine.
            QCoreApplication::processEvents();
            if (value == bar->maximum())
                break;
        }
        // At least a second of changes, so the small queue sees as many as the large one starts with.
        QElapsedTimer wait;
        wait.start();
        while (changes < 50 && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        pace.stop();

        state.counters["frames"] = frames;
        state.counters["frame_ms_longest"] = longestFrame;
        state.counters["frame_cpu_ms_longest"] = longestFrameCpu;
        state.counters["longest_frame_index"] = longestAt;
        state.counters["frame_ms_mean"] = frameTotal / frames;
        state.counters["change_us_mean"] = changes ? changeTotal / changes : 0;
        state.counters["change_us_longest"] = changeLongest;
        state.counters["bytes_per_item"] = double(after - before) / count;
        state.counters["row_widgets"] = list->rowWidgetCount();
        thumbnails->open();
    }
}

void BM_QueueListScroll(benchmark::State &state)
{
    scrollList(state, 0);
}

// An archive's list, jumped through in 300 frames.
void BM_QueueListScale(benchmark::State &state)
{
    scrollList(state, 300);
}

} // namespace

// Queue-wide changes with the list shown: every waiting item fails at once (no API key), each
// row gaining an error text and so a new height; then one failed item is removed, and another.
// Counters: the GUI-thread time of each, until the list has laid its rows out again.
void BM_QueueListBulkChange(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    settings.setApiKey(QString());
    for (auto _ : state) {
        TestableManager manager;
        manager.setImageItems(benchQueue(count));
        auto list = std::make_unique<QueueListView>(manager, settings, std::make_shared<FakeThumbnailSource>());
        list->resize(1100, 720);
        list->show();
        QCoreApplication::processEvents();

        double start = threadCpuMs();
        manager.startAnalysis(settings);
        QCoreApplication::processEvents();
        state.counters["fail_all_ms"] = threadCpuMs() - start;

        start = threadCpuMs();
        manager.removeImage(manager.imageItems().at(count / 2).id());
        QCoreApplication::processEvents();
        state.counters["remove_one_ms"] = threadCpuMs() - start;
        // Neither removal builds the engine's look-up by id (a removal finds its row by a pass
        // when it is not built); the second shows the first's one-off costs gone.
        start = threadCpuMs();
        manager.removeImage(manager.imageItems().at(count / 3).id());
        QCoreApplication::processEvents();
        state.counters["remove_next_ms"] = threadCpuMs() - start;
    }
}

// An archive's queue with both of its screens open: the heap of the engine's records, of the
// queue list (its model, the row heights) and of the dashboard (its model, the pins, the
// figures), per item. The items are analysed, each with texts of its own, as answers parsed one
// by one would be. What a one-item queue with the same screens takes is left out: the widgets,
// the row widgets and their thumbnails are the same few for any queue.
QList<ImageItem> archiveQueue(int count)
{
    QList<ImageItem> items = benchQueue(count);
    int n = 0;
    for (ImageItem &item : items) {
        item.status = ProcessStatus::analyzed;
        // In UTC as the date parser gives them (kept inline; a date in a time zone is allocated).
        item.detectedDate = QDateTime(QDate(1950 + n % 60, 1 + n % 12, 1), QTime(0, 0), Qt::UTC);
        item.detectedDateString = item.detectedDate->date().toString(Qt::ISODate);
        item.dateCertainty = 80;
        item.dateExplanation = QStringLiteral("The film's colours, %1").arg(n % 97);
        item.detectedPlace = QStringLiteral("Place %1").arg(n % 200);
        item.locationCertainty = 70;
        item.locationExplanation = QStringLiteral("The skyline, %1").arg(n % 89);
        item.latitude = 35 + (n * 37 % 2000) / 100.0;
        item.longitude = -10 + (n * 53 % 3500) / 100.0;
        item.saveDate = true;
        item.saveLocation = true;
        ++n;
    }
    return items;
}

void BM_ArchiveMemory(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchSettings fixture;
    AppSettings &settings = fixture.settings;
    struct Open {
        std::unique_ptr<TestableManager> manager = std::make_unique<TestableManager>();
        std::unique_ptr<QueueListView> list;
        std::unique_ptr<DashboardView> dashboard;
        size_t queued = 0;
        size_t shown = 0;
    };
    const auto open = [&settings](int items) {
        Open o;
        const size_t before = heapInUse();
        o.manager->setImageItems(archiveQueue(items));
        o.manager->indexOf(QUuid());
        o.queued = heapInUse() - before;
        o.list = std::make_unique<QueueListView>(*o.manager, settings, std::make_shared<FakeThumbnailSource>());
        o.list->resize(1100, 720);
        o.list->show();
        o.dashboard = std::make_unique<DashboardView>(*o.manager, settings);
        o.dashboard->resize(1100, 1000);
        o.dashboard->show();
        QCoreApplication::processEvents();
        o.list->viewport()->repaint();
        o.dashboard->repaint();
        o.shown = heapInUse() - before;
        return o;
    };
    open(1); // first use of fonts, icons, the base map
    for (auto _ : state) {
        const Open one = open(1);
        const Open all = open(count);
        const double items = count - 1;
        state.counters["engine_bytes_per_item"] = (double(all.queued) - double(one.queued)) / items;
        state.counters["screens_bytes_per_item"]
            = (double(all.shown - all.queued) - double(one.shown - one.queued)) / items;
        state.counters["bytes_per_item"] = (double(all.shown) - double(one.shown)) / items;
    }
}

BENCHMARK(BM_QueueListScroll)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueListBulkChange)->Arg(100)->Arg(10000)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueListScale)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveMemory)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
