/*
 * Drives the favourite places map as a user would, with mouse and keyboard, and checks that the
 * stored list, the shared map state, the pins and the two side panels agree after each step. The
 * fixture puts the geocoders and the clock under the test's control, so look-ups need no outside
 * server. Tests fill the settings and state, call open(), then act through helpers that let
 * pending events run before anything is checked. Where the moment between a request and its answer
 * matters, a test sends the event itself and leaves that wait out.
 */
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/mapeditors/FavouritePlacePanel.h"
#include "Tesmora/mapeditors/FavouritePlacesMapExplorerView.h"
#include "Tesmora/mapeditors/FavouritePlacesMapView.h"
#include "Tesmora/mapeditors/FavouritePlacesMapViewRepresentable.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/model/Color.h"
#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTest.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

class FavouritePlacesMapTest : public ScreenTest {
protected:
    // The counter is static, so each test in the process starts a day later than the one before:
    // 24 hours for the first, 48 for the second. The endpoint and the cache belong to
    // GeocodingManager itself, not to an object of the test, so they are set afresh here.
    FavouritePlacesMapTest()
    {
        static int tests = 0;
        clock.advance(24h * ++tests); // both limiters idle
        GeocodingManager::setNominatimEndpoint(nominatim.baseUrl(), QStringLiteral("tests@example.org"));
        GeocodingManager::clearCache();
    }

    ~FavouritePlacesMapTest() override
    {
        // The screen goes first, while the settings, the state and the fake geocoders it works
        // with still exist; the cache is emptied after it, so no answer of this test serves the
        // next.
        screen.reset();
        GeocodingManager::clearCache();
    }

    // Settings and state prepared before this call are what the screen finds when it is built;
    // changes made after it have to reach the screen by signals.
    void open()
    {
        screen = std::make_unique<FavouritePlacesMapView>(settings, state);
        showOnScreen(*screen, { 820, 560 });
        settle();
    }

    MapView *mapView() const { return screen->map()->mapView(); }
    // Both panels are of one class and differ in what their buttons do: here the trailing button
    // saves and the leading one deletes, while on the new place's panel they add and cancel.
    FavouritePlacePanel *editPanel() const { return screen->editPanel(); }
    FavouritePlacePanel *newPanel() const { return screen->newPlacePanel(); }

    QList<MapAnnotationId> pins(MapAnnotation::Kind kind) const
    {
        QList<MapAnnotationId> out;
        for (MapAnnotationId id : mapView()->annotationIds()) {
            if (mapView()->annotation(id)->kind == kind)
                out.append(id);
        }
        return out;
    }

    // The annotation's point is where its coordinate lies on the map. The mouse aims 22 pixels
    // above it, at the body of the pin rather than its tip.
    QPoint grabPoint(MapAnnotationId id) const { return (*mapView()->annotationPoint(id) - QPointF(0, 22)).toPoint(); }

    void clickPin(MapAnnotationId id)
    {
        QTest::mouseClick(mapView(), Qt::LeftButton, {}, grabPoint(id));
        settle();
    }

