// The queue model under a running batch: 50 status changes a second reach a queue of 100 or
// 10,000 items (and of 1,000 and 100,000, an archive's sizes), each through the engine's look-up
// by id and its row signal into QueueModel, on the GUI thread. Counters: the GUI-thread time per
// change (mean and longest) and the heap memory per queued item (the engine's record and the
// model's copy). A change should cost the same in every queue. The queue's id index is built
// before the changes start, as an import or the run's start would have built it.
#include "Tesmora/presentation/QueueModel.h"
#include "bench/QueueFixtures.h"
#include "tests/support/TestableManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kChangesPerSecond = 50;
constexpr int kChanges = 100;

QList<ImageItem> queue(int count)
{
    return benchQueue(count);
}

void BM_QueueModelStatusChanges(benchmark::State &state)
{
    const int count = int(state.range(0));
    const ProcessStatus cycle[] = { ProcessStatus::processing, ProcessStatus::callingAPI, ProcessStatus::geocoding,
        ProcessStatus::analyzed };
    // What an engine and a model cost with no item, so that only the items are counted.
    size_t fixed = 0;
    {
        // Once-only allocations (text formatting, the first look-ups) are no item's either.
        TestableManager warm;
        warm.setImageItems(queue(count));
        QueueModel warmModel(warm);
        warm.indexOf(QUuid());
    }
    {
        const size_t before = heapInUse();
        TestableManager empty;
        QueueModel model(empty);
        fixed = heapInUse() - before;
    }
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto manager = std::make_unique<TestableManager>();
        manager->setImageItems(queue(count));
        auto model = std::make_unique<QueueModel>(*manager);
        const size_t after = heapInUse();
        int rowsChanged = 0;
        QObject::connect(model.get(), &QAbstractItemModel::dataChanged, model.get(), [&] { ++rowsChanged; });

        QList<QUuid> ids;
        for (const ImageItem &item : manager->imageItems())
            ids.append(item.id());
        // The first look-up after the queue was replaced indexes it once; a run's changes come
        // after the queue was filled, so that is not a change's cost.
        manager->indexOf(ids.first());
        double total = 0;
        double longest = 0;
        int done = 0;
        QEventLoop loop;
        QTimer pace;
        pace.setInterval(1000 / kChangesPerSecond);
        QObject::connect(&pace, &QTimer::timeout, &loop, [&] {
            // Spread over the queue, as workers finish images all along it.
            const QUuid &id = ids[int((qint64(done) * 7919) % count)];
            QElapsedTimer timer;
            timer.start();
            manager->updateItemStatus(manager->indexOf(id), cycle[done % 4], QStringLiteral("IMG.jpg"));
            const double micros = timer.nsecsElapsed() / 1000.0;
            total += micros;
            longest = std::max(longest, micros);
            if (++done == kChanges)
                loop.quit();
        });
        pace.start();
        loop.exec();

        if (rowsChanged != kChanges)
            state.SkipWithError("a change did not reach the model as one row");
        state.counters["change_us_mean"] = total / kChanges;
        state.counters["change_us_longest"] = longest;
        state.counters["bytes_per_item"] = double(after - before - fixed) / count;
    }
}

} // namespace

// 1,000 and 100,000 for the archive sizes bench/compare's scale part sets side by side.
BENCHMARK(BM_QueueModelStatusChanges)->Arg(100)->Arg(10000)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
