/*
 * Drives a shown map widget with synthetic mouse, wheel and key events and checks its pins,
 * region, signals and painted picture. The fixture starts each test with a 600 by 400 view around
 * one place, and its helpers turn pin ids into screen points to aim at. The picture tests grab the
 * widget and compare pixels, either with its own earlier picture or with a second map built from
 * the same pins, selection and viewport. The last tests cover an animated region, the offline base
 * map and tiles from a local server.
 */
#include "Tesmora/maps/MapView.h"
#include "Tesmora/maps/HttpTileFetcher.h"
#include "Tesmora/maps/OfflineBaseMap.h"
#include "Tesmora/maps/TileLoader.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/ManualAnimationDriver.h"
#include "tests/support/TileFixtures.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class MapViewTest : public ::testing::Test {
protected:
    MapViewTest()
    {
        // The size comes first because setRegion() fits the span into the view's size. With 600 by
        // 400 the region's centre sits at (300, 200), which tests use as a pixel position.
        m_view.resize(600, 400);
        m_view.show();
        m_view.setRegion({ { 48.85, 2.35 }, 1, 1 });
    }

    // The same pins, selection and viewport drawn by a map of their own, from nothing.
    QImage freshPicture() const
    {
        MapView other;
        other.resize(m_view.size());
        other.show();
        other.setCenter(m_view.viewport().center());
        other.setZoom(m_view.zoom());
        // Pins go in by the same order, since a balloon added later is drawn over an earlier one.
        for (const MapAnnotationId id : m_view.annotationIds())
            other.addAnnotation(*m_view.annotation(id));
        if (m_view.selectedAnnotation()) {
            // The other map hands out its own ids, so the selection is carried over by position.
            // With ids 2 and 5 here and 5 selected, the index is 1 and the other map's second pin
            // is selected.
            const QList<MapAnnotationId> ids = m_view.annotationIds();
            other.selectAnnotation(other.annotationIds()[ids.indexOf(m_view.selectedAnnotation())]);
        }
        return other.grab().toImage();
    }

    // Somewhere on the marker's cap, where a user would aim.
    QPoint markerPoint(MapAnnotationId id) const { return (*m_view.annotationPoint(id) - QPointF(0, 22)).toPoint(); }

    // Returns 0 when the map refuses the coordinate; markerPoint() must not be given that id, as
    // it uses the annotation point without a check.
    MapAnnotationId addPin(MapCoordinate at, bool draggable = true)
    {
        MapAnnotation pin;
        pin.coordinate = at;
        pin.title = QStringLiteral("Selected Location");
        pin.draggable = draggable;
        return m_view.addAnnotation(pin);
    }

    // Passing false for release leaves the button held, so a test can look at the map in mid-drag;
    // it then has to send the release itself.
    void drag(QPoint from, QPoint to, bool release = true)
    {
        QTest::mousePress(&m_view, Qt::LeftButton, {}, from);
        const int steps = 5;
        // Multiplying before dividing keeps the steps even and ends exactly on the target: a drag
        // by (120, 60) moves to (24, 12), (48, 24) and so on up to (120, 60).
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(&m_view, from + (to - from) * i / steps);
        if (release)
            QTest::mouseRelease(&m_view, Qt::LeftButton, {}, to);
    }

    void doubleClick(QPoint at)
    {
        QTest::mouseClick(&m_view, Qt::LeftButton, {}, at);
        QTest::mouseDClick(&m_view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&m_view, Qt::LeftButton, {}, at);
    }

    MapView m_view;
};

bool near(const MapCoordinate &a, const MapCoordinate &b, double tolerance)
{
    return std::abs(a.latitude - b.latitude) < tolerance && std::abs(a.longitude - b.longitude) < tolerance;
}

} // namespace

TEST_F(MapViewTest, ClickSelectsAPinAndSelectsItAgainWhenAlreadySelected)
{
    const MapAnnotationId first = addPin({ 48.85, 2.35 });
    const MapAnnotationId second = addPin({ 48.6, 2.0 });
    QSignalSpy selected(&m_view, &MapView::annotationSelected);

    QTest::mouseClick(&m_view, Qt::LeftButton, {}, markerPoint(second));
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, markerPoint(second));
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, markerPoint(first));
    ASSERT_EQ(selected.count(), 3);
    EXPECT_EQ(selected[0][0].value<MapAnnotationId>(), second);
    EXPECT_EQ(selected[1][0].value<MapAnnotationId>(), second);
    EXPECT_EQ(selected[2][0].value<MapAnnotationId>(), first);
    EXPECT_EQ(m_view.selectedAnnotation(), first);

    // The open map selects nothing.
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(selected.count(), 3);
}

