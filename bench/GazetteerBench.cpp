// The offline gazetteer: reading the built-in place list, forward and reverse look-ups, and how
// often they find real places (bench/data/gazetteer-places.tsv, city centres) and name the city
// of real sights (bench/data/gazetteer-sights.tsv).
// Goals on an 8-core developer machine: a look-up well under 1 ms, the whole read under 1 s;
// 97% of forward look-ups within 25 km, 98% of reverse ones at city centres naming the place and
// its country, 97% of the sights named with their city and country.
#include "Tesmora/platform/Gazetteer.h"
#include "Tesmora/platform/GazetteerGeocoder.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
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

// The reverse look-up at the position names one of the names, as the place itself or as the
// city that a quarter is named with ("The Rocks" with "Sydney, New South Wales, Australia"), and
// ends with the country.
std::optional<GeocoderMapItem> reverseNaming(const Gazetteer &list, double latitude, double longitude,
    const QStringList &names, const QString &country, bool *named)
{
    QString city;
    auto item = list.nearest(latitude, longitude, &city);
    *named = item && text(item->shortAddress).endsWith(country)
        && std::any_of(names.begin(), names.end(), [&](const QString &n) { return Gazetteer::fold(n) == Gazetteer::fold(city); });
    return item;
}

QString described(const std::optional<GeocoderMapItem> &item)
{
    return item ? text(item->name) + QLatin1String(", ") + text(item->shortAddress) : QStringLiteral("nothing");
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

// Positions where photographs are taken: within about 30 km of the table's cities, where the
// look-up weighs the most places against each other.
void BM_ReverseNearCities(benchmark::State &state)
{
    const Gazetteer &list = gazetteer();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> offset(-0.27, 0.27);
    std::vector<std::pair<double, double>> points;
    for (const Row &row : placeTable()) {
        const double stretch = 1 / std::cos(row.latitude * std::numbers::pi / 180);
        for (int i = 0; i < 4; ++i)
            points.emplace_back(row.latitude + offset(random), row.longitude + offset(random) * stretch);
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lat, lon] = points[i++ % points.size()];
        benchmark::DoNotOptimize(list.nearest(lat, lon));
    }
}
BENCHMARK(BM_ReverseNearCities)->Unit(benchmark::kMicrosecond);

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
                bool named = false;
                const auto near = reverseNaming(list, row.latitude, row.longitude, row.names, row.country, &named);
                if (named)
                    ++reverseHits;
                else
                    misses << QStringLiteral("reverse '%1': %2").arg(row.query, described(near));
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

// The share of sights whose reverse look-up names their city and country, over the whole table
// and over the rows kept out of tuning ("held"). Misses go to standard error.
void BM_SightRates(benchmark::State &state)
{
    QFile file(QStringLiteral(TESMORA_BENCH_SOURCE_DIR "/data/gazetteer-sights.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no sight table");
        return;
    }
    struct Sight {
        QString name;
        double latitude, longitude;
        QStringList cities;
        QString country;
        bool held;
    };
    std::vector<Sight> sights;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (line.startsWith('#') || f.size() < 6)
            continue;
        sights.push_back({ f[0], f[1].toDouble(), f[2].toDouble(), f[3].split(QLatin1Char('|')), f[4],
            f[5] == QLatin1String("held") });
    }
    const Gazetteer &list = gazetteer();
    int hits = 0, held = 0, heldHits = 0;
    QStringList misses;
    for (auto _ : state) {
        hits = held = heldHits = 0;
        misses.clear();
        for (const Sight &sight : sights) {
            bool named = false;
            const auto found = reverseNaming(list, sight.latitude, sight.longitude, sight.cities, sight.country, &named);
            hits += named;
            held += sight.held;
            heldHits += named && sight.held;
            if (!named)
                misses << QStringLiteral("sight '%1' (%2): %3")
                              .arg(sight.name, sight.held ? QStringLiteral("held") : QStringLiteral("tune"),
                                  described(found));
        }
    }
    for (const QString &miss : misses)
        std::fprintf(stderr, "miss: %s\n", miss.toUtf8().constData());
    state.counters["sight_rows"] = double(sights.size());
    state.counters["sight_pct"] = 100.0 * hits / double(sights.size());
    state.counters["held_rows"] = held;
    state.counters["held_pct"] = 100.0 * heldHits / double(held);
}
BENCHMARK(BM_SightRates)->Iterations(1)->Unit(benchmark::kMillisecond);

