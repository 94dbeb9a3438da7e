/*
 * Checks how hand edits to a photo's date and position reach two places at once: the item in the
 * manager's list and the record stored under that item's hash. The manager under test gets its
 * cache calls through service functions that lead to a real cache on disk, so each test can edit
 * an item and then read both sides. Single and batch edits take separate paths with different
 * rules for what a removal keeps. Later tests follow the edited values through the neighbour fill
 * and its clearing, and through the certainty threshold that sets the save switches.
 */
#include "Tesmora/analysis/CacheManager.h"
#include "tests/support/TestableManager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Midnight UTC makes the expected text simple: this value must come out as 1985-07-14 with no
// shift of day.
const QDateTime kDay(QDate(1985, 7, 14), QTime(0, 0), Qt::UTC);
// The date that analysed items start with. It differs from kDay in year, month and day, so a value
// left over from before an edit can't pass for the edited one.
const QDateTime kOtherDay(QDate(1990, 3, 3), QTime(12, 0), Qt::UTC);

// An engine whose result cache is a private file.
class ManualEditTest : public ::testing::Test {
protected:
    // Builds the cache before the manager, because the manager's services read and write through
    // it. The other services stay as production() supplies them.
    void SetUp() override
    {
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs without
        // a usable directory for the cache file.
        ASSERT_TRUE(m_dir.isValid());
        m_cache = std::make_unique<CacheManager>(m_dir.filePath(QStringLiteral("cache.sqlite")));
        EngineServices services = EngineServices::production();
        // The lambdas capture the fixture and look up m_cache on each call, so the fixture's cache
        // has to outlive any call the manager makes through them.
        services.cachedResult = [this](const QString &hash) { return m_cache->get(hash); };
        services.storeResult = [this](const QString &hash, const GeminiResult &r) { m_cache->set(hash, r); };
        m_manager = std::make_unique<TestableManager>(services);
    }

    // Makes an item with both halves filled and both save switches on, so a test can tell a
    // cleared field from one that was never set. The two certainties differ, 60 for the date and
    // 70 for the position, so a mix-up of the halves shows. The hash is the key of its cache
    // record.
    ImageItem analysedItem(const QString &name, const QString &hash)
    {
        ImageItem item = queuedItem(name);
        item.cacheHash = hash;
        item.detectedDate = kOtherDay;
        // A bare year, unlike the full day an edit writes, so a rewritten text is easy to tell
        // from the old one.
        item.detectedDateString = QStringLiteral("1990");
        item.dateExplanation = QStringLiteral("a poster");
        item.dateCertainty = 60;
        item.detectedPlace = QStringLiteral("Oslo");
        item.geocodedPlace = QStringLiteral("Oslo, Norway");
        item.latitude = 59.91;
        item.longitude = 10.75;
        item.locationExplanation = QStringLiteral("the fjord");
        item.locationCertainty = 70;
        item.saveDate = true;
        item.saveLocation = true;
        return item;
    }

    // The record that matches analysedItem value for value. Storing it before an edit lets a test
    // see which fields the edit merges into an existing record and which it leaves; without it the
    // edit starts a new record.
    GeminiResult cachedAnalysis() const
    {
        GeminiResult r;
        r.date = QStringLiteral("1990");
        r.dateExplanation = QStringLiteral("a poster");
        r.dateCertainty = 60;
        r.place = QStringLiteral("Oslo");
        r.locationExplanation = QStringLiteral("the fjord");
        r.locationCertainty = 70;
        r.latitude = 59.91;
        r.longitude = 10.75;
        r.dateAnalyzed = true;
        r.locationAnalyzed = true;
        return r;
    }

    // Looks the item up by its position in the list at the time of the call. Where a test needs
    // the values from before a further edit, it takes a copy of the item instead.
    const ImageItem &item(qsizetype i) const { return m_manager->imageItems().at(i); }

