/*
 * Exercises the map editor as both a user and an owner would: open() builds the widget around a
 * coordinate and a centring request, mouse and key events go straight to its inner map, and the
 * spies count what the editor reports back. The editor answers input and clears its request on a
 * later turn of the event loop, so tests check once right after acting and again after settle().
 */
#include "Tesmora/mapeditors/MapEditorViewRepresentable.h"
#include "Tesmora/maps/MapView.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The helpers reach the editor through m_editor, which is null until open() has run, so a test
// must call open() first.
class MapEditorViewTest : public ::testing::Test {
protected:
    void open(std::optional<MapCoordinate> coordinate, bool request)
    {
        m_editor = std::make_unique<MapEditorViewRepresentable>(coordinate, request);
        m_editor->resize(600, 400);
        m_editor->show();
        // The spies are attached once the editor is built and shown, so they count only what is
        // emitted after that. A further open() replaces them and the counts start at zero again.
        m_coordinates = std::make_unique<QSignalSpy>(m_editor.get(), &MapEditorViewRepresentable::coordinateChanged);
        m_requests =
            std::make_unique<QSignalSpy>(m_editor.get(), &MapEditorViewRepresentable::mapCenterNeedUpdateChanged);
    }

    MapView *map() const { return m_editor->mapView(); }

    QList<MapAnnotationId> pins() const { return map()->annotationIds(); }

    MapCoordinate pinCoordinate() const { return map()->annotation(pins().first())->coordinate; }