    // Sends the events in the order a real double-click has them, with a single click before it.
    // The map therefore also sees that first click and must not let it spoil the second.
    void doubleClick(QPoint at)
    {
        QTest::mouseClick(mapView(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(mapView(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(mapView(), Qt::LeftButton, {}, at);
        settle();
    }

    // Moves in five equal steps, so the map sees a drag and not a jump: for a move by (80, 40)
    // they are (16, 8), (32, 16) and so on to the full distance, where the button is released.
    void drag(MapAnnotationId id, QPoint by)
    {
        const QPoint from = grabPoint(id);
        QTest::mousePress(mapView(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(mapView(), from + by * i / 5);
        QTest::mouseRelease(mapView(), Qt::LeftButton, {}, from + by);
        settle();
    }

    // Submits with Return. By the time this returns events have been handled, so a test that
    // checks the busy state right after submitting sends the key itself.
    void search(const QString &text)
    {
        screen->searchField()->setText(text);
        QTest::keyClick(screen->searchField(), Qt::Key_Return);
        settle();
    }

    void click(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Waits up to five seconds for both the name search and the reverse look-up of the pin. A
    // time-out is recorded as a failure but the test goes on. Several tests end with this call, so
    // that no look-up is still running when the screen is destroyed.
    void waitForLookups()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->isReverseGeocoding() && !screen->isSearching(); }, 5000));
        settle();
    }

    ManualClock clock;
    FakeNominatim nominatim;
    FakePlatformGeocoder platform;
    // Declared before the screen, which is built on it, so that it is destroyed after the screen.
    FavouriteMapState state;
    std::unique_ptr<FavouritePlacesMapView> screen;
};

} // namespace

TEST_F(FavouritePlacesMapTest, PinsMirrorTheListAndInvalidPositionsAreNeverPinned)
{
    // Latitude 95 and longitude 200 are both out of range, so the fourth place stays in the list
    // but gets no pin, and pinFor gives 0 for it.
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522),
        FavoritePlace(QStringLiteral("Rome"), 41.9028, 12.4964), FavoritePlace(QStringLiteral("Oslo"), 59.91, 10.75),
        FavoritePlace(QStringLiteral("Nowhere"), 95, 200) });
    open();
    const QList<FavoritePlace> places = settings.favoritePlaces();
    ASSERT_EQ(pins(MapAnnotation::Kind::favorite).size(), 3);
    for (int i = 0; i < 3; ++i) {
        const MapAnnotation *pin = mapView()->annotation(screen->map()->pinFor(places[i].id));
        ASSERT_TRUE(pin) << i;
        EXPECT_EQ(pin->title, places[i].name);
        EXPECT_EQ(pin->glyph, QStringLiteral("heart.fill"));
        EXPECT_EQ(pin->tint, Color::pink());
        EXPECT_TRUE(pin->draggable);
    }
    EXPECT_EQ(
        mapView()->annotation(screen->map()->pinFor(places[0].id))->subtitle, QStringLiteral("48.856600, 2.352200"));
    EXPECT_EQ(screen->map()->pinFor(places[3].id), 0u);

    // Rename, move and delete each reach only their own pin.
    const MapAnnotationId rome = screen->map()->pinFor(places[1].id);
    // The copy keeps the ids, by which pins are matched to places. Removing index 2 takes out
    // Oslo; the place without a pin moves up into its position, which leaves two pins, Paris and
    // Rome.
    QList<FavoritePlace> changed = places;
    changed[0].name = QStringLiteral("Paris, France");
    changed[1].latitude = 40;
    changed.removeAt(2);
    settings.setFavoritePlaces(changed);
    settle();
    EXPECT_EQ(pins(MapAnnotation::Kind::favorite).size(), 2);
    EXPECT_EQ(mapView()->annotation(screen->map()->pinFor(places[0].id))->title, QStringLiteral("Paris, France"));
    // The same pin id as before shows that the moved place's pin was updated in place, not removed
    // and made again.
    EXPECT_EQ(screen->map()->pinFor(places[1].id), rome);
    EXPECT_DOUBLE_EQ(mapView()->annotation(rome)->coordinate.latitude, 40);
    EXPECT_EQ(mapView()->annotation(rome)->subtitle, QStringLiteral("40.000000, 12.496400"));
    EXPECT_EQ(screen->map()->pinFor(places[2].id), 0u);
}

