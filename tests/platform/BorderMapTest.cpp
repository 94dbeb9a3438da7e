#include "Tesmora/platform/BorderMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {
using Point = BorderMap::Point;

Point at(double latitude, double longitude)
{
    return { std::int32_t(std::lround(latitude / BorderMap::kUnit)),
        std::int32_t(std::lround(longitude / BorderMap::kUnit)) };
}

std::vector<Point> ring(std::initializer_list<std::array<double, 2>> points)
{
    std::vector<Point> out;
    for (const auto &[latitude, longitude] : points)
        out.push_back(at(latitude, longitude));
    return out;
}

// The even-odd rule over one ring, point by point.
bool encloses(const std::vector<Point> &ring, double latitude, double longitude)
{
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const double ay = ring[j][0] * BorderMap::kUnit, ax = ring[j][1] * BorderMap::kUnit;
        const double by = ring[i][0] * BorderMap::kUnit, bx = ring[i][1] * BorderMap::kUnit;
        if ((ay > latitude) != (by > latitude) && longitude < ax + (bx - ax) * (latitude - ay) / (by - ay))
            inside = !inside;
    }
    return inside;
}

bool contains(const QVarLengthArray<int, 4> &areas, int area)
{
    return std::find(areas.begin(), areas.end(), area) != areas.end();
}

// 1 km in degrees of latitude.
constexpr double kKm = 180 / (6371 * std::numbers::pi);
} // namespace