// Borders: positions at least 2 km inside a country by a border set other than the list's own
// (OpenStreetMap's, bench/data/border-sample.dat, made by tools/make-border-sample.js), and the
// share of them named in another country. The answer's country is read from the country name
// that ends its short address, or that is its name. The pairs most often confused, and some of
// the positions, go to standard error.
void BM_BorderRates(benchmark::State &state)
{
    QFile file(QStringLiteral(TESMORA_BENCH_SOURCE_DIR "/data/border-sample.dat"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no border sample");
        return;
    }
    struct Position {
        double latitude, longitude;
        QString country;
    };
    std::vector<Position> positions;
    for (const QByteArray &line : qUncompress(file.readAll()).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (line.startsWith('#') || f.size() != 3)
            continue;
        positions.push_back({ f[0].toDouble(), f[1].toDouble(), QString::fromUtf8(f[2]) });
    }
    QHash<QString, QString> codeOfName;
    for (const QByteArray &line : qUncompress(GazetteerGeocoder::builtInData()).split('\n')) {
        if (line.startsWith("C\t"))
            codeOfName.insert(QString::fromUtf8(line.split('\t')[2]), QString::fromUtf8(line.split('\t')[1]));
    }
    const auto countryOf = [&](const GeocoderMapItem &item) {
        const QString address = text(item.shortAddress);
        if (address.isEmpty())
            return codeOfName.value(text(item.name));
        return codeOfName.value(address.section(QStringLiteral(", "), -1));
    };
    // The list as it was before it held the countries' borders: the same places, and the states'
    // and provinces' borders only.
    QByteArray withoutCountries;
    for (const QByteArray &line : qUncompress(GazetteerGeocoder::builtInData()).split('\n')) {
        if (!line.startsWith("B\t") || !line.split('\t').value(2).isEmpty())
            withoutCountries += line + '\n';
    }
    const auto before = Gazetteer::fromText(withoutCountries);
    if (!before) {
        state.SkipWithError("the list without the countries' borders does not read");
        return;
    }
    const Gazetteer &list = gazetteer();
    int wrong = 0, countries = 0, wrongBefore = 0;
    QHash<QString, int> pairs;
    QStringList examples;
    for (auto _ : state) {
        wrong = countries = 0;
        pairs.clear();
        examples.clear();
        for (const Position &p : positions) {
            const auto item = list.nearest(p.latitude, p.longitude);
            const QString answered = item ? countryOf(*item) : QString();
            countries += item && !item->shortAddress.has_value();
            if (answered == p.country)
                continue;
            ++wrong;
            ++pairs[p.country + QLatin1String(" as ") + answered];
            if (examples.size() < 40)
                examples << QStringLiteral("border %1,%2 (%3): %4")
                                .arg(p.latitude)
                                .arg(p.longitude)
                                .arg(p.country, described(item));
        }
    }
    for (const Position &p : positions) {
        const auto item = before->nearest(p.latitude, p.longitude);
        wrongBefore += !item || countryOf(*item) != p.country;
    }
    std::vector<std::pair<int, QString>> ranked;
    for (auto i = pairs.cbegin(); i != pairs.cend(); ++i)
        ranked.emplace_back(-i.value(), i.key());
    std::sort(ranked.begin(), ranked.end());
    for (size_t i = 0; i < ranked.size() && i < 15; ++i)
        std::fprintf(stderr, "miss: border pair %s: %d\n", ranked[i].second.toUtf8().constData(), -ranked[i].first);
    for (const QString &example : examples)
        std::fprintf(stderr, "miss: %s\n", example.toUtf8().constData());
    state.counters["border_rows"] = double(positions.size());
    state.counters["border_wrong_pct"] = 100.0 * wrong / double(positions.size());
    state.counters["border_wrong_before_pct"] = 100.0 * wrongBefore / double(positions.size());
    state.counters["border_country_pct"] = 100.0 * countries / double(positions.size());
}
BENCHMARK(BM_BorderRates)->Iterations(1)->Unit(benchmark::kMillisecond);

// The other side of a large city's reach: small towns must keep their own ground. Every 40th
// place of 1,000 to 100,000 people in the shipped list, asked for 1 km from its point in a
// random direction; the share answered with the town's own name.
void BM_TownRates(benchmark::State &state)
{
    struct Town {
        QString name;
        double latitude, longitude;
    };
    std::vector<Town> towns;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> bearing(0, 2 * std::numbers::pi);
    int seen = 0;
    for (const QByteArray &line : qUncompress(GazetteerGeocoder::builtInData()).split('\n')) {
        if (!line.startsWith("P\t"))
            continue;
        const QList<QByteArray> f = line.split('\t');
        const double population = f[6].toDouble();
        if (population < 1000 || population > 100000 || seen++ % 40 != 0)
            continue;
        const double lat = f[4].toDouble(), lon = f[5].toDouble(), b = bearing(random);
        const double step = 1.0 / 6371.0 * 180 / std::numbers::pi;
        towns.push_back({ QString::fromUtf8(f[1]), lat + step * std::cos(b),
            lon + step * std::sin(b) / std::cos(lat * std::numbers::pi / 180) });
    }
    const Gazetteer &list = gazetteer();
    int kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (const Town &town : towns) {
            QString city;
            kept += list.nearest(town.latitude, town.longitude, &city) && city == town.name;
        }
    }
    state.counters["town_rows"] = double(towns.size());
    state.counters["town_pct"] = 100.0 * kept / double(towns.size());
}
BENCHMARK(BM_TownRates)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