    void settle()
    {
        // Queued work runs first because it may start an animation; without this pass the wait
        // could find the map still at rest and return at once. The second pass delivers whatever
        // was queued while the animation ended.
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !map()->isAnimating(); }, 3000));
        QCoreApplication::processEvents();
    }

    void doubleClick(QPoint at)
    {
        // A double-click reaches a widget as press, release, double-click and release, and the
        // whole sequence is sent so that no button stays held.
        QTest::mouseClick(map(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(map(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(map(), Qt::LeftButton, {}, at);
    }

    // The region is centred on `c` with the editor's span fitted into the view.
    static void expectCentredOn(const MapView *map, MapCoordinate c)
    {
        const MapRegion region = map->region();
        EXPECT_NEAR(region.center.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(region.center.longitude, c.longitude, 1e-9);
        // Fitting may widen a span but not narrow it, so both are at least 0.05, and the tighter
        // one has to stay close to that. A region of 0.05 by 0.11 passes, while 0.2 by 0.3 fails
        // the last check.
        EXPECT_GE(region.latitudeDelta, 0.05);
        EXPECT_GE(region.longitudeDelta, 0.05);
        EXPECT_LT(std::min(region.latitudeDelta, region.longitudeDelta), 0.06);
    }

    std::unique_ptr<MapEditorViewRepresentable> m_editor;
    std::unique_ptr<QSignalSpy> m_coordinates;
    std::unique_ptr<QSignalSpy> m_requests;
};

} // namespace

TEST_F(MapEditorViewTest, OpeningWithACoordinateAndARequestPinsCentresAndClearsTheRequestLater)
{
    open(MapCoordinate { 48.8566, 2.3522 }, true);
    ASSERT_EQ(pins().size(), 1);
    const MapAnnotation *pin = map()->annotation(pins().first());
    EXPECT_EQ(pin->title, QStringLiteral("Selected Location"));
    EXPECT_TRUE(pin->subtitle.isEmpty());
    EXPECT_TRUE(pin->draggable);
    EXPECT_TRUE(pin->coordinate == (MapCoordinate { 48.8566, 2.3522 }));
    EXPECT_TRUE(m_editor->mapCenterNeedUpdate()); // still set during this turn

    settle();
    EXPECT_FALSE(m_editor->mapCenterNeedUpdate());
    ASSERT_EQ(m_requests->count(), 1);
    EXPECT_FALSE(m_requests->first().at(0).toBool());
    expectCentredOn(map(), { 48.8566, 2.3522 });
    EXPECT_EQ(m_coordinates->count(), 0);
}

TEST_F(MapEditorViewTest, RequestWithoutACoordinateWaitsForTheFirstDoubleClick)
{
    open(std::nullopt, true);
    const MapRegion initial = map()->region();
    settle();
    EXPECT_TRUE(pins().isEmpty());
    EXPECT_TRUE(m_editor->mapCenterNeedUpdate());
    EXPECT_TRUE(map()->region().center == initial.center);

    const QPoint first(420, 150);
    // Converted before the click, because serving the request recentres the map and the same point
    // then stands for another coordinate.
    const MapCoordinate placed = map()->coordinateForPoint(first);
    doubleClick(first);
    EXPECT_EQ(m_coordinates->count(), 0); // written on a later turn, not from inside the event
    settle();
    ASSERT_EQ(m_coordinates->count(), 1);
    ASSERT_TRUE(m_editor->coordinate());
    EXPECT_TRUE(*m_editor->coordinate() == placed);
    ASSERT_EQ(pins().size(), 1);
    EXPECT_TRUE(pinCoordinate() == placed);
    EXPECT_FALSE(m_editor->mapCenterNeedUpdate());
    expectCentredOn(map(), placed);

    // A second double-click only moves the same pin.
    const MapAnnotationId id = pins().first();
    const MapRegion centred = map()->region();
    const QPoint second(150, 300);
    const MapCoordinate moved = map()->coordinateForPoint(second);
    doubleClick(second);
    settle();
    // The same id shows the pin was moved, not replaced; with no request pending any more, the
    // region stays put too.
    EXPECT_EQ(pins(), QList<MapAnnotationId> { id });
    EXPECT_TRUE(pinCoordinate() == moved);
    EXPECT_TRUE(map()->region().center == centred.center);
    EXPECT_DOUBLE_EQ(map()->region().longitudeDelta, centred.longitudeDelta);
}

TEST_F(MapEditorViewTest, SingleClickChangesNothing)
{
    open(MapCoordinate { 10, 20 }, false);
    QTest::mouseClick(map(), Qt::LeftButton, {}, QPoint(100, 100));
    settle();
    EXPECT_EQ(m_coordinates->count(), 0);
    EXPECT_TRUE(*m_editor->coordinate() == (MapCoordinate { 10, 20 }));
}

TEST_F(MapEditorViewTest, DraggingThePinWritesOnceAtReleaseAndACancelledDragNothing)
{
    open(MapCoordinate { 48.8566, 2.3522 }, true);
    settle();
    const MapRegion region = map()->region();
    // The annotation point is the pin's tip, and 22 pixels above it is where the marker can be
    // grabbed.
    const QPoint grab = (*map()->annotationPoint(pins().first()) - QPointF(0, 22)).toPoint();

    QTest::mousePress(map(), Qt::LeftButton, {}, grab);
    // The sixth move is at (90, 48) from the start, the point of the release, so letting go adds
    // no further distance.
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(map(), grab + QPoint(15 * i, 8 * i));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_coordinates->count(), 0); // never while dragging
    QTest::mouseRelease(map(), Qt::LeftButton, {}, grab + QPoint(90, 48));
    settle();
    ASSERT_EQ(m_coordinates->count(), 1);
    EXPECT_TRUE(*m_editor->coordinate() == pinCoordinate());
    EXPECT_FALSE(*m_editor->coordinate() == (MapCoordinate { 48.8566, 2.3522 }));
    EXPECT_TRUE(map()->region().center == region.center);

    const MapCoordinate kept = *m_editor->coordinate();
    const QPoint again = (*map()->annotationPoint(pins().first()) - QPointF(0, 22)).toPoint();
    QTest::mousePress(map(), Qt::LeftButton, {}, again);
    QTest::mouseMove(map(), again + QPoint(40, 0));
    QTest::mouseMove(map(), again + QPoint(80, 0));
    // Escape ends the drag while the button is still down, so the release after it must not write.
    // The count stays at the one from the first drag.
    QTest::keyClick(map(), Qt::Key_Escape);
    QTest::mouseRelease(map(), Qt::LeftButton, {}, again + QPoint(80, 0));
    settle();
    EXPECT_EQ(m_coordinates->count(), 1);
    EXPECT_TRUE(*m_editor->coordinate() == kept);
    EXPECT_TRUE(pinCoordinate() == kept);
}

TEST_F(MapEditorViewTest, UpdatesMoveTheSamePinAndNilRemovesIt)
{
    open(MapCoordinate { 1, 2 }, false);
    const MapAnnotationId id = pins().first();
    m_editor->setCoordinate(MapCoordinate { 1, 2 });
    EXPECT_EQ(pins(), QList<MapAnnotationId> { id });
    m_editor->setCoordinate(MapCoordinate { 1, 2.5 });
    EXPECT_EQ(pins(), QList<MapAnnotationId> { id });
    EXPECT_TRUE(pinCoordinate() == (MapCoordinate { 1, 2.5 }));
    EXPECT_EQ(map()->annotation(id)->title, QStringLiteral("Selected Location"));

    m_editor->setCoordinate(std::nullopt);
    EXPECT_TRUE(pins().isEmpty());
    m_editor->setCoordinate(MapCoordinate { 0, 0 }); // an ordinary position here
    ASSERT_EQ(pins().size(), 1);
    // The removed pin's id is not given to the new one.
    EXPECT_NE(pins().first(), id);
    EXPECT_EQ(m_coordinates->count(), 0); // the owner's own changes are not echoed
}

TEST_F(MapEditorViewTest, InvalidCoordinateIsNeitherPinnedNorCentredOnAndTheRequestWaits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Not a number, a latitude above 90, a longitude below -180 and an infinite value.
    const MapCoordinate invalid[] = { { nan, 2 }, { 95, 2 }, { 10, -181 },
        { 0, std::numeric_limits<double>::infinity() } };
    for (const MapCoordinate &c : invalid) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        open(MapCoordinate { 5, 5 }, false);
        const MapRegion region = map()->region();
        m_editor->setCoordinate(c);
        m_editor->setMapCenterNeedUpdate(true);
        settle();
        EXPECT_TRUE(map()->region().center == region.center);
        // The pin at (5, 5) is gone too: an invalid coordinate removes it as an empty one does.
        EXPECT_TRUE(pins().isEmpty());
        EXPECT_TRUE(m_editor->mapCenterNeedUpdate());
        // A valid coordinate alone is enough to serve the request still waiting.
        m_editor->setCoordinate(MapCoordinate { -20, 30 });
        settle();
        EXPECT_FALSE(m_editor->mapCenterNeedUpdate());
        expectCentredOn(map(), { -20, 30 });
        EXPECT_FALSE(map()->region().center == region.center);
    }
}