TEST_F(MapViewTest, DraggingAPinReportsStartMovesAndEndAndNeverPans)
{
    const MapAnnotationId pin = addPin({ 48.85, 2.35 });
    const MapRegion before = m_view.region();
    QSignalSpy started(&m_view, &MapView::annotationDragStarted);
    QSignalSpy moved(&m_view, &MapView::annotationDragMoved);
    QSignalSpy ended(&m_view, &MapView::annotationDragEnded);
    QSignalSpy selected(&m_view, &MapView::annotationSelected);

    const QPointF tip = *m_view.annotationPoint(pin);
    drag(markerPoint(pin), markerPoint(pin) + QPoint(120, 60));

    EXPECT_EQ(started.count(), 1);
    EXPECT_GE(moved.count(), 3);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].value<MapAnnotationId>(), pin);
    const MapCoordinate dropped = ended[0][1].value<MapCoordinate>();
    // The marker is grabbed 22 pixels above its tip and that offset must hold through the drag.
    // With 1 degree or more over 400 pixels, a pixel is at least 0.0025 degrees of latitude: the
    // tolerance is under half a pixel, and a tip that jumped to the pointer would miss by about
    // 0.055 degrees.
    EXPECT_TRUE(near(dropped, m_view.coordinateForPoint(tip + QPointF(120, 60)), 1e-3));
    EXPECT_TRUE(m_view.annotation(pin)->coordinate == dropped);
    EXPECT_TRUE(m_view.region().center == before.center);
    EXPECT_EQ(selected.count(), 0);
}

TEST_F(MapViewTest, EscapeCancelsADragAndPutsThePinBack)
{
    const MapAnnotationId pin = addPin({ 48.85, 2.35 });
    QSignalSpy cancelled(&m_view, &MapView::annotationDragCancelled);
    QSignalSpy ended(&m_view, &MapView::annotationDragEnded);

    const QPoint from = markerPoint(pin);
    drag(from, from + QPoint(-80, 40), false);
    // The pin follows the pointer while the drag lasts, so Escape has a changed coordinate to
    // undo.
    EXPECT_FALSE(m_view.annotation(pin)->coordinate == (MapCoordinate { 48.85, 2.35 }));
    QTest::keyClick(&m_view, Qt::Key_Escape);
    QTest::mouseMove(&m_view, from + QPoint(-100, 50));
    QTest::mouseRelease(&m_view, Qt::LeftButton, {}, from + QPoint(-100, 50));

    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(m_view.annotation(pin)->coordinate == (MapCoordinate { 48.85, 2.35 }));
}

TEST_F(MapViewTest, DoubleClickReportsItsPointWithoutZoomingOrMoving)
{
    addPin({ 48.85, 2.35 });
    const MapRegion before = m_view.region();
    const double zoom = m_view.zoom();
    QSignalSpy doubleClicked(&m_view, &MapView::mapDoubleClicked);

    const QPoint at(450, 120);
    const MapCoordinate expected = m_view.coordinateForPoint(at);
    doubleClick(at);

    ASSERT_EQ(doubleClicked.count(), 1);
    EXPECT_TRUE(near(doubleClicked[0][0].value<MapCoordinate>(), expected, 1e-9));
    EXPECT_DOUBLE_EQ(m_view.zoom(), zoom);
    EXPECT_TRUE(m_view.region().center == before.center);
}

