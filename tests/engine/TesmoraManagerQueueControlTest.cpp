/*
 * Checks the engine's calls that change the queue from outside a run: removing, clearing, pausing,
 * switches, hints, spend, forward filling and passes. The fixture starts with three items in
 * different states; a test makes a call, reads the queue back by position and often counts
 * signals, since what is announced is part of the behaviour under test. Calls by id and by
 * position are both covered, including ids and positions that match no item. Nothing here analyses
 * a picture or writes one; the states a run would leave behind are set directly.
 */
#include "tests/support/TestableManager.h"

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Midnight in UTC, so that comparisons do not depend on the time zone of the machine.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC);
}

class QueueControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three items differ on purpose. a is analysed, the status queuedItem gives by
        // default, and alone has a cache hash; b is completed with its date switch on; c is
        // pending. The tests address them as positions 0, 1 and 2.
        ImageItem a = queuedItem(QStringLiteral("a.jpg"));
        a.cacheHash = QStringLiteral("hash-a");
        ImageItem b = queuedItem(QStringLiteral("b.jpg"), ProcessStatus::completed);
        b.saveDate = true;
        ImageItem c = queuedItem(QStringLiteral("c.jpg"), ProcessStatus::pending);
        manager.setImageItems({ a, b, c });
    }

    // Looks into the current queue at each call. Use the reference at once: after a change the
    // same position may hold another item.
    const ImageItem &item(qsizetype i) const { return manager.imageItems().at(i); }
    QUuid id(qsizetype i) const { return item(i).id(); }

    EngineServices countingServices()
    {
        EngineServices s = EngineServices::production();
        // Records the hash instead of touching the real cache, so a test can see exactly which
        // entries were dropped.
        s.invalidateCache = [this](const QString &hash) { invalidated.append(hash); };
        return s;
    }

    // Has to stand before the manager, whose services write into this list: members are built in
    // this order and destroyed in reverse.
    QStringList invalidated;
    TestableManager manager { countingServices() };
};

} // namespace

TEST_F(QueueControl, NewEngineIsIdleAndEmpty)
{
    const TesmoraManager fresh;
    EXPECT_TRUE(fresh.imageItems().isEmpty());
    EXPECT_FALSE(fresh.isProcessing() || fresh.isPaused() || fresh.isImporting());
    EXPECT_EQ(fresh.currentProgress(), 0);
    EXPECT_TRUE(fresh.currentProcessingFile().isEmpty());
    EXPECT_EQ(fresh.totalProcessedCount() + fresh.successfulCount() + fresh.failedCount(), 0);
    EXPECT_EQ(fresh.sessionSpend(), 0);
    EXPECT_FALSE(fresh.batchDuration() || fresh.batchStartTime());
}

TEST_F(QueueControl, RemoveKeepsTheOrderAndClearsPauseOnlyWhenTheQueueEmpties)
{
    manager.pauseProcessing();
    QSignalSpy items(&manager, &TesmoraManager::imageItemsChanged);
    // The ids are taken first because removing an item moves those behind it: last goes from
    // position 2 to 1.
    const QUuid first = id(0), last = id(2);
    manager.removeImage(id(1));
    ASSERT_EQ(manager.imageItems().size(), 2);
    EXPECT_EQ(id(0), first);
    EXPECT_EQ(id(1), last);
    EXPECT_TRUE(manager.isPaused());
    EXPECT_EQ(items.count(), 1);

    // An id that matches nothing leaves the queue alone and sends no signal, so the count stays at
    // 1.
    manager.removeImage(QUuid::createUuid());
    EXPECT_EQ(manager.imageItems().size(), 2);
    EXPECT_EQ(items.count(), 1);

    manager.removeImage(first);
    manager.removeImage(last);
    EXPECT_TRUE(manager.imageItems().isEmpty());
    EXPECT_FALSE(manager.isPaused());

    // On an empty queue even an unknown id clears the pause.
    manager.pauseProcessing();
    // The pause is lifted whenever the queue is empty after the call, not only when an item was
    // really removed.
    manager.removeImage(QUuid::createUuid());
    EXPECT_FALSE(manager.isPaused());
}

