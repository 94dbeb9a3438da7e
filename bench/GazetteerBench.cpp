// The offline gazetteer: reading the built-in place list, forward and reverse look-ups, and how
// often they find real places (bench/data/gazetteer-places.tsv).
// Goals on an 8-core developer machine: a look-up well under 1 ms, the whole read under 1 s;
// 97% of forward look-ups within 25 km, 98% of reverse ones naming the place and its country.
#include "Tesmora/platform/Gazetteer.h"
#include "Tesmora/platform/GazetteerGeocoder.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSet>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <unistd.h>

namespace {
double residentMiB()
{
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The list as the application holds it, and the memory it took to read it in a fresh process.
struct Shipped {
    double compressedMiB = 0;
    double residentGrowthMiB = 0;
    std::optional<Gazetteer> gazetteer;
};
const Shipped &shipped()
{
    static const Shipped list = [] {
        Shipped s;
        const double before = residentMiB();
        const QByteArray data = GazetteerGeocoder::builtInData();
        s.compressedMiB = double(data.size()) / (1024.0 * 1024.0);
        s.gazetteer = Gazetteer::fromCompressed(data);
        s.residentGrowthMiB = residentMiB() - before;
        return s;
    }();
    return list;
}
const Gazetteer &gazetteer()
{
    return *shipped().gazetteer;
}

void BM_ReadBuiltInList(benchmark::State &state)
{
    // First, so that the memory counted is the first read's in a fresh process.
    const Shipped &list = shipped();
    const QByteArray data = GazetteerGeocoder::builtInData();
    for (auto _ : state) {
        auto read = Gazetteer::fromCompressed(data);
        benchmark::DoNotOptimize(read);
    }
    state.counters["places"] = double(list.gazetteer->placeCount());
    state.counters["compressed_MiB"] = list.compressedMiB;
    state.counters["resident_MiB"] = list.residentGrowthMiB;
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
        QStringLiteral("München"),
    };
    const QString &query = queries[state.range(0)];
    const Gazetteer &list = gazetteer();
    for (auto _ : state)
        benchmark::DoNotOptimize(list.search(query));
    state.SetLabel(query.toStdString());
}
BENCHMARK(BM_Forward)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

void BM_Reverse(benchmark::State &state)
{
    const Gazetteer &list = gazetteer();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-60, 70), longitude(-180, 180);
    std::vector<std::pair<double, double>> points(1024);
    for (auto &p : points)
        p = { latitude(random), longitude(random) };
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lat, lon] = points[i++ % points.size()];
        benchmark::DoNotOptimize(list.nearest(lat, lon));
    }
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMicrosecond);

double kilometres(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double r = std::numbers::pi / 180;
    const double a = std::pow(std::sin((lat2 - lat1) * r / 2), 2)
        + std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2 * 6371.0 * std::asin(std::sqrt(a));
}

QString text(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

struct Row {
    QString query;
    double latitude = 0;
    double longitude = 0;
    QStringList names;
    QString country;
};

std::vector<Row> placeTable()
{
    QFile file(QStringLiteral(TESMORA_BENCH_SOURCE_DIR "/data/gazetteer-places.tsv"));
    std::vector<Row> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f.size() < 5)
            continue;
        rows.push_back({ f[0], f[1].toDouble(), f[2].toDouble(), f[3].split(QLatin1Char('|')), f[4] });
    }
    return rows;
}

// Forward: the first answer lies within 25 km of the place. Reverse, once per position: the
// answer names the place and its country. Misses go to standard error.
void BM_HitRates(benchmark::State &state)
{
    const std::vector<Row> rows = placeTable();
    if (rows.empty()) {
        state.SkipWithError("no place table");
        return;
    }
    const Gazetteer &list = gazetteer();
    int forwardHits = 0, reverseHits = 0, reverseRows = 0;
    QStringList misses;
    for (auto _ : state) {
        forwardHits = reverseHits = reverseRows = 0;
        misses.clear();
        QSet<QString> positions;
        for (const Row &row : rows) {
            const auto found = list.search(row.query);
            const double km =
                found.empty() ? -1 : kilometres(row.latitude, row.longitude, found[0].latitude, found[0].longitude);
            if (km >= 0 && km <= 25)
                ++forwardHits;
            else
                misses << QStringLiteral("forward '%1': %2")
                              .arg(row.query,
                                  found.empty() ? QStringLiteral("nothing")
                                                : QStringLiteral("%1, %2 at %3 km")
                                                      .arg(text(found[0].name), text(found[0].shortAddress))
                                                      .arg(km, 0, 'f', 0));
            const QString position = QString::number(row.latitude) + QLatin1Char(',') + QString::number(row.longitude);
            if (!positions.contains(position)) {
                positions.insert(position);
                ++reverseRows;
                const auto near = list.nearest(row.latitude, row.longitude);
                const bool named = near && std::any_of(row.names.begin(), row.names.end(), [&](const QString &n) {
                    return Gazetteer::fold(n) == Gazetteer::fold(text(near->name));
                });
                if (named && text(near->shortAddress).endsWith(row.country))
                    ++reverseHits;
                else
                    misses << QStringLiteral("reverse '%1': %2, %3")
                                  .arg(row.query, near ? text(near->name) : QString(),
                                      near ? text(near->shortAddress) : QString());
            }
        }
    }
    for (const QString &miss : misses)
        std::fprintf(stderr, "miss: %s\n", miss.toUtf8().constData());
    state.counters["forward_rows"] = double(rows.size());
    state.counters["forward_pct"] = 100.0 * forwardHits / double(rows.size());
    state.counters["reverse_rows"] = reverseRows;
    state.counters["reverse_pct"] = 100.0 * reverseHits / double(reverseRows);
}
BENCHMARK(BM_HitRates)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