TEST_F(FavouritePlacesMapTest, DoubleClickDropsOneSelectedPinAndSelectingAFavouriteRemovesIt)
{
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    const QUuid paris = settings.favoritePlaces()[0].id;
    state.setSelectedPlaceId(paris);
    open();
    // A region two degrees wide and high, centred on Paris, puts its pin in the middle of the map,
    // well away from both points double-clicked below.
    mapView()->setRegion({ { 48.8566, 2.3522 }, 2, 2 });
    settle();
    EXPECT_TRUE(editPanel()->isVisible());

    const QPoint first(150, 400);
    // Taken before the double-click, so the pin is compared with what lay under the pointer at
    // that moment, even if the map should move afterwards.
    const MapCoordinate dropped = mapView()->coordinateForPoint(first);
    doubleClick(first);
    EXPECT_FALSE(state.selectedPlaceId());
    ASSERT_EQ(pins(MapAnnotation::Kind::temporary).size(), 1);
    const MapAnnotationId temp = pins(MapAnnotation::Kind::temporary).first();
    EXPECT_EQ(mapView()->annotation(temp)->title, QStringLiteral("Dropped Pin"));
    EXPECT_EQ(mapView()->annotation(temp)->subtitle, QStringLiteral("Double-click to relocate"));
    EXPECT_EQ(mapView()->annotation(temp)->glyph, QStringLiteral("plus"));
    EXPECT_EQ(mapView()->selectedAnnotation(), temp);
    EXPECT_TRUE(*screen->tempCoordinate() == dropped);
    EXPECT_FALSE(editPanel()->isVisible());
    EXPECT_TRUE(newPanel()->isVisible());

    const QPoint second(600, 420);
    doubleClick(second);
    // Still the one pin with the same id: a second double-click moves the dropped pin and adds
    // none.
    EXPECT_EQ(pins(MapAnnotation::Kind::temporary), QList<MapAnnotationId> { temp });
    EXPECT_TRUE(*screen->tempCoordinate() == mapView()->coordinateForPoint(second));

    // A selected favourite and a dropped pin exclude each other. Dropping the pin cleared the
    // selection above; selecting the favourite now removes the pin and swaps the panels back.
    clickPin(screen->map()->pinFor(paris));
    EXPECT_EQ(state.selectedPlaceId(), paris);
    EXPECT_FALSE(screen->tempCoordinate());
    EXPECT_TRUE(pins(MapAnnotation::Kind::temporary).isEmpty());
    EXPECT_TRUE(editPanel()->isVisible());
    EXPECT_FALSE(newPanel()->isVisible());
    waitForLookups();
}

TEST_F(FavouritePlacesMapTest, DraggingAFavouriteStoresItOnceAndTheDroppedPinMovesOnlyItself)
{
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    const QUuid paris = settings.favoritePlaces()[0].id;
    open();
    mapView()->setRegion({ { 48.8566, 2.3522 }, 2, 2 });
    settle();
    // Attached after the list was filled, so only the changes made by dragging are counted.
    QSignalSpy changes(&settings, &AppSettings::favoritePlacesChanged);
    const MapAnnotationId pin = screen->map()->pinFor(paris);
    drag(pin, { 80, 40 });
    // The drag has five moves but the list changes once, so the place is stored when the drag ends
    // and not at each step.
    ASSERT_EQ(changes.count(), 1);
    const MapCoordinate moved = mapView()->annotation(pin)->coordinate;
    EXPECT_DOUBLE_EQ(settings.favoritePlaces()[0].latitude, moved.latitude);
    EXPECT_DOUBLE_EQ(settings.favoritePlaces()[0].longitude, moved.longitude);
    // Screen y grows downwards, so a drag 40 pixels down lowers the latitude.
    EXPECT_LT(moved.latitude, 48.8566);

    search(QStringLiteral("49.5, 1.5"));
    const MapAnnotationId temp = pins(MapAnnotation::Kind::temporary).first();
    // The dropped pin is not part of the list, so dragging it must leave this count at zero and
    // change only the temporary coordinate and the panel's fields.
    changes.clear();
    drag(temp, { -60, 30 });
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(*screen->tempCoordinate() == mapView()->annotation(temp)->coordinate);
    EXPECT_EQ(newPanel()->latitudeField()->text(), QString::asprintf("%.6f", screen->tempCoordinate()->latitude));
    waitForLookups();
}

