#include "Tesmora/platform/Gazetteer.h"

#include <QByteArrayView>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {
constexpr QByteArrayView kHeader = "#tesmora-gazetteer\t1";
// A place found by another name counts as this fraction of its population: exonyms of large
// cities win ("Roma" is Rome, not Roma in Queensland), but a place's own name beats another
// name of a city up to a hundred times larger ("Puno" is in Peru, not Pune; "Sakata" is not
// Jakarta).
constexpr std::uint32_t kOtherNameWeight = 100;

// The reverse look-up weighs a place's size against its distance. A place of p people has the
// weight r = (p / 1,000)^kWeightExponent, at least 1. Within kReachPerWeightKm × r km of its point
// the distance to it counts divided by r: 4 km from the point of Paris (2.1 million, r = 9.9)
// counts as 0.4 km, 2.2 km from Neuilly's (61,300, r = 3.4) as 0.65 km, so a sight in Paris is in
// Paris though Neuilly's point is nearer, while around its own point Neuilly is still Neuilly.
// Farther out a place keeps the lead it has there, kReachPerWeightKm × (r - 1) km, and no more,
// so that away from cities the villages nearby are named. The exponent is the one at which the
// small towns of the list still answer 1 km from their points almost as often as by distance
// alone (see docs/DESIGN.md).
constexpr double kWeightExponent = 0.3;
constexpr double kReachPerWeightKm = 2.0;
// A quarter (a section of a city) names a position within this distance of its point.
constexpr double kQuarterReachKm = 1.5;
// Within this distance of a city's point a position is in its centre, named by the city alone.
constexpr double kCityCentreKm = 1.0;
constexpr double kEarthRadiusKm = 6371.0;
// Around its own point a place is named whatever the borders say: where the list's places and its
// borders disagree (on disputed ground, or by the borders' simplification) a place is not shut out
// of its own centre.
constexpr double kOwnPointKm = 1.5;
// The farthest (weighed) distance at which a place of the position's country or state is named
// rather than the country or state itself, where a place of another one is nearer.
constexpr double kCountryReachKm = 50.0;
// Letters that Unicode decomposition leaves whole but that readers type without their stroke or
// as two letters.
void appendFoldedLetter(QString &out, QChar c)
{
    const QChar lower = c.toLower();
    switch (lower.unicode()) {
    case u'ß': out += QLatin1String("ss"); break;
    case u'æ': out += QLatin1String("ae"); break;
    case u'œ': out += QLatin1String("oe"); break;
    case u'þ': out += QLatin1String("th"); break;
    case u'ø': out += QLatin1Char('o'); break;
    case u'đ':
    case u'ð': out += QLatin1Char('d'); break;
    case u'ł': out += QLatin1Char('l'); break;
    case u'ı': out += QLatin1Char('i'); break;
    case u'ħ': out += QLatin1Char('h'); break;
    default: out += lower;
    }
}

bool isDropped(char16_t u)
{
    // Apostrophes and full stops vanish, so "St. John's" and "St Johns" agree.
    switch (u) {
    case u'\'':
    case u'.':
    case u'`':
    case u'\u00B4':
    case u'\u02BB':
    case u'\u02BC':
    case u'\u2018':
    case u'\u2019': return true;
    default: return false;
    }
}

bool isMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

std::array<double, 3> unitVector(double latitude, double longitude)
{
    constexpr double toRadians = std::numbers::pi / 180.0;
    const double phi = latitude * toRadians;
    const double lambda = longitude * toRadians;
    return { std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi) };
}

double distance2(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The tab-separated fields of one line.
std::vector<QByteArrayView> fieldsOf(QByteArrayView line)
{
    std::vector<QByteArrayView> fields;
    qsizetype start = 0;
    for (;;) {
        const qsizetype tab = line.indexOf('\t', start);
        if (tab < 0) {
            fields.push_back(line.sliced(start));
            return fields;
        }
        fields.push_back(line.sliced(start, tab - start));
        start = tab + 1;
    }
}

template <typename T> bool parseNumber(QByteArrayView text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.isEmpty();
}

bool isAlphabeticCode(const QString &code)
{
    return code.size() >= 2 && code.size() <= 3
        && std::all_of(code.begin(), code.end(), [](QChar c) { return c.isLetter(); });
}
} // namespace

