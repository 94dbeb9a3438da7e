/*
 * Checks the outlines and measures behind the drawn shapes as plain numbers, without painting
 * anything. Each test asks a shape for its path or geometry in a given rectangle or size and
 * compares points, bounds and widths with values worked out by hand. The helpers at the top read
 * single path elements and compare points and rectangles within a tolerance. Coordinates are Qt's,
 * with y growing downwards, so a smaller y lies higher and angles that look clockwise come out
 * reversed from QLineF.
 */
#include "Tesmora/style/AperturePattern.h"
#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/MapPinShape.h"
#include "Tesmora/style/TalvekLogoShape.h"
#include "Tesmora/style/TesmoraLogoView.h"

#include <QPainterPath>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// Wide enough for expected values written to two decimals, which are off by up to 0.005.
constexpr double kEps = 0.01;

void expectNear(QPointF actual, QPointF expected, double eps = kEps)
{
    EXPECT_NEAR(actual.x(), expected.x(), eps) << "x of (" << actual.x() << ", " << actual.y() << ")";
    EXPECT_NEAR(actual.y(), expected.y(), eps) << "y of (" << actual.x() << ", " << actual.y() << ")";
}

void expectRectNear(const QRectF &actual, const QRectF &expected, double eps = kEps)
{
    // Two opposite corners fix position and size together; with each within eps, the width and
    // height may be off by up to twice that.
    expectNear(actual.topLeft(), expected.topLeft(), eps);
    expectNear(actual.bottomRight(), expected.bottomRight(), eps);
}

QPointF point(const QPainterPath &path, int i)
{
    const QPainterPath::Element e = path.elementAt(i);
    return { e.x, e.y };
}

bool passesThrough(const QPainterPath &path, QPointF p)
{
    // Looks at stored elements only, so a point midway along a segment is not found. An element
    // for which isCurveTo() holds is the first control point of a cubic, not an end point, and is
    // skipped.
    for (int i = 0; i < path.elementCount(); ++i) {
        if (QLineF(point(path, i), p).length() < 1e-6 && !path.elementAt(i).isCurveTo())
            return true;
    }
    return false;
}

TEST(MapPinShape, CapIsTheArcOverTheTopAndTheTipIsMidBottom)
{
    struct Case {
        QRectF rect;
        QPointF tip;
    };
    // The origin of the rectangle is ignored; the height moves only the tip.
    const Case cases[] = {
        { QRectF(0, 0, 100, 100), QPointF(50, 100) },
        { QRectF(10, 10, 100, 100), QPointF(50, 100) },
        { QRectF(0, 0, 100, 200), QPointF(50, 200) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 at %3,%4")
                         .arg(c.rect.width())
                         .arg(c.rect.height())
                         .arg(c.rect.x())
                         .arg(c.rect.y())
                         .toStdString());
        const QPainterPath path = MapPinShape::path(c.rect);
        const int n = path.elementCount();
        ASSERT_GE(n, 4);
        EXPECT_TRUE(path.elementAt(0).isMoveTo());
        // The cap is an arc of radius 50 about (50, 50), reaching 55 degrees to each side of the
        // top: 50 * sin 55 = 40.96 gives x = 50 + 40.96, and 50 - 50 * cos 55 gives y = 21.32. The
        // other end mirrors it at x = 9.04.
        expectNear(point(path, 0), QPointF(90.96, 21.32));
        EXPECT_TRUE(passesThrough(path, QPointF(50, 0)));
        // ... arc end, then the straight flank to the tip, then the close back to the start.
        const int tipIndex = n - 2;
        // Counted from the back, because the number of elements in the arc isn't fixed here: the
        // last is the closing line, then come the tip and the arc's end. The assertion on n above
        // keeps these indices valid.
        EXPECT_TRUE(path.elementAt(tipIndex).isLineTo());
        expectNear(point(path, tipIndex), c.tip);
        expectNear(point(path, tipIndex - 1), QPointF(9.04, 21.32));
        expectNear(point(path, n - 1), point(path, 0));
        // The cap's widest points are the arc's ends: nothing reaches past the 110 degree arc.
        EXPECT_NEAR(path.boundingRect().top(), 0, 1e-6);
        EXPECT_NEAR(path.boundingRect().left(), 9.04, kEps);
        EXPECT_NEAR(path.boundingRect().right(), 90.96, kEps);
    }
}