TEST_F(FavouritePlacesMapTest, ACentreRequestWaitsForAValidCentreAndIsClearedOnALaterTurn)
{
    open();
    const MapRegion initial = mapView()->region();
    // The request comes before there is any centre to go to. It must stay pending through that,
    // and through the invalid latitude of 95, without moving the map.
    state.setMapCenterNeedUpdate(true);
    settle();
    EXPECT_TRUE(state.mapCenterNeedUpdate());
    state.setMapCenterCoordinate(MapCoordinate { 95, 0 });
    settle();
    EXPECT_TRUE(state.mapCenterNeedUpdate());
    EXPECT_TRUE(mapView()->region().center == initial.center);

    state.setMapCenterCoordinate(MapCoordinate { 41.9028, 12.4964 });
    EXPECT_TRUE(state.mapCenterNeedUpdate()); // still set in this turn
    // The move is animated, so the region is compared only once the animation has stopped;
    // settling then lets the later turn that clears the flag run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mapView()->isAnimating(); }, 3000));
    settle();
    EXPECT_FALSE(state.mapCenterNeedUpdate());
    EXPECT_NEAR(mapView()->region().center.latitude, 41.9028, 1e-9);
    EXPECT_NEAR(mapView()->region().center.longitude, 12.4964, 1e-9);
    // The map also zooms in. Only the smaller of the two spans must be under 0.06 degrees; the
    // larger one is not checked.
    EXPECT_LT(std::min(mapView()->region().latitudeDelta, mapView()->region().longitudeDelta), 0.06);
}

TEST_F(FavouritePlacesMapTest, TypedPairsDropThePinWithoutALookUpAndOthersAreSearchedAsNames)
{
    open();
    for (const char *text : { "48.8566, 2.3522", "48.8566,2.3522", "  48.8566 , 2.3522  " }) {
        // A fresh id that matches no favourite is selected before each round, so every round
        // proves anew that the typed pair clears the selection.
        state.setSelectedPlaceId(QUuid::createUuid());
        search(QString::fromLatin1(text));
        ASSERT_TRUE(screen->tempCoordinate()) << text;
        EXPECT_TRUE(*screen->tempCoordinate() == (MapCoordinate { 48.8566, 2.3522 })) << text;
        EXPECT_FALSE(state.selectedPlaceId()) << text;
        // Passes while the centre request is still pending; once it has been carried out, the
        // centre kept in the state must be the typed pair.
        EXPECT_TRUE(state.mapCenterNeedUpdate() || *state.mapCenterCoordinate() == (MapCoordinate { 48.8566, 2.3522 }));
    }
    // Exponents are read as numbers: 1e1 is 10. This also leaves the pin at (10, 5), the position
    // that the failed searches below must not change.
    search(QStringLiteral("1e1, 5"));
    EXPECT_TRUE(*screen->tempCoordinate() == (MapCoordinate { 10, 5 }));
    // Waiting first gives a wrongly started search the time to reach the fake server, so the empty
    // list of queries means something.
    waitForLookups();
    EXPECT_TRUE(nominatim.queries().empty());

    // Not a pair in range: looked up as a name, and nothing found leaves the pin where it was.
    for (const char *text : { "48,8566, 2,3522", "48.8566 N, 2.3522 E", "95, 200", "nan, 0" }) {
        search(QString::fromLatin1(text));
        waitForLookups();
        EXPECT_TRUE(*screen->tempCoordinate() == (MapCoordinate { 10, 5 })) << text;
        EXPECT_EQ(screen->searchField()->text(), QString::fromLatin1(text));
    }
    const auto queries = nominatim.queries();
    ASSERT_FALSE(queries.empty());
    // The first of them reaches the server as typed, commas included.
    EXPECT_EQ(queries.front(), QStringLiteral("48,8566, 2,3522"));

    // Blanks alone give nothing to search for, yet the field is not empty, so it can still be
    // cleared.
    screen->searchField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(screen->searchButton()->isEnabled());
    EXPECT_TRUE(screen->clearSearchButton()->isVisible());
    click(screen->clearSearchButton());
    EXPECT_TRUE(screen->searchField()->text().isEmpty());
    EXPECT_FALSE(screen->clearSearchButton()->isVisible());
}