QString Gazetteer::fold(QStringView text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QString source = ascii ? text.toString() : text.toString().normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(source.size());
    bool gap = false;
    for (const QChar c : source) {
        const char16_t u = c.unicode();
        if (isDropped(u) || (u >= 0x80 && isMark(c)))
            continue;
        const bool kept = u < 0x80 ? ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
                                   : (c.isLetterOrNumber() || c.isSurrogate());
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out += QLatin1Char(' ');
        gap = false;
        if (u < 0x80)
            out += QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u);
        else
            appendFoldedLetter(out, c);
    }
    return out;
}

std::optional<Gazetteer> Gazetteer::fromCompressed(const QByteArray &data, QString *error)
{
    // qUncompress trusts the length in the header; a short or damaged block gives an empty result.
    const QByteArray text = data.size() > 4 ? qUncompress(data) : QByteArray();
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("the data is missing or not compressed");
        return std::nullopt;
    }
    return fromText(text, error);
}

std::optional<Gazetteer> Gazetteer::fromText(const QByteArray &utf8, QString *error)
{
    Gazetteer gazetteer;
    if (!gazetteer.parse(utf8, error))
        return std::nullopt;
    gazetteer.buildIndex();
    return gazetteer;
}

bool Gazetteer::parse(const QByteArray &utf8, QString *error)
{
    const auto fail = [error](int lineNumber, const char *what) {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(QLatin1String(what));
        return false;
    };
    const QByteArrayView all(utf8);
    QHash<QString, int> countryIndex;
    QHash<QString, int> regionIndex; // "country\tregion"
    QHash<std::pair<int, int>, int> borderAreas;
    m_places.reserve(size_t(all.count('\n')));
    m_placeAliases.reserve(m_places.capacity());
    qsizetype start = 0;
    int lineNumber = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != kHeader)
                return fail(lineNumber, "not a place list of a known version");
            continue;
        }
        if (line.isEmpty())
            continue;
        const std::vector<QByteArrayView> f = fieldsOf(line);
        if (f[0] == "C") {
            if (f.size() != 4 || f[1].isEmpty() || f[2].isEmpty())
                return fail(lineNumber, "bad country");
            Country country;
            country.code = QString::fromUtf8(f[1]);
            country.name = QString::fromUtf8(f[2]);
            countryIndex.insert(country.code, int(m_countries.size()));
            m_countries.push_back(std::move(country));
            // Other names are folded with the rest in buildIndex; keep them with the code for now.
            m_countryAliases.push_back(QString::fromUtf8(f[3]));
        } else if (f[0] == "R") {
            if (f.size() != 4 || f[3].isEmpty())
                return fail(lineNumber, "bad region");
            const int country = countryIndex.value(QString::fromUtf8(f[1]), -1);
            if (country < 0)
                return fail(lineNumber, "region of an unknown country");
            Region region;
            region.country = country;
            region.code = QString::fromUtf8(f[2]);
            region.name = QString::fromUtf8(f[3]);
            regionIndex.insert(QString::fromUtf8(f[1]) + QLatin1Char('\t') + region.code, int(m_regions.size()));
            m_regions.push_back(std::move(region));
        } else if (f[0] == "B") {
            // A border of a country (no region code) or of one of its regions.
            if (f.size() != 4)
                return fail(lineNumber, "bad border");
            const QString countryCode = QString::fromUtf8(f[1]);
            const int country = countryIndex.value(countryCode, -1);
            if (country < 0)
                return fail(lineNumber, "border of an unknown country");
            const int region =
                f[2].isEmpty() ? -1 : regionIndex.value(countryCode + QLatin1Char('\t') + QString::fromUtf8(f[2]), -2);
            if (region == -2)
                return fail(lineNumber, "border of an unknown region");
            std::vector<BorderMap::Point> points;
            if (!BorderMap::parseRing(f[3], points))
                return fail(lineNumber, "bad border");
            const std::pair<int, int> key(country, region);
            auto area = borderAreas.constFind(key);
            if (area == borderAreas.cend()) {
                if (m_borderAreas.size() >= BorderMap::kMaxAreas)
                    return fail(lineNumber, "too many borders");
                area = borderAreas.insert(key, int(m_borderAreas.size()));
                m_borderAreas.push_back(key);
            }
            m_borderMap.addRing(*area, points);
        } else if (f[0] == "P" || f[0] == "S" || f[0] == "D") {
            Place place;
            place.section = f[0] != "P";
            // A district names its city by the city's number among the places, before its other names.
            const bool district = f[0] == "D";
            const size_t fields = district ? 8 : 7;
            int city = -1;
            if (district
                && (f.size() < 8 || !parseNumber(f[7], city) || city < 0 || city >= int(m_places.size())
                    || m_places[size_t(city)].section))
                return fail(lineNumber, "bad district");
            if ((f.size() != fields && f.size() != fields + 1) || f[1].isEmpty() || !parseNumber(f[4], place.latitude)
                || !parseNumber(f[5], place.longitude) || !parseNumber(f[6], place.population)
                || !(std::abs(place.latitude) <= 90) || !(std::abs(place.longitude) <= 180))
                return fail(lineNumber, "bad place");
            const QString countryCode = QString::fromUtf8(f[2]);
            place.country = countryIndex.value(countryCode, -1);
            if (place.country < 0)
                return fail(lineNumber, "place in an unknown country");
            if (!f[3].isEmpty()) {
                place.region = regionIndex.value(countryCode + QLatin1Char('\t') + QString::fromUtf8(f[3]), -1);
                if (place.region < 0)
                    return fail(lineNumber, "place in an unknown region");
            }
            place.name = QString::fromUtf8(f[1]);
            if (district)
                m_districtCity.insert(int(m_places.size()), city);
            m_places.push_back(std::move(place));
            m_placeAliases.push_back(f.size() == fields + 1 ? f[fields] : QByteArrayView());
            if (!m_placeAliases.back().isEmpty())
                m_placeAliasCount += m_placeAliases.back().count('|') + 1;
        } else {
            return fail(lineNumber, "unknown record");
        }
    }
    if (lineNumber == 0)
        return fail(1, "empty");
    return true;
}

