/*
 * Answers which areas enclose a position and which have a border close to it, without testing each
 * edge of the map. Rings are parsed, added and then indexed once by build(), which gives every
 * half-degree cell the areas at its reference point and the runs of edges near it. at() starts
 * from the cell's areas and flips them for the edges lying between the reference point and the
 * position. Both steps rest on the even-odd rule, and both must use the same reference points, or
 * the flips would start from the wrong set.
 */
#include "Tesmora/platform/BorderMap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>

namespace {
constexpr double kCellDegrees = 0.5;
constexpr int kRows = int(180 / kCellDegrees);
constexpr int kColumns = int(360 / kCellDegrees);
// A cell's reference point is its centre moved off the grid of kUnit that border points lie on, so
// that no border passes through it.
constexpr double kReferenceLatitudeShift = 0.0000213;
constexpr double kReferenceLongitudeShift = 0.0000317;
// Kilometres in a degree of latitude on a sphere of radius 6371 km, about 111.19; the margin of
// 0.75 km is therefore about 0.0067 degrees.
constexpr double kKmPerDegree = 6371.0 * std::numbers::pi / 180.0;
constexpr double kMarginDegrees = BorderMap::kMarginKm / kKmPerDegree;

// Row 277 covers latitudes 48.5 to 49, so its reference latitude is 48.7500213.
double referenceLatitude(int row)
{
    return -90 + (row + 0.5) * kCellDegrees + kReferenceLatitudeShift;
}

double referenceLongitude(int column)
{
    return -180 + (column + 0.5) * kCellDegrees + kReferenceLongitudeShift;
}

double latitudeOf(const BorderMap::Point &p)
{
    return double(p[0]) * BorderMap::kUnit;
}

double longitudeOf(const BorderMap::Point &p)
{
    return double(p[1]) * BorderMap::kUnit;
}

// Which side of the line through a and b the point c lies on, in the plane of longitude and
// latitude; zero counts as one side, so that an edge through a vertex is crossed once.
bool leftOf(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) > 0;
}

// Applies one crossing under the even-odd rule: entering an area adds it, and crossing its border
// again removes it.
void toggle(QVarLengthArray<int, 4> &areas, int area)
{
    if (const auto at = std::find(areas.begin(), areas.end(), area); at != areas.end())
        areas.erase(at);
    else
        areas.push_back(area);
}

// Succeeds only if the number uses up the whole text, so "12x", an empty text, a leading blank or
// plus sign and a value too large for T all fail.
template <typename T> bool parseNumber(QByteArrayView text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.isEmpty();
}
} // namespace

// Points are appended to `points`, which is not cleared first, and those read before a failure
// stay in it. The minimum of three counts what was there already, so pass an empty vector.
bool BorderMap::parseRing(QByteArrayView text, std::vector<Point> &points)
{
    // Running sums of the steps: "485000,20000 10,-5" gives the points 485000,20000 and
    // 485010,19995. They are 64 bits wide so that a 32-bit step cannot overflow them before the
    // range check.
    std::int64_t latitude = 0, longitude = 0;
    // With `<=`, an empty text or a trailing space still yields one more, empty pair, which has no
    // comma and is rejected.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype space = text.indexOf(' ', start);
        if (space < 0)
            space = text.size();
        const QByteArrayView pair = text.sliced(start, space - start);
        const qsizetype comma = pair.indexOf(',');
        std::int32_t latitudeStep = 0, longitudeStep = 0;
        if (comma < 0 || !parseNumber(pair.first(comma), latitudeStep)
            || !parseNumber(pair.sliced(comma + 1), longitudeStep))
            return false;
        latitude += latitudeStep;
        longitude += longitudeStep;
        if (std::abs(latitude) > std::int64_t(90 / kUnit) || std::abs(longitude) > std::int64_t(180 / kUnit))
            return false;
        points.push_back({ std::int32_t(latitude), std::int32_t(longitude) });
        start = space + 1;
    }
    return points.size() >= 3;
}

// Latitude 48.85 gives floor(138.85 / 0.5) = 277. The clamp puts the pole at 90, which computes to
// 360, into the last row 359, and also catches latitudes that the margin pushes off the globe.
int BorderMap::rowOf(double latitude)
{
    return std::clamp(int(std::floor((latitude + 90) / kCellDegrees)), 0, kRows - 1);
}