TEST_F(QueueControl, ClearAllResetsQueueAndCountersButNotTheRunOrItsSpendAndTimes)
{
    manager.setIsProcessing(true);
    manager.pauseProcessing();
    // Pausing switches processing off, so it is switched on again to have both flags up. Only then
    // can the test tell that clearAll lowers the pause and leaves the run alone.
    manager.setIsProcessing(true);
    manager.updateItemStatus(0, ProcessStatus::processing, QStringLiteral("a.jpg"));
    manager.setSessionSpend(0.25);
    const QDateTime start = day(2024, 1, 1);
    manager.setBatchStartTime(start);
    manager.setBatchDuration(12.5);

    manager.clearAll();
    EXPECT_TRUE(manager.imageItems().isEmpty());
    EXPECT_EQ(manager.currentProgress(), 0);
    EXPECT_TRUE(manager.currentProcessingFile().isEmpty());
    EXPECT_EQ(manager.totalProcessedCount() + manager.successfulCount() + manager.failedCount(), 0);
    EXPECT_FALSE(manager.isPaused());
    // The run's flag, spend, start time and duration outlive the queue. Code that clears the queue
    // in mid-run cannot take this call as a stop.
    EXPECT_TRUE(manager.isProcessing());
    EXPECT_EQ(manager.sessionSpend(), 0.25);
    EXPECT_EQ(manager.batchStartTime(), start);
    EXPECT_EQ(manager.batchDuration(), 12.5);
}

TEST_F(QueueControl, PauseAndStopOnlyChangeTheFlagsAndAnnounceEveryAssignment)
{
    QSignalSpy processing(&manager, &TesmoraManager::isProcessingChanged);
    QSignalSpy paused(&manager, &TesmoraManager::isPausedChanged);
    manager.setIsProcessing(true);
    manager.pauseProcessing();
    EXPECT_TRUE(manager.isPaused());
    EXPECT_FALSE(manager.isProcessing());
    manager.stopProcessing();
    EXPECT_FALSE(manager.isPaused() || manager.isProcessing());
    // Equal values are announced too.
    manager.stopProcessing();
    // Processing is assigned four times: on, off by the pause, and off by each of the two stops.
    // Paused is assigned three times: on, then off twice. The last stop changes no value and still
    // counts in both.
    EXPECT_EQ(processing.count(), 4);
    EXPECT_EQ(paused.count(), 3);
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
}

