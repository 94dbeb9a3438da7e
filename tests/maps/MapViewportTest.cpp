/*
 * Checks the map viewport's arithmetic between widget pixels and latitude/longitude without
 * drawing anything. The tests set a size, centre, zoom or region, then push points and coordinates
 * through the two conversions and compare within a pixel tolerance. Size matters to the order of
 * calls: a region can be fitted once the widget's dimensions are known, so one test asks for the
 * region first. The rest cover refused input, clamping at the zoom and latitude limits, and
 * wrapping at longitude 180.
 */
#include "Tesmora/maps/MapViewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The default 800 by 600 puts the widget's centre at (400, 300), which several tests below write
// out as literals; changing the default breaks them. setCenter is checked with EXPECT_TRUE because
// gtest's ASSERT macros cannot be used in a function that returns a value.
MapViewport viewport(double lat, double lon, double zoom, QSizeF size = { 800, 600 })
{
    MapViewport v;
    v.setSize(size);
    EXPECT_TRUE(v.setCenter({ lat, lon }));
    v.setZoom(zoom);
    return v;
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

TEST(MapViewport, PointAndCoordinateRoundTripWithinHalfAPixel)
{
    struct Case {
        double lat, lon, zoom;
    };
    // The rows pick awkward spots: the lowest zoom, fractional zooms, latitudes near the
    // projection's edge and a centre exactly on longitude 180.
    const Case cases[] = { { 0, 0, 0 }, { 48.8566, 2.3522, 12 }, { -33.86, 151.21, 19 }, { 85.0, 179.9, 5 },
        { -85.0, -179.9, 3.7 }, { 37.09, -95.71, 1.3 }, { 0, 180, 8 }, { 64.1, -21.9, 15.5 } };
    const QPointF points[] = { { 0, 0 }, { 400, 300 }, { 799, 599 }, { 13.25, 577.75 }, { 650.5, 20.5 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lon << " at zoom " << c.zoom);
        const MapViewport v = viewport(c.lat, c.lon, c.zoom);
        for (const QPointF &p : points) {
            const MapCoordinate coordinate = v.coordinateForPoint(p);
            ASSERT_TRUE(coordinate.isValid());
            // Rows outside the projected world clamp to its edge; only compare inside it.
            // Where the world is narrower than the widget, a point a world away from the centre
            // has its nearer copy elsewhere.
            const QRectF world = v.visibleWorldRect();
            // visibleWorldRect is in world pixels, so adding the widget row to its top gives the
            // row in the world. Below 0 or beyond worldSize the conversion clamps, and the way
            // back cannot return the same point.
            const double worldY = world.top() + p.y();
            if (worldY < 0 || worldY > v.worldSize() || std::abs(p.x() - 400) > v.worldSize() / 2)
                continue;
            EXPECT_LT(distance(v.pointForCoordinate(coordinate), p), 0.5) << p.x() << "," << p.y();
        }
        const QPointF centre = v.pointForCoordinate({ c.lat, c.lon });
        EXPECT_LT(distance(centre, { 400, 300 }), 0.5);
        const MapCoordinate back = v.coordinateForPoint(centre);
        EXPECT_LT(distance(v.pointForCoordinate(back), centre), 0.5);
    }
}

TEST(MapViewport, SettingARegionFitsTheWholeSpan)
{
    // The last region spans longitudes 155 to 185, so its eastern edge is given as 185 and must
    // still land on the right of the widget instead of a world to the left.
    const MapRegion regions[] = { { { 48.85, 2.35 }, 0.05, 0.05 }, { { 45, 10 }, 15, 2 },
        { { 37.0902, -95.7129 }, 60, 60 }, { { 0, 0 }, 2, 358 }, { { -70, 20 }, 5, 1 }, { { 10, 170 }, 1, 30 } };
    const QSizeF sizes[] = { { 800, 600 }, { 300, 300 }, { 1200, 250 } };
    for (const QSizeF &size : sizes) {
        for (const MapRegion &r : regions) {
            SCOPED_TRACE(testing::Message()
                << size.width() << "x" << size.height() << " region " << r.center.latitude << "," << r.center.longitude
                << " span " << r.latitudeDelta << "x" << r.longitudeDelta);
            MapViewport v;
            v.setSize(size);
            ASSERT_TRUE(v.setRegion(r));
            EXPECT_DOUBLE_EQ(v.center().latitude, r.center.latitude);
            EXPECT_DOUBLE_EQ(v.center().longitude, r.center.longitude);
            // Each edge of the span is on screen, and one of them touches the border: fitted,
            // not merely covered.
            const MapCoordinate edges[] = { { r.center.latitude + r.latitudeDelta / 2, r.center.longitude },
                { r.center.latitude - r.latitudeDelta / 2, r.center.longitude },
                { r.center.latitude, r.center.longitude - r.longitudeDelta / 2 },
                { r.center.latitude, r.center.longitude + r.longitudeDelta / 2 } };
            // One touching edge is enough: the span rarely has the widget's proportions, so the
            // tighter axis sets the zoom and the other keeps a margin.
            bool touches = false;
            for (const MapCoordinate &edge : edges) {
                const QPointF p = v.pointForCoordinate(edge);
                EXPECT_GE(p.x(), -1e-6);
                EXPECT_LE(p.x(), size.width() + 1e-6);
                EXPECT_GE(p.y(), -1e-6);
                EXPECT_LE(p.y(), size.height() + 1e-6);
                touches = touches || std::abs(p.x()) < 1e-3 || std::abs(p.x() - size.width()) < 1e-3
                    || std::abs(p.y()) < 1e-3 || std::abs(p.y() - size.height()) < 1e-3;
            }
            EXPECT_TRUE(touches);
        }
    }
}

TEST(MapViewport, RegionAskedBeforeTheSizeIsKnownIsFittedWhenTheSizeArrives)
{
    MapViewport v;
    ASSERT_TRUE(v.setRegion({ { 48.85, 2.35 }, 0.05, 0.05 }));
    v.setSize({ 400, 400 });
    // The fitted view may show more than was asked for, hence the lower bounds. A view of the
    // whole world would pass those too, so the zoom check shows that the fit took place.
    EXPECT_GE(v.region().latitudeDelta, 0.05);
    EXPECT_GE(v.region().longitudeDelta, 0.05);
    EXPECT_GT(v.zoom(), 12);
}

TEST(MapViewport, InvalidCentreOrSpanIsRefusedAndChangesNothing)
{
    // The first four rows have a bad centre, the last two a valid centre with a bad span.
    const MapRegion invalid[] = { { { kNaN, 0 }, 1, 1 }, { { 0, kInf }, 1, 1 }, { { 90.5, 0 }, 1, 1 },
        { { 0, -180.01 }, 1, 1 }, { { 0, 0 }, kNaN, 1 }, { { 0, 0 }, 1, -1 } };
    for (const MapRegion &r : invalid) {
        SCOPED_TRACE(testing::Message() << r.center.latitude << "," << r.center.longitude << " span " << r.latitudeDelta
                                        << "x" << r.longitudeDelta);
        MapViewport v = viewport(10, 20, 6);
        EXPECT_FALSE(v.setRegion(r));
        // For the two rows whose centre is valid, setCenter would rightly accept it, so a NaN pair
        // is passed to keep this a refusal in each round.
        EXPECT_FALSE(v.setCenter(r.center.isValid() ? MapCoordinate { kNaN, kNaN } : MapCoordinate(r.center)));
        EXPECT_TRUE(v.center() == (MapCoordinate { 10, 20 }));
        EXPECT_DOUBLE_EQ(v.zoom(), 6);
    }
}

TEST(MapViewport, ZoomIsClampedAndNonFiniteZoomIgnored)
{
    MapViewport v = viewport(0, 0, 3);
    v.setZoom(25);
    EXPECT_DOUBLE_EQ(v.zoom(), MapViewport::maxZoom);
    v.setZoom(-2);
    EXPECT_DOUBLE_EQ(v.zoom(), MapViewport::minZoom);
    // NaN compares false with both limits, so a plain clamp could let it through. The zoom has to
    // stay where the previous call left it, at the minimum.
    v.setZoom(kNaN);
    EXPECT_DOUBLE_EQ(v.zoom(), MapViewport::minZoom);
}

TEST(MapViewport, PanningAcrossTheAntimeridianWrapsTheLongitude)
{
    MapViewport v = viewport(0, 179, 4);
    const double pixelsPerDegree = v.worldSize() / 360;
    // Three degrees east of 179 is 182, which wraps to -178.
    v.panBy({ -3 * pixelsPerDegree, 0 }); // content moves left: the view goes east
    EXPECT_NEAR(v.center().longitude, -178, 1e-9);
    // A point just east of the antimeridian is drawn right of the centre, not a world away.
    const QPointF east = v.pointForCoordinate({ 0, 179.5 });
    // Seen from a centre at -178, longitude 179.5 is the same as -180.5, which is 2.5 degrees
    // west, so the point is drawn that far left of x = 400.
    EXPECT_NEAR(east.x(), 400 - 2.5 * pixelsPerDegree, 1e-6);
    EXPECT_NEAR(v.coordinateForPoint(east).longitude, 179.5, 1e-9);
}

TEST(MapViewport, PanningNeverMovesTheCentrePastTheProjectionEdge)
{
    MapViewport v = viewport(80, 0, 2);
    // A positive y drags the content down, so the view goes north until the centre stops at the
    // limit.
    v.panBy({ 0, 10000 });
    EXPECT_NEAR(v.center().latitude, MapViewport::maxLatitude, 1e-9);
    EXPECT_TRUE(v.center().isValid());
    // Latitude 89 is a valid coordinate, so setCenter accepts it, yet the stored centre is held to
    // the projection's limit. Contrast 90.5 above, which is refused.
    EXPECT_TRUE(viewport(89, 0, 2).center().latitude <= MapViewport::maxLatitude);
}

TEST(MapViewport, ZoomAroundKeepsThePointUnderThePointer)
{
    MapViewport v = viewport(48.85, 2.35, 10);
    const QPointF pointer(620, 140);
    // Read before zooming, as the zoom changes what lies under each pixel. The pointer is 220
    // right of and 160 above the centre, so a zoom that merely kept the centre would fail here.
    const MapCoordinate under = v.coordinateForPoint(pointer);
    v.zoomAround(pointer, 12.5);
    EXPECT_DOUBLE_EQ(v.zoom(), 12.5);
    EXPECT_LT(distance(v.pointForCoordinate(under), pointer), 0.5);
}
