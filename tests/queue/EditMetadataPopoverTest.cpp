/*
 * Drives the popover that edits one queued image: the test sets the widgets, presses a button and
 * reads the item back from the queue manager. open() puts the given item first in a fresh queue,
 * which is where edited() looks for it. Nothing reaches the item before Apply, which sends the
 * visible halves and the hint together or, when a coordinate is refused, none of them. Look-ups
 * run asynchronously against fake geocoders, so those tests wait on a future while events are
 * processed. Closing destroys the popover, after which references into it must not be used.
 */
#include "Tesmora/queue/EditMetadataPopover.h"

#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/presentation/ActivitySpinner.h"
#include "Tesmora/queue/CoordinateFields.h"
#include "tests/queue/PopoverTestSupport.h"
#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TimeZoneScope.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include <semaphore>

#include <time.h>

namespace {

// Whole days are stored as midnight UTC, whatever the local time zone.
const QDateTime kMay1991(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);

class EditMetadataPopoverTest : public PopoverTest {
protected:
    EditMetadataPopoverTest()
    {
        // The fake server is a member and so exists before this body runs; its address has to be
        // set before a test starts a look-up.
        GeocodingManager::setNominatimEndpoint(nominatim.baseUrl(), QStringLiteral("tests@example.org"));
        // The cache belongs to the class, not to an object, so answers from one test would
        // otherwise be found by the next.
        GeocodingManager::clearCache();
    }

    // A result from an earlier run: a date, a place and a position, with their explanations.
    static ImageItem analysed(const QString &name)
    {
        ImageItem item = queuedItem(name);
        item.detectedDate = kMay1991;
        item.detectedDateString = QStringLiteral("1991-05-01");
        item.dateExplanation = QStringLiteral("a poster");
        item.dateCertainty = 60;
        item.detectedPlace = QStringLiteral("Rome");
        item.geocodedPlace = QStringLiteral("Rome, Lazio, Italy");
        item.latitude = 41.9;
        item.longitude = 12.5;
        item.locationExplanation = QStringLiteral("the Colosseum");
        // This helper sets neither save switch; a test that needs one on sets it itself. The
        // certainties 60 and 40 differ to tell the two halves apart.
        item.locationCertainty = 40;
        return item;
    }

    // By value: the item may be a reference into the queue that this replaces.
    EditMetadataPopover &open(ImageItem item)
    {
        manager.setImageItems({ item, queuedItem(QStringLiteral("other.jpg")) });
        popover = EditMetadataPopover::open(anchor, manager, settings, item.id());
        EXPECT_NE(popover, nullptr);
        settle();
        EXPECT_TRUE(popover->isVisible());
        // No part of it opened as a window of its own.
        for (QWidget *window : QApplication::topLevelWidgets())
            EXPECT_TRUE(!window->isVisible() || window == &host || window == popover)
                << window->metaObject()->className();
        return *popover;
    }

    // Relies on open() placing the edited item at index 0; read it again after each Apply.
    const ImageItem &edited() const { return manager.imageItems().at(0); }
    bool closed() const { return popover.isNull(); }

    // Sends real key events, which QLineEdit reports as edits by the user, unlike a setText()
    // call. Selecting the old text first makes the new text replace it.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    ManualClock clock;
    FakeNominatim nominatim;
    FakePlatformGeocoder platform;
    QPointer<EditMetadataPopover> popover;
};

} // namespace