    // Members are destroyed in reverse order: the manager goes first, then the cache it writes to,
    // and last the directory that holds the cache file.
    QTemporaryDir m_dir;
    std::unique_ptr<CacheManager> m_cache;
    std::unique_ptr<TestableManager> m_manager;
};

} // namespace

TEST_F(ManualEditTest, SingleEditReplacesEveryFieldAndWritesTheCache)
{
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")) });
    m_cache->set(QStringLiteral("h1"), cachedAnalysis());
    QSignalSpy changed(m_manager.get(), &TesmoraManager::imageItemsChanged);

    // Local midnight in Tokyo is still the day before in UTC: the text is the UTC day.
    const QDateTime tokyoMidnight(QDate(1985, 7, 15), QTime(0, 0), QTimeZone("Asia/Tokyo"));
    // After the id come the date with its save and remove switches, the place with the save and
    // remove switches of the position, then latitude, longitude and geocoded place. The batch call
    // orders its arguments differently: there the coordinates come before the position's switches.
    m_manager->updateItemMetadata(item(0).id(), tokyoMidnight, true, false, QStringLiteral("Paris"), true, false,
        48.8566, 2.3522, QStringLiteral("Paris, France"));

    // One edit touches many fields of both halves but must announce itself once.
    EXPECT_EQ(changed.count(), 1);
    const ImageItem &edited = item(0);
    // QDateTime compares instants, so this holds whatever zone the stored value is expressed in.
    // The instant is 14 July 1985, 15:00 UTC, nine hours before Tokyo's midnight, which gives the
    // text checked next.
    EXPECT_EQ(edited.detectedDate, tokyoMidnight);
    EXPECT_EQ(edited.detectedDateString, QStringLiteral("1985-07-14"));
    EXPECT_EQ(edited.dateCertainty, 100);
    // The model's reason for its date goes from the item, as the date is no longer the model's.
    // The position's explanation stays, and the cached record keeps both.
    EXPECT_FALSE(edited.dateExplanation);
    EXPECT_TRUE(edited.saveDate);
    EXPECT_EQ(edited.detectedPlace, QStringLiteral("Paris"));
    EXPECT_EQ(edited.geocodedPlace, QStringLiteral("Paris, France"));
    EXPECT_EQ(edited.latitude, 48.8566);
    EXPECT_EQ(edited.longitude, 2.3522);
    EXPECT_TRUE(edited.saveLocation);
    EXPECT_EQ(edited.locationCertainty, 100) << "as certain as the cached record says";
    EXPECT_EQ(edited.locationExplanation, QStringLiteral("the fjord"));
    EXPECT_EQ(edited.status, ProcessStatus::analyzed);

    const auto record = m_cache->get(QStringLiteral("h1"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->date, QStringLiteral("1985-07-14"));
    EXPECT_EQ(record->dateCertainty, 100);
    EXPECT_EQ(record->place, QStringLiteral("Paris"));
    EXPECT_EQ(record->latitude, 48.8566);
    EXPECT_EQ(record->longitude, 2.3522);
    EXPECT_EQ(record->locationCertainty, 100);
    // The edit updates the stored record in place, so fields it has no value for, such as the
    // explanations and the analysed flags, survive from cachedAnalysis().
    EXPECT_EQ(record->dateExplanation, QStringLiteral("a poster"));
    EXPECT_EQ(record->locationExplanation, QStringLiteral("the fjord"));
    EXPECT_EQ(record->dateAnalyzed, true);
}

TEST_F(ManualEditTest, SingleEditSwitchesFollowTheValuesAndTheCacheFollowsTheArguments)
{
    // Save without a date or with half a position saves nothing on the item; the cache stores
    // what was passed. Remove with a date keeps the date on the item but drops it from the cache.
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")),
        analysedItem(QStringLiteral("b.jpg"), QStringLiteral("h2")) });
    m_cache->set(QStringLiteral("h2"), cachedAnalysis());

    // The date is switched to save but absent, and the position has a latitude of 48.0 with no
    // longitude. On the item both save switches end up off, while the record still takes the 48.0
    // and a date certainty of 100.
    m_manager->updateItemMetadata(
        item(0).id(), std::nullopt, true, false, std::nullopt, true, false, 48.0, std::nullopt, std::nullopt);
    EXPECT_FALSE(item(0).saveDate);
    EXPECT_FALSE(item(0).detectedDateString);
    EXPECT_FALSE(item(0).dateCertainty);
    EXPECT_FALSE(item(0).saveLocation);
    EXPECT_FALSE(item(0).detectedPlace);
    EXPECT_FALSE(item(0).geocodedPlace);
    const auto fresh = m_cache->get(QStringLiteral("h1"));
    ASSERT_TRUE(fresh) << "a new record is made for an image that had none";
    EXPECT_FALSE(fresh->date);
    EXPECT_EQ(fresh->dateCertainty, 100);
    EXPECT_EQ(fresh->latitude, 48.0);
    EXPECT_FALSE(fresh->longitude);
    // A record made by an edit doesn't count as an analysis, whereas one that was already analysed
    // keeps its flag, as the test above shows.
    EXPECT_EQ(fresh->dateAnalyzed, false);

    // Save and remove are both on for both halves. In the record, remove wins: date, position,
    // place and certainties go, and the explanation stays.
    m_manager->updateItemMetadata(
        item(1).id(), kDay, true, true, std::nullopt, true, true, 1.0, 2.0, QStringLiteral("Somewhere"));
    EXPECT_EQ(item(1).detectedDate, kDay);
    EXPECT_EQ(item(1).dateCertainty, 100);
    EXPECT_TRUE(item(1).removeDate);
    EXPECT_TRUE(item(1).removeLocation);
    const auto removed = m_cache->get(QStringLiteral("h2"));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->date);
    EXPECT_FALSE(removed->dateCertainty);
    EXPECT_FALSE(removed->latitude);
    EXPECT_FALSE(removed->place);
    EXPECT_FALSE(removed->locationCertainty);
    EXPECT_EQ(removed->dateExplanation, QStringLiteral("a poster"));
}