TEST_F(FavouritePlacesMapTest, ANameFoundClosesTheEditPanelAndDropsThePinThere)
{
    // The two geocoders give slightly different positions and names on purpose: the checks below
    // show that the pin takes the position from here, 38.7223 and not 38.72, while the panel's
    // name is the platform's.
    nominatim.addPlace(QStringLiteral("Lisbon"), QStringLiteral("38.7223"), QStringLiteral("-9.1393"),
        QStringLiteral("Lisboa, Portugal"));
    platform.setHandler([](const FakePlatformGeocoder::Call &) {
        return GeocoderReply::found({ FakePlatformGeocoder::item("Lisbon", "Portugal", 38.72, -9.14) });
    });
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    state.setSelectedPlaceId(settings.favoritePlaces()[0].id);
    open();
    screen->searchField()->setText(QStringLiteral(" Lisbon "));
    // Clicked without settling, since handling events here could let the answer arrive before the
    // busy state is checked.
    QTest::mouseClick(screen->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->isSearching()); // the answer comes on a later turn at the earliest
    EXPECT_FALSE(screen->searchButton()->isEnabled());
    waitForLookups();
    EXPECT_FALSE(state.selectedPlaceId());
    ASSERT_TRUE(screen->tempCoordinate());
    EXPECT_TRUE(*screen->tempCoordinate() == (MapCoordinate { 38.7223, -9.1393 }));
    EXPECT_TRUE(*state.mapCenterCoordinate() == (MapCoordinate { 38.7223, -9.1393 }));
    EXPECT_FALSE(editPanel()->isVisible());
    EXPECT_TRUE(newPanel()->isVisible());
    EXPECT_EQ(newPanel()->latitudeField()->text(), QStringLiteral("38.722300"));
    EXPECT_EQ(newPanel()->nameField()->text(), QStringLiteral("Lisbon, Portugal")); // from the reverse look-up
    // One query only, with the blanks around the typed name removed.
    EXPECT_EQ(nominatim.queries(), std::vector<QString> { QStringLiteral("Lisbon") });
}

TEST_F(FavouritePlacesMapTest, TheEditPanelShowsSixDecimalsSavesChecksAndDeletes)
{
    // The latitude has eight decimals, so the field's 48.856612 differs from the stored
    // 48.85661234, and the save below shows which of the two is kept.
    QList<FavoritePlace> list { FavoritePlace(QStringLiteral("Paris"), 48.85661234, 2.35222),
        FavoritePlace(QStringLiteral("Rome"), 41.9028, 12.4964) };
    settings.setFavoritePlaces(list);
    state.setSelectedPlaceId(list[0].id);
    open();
    ASSERT_TRUE(editPanel()->isVisible());
    EXPECT_EQ(editPanel()->nameField()->text(), QStringLiteral("Paris"));
    EXPECT_EQ(editPanel()->latitudeField()->text(), QStringLiteral("48.856612"));
    EXPECT_EQ(editPanel()->longitudeField()->text(), QStringLiteral("2.352220"));

    // Another favourite selected refills the fields; unsaved edits are lost.
    retype(editPanel()->nameField(), QStringLiteral("Edited"));
    state.setSelectedPlaceId(list[1].id);
    // Checked without settling: the fields are refilled within the call that changes the
    // selection.
    EXPECT_EQ(editPanel()->nameField()->text(), QStringLiteral("Rome"));
    state.setSelectedPlaceId(list[0].id);

    // Saving needs a name that is not blank and two finite numbers in range. A decimal comma, nan,
    // inf and a longitude of -180.5 each disable the button, while 1e1 counts as 10.
    const struct {
        const char *name;
        const char *latitude;
        const char *longitude;
        bool enabled;
    } cases[] = {
        { "Paris", "48.856612", "2.352220", true },
        { "   ", "48.856612", "2.352220", false },
        { "Paris", "12,5", "2.352220", false },
        { "Paris", "1e1", "2.352220", true },
        { "Paris", "nan", "2.352220", false },
        { "Paris", "48", "-180.5", false },
        { "Paris", "inf", "2", false },
    };
    for (const auto &c : cases) {
        retype(editPanel()->nameField(), QString::fromUtf8(c.name));
        retype(editPanel()->latitudeField(), QString::fromUtf8(c.latitude));
        retype(editPanel()->longitudeField(), QString::fromUtf8(c.longitude));
        EXPECT_EQ(editPanel()->trailingButton()->isEnabled(), c.enabled) << c.name << "|" << c.latitude;
    }
    // The longitude is not typed again, so the field still holds the 2 of the last case, and that
    // is what gets saved.
    retype(editPanel()->nameField(), QStringLiteral(" Paris "));
    retype(editPanel()->latitudeField(), QStringLiteral("48.856612"));
    QSignalSpy changes(&settings, &AppSettings::favoritePlacesChanged);
    click(editPanel()->trailingButton());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(state.selectedPlaceId());
    EXPECT_FALSE(editPanel()->isVisible());
    // Blanks are ignored only when deciding whether there is a name; the name itself is stored as
    // typed. The latitude is read back from the field, so its decimals after the sixth are gone.
    EXPECT_EQ(settings.favoritePlaces()[0].name, QStringLiteral(" Paris "));
    EXPECT_DOUBLE_EQ(settings.favoritePlaces()[0].latitude, 48.856612);
    EXPECT_DOUBLE_EQ(settings.favoritePlaces()[0].longitude, 2);

    state.setSelectedPlaceId(list[1].id);
    // Deletes the selected place at once: the last check of this test shows that no confirmation
    // was asked for.
    click(editPanel()->leadingButton());
    ASSERT_EQ(settings.favoritePlaces().size(), 1);
    EXPECT_EQ(settings.favoritePlaces()[0].id, list[0].id);
    EXPECT_FALSE(state.selectedPlaceId());
    EXPECT_EQ(screen->map()->pinFor(list[1].id), 0u);
    EXPECT_TRUE(dialogs.confirmations().isEmpty());
}

