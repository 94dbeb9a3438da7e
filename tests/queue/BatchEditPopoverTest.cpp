/*
 * Drives the batch edit popover through its own widgets and checks what Apply writes into the
 * queue manager. The fixture queues four items and selects the first three, so a test can also
 * show that the fourth stays as it was. A test opens the popover, picks a segment for the date and
 * one for the location, presses a button and reads the items back from the manager. Closing
 * destroys the popover, which the fixture follows through a QPointer, so the reference that open()
 * returns is dead from then on.
 */
#include "Tesmora/queue/BatchEditPopover.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/queue/CoordinateFields.h"
#include "tests/queue/PopoverTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {

// Midnight UTC, the same form in which Apply stores a picked day.
const QDateTime kMay1991(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);

class BatchEditPopoverTest : public PopoverTest {
protected:
    // Four results of an earlier run; the first three are selected.
    BatchEditPopoverTest()
    {
        QList<ImageItem> queue;
        // The statuses differ so that the move to analyzed shows from pending, completed and
        // failed alike.
        const ProcessStatus statuses[] = { ProcessStatus::pending, ProcessStatus::completed, ProcessStatus::failed,
            ProcessStatus::completed };
        for (int i = 0; i < 4; ++i) {
            ImageItem item = queuedItem(QStringLiteral("IMG_%1.jpg").arg(i), statuses[i]);
            item.detectedDate = kMay1991;
            item.detectedDateString = QStringLiteral("1991-05-01");
            item.dateExplanation = QStringLiteral("a poster");
            item.dateCertainty = 60;
            item.detectedPlace = QStringLiteral("Rome");
            item.geocodedPlace = QStringLiteral("Rome, Lazio, Italy");
            item.latitude = 41.9;
            item.longitude = 12.5;
            // Both switches start on, so a false after Apply can only come from the edit.
            item.saveDate = item.saveLocation = true;
            queue.append(item);
        }
        // Kept with its ids, so a test can put the queue back and the ids in selected still match.
        initial = queue;
        manager.setImageItems(queue);
        selected = { queue[0].id(), queue[1].id(), queue[2].id() };
    }

    BatchEditPopover &open(QSet<QUuid> ids)
    {
        popover = BatchEditPopover::open(anchor, manager, settings, std::move(ids));
        settle();
        EXPECT_TRUE(popover->isVisible());
        return *popover;
    }

    BatchEditPopover &open() { return open(selected); }
    // Looked up anew on each call, so it shows what the last Apply left in the manager.
    const ImageItem &item(int i) const { return manager.imageItems().at(i); }
    // The QPointer turns null when the popover object is destroyed; a popover that is merely
    // hidden does not count as closed.
    bool closed() const { return popover.isNull(); }

    // The fourth item, never selected, is as it was.
    void expectOutsiderUntouched() const
    {
        const ImageItem &outsider = item(3);
        EXPECT_EQ(outsider.status, ProcessStatus::completed);
        EXPECT_EQ(outsider.detectedDate, kMay1991);
        EXPECT_EQ(outsider.dateExplanation, QStringLiteral("a poster"));
        EXPECT_EQ(outsider.latitude, 41.9);
        EXPECT_TRUE(outsider.saveDate && outsider.saveLocation);
    }

    QList<ImageItem> initial;
    QSet<QUuid> selected;
    QPointer<BatchEditPopover> popover;
};

} // namespace

TEST_F(BatchEditPopoverTest, OpensOnDoNotChangeWithTheCountInTheTitle)
{
    BatchEditPopover &batch = open();
    EXPECT_EQ(batch.titleLabel()->text(), QStringLiteral("Batch Edit (3 items)"));
    EXPECT_EQ(segments(batch.dateActionPicker()),
        (QStringList { QStringLiteral("Do Not Change"), QStringLiteral("Set Date"), QStringLiteral("Remove Date") }));
    EXPECT_EQ(segments(batch.locationActionPicker()),
        (QStringList {
            QStringLiteral("Do Not Change"), QStringLiteral("Set Coordinates"), QStringLiteral("Remove Location") }));
    // Actions are segment indexes: 0 leaves a half alone, 1 sets it, 2 removes it.
    EXPECT_EQ(batch.dateAction(), 0);
    EXPECT_EQ(batch.locationAction(), 0);
    EXPECT_FALSE(batch.dayPicker()->isVisible());
    EXPECT_FALSE(batch.coordinateFields()->isVisible());
    choose(batch.dateActionPicker(), 1);
    choose(batch.locationActionPicker(), 1);
    EXPECT_TRUE(batch.dayPicker()->isVisible());
    // The three items share a date and a position, yet the editors do not take them over: the day
    // starts at today and the coordinates start empty.
    EXPECT_EQ(batch.dayPicker()->date(), QDate::currentDate());
    EXPECT_TRUE(batch.coordinateFields()->isVisible());
    EXPECT_EQ(batch.coordinateFields()->latitudeField()->text(), QString());
    EXPECT_EQ(batch.coordinateFields()->longitudeField()->text(), QString());
    // Closed first, because open() points the one QPointer at the next popover.
    batch.close();
    settle();

    // Plural also for one row.
    EXPECT_EQ(open({ item(0).id() }).titleLabel()->text(), QStringLiteral("Batch Edit (1 items)"));
}