TEST_F(EditMetadataPopoverTest, InitialChoicesComeFromTheItem)
{
    // Action 0 saves, 1 keeps the original, 2 removes. The picker starts on removal if that mark
    // is set, else on saving if there is a detected value, else on keeping. With saveDate and
    // removeDate both on the result is 2. A position known only from existingLatitude and
    // existingLongitude is not a detected one, hence 1 in the last row.
    const struct {
        const char *name;
        std::function<void(ImageItem &)> change;
        int dateAction;
        int locationAction;
    } cases[] = {
        { "a result below the threshold is offered for saving", [](ImageItem &) {}, 0, 0 },
        { "switches set", [](ImageItem &i) { i.saveDate = i.saveLocation = true; }, 0, 0 },
        { "removals win", [](ImageItem &i) { i.saveDate = i.removeDate = i.removeLocation = true; }, 2, 2 },
        { "nothing detected",
            [](ImageItem &i) {
                i.detectedDate.reset();
                i.latitude.reset();
                i.longitude.reset();
            },
            1, 1 },
        { "only the file's own position",
            [](ImageItem &i) {
                i.latitude.reset();
                i.longitude.reset();
                i.existingLatitude = 48.1;
                i.existingLongitude = 11.6;
            },
            0, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
        c.change(item);
        EditMetadataPopover &edit = open(item);
        EXPECT_EQ(edit.dateAction(), c.dateAction);
        EXPECT_EQ(edit.locationAction(), c.locationAction);
        EXPECT_EQ(edit.dayPicker()->isVisible(), c.dateAction == 0);
        EXPECT_EQ(edit.locationDetails()->isVisible(), c.locationAction == 0);
        edit.close();
        settle();
    }

    // The fields as the item holds them.
    ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
    item.hint = QStringLiteral("  a wedding in Umbria ");
    EditMetadataPopover &edit = open(item);
    EXPECT_EQ(segments(edit.dateActionPicker()),
        (QStringList { QStringLiteral("Save Date"), QStringLiteral("Keep Original"), QStringLiteral("Remove Date") }));
    EXPECT_EQ(segments(edit.locationActionPicker()),
        (QStringList { QStringLiteral("Save Coords"), QStringLiteral("Keep Original"), QStringLiteral("Remove Loc") }));
    EXPECT_EQ(edit.fileNameLabel()->text(), QStringLiteral("IMG_0001.jpg"));
    EXPECT_EQ(edit.dayPicker()->date(), QDate(1991, 5, 1));
    EXPECT_EQ(edit.placeField()->text(), QStringLiteral("Rome"));
    // Fields show six decimals, so 41.9 reads 41.900000.
    EXPECT_EQ(edit.coordinateFields()->latitudeField()->text(), QStringLiteral("41.900000"));
    EXPECT_EQ(edit.coordinateFields()->longitudeField()->text(), QStringLiteral("12.500000"));
    EXPECT_TRUE(edit.resolvedLabel()->isVisible());
    EXPECT_EQ(edit.resolvedLabel()->text(), QStringLiteral("Resolved: Rome, Lazio, Italy"));
    // Names come from a geocoder, so a tag in one has to appear as text rather than be rendered.
    EXPECT_EQ(edit.resolvedLabel()->textFormat(), Qt::PlainText);
    // Blanks at either end are part of the hint and are shown as they are.
    EXPECT_EQ(edit.hintField()->text(), item.hint);
    EXPECT_FALSE(edit.favouritesButton()->isVisible()) << "no favourites yet";
    // The choice of a half survives a switch away and back.
    choose(edit.dateActionPicker(), 1);
    EXPECT_FALSE(edit.dayPicker()->isVisible());
    choose(edit.dateActionPicker(), 0);
    EXPECT_EQ(edit.dayPicker()->date(), QDate(1991, 5, 1));
    edit.close();
    settle();

    // Nothing detected: "Save Date" offers today.
    ImageItem bare = queuedItem(QStringLiteral("IMG_0002.jpg"), ProcessStatus::pending);
    EditMetadataPopover &fresh = open(bare);
    EXPECT_EQ(fresh.coordinateFields()->latitudeField()->text(), QString());
    EXPECT_FALSE(fresh.resolvedLabel()->isVisible());
    choose(fresh.dateActionPicker(), 0);
    EXPECT_TRUE(fresh.dayPicker()->isVisible());
    EXPECT_EQ(fresh.dayPicker()->date(), QDate::currentDate());

    // For an id that is not in the queue no popover is made, so callers have to expect null.
    EXPECT_EQ(EditMetadataPopover::open(anchor, manager, settings, QUuid::createUuid()), nullptr);
}

TEST_F(EditMetadataPopoverTest, EachDateActionSendsItsEditAndClosesThePopover)
{
    // Saving stores the picked day. Keeping and removing both clear the detected date, and only
    // removeDate tells them apart.
    const struct {
        int action;
        std::optional<QString> day;
        bool saveDate;
        bool removeDate;
    } cases[] = {
        { 0, QStringLiteral("2004-08-15"), true, false },
        { 1, std::nullopt, false, false },
        { 2, std::nullopt, false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
        item.status = ProcessStatus::completed;
        EditMetadataPopover &edit = open(item);
        choose(edit.dateActionPicker(), c.action);
        if (c.action == 0)
            edit.dayPicker()->setDate(QDate(2004, 8, 15));
        click(edit.applyButton());
        EXPECT_TRUE(closed());
        EXPECT_EQ(edited().detectedDateString, c.day);
        EXPECT_EQ(edited().detectedDate.has_value(), c.day.has_value());
        // A day the user confirmed counts as certain: the earlier 60 becomes 100, and the
        // explanation of the old guess goes. Without a day there is no certainty either.
        EXPECT_EQ(edited().dateCertainty, c.day ? std::optional(100) : std::nullopt);
        EXPECT_FALSE(edited().dateExplanation);
        EXPECT_EQ(edited().saveDate, c.saveDate);
        EXPECT_EQ(edited().removeDate, c.removeDate);
        EXPECT_EQ(edited().status, ProcessStatus::analyzed) << "back in the next write pass";
        // The location half went back as it stood.
        EXPECT_EQ(edited().latitude, 41.9);
        EXPECT_EQ(edited().detectedPlace, QStringLiteral("Rome"));
        EXPECT_EQ(edited().geocodedPlace, QStringLiteral("Rome, Lazio, Italy"));
        // The location picker opened on saving because the item has a position, so Apply turns on
        // a switch that analysed() had not set.
        EXPECT_TRUE(edited().saveLocation);
    }
}

TEST_F(EditMetadataPopoverTest, EachLocationActionSendsItsEdit)
{
    {
        SCOPED_TRACE("Save Coords with typed values");
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        type(edit.placeField(), QStringLiteral("Trastevere"));
        // Blanks around the number are ignored when it is read, so this gives 41.8897.
        type(edit.coordinateFields()->latitudeField(), QStringLiteral(" 41.8897 "));
        type(edit.coordinateFields()->longitudeField(), QStringLiteral("12.4663"));
        click(edit.applyButton());
        EXPECT_TRUE(closed());
        EXPECT_EQ(edited().detectedPlace, QStringLiteral("Trastevere"));
        EXPECT_EQ(edited().latitude, 41.8897);
        EXPECT_EQ(edited().longitude, 12.4663);
        EXPECT_EQ(edited().geocodedPlace, QStringLiteral("Rome, Lazio, Italy")) << "passed on unchanged";
        EXPECT_TRUE(edited().saveLocation);
        EXPECT_FALSE(edited().removeLocation);
        // Unlike the explanation of the date, this one outlives an edit of its half.
        EXPECT_EQ(edited().locationExplanation, QStringLiteral("the Colosseum"));
    }
    {
        SCOPED_TRACE("Save Coords with both fields and the place emptied");
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        edit.placeField()->clear();
        // Two empty fields are accepted as no position at all, and with nothing to save the switch
        // goes off. A single empty field is refused instead.
        edit.coordinateFields()->setTexts(QString(), QString());
        click(edit.applyButton());
        EXPECT_TRUE(closed());
        EXPECT_FALSE(edited().detectedPlace);
        EXPECT_FALSE(edited().latitude);
        EXPECT_FALSE(edited().longitude);
        EXPECT_FALSE(edited().saveLocation);
    }
    // Both actions drop the detected place and position from the item; only the removal mark
    // differs, and it comes on for 2 alone.
    for (int action : { 1, 2 }) {
        SCOPED_TRACE(action);
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        choose(edit.locationActionPicker(), action);
        EXPECT_FALSE(edit.locationDetails()->isVisible());
        click(edit.applyButton());
        EXPECT_TRUE(closed());
        EXPECT_FALSE(edited().detectedPlace);
        EXPECT_FALSE(edited().latitude);
        EXPECT_FALSE(edited().geocodedPlace);
        EXPECT_FALSE(edited().saveLocation);
        EXPECT_EQ(edited().removeLocation, action == 2);
        EXPECT_EQ(edited().detectedDate, kMay1991) << "the date half went back as it stood";
    }
}

TEST_F(EditMetadataPopoverTest, ThePickedDayIsTheStoredDayInEveryTimeZone)
{
    for (const char *zone : { "Pacific/Honolulu", "UTC", "Pacific/Kiritimati" }) {
        SCOPED_TRACE(zone);
        // The scope needs a name: an unnamed object would end at the semicolon, before the popover
        // opens.
        const TimeZoneScope scope(zone);
        ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
        // In Honolulu, ten hours behind UTC, this moment is still 14:00 on 13 July, so a picker
        // fed with local time would show the wrong day.
        item.detectedDate = QDateTime(QDate(1985, 7, 14), QTime(0, 0), Qt::UTC);
        EditMetadataPopover &edit = open(item);
        EXPECT_EQ(edit.dayPicker()->date(), QDate(1985, 7, 14)) << "the stored day, not the local one";
        click(edit.applyButton());
        EXPECT_EQ(edited().detectedDateString, QStringLiteral("1985-07-14"));

        open(edited());
        popover->dayPicker()->setDate(QDate(2001, 2, 3));
        click(popover->applyButton());
        // Midnight of 3 February 2001 in Kiritimati, 14 hours ahead, is 10:00 UTC on 2 February;
        // storing the local midnight would therefore lose a day.
        EXPECT_EQ(edited().detectedDate, QDateTime(QDate(2001, 2, 3), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(edited().detectedDateString, QStringLiteral("2001-02-03"));
    }
}

TEST_F(EditMetadataPopoverTest, CoordinatesThatAreNoCoordinatesAreMarkedAndThePopoverStaysOpen)
{
    // The limits are 90 for the latitude and 180 for the longitude, with either sign. The words
    // nan and inf are refused although they can be read as floating-point values, and 1e400 is too
    // large for a double, whose greatest value is about 1.8e308. Only the offending field is
    // marked; where one field is empty and the other filled, it is the empty one.
    const struct {
        const char *latitude;
        const char *longitude;
        bool latitudeMarked;
        bool longitudeMarked;
    } cases[] = {
        { "north", "12.5", true, false },
        { "41.9", "12,5 east", false, true },
        { "91", "12.5", true, false },
        { "-90.5", "180.01", true, true },
        { "nan", "12.5", true, false },
        { "41.9", "inf", false, true },
        { "1e400", "12.5", true, false },
        { "41.9", "", false, true }, // half a position
        { "", "12.5", true, false },
        { "41.9x", "12.5", true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.latitude << "\", \"" << c.longitude << '"');
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        CoordinateFields *fields = edit.coordinateFields();
        fields->setTexts(QString::fromLatin1(c.latitude), QString::fromLatin1(c.longitude));
        edit.hintField()->setText(QStringLiteral("not yet"));
        click(edit.applyButton());
        // Stops the test here if the popover has closed, since the lines below use its widgets.
        ASSERT_FALSE(closed());
        EXPECT_TRUE(edit.isVisible());
        EXPECT_EQ(CoordinateFields::isMarked(fields->latitudeField()), c.latitudeMarked);
        EXPECT_EQ(CoordinateFields::isMarked(fields->longitudeField()), c.longitudeMarked);
        EXPECT_EQ(edited().latitude, 41.9) << "the item keeps its position";
        EXPECT_EQ(edited().dateCertainty, 60) << "nothing applied";
        EXPECT_EQ(edited().hint, QString()) << "nothing applied, the hint neither";
        edit.close();
        settle();
    }

    // Editing a marked field lifts its mark; good values then go through.
    EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
    CoordinateFields *fields = edit.coordinateFields();
    fields->setTexts(QStringLiteral("north"), QStringLiteral("12.5"));
    click(edit.applyButton());
    ASSERT_TRUE(CoordinateFields::isMarked(fields->latitudeField()));
    type(fields->latitudeField(), QStringLiteral("-33.8688"));
    EXPECT_FALSE(CoordinateFields::isMarked(fields->latitudeField()));
    click(edit.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_EQ(edited().latitude, -33.8688);
    EXPECT_EQ(edited().longitude, 12.5);

    // Out-of-range values matter only when coordinates are to be saved.
    EditMetadataPopover &removing = open(analysed(QStringLiteral("IMG_0001.jpg")));
    removing.coordinateFields()->setTexts(QStringLiteral("north"), QString());
    // Removal makes no use of the fields, so the bad text in them does not stop Apply.
    choose(removing.locationActionPicker(), 2);
    click(removing.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_TRUE(edited().removeLocation);
}

TEST_F(EditMetadataPopoverTest, APairIsSpreadOnPasteAndWhenEditingFinishesNeverWhileTyping)
{
    EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
    QLineEdit *latitude = edit.coordinateFields()->latitudeField();
    QLineEdit *longitude = edit.coordinateFields()->longitudeField();

    // Typed key by key, the text stays whole until editing finishes.
    latitude->setFocus();
    latitude->selectAll();
    for (const QChar ch : QStringLiteral("48.8584, 2.2945")) {
        QTest::keyClick(latitude, ch.toLatin1());
        // After the keys for "48.8584, 2" the field already holds a valid pair. Spreading it then
        // would set the longitude to 2 and pull the rest of the number out from under the user, so
        // the longitude must still be 12.500000 after every key.
        ASSERT_EQ(longitude->text(), QStringLiteral("12.500000")) << latitude->text().toStdString();
    }
    EXPECT_EQ(latitude->text(), QStringLiteral("48.8584, 2.2945"));
    // Return ends the editing and spreads the pair, but does not press Apply: the popover stays
    // open for the steps below.
    QTest::keyClick(latitude, Qt::Key_Return);
    EXPECT_EQ(latitude->text(), QStringLiteral("48.8584"));
    EXPECT_EQ(longitude->text(), QStringLiteral("2.2945"));

    // Pasted into either field, with blanks around the numbers, it is spread at once.
    QApplication::clipboard()->setText(QStringLiteral("  -33.8688 ,\t151.2093 \n"));
    longitude->setFocus();
    longitude->selectAll();
    // The paste goes into the longitude field, yet the first number lands in the latitude: the
    // order in the text decides, not the field.
    QTest::keyClick(longitude, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(latitude->text(), QStringLiteral("-33.8688"));
    EXPECT_EQ(longitude->text(), QStringLiteral("151.2093"));

    // Anything but two coordinates stays as typed.
    for (const char *text : { "1, 2, 3", "48.8584", "Paris, 2.2945", "48.8584,", "95, 2.2945" }) {
        // Each text fails as a pair for its own reason: three numbers, one number, a name, an
        // empty second part, and a latitude beyond 90.
        SCOPED_TRACE(text);
        // Known values in both fields, so that a spread would show as a longitude other than 20.
        edit.coordinateFields()->setTexts(QStringLiteral("10"), QStringLiteral("20"));
        QApplication::clipboard()->setText(QString::fromLatin1(text));
        latitude->setFocus();
        latitude->selectAll();
        QTest::keyClick(latitude, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(latitude, Qt::Key_Return);
        EXPECT_EQ(latitude->text(), QString::fromLatin1(text));
        EXPECT_EQ(longitude->text(), QStringLiteral("20"));
    }

    // A pair still in one field when Apply is pressed is taken as spread.
    edit.coordinateFields()->setTexts(QStringLiteral("35.6586, 139.7454"), QString());
    // Apply spreads the pair before it checks the fields. Otherwise the latitude text would be no
    // number and the longitude would be empty, and the popover would stay open.
    click(edit.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_EQ(edited().latitude, 35.6586);
    EXPECT_EQ(edited().longitude, 139.7454);
}

TEST_F(EditMetadataPopoverTest, LookUpFillsThePositionAndTheResolvedNameFromTheGeocoder)
{
    nominatim.addPlace(QStringLiteral("Eiffel Tower, Paris"), QStringLiteral("48.8582599"), QStringLiteral("2.2945006"),
        QStringLiteral("Tour Eiffel, Paris, France"));
    EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
    QPushButton *lookUp = edit.lookUpButton();
    EXPECT_TRUE(lookUp->isEnabled());
    type(edit.placeField(), QStringLiteral("   "));
    EXPECT_FALSE(lookUp->isEnabled()) << "blanks are no place";
    type(edit.placeField(), QStringLiteral("Eiffel Tower, Paris"));
    ASSERT_TRUE(lookUp->isEnabled());

    // No events between the press and the checks: the answer comes through the event loop.
    QTest::mouseClick(lookUp, Qt::LeftButton);
    EXPECT_TRUE(edit.isGeocoding());
    EXPECT_FALSE(lookUp->isEnabled());
    EXPECT_TRUE(edit.lookUpSpinner()->isVisible());
    EXPECT_EQ(lookUp->text(), QString());
    EXPECT_TRUE(edit.hintField()->isEnabled()) << "the other fields stay editable";
    // Events are processed until the future finishes; a plain wait would block the loop that
    // delivers the answer.
    ASSERT_TRUE(processEventsUntil([&] { return edit.lookUpFinished().isFinished(); }));

    EXPECT_FALSE(edit.isGeocoding());
    EXPECT_FALSE(edit.lookUpSpinner()->isVisible());
    EXPECT_EQ(lookUp->text(), QStringLiteral("Look Up"));
    EXPECT_EQ(edit.placeField()->text(), QStringLiteral("Eiffel Tower, Paris")) << "the user's text stays";
    // The answer is rounded to six decimals for display: 48.8582599 becomes 48.858260 and
    // 2.2945006 becomes 2.294501.
    EXPECT_EQ(edit.coordinateFields()->latitudeField()->text(), QStringLiteral("48.858260"));
    EXPECT_EQ(edit.coordinateFields()->longitudeField()->text(), QStringLiteral("2.294501"));
    EXPECT_EQ(edit.resolvedLabel()->text(), QStringLiteral("Resolved: Tour Eiffel, Paris, France"));
    // One query for the finished text: typing alone asks nothing.
    EXPECT_EQ(nominatim.queries(), std::vector<QString> { QStringLiteral("Eiffel Tower, Paris") });
    EXPECT_EQ(edited().latitude, 41.9) << "nothing reaches the item before Apply";

    click(edit.applyButton());
    EXPECT_EQ(edited().detectedPlace, QStringLiteral("Eiffel Tower, Paris"));
    // Apply reads the number back from the field, so the item gets the rounded 48.85826, not the
    // geocoder's 48.8582599.
    EXPECT_EQ(edited().latitude, 48.85826);
    EXPECT_EQ(edited().longitude, 2.294501);
    EXPECT_EQ(edited().geocodedPlace, QStringLiteral("Tour Eiffel, Paris, France"));

    // Nothing found: the fields stay, the spinner stops.
    EditMetadataPopover &again = open(analysed(QStringLiteral("IMG_0001.jpg")));
    type(again.placeField(), QStringLiteral("Nowhere at all"));
    click(again.lookUpButton());
    ASSERT_TRUE(processEventsUntil([&] { return again.lookUpFinished().isFinished(); }));
    EXPECT_FALSE(again.isGeocoding());
    EXPECT_EQ(again.coordinateFields()->latitudeField()->text(), QStringLiteral("41.900000"));
    EXPECT_EQ(again.resolvedLabel()->text(), QStringLiteral("Resolved: Rome, Lazio, Italy"));
}

TEST_F(EditMetadataPopoverTest, AnAnswerReachesOnlyAnOpenPopoverStillAskingForThatText)
{
    // The platform geocoder holds its answer until the test lets it go.
    std::counting_semaphore<8> gate(0);
    // acquire() blocks the thread that runs the handler until the test calls release(), so the
    // handler must run away from the main thread. Each look-up uses up one release. The position
    // differs from the item's 41.9 and 12.5, so a late answer that got through would show.
    platform.setHandler([&gate](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        gate.acquire();
        return GeocoderReply::found({ FakePlatformGeocoder::item(call.address, {}, 45.4371, 12.3326) });
    });

    EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
    type(edit.placeField(), QStringLiteral("Venice"));
    click(edit.lookUpButton());
    ASSERT_TRUE(edit.isGeocoding());
    // The user changes the place while the look-up runs: it is abandoned.
    QTest::keyClicks(edit.placeField(), QStringLiteral(" Beach"));
    EXPECT_FALSE(edit.isGeocoding());
    EXPECT_TRUE(edit.lookUpButton()->isEnabled());
    // Taken before the gate opens; the future of an abandoned look-up still finishes, which tells
    // the test when the late answer has been dealt with.
    const QFuture<void> abandoned = edit.lookUpFinished();
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return abandoned.isFinished(); }));
    EXPECT_EQ(edit.coordinateFields()->latitudeField()->text(), QStringLiteral("41.900000"));
    EXPECT_EQ(edit.resolvedLabel()->text(), QStringLiteral("Resolved: Rome, Lazio, Italy"));

    // A popover closed during its look-up is gone when the answer comes.
    type(edit.placeField(), QStringLiteral("Murano"));
    click(edit.lookUpButton());
    // Copied out now, because the popover cannot be asked for it after closing.
    const QFuture<void> orphaned = edit.lookUpFinished();
    edit.close();
    settle();
    ASSERT_TRUE(closed());
    gate.release();
    ASSERT_TRUE(processEventsUntil([&] { return orphaned.isFinished(); }));
    // One more round of events lets anything queued by the late answer run before the item is
    // checked.
    settle();
    EXPECT_EQ(edited().latitude, 41.9);
}

TEST_F(EditMetadataPopoverTest, ChoosingAFavouriteFillsThePlaceAndItsPosition)
{
    // The second name holds an ampersand and a tab, both of which have a meaning of their own in
    // menu texts.
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Grandma's House"), 52.520008, 13.404954),
        FavoritePlace(QStringLiteral("Fish & Chips\tShop"), 50.7184, -3.5339) });
    ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
    item.saveLocation = false; // offered for saving, not yet marked
    EditMetadataPopover &edit = open(item);
    ASSERT_TRUE(edit.favouritesButton()->isVisible());
    EXPECT_EQ(edit.favouritesButton()->text(), QStringLiteral("Choose Favourite"));
    const QList<QAction *> entries = edit.favouritesMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Grandma's House"));
    // Shown as the name reads, not as a mnemonic or a shortcut.
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Fish && Chips Shop"));

    entries[1]->trigger();
    settle();
    // The field gets the favourite's real name, with its single ampersand and its tab, not the
    // text prepared for the menu.
    EXPECT_EQ(edit.placeField()->text(), QStringLiteral("Fish & Chips\tShop"));
    EXPECT_EQ(edit.coordinateFields()->latitudeField()->text(), QStringLiteral("50.718400"));
    EXPECT_EQ(edit.coordinateFields()->longitudeField()->text(), QStringLiteral("-3.533900"));
    EXPECT_EQ(edit.resolvedLabel()->text(), QStringLiteral("Resolved: Fish & Chips\tShop"));
    EXPECT_EQ(edit.locationAction(), 0);

    // The list follows the settings while open.
    settings.setFavoritePlaces({});
    settle();
    EXPECT_FALSE(edit.favouritesButton()->isVisible());

    click(edit.applyButton());
    EXPECT_EQ(edited().detectedPlace, QStringLiteral("Fish & Chips\tShop"));
    EXPECT_EQ(edited().geocodedPlace, QStringLiteral("Fish & Chips\tShop"));
    EXPECT_EQ(edited().latitude, 50.7184);
    EXPECT_TRUE(edited().saveLocation);
}

TEST_F(EditMetadataPopoverTest, AHalfTheModeHidesIsLeftAsItIs)
{
    {
        SCOPED_TRACE("date only");
        settings.setProcessingMode(ProcessingMode::dateOnly);
        ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
        item.saveLocation = true;
        EditMetadataPopover &edit = open(item);
        EXPECT_TRUE(edit.dateSection()->isVisible());
        EXPECT_FALSE(edit.locationSection()->isVisible());
        choose(edit.dateActionPicker(), 2);
        click(edit.applyButton());
        EXPECT_TRUE(edited().removeDate);
        EXPECT_EQ(edited().detectedPlace, QStringLiteral("Rome"));
        EXPECT_EQ(edited().geocodedPlace, QStringLiteral("Rome, Lazio, Italy"));
        EXPECT_EQ(edited().latitude, 41.9);
        EXPECT_EQ(edited().longitude, 12.5);
        EXPECT_EQ(edited().locationCertainty, 40);
        EXPECT_TRUE(edited().saveLocation);
    }
    {
        SCOPED_TRACE("location only");
        settings.setProcessingMode(ProcessingMode::locationOnly);
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        EXPECT_FALSE(edit.dateSection()->isVisible());
        EXPECT_TRUE(edit.locationSection()->isVisible());
        choose(edit.locationActionPicker(), 2);
        click(edit.applyButton());
        EXPECT_TRUE(edited().removeLocation);
        EXPECT_EQ(edited().detectedDate, kMay1991);
        EXPECT_EQ(edited().detectedDateString, QStringLiteral("1991-05-01"));
        EXPECT_EQ(edited().dateExplanation, QStringLiteral("a poster"));
        EXPECT_EQ(edited().dateCertainty, 60);
        // The date picker would have started on saving, as the item has a date; had the hidden
        // half been sent, this switch would now be on and the certainty 100.
        EXPECT_FALSE(edited().saveDate);
        EXPECT_FALSE(edited().removeDate);
    }
    {
        SCOPED_TRACE("the mode changes while open");
        settings.setProcessingMode(ProcessingMode::both);
        EditMetadataPopover &edit = open(analysed(QStringLiteral("IMG_0001.jpg")));
        choose(edit.dateActionPicker(), 2);
        // Remove Date is already chosen when the mode changes, so Apply must go by the mode in
        // force when it is pressed, not by the one at opening.
        settings.setProcessingMode(ProcessingMode::locationOnly);
        settle();
        EXPECT_FALSE(edit.dateSection()->isVisible());
        click(edit.applyButton());
        EXPECT_FALSE(edited().removeDate) << "a hidden choice is not applied";
        EXPECT_EQ(edited().detectedDate, kMay1991);
    }
}

TEST_F(EditMetadataPopoverTest, TheHintIsStoredOnApplyOnly)
{
    ImageItem item = analysed(QStringLiteral("IMG_0001.jpg"));
    item.hint = QStringLiteral("old");
    {
        SCOPED_TRACE("Apply with both halves kept");
        EditMetadataPopover &edit = open(item);
        choose(edit.dateActionPicker(), 1);
        choose(edit.locationActionPicker(), 1);
        type(edit.hintField(), QStringLiteral(" Lake Como, 1950s "));
        click(edit.applyButton());
        EXPECT_EQ(edited().hint, QStringLiteral(" Lake Como, 1950s ")) << "as typed";
    }

    // Each way of leaving must discard the edit. The map button differs in that it also sends
    // openMapRequested with the id of the item.
    const struct {
        const char *name;
        std::function<void(EditMetadataPopover &)> leave;
    } ways[] = {
        { "Cancel", [](EditMetadataPopover &e) { click(e.cancelButton()); } },
        { "Escape", [](EditMetadataPopover &e) { QTest::keyClick(e.hintField(), Qt::Key_Escape); } },
        { "Open Map Pin Editor", [](EditMetadataPopover &e) { click(e.mapButton()); } },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        EditMetadataPopover &edit = open(item);
        // The spy keeps what it recorded after the popover is destroyed, so it can be read below.
        QSignalSpy mapWanted(&edit, &EditMetadataPopover::openMapRequested);
        type(edit.hintField(), QStringLiteral("changed my mind"));
        choose(edit.dateActionPicker(), 2);
        way.leave(edit);
        settle();
        EXPECT_TRUE(closed());
        EXPECT_EQ(edited().hint, QStringLiteral("old"));
        EXPECT_FALSE(edited().removeDate);
        // The row is recognised by its name, so renaming it to something that does not begin with
        // Open breaks this check.
        EXPECT_EQ(mapWanted.size(), QString::fromLatin1(way.name).startsWith(QLatin1String("Open")) ? 1 : 0);
        if (!mapWanted.isEmpty()) {
            EXPECT_EQ(mapWanted[0][0].toUuid(), item.id());
        }
    }

    // An item that left the queue meanwhile: Apply finds nothing to change.
    EditMetadataPopover &edit = open(item);
    // Replaces the queue under the open popover; its item id then matches nothing, and Apply
    // closes without adding the item back.
    manager.setImageItems({ queuedItem(QStringLiteral("other.jpg")) });
    type(edit.hintField(), QStringLiteral("gone"));
    click(edit.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_EQ(manager.imageItems().size(), 1);
    EXPECT_EQ(manager.imageItems()[0].hint, QString());
}