// A switch turns on when its value exists and the certainty is at least the threshold, and off
// when either fails. Without a certainty it stays as it was, and items that are not analysed are
// left alone. The date and the location are decided separately.
TEST_F(QueueControl, ThresholdRedecidesTheSaveSwitchesOfAnalysedItemsOnly)
{
    struct Case {
        const char *what;
        ProcessStatus status;
        std::optional<QDateTime> date;
        std::optional<int> dateCertainty;
        std::optional<double> latitude;
        std::optional<int> locationCertainty;
        bool saveDate, saveLocation; // before
        int threshold;
        bool expectDate, expectLocation;
    };
    // At threshold 80 a certainty of 80 passes and 79 does not. Threshold 0 lets a certainty of 0
    // through but still needs a value, so 100 without a date turns the switch off. Threshold 101
    // is out of reach even for 100.
    const Case cases[] = {
        { "both above", ProcessStatus::analyzed, day(1985, 6, 15), 90, 48.8, 85, false, false, 80, true, true },
        { "at the threshold", ProcessStatus::analyzed, day(1985, 6, 15), 80, 48.8, 80, false, false, 80, true, true },
        { "below", ProcessStatus::analyzed, day(1985, 6, 15), 79, 48.8, 10, true, true, 80, false, false },
        { "certainty without a date", ProcessStatus::analyzed, std::nullopt, 100, std::nullopt, 100, true, true, 0,
            false, false },
        { "no certainty keeps the switch", ProcessStatus::analyzed, day(1985, 6, 15), std::nullopt, 48.8, std::nullopt,
            true, false, 100, true, false },
        { "threshold 0", ProcessStatus::analyzed, day(1985, 6, 15), 0, 48.8, 0, false, false, 0, true, true },
        { "threshold above 100", ProcessStatus::analyzed, day(1985, 6, 15), 100, 48.8, 100, true, true, 101, false,
            false },
        { "completed untouched", ProcessStatus::completed, day(1985, 6, 15), 10, 48.8, 10, true, true, 80, true, true },
        { "pending untouched", ProcessStatus::pending, std::nullopt, 90, std::nullopt, 90, true, false, 80, true,
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImageItem x = queuedItem(QStringLiteral("x.jpg"), c.status);
        x.detectedDate = c.date;
        x.dateCertainty = c.dateCertainty;
        x.latitude = c.latitude;
        // Longitude goes with latitude, so a case has a whole position or none.
        x.longitude = c.latitude ? std::optional<double>(2.3) : std::nullopt;
        x.locationCertainty = c.locationCertainty;
        x.saveDate = c.saveDate;
        x.saveLocation = c.saveLocation;
        // Both removal switches start on, so the last check of the loop would notice if the
        // threshold touched them.
        x.removeDate = true;
        x.removeLocation = true;
        manager.setImageItems({ x });
        manager.updateCheckboxes(c.threshold);
        EXPECT_EQ(item(0).saveDate, c.expectDate);
        EXPECT_EQ(item(0).saveLocation, c.expectLocation);
        EXPECT_TRUE(item(0).removeDate && item(0).removeLocation);
    }
}

// The detected position equals the stored one, yet 20 against a threshold of 80 turns the switch
// off like any other.
TEST_F(QueueControl, ThresholdGivesNoExceptionForTheFilesOwnPosition)
{
    ImageItem x = queuedItem(QStringLiteral("x.jpg"));
    x.existingLatitude = x.latitude = 48.8566;
    x.existingLongitude = x.longitude = 2.3522;
    x.locationCertainty = 20;
    x.saveLocation = true; // as an analysis keeps it for the file's own position
    manager.setImageItems({ x });
    manager.updateCheckboxes(80);
    EXPECT_FALSE(item(0).saveLocation);
}

TEST_F(QueueControl, TogglingASwitchOfACompletedItemMakesItAnalysedAgain)
{
    manager.toggleSaveDate(id(1));
    EXPECT_FALSE(item(1).saveDate);
    EXPECT_EQ(item(1).status, ProcessStatus::analyzed);
    // Toggling back restores the switch but not the completed status. The item counts as having
    // unsaved work even though its switches are as they were.
    manager.toggleSaveDate(id(1));
    EXPECT_TRUE(item(1).saveDate);
    EXPECT_EQ(item(1).status, ProcessStatus::analyzed);

    manager.toggleSaveLocation(id(2));
    EXPECT_TRUE(item(2).saveLocation);
    EXPECT_FALSE(item(2).saveDate);
    // Only a completed item changes its status here; a pending one has no result yet and stays
    // pending.
    EXPECT_EQ(item(2).status, ProcessStatus::pending);

    QSignalSpy items(&manager, &TesmoraManager::imageItemsChanged);
    manager.toggleSaveLocation(QUuid::createUuid());
    manager.toggleSaveDate(QUuid::createUuid());
    EXPECT_EQ(items.count(), 0);
}

TEST_F(QueueControl, RestoreTurnsOffOnlyItsOwnHalfsTwoSwitches)
{
    ImageItem reviewed = queuedItem(QStringLiteral("r.jpg"), ProcessStatus::completed);
    // Text without a detectedDate, as for a date that cannot be pinned to a day. The check below
    // makes sure that restoring does not fill one in.
    reviewed.detectedDateString = QStringLiteral("spring 1991");
    reviewed.dateCertainty = 70;
    reviewed.dateExplanation = QStringLiteral("blossom");
    reviewed.dateIsInherited = true;
    reviewed.removeDate = true;
    reviewed.saveDate = true;
    reviewed.latitude = 41.9;
    reviewed.longitude = 12.5;
    reviewed.locationCertainty = 60;
    reviewed.locationExplanation = QStringLiteral("domes");
    reviewed.detectedPlace = QStringLiteral("Rome");
    reviewed.saveLocation = true;
    reviewed.removeLocation = true;
    manager.setImageItems({ reviewed });
    QSignalSpy changed(&manager, &TesmoraManager::itemChanged);

    manager.restoreDate(reviewed.id());
    // A copy, so the checks look at one moment of the item; it has to be fetched again after the
    // next call.
    ImageItem after = manager.imageItems().at(0);
    EXPECT_FALSE(after.saveDate);
    EXPECT_FALSE(after.removeDate);
    EXPECT_EQ(after.status, ProcessStatus::analyzed); // so the next pass writes the file again
    // Nothing else of the date half, nothing of the other half.
    EXPECT_EQ(after.detectedDateString, QStringLiteral("spring 1991"));
    EXPECT_FALSE(after.detectedDate.has_value());
    EXPECT_EQ(after.dateCertainty, 70);
    EXPECT_EQ(after.dateExplanation, QStringLiteral("blossom"));
    EXPECT_TRUE(after.dateIsInherited);
    // The location half had both switches on and keeps them, which shows that each call reaches
    // only its own half.
    EXPECT_TRUE(after.saveLocation);
    EXPECT_TRUE(after.removeLocation);
    EXPECT_EQ(changed.count(), 1);

    manager.restoreLocation(reviewed.id());
    after = manager.imageItems().at(0);
    // Only the switches go off. The position, its certainty and its explanation stay, so the
    // finding is still there if the user wants to save it after all.
    EXPECT_FALSE(after.saveLocation);
    EXPECT_FALSE(after.removeLocation);
    EXPECT_EQ(after.latitude, 41.9);
    EXPECT_EQ(after.longitude, 12.5);
    EXPECT_EQ(after.locationCertainty, 60);
    EXPECT_EQ(after.locationExplanation, QStringLiteral("domes"));
    EXPECT_EQ(after.detectedPlace, QStringLiteral("Rome"));
    EXPECT_EQ(after.dateCertainty, 70);

    QSignalSpy items(&manager, &TesmoraManager::imageItemsChanged);
    manager.restoreDate(QUuid::createUuid());
    manager.restoreLocation(QUuid::createUuid());
    EXPECT_EQ(items.count(), 0);
}

TEST_F(QueueControl, HintIsStoredUntrimmed)
{
    manager.updateItemHint(id(0), QStringLiteral("  near the lake \n"));
    EXPECT_EQ(item(0).hint, QStringLiteral("  near the lake \n"));
    // A null string clears the hint; no separate call is needed.
    manager.updateItemHint(id(0), QString());
    EXPECT_TRUE(item(0).hint.isEmpty());
}

TEST_F(QueueControl, ClearingAnItemsCacheDropsItsEntryAndLeavesTheItem)
{
    manager.clearItemCache(id(0));
    manager.clearItemCache(id(1)); // empty hash: nothing to drop
    manager.clearItemCache(QUuid::createUuid());
    // Of three calls one reaches the service: b has no hash and the random id no item. Had the
    // empty hash been passed on, the list would hold a second, empty entry.
    EXPECT_EQ(invalidated, QStringList { QStringLiteral("hash-a") });
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    // The item keeps its hash and status; only the stored result is dropped.
    EXPECT_EQ(item(0).cacheHash, QStringLiteral("hash-a"));
}

TEST_F(QueueControl, StatusByPositionAlwaysSetsTheStatusLine)
{
    manager.updateItemStatus(1, ProcessStatus::geocoding, QStringLiteral("b.jpg"), QStringLiteral("Paris"));
    EXPECT_EQ(item(1).status, ProcessStatus::geocoding);
    EXPECT_EQ(item(1).detectedPlace, QStringLiteral("Paris"));
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("b.jpg"));

    // Without a file name the status line keeps its last text, while the item's status changes all
    // the same.
    manager.updateItemStatus(0, ProcessStatus::processing);
    EXPECT_EQ(item(0).status, ProcessStatus::processing);
    EXPECT_FALSE(item(0).detectedPlace);
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("b.jpg"));

    // Three items make 3 the first position past the end. Neither it nor -1 reaches an item, but
    // the status line is set, as it would be for an item that was removed during a run.
    for (qsizetype outside : { qsizetype(3), qsizetype(-1) }) {
        manager.updateItemStatus(outside, ProcessStatus::failed, QStringLiteral("later.jpg"));
        EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("later.jpg"));
    }
    EXPECT_NE(item(2).status, ProcessStatus::failed);
}