TEST_F(FavouritePlacesMapTest, ADroppedPinIsNamedAndAddedAtTheEnd)
{
    // Positions north of the equator are given a name and those south of it none, so the sign of
    // the latitude picks the answer.
    platform.setHandler([](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.latitude > 0)
            return GeocoderReply::found({ FakePlatformGeocoder::item("Porto", "Portugal", 41.15, -8.61) });
        return GeocoderReply::found({}); // open sea
    });
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    open();
    screen->searchField()->setText(QStringLiteral("41.15, -8.61"));
    // Sent without settling, so that the pin's look-up is still under way for the checks that
    // follow: the coordinates are shown at once, the name only when the answer comes.
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    ASSERT_TRUE(newPanel()->isVisible());
    EXPECT_TRUE(screen->isReverseGeocoding());
    EXPECT_TRUE(newPanel()->busyRow()->isVisible());
    EXPECT_TRUE(newPanel()->nameField()->text().isEmpty());
    EXPECT_EQ(newPanel()->latitudeField()->text(), QStringLiteral("41.150000"));
    EXPECT_EQ(newPanel()->longitudeField()->text(), QStringLiteral("-8.610000"));
    waitForLookups();
    EXPECT_FALSE(newPanel()->busyRow()->isVisible());
    EXPECT_EQ(newPanel()->nameField()->text(), QStringLiteral("Porto, Portugal"));

    // Moved out to sea after a name was typed: the answer replaces it, with nothing.
    retype(newPanel()->nameField(), QStringLiteral("My spot"));
    search(QStringLiteral("-30, -20"));
    waitForLookups();
    EXPECT_TRUE(newPanel()->nameField()->text().isEmpty());
    // With the name emptied by the answer, there is nothing to add until one is typed again.
    EXPECT_FALSE(newPanel()->trailingButton()->isEnabled());

    // Typed after the look-up has ended, so no answer is left that could replace it.
    retype(newPanel()->nameField(), QStringLiteral("Sea"));
    const MapAnnotationId temp = pins(MapAnnotation::Kind::temporary).first();
    // Read before the click, because adding the place removes the temporary pin and its annotation
    // with it.
    const MapCoordinate at = mapView()->annotation(temp)->coordinate;
    click(newPanel()->trailingButton());
    ASSERT_EQ(settings.favoritePlaces().size(), 2);
    const FavoritePlace added = settings.favoritePlaces().last();
    EXPECT_EQ(added.name, QStringLiteral("Sea"));
    EXPECT_DOUBLE_EQ(added.latitude, -30);
    EXPECT_DOUBLE_EQ(added.longitude, -20);
    EXPECT_FALSE(screen->tempCoordinate());
    EXPECT_FALSE(newPanel()->isVisible());
    EXPECT_FALSE(state.selectedPlaceId());
    EXPECT_TRUE(pins(MapAnnotation::Kind::temporary).isEmpty());
    EXPECT_TRUE(mapView()->annotation(screen->map()->pinFor(added.id))->coordinate == at);

    // Cancel discards the pin and stores nothing.
    search(QStringLiteral("41.15, -8.61"));
    click(newPanel()->leadingButton());
    EXPECT_FALSE(screen->tempCoordinate());
    EXPECT_EQ(settings.favoritePlaces().size(), 2);
    waitForLookups();
}