// A large country with a deep bay, a lake in it (a hole) holding an island (an exclave of the
// country), and a neighbour across a straight border; positions spread over many cells of the
// map's grid must get what the even-odd rule gives ring by ring.
TEST(BorderMap, AreasAtAPositionFollowTheEvenOddRuleOverEveryRing)
{
    const std::vector<Point> country = ring({ { 40, 0 }, { 40, 10 }, { 45, 10 }, { 45, 6 }, { 41.3, 5.2 },
        { 44.8, 4.1 }, { 45, 4 }, { 48, 3 }, { 48, 0 } });
    const std::vector<Point> lake = ring({ { 46, 1 }, { 46, 2 }, { 47, 2 }, { 47, 1 } });
    const std::vector<Point> island = ring({ { 46.4, 1.4 }, { 46.4, 1.6 }, { 46.6, 1.6 }, { 46.6, 1.4 } });
    const std::vector<Point> neighbour = ring({ { 40, 10 }, { 40, 14 }, { 45, 14 }, { 45, 10 } });
    BorderMap map;
    map.addRing(0, country);
    map.addRing(0, lake);
    map.addRing(0, island);
    map.addRing(1, neighbour);
    map.build();

    const struct {
        const char *what;
        double latitude, longitude;
        std::vector<int> inside;
    } cases[] = {
        { "inland", 42, 2, { 0 } },
        { "in the bay", 44, 5.3, {} },
        { "on the lake", 46.2, 1.2, {} },
        { "on the island", 46.5, 1.5, { 0 } },
        { "across the border", 42, 12, { 1 } },
        { "at sea", 30, 5, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const BorderMap::Areas areas = map.at(c.latitude, c.longitude);
        EXPECT_EQ(std::vector<int>(areas.inside.begin(), areas.inside.end()), c.inside);
        EXPECT_TRUE(areas.near.isEmpty());
    }

    std::mt19937 random(3);
    std::uniform_real_distribution<double> latitude(39, 49), longitude(-1, 15);
    for (int i = 0; i < 20000; ++i) {
        const double lat = latitude(random), lon = longitude(random);
        const bool inCountry = (encloses(country, lat, lon) != encloses(lake, lat, lon)) != encloses(island, lat, lon);
        const BorderMap::Areas areas = map.at(lat, lon);
        ASSERT_EQ(contains(areas.inside, 0), inCountry) << lat << ", " << lon;
        ASSERT_EQ(contains(areas.inside, 1), encloses(neighbour, lat, lon)) << lat << ", " << lon;
    }
}

// Near a border a position may lie on either side of its true course: the areas whose border
// passes within the margin are named, also from a cell of the grid next to the edge's.
TEST(BorderMap, AreasWithABorderWithinTheMarginAreNear)
{
    BorderMap map;
    map.addRing(0, ring({ { 40, 0 }, { 40, 1 }, { 41, 1 }, { 41, 0 } }));
    map.addRing(1, ring({ { 40, 1 }, { 40, 2 }, { 41, 2 }, { 41, 1 } }));
    map.build();
    const double margin = BorderMap::kMarginKm;
    const double kmLongitude = kKm / std::cos(40.25 * std::numbers::pi / 180);
    const struct {
        const char *what;
        double latitude, longitude;
        std::vector<int> inside, near;
    } cases[] = {
        { "just west of the shared border", 40.25, 1 - 0.8 * margin * kmLongitude, { 0 }, { 0, 1 } },
        { "just east of it", 40.25, 1 + 0.8 * margin * kmLongitude, { 1 }, { 0, 1 } },
        { "beyond the margin", 40.25, 1 - 1.2 * margin * kmLongitude, { 0 }, {} },
        // The southern edge lies on a cell line of the grid; from the cell south of it.
        { "just south of the coast", 40 - 0.8 * margin * kKm, 0.5, {}, { 0 } },
        { "far at sea", 39.5, 0.5, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const BorderMap::Areas areas = map.at(c.latitude, c.longitude);
        EXPECT_EQ(std::vector<int>(areas.inside.begin(), areas.inside.end()), c.inside);
        std::vector<int> near(areas.near.begin(), areas.near.end());
        std::sort(near.begin(), near.end());
        EXPECT_EQ(near, c.near);
    }
}

// A ring cut at the 180th meridian: its edge along the meridian is where the map was cut, not a
// border, and the piece on the other side holds the ground there.
TEST(BorderMap, TheCutAtTheAntimeridianIsNoBorder)
{
    BorderMap map;
    map.addRing(0, ring({ { -17, 178 }, { -17, 180 }, { -16, 180 }, { -16, 178 } }));
    map.addRing(0, ring({ { -17, -180 }, { -17, -179 }, { -16, -179 }, { -16, -180 } }));
    map.build();
    for (const double longitude : { 179.999, -179.999 }) {
        SCOPED_TRACE(longitude);
        const BorderMap::Areas areas = map.at(-16.5, longitude);
        EXPECT_EQ(std::vector<int>(areas.inside.begin(), areas.inside.end()), std::vector<int> { 0 });
        EXPECT_TRUE(areas.near.isEmpty());
    }
    EXPECT_TRUE(map.at(-16.5, -178.5).inside.isEmpty());
    // Near the poles and off the globe nothing is held.
    EXPECT_TRUE(map.at(90, 0).inside.isEmpty());
    EXPECT_TRUE(map.at(-16.5, 190).inside.isEmpty());
    EXPECT_TRUE(map.at(-16.5, std::nan("")).inside.isEmpty());
}

TEST(BorderMap, DamagedRingsAreRefused)
{
    const struct {
        const char *what;
        const char *text;
    } cases[] = {
        { "empty", "" },
        { "two points", "0,0 1,0" },
        { "off the globe", "899999,0 1,0 1,1" },
        { "west of the globe", "0,-1800000 0,-1 1,0" },
        { "trailing space", "0,0 1,0 0,1 " },
        { "missing comma", "0,0 1 0,1" },
        { "not a number", "0,0 1,x 0,1" },
        { "two spaces", "0,0  1,0 0,1" },
        { "too large a step", "0,0 99999999999,0 0,1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Point> points;
        EXPECT_FALSE(BorderMap::parseRing(c.text, points));
    }
    std::vector<Point> points;
    ASSERT_TRUE(BorderMap::parseRing("385000,-775000 7000,0 0,4500 -7000,0", points));
    EXPECT_EQ(points,
        (std::vector<Point> { { 385000, -775000 }, { 392000, -775000 }, { 392000, -770500 }, { 385000, -770500 } }));
}