TEST_F(MapViewTest, DraggingTheMapPansItAndAFixedPinDoesNotHoldItBack)
{
    const MapAnnotationId fixed = addPin({ 48.85, 2.35 }, false);
    QSignalSpy started(&m_view, &MapView::annotationDragStarted);
    const MapCoordinate centre = m_view.region().center;

    drag(QPoint(300, 200), QPoint(200, 250));
    const MapCoordinate panned = m_view.region().center;
    EXPECT_GT(panned.longitude, centre.longitude); // content moved left: the view went east
    EXPECT_GT(panned.latitude, centre.latitude); // content moved down: the view went north
    // The point that was under the pointer is under it again.
    EXPECT_TRUE(
        near(m_view.coordinateForPoint(QPointF(200, 250)), MapCoordinate { centre.latitude, centre.longitude }, 1e-6));

    // markerPoint() is asked again because the pan has moved the pin on the screen. Dragging a pin
    // that is not draggable pans the map, so the centre changes and the pin's coordinate does not.
    drag(markerPoint(fixed), markerPoint(fixed) + QPoint(50, 0));
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(m_view.annotation(fixed)->coordinate == (MapCoordinate { 48.85, 2.35 }));
    EXPECT_FALSE(m_view.region().center == panned);
}

TEST_F(MapViewTest, WheelAndKeysZoomAndArrowsPan)
{
    const QPointF pointer(420, 130);
    const MapCoordinate under = m_view.coordinateForPoint(pointer);
    const double zoom = m_view.zoom();
    // Qt gives 120 for one notch of a common wheel, so 240 is two notches, and the expected gain
    // of one level means half a level a notch.
    QWheelEvent wheel(pointer, m_view.mapToGlobal(pointer), {}, { 0, 240 }, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&m_view, &wheel);
    EXPECT_NEAR(m_view.zoom(), zoom + 1, 1e-9);
    // Zooming keeps the place under the pointer where it was, to within half a pixel.
    EXPECT_LT(std::hypot(m_view.pointForCoordinate(under).x() - pointer.x(),
                  m_view.pointForCoordinate(under).y() - pointer.y()),
        0.5);

    const double wheeled = m_view.zoom();
    QTest::keyClick(&m_view, Qt::Key_Minus);
    // The keys step between whole levels. A zoom of 8.3 rounds to 8, so Minus gives 7 and Plus
    // then gives 8.
    EXPECT_NEAR(m_view.zoom(), std::round(wheeled) - 1, 1e-9);
    QTest::keyClick(&m_view, Qt::Key_Plus);
    EXPECT_NEAR(m_view.zoom(), std::round(wheeled), 1e-9);

    const double longitude = m_view.region().center.longitude;
    QTest::keyClick(&m_view, Qt::Key_Right);
    EXPECT_GT(m_view.region().center.longitude, longitude);
}

TEST_F(MapViewTest, InvalidCoordinatesAreNeverPinnedOrCentredOn)
{
    // NaN makes every ordered comparison false, so a check written as latitude > 90 would let it
    // pass; it is tried on both axes, beside an infinite value and values just outside the range.
    const MapCoordinate invalid[] = { { kNaN, 2 }, { 48, kNaN }, { 91, 0 }, { 0, 180.5 },
        { std::numeric_limits<double>::infinity(), 0 } };
    const MapAnnotationId pin = addPin({ 10, 10 });
    const MapRegion before = m_view.region();
    for (const MapCoordinate &c : invalid) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        EXPECT_EQ(addPin(c), 0u);
        EXPECT_FALSE(m_view.moveAnnotation(pin, c));
        EXPECT_FALSE(m_view.setRegion({ c, 0.05, 0.05 }, true));
        EXPECT_FALSE(m_view.setCenter(c));
    }
    EXPECT_EQ(m_view.annotationIds(), QList<MapAnnotationId> { pin });
    EXPECT_TRUE(m_view.annotation(pin)->coordinate == (MapCoordinate { 10, 10 }));
    EXPECT_TRUE(m_view.region().center == before.center);
    EXPECT_FALSE(m_view.isAnimating());
}

TEST_F(MapViewTest, PinsKeepTheirIdentityWhenMovedOrRetitled)
{
    const MapAnnotationId a = addPin({ 1, 1 });
    const MapAnnotationId b = addPin({ 2, 2 });
    EXPECT_TRUE(m_view.moveAnnotation(a, { 3, 3 }));
    EXPECT_TRUE(m_view.setAnnotationText(a, QStringLiteral("Home"), QStringLiteral("3.000000, 3.000000")));
    EXPECT_EQ(m_view.annotationIds(), (QList<MapAnnotationId> { a, b }));
    EXPECT_EQ(m_view.annotation(a)->title, QStringLiteral("Home"));
    EXPECT_TRUE(m_view.removeAnnotation(a));
    EXPECT_FALSE(m_view.removeAnnotation(a));
    // Even at the same coordinate, the new pin gets an id of its own and joins at the end of the
    // list.
    const MapAnnotationId again = addPin({ 3, 3 });
    EXPECT_NE(again, a);
    EXPECT_EQ(m_view.annotationIds(), (QList<MapAnnotationId> { b, again }));
}