void Gazetteer::buildIndex()
{
    // First: the memory its building takes for a while is then reused by the indices below
    // rather than left to the process.
    m_borderMap.build();
    const auto add = [this](const QString &name, Entry entry) {
        const QString key = fold(name);
        if (key.isEmpty())
            return;
        QVarLengthArray<Entry, 1> &entries = m_names[key];
        const bool known = std::any_of(entries.begin(), entries.end(),
            [&](const Entry &e) { return e.kind == entry.kind && e.index == entry.index; });
        if (!known)
            entries.push_back(entry);
    };

    m_names.reserve(qsizetype(m_places.size()) + m_placeAliasCount + 2 * qsizetype(m_regions.size())
        + 4 * qsizetype(m_countries.size()));
    for (int i = 0; i < int(m_places.size()); ++i) {
        const Place &place = m_places[size_t(i)];
        add(place.name, { Kind::place, i });
        // Queries are cut at commas, so "Washington, D.C." is found under its first piece; the
        // rest of its name then checks as region or country like any further piece.
        if (const qsizetype comma = place.name.indexOf(QLatin1Char(',')); comma > 0)
            add(place.name.left(comma), { Kind::place, i });
        const QByteArrayView aliases = m_placeAliases[size_t(i)];
        for (qsizetype start = 0; start < aliases.size();) {
            const qsizetype bar = aliases.indexOf('|', start);
            const qsizetype end = bar < 0 ? aliases.size() : bar;
            add(QString::fromUtf8(aliases.sliced(start, end - start)), { Kind::place, i, true });
            start = end + 1;
        }
        Country &country = m_countries[size_t(place.country)];
        if (country.largestPlace < 0 || m_places[size_t(country.largestPlace)].population < place.population)
            country.largestPlace = i;
        if (place.region >= 0) {
            Region &region = m_regions[size_t(place.region)];
            if (region.largestPlace < 0 || m_places[size_t(region.largestPlace)].population < place.population)
                region.largestPlace = i;
        }
    }
    for (int i = 0; i < int(m_regions.size()); ++i) {
        const Region &region = m_regions[size_t(i)];
        add(region.name, { Kind::region, i });
        if (isAlphabeticCode(region.code))
            add(region.code, { Kind::region, i });
    }
    for (int i = 0; i < int(m_countries.size()); ++i) {
        add(m_countries[size_t(i)].name, { Kind::country, i });
        add(m_countries[size_t(i)].code, { Kind::country, i });
        for (const QString &alias : m_countryAliases[size_t(i)].split(QLatin1Char('|'), Qt::SkipEmptyParts))
            add(alias, { Kind::country, i });
    }
    m_countryAliases = {};
    m_placeAliases = {};

    m_points.reserve(m_places.size());
    for (int i = 0; i < int(m_places.size()); ++i) {
        const Place &place = m_places[size_t(i)];
        m_points.push_back(unitVector(place.latitude, place.longitude));
        // A district is a quarter when named, and holds its own ground for its city.
        if (place.section)
            m_sectionTree.push_back(i);
        if (!place.section || m_districtCity.contains(i))
            m_tree.push_back(i);
    }
    buildTree(m_tree);
    buildTree(m_sectionTree);
    // The largest weight in each range of the tree, stored at the range's root.
    m_treeWeights.resize(m_tree.size());
    const auto weigh = [this](auto &&self, size_t lo, size_t hi) -> float {
        if (lo >= hi)
            return 1;
        const size_t mid = lo + (hi - lo) / 2;
        // Rounded up, so that the bound stays a bound.
        const float own = std::nextafter(float(weight(m_places[size_t(m_tree[mid])].population)),
            std::numeric_limits<float>::infinity());
        m_treeWeights[mid] = std::max({ own, self(self, lo, mid), self(self, mid + 1, hi) });
        return m_treeWeights[mid];
    };
    weigh(weigh, 0, m_tree.size());
}

