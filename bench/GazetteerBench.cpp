// The offline gazetteer: reading the built-in place list, and forward and reverse look-ups.
// Goals on an 8-core developer machine: a look-up well under 1 ms, the whole read under 1 s.
#include "Tesmora/platform/Gazetteer.h"
#include "Tesmora/platform/GazetteerGeocoder.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {
const Gazetteer &shipped()
{
    static const Gazetteer gazetteer = *Gazetteer::fromCompressed(GazetteerGeocoder::builtInData());
    return gazetteer;
}

void BM_ReadBuiltInList(benchmark::State &state)
{
    const QByteArray data = GazetteerGeocoder::builtInData();
    for (auto _ : state) {
        auto gazetteer = Gazetteer::fromCompressed(data);
        benchmark::DoNotOptimize(gazetteer);
    }
    state.counters["places"] = double(shipped().placeCount());
}
BENCHMARK(BM_ReadBuiltInList)->Unit(benchmark::kMillisecond);

void BM_Forward(benchmark::State &state)
{
    static const QString queries[] = {
        QStringLiteral("Paris, France"),
        QStringLiteral("Zurich"),
        QStringLiteral("Springfield, Illinois"),
        QStringLiteral("São Paulo"),
        QStringLiteral("Qwxzvbnm Plugh"),
        QStringLiteral("Eiffel Tower, Paris, France"),
    };
    const QString &query = queries[state.range(0)];
    const Gazetteer &gazetteer = shipped();
    for (auto _ : state)
        benchmark::DoNotOptimize(gazetteer.search(query));
    state.SetLabel(query.toStdString());
}
BENCHMARK(BM_Forward)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_Reverse(benchmark::State &state)
{
    const Gazetteer &gazetteer = shipped();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-60, 70), longitude(-180, 180);
    std::vector<std::pair<double, double>> points(1024);
    for (auto &p : points)
        p = { latitude(random), longitude(random) };
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lat, lon] = points[i++ % points.size()];
        benchmark::DoNotOptimize(gazetteer.nearest(lat, lon));
    }
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