TEST_F(QueueControl, SpendIsAddedToTheSettingsAndTheSession)
{
    QTemporaryDir dir;
    // A file in a temporary directory keeps the test away from the user's real settings. The store
    // and the credentials are declared before the settings object that uses them, so they are
    // destroyed after it.
    QSettings store(dir.filePath(QStringLiteral("t.conf")), QSettings::IniFormat);
    MemoryCredentialStore credentials;
    AppSettings settings(&store, &credentials);
    settings.setCumulativeSpend(1.5);
    manager.setSessionSpend(0.5);

    QSignalSpy cumulative(&settings, &AppSettings::cumulativeSpendChanged);
    QSignalSpy session(&manager, &TesmoraManager::sessionSpendChanged);
    manager.updateSpend(settings, 0.125);
    // Adding zero changes neither sum but is announced like any other amount, hence two signals
    // from each object.
    manager.updateSpend(settings, 0);
    EXPECT_DOUBLE_EQ(settings.cumulativeSpend(), 1.625);
    EXPECT_DOUBLE_EQ(manager.sessionSpend(), 0.625);
    EXPECT_EQ(cumulative.count(), 2);
    EXPECT_EQ(session.count(), 2);
    // Reads the store itself: 1.5 plus 0.125 has to be written there, not only held in the
    // settings object.
    EXPECT_DOUBLE_EQ(store.value(QLatin1String(AppSettings::Keys::cumulativeSpend)).toDouble(), 1.625);
}