void Gazetteer::buildTree(std::vector<int> &tree)
{
    const auto build = [&](auto &&self, size_t lo, size_t hi, int axis) -> void {
        if (hi - lo <= 1)
            return;
        const size_t mid = lo + (hi - lo) / 2;
        std::nth_element(tree.begin() + lo, tree.begin() + mid, tree.begin() + hi,
            [&](int a, int b) { return m_points[size_t(a)][size_t(axis)] < m_points[size_t(b)][size_t(axis)]; });
        self(self, lo, mid, (axis + 1) % 3);
        self(self, mid + 1, hi, (axis + 1) % 3);
    };
    build(build, 0, tree.size(), 0);
}

double Gazetteer::weight(std::uint32_t population)
{
    return std::max(1.0, std::pow(double(population) / 1000.0, kWeightExponent));
}

double Gazetteer::weighedDistance(double distance, double weight)
{
    return std::max(distance / weight, distance - kReachPerWeightKm / kEarthRadiusKm * (weight - 1));
}

template <typename Score, typename Bound>
int Gazetteer::bestInTree(const std::vector<int> &tree, const std::vector<float> *weights,
    const std::array<double, 3> &point, double bound, Score &&score, Bound &&lowerBound) const
{
    int best = -1;
    double bestScore = bound;
    const auto search = [&](auto &&self, size_t lo, size_t hi, int axis) -> void {
        if (lo >= hi)
            return;
        const size_t mid = lo + (hi - lo) / 2;
        const int index = tree[mid];
        const std::array<double, 3> &p = m_points[size_t(index)];
        const double s = score(index, std::sqrt(distance2(point, p)));
        // Equal scores go to the more populous place, which comes first in the list.
        if (s < bestScore || (s == bestScore && (best < 0 || index < best))) {
            bestScore = s;
            best = index;
        }
        const double diff = point[size_t(axis)] - p[size_t(axis)];
        const int next = (axis + 1) % 3;
        // Every place beyond the splitting plane is at least |diff| away, and weighs no more than
        // the heaviest of its range.
        const auto farSideCounts = [&](size_t farLo, size_t farHi) {
            return farLo < farHi
                && lowerBound(std::abs(diff), weights ? double((*weights)[farLo + (farHi - farLo) / 2]) : 1.0)
                <= bestScore;
        };
        if (diff < 0) {
            self(self, lo, mid, next);
            if (farSideCounts(mid + 1, hi))
                self(self, mid + 1, hi, next);
        } else {
            self(self, mid + 1, hi, next);
            if (farSideCounts(lo, mid))
                self(self, lo, mid, next);
        }
    };
    search(search, 0, tree.size(), 0);
    return best;
}