TEST_F(ManualEditTest, SavedPositionWithoutPlaceStoresTheGeocodedPlace)
{
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")) });
    // The date is passed with its save switch off, so it must not reach the record. No place is
    // given, so the geocoded one takes its slot.
    m_manager->updateItemMetadata(
        item(0).id(), kDay, false, false, std::nullopt, true, false, 40.0, -3.7, QStringLiteral("Madrid, Spain"));
    EXPECT_EQ(m_cache->get(QStringLiteral("h1"))->place, QStringLiteral("Madrid, Spain"));
    EXPECT_FALSE(m_cache->get(QStringLiteral("h1"))->date) << "the date half was not saved";
}

TEST_F(ManualEditTest, EditsBringPendingFailedAndCompletedItemsBackToAnalysed)
{
    // The order matters: the first three are the states that an edit turns back into analysed, and
    // the check below tells them from the rest by index. A new state that should come back belongs
    // among those three, with the bound raised to match.
    const ProcessStatus statuses[] = { ProcessStatus::pending, ProcessStatus::failed, ProcessStatus::completed,
        ProcessStatus::analyzed, ProcessStatus::processing, ProcessStatus::callingAPI, ProcessStatus::geocoding,
        ProcessStatus::writing };
    // The same statuses go through the single edit and then the batch edit, with a fresh list each
    // time, as both must follow the same rule.
    for (const bool batch : { false, true }) {
        QList<ImageItem> items;
        for (const ProcessStatus status : statuses) {
            ImageItem item = queuedItem(QStringLiteral("x%1.jpg").arg(items.size()), status);
            item.errorMessage = QStringLiteral("earlier failure");
            items.append(item);
        }
        m_manager->setImageItems(items);
        QSet<QUuid> ids;
        // Walks the local list, not the manager's, so edits made on the way don't disturb the
        // loop. The ids match because the manager was given these same items.
        for (const ImageItem &item : items) {
            ids.insert(item.id());
            if (!batch)
                m_manager->updateItemMetadata(item.id(), kDay, true, false, {}, false, false, {}, {}, {});
        }
        if (batch)
            m_manager->batchUpdateMetadata(ids, kDay, true, false, {}, {}, false, false);
        for (qsizetype i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(std::string(batch ? "batch " : "single ") + rawValue(statuses[i]).toStdString());
            const bool back = i < 3;
            EXPECT_EQ(item(i).status, back ? ProcessStatus::analyzed : statuses[i]);
            // The old message stays even on a failed item that is analysed again, so a message
            // alone doesn't mean that the item is in a failed state.
            EXPECT_EQ(item(i).errorMessage, QStringLiteral("earlier failure"));
        }
    }
}