TEST(AperturePattern, HubBladesAndRingFollowTheSpace)
{
    const AperturePattern::Geometry g = AperturePattern::geometry(QRectF(0, 0, 100, 100));
    expectRectNear(g.hub, QRectF(32.5, 32.5, 35, 35));
    EXPECT_NEAR(g.bladeWidth, 6, 1e-9);
    EXPECT_NEAR(g.ringWidth, 7, 1e-9);
    expectRectNear(g.ring, QRectF(0, 0, 100, 100));
    expectNear(g.blades[0].p1(), QPointF(100, 50));
    // The hub's radius is 17.5 and the twist 56.25 degrees, so the inner end is (50 + 17.5 * cos
    // 56.25, 50 + 17.5 * sin 56.25).
    expectNear(g.blades[0].p2(), QPointF(59.72, 64.55));
    for (std::size_t i = 0; i < g.blades.size(); ++i) {
        SCOPED_TRACE(i);
        // Each blade runs from the outer circle at i * 60 degrees to the hub's circle, a fixed
        // twist further on.
        const QLineF outer(QPointF(50, 50), g.blades[i].p1());
        const QLineF inner(QPointF(50, 50), g.blades[i].p2());
        EXPECT_NEAR(outer.length(), 50, 1e-9);
        EXPECT_NEAR(inner.length(), 17.5, 1e-9);
        // QLineF::angle() counts anticlockwise, while the blades follow each other clockwise.
        // Blade 1 has an angle of 300, and 360 - 300 = 60; for blade 0 the fmod turns 360 into 0.
        EXPECT_NEAR(std::fmod(360 - outer.angle(), 360.0), 60.0 * double(i), 1e-6);
        // angleTo() is anticlockwise too, so a clockwise twist of 56.25 reads as 303.75.
        EXPECT_NEAR(outer.angleTo(inner), 360 - 56.25, 1e-6);
    }
}

TEST(AperturePattern, NonSquareSpaceIsSizedByTheShorterSideAndCentred)
{
    const AperturePattern::Geometry g = AperturePattern::geometry(QRectF(10, 0, 200, 100));
    // The shorter side of 100 sets the size, and the centre is (10 + 200 / 2, 50), so the ring
    // starts at x = 110 - 50 = 60. Unlike the map pin, this geometry keeps the rectangle's origin.
    expectRectNear(g.ring, QRectF(60, 0, 100, 100));
    expectNear(g.hub.center(), QPointF(110, 50));
    EXPECT_NEAR(g.bladeWidth, 6, 1e-9);
}

