/*
 * Drives the pin editor sheet with real key presses, mouse events and clicks, and checks what it
 * shows and what it writes back to the queue, the cache and the favourites. The fixture puts fakes
 * behind the geocoder, opens one sheet at a time for a queue of one item, and offers helpers for
 * searching and for waiting on look-ups. A test usually sets the fake's answers, opens the sheet,
 * moves the pin, and then compares pin, name and labels. Where order matters, a Gate inside the
 * fake's handler holds an answer back, so the state before it arrives can be checked and late
 * answers can be staged. Changes reach the widgets through the event loop, so settle() or
 * finishLookups() stands between most actions and their checks.
 */
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/mapeditors/MapEditorViewRepresentable.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/model/FavoritePlace.h"
#include "Tesmora/workspace/TesmoraApp.h"

#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/Gate.h"
#include "tests/support/GeocoderReset.h"
#include "tests/support/LocaleScope.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>


namespace {

// The handlers below tell these positions apart by comparing the latitude with ==, and tests also
// type them as text. The typed text must therefore parse to the same doubles: "52.52, 13.405" has
// to give kBerlin exactly.
const MapCoordinate kParis { 48.8566, 2.3522 };
const MapCoordinate kBerlin { 52.52, 13.405 };
const MapCoordinate kRome { 41.9028, 12.4964 };

class InteractiveMapEditorViewTest : public ScreenTest {
protected:
    // The body runs once the base's settings and the fakes below exist. The geocoder is pointed at
    // the fakes before a sheet can be opened, and the parent window is on screen first because the
    // sheet is modal to it and open() waits for it to be exposed.
    InteractiveMapEditorViewTest()
    {
        // No tile server: the map draws its offline base map, and nothing leaves the machine.
        settings.setMapTileUrl(QString());
        resetGeocoder(clock, nominatim, platform);
        showOnScreen(window, { 900, 700 });
    }

    ~InteractiveMapEditorViewTest() override
    {
        // The sheet goes while the window and the fakes are still there, since members are
        // destroyed only after this body. If it already deleted itself on closing, the QPointer is
        // null and the delete does nothing. The settle() that follows handles events still pending
        // before the fakes go.
        delete sheet.data();
        settle();
    }

    // Queues `item` and opens the editor for it as the queue screen does.
    InteractiveMapEditorView &open(const ImageItem &item)
    {
        // Replaces the whole queue, so the item under test is the only one and queued() can read
        // it back as the first. The sheet itself is given only the item's id.
        manager.setImageItems({ item });
        sheet = InteractiveMapEditorView::open(&window, manager, settings, item.id());
        // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
        // used in a function that returns a reference.
        EXPECT_TRUE(sheet);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
        settle();
        return *sheet;
    }

    // Until every look-up the sheet started has answered and been handled.
    void finishLookups()
    {
        // Waits on the count of running reverse look-ups, not on isReverseGeocoding(), which
        // speaks only for the pin's current position. An overtaken look-up therefore has to end as
        // well. A sheet that has gone makes the wait fail instead of being dereferenced. A handler
        // still held by a Gate keeps this from finishing, so open the gate first.
        ASSERT_TRUE(processEventsUntil(
            [this] { return sheet && sheet->reverseLookupsRunning() == 0 && !sheet->isSearching(); }));
        settle();
    }

    void search(const QString &text)
    {
        // Goes through the field and the Return key as a user would, so trimming, the blank check
        // and the reading of typed pairs are part of what is tested. It does not wait: callers can
        // look at the busy state first and then call finishLookups().
        sheet->searchField()->setFocus();
        sheet->searchField()->setText(text);
        QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    }

    // Reads through the current sheet, so it must not be used after the sheet has closed and
    // deleted itself.
    MapView *map() const { return sheet->mapEditor()->mapView(); }

    ImageItem queued() const { return manager.imageItems().first(); }

    std::vector<FakePlatformGeocoder::Call> reverseCalls() const
    {
        // The fake records forward and reverse calls in one list. Filtering keeps the order, so
        // index 0 is the first position asked about and index 1 the second.
        std::vector<FakePlatformGeocoder::Call> result;
        for (const auto &call : platform.calls()) {
            if (call.reverse)
                result.push_back(call);
        }
        return result;
    }

    // Answers every reverse look-up with `name` at the asked position.
    void nameEveryPosition(const QString &name)
    {
        // Forward look-ups get an answer with no hits, so a place search can succeed only through
        // the Nominatim fake.
        platform.setHandler([name](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
            if (!call.reverse)
                return GeocoderReply::found({});
            return GeocoderReply::found({ FakePlatformGeocoder::item(name, {}, call.latitude, call.longitude) });
        });
    }

    void triggerContextMenu(QLabel *label)
    {
        // The signal is emitted directly instead of playing a right click, so nothing depends on
        // how the platform delivers one. findChild() takes the first menu it meets below the
        // sheet, which is why the menu is closed and events are settled at the end: one left over
        // could be picked up by the next call.
        Q_EMIT label->customContextMenuRequested(label->rect().center());
        auto *menu = sheet->findChild<QMenu *>();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        menu->actions().first()->trigger();
        menu->close();
        settle();
    }

    // Members are destroyed in reverse order, so the fakes declared here outlive the window and
    // whatever the window still owns.
    ManualClock clock;
    FakeNominatim nominatim;
    FakePlatformGeocoder platform;
    QWidget window;
    // Becomes null by itself when the sheet deletes itself on closing. Tests that open a second
    // sheet overwrite it, so the first one must have been closed or deleted by then.
    QPointer<InteractiveMapEditorView> sheet;
};

// Fills each source with a different value so that a check shows which one was used: Paris is the
// model's position and Rome the file's, "Paris, France" is the detected place and "Paris" the
// geocoded one.
ImageItem withModelPosition(ImageItem item)
{
    // Callers that need another model position overwrite these two fields afterwards, as the
    // clipboard test does.
    item.latitude = kParis.latitude;
    item.longitude = kParis.longitude;
    item.detectedPlace = QStringLiteral("Paris, France");
    item.geocodedPlace = QStringLiteral("Paris");
    item.existingLatitude = kRome.latitude;
    item.existingLongitude = kRome.longitude;
    return item;
}

} // namespace