TEST_F(MapViewTest, ARetitledPinHasItsLabelMeasuredAgain)
{
    // Open sea, so anything but the ocean's colour is the label.
    m_view.setRegion({ { 0, -30 }, 2, 2 });
    MapAnnotation pin;
    pin.coordinate = { 0, -30 };
    pin.title = QStringLiteral("A");
    const MapAnnotationId id = m_view.addAnnotation(pin);
    // This probe lies 80 pixels right of the tip and 10 below it, beyond a one-letter title but
    // within the long one.
    const QPoint right = (*m_view.annotationPoint(id) + QPointF(80, 10)).toPoint();
    const auto labelled = [&] { return m_view.grab().toImage().pixelColor(right) != OfflineBaseMap::oceanColor(); };
    EXPECT_FALSE(labelled());
    ASSERT_TRUE(m_view.setAnnotationText(id, QStringLiteral("A title long enough to reach it"), QString()));
    EXPECT_TRUE(labelled());
    // Going back to a short title also has to clear the pixels the long one covered.
    ASSERT_TRUE(m_view.setAnnotationText(id, QStringLiteral("B"), QString()));
    EXPECT_FALSE(labelled());
}

// A crowded map leaves out the balloons that balloons drawn after them hide entirely: the
// picture must be the one every balloon drawn would give, and a balloon that shows even a
// little must still be drawn.
TEST_F(MapViewTest, ACrowdedMapLooksTheSameWithoutTheBalloonsItHides)
{
    const auto pinAt = [this](QPointF point) {
        MapAnnotation pin;
        pin.coordinate = m_view.coordinateForPoint(point);
        return m_view.addAnnotation(pin);
    };
    // Beneath a crowd drawn after them: one wholly inside it, one reaching out of its side, and
    // one at the very spot of a balloon of the crowd, whose edges and shadow still darken.
    const MapAnnotationId hidden = pinAt({ 300, 250 });
    const MapAnnotationId peeking = pinAt({ 338, 250 });
    const MapAnnotationId stacked = pinAt({ 300, 284 });
    // The crowd's tips run from x 276 to 324 in steps of 8 and from y 230 to 284 in steps of 6,
    // which makes 70 balloons. The one at (300, 284) falls on the stacked pin, and the peeking pin
    // at x 338 is 14 pixels past the last column.
    for (int y = 230; y <= 284; y += 6) {
        for (int x = 276; x <= 330; x += 8)
            pinAt({ double(x), double(y) });
    }
    const QImage all = m_view.grab().toImage();
    ASSERT_TRUE(m_view.removeAnnotation(hidden));
    const QImage withoutHidden = m_view.grab().toImage();
    EXPECT_EQ(all, withoutHidden);
    for (const MapAnnotationId shows : { peeking, stacked }) {
        const QImage before = m_view.grab().toImage();
        ASSERT_TRUE(m_view.removeAnnotation(shows));
        EXPECT_NE(m_view.grab().toImage(), before) << shows;
    }
}