int BorderMap::columnOf(double longitude)
{
    return std::clamp(int(std::floor((longitude + 180) / kCellDegrees)), 0, kColumns - 1);
}

// `points` must not be empty, since its first point is repeated to close the ring. Edge k then
// always runs from point k to point k + 1, with no special case for the closing edge.
void BorderMap::addRing(int area, const std::vector<Point> &points)
{
    Ring ring;
    ring.area = std::uint16_t(std::clamp(area, 0, int(kMaxAreas) - 1));
    ring.first = std::uint32_t(m_points.size());
    m_points.insert(m_points.end(), points.begin(), points.end());
    m_points.push_back(points.front());
    ring.end = std::uint32_t(m_points.size());
    m_rings.push_back(ring);
}

void BorderMap::build()
{
    // A list without borders needs no grid.
    if (m_rings.empty())
        return;
    m_points.shrink_to_fit();
    // Runs of edges by cell, gathered in edge order so that an edge joins its predecessor's run.
    struct CellRun {
        std::uint32_t cell;
        Run run;
    };
    std::vector<CellRun> runs;
    // For each cell the index in `runs` of its latest run, or -1 while it has none.
    std::vector<std::int32_t> lastRun(size_t(kRows) * kColumns, -1);
    // Where the edges cross each row's reference latitude, and the edge's area.
    std::vector<std::vector<std::pair<double, std::uint16_t>>> crossings(kRows);
    for (const Ring &ring : m_rings) {
        // The repeated first point ends the last edge but starts none. That leaves a gap in the
        // edge numbers between two rings, so a run cannot continue into the next ring and its
        // single area holds for all its edges.
        for (std::uint32_t k = ring.first; k + 1 < ring.end; ++k) {
            const double ay = latitudeOf(m_points[k]), ax = longitudeOf(m_points[k]);
            const double by = latitudeOf(m_points[k + 1]), bx = longitudeOf(m_points[k + 1]);
            const double south = std::min(ay, by), north = std::max(ay, by);
            for (int row = rowOf(south); row <= rowOf(north); ++row) {
                const double y = referenceLatitude(row);
                // True only if the ends lie on different sides of the reference latitude, which
                // rules out a horizontal edge and so a division by zero. An edge from 48.7, 2 to
                // 48.8, 3 crosses 48.7500213 at longitude 2.500213.
                if ((ay > y) != (by > y))
                    crossings[size_t(row)].emplace_back(ax + (bx - ax) * (y - ay) / (by - ay), ring.area);
            }
            // Every cell that the edge passes within the margin of: the part of the edge inside
            // each row's band, widened by the margin.
            for (int row = rowOf(south - kMarginDegrees); row <= rowOf(north + kMarginDegrees); ++row) {
                const double bandSouth = -90 + row * kCellDegrees - kMarginDegrees;
                const double bandNorth = -90 + (row + 1) * kCellDegrees + kMarginDegrees;
                double t0 = 0, t1 = 1;
                // t0 and t1 bound the part of the edge inside the band, as fractions of its
                // length. A horizontal edge keeps its full length, because the row loop has
                // already limited it to bands it touches.
                if (by != ay) {
                    const double ts = (bandSouth - ay) / (by - ay), tn = (bandNorth - ay) / (by - ay);
                    t0 = std::max(0.0, std::min(ts, tn));
                    t1 = std::min(1.0, std::max(ts, tn));
                    if (t0 > t1)
                        continue;
                }
                const double x0 = ax + (bx - ax) * t0, x1 = ax + (bx - ax) * t1;
                // Degrees of longitude shrink towards the poles, so the band's latitude nearest a
                // pole gives the widest margin. It is at least as wide as the one at() computes
                // for a position in this row, so no edge that at() needs is left out.
                const double poleward = std::min(90.0, std::max(std::abs(bandSouth), std::abs(bandNorth)));
                const double scale = std::cos(poleward * std::numbers::pi / 180.0);
                // Near a pole the quotient grows without limit; 360 degrees, clamped by
                // columnOf(), takes in the whole row.
                const double marginLongitude = scale > 0.01 ? kMarginDegrees / scale : 360;
                for (int column = columnOf(std::min(x0, x1) - marginLongitude);
                     column <= columnOf(std::max(x0, x1) + marginLongitude); ++column) {
                    const std::uint32_t cell = std::uint32_t(row * kColumns + column);
                    std::int32_t &last = lastRun[cell];
                    if (last >= 0) {
                        Run &run = runs[size_t(last)].run;
                        // Edges 10, 11 and 12 in one cell become the single run { 10, 3 }. The
                        // count is 16 bits wide, so a run that reaches 65535 edges is followed by
                        // a new one.
                        if (run.first + run.count == k && run.count < 65535) {
                            ++run.count;
                            continue;
                        }
                    }
                    last = std::int32_t(runs.size());
                    runs.push_back({ cell, Run { k, 1, ring.area } });
                }
            }
        }
    }
    lastRun = {};

    // A counting sort by cell: counts are stored one place further on, and summing them turns
    // start[c] into the first position of cell c. Runs in cells 5, 7 and 5 give start[5] = 0,
    // start[7] = 2 and start[8] = 3.
    std::vector<std::uint32_t> start(size_t(kRows) * kColumns + 1, 0);
    for (const CellRun &r : runs)
        ++start[r.cell + 1];
    for (size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    m_runs.resize(runs.size());
    // Next free position of each cell, kept apart from `start`, which is still needed below to
    // find the cells with runs.
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (const CellRun &r : runs)
        m_runs[next[r.cell]++] = r.run;
    runs = {};
    next = {};
    // Most cells are open sea or deep inland, so only those with runs are listed.
    for (std::uint32_t cell = 0; cell + 1 < start.size(); ++cell) {
        if (start[cell + 1] > start[cell]) {
            m_runCells.push_back(cell);
            m_runStart.push_back(start[cell]);
        }
    }
    // The closing entry lets the last listed cell find its end at index i + 1 like the others.
    // Cells left out own no runs, so the next listed start is also the end of the one before.
    m_runStart.push_back(std::uint32_t(m_runs.size()));
    m_runCells.shrink_to_fit();
    m_runStart.shrink_to_fit();
    start = {};

    // The areas that hold each cell's reference point: those whose edges cross the row's
    // reference latitude west of it an odd number of times.
    std::map<std::vector<std::uint16_t>, std::uint16_t> setIds;
    m_cellSet.assign(size_t(kRows) * kColumns, 0);
    m_setStart.assign(1, 0);
    // Gives equal sets one shared id, numbered from 0 in order of appearance. A new set adds its
    // areas to m_sets and its end to m_setStart, so set s occupies m_setStart[s] up to
    // m_setStart[s + 1].
    const auto idOf = [&](const std::vector<std::uint16_t> &set) {
        const auto [at, added] = setIds.emplace(set, std::uint16_t(setIds.size()));
        if (added) {
            m_sets.insert(m_sets.end(), set.begin(), set.end());
            m_setStart.push_back(std::uint32_t(m_sets.size()));
        }
        return at->second;
    };
    // The empty set comes first and so has id 0, the value that m_cellSet was filled with.
    idOf({});
    for (int row = 0; row < kRows; ++row) {
        auto &line = crossings[size_t(row)];
        // Sorted from west to east, the crossings can be consumed in one sweep along the row, with
        // `i` and `set` carried from column to column. If area 7 is crossed at 10.1 and 12.6, the
        // reference points near 10.25 to 12.25 hold it and the one near 12.75 no longer does.
        std::sort(line.begin(), line.end());
        std::vector<std::uint16_t> set;
        size_t i = 0;
        for (int column = 0; column < kColumns; ++column) {
            const double x = referenceLongitude(column);
            for (; i < line.size() && line[i].first < x; ++i) {
                if (const auto at = std::find(set.begin(), set.end(), line[i].second); at != set.end())
                    set.erase(at);
                else
                    set.insert(std::upper_bound(set.begin(), set.end(), line[i].second), line[i].second);
            }
            m_cellSet[size_t(row * kColumns + column)] = idOf(set);
        }
        line = {};
    }
    m_sets.shrink_to_fit();
}

// Gives empty lists for an empty map, a position off the globe, a NaN, or a latitude within about
// 0.57 degrees of a pole. Otherwise build() must have run, as its grid is read without a check.
BorderMap::Areas BorderMap::at(double latitude, double longitude) const
{
    Areas areas;
    const double scale = std::cos(latitude * std::numbers::pi / 180.0);
    // Near a pole every longitude is near.
    if (m_rings.empty() || !(scale > 0.01) || !(std::abs(latitude) <= 90) || !(std::abs(longitude) <= 180))
        return areas;
    const int row = rowOf(latitude), column = columnOf(longitude);
    const size_t cell = size_t(row) * kColumns + size_t(column);
    const std::uint16_t set = m_cellSet[cell];
    for (std::uint32_t i = m_setStart[set]; i < m_setStart[set + 1u]; ++i)
        areas.inside.push_back(m_sets[i]);
    const double ry = referenceLatitude(row), rx = referenceLongitude(column);
    const double marginLongitude = kMarginDegrees / scale;
    std::uint32_t firstRun = 0, endRun = 0;
    // A cell without runs is not listed; both bounds then stay 0 and the cell's set is the answer
    // as it stands.
    if (const auto found = std::lower_bound(m_runCells.begin(), m_runCells.end(), std::uint32_t(cell));
        found != m_runCells.end() && *found == cell) {
        firstRun = m_runStart[size_t(found - m_runCells.begin())];
        endRun = m_runStart[size_t(found - m_runCells.begin()) + 1];
    }
    for (std::uint32_t r = firstRun; r < endRun; ++r) {
        const Run &run = m_runs[r];
        // Parity of this run's edges that cross the straight line from the reference point to the
        // position. Two crossings cancel out, and further runs of the same area toggle it again,
        // so it does not matter how its edges are split into runs.
        bool crossed = false;
        // An area already listed needs no more distance tests and must not be added twice; its
        // edges are still followed for `crossed`.
        bool near = std::find(areas.near.begin(), areas.near.end(), run.area) != areas.near.end();
        for (std::uint32_t k = run.first; k < run.first + run.count; ++k) {
            const double ay = latitudeOf(m_points[k]), ax = longitudeOf(m_points[k]);
            const double by = latitudeOf(m_points[k + 1]), bx = longitudeOf(m_points[k + 1]);
            // The edges between the reference point and the position change the areas held.
            if (leftOf(rx, ry, longitude, latitude, ax, ay) != leftOf(rx, ry, longitude, latitude, bx, by)
                && leftOf(ax, ay, bx, by, rx, ry) != leftOf(ax, ay, bx, by, longitude, latitude))
                crossed = !crossed;
            // A ring's edge along the 180th meridian is where it was cut, not a border.
            if (near || (std::abs(ax) == 180 && ax == bx) || std::min(ay, by) > latitude + kMarginDegrees
                || std::max(ay, by) < latitude - kMarginDegrees || std::min(ax, bx) > longitude + marginLongitude
                || std::max(ax, bx) < longitude - marginLongitude)
                continue;
            // The edge's distance, on a plane that is true to scale around the position.
            const double px = (ax - longitude) * scale * kKmPerDegree, py = (ay - latitude) * kKmPerDegree;
            const double dx = (bx - ax) * scale * kKmPerDegree, dy = (by - ay) * kKmPerDegree;
            const double length2 = dx * dx + dy * dy;
            // Fraction along the edge of the point closest to the position, which is the origin
            // here. With p = (-3, 0.5) and d = (4, 0) in kilometres, t is 12 / 16 = 0.75 and the
            // closest point is (0, 0.5); its squared distance 0.25 is below 0.5625, so the area is
            // near. An edge of zero length uses its starting point.
            const double t = length2 > 0 ? std::clamp(-(px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
            const double x = px + t * dx, y = py + t * dy;
            near = x * x + y * y < kMarginKm * kMarginKm;
            if (near)
                areas.near.push_back(run.area);
        }
        if (crossed)
            toggle(areas.inside, run.area);
    }
    return areas;
}