TEST_F(ManualEditTest, UnknownIdsChangeNothing)
{
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")) });
    QSignalSpy changed(m_manager.get(), &TesmoraManager::imageItemsChanged);
    m_manager->updateItemMetadata(QUuid::createUuid(), kDay, true, false, {}, false, false, {}, {}, {});
    m_manager->batchUpdateMetadata({ QUuid::createUuid() }, kDay, true, false, {}, {}, false, false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(item(0).detectedDate, kOtherDay);
    // No record exists at this point, which shows that neither the refused edits nor loading the
    // items wrote to the cache.
    EXPECT_EQ(m_cache->cacheCount(), 0);
}

TEST_F(ManualEditTest, BatchEditChangesOnlyTheHalvesItsSwitchesName)
{
    // An empty hash means there is no key to store a record under; the edit must still change the
    // item itself.
    ImageItem withoutHash = analysedItem(QStringLiteral("c.jpg"), QString());
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")),
        analysedItem(QStringLiteral("b.jpg"), QStringLiteral("h2")), withoutHash });
    // Just the first image has a record, so one batch covers three cases: a record to update, a
    // record to create, and no record at all.
    m_cache->set(QStringLiteral("h1"), cachedAnalysis());
    const QSet<QUuid> all { item(0).id(), item(1).id(), item(2).id() };

    // Date saved, position removed.
    m_manager->batchUpdateMetadata(all, kDay, true, false, 1.0, 2.0, true, true);
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item(i).detectedDate, kDay);
        EXPECT_EQ(item(i).detectedDateString, QStringLiteral("1985-07-14"));
        EXPECT_EQ(item(i).dateCertainty, 100);
        EXPECT_FALSE(item(i).dateExplanation);
        EXPECT_TRUE(item(i).saveDate);
        EXPECT_FALSE(item(i).removeDate);
        EXPECT_FALSE(item(i).latitude);
        EXPECT_FALSE(item(i).longitude);
        EXPECT_FALSE(item(i).saveLocation);
        EXPECT_TRUE(item(i).removeLocation);
        // A batch removal clears the coordinates but leaves the place names and the certainty on
        // the item. The record loses its place and certainty, so the two sides differ here on
        // purpose.
        EXPECT_EQ(item(i).detectedPlace, QStringLiteral("Oslo"));
        EXPECT_EQ(item(i).geocodedPlace, QStringLiteral("Oslo, Norway"));
        EXPECT_EQ(item(i).locationCertainty, 70);
    }
    const auto record = m_cache->get(QStringLiteral("h1"));
    EXPECT_EQ(record->date, QStringLiteral("1985-07-14"));
    EXPECT_FALSE(record->place);
    EXPECT_FALSE(record->locationCertainty);
    EXPECT_FALSE(record->latitude);
    EXPECT_TRUE(m_cache->hasCache(QStringLiteral("h2"))) << "a new record for an image that had none";
    EXPECT_EQ(m_cache->cacheCount(), 2) << "an image without a hash leaves the cache alone";

    // Date removed (its certainty kept), position saved with its place from the item.
    m_manager->batchUpdateMetadata(all, kOtherDay, false, true, 51.5, -0.12, true, false);
    EXPECT_FALSE(item(0).detectedDate);
    EXPECT_FALSE(item(0).detectedDateString);
    // This is the 100 set by the batch edit before, not the analysed 60: a batch removal takes the
    // date and its text but leaves the certainty.
    EXPECT_EQ(item(0).dateCertainty, 100);
    EXPECT_FALSE(item(0).saveDate);
    EXPECT_TRUE(item(0).removeDate);
    EXPECT_EQ(item(0).latitude, 51.5);
    EXPECT_TRUE(item(0).saveLocation);
    EXPECT_FALSE(item(0).removeLocation);
    // The batch call has no place argument, so the place comes from the item, which still held
    // Oslo after the earlier removal. That restores the place the removal had dropped from the
    // record.
    EXPECT_EQ(m_cache->get(QStringLiteral("h1"))->place, QStringLiteral("Oslo"));
    EXPECT_EQ(m_cache->get(QStringLiteral("h1"))->locationCertainty, 100);

    // Nothing switched: the fields stay.
    const ImageItem before = item(1);
    // Values are passed with every switch off, so 0.5 and kDay must be ignored.
    m_manager->batchUpdateMetadata(all, kDay, false, false, 0.5, 0.5, false, false);
    EXPECT_EQ(item(1).latitude, before.latitude);
    EXPECT_EQ(item(1).detectedDate, before.detectedDate);
}