Gazetteer::Hold Gazetteer::holdAt(double latitude, double longitude) const
{
    Hold hold;
    const BorderMap::Areas areas = m_borderMap.at(latitude, longitude);
    const auto add = [](QVarLengthArray<int, 2> &to, int index) {
        if (!to.contains(index))
            to.push_back(index);
    };
    for (const int area : areas.inside) {
        const auto [country, region] = m_borderAreas[size_t(area)];
        add(region < 0 ? hold.countries : hold.regions, region < 0 ? country : region);
    }
    // Near a border the places on either side may be named.
    for (const int area : areas.near) {
        const auto [country, region] = m_borderAreas[size_t(area)];
        if (region < 0 ? !hold.countries.isEmpty() : !hold.regions.isEmpty())
            add(region < 0 ? hold.countries : hold.regions, region < 0 ? country : region);
    }
    return hold;
}

bool Gazetteer::allows(const Hold &hold, const Place &place, double distance) const
{
    if (distance <= kOwnPointKm / kEarthRadiusKm)
        return true;
    if (!hold.countries.isEmpty() && !hold.countries.contains(place.country))
        return false;
    // A region's border bounds the places of its own country only.
    return hold.regions.isEmpty() || hold.regions.contains(place.region)
        || std::none_of(hold.regions.begin(), hold.regions.end(),
            [&](int region) { return m_regions[size_t(region)].country == place.country; });
}

int Gazetteer::cityAt(const std::array<double, 3> &point, const Hold &hold) const
{
    constexpr double unreachable = std::numeric_limits<double>::infinity();
    const auto best = [&](const Hold *within, double bound) {
        return bestInTree(
            m_tree, &m_treeWeights, point, bound,
            [this, within, unreachable](int index, double distance) {
                const Place &place = m_places[size_t(index)];
                return within && !allows(*within, place, distance)
                    ? unreachable
                    : weighedDistance(distance, weight(place.population));
            },
            [](double distance, double heaviest) { return weighedDistance(distance, heaviest); });
    };
    const bool bounded = !hold.countries.isEmpty() || !hold.regions.isEmpty();
    int found = best(bounded ? &hold : nullptr, bounded ? kCountryReachKm / kEarthRadiusKm : unreachable);
    if (found < 0) {
        // Nothing of the country in reach: the nearest place of all, unless it is another country's.
        found = best(nullptr, unreachable);
        if (found >= 0 && !allows(hold, m_places[size_t(found)], unreachable))
            return -1;
    }
    return found >= 0 && m_places[size_t(found)].section ? m_districtCity.value(found, found) : found;
}