// The map keeps its last picture and redraws only where pins changed: after every kind of change
// it must show what a map drawn afresh with the same pins and viewport shows, titles included
// (a pin moved off a crowd frees room for titles further on, which must then appear).
TEST_F(MapViewTest, AKeptPictureMatchesAFreshOneAfterEveryChange)
{
    const auto pinAt = [this](QPointF point, const QString &title) {
        MapAnnotation pin;
        pin.coordinate = m_view.coordinateForPoint(point);
        pin.title = title;
        return m_view.addAnnotation(pin);
    };
    const auto fresh = [this] { return freshPicture(); };
    // A row of titled pins close enough that every other title is crowded out, over a crowd of
    // balloons, some of them hidden by those drawn after them.
    QList<MapAnnotationId> row;
    for (int i = 0; i < 8; ++i)
        row.append(pinAt({ 100.0 + 40 * i, 200 }, QStringLiteral("Row pin %1").arg(i)));
    for (int y = 250; y <= 310; y += 6) {
        for (int x = 90; x <= 400; x += 9)
            pinAt({ x + 0.3, y + 0.6 }, QString());
    }
    const QImage start = m_view.grab().toImage();
    ASSERT_EQ(start, fresh());

    struct Step {
        const char *what;
        std::function<void()> change;
    };
    // Each step works on the map the earlier ones left, so their order matters. The lambdas run
    // only when called, and an ASSERT that fails inside one leaves just that lambda, not the test.
    const Step steps[] = {
        { "the first of the row moved away, freeing its neighbour's title",
            [&] { ASSERT_TRUE(m_view.moveAnnotation(row[0], m_view.coordinateForPoint({ 500, 80 }))); } },
        { "a pin added into the row",
            [&] { pinAt({ 215, 203 }, QStringLiteral("A longer title laid over the row")); } },
        { "a pin of the crowd moved by a pixel",
            [&] {
                // The eight row pins were added first, so index 40 falls in the crowd.
                const MapAnnotationId id = m_view.annotationIds()[40];
                const QPointF at = *m_view.annotationPoint(id);
                ASSERT_TRUE(m_view.moveAnnotation(id, m_view.coordinateForPoint(at + QPointF(1.4, 0.7))));
            } },
        { "a pin of the row retitled", [&] { ASSERT_TRUE(m_view.setAnnotationText(row[3], QStringLiteral("W"), {})); } },
        { "a pin of the row removed", [&] { ASSERT_TRUE(m_view.removeAnnotation(row[2])); } },
        { "a pin of the crowd removed", [&] { ASSERT_TRUE(m_view.removeAnnotation(m_view.annotationIds()[60])); } },
        { "the moved pin brought back", [&] { ASSERT_TRUE(m_view.moveAnnotation(row[0], m_view.coordinateForPoint({ 100, 200 }))); } },
        { "a pin selected", [&] { m_view.selectAnnotation(row[5]); } },
        { "the selected pin moved", [&] { ASSERT_TRUE(m_view.moveAnnotation(row[5], m_view.coordinateForPoint({ 130, 260 }))); } },
        { "the map panned", [&] { ASSERT_TRUE(m_view.setCenter(m_view.coordinateForPoint({ 330, 190 }))); } },
        { "a pin moved after the pan", [&] { ASSERT_TRUE(m_view.moveAnnotation(row[6], m_view.coordinateForPoint({ 60, 60 }))); } },
        { "the map zoomed", [&] { m_view.setZoom(m_view.zoom() + 0.5); } },
        { "a pin moved off the screen", [&] { ASSERT_TRUE(m_view.moveAnnotation(row[7], { -40, 120 })); } },
    };
    QImage before = start;
    for (const Step &step : steps) {
        step.change();
        const QImage shown = m_view.grab().toImage();
        // A step that changed nothing visible would make the next comparison prove little, so the
        // picture must differ from the one before.
        EXPECT_NE(shown, before) << step.what;
        EXPECT_EQ(shown, fresh()) << step.what;
        before = shown;
    }
}