TEST_F(ManualEditTest, TypedCoordinatesOutOfRangeAreRefusedAsNotGiven)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cases cover not-a-number and infinity on either axis, and values past the limits of 90
    // for latitude and 180 for longitude, such as 90.0001, which is just outside.
    const std::pair<double, double> refused[] = { { nan, 10 }, { 10, nan }, { inf, 10 }, { 10, -inf }, { 90.0001, 10 },
        { -91, 10 }, { 10, 180.5 }, { 10, -181 } };
    for (const auto &[lat, lon] : refused) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(lat).arg(lon).toStdString());
        // Each case starts from items with a valid position and the save switch on, so finding the
        // switch off afterwards shows that the edit turned it off.
        m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")),
            analysedItem(QStringLiteral("b.jpg"), QStringLiteral("h2")) });
        m_manager->updateItemMetadata(item(0).id(), {}, false, false, {}, true, false, lat, lon, {});
        m_manager->batchUpdateMetadata({ item(1).id() }, {}, false, false, lat, lon, true, false);
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_FALSE(item(i).saveLocation);
            // An empty value passes, and so does a finite one within range. Finiteness needs its
            // own check because a comparison with NaN is false: the magnitude test below would let
            // NaN through.
            EXPECT_FALSE(item(i).latitude && !std::isfinite(*item(i).latitude));
            EXPECT_FALSE(item(i).longitude && !std::isfinite(*item(i).longitude));
            EXPECT_FALSE(item(i).latitude && std::abs(*item(i).latitude) > 90);
            EXPECT_FALSE(item(i).longitude && std::abs(*item(i).longitude) > 180);
        }
        for (const char *hash : { "h1", "h2" }) {
            const auto record = m_cache->get(QString::fromLatin1(hash));
            ASSERT_TRUE(record);
            EXPECT_FALSE(record->latitude && (!std::isfinite(*record->latitude) || std::abs(*record->latitude) > 90));
            EXPECT_FALSE(
                record->longitude && (!std::isfinite(*record->longitude) || std::abs(*record->longitude) > 180));
        }
    }
    // The edges themselves are positions.
    m_manager->updateItemMetadata(item(0).id(), {}, false, false, {}, true, false, -90.0, 180.0, {});
    // The last refused case left this switch off, so it can be on here only because -90 and 180
    // were accepted.
    EXPECT_TRUE(item(0).saveLocation);
}