std::optional<GeocoderMapItem> Gazetteer::nearest(
    double latitude, double longitude, QString *city, QString *country) const
{
    if (m_tree.empty() || !std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    const std::array<double, 3> point = unitVector(latitude, longitude);
    const Hold hold = holdAt(latitude, longitude);
    const int cityIndex = cityAt(point, hold);
    if (cityIndex < 0) {
        // The country itself, or its state where one holds the position.
        const int region = hold.regions.size() == 1 ? hold.regions[0] : -1;
        const int countryIndex = region >= 0 ? m_regions[size_t(region)].country
            : !hold.countries.isEmpty()      ? hold.countries[0]
                                             : m_regions[size_t(hold.regions[0])].country;
        if (city)
            city->clear();
        if (country)
            *country = m_countries[size_t(countryIndex)].code;
        if (region >= 0)
            return GeocoderMapItem { m_regions[size_t(region)].name, m_countries[size_t(countryIndex)].name, latitude,
                longitude };
        return GeocoderMapItem { m_countries[size_t(countryIndex)].name, std::nullopt, latitude, longitude };
    }
    const Place &place = m_places[size_t(cityIndex)];
    if (city)
        *city = place.name;
    if (country)
        *country = m_countries[size_t(place.country)].code;
    // Around the city's own point, its centre, the city alone is named. Farther out, the nearest
    // quarter that reaches the position, whose point is nearer than the city's and where the city
    // is the answer too: "The Rocks" in Sydney, not a quarter of the town across the border.
    const double cityDistance = std::sqrt(distance2(point, m_points[size_t(cityIndex)]));
    const int quarter = m_sectionTree.empty() || cityDistance <= kCityCentreKm / kEarthRadiusKm ? -1
        : bestInTree(
            m_sectionTree, nullptr, point, std::min(cityDistance, kQuarterReachKm / kEarthRadiusKm),
            [](int, double distance) { return distance; }, [](double distance, double) { return distance; });
    if (quarter < 0 || !allows(hold, m_places[size_t(quarter)], std::numeric_limits<double>::infinity())
        || cityAt(m_points[size_t(quarter)], hold) != cityIndex)
        return itemForPlace(cityIndex);
    const Place &section = m_places[size_t(quarter)];
    // The region is left out where the city gives it its name: "Mitte, Berlin, Germany".
    const int shownRegion = place.region >= 0 && fold(m_regions[size_t(place.region)].name) == fold(place.name)
        ? -1
        : place.region;
    return GeocoderMapItem { section.name, place.name + QLatin1String(", ") + shortAddress(place.country, shownRegion),
        section.latitude, section.longitude };
}

QString Gazetteer::shortAddress(int country, int region) const
{
    const QString &countryName = m_countries[size_t(country)].name;
    if (region < 0)
        return countryName;
    return m_regions[size_t(region)].name + QLatin1String(", ") + countryName;
}

GeocoderMapItem Gazetteer::itemForPlace(int index) const
{
    const Place &place = m_places[size_t(index)];
    return { place.name, shortAddress(place.country, place.region), place.latitude, place.longitude };
}

std::uint32_t Gazetteer::rankOf(const Entry &entry) const
{
    switch (entry.kind) {
    case Kind::place: {
        const std::uint32_t population = m_places[size_t(entry.index)].population;
        return entry.otherName ? population / kOtherNameWeight : population;
    }
    case Kind::region: {
        const int largest = m_regions[size_t(entry.index)].largestPlace;
        return largest < 0 ? 0 : m_places[size_t(largest)].population;
    }
    case Kind::country: {
        const int largest = m_countries[size_t(entry.index)].largestPlace;
        return largest < 0 ? 0 : m_places[size_t(largest)].population;
    }
    }
    return 0;
}

std::vector<GeocoderMapItem> Gazetteer::search(const QString &text, int limit) const
{
    QStringList pieces;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        QString folded = fold(piece);
        if (!folded.isEmpty())
            pieces.push_back(std::move(folded));
    }
    if (pieces.isEmpty() || limit <= 0)
        return {};
    const auto found = m_names.constFind(pieces.front());
    if (found == m_names.cend())
        return {};

    // A further piece that names regions or countries narrows the candidates to those; a piece
    // that names none (a postcode, "Europe") says nothing the list could check and is passed over.
    struct Constraint {
        QSet<int> regions;
        QSet<int> countries;
    };
    std::vector<Constraint> constraints;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        Constraint constraint;
        for (const Entry &entry : m_names.value(pieces[i])) {
            if (entry.kind == Kind::region)
                constraint.regions.insert(entry.index);
            else if (entry.kind == Kind::country)
                constraint.countries.insert(entry.index);
        }
        if (!constraint.regions.isEmpty() || !constraint.countries.isEmpty())
            constraints.push_back(std::move(constraint));
    }

    struct Candidate {
        Entry entry;
        std::uint32_t rank;
    };
    std::vector<Candidate> candidates;
    // A region or country that the text names by its own name outweighs the other names of places.
    bool namesRegionOrCountry = false;
    for (const Entry &entry : *found) {
        int region = -1;
        int country = -1;
        bool placed = true; // a region or country without places has no position to answer
        switch (entry.kind) {
        case Kind::place:
            region = m_places[size_t(entry.index)].region;
            country = m_places[size_t(entry.index)].country;
            break;
        case Kind::region:
            placed = m_regions[size_t(entry.index)].largestPlace >= 0;
            region = entry.index;
            country = m_regions[size_t(entry.index)].country;
            break;
        case Kind::country:
            placed = m_countries[size_t(entry.index)].largestPlace >= 0;
            country = entry.index;
            break;
        }
        const bool fits = std::all_of(constraints.begin(), constraints.end(), [&](const Constraint &c) {
            return (region >= 0 && c.regions.contains(region)) || c.countries.contains(country);
        });
        if (!fits)
            continue;
        namesRegionOrCountry = namesRegionOrCountry || entry.kind != Kind::place;
        if (placed)
            candidates.push_back({ entry, rankOf(entry) });
    }
    // A region named like a place inside it is named after that place (Guanajuato, Québec): the
    // text names the place, which takes the region's rank, not the region's largest town.
    QHash<int, std::uint32_t> regionRanks;
    for (const Candidate &c : candidates) {
        if (c.entry.kind == Kind::region)
            regionRanks.insert(c.entry.index, c.rank);
    }
    QSet<int> givenWay;
    for (Candidate &c : candidates) {
        const int region = c.entry.kind == Kind::place ? m_places[size_t(c.entry.index)].region : -1;
        // The most populous such place, first in the list, takes the region's place.
        if (!c.entry.otherName && regionRanks.contains(region) && !givenWay.contains(region)) {
            c.rank = std::max(c.rank, regionRanks.value(region));
            givenWay.insert(region);
        }
    }
    std::erase_if(candidates, [&](const Candidate &c) {
        return (c.entry.kind == Kind::region && givenWay.contains(c.entry.index))
            || (c.entry.otherName && namesRegionOrCountry);
    });
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        if (a.entry.kind != b.entry.kind)
            return a.entry.kind < b.entry.kind;
        if (a.entry.otherName != b.entry.otherName)
            return !a.entry.otherName;
        return a.entry.index < b.entry.index;
    });

    std::vector<GeocoderMapItem> items;
    for (const Candidate &candidate : candidates) {
        if (int(items.size()) == limit)
            break;
        const Entry &entry = candidate.entry;
        switch (entry.kind) {
        case Kind::place: items.push_back(itemForPlace(entry.index)); break;
        case Kind::region: {
            const Region &region = m_regions[size_t(entry.index)];
            const Place &at = m_places[size_t(region.largestPlace)];
            items.push_back({ region.name, m_countries[size_t(region.country)].name, at.latitude, at.longitude });
            break;
        }
        case Kind::country: {
            const Country &country = m_countries[size_t(entry.index)];
            const Place &at = m_places[size_t(country.largestPlace)];
            items.push_back({ country.name, std::nullopt, at.latitude, at.longitude });
            break;
        }
        }
    }
    return items;
}