// A change walks the pins around it from the top down and stops looking in a part of the
// screen once the balloons above cover what it changed there: in a deep crowd, balloons far
// below the top that still show at the edge of a change must be drawn all the same.
TEST_F(MapViewTest, AKeptPictureOfADeepCrowdMatchesAFreshOneThroughRandomChanges)
{
    // The fixed seed repeats the same sequence on each run, so a failing step can be reached
    // again.
    std::mt19937 random(7);
    const auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    QList<QPointF> spots;
    const auto pinAt = [this](QPointF point, const QString &title) {
        MapAnnotation pin;
        pin.coordinate = m_view.coordinateForPoint(point);
        pin.title = title;
        return m_view.addAnnotation(pin);
    };
    // Several pins to a spot, as an archive of photographs taken at the same places has them.
    for (int i = 0; i < 500; ++i) {
        // The first turn and two of every three after it add a spot, and each turn picks one at
        // random from those so far, so 500 pins share 334 spots at most.
        if (spots.isEmpty() || i % 3 != 0)
            spots.append({ uniform(200, 330), uniform(150, 240) });
        pinAt(spots[int(random() % spots.size())], i % 50 == 0 ? QStringLiteral("Spot %1").arg(i) : QString());
    }
    ASSERT_EQ(m_view.grab().toImage(), freshPicture());
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const QList<MapAnnotationId> ids = m_view.annotationIds();
        const MapAnnotationId id = ids[int(random() % ids.size())];
        // Of the 60 steps, 30 move a pin, 15 remove one and 15 add one, so the map ends with 500
        // pins again.
        switch (step % 4) {
        case 0:
        case 1: {
            const QPointF at = *m_view.annotationPoint(id) + QPointF(uniform(-30, 30), uniform(-20, 20));
            ASSERT_TRUE(m_view.moveAnnotation(id, m_view.coordinateForPoint(at)));
            break;
        }
        case 2: ASSERT_TRUE(m_view.removeAnnotation(id)); break;
        case 3: pinAt(spots[int(random() % spots.size())], QString()); break;
        }
        // Grabbing after each change makes the map update its kept picture one change at a time.
        // The first mismatch ends the test, as later pictures build on it.
        ASSERT_EQ(m_view.grab().toImage(), freshPicture());
    }
}

TEST_F(MapViewTest, AnimatedRegionArrivesAtTheFittedRegion)
{
    // Time moves on by advance() here, so the test can stop halfway through the animation and does
    // not have to wait for it.
    ManualAnimationDriver time;
    QSignalSpy changed(&m_view, &MapView::regionChanged);
    ASSERT_TRUE(m_view.setRegion({ { -33.86, 151.21 }, 0.05, 0.05 }, true));
    EXPECT_TRUE(m_view.isAnimating());
    time.advance(MapView::animationMs / 2);
    EXPECT_TRUE(m_view.isAnimating());
    EXPECT_GT(std::abs(m_view.region().center.latitude + 33.86), 1e-3);
    // This comes to one and a half durations in all, well past the end, and the map must then rest
    // on the target rather than overshoot it.
    time.advance(MapView::animationMs);
    EXPECT_FALSE(m_view.isAnimating());
    EXPECT_GT(changed.count(), 1);
    EXPECT_NEAR(m_view.region().center.latitude, -33.86, 1e-9);
    EXPECT_NEAR(m_view.region().center.longitude, 151.21, 1e-9);
    EXPECT_GE(m_view.region().latitudeDelta, 0.05);
    EXPECT_GE(m_view.region().longitudeDelta, 0.05);
}

TEST_F(MapViewTest, WithoutTilesTheOfflineBaseMapShowsLandAndSea)
{
    m_view.setRegion({ { 45, -20 }, 30, 60 });
    const QImage shot = m_view.grab().toImage();
    // Both points are far from any coast, where blended edge pixels would match neither colour
    // exactly.
    const QPoint paris = m_view.pointForCoordinate({ 47.0, 2.5 }).toPoint();
    const QPoint atlantic = m_view.pointForCoordinate({ 45.0, -30.0 }).toPoint();
    EXPECT_EQ(shot.pixelColor(paris), OfflineBaseMap::landColor());
    EXPECT_EQ(shot.pixelColor(atlantic), OfflineBaseMap::oceanColor());
}

TEST_F(MapViewTest, TilesFromTheServerCoverTheBaseMapOnceTheyArrive)
{
    LoopbackServer server;
    // Every request gets the same plain tile, so it does not matter which tiles lie under the
    // probed point.
    server.setHandler([](const LoopbackServer::Request &) {
        LoopbackServer::Reply reply;
        reply.body = pngTile(QColor(200, 30, 30)).toStdString();
        reply.contentType = "image/png";
        return reply;
    });
    // An empty folder of its own keeps tiles stored by an earlier run from answering in place of
    // the server.
    QTemporaryDir cache;
    m_view.setTileLoader(new TileLoader(std::make_shared<HttpTileFetcher>(),
        server.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png"), "Tesmora/test", TileDiskCache(cache.path())));
    const QPoint centre(300, 200);
    // qWaitFor() runs the event loop between tries, which lets replies arrive, and each try grabs
    // the map anew.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return m_view.grab().toImage().pixelColor(centre) == QColor(200, 30, 30); }, 10000));
    EXPECT_GE(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Tesmora/test");
}