TEST_F(ManualEditTest, EditedValuesLoseTheirInheritedMarkSoClearingTheFillKeepsThem)
{
    // The one item with values of its own; the three queued ones after it get theirs from the
    // fill. Each then takes a different route: a single edit, values passed back, and a batch
    // edit.
    ImageItem own = analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1"));
    ImageItem single = queuedItem(QStringLiteral("b.jpg"));
    ImageItem restored = queuedItem(QStringLiteral("c.jpg"));
    ImageItem batched = queuedItem(QStringLiteral("d.jpg"));
    m_manager->setImageItems({ own, single, restored, batched });
    m_manager->applyDateExtrapolation(std::nullopt);
    m_manager->applyLocationExtrapolation(std::nullopt);
    for (qsizetype i = 1; i < 4; ++i)
        ASSERT_TRUE(item(i).dateIsInherited && item(i).locationIsInherited);

    m_manager->updateItemMetadata(item(1).id(), kDay, true, false, QStringLiteral("Rome"), true, false, 41.9, 12.5,
        QStringLiteral("Rome, Italy"));
    // A restore of the location line passes the inherited date back unchanged: it stays inherited.
    const ImageItem r = item(2);
    // The position also goes back unchanged with both its switches off, so it too keeps its mark
    // and is cleared below.
    m_manager->updateItemMetadata(r.id(), r.detectedDate, r.saveDate, r.removeDate, r.detectedPlace, false, false,
        r.latitude, r.longitude, r.geocodedPlace);
    m_manager->batchUpdateMetadata({ item(3).id() }, kDay, true, false, {}, {}, false, false);

    // Clearing takes away values that still carry the inherited mark. An edit that sets a new
    // value has to drop that mark, or the user's own value would vanish here.
    m_manager->clearDateExtrapolation();
    m_manager->clearLocationExtrapolation();
    EXPECT_EQ(item(1).detectedDate, kDay);
    EXPECT_EQ(item(1).latitude, 41.9);
    EXPECT_EQ(item(1).detectedPlace, QStringLiteral("Rome"));
    EXPECT_FALSE(item(2).detectedDate) << "a value passed back unchanged is still the neighbour's";
    EXPECT_FALSE(item(2).latitude);
    EXPECT_EQ(item(3).detectedDate, kDay);
    EXPECT_FALSE(item(3).latitude) << "the batch edit left the position half alone";

    // A fresh fill does not overwrite the hand-set values either.
    m_manager->applyDateExtrapolation(std::nullopt);
    // The first item still holds kOtherDay, so a fill that wrote over this date would be seen.
    EXPECT_EQ(item(1).detectedDate, kDay);
    EXPECT_EQ(item(3).detectedDate, kDay);
}

TEST_F(ManualEditTest, ASingleEditLeavesTheHalfItDoesNotCoverAsItIs)
{
    // Each row names the half an edit covers and which halves should change. With dateOnly, for
    // example, the date goes while the latitude and the cached position certainty of 70 stay,
    // although the call asks to remove both.
    const struct {
        ProcessingMode covers;
        bool dateEdited;
        bool locationEdited;
    } cases[] = {
        { ProcessingMode::both, true, true },
        { ProcessingMode::dateOnly, true, false },
        { ProcessingMode::locationOnly, false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.covers).toStdString());
        const ImageItem before = analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1"));
        m_manager->setImageItems({ before });
        // Stored anew for each row, because the row before has already removed fields from the
        // record under this hash.
        m_cache->set(QStringLiteral("h1"), cachedAnalysis());
        // Both halves removed, as far as the edit covers them.
        m_manager->updateItemMetadata(before.id(), {}, false, true, {}, false, true, {}, {}, {}, c.covers);

        const ImageItem &after = item(0);
        EXPECT_EQ(after.removeDate, c.dateEdited);
        EXPECT_EQ(after.detectedDate.has_value(), !c.dateEdited);
        EXPECT_EQ(after.dateExplanation.has_value(), !c.dateEdited);
        // A single removal clears the date's certainty on the item, unlike the batch removal,
        // which keeps it.
        EXPECT_EQ(after.dateCertainty, c.dateEdited ? std::nullopt : std::optional(60));
        EXPECT_EQ(after.saveDate, !c.dateEdited);
        EXPECT_EQ(after.removeLocation, c.locationEdited);
        EXPECT_EQ(after.latitude.has_value(), !c.locationEdited);
        EXPECT_EQ(after.detectedPlace.has_value(), !c.locationEdited);
        EXPECT_EQ(after.geocodedPlace.has_value(), !c.locationEdited);
        EXPECT_EQ(after.saveLocation, !c.locationEdited);

        const std::optional<GeminiResult> cached = m_cache->get(QStringLiteral("h1"));
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->date.has_value(), !c.dateEdited);
        EXPECT_EQ(cached->dateCertainty, c.dateEdited ? std::nullopt : std::optional(60));
        EXPECT_EQ(cached->latitude.has_value(), !c.locationEdited);
        EXPECT_EQ(cached->locationCertainty, c.locationEdited ? std::nullopt : std::optional(70));
    }
}