// An item that brings both position and place has nothing to ask for, so the fake's call list must
// still be empty after opening.
TEST_F(InteractiveMapEditorViewTest, OpensWithTheModelPositionAndPlaceWithoutALookup)
{
    ImageItem item = withModelPosition(photo(QStringLiteral("IMG_1001.jpg"), ProcessStatus::analyzed));
    InteractiveMapEditorView &view = open(item);

    EXPECT_EQ(view.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(view.size(), QSize(750, 550));
    // Equal minimum and maximum sizes are what makes the sheet fixed in size.
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    EXPECT_EQ(view.fileNameLabel()->text(), QStringLiteral("IMG_1001.jpg"));
    EXPECT_EQ(view.fileNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.hintLabel()->text(), QStringLiteral("Double-click map or drag pin to relocate"));
    EXPECT_EQ(view.searchField()->placeholderText(), QStringLiteral("Search city, address, or landmark..."));
    EXPECT_EQ(view.searchField()->width(), 250);
    EXPECT_FALSE(view.searchButton()->isEnabled()); // nothing typed yet
    EXPECT_EQ(view.searchButton()->text(), QStringLiteral("Search"));
    EXPECT_EQ(view.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(view.saveButton()->text(), QStringLiteral("Save Location"));
    EXPECT_EQ(view.removeButton()->text(), QStringLiteral("Remove Location"));
    EXPECT_EQ(view.removeButton()->toolTip(), QStringLiteral("Remove location metadata from this photo"));
    EXPECT_EQ(view.thumbnailView()->toolTip(), QStringLiteral("Click to enlarge"));
    EXPECT_EQ(view.thumbnailView()->size(), QSize(60, 60));

    // The model's position wins over the file's; the detected place over the geocoded one.
    ASSERT_TRUE(view.coordinate());
    EXPECT_TRUE(*view.coordinate() == kParis);
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Paris, France"));
    EXPECT_EQ(view.coordinateLabel()->text(), QStringLiteral("48.856600, 2.352200"));
    // isVisible() is true only when the parents are shown too, so these checks rely on open()
    // having waited for the sheet to be exposed.
    EXPECT_TRUE(view.coordinateLabel()->isVisible());
    EXPECT_EQ(view.placeLabel()->text(), QStringLiteral("Paris, France"));
    EXPECT_TRUE(view.placeLabel()->isVisible());
    EXPECT_FALSE(view.resolvingLabel()->isVisible());
    EXPECT_TRUE(view.favoriteButton()->isVisible());
    EXPECT_EQ(view.favoriteButton()->toolTip(), QStringLiteral("Add to Favourites"));
    EXPECT_TRUE(view.removeButton()->isVisible());
    EXPECT_TRUE(view.saveButton()->isEnabled());
    EXPECT_TRUE(platform.calls().empty());

    // One pin at the position, centred at the editor's span, the request served.
    ASSERT_EQ(map()->annotationIds().size(), 1);
    EXPECT_TRUE(map()->annotation(map()->annotationIds().first())->coordinate == kParis);
    // The flag is a pending request to centre the map. False here means the map has already taken
    // it up; a sheet without a pin keeps it set.
    EXPECT_FALSE(view.mapEditor()->mapCenterNeedUpdate());
    EXPECT_NEAR(map()->region().center.latitude, kParis.latitude, 1e-9);
    EXPECT_NEAR(map()->region().center.longitude, kParis.longitude, 1e-9);
    // Only the smaller of the two deltas is bounded, because a view that is not square has to show
    // a wider span along one axis to fit the asked region.
    EXPECT_LT(std::min(map()->region().latitudeDelta, map()->region().longitudeDelta), 0.06);

    // The photo's thumbnail replaces the placeholder; a click asks for the preview.
    ASSERT_TRUE(processEventsUntil([&] { return view.hasThumbnail(); }));
    QSignalSpy preview(&view, &InteractiveMapEditorView::previewRequested);
    // The wait above matters because the thumbnail arrives only after the sheet is open. The spy
    // is attached before the click so that the signal cannot be missed.
    QTest::mouseClick(view.thumbnailView(), Qt::LeftButton);
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.first().at(0).toUrl(), item.fileURL());
}

// A position without a place makes the sheet ask for the name by itself, and exactly one call may
// come of it.
TEST_F(InteractiveMapEditorViewTest, OpensWithOnlyTheFilesPositionAndResolvesItOnce)
{
    // The handler blocks in wait() while the test goes on checking the sheet, so it must be
    // running on another thread. The handler holds the gate by reference and the fake outlives
    // this function, so the look-up has to be finished before the gate goes out of scope.
    Gate answer;
    platform.setHandler([&answer](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        answer.wait();
        return GeocoderReply::found({ FakePlatformGeocoder::item("Louvre", "Paris", call.latitude, call.longitude) });
    });
    ImageItem item = queuedItem(QStringLiteral("scan.jpg"));
    item.existingLatitude = kParis.latitude;
    item.existingLongitude = kParis.longitude;
    InteractiveMapEditorView &view = open(item);

    ASSERT_TRUE(view.coordinate());
    EXPECT_TRUE(*view.coordinate() == kParis);
    // With the answer held, the busy label stands in for the place label; the two swap once the
    // gate opens.
    EXPECT_TRUE(view.isReverseGeocoding());
    EXPECT_TRUE(view.resolvingLabel()->isVisible());
    EXPECT_EQ(view.resolvingLabel()->text(), QStringLiteral("Resolving address..."));
    EXPECT_FALSE(view.placeLabel()->isVisible());

    answer.open();
    finishLookups();
    EXPECT_FALSE(view.isReverseGeocoding());
    // The name is put together from the two parts the fake supplies, "Louvre" and "Paris", joined
    // by a comma and a space.
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Louvre, Paris"));
    EXPECT_EQ(view.placeLabel()->text(), QStringLiteral("Louvre, Paris"));
    EXPECT_TRUE(view.placeLabel()->isVisible());
    const auto calls = reverseCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The position is passed on unrounded, although the label shows only six decimals.
    EXPECT_DOUBLE_EQ(calls[0].latitude, kParis.latitude);
    EXPECT_DOUBLE_EQ(calls[0].longitude, kParis.longitude);
}

TEST_F(InteractiveMapEditorViewTest, OpensWithoutAPinWhenThePositionIsIncompleteOrInvalid)
{
    // A pin needs both halves of a position and both in range, but Remove is offered as soon as
    // there is something to take away. A latitude of 48.0 alone gives no pin and a visible Remove
    // button, while an item with nothing at all hides it.
    const struct {
        const char *name;
        std::optional<double> latitude;
        std::optional<double> longitude;
        std::optional<double> existingLatitude;
        bool removeShown;
    } cases[] = {
        { "nothing", {}, {}, {}, false },
        { "latitude only", 48.0, {}, {}, true },
        { "file's latitude only", {}, {}, 48.0, true },
        { "latitude beyond 90", 95.0, 10.0, {}, true },
        { "longitude beyond 180", 10.0, -181.0, {}, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageItem item = queuedItem(QStringLiteral("a.jpg"));
        item.latitude = c.latitude;
        item.longitude = c.longitude;
        item.existingLatitude = c.existingLatitude;
        InteractiveMapEditorView &view = open(item);
        EXPECT_FALSE(view.coordinate());
        EXPECT_TRUE(map()->annotationIds().isEmpty());
        EXPECT_FALSE(view.coordinateLabel()->isVisible());
        EXPECT_TRUE(view.noLocationLabel()->isVisible());
        EXPECT_EQ(view.noLocationLabel()->text(), QStringLiteral("No location set (Double-click map to place pin)"));
        EXPECT_EQ(view.placeLabel()->text(), QStringLiteral("\u2014"));
        EXPECT_FALSE(view.favoriteButton()->isVisible());
        EXPECT_EQ(view.removeButton()->isVisible(), c.removeShown);
        EXPECT_FALSE(view.saveButton()->isEnabled());
        EXPECT_TRUE(view.mapEditor()->mapCenterNeedUpdate()); // waits for the first pin
        EXPECT_TRUE(platform.calls().empty());
        // The sheet was not closed, so it has to be deleted by hand before the next row's open()
        // overwrites the pointer.
        delete sheet.data();
        settle();
    }
}

// A hit away from the pin triggers two steps: the pin moves and the map recentres on it, then a
// reverse look-up for the new position supplies the name. "Champ de Mars" therefore replaces the
// hit's own "Tour Eiffel, Paris".
TEST_F(InteractiveMapEditorViewTest, SearchByPlaceMovesThePinRecentresAndNamesItByReverseLookup)
{
    nominatim.addPlace(QStringLiteral("Eiffel Tower"), QStringLiteral("48.8584"), QStringLiteral("2.2945"),
        QStringLiteral("Tour Eiffel, Paris"));
    nameEveryPosition(QStringLiteral("Champ de Mars"));
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));

    // The blanks around the text are there on purpose: the query that goes out is trimmed to
    // "Eiffel Tower", while the field keeps what was typed.
    search(QStringLiteral("  Eiffel Tower "));
    // Checked before events run again, so the busy state has to be set during the key press
    // itself. That also keeps finishLookups() from returning before the search has begun.
    EXPECT_TRUE(view.isSearching());
    EXPECT_FALSE(view.searchButton()->isEnabled());
    EXPECT_TRUE(view.searchButton()->text().isEmpty()); // the spinner instead of the label
    finishLookups();

    EXPECT_FALSE(view.isSearching());
    EXPECT_TRUE(view.searchButton()->isEnabled());
    EXPECT_EQ(view.searchButton()->text(), QStringLiteral("Search"));
    EXPECT_EQ(view.searchField()->text(), QStringLiteral("  Eiffel Tower ")); // never cleared
    ASSERT_TRUE(view.coordinate());
    EXPECT_TRUE(*view.coordinate() == (MapCoordinate { 48.8584, 2.2945 }));
    EXPECT_NEAR(map()->region().center.latitude, 48.8584, 1e-9);
    EXPECT_NEAR(map()->region().center.longitude, 2.2945, 1e-9);
    // The hit moved the pin, so the reverse look-up has the last word.
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Champ de Mars"));
    // A count of one shows that neither the key press nor the move of the pin sent a second
    // search.
    ASSERT_EQ(nominatim.queries().size(), 1u);
    EXPECT_EQ(nominatim.queries()[0], QStringLiteral("Eiffel Tower"));

    // Nothing found: pin and name stay, the busy state ends, no message.
    search(QStringLiteral("Nowhere at all"));
    finishLookups();
    EXPECT_TRUE(*view.coordinate() == (MapCoordinate { 48.8584, 2.2945 }));
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Champ de Mars"));
    EXPECT_TRUE(view.searchButton()->isEnabled());
}