TEST_F(BatchEditPopoverTest, EachPairOfActionsReachesTheSelectedItemsOnly)
{
    // Each row gives the two actions and what every selected item must hold afterwards; nullopt
    // means the value was cleared. In the last row the picked 11 June 2010 becomes "2010-06-11"
    // with saveDate on, while the latitude goes and removeLocation comes on.
    const struct {
        const char *name;
        int dateAction;
        int locationAction;
        std::optional<QString> day;
        bool saveDate;
        bool removeDate;
        std::optional<double> latitude;
        bool saveLocation;
        bool removeLocation;
    } cases[] = {
        { "nothing changes", 0, 0, QStringLiteral("1991-05-01"), true, false, 41.9, true, false },
        { "set both", 1, 1, QStringLiteral("2010-06-11"), true, false, -33.9249, true, false },
        { "remove both", 2, 2, std::nullopt, false, true, std::nullopt, false, true },
        { "set the date, remove the position", 1, 2, QStringLiteral("2010-06-11"), true, false, std::nullopt, false,
            true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs the starting queue, as the row before has changed the selected items.
        manager.setImageItems(initial);

        BatchEditPopover &batch = open();
        choose(batch.dateActionPicker(), c.dateAction);
        choose(batch.locationActionPicker(), c.locationAction);
        if (c.dateAction == 1)
            batch.dayPicker()->setDate(QDate(2010, 6, 11));
        if (c.locationAction == 1)
            batch.coordinateFields()->setTexts(QStringLiteral("-33.9249"), QStringLiteral("18.4241"));
        click(batch.applyButton());
        EXPECT_TRUE(closed());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // Apply sets this status even in the row where neither half changes.
            EXPECT_EQ(item(i).status, ProcessStatus::analyzed);
            EXPECT_EQ(item(i).detectedDateString, c.day);
            EXPECT_EQ(item(i).saveDate, c.saveDate);
            EXPECT_EQ(item(i).removeDate, c.removeDate);
            EXPECT_EQ(item(i).latitude, c.latitude);
            EXPECT_EQ(item(i).saveLocation, c.saveLocation);
            EXPECT_EQ(item(i).removeLocation, c.removeLocation);
            EXPECT_EQ(item(i).detectedPlace, QStringLiteral("Rome")) << "place names stay";
            EXPECT_EQ(item(i).geocodedPlace, QStringLiteral("Rome, Lazio, Italy"));
            if (c.dateAction == 1) {
                EXPECT_EQ(item(i).detectedDate, QDateTime(QDate(2010, 6, 11), QTime(0, 0), Qt::UTC));
            }
            if (c.dateAction == 0) {
                EXPECT_EQ(item(i).dateExplanation, QStringLiteral("a poster"));
            }
        }
        expectOutsiderUntouched();
    }

    // "Set Coordinates" with both fields empty clears the positions, unmarked.
    BatchEditPopover &batch = open();
    choose(batch.locationActionPicker(), 1);
    click(batch.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_FALSE(item(0).latitude);
    EXPECT_FALSE(item(0).saveLocation);
    // The last row of the table left removeLocation on, so this shows that setting coordinates,
    // even empty ones, lifts the removal mark.
    EXPECT_FALSE(item(0).removeLocation);
    EXPECT_EQ(item(0).detectedPlace, QStringLiteral("Rome"));
    expectOutsiderUntouched();

    // Ids that left the queue are skipped.
    open({ QUuid::createUuid() });
    choose(popover->dateActionPicker(), 2);
    click(popover->applyButton());
    EXPECT_TRUE(closed());
    expectOutsiderUntouched();
}

TEST_F(BatchEditPopoverTest, CoordinatesThatAreNoCoordinatesKeepThePopoverOpen)
{
    BatchEditPopover &batch = open();
    choose(batch.locationActionPicker(), 1);
    CoordinateFields *fields = batch.coordinateFields();
    // A longitude may not pass 180, so 190 is refused while 45.0 stands; one bad field holds back
    // the whole edit.
    fields->setTexts(QStringLiteral("45.0"), QStringLiteral("190"));
    click(batch.applyButton());
    ASSERT_FALSE(closed());
    EXPECT_FALSE(CoordinateFields::isMarked(fields->latitudeField()));
    EXPECT_TRUE(CoordinateFields::isMarked(fields->longitudeField()));
    EXPECT_EQ(item(0).latitude, 41.9);
    EXPECT_EQ(item(0).status, ProcessStatus::pending) << "nothing applied";

    // The paste rule of the single edit: a pasted pair fills both fields.
    QApplication::clipboard()->setText(QStringLiteral("-22.9519, -43.2105"));
    fields->latitudeField()->setFocus();
    // With the old text selected, the paste replaces 45.0 instead of being added to it.
    fields->latitudeField()->selectAll();
    QTest::keyClick(fields->latitudeField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(fields->latitudeField()->text(), QStringLiteral("-22.9519"));
    EXPECT_EQ(fields->longitudeField()->text(), QStringLiteral("-43.2105"));
    // Filling the longitude from the pair also lifts the mark that 190 had earned.
    EXPECT_FALSE(CoordinateFields::isMarked(fields->longitudeField()));
    click(batch.applyButton());
    EXPECT_TRUE(closed());
    EXPECT_EQ(item(2).latitude, -22.9519);
    EXPECT_EQ(item(2).longitude, -43.2105);
    EXPECT_TRUE(item(2).saveLocation);
    expectOutsiderUntouched();
}

TEST_F(BatchEditPopoverTest, TheModeHidesAHalfAndApplyLeavesIt)
{
    {
        SCOPED_TRACE("date only");
        settings.setProcessingMode(ProcessingMode::dateOnly);
        BatchEditPopover &batch = open();
        EXPECT_TRUE(batch.dateSection()->isVisible());
        EXPECT_FALSE(batch.locationSection()->isVisible());
        choose(batch.dateActionPicker(), 2);
        click(batch.applyButton());
        EXPECT_TRUE(item(0).removeDate);
        EXPECT_EQ(item(0).latitude, 41.9);
        EXPECT_TRUE(item(0).saveLocation);
    }
    {
        SCOPED_TRACE("location only, the date choice made before the mode changed");
        settings.setProcessingMode(ProcessingMode::both);
        manager.setImageItems(initial);
        BatchEditPopover &batch = open();
        choose(batch.dateActionPicker(), 1);
        choose(batch.locationActionPicker(), 2);
        // The popover follows the setting while it is open: the date section disappears although
        // Set Date is still chosen in it.
        settings.setProcessingMode(ProcessingMode::locationOnly);
        settle();
        EXPECT_FALSE(batch.dateSection()->isVisible());
        EXPECT_TRUE(batch.locationSection()->isVisible());
        click(batch.applyButton());
        EXPECT_TRUE(item(1).removeLocation);
        EXPECT_FALSE(item(1).latitude);
        // Set Date would have stored today; the old date shows that Apply passed over the hidden
        // half.
        EXPECT_EQ(item(1).detectedDate, kMay1991);
        EXPECT_EQ(item(1).dateExplanation, QStringLiteral("a poster"));
    }
    expectOutsiderUntouched();
}

TEST_F(BatchEditPopoverTest, CancelAndEscapeApplyNothing)
{
    // The queue is not reset between the rounds, as neither way out may change it. Both halves are
    // set to removal so that an edit applied by mistake would clear the date and the latitude.
    for (bool escape : { false, true }) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        BatchEditPopover &batch = open();
        choose(batch.dateActionPicker(), 2);
        choose(batch.locationActionPicker(), 2);
        if (escape)
            QTest::keyClick(&batch, Qt::Key_Escape);
        else
            click(batch.cancelButton());
        // Events run before closed() is asked, so that the popover's destruction can complete.
        settle();
        EXPECT_TRUE(closed());
        EXPECT_EQ(item(0).status, ProcessStatus::pending);
        EXPECT_EQ(item(0).detectedDate, kMay1991);
        EXPECT_EQ(item(0).latitude, 41.9);
    }
}