TEST_F(ManualEditTest, APositionSavedByHandStaysTickedAtEveryThreshold)
{
    // A typed place (the single edit), the pin editor's location-only save and the batch edit's
    // save location, each over a model position of certainty 70; a removal beside them.
    m_manager->setImageItems({ analysedItem(QStringLiteral("a.jpg"), QStringLiteral("h1")),
        analysedItem(QStringLiteral("b.jpg"), QStringLiteral("h2")),
        analysedItem(QStringLiteral("c.jpg"), QStringLiteral("h3")),
        analysedItem(QStringLiteral("d.jpg"), QStringLiteral("h4")) });
    m_manager->updateItemMetadata(item(0).id(), std::nullopt, false, false, QStringLiteral("Paris"), true, false,
        48.8566, 2.3522, QStringLiteral("Paris, France"), ProcessingMode::both);
    m_manager->updateItemMetadata(item(1).id(), std::nullopt, false, false, QStringLiteral("Mitte, Berlin"), true,
        false, 52.52, 13.405, QStringLiteral("Mitte, Berlin"), ProcessingMode::locationOnly);
    m_manager->batchUpdateMetadata({ item(2).id() }, std::nullopt, false, false, 51.5, -0.12, true, false);
    m_manager->batchUpdateMetadata({ item(3).id() }, std::nullopt, false, false, {}, {}, false, true);

    // A model position of certainty 70 would be ticked at 70 but not at 95 or 100. The hand-saved
    // ones are raised to 100 and so pass at each step. Going back to 100 at the end checks that
    // the lower threshold left nothing behind.
    for (const int threshold : { 100, 95, 70, 100 }) {
        SCOPED_TRACE(threshold);
        m_manager->updateCheckboxes(threshold);
        for (qsizetype i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(item(i).locationCertainty, 100);
            EXPECT_TRUE(item(i).saveLocation);
            // Item and record must agree on the certainty, or a position read back from the cache
            // would be judged differently from the one in the list.
            EXPECT_EQ(m_cache->get(item(i).cacheHash)->locationCertainty, item(i).locationCertainty);
        }
        // A date the user did not touch is still judged by its own certainty.
        EXPECT_EQ(item(1).saveDate, 60 >= threshold);
        // The date's certainty of 60 is below each threshold used, so the switch is expected off
        // every time, even though the position beside it was saved by hand.
        EXPECT_EQ(item(2).saveDate, 60 >= threshold);
        EXPECT_EQ(item(3).locationCertainty, 70) << "a removal keeps the analysed certainty";
        // At threshold 70 the kept certainty would be enough to tick the position, so this shows
        // that a removal holds against the threshold.
        EXPECT_FALSE(item(3).saveLocation);
    }
}