TEST_F(InteractiveMapEditorViewTest, TypedPairsAreReadInTheCLocaleAndRefusedOutOfRange)
{
    // German writes a decimal comma, so reading the numbers with the user's locale would misread
    // "48.8566, 2.3522". The positions must come out the same whatever the locale is.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    nameEveryPosition(QStringLiteral("Somewhere"));
    // Text that splits at its commas into exactly two numbers is a position and does not go to the
    // geocoder, even if it is out of range: "95, 10" is refused without a query. Anything else is
    // searched as a place. " -33.8688 ,151.2093 " splits into two pieces, each is trimmed, and the
    // pin lands at -33.8688, 151.2093.
    const struct {
        const char *text;
        std::optional<MapCoordinate> pin; // absent: the pin stays at Rome
        bool askedGeocoder;
    } cases[] = {
        { "48.8566, 2.3522", kParis, false },
        { " -33.8688 ,151.2093 ", MapCoordinate { -33.8688, 151.2093 }, false },
        { "0, 0", MapCoordinate { 0, 0 }, false },
        { "95, 10", {}, false },
        { "10, 200", {}, false },
        { "48,8566, 2,3522", {}, true }, // four pieces: a place name
        { "1, 2, 3", {}, true },
        { "Paris, France", {}, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ImageItem item = queuedItem(QStringLiteral("a.jpg"));
        // Starting at Rome with a name means opening asks for nothing, and a refused or fruitless
        // input can be recognised by both pin and name staying as they were.
        item.latitude = kRome.latitude;
        item.longitude = kRome.longitude;
        item.detectedPlace = QStringLiteral("Rome");
        InteractiveMapEditorView &view = open(item);
        // The fake keeps its queries from the earlier rows, so only growth during this row counts.
        const size_t queriesBefore = nominatim.queries().size();
        search(QString::fromUtf8(c.text));
        // Fails only if a typed pair starts a search. For the rows that do ask, the growing query
        // count below is the check.
        EXPECT_FALSE(view.isSearching() && !c.askedGeocoder);
        finishLookups();
        EXPECT_EQ(nominatim.queries().size() > queriesBefore, c.askedGeocoder);
        ASSERT_TRUE(view.coordinate());
        // Rows without a pin fall back to Rome, the position the sheet was opened with.
        EXPECT_TRUE(*view.coordinate() == c.pin.value_or(kRome));
        if (c.pin) {
            EXPECT_EQ(
                view.coordinateLabel()->text(), QString::asprintf("%.6f, %.6f", c.pin->latitude, c.pin->longitude));
            // (0, 0) is no position to the reverse geocoder: the name is the position itself.
            const bool zero = c.pin->latitude == 0 && c.pin->longitude == 0;
            // The fallback name has four decimals where the coordinate label has six, so the
            // origin reads "0.0000, 0.0000" here and "0.000000, 0.000000" in the label.
            EXPECT_EQ(view.resolvedPlaceName(), zero ? QStringLiteral("0.0000, 0.0000") : QStringLiteral("Somewhere"));
            EXPECT_FALSE(view.mapEditor()->mapCenterNeedUpdate()); // recentred, request served
            EXPECT_NEAR(map()->region().center.latitude, c.pin->latitude, 1e-9);
        } else {
            EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Rome"));
        }
        delete sheet.data();
        settle();
    }
}

TEST_F(InteractiveMapEditorViewTest, BlankSearchTextDisablesTheButtonAndReturnDoesNothing)
{
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    // Return reaches the field even while the button is disabled, so the blank check must also
    // hold on the key's path. The settle() before the query check gives a search started by
    // mistake the time to show up.
    search(QStringLiteral("   \t "));
    EXPECT_FALSE(view.searchButton()->isEnabled());
    EXPECT_FALSE(view.isSearching());
    settle();
    EXPECT_TRUE(nominatim.queries().empty());
    EXPECT_TRUE(*view.coordinate() == kParis);
    view.searchField()->setText(QStringLiteral("x"));
    EXPECT_TRUE(view.searchButton()->isEnabled());
}

// Covers the two ways of placing the pin by hand. Unlike a search, they leave the map where it is,
// and each costs one reverse look-up.
TEST_F(InteractiveMapEditorViewTest, DoubleClickAndDragMoveThePinOnceEachAndNameIt)
{
    nameEveryPosition(QStringLiteral("Moved Here"));
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    const MapRegion region = map()->region();

    // A third of the way in is clear of the pin, which sits at the centre after opening, so the
    // click lands on bare map.
    const QPoint at(map()->width() / 3, map()->height() / 3);
    // Read before the clicks, as the expected position for that pixel. It stays valid because a
    // double click does not recentre the map.
    const MapCoordinate placed = map()->coordinateForPoint(at);
    // The three calls together play a full double click: a first click, the second press arriving
    // as a double click, and its release. Without the last one the button would count as still
    // held when the drag below begins.
    QTest::mouseClick(map(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(map(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(map(), Qt::LeftButton, {}, at);
    settle();
    ASSERT_TRUE(view.coordinate());
    EXPECT_TRUE(*view.coordinate() == placed);
    EXPECT_TRUE(map()->region().center == region.center); // the map stays where it is
    finishLookups();
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Moved Here"));
    // The single click that comes before the double click must not place the pin too, or a second
    // call would be listed here.
    ASSERT_EQ(reverseCalls().size(), 1u);
    EXPECT_DOUBLE_EQ(reverseCalls()[0].latitude, placed.latitude);

    // A drag writes the pin once, at release, and asks once for its name.
    const QPoint grab = (*map()->annotationPoint(map()->annotationIds().first()) - QPointF(0, 22)).toPoint();
    // The press lands 22 pixels above the pin's point, since y grows downwards: a pin pointing at
    // (300, 200) is grabbed at (300, 178), on its body and not at its tip.
    QTest::mousePress(map(), Qt::LeftButton, {}, grab);
    // Five steps of (12, 9) end at (60, 45), the spot where the button is released. After each
    // step the sheet must still hold the old position, so no look-ups are spent on the places
    // passed on the way.
    for (int i = 1; i <= 5; ++i) {
        QTest::mouseMove(map(), grab + QPoint(12 * i, 9 * i));
        QCoreApplication::processEvents();
        EXPECT_TRUE(*view.coordinate() == placed);
    }
    QTest::mouseRelease(map(), Qt::LeftButton, {}, grab + QPoint(60, 45));
    settle();
    // Taken from the map instead of being worked out from pixels: what matters is that the sheet
    // and the map agree on where the pin was dropped.
    const MapCoordinate dropped = map()->annotation(map()->annotationIds().first())->coordinate;
    EXPECT_FALSE(dropped == placed);
    EXPECT_TRUE(*view.coordinate() == dropped);
    finishLookups();
    ASSERT_EQ(reverseCalls().size(), 2u);
    EXPECT_DOUBLE_EQ(reverseCalls()[1].latitude, dropped.latitude);
    EXPECT_DOUBLE_EQ(reverseCalls()[1].longitude, dropped.longitude);
    EXPECT_EQ(view.coordinateLabel()->text(), QString::asprintf("%.6f, %.6f", dropped.latitude, dropped.longitude));
}

// A look-up waiting on the geocoder (here: held by the fake, as a back-off would hold it) is
// overtaken by an instant answer for the pin's new position; its late answer is not the pin's.
TEST_F(InteractiveMapEditorViewTest, LateReverseAnswerForAnOldPinPositionIsIgnored)
{
    Gate oldAnswer;
    // Atomic because the handler sets it on the geocoder's thread while the test polls it from the
    // event loop.
    std::atomic<bool> oldAsked = false;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.latitude == kParis.latitude) {
            oldAsked = true;
            oldAnswer.wait();
            return GeocoderReply::found({ FakePlatformGeocoder::item("Paris", {}, call.latitude, call.longitude) });
        }
        return GeocoderReply::found({ FakePlatformGeocoder::item("Berlin", {}, call.latitude, call.longitude) });
    });
    // This direct call runs to its end before the sheet exists and leaves Berlin's name in the
    // cache. The later look-up for Berlin can then be answered while the one for Paris is still
    // stuck in the handler.
    ASSERT_TRUE(GeocodingManager::reverseGeocode(kBerlin.latitude, kBerlin.longitude)); // now cached

    ImageItem item = queuedItem(QStringLiteral("a.jpg"));
    item.existingLatitude = kParis.latitude;
    item.existingLongitude = kParis.longitude;
    InteractiveMapEditorView &view = open(item);
    // Waits until the Paris look-up is really inside the handler. If the pin moved sooner, there
    // might be no old answer left to arrive late.
    ASSERT_TRUE(processEventsUntil([&] { return oldAsked.load(); }));
    search(QStringLiteral("52.52, 13.405"));
    ASSERT_TRUE(processEventsUntil([&] { return view.resolvedPlaceName() == QStringLiteral("Berlin"); }));
    // False although the Paris look-up is still held: the flag follows the pin's current position,
    // and that already has its name.
    EXPECT_FALSE(view.isReverseGeocoding());

    oldAnswer.open();
    // reverseLookupsRunning() still counts the Paris look-up, so this waits until its late answer
    // has been delivered and dropped. Only then do the checks below prove anything.
    finishLookups();
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Berlin"));
    EXPECT_FALSE(view.isReverseGeocoding());
    EXPECT_TRUE(*view.coordinate() == kBerlin);
}

TEST_F(InteractiveMapEditorViewTest, BusyTextStaysUntilTheAnswerForTheCurrentPinArrives)
{
    Gate berlinAnswer;
    Gate romeAnswer;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        // Only two positions are asked about, because the item opens with a name for Paris.
        // Whatever is not Berlin therefore waits on Rome's gate.
        const bool berlin = call.latitude == kBerlin.latitude;
        (berlin ? berlinAnswer : romeAnswer).wait();
        return GeocoderReply::found(
            { FakePlatformGeocoder::item(berlin ? "Berlin" : "Rome", {}, call.latitude, call.longitude) });
    });
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    // Typed pairs move the pin during the key press, so the second search can follow at once. Two
    // look-ups are then outstanding, and only the one for Rome belongs to the pin.
    search(QStringLiteral("52.52, 13.405"));
    search(QStringLiteral("41.9028, 12.4964"));
    EXPECT_TRUE(view.resolvingLabel()->isVisible());
    // The moved pin has no name yet: not the old place's, whatever is pressed now.
    EXPECT_TRUE(view.resolvedPlaceName().isEmpty());

    berlinAnswer.open();
    // Berlin's answer takes the count from 2 to 1. It is for a position the pin has left, so it
    // must neither set the name nor end the busy display.
    ASSERT_TRUE(processEventsUntil([&] { return view.reverseLookupsRunning() == 1; }));
    settle();
    EXPECT_TRUE(view.isReverseGeocoding());
    EXPECT_TRUE(view.resolvingLabel()->isVisible());
    EXPECT_TRUE(view.resolvedPlaceName().isEmpty());

    romeAnswer.open();
    finishLookups();
    EXPECT_FALSE(view.resolvingLabel()->isVisible());
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Rome"));
}