// Holds back both answers and lets them go one at a time. The handler blocks until the test opens
// its gate, so it has to run on another thread than the test, and the mutex guards the flags they
// share.
TEST_F(FavouritePlacesMapTest, AnAnswerForAPositionThePinHasLeftIsIgnored)
{
    std::mutex mutex;
    std::condition_variable released;
    bool openFirst = false;
    bool openSecond = false;
    bool firstAnswered = false;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        std::unique_lock lock(mutex);
        // Latitude 45 is the pin's first position and 30 its second, so the threshold of 40 tells
        // the calls apart whichever arrives first.
        const bool first = call.latitude > 40;
        // Waiting gives up the mutex, so the test can set a flag meanwhile. A call woken for the
        // other's gate finds its own still closed and waits on.
        released.wait(lock, [&] { return first ? openFirst : openSecond; });
        if (first)
            firstAnswered = true;
        return GeocoderReply::found(
            { FakePlatformGeocoder::item(first ? "Old place" : "New place", {}, call.latitude, call.longitude) });
    });
    open();
    // Each search drops the pin and starts a look-up of its position, so the second makes the
    // first one's answer out of date.
    search(QStringLiteral("45, 5"));
    search(QStringLiteral("30, 5"));
    EXPECT_TRUE(screen->isReverseGeocoding());

    // The answer for where the pin was: ignored, and still busy for where it is.
    {
        std::lock_guard lock(mutex);
        openFirst = true;
    }
    released.notify_all();
    // Without this wait, the checks below could pass merely because the old answer had not been
    // given yet. The flag is set just before the handler returns, and settling then lets the
    // screen receive the reply.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return firstAnswered;
        },
        5000));
    settle();
    EXPECT_TRUE(newPanel()->nameField()->text().isEmpty());
    EXPECT_TRUE(screen->isReverseGeocoding());
    EXPECT_TRUE(newPanel()->busyRow()->isVisible());

    {
        std::lock_guard lock(mutex);
        openSecond = true;
    }
    released.notify_all();
    // Both gates are open by now. The handler refers to this test's local variables, so the
    // look-ups have to end before the function does.
    waitForLookups();
    EXPECT_EQ(newPanel()->nameField()->text(), QStringLiteral("New place"));
    EXPECT_FALSE(newPanel()->busyRow()->isVisible());
}

TEST_F(FavouritePlacesMapTest, TheExplorerKeepsItsSizeAndClosesWithDone)
{
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    QWidget window;
    showOnScreen(window, { 400, 300 });
    auto *explorer = new FavouritePlacesMapExplorerView(settings, state, &window);
    // Becomes null when the view is deleted, which lets the test ask whether the sheet still
    // exists without touching a pointer that may no longer be valid.
    QPointer<FavouritePlacesMapExplorerView> alive = explorer;
    explorer->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(explorer));
    EXPECT_EQ(explorer->size(), QSize(850, 620));
    EXPECT_EQ(explorer->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(explorer->mapScreen()->editPanel()->isVisible());
    EXPECT_FALSE(explorer->mapScreen()->newPlacePanel()->isVisible());
    // Return in the search field searches, and presses no button of the sheet.
    explorer->mapScreen()->searchField()->setText(QStringLiteral("48.8566, 2.3522"));
    QTest::keyClick(explorer->mapScreen()->searchField(), Qt::Key_Return);
    settle();
    // Had Return also pressed the Done button, the sheet would be gone here.
    ASSERT_TRUE(alive);
    EXPECT_TRUE(explorer->mapScreen()->newPlacePanel()->isVisible());
    QTest::mouseClick(explorer->doneButton(), Qt::LeftButton);
    settle();
    // Done deletes the sheet as well as closing it, so the plain pointer must not be used after
    // this click.
    EXPECT_FALSE(alive);
}