TEST(TesmoraLogoView, GeometryScalesWithTheSideAndStaysCentred)
{
    struct Case {
        qreal size;
        qreal corner, box, frame, shift;
    };
    // The values are fixed shares of the side: 0.28 for the corner, 0.72 for the pin's box, 0.52
    // for the aperture's frame and 0.06 for its shift. For 34 the box is 0.72 * 34 = 24.48.
    const Case cases[] = { { 34, 9.52, 24.48, 17.68, 2.04 }, { 64, 17.92, 46.08, 33.28, 3.84 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const TesmoraLogoView::Geometry g = TesmoraLogoView::geometry(c.size);
        expectRectNear(g.square, QRectF(0, 0, c.size, c.size));
        EXPECT_NEAR(g.cornerRadius, c.corner, 1e-9);
        EXPECT_NEAR(g.pinBox.width(), c.box, 1e-9);
        EXPECT_NEAR(g.pinBox.height(), c.box, 1e-9);
        expectNear(g.pinBox.center(), QPointF(c.size / 2, c.size / 2));
        expectNear(g.turnCentre, g.pinBox.center());
        EXPECT_NEAR(g.apertureFrame.width(), c.frame, 1e-9);
        EXPECT_NEAR(g.apertureFrame.height(), c.frame, 1e-9);
        // Subtracting the shift places the aperture above the middle: for 34 its centre is at y =
        // 17 - 2.04 = 14.96.
        expectNear(g.apertureFrame.center(), QPointF(c.size / 2, c.size / 2 - c.shift));
        // The pin fills its box, so its cap circle is centred on the turn centre.
        const QRectF pin = MapPinShape::path(g.pinBox).boundingRect().translated(g.pinBox.topLeft());
        EXPECT_NEAR(pin.bottom(), g.pinBox.bottom(), 1e-9);
        EXPECT_NEAR(pin.top(), g.pinBox.top(), 1e-9);
    }
}

TEST(TalvekLogoShape, ScalesByTheShorterSideAndCentres)
{
    const QRectF reference = TalvekLogoShape::referencePath().boundingRect();
    expectRectNear(reference, QRectF(QPointF(-269, -278), QPointF(268.5, 277.1)));

    struct Case {
        QRectF rect;
        QPointF centre;
        qreal scale;
    };
    const Case cases[] = {
        { QRectF(0, 0, 300, 200), QPointF(150, 100), 200.0 / 578 },
        { QRectF(0, 0, 200, 300), QPointF(100, 150), 200.0 / 578 },
        { QRectF(40, 40, 578, 578), QPointF(289, 289), 1.0 },
        { QRectF(0, 0, 10, 10), QPointF(5, 5), 10.0 / 578 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.rect.width()).arg(c.rect.height()).toStdString());
        const QRectF bounds = TalvekLogoShape::path(c.rect).boundingRect();
        // The reference path's origin, not the middle of its bounds, lands on the centre. For 300
        // by 200 the scale is about 0.346, so the left edge is 150 - 269 * 0.346 = 56.9 and the
        // right one 150 + 268.5 * 0.346 = 242.9.
        const QRectF expected(c.centre + reference.topLeft() * c.scale, c.centre + reference.bottomRight() * c.scale);
        expectRectNear(bounds, expected, 1e-6);
    }
}

TEST(TalvekLogoShape, EmblemSitsAboveTheWordmarkBandInClosedSubpaths)
{
    const QPainterPath &path = TalvekLogoShape::referencePath();
    QPointF start;
    int subpaths = 0;
    // Starting values far outside the drawing: if no element fell on one side of the split, the
    // checks at the end would fail.
    double emblemBottom = -1e9, wordmarkTop = 1e9;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            // The first subpath has no predecessor, and i - 1 would be -1 there.
            if (subpaths > 0)
                expectNear(point(path, i - 1), start, 1e-9); // the previous subpath was closed
            start = point(path, i);
            ++subpaths;
        }
        // 163 lies in the gap between the emblem, which ends at 160, and the wordmark, which
        // begins at 166, so each element counts for one of them.
        if (e.y < 163)
            emblemBottom = std::max(emblemBottom, e.y);
        else
            wordmarkTop = std::min(wordmarkTop, e.y);
    }
    // No move follows the last subpath, so its closing is checked here instead of in the loop.
    expectNear(point(path, path.elementCount() - 1), start, 1e-9);
    EXPECT_GE(subpaths, 7);
    EXPECT_NEAR(emblemBottom, 160, 1e-9);
    EXPECT_NEAR(wordmarkTop, 166, 1e-9);
}

TEST(ContinuousRoundedRect, RadiusZeroIsSquareAndLargeRadiiAreClamped)
{
    const QRectF r(0, 0, 100, 60);
    const QPainterPath square = continuousRoundedRect(r, 0);
    EXPECT_TRUE(square.contains(QPointF(0.2, 0.2)));
    expectRectNear(square.boundingRect(), r);

    const QPainterPath rounded = continuousRoundedRect(r, 16);
    expectRectNear(rounded.boundingRect(), r, 1e-6);
    // With radius 16 the corner's centre is (16, 16): (1, 1) is about 21 away and cut off, while
    // (8, 8) is about 11 away and stays inside.
    EXPECT_FALSE(rounded.contains(QPointF(1, 1)));
    EXPECT_TRUE(rounded.contains(QPointF(50, 0.5)));
    EXPECT_TRUE(rounded.contains(QPointF(8, 8)));

    // A radius too big for the shorter side still gives one shape within the rectangle.
    const QPainterPath pill = continuousRoundedRect(r, 500);
    // The bounds still equal the rectangle, so an oversized radius neither shrinks the shape nor
    // pushes its curves past the edges.
    expectRectNear(pill.boundingRect(), r, 1e-6);
    EXPECT_TRUE(pill.contains(r.center()));
}

} // namespace