TEST_F(InteractiveMapEditorViewTest, LateSearchAnswerIsIgnoredOnceTheTextOrThePinChanged)
{
    // Nominatim finds nothing, so the gazetteer answers, held until the test lets it.
    Gate answer;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.reverse)
            return GeocoderReply::found({ FakePlatformGeocoder::item("Here", {}, call.latitude, call.longitude) });
        answer.wait();
        return GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", {}, 45.764, 4.8357) });
    });
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    search(QStringLiteral("Lyon"));
    ASSERT_TRUE(view.isSearching());
    // Setting the text without Return starts no new search, but the running one no longer matches
    // the field. Its hit in Lyon must be dropped, leaving both pin and name.
    view.searchField()->setText(QStringLiteral("Lyon, France")); // typed on, not searched yet
    answer.open();
    finishLookups();
    EXPECT_TRUE(*view.coordinate() == kParis);
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Paris, France"));

    // Same text, but the user placed the pin by hand meanwhile: the hand wins.
    GeocodingManager::clearCache();
    // The first gate is already open and would no longer hold anything, so this part needs a gate
    // and a handler of its own. The cache is cleared first so that no earlier answer can stand in
    // for the held one.
    Gate second;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.reverse)
            return GeocoderReply::found({ FakePlatformGeocoder::item("Here", {}, call.latitude, call.longitude) });
        second.wait();
        // Marseille is answered with Lyon's position, far from the spot clicked below, so an
        // answer applied by mistake would visibly move the pin.
        return GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", {}, 45.764, 4.8357) });
    });
    search(QStringLiteral("Marseille"));
    ASSERT_TRUE(view.isSearching());
    const QPoint at(map()->width() / 4, map()->height() / 2);
    QTest::mouseClick(map(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(map(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(map(), Qt::LeftButton, {}, at);
    settle();
    // Remembered before the gate opens, so the comparison at the end is with the position the user
    // chose.
    const MapCoordinate byHand = *view.coordinate();
    second.open();
    finishLookups();
    EXPECT_TRUE(*view.coordinate() == byHand);
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Here"));
}

TEST_F(InteractiveMapEditorViewTest, SaveAndRemoveSendThePinAndKeepTheItemsCurrentDate)
{
    // Two dates tell apart the copy of the item the sheet was opened with and the item as it
    // stands in the queue. Saving must change the location fields of the current item and not
    // write the 1999 copy back over it.
    const QDateTime openedDate(QDate(1999, 7, 1), QTime(0, 0), Qt::UTC);
    const QDateTime filledDate(QDate(2004, 5, 6), QTime(0, 0), Qt::UTC);
    for (const bool save : { true, false }) {
        SCOPED_TRACE(save ? "Save Location" : "Remove Location");
        // The moved pin's name is held back, so the press comes before it.
        GeocodingManager::clearCache();
        Gate nameAnswer;
        // Opening needs no name, so only the moved pin's look-up meets the gate, and the button is
        // pressed while it is held.
        platform.setHandler([&nameAnswer](const FakePlatformGeocoder::Call &) -> std::optional<GeocoderReply> {
            nameAnswer.wait();
            return GeocoderReply::found({});
        });
        // Starts as completed, so the check for analyzed below shows that both Save and Remove put
        // the item back to be written again.
        ImageItem item = withModelPosition(queuedItem(QStringLiteral("a.jpg"), ProcessStatus::completed));
        item.detectedDate = openedDate;
        item.locationExplanation = QStringLiteral("The tower");
        InteractiveMapEditorView &view = open(item);
        // Kept after closing, so that its held look-up can be seen to the end.
        view.setAttribute(Qt::WA_DeleteOnClose, false);

        // A forward-fill sets the date while the sheet is open.
        QList<ImageItem> items = manager.imageItems();
        // The queue is changed behind the open sheet and keeps the same item id. "May 2004" is
        // coarser than the date it goes with, so a text rebuilt from 6 May 2004 would be noticed.
        items[0].detectedDate = filledDate;
        items[0].detectedDateString = QStringLiteral("May 2004");
        items[0].saveDate = true;
        items[0].removeDate = false;
        manager.setImageItems(items);

        search(QStringLiteral("52.52, 13.405"));
        (save ? view.saveButton() : view.removeButton())->click();
        settle();
        EXPECT_FALSE(view.isVisible());
        // Remove is a completed edit just like Save, so both close the sheet as accepted.
        EXPECT_EQ(view.result(), QDialog::Accepted);

        const ImageItem after = queued();
        ASSERT_TRUE(after.detectedDate);
        EXPECT_EQ(*after.detectedDate, filledDate);
        EXPECT_TRUE(after.saveDate);
        EXPECT_FALSE(after.removeDate);
        EXPECT_EQ(after.detectedDateString, QStringLiteral("May 2004")); // not rewritten as a day
        EXPECT_EQ(after.status, ProcessStatus::analyzed);
        EXPECT_EQ(after.locationExplanation, QStringLiteral("The tower"));
        if (save) {
            EXPECT_EQ(after.latitude, kBerlin.latitude);
            EXPECT_EQ(after.longitude, kBerlin.longitude);
            EXPECT_TRUE(after.saveLocation);
            EXPECT_FALSE(after.removeLocation);
            // Pressed before the look-up answered: the moved pin has no name yet.
            EXPECT_EQ(after.detectedPlace, QString());
            // An optional equals QString() only if it holds a value, so Save leaves both places
            // present but empty. Remove, checked below, leaves them without a value.
            EXPECT_EQ(after.geocodedPlace, QString());
        } else {
            EXPECT_FALSE(after.latitude);
            EXPECT_FALSE(after.longitude);
            EXPECT_FALSE(after.detectedPlace);
            EXPECT_FALSE(after.geocodedPlace);
            EXPECT_FALSE(after.saveLocation);
            EXPECT_TRUE(after.removeLocation);
        }
        EXPECT_TRUE(after.existingLatitude); // the file's own position is the file's
        // Opened only after the item has been checked. finishLookups() needs the sheet to still
        // exist, which is why it was kept from deleting itself and is deleted by hand here.
        nameAnswer.open();
        finishLookups();
        delete sheet.data();
        settle();
    }
}

TEST_F(InteractiveMapEditorViewTest, SaveAndRemoveLeaveTheAnalysedDateAndItsCacheRecordAsTheyAre)
{
    // A guessed date must stay a guess: neither button makes it certain, so a date below the
    // threshold is not marked to be written by a later move of the certainty slider, and one
    // above it keeps its own certainty and text in the cache too.
    const QString hash = QStringLiteral("pin-editor-date-half");
    // Each run pairs a certainty on one side of the threshold with one of the two buttons, which
    // gives four runs in all.
    const QDateTime guessed(QDate(1990, 6, 1), QTime(0, 0), Qt::UTC);
    nameEveryPosition(QStringLiteral("Mitte, Berlin"));
    for (const int certainty : { 40, 90 }) {
        for (const bool save : { true, false }) {
            SCOPED_TRACE(certainty);
            SCOPED_TRACE(save ? "Save Location" : "Remove Location");
            GeminiResult analysed;
            analysed.date = QStringLiteral("summer 1990");
            analysed.dateExplanation = QStringLiteral("The cars");
            analysed.dateCertainty = certainty;
            analysed.place = QStringLiteral("Paris, France");
            analysed.locationExplanation = QStringLiteral("The tower");
            analysed.locationCertainty = 90;
            analysed.latitude = kParis.latitude;
            analysed.longitude = kParis.longitude;
            analysed.dateAnalyzed = true;
            analysed.locationAnalyzed = true;
            // The record is written anew in each run, because the run before has changed or
            // emptied its location part. The item carries the same hash, which ties it to this
            // record.
            CacheManager::shared().set(hash, analysed);
            ImageItem item = withModelPosition(queuedItem(QStringLiteral("a.jpg")));
            item.cacheHash = hash;
            item.detectedDate = guessed;
            item.detectedDateString = QStringLiteral("summer 1990");
            item.dateExplanation = QStringLiteral("The cars");
            item.dateCertainty = certainty;
            item.locationCertainty = 90;
            // With a certainty of 40 the date starts unticked, with 90 it starts ticked.
            item.saveDate = certainty >= 80; // the threshold is 80
            item.saveLocation = true;
            InteractiveMapEditorView &view = open(item);
            if (save) {
                // Here the name is awaited before saving, so the cached record can be checked for
                // "Mitte, Berlin". Remove works on the pin as it was opened.
                search(QStringLiteral("52.52, 13.405"));
                finishLookups();
            }
            (save ? view.saveButton() : view.removeButton())->click();
            // The sheet closes and deletes itself here, so the view reference must not be used
            // from this point on; the checks read the queue and the cache.
            settle();

            const ImageItem after = queued();
            EXPECT_EQ(after.detectedDate, guessed);
            EXPECT_EQ(after.detectedDateString, QStringLiteral("summer 1990"));
            EXPECT_EQ(after.dateCertainty, certainty);
            EXPECT_EQ(after.dateExplanation, QStringLiteral("The cars"));
            EXPECT_EQ(after.saveDate, certainty >= 80);
            EXPECT_FALSE(after.removeDate);
            EXPECT_EQ(after.status, ProcessStatus::analyzed);
            EXPECT_EQ(after.saveLocation, save);
            EXPECT_EQ(after.removeLocation, !save);

            const std::optional<GeminiResult> cached = CacheManager::shared().get(hash);
            ASSERT_TRUE(cached);
            EXPECT_EQ(cached->date, analysed.date);
            EXPECT_EQ(cached->dateCertainty, analysed.dateCertainty);
            EXPECT_EQ(cached->dateExplanation, analysed.dateExplanation);
            EXPECT_EQ(cached->dateAnalyzed, analysed.dateAnalyzed);
            if (save) {
                EXPECT_EQ(cached->latitude, kBerlin.latitude);
                EXPECT_EQ(cached->place, QStringLiteral("Mitte, Berlin"));
                // A pin placed by hand replaces the model's certainty of 90 with 100 in the
                // record. Remove clears position, place and certainty together but leaves the date
                // fields alone.
                EXPECT_EQ(cached->locationCertainty, 100);
            } else {
                EXPECT_FALSE(cached->latitude);
                EXPECT_FALSE(cached->place);
                EXPECT_FALSE(cached->locationCertainty);
            }

            // The slider moved away from 80 and back, as the queue's certainty panel moves it.
            // A placed pin is certain, as its cached record says: no threshold unticks it.
            EXPECT_EQ(after.locationCertainty, save ? 100 : 90);
            // A date certainty of 40 is ticked only at 30; one of 90 is ticked at 85, 30 and 80
            // but not at 100. The location must not follow the slider: a saved pin has 100 and
            // passes even the threshold of 100, while a removed one keeps 90 in the queue and must
            // still stay unticked at 85, 30 and 80.
            for (const int threshold : { 85, 30, 100, 80 }) {
                SCOPED_TRACE(threshold);
                manager.updateCheckboxes(threshold);
                EXPECT_EQ(queued().saveDate, certainty >= threshold);
                EXPECT_EQ(queued().dateCertainty, certainty);
                EXPECT_EQ(queued().dateExplanation, QStringLiteral("The cars"));
                EXPECT_EQ(queued().saveLocation, save);
            }
            delete sheet.data();
            settle();
        }
    }
    // The cache manager is shared by the whole process, so the record is taken out again to keep
    // it from reaching other tests.
    CacheManager::shared().invalidateCache(hash);
}

// The counterpart to a search that moves the pin: when the hit lies exactly where the pin already
// is, no reverse look-up follows, so the hit itself has to supply the name.
TEST_F(InteractiveMapEditorViewTest, SearchHitAtThePinsPositionNamesThePin)
{
    // Nominatim names the hit; the gazetteer's hit has no name, so the query names it.
    nominatim.addPlace(QStringLiteral("Notre-Dame"), QStringLiteral("48.8566"), QStringLiteral("2.3522"),
        QStringLiteral("Parvis Notre-Dame, Paris"));
    // "Elsewhere" is a marker: it could appear only if a reverse look-up ran although the pin had
    // not moved. The hit for "Hotel de Ville" has a position but no name parts, so the searched
    // text has to serve.
    platform.setHandler([](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.reverse)
            return GeocoderReply::found({ FakePlatformGeocoder::item("Elsewhere", {}, call.latitude, call.longitude) });
        if (call.address == QStringLiteral("Hotel de Ville"))
            return GeocoderReply::found({ FakePlatformGeocoder::item({}, {}, kParis.latitude, kParis.longitude) });
        return GeocoderReply::found({});
    });
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    ASSERT_EQ(view.resolvedPlaceName(), QStringLiteral("Paris, France"));

    search(QStringLiteral("Notre-Dame"));
    finishLookups();
    EXPECT_TRUE(*view.coordinate() == kParis);
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Parvis Notre-Dame, Paris"));
    EXPECT_EQ(view.placeLabel()->text(), QStringLiteral("Parvis Notre-Dame, Paris"));
    EXPECT_TRUE(reverseCalls().empty()) << "the pin did not move";

    search(QStringLiteral("Hotel de Ville"));
    finishLookups();
    EXPECT_TRUE(*view.coordinate() == kParis);
    EXPECT_EQ(view.resolvedPlaceName(), QStringLiteral("Hotel de Ville"));

    view.saveButton()->click();
    settle();
    // Saving writes the one resolved name into both place fields, replacing "Paris, France" and
    // "Paris".
    EXPECT_EQ(queued().detectedPlace, QStringLiteral("Hotel de Ville"));
    EXPECT_EQ(queued().geocodedPlace, QStringLiteral("Hotel de Ville"));

    // A typed pair at the pin's position names nothing: the name stays.
    InteractiveMapEditorView &typed = open(withModelPosition(queuedItem(QStringLiteral("b.jpg"))));
    // The sheet for the first item closed on Save, so search() now types into the new one. A pair
    // carries no name of its own, and with the pin unmoved there is no reason to drop the old one.
    search(QStringLiteral("48.8566, 2.3522"));
    finishLookups();
    EXPECT_EQ(typed.resolvedPlaceName(), QStringLiteral("Paris, France"));
}

TEST_F(InteractiveMapEditorViewTest, SaveAfterTheNameArrivedCancelAndAnItemThatLeftTheQueue)
{
    nameEveryPosition(QStringLiteral("Brandenburger Tor, Berlin"));
    InteractiveMapEditorView &view = open(withModelPosition(queuedItem(QStringLiteral("a.jpg"))));
    search(QStringLiteral("52.52, 13.405"));
    // Waiting here makes the difference to the test that saves early: the saved place is the
    // looked-up name and not an empty string.
    finishLookups();
    view.saveButton()->click();
    settle();
    EXPECT_EQ(queued().detectedPlace, QStringLiteral("Brandenburger Tor, Berlin"));
    EXPECT_EQ(queued().geocodedPlace, QStringLiteral("Brandenburger Tor, Berlin"));
    EXPECT_EQ(queued().latitude, kBerlin.latitude);

    // Cancel closes and changes nothing.
    const ImageItem before = queued();
    // Opens on the item as it was just saved, so the pin starts at Berlin.
    open(before);
    // A watcher of its own for this sheet, which turns null once Cancel has closed and deleted it.
    const QPointer<InteractiveMapEditorView> cancelled(sheet);
    // The pin is moved and named first, so that Cancel really has a change to throw away.
    search(QStringLiteral("41.9028, 12.4964"));
    finishLookups();
    sheet->cancelButton()->click();
    settle();
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(queued().latitude, kBerlin.latitude);
    EXPECT_EQ(queued().detectedPlace, before.detectedPlace);

    // The item left the queue: Save finds nothing to change and closes as usual.
    InteractiveMapEditorView &orphan = open(before);
    const QPointer<InteractiveMapEditorView> watch(&orphan);
    // The queue is emptied while the sheet is open. The sheet finds its item by id when saving, so
    // it must cope with finding none and must not put the item back.
    manager.setImageItems({});
    orphan.saveButton()->click();
    settle();
    EXPECT_FALSE(watch);
    EXPECT_TRUE(manager.imageItems().isEmpty());
}

TEST_F(InteractiveMapEditorViewTest, HeartAddsThePinAsAFavouriteAndRemovesEveryMatch)
{
    ImageItem item = queuedItem(QStringLiteral("a.jpg"));
    item.latitude = kParis.latitude;
    item.longitude = kParis.longitude;
    // Found, but without a name: the position stands for it. Rome's answer is held back.
    Gate romeAnswer;
    // The item has a position but no place, so opening it asks for a name. Paris is answered at
    // once with a nameless hit, and the position written with four decimals becomes the name.
    platform.setHandler([&romeAnswer](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        if (call.latitude == kRome.latitude)
            romeAnswer.wait();
        return GeocoderReply::found({ FakePlatformGeocoder::item({}, {}, call.latitude, call.longitude) });
    });
    // Favourites are matched by position with a small tolerance. An offset of 2e-6 degrees is a
    // different place, while the 5e-7 on each axis used further down still counts as the same one.
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Near"), kParis.latitude + 2e-6, kParis.longitude) });
    InteractiveMapEditorView &view = open(item);
    finishLookups();
    ASSERT_EQ(view.resolvedPlaceName(), QStringLiteral("48.8566, 2.3522"));
    EXPECT_FALSE(view.isFavorite()); // 2e-6 away is another place
    EXPECT_EQ(view.favoriteButton()->toolTip(), QStringLiteral("Add to Favourites"));

    // The button follows the list wherever it changes, the settings card included.
    QList<FavoritePlace> places = settings.favoritePlaces();
    // Adds a match to the list directly in the settings while the sheet is open. The heart has to
    // change without any action in the sheet and without events being run in between.
    places.append(FavoritePlace(QStringLiteral("Old duplicate"), kParis.latitude + 5e-7, kParis.longitude - 5e-7));
    settings.setFavoritePlaces(places);
    EXPECT_TRUE(view.isFavorite());
    EXPECT_EQ(view.favoriteButton()->toolTip(), QStringLiteral("Remove from Favourites"));

    view.favoriteButton()->click();
    // Removing takes out what matches the pin's position, so the list shrinks from two entries to
    // one and "Near" survives.
    ASSERT_EQ(settings.favoritePlaces().size(), 1);
    EXPECT_EQ(settings.favoritePlaces()[0].name, QStringLiteral("Near"));
    EXPECT_FALSE(view.isFavorite());

    view.favoriteButton()->click();
    ASSERT_EQ(settings.favoritePlaces().size(), 2);
    // New favourites go to the end of the list, hence index 1 after "Near". The position is stored
    // exactly, even though the name shows it rounded.
    FavoritePlace added = settings.favoritePlaces()[1];
    EXPECT_EQ(added.name, QStringLiteral("48.8566, 2.3522"));
    EXPECT_EQ(added.latitude, kParis.latitude);
    EXPECT_EQ(added.longitude, kParis.longitude);
    EXPECT_TRUE(view.isFavorite());
    EXPECT_EQ(view.favoriteButton()->toolTip(), QStringLiteral("Remove from Favourites"));
    EXPECT_TRUE(view.isVisible()); // the sheet stays open

    // Moved: no name until the look-up answers, so the favourite is a "Pinned Location".
    search(QStringLiteral("41.9028, 12.4964"));
    // Rome's answer is still held, so this catches the moment when the pin has moved and has no
    // name yet.
    ASSERT_TRUE(view.resolvedPlaceName().isEmpty());
    view.favoriteButton()->click();
    ASSERT_EQ(settings.favoritePlaces().size(), 3);
    added = settings.favoritePlaces()[2];
    EXPECT_EQ(added.name, QStringLiteral("Pinned Location"));
    EXPECT_EQ(added.latitude, kRome.latitude);
    EXPECT_EQ(added.longitude, kRome.longitude);
    // Opened before the test ends, because the handler is waiting on this local gate.
    romeAnswer.open();
    finishLookups();
}

TEST_F(InteractiveMapEditorViewTest, CopyCommandsPutPlainTextOnTheClipboard)
{
    // French writes a decimal comma, so the clipboard text shows whether the coordinates are
    // formatted without regard to the locale: "-33.868800", not "-33,868800".
    LocaleScope french(QLocale(QLocale::French, QLocale::France));
    Gate nameAnswer;
    platform.setHandler([&nameAnswer](const FakePlatformGeocoder::Call &) -> std::optional<GeocoderReply> {
        nameAnswer.wait();
        return GeocoderReply::found({});
    });
    ImageItem item = withModelPosition(queuedItem(QStringLiteral("a.jpg")));
    item.latitude = -33.8688;
    item.longitude = 151.2093;
    // The tags are part of the name. A label that guessed the format would render them as bold
    // text, so the plain format is checked, and the copy must contain them unchanged.
    item.detectedPlace = QStringLiteral("Sydney <b>Opera</b>");
    InteractiveMapEditorView &view = open(item);
    EXPECT_EQ(view.placeLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.coordinateLabel()->textFormat(), Qt::PlainText);

    triggerContextMenu(view.coordinateLabel());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("-33.868800, 151.209300"));
    triggerContextMenu(view.placeLabel());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Sydney <b>Opera</b>"));

    // The menu copies the position shown when it was opened.
    Q_EMIT view.coordinateLabel()->customContextMenuRequested({});
    // Opened without the helper, because the helper triggers the command at once and here the pin
    // has to move while the menu is open.
    auto *menu = view.findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Copy Coordinates"));
    search(QStringLiteral("48.8566, 2.3522"));
    // The pin is at Paris by now, but the text was fixed when the menu opened, so Sydney's
    // position is copied.
    menu->actions().first()->trigger();
    menu->close();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("-33.868800, 151.209300"));

    // A moved pin has no name until its look-up answers: an empty string is copied.
    ASSERT_TRUE(view.resolvedPlaceName().isEmpty());
    // The clipboard still holds the coordinates from the step before, so reading an empty string
    // shows that the command really replaced them.
    triggerContextMenu(view.placeLabel());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    nameAnswer.open();
    finishLookups();
}