TEST_F(QueueControl, ForwardFillingPublishesTheFilledQueue)
{
    ImageItem a = queuedItem(QStringLiteral("a.jpg"));
    a.detectedDate = day(1985, 6, 15);
    a.dateCertainty = 90;
    a.latitude = 1;
    a.longitude = 2;
    manager.setImageItems({ a, queuedItem(QStringLiteral("b.jpg")) });
    QSignalSpy items(&manager, &TesmoraManager::imageItemsChanged);

    // The 90 of a meets the threshold of 80, so b inherits the date and its save switch goes on.
    // The location is filled without a threshold; a has no certainty for it.
    manager.applyDateExtrapolation(80);
    manager.applyLocationExtrapolation(std::nullopt);
    EXPECT_TRUE(item(1).dateIsInherited && item(1).saveDate);
    EXPECT_TRUE(item(1).locationIsInherited);
    EXPECT_EQ(item(1).longitude, 2);
    manager.clearDateExtrapolation();
    manager.clearLocationExtrapolation();
    // Clearing takes back only what was inherited: b loses its date and position, a keeps its own
    // date.
    EXPECT_FALSE(item(1).detectedDate || item(1).latitude);
    EXPECT_EQ(item(0).detectedDate, day(1985, 6, 15));
    // Two fillings and two clearings, one signal each.
    EXPECT_EQ(items.count(), 4);
}

TEST(TesmoraManagerPasses, ANewPassIsRefusedUntilThePreviousOneEnded)
{
    TestableManager manager;
    const auto first = manager.beginPass();
    ASSERT_TRUE(first);
    EXPECT_TRUE(manager.isPassActive());
    // While a pass is active the call returns no generation, and the caller must not start
    // working.
    EXPECT_FALSE(manager.beginPass());

    // An older generation can neither end the current pass nor count as current.
    manager.endPass(*first + 1);
    EXPECT_TRUE(manager.isPassActive());
    manager.endPass(*first);
    EXPECT_FALSE(manager.isPassActive());
    EXPECT_FALSE(manager.isCurrentPass(*first));

    const auto second = manager.beginPass();
    ASSERT_TRUE(second);
    // A number is not used again for the next pass, so late work from the first can be told from
    // the second's and discarded.
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(manager.isCurrentPass(*first));
    EXPECT_TRUE(manager.isCurrentPass(*second));
}

// An archive names a few hundred places and dates across many thousand items: equal texts
// keep one buffer in the queue, and every value stays as it was.
TEST_F(QueueControl, EqualPlaceAndDateTextsKeepOneBuffer)
{
    // Builds its own buffer for each non-empty text. Texts that already shared one would let the
    // checks below pass without the queue doing anything, which the assertion before setImageItems
    // rules out.
    const auto text = [](const char *latin1) { return QString::fromLatin1(latin1); };
    QList<ImageItem> items;
    // Two equal places, a different one and an empty one. The empty text has to stay a present
    // value: an optional holding "" does not equal one without a value.
    for (const char *place : { "Lyon", "Lyon", "Nice", "" }) {
        ImageItem item = queuedItem(QStringLiteral("p%1.jpg").arg(items.size()));
        item.detectedPlace = text(place);
        item.geocodedPlace = text("Lyon, France");
        item.detectedDateString = text("1994-07-12");
        item.dateExplanation = text(place);
        items << item;
    }
    ASSERT_FALSE(items[0].detectedPlace->isSharedWith(*items[1].detectedPlace));
    manager.setImageItems(items);
    // The local list still holds the original values, so sharing buffers is shown not to alter a
    // text.
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(item(i).detectedPlace, items[i].detectedPlace);
        EXPECT_EQ(item(i).geocodedPlace, items[i].geocodedPlace);
        EXPECT_EQ(item(i).detectedDateString, items[i].detectedDateString);
        EXPECT_EQ(item(i).dateExplanation, items[i].dateExplanation);
    }
    // Lyon is shared by items 0 and 1, while Nice keeps a buffer of its own. The geocoded name is
    // shared even between the first item and the last, so equal texts need not be neighbours.
    EXPECT_TRUE(item(0).detectedPlace->isSharedWith(*item(1).detectedPlace));
    EXPECT_FALSE(item(0).detectedPlace->isSharedWith(*item(2).detectedPlace));
    EXPECT_TRUE(item(0).geocodedPlace->isSharedWith(*item(3).geocodedPlace));
    EXPECT_TRUE(item(1).detectedDateString->isSharedWith(*item(2).detectedDateString));
    // Explanations are the answer's own words and are left as they came.
    EXPECT_FALSE(item(0).dateExplanation->isSharedWith(*item(1).dateExplanation));
}