TEST_F(InteractiveMapEditorViewTest, OpenIsRefusedForAnIdNotInTheQueue)
{
    // The queue is not empty, so the refusal can only come from the unknown id. The search through
    // the window's children then shows that no half-built sheet was left behind.
    manager.setImageItems({ queuedItem(QStringLiteral("a.jpg")) });
    EXPECT_EQ(InteractiveMapEditorView::open(&window, manager, settings, QUuid::createUuid()), nullptr);
    settle();
    EXPECT_TRUE(window.findChildren<InteractiveMapEditorView *>().isEmpty());
}

// Saves the sheet as a user sees it, over the offline base map, for review. Runs only when
// TESMORA_SCREENSHOT_DIR names a folder (under xvfb-run for a real window).
TEST_F(InteractiveMapEditorViewTest, Screenshot)
{
    const QString dir = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    TesmoraApp::applyAppearance(*qApp);
    ImageItem item = withModelPosition(photo(QStringLiteral("IMG_2041.jpg"), ProcessStatus::analyzed));
    item.detectedPlace = QStringLiteral("Île de la Cité, Paris, France");
    // Sits exactly at the pin's position, so the heart is shown in its active state in the
    // picture.
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), kParis.latitude, kParis.longitude) });
    InteractiveMapEditorView &view = open(item);
    ASSERT_TRUE(processEventsUntil([&] { return view.hasThumbnail(); }));
    // Creates missing parent folders too, and succeeds if the folder is already there. The save
    // below would fail without it.
    QDir().mkpath(dir);
    ASSERT_TRUE(view.grab().save(dir + QStringLiteral("/pin-editor.png")));
}
