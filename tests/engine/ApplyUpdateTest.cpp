/*
 * Feeds hand-built updates straight into the manager's applyUpdate and checks what ends up on the
 * image, so no worker or service takes part. Small builders make an answer and wrap it in an
 * update; the fixture applies it to the first of two images and hands that image back for the
 * expectations. Processing mode and save threshold travel with each call, not in stored settings.
 * Tables of cases run against one manager, so a later case lands on an image that already holds
 * the results of the one before.
 */
#include "tests/support/AnalysisFixture.h"
#include "tests/support/TimeZoneScope.h"


#include <gtest/gtest.h>

namespace {

// Pinned to UTC so that the expected values don't depend on the zone of the machine. The hour
// matters in the comparisons: a date taken from the date text is stored at midnight, while one
// read out of the explanation is stored at noon.
QDateTime utc(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

// Coordinates are handed over beside the answer because the update carries them separately from
// the place name. Left out, they stand for an answer whose place gave no position.
AnalysisUpdate success(GeminiResult result, std::optional<double> latitude = {}, std::optional<double> longitude = {})
{
    AnalysisUpdate update;
    // Plays no part in finding the image: applyUpdate goes by the id it is given, as the test with
    // a shifted list shows.
    update.index = 0;
    update.success = true;
    update.result = std::move(result);
    update.latitude = latitude;
    update.longitude = longitude;
    update.processingDuration = 1.5;
    return update;
}

// The optionals keep an absent field apart from an empty or zero one. The default location
// certainty of 50 lies below the usual threshold of 80, so by itself it doesn't switch saving of
// the location on.
GeminiResult answer(std::optional<QString> date, std::optional<QString> explanation,
    std::optional<qint64> dateCertainty, std::optional<qint64> locationCertainty = 50)
{
    GeminiResult r;
    r.date = std::move(date);
    r.dateExplanation = std::move(explanation);
    r.dateCertainty = dateCertainty;
    r.place = QStringLiteral("Paris");
    r.locationExplanation = QStringLiteral("tower");
    r.locationCertainty = locationCertainty;
    return r;
}

class ApplyUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setImageItems({ queuedItem("a.jpg", ProcessStatus::callingAPI), queuedItem("b.jpg") });
    }

    // Returns a reference into the manager's own list, not a copy. Check it before the next apply
    // or setImageItems, which change the list it points into.
    const ImageItem &apply(const AnalysisUpdate &update, ProcessingMode mode = ProcessingMode::both, int threshold = 80)
    {
        manager.applyUpdate(manager.imageItems().at(0).id(), update, mode, threshold);
        return manager.imageItems().at(0);
    }

    AnalysisManager manager;
};

} // namespace

TEST_F(ApplyUpdate, CertaintiesAreClampedToTheirRangeAndAbsentOnesBecomeZero)
{
    // The answer's numbers are 64-bit and unchecked, while the image holds a plain int from 0 to
    // 100. Both ends are covered from outside and exactly on the limit: 120 is stored as 100 and
    // -5 as 0, while 100 and 0 pass unchanged.
    const struct {
        std::optional<qint64> given;
        int stored;
    } cases[] = { { 120, 100 }, { -5, 0 }, { std::nullopt, 0 }, { 100, 100 }, { 0, 0 }, { 63, 63 } };
    for (const auto &c : cases) {
        // -999 only labels the case without a certainty in a failure message, and can't be
        // mistaken for one of the given numbers.
        SCOPED_TRACE(c.given ? *c.given : -999);
        const ImageItem &item = apply(success(answer(QStringLiteral("1990-05-06"), {}, c.given, c.given)));
        EXPECT_EQ(item.dateCertainty, c.stored);
        EXPECT_EQ(item.locationCertainty, c.stored);
    }
}

TEST_F(ApplyUpdate, PartialDateIsCappedAndItsSaveSwitchFollowsTheThreshold)
{
    // A bare year fills in the first of January and can't be more certain than 75, whatever the
    // model claimed. The 90 given here therefore drops to 75, which misses a threshold of 80 but
    // meets one of 75, since the comparison includes the threshold itself. The explanation names
    // no date, so it can't complete the year.
    const AnalysisUpdate update = success(answer(QStringLiteral("1985"), QStringLiteral("a summer dress"), 90));
    const ImageItem &at80 = apply(update, ProcessingMode::both, 80);
    EXPECT_EQ(at80.detectedDate, utc(1985, 1, 1));
    EXPECT_EQ(at80.detectedDateString, QStringLiteral("1985-01-01"));
    EXPECT_EQ(at80.dateCertainty, 75);
    EXPECT_FALSE(at80.saveDate);
    EXPECT_TRUE(apply(update, ProcessingMode::both, 75).saveDate);
}

TEST_F(ApplyUpdate, DateTextAndExplanationBecomeTheDateShown)
{
    // The explanation completes a bare year or stands in for a missing date. The first case keeps
    // its certainty of 90 because the date is complete by the time the cap for partial dates would
    // apply. A full date such as 3 July wins over a differing one in the explanation, and a remark
    // in brackets after the date moves into the empty explanation. Text that can't be read stays
    // as it is, without a date.
    const struct {
        const char *date;
        std::optional<QString> explanation;
        std::optional<QDateTime> expected;
        const char *text;
        std::optional<QString> explanationAfter;
        int certainty;
    } cases[] = {
        { "1985", QStringLiteral("Inscription reads 14 de julio de 1985"), utc(1985, 7, 14, 12), "1985-07-14",
            QStringLiteral("Inscription reads 14 de julio de 1985"), 90 },
        { "NULL", QStringLiteral("Postmark: June 15th, 1985"), utc(1985, 6, 15, 12), "1985-06-15",
            QStringLiteral("Postmark: June 15th, 1985"), 90 },
        { "NULL", QStringLiteral("no clue at all"), std::nullopt, "NULL", QStringLiteral("no clue at all"), 90 },
        { "sometime in the sixties", std::nullopt, std::nullopt, "sometime in the sixties", std::nullopt, 90 },
        { "1985-06-15 (estimated from the car models)", std::nullopt, utc(1985, 6, 15), "1985-06-15",
            QStringLiteral("estimated from the car models"), 90 },
        { "1985-07-03", QStringLiteral("dated 14 July 1985"), utc(1985, 7, 3), "1985-07-03",
            QStringLiteral("dated 14 July 1985"), 90 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        const ImageItem &item = apply(success(answer(QString::fromUtf8(c.date), c.explanation, 90)));
        EXPECT_EQ(item.detectedDate, c.expected);
        EXPECT_EQ(item.detectedDateString, QString::fromUtf8(c.text));
        EXPECT_EQ(item.dateExplanation, c.explanationAfter);
        EXPECT_EQ(item.dateCertainty, c.certainty);
        // A certainty of 90 passes the default threshold in each case, so only the lack of a date
        // can turn the switch off here.
        EXPECT_EQ(item.saveDate, c.expected.has_value());
        EXPECT_EQ(item.status, ProcessStatus::analyzed);
    }
}

TEST_F(ApplyUpdate, OnlyTheFirstOfTheMonthByItsUtcDayIsRefinedFromTheExplanation)
{
    // A first of the month may merely stand for an unknown day, so the explanation may replace it;
    // the 2nd is taken at its word. Both cases share one explanation, which leaves the day in the
    // date text as the only difference.
    const struct {
        const char *date;
        QDateTime expected;
    } cases[] = {
        { "1985-07-01", utc(1985, 7, 14, 12) },
        { "1985-07-02", utc(1985, 7, 2) },
    };
    // Midnight UTC on the 2nd is the 1st locally west of UTC, and on the 1st the 30th of June.
    for (const char *zone : { "UTC", "America/New_York", "Pacific/Honolulu", "Asia/Tokyo" }) {
        // Set outside the inner loop so that both dates are read under the same local zone.
        const TimeZoneScope scope(zone);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.date);
            const ImageItem &item =
                apply(success(answer(QString::fromUtf8(c.date), QStringLiteral("dated 14 July 1985"), 90)));
            EXPECT_EQ(item.detectedDate, c.expected);
        }
    }
}

TEST_F(ApplyUpdate, ProcessingModeClearsTheHalfItDidNotAskFor)
{
    // Starts from an image with a position of its own and an inherited mark, to show which of
    // these an update may touch.
    ImageItem positioned = manager.imageItems().at(0);
    positioned.existingLatitude = 10;
    positioned.existingLongitude = 20;
    positioned.locationIsInherited = true;
    manager.setImageItems({ positioned });
    // Certainties of 95 would switch on saving for both halves, so a switch found off below is the
    // work of the mode.
    GeminiResult r = answer(QStringLiteral("1990-05-06"), QStringLiteral("why"), 95, 95);

    const ImageItem &locationOnly = apply(success(r, 48.85, 2.35), ProcessingMode::locationOnly);
    EXPECT_FALSE(locationOnly.detectedDate || locationOnly.detectedDateString || locationOnly.dateExplanation
        || locationOnly.dateCertainty);
    EXPECT_FALSE(locationOnly.saveDate);
    EXPECT_EQ(locationOnly.latitude, 48.85);
    EXPECT_TRUE(locationOnly.saveLocation);
    // The position now comes from the image's own answer, so the mark of an inherited one must go.
    EXPECT_FALSE(locationOnly.locationIsInherited);

    // Runs on the image the previous call left behind, so the latitude of 48.85 stored there has
    // to be actively cleared and not merely left unset.
    const ImageItem &dateOnly = apply(success(r, 48.85, 2.35), ProcessingMode::dateOnly);
    EXPECT_FALSE(dateOnly.latitude || dateOnly.longitude || dateOnly.detectedPlace || dateOnly.geocodedPlace
        || dateOnly.locationExplanation || dateOnly.locationCertainty);
    EXPECT_FALSE(dateOnly.saveLocation);
    // The position the image came with isn't a result of the analysis and survives the clearing.
    EXPECT_EQ(dateOnly.existingLatitude, 10);
    EXPECT_EQ(dateOnly.existingLongitude, 20);
    EXPECT_TRUE(dateOnly.saveDate);
}

TEST_F(ApplyUpdate, OwnPositionIsSavedWhateverItsCertainty)
{
    ImageItem positioned = manager.imageItems().at(0);
    positioned.existingLatitude = 45.0;
    positioned.existingLongitude = 7.0;
    manager.setImageItems({ positioned });
    // An answer that agrees with the existing position of 45, 7 is saved even at certainty 10.
    // Being off by 0.00009 degrees in both directions still agrees, being off by 0.0002 doesn't
    // and then needs the threshold of 80. A latitude without a longitude can't agree either, so
    // certainty alone decides; without any position, even 100 saves nothing.
    const struct {
        std::optional<double> latitude;
        std::optional<double> longitude;
        qint64 certainty;
        bool saved;
    } cases[] = {
        { 45.00009, 7.00009, 10, true },
        { 45.0002, 7.0, 10, false },
        { 45.0002, 7.0, 80, true },
        { 45.0, std::nullopt, 10, false },
        { 45.0, std::nullopt, 85, true },
        { std::nullopt, std::nullopt, 100, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latitude.value_or(-1) + c.certainty);
        EXPECT_EQ(apply(success(answer({}, {}, 0, c.certainty), c.latitude, c.longitude)).saveLocation, c.saved);
    }
}

TEST_F(ApplyUpdate, FailureKeepsEarlierResultsAndCountsOnce)
{
    apply(success(answer(QStringLiteral("1990-05-06"), {}, 90), 1.0, 2.0));
    // The success flag keeps its default, which makes this a failure. The image must still hold
    // the date and position of the first update afterwards; only status, message and duration
    // change.
    AnalysisUpdate failure;
    failure.errorDescription = QStringLiteral("Gemini API Error (500): boom");
    failure.processingDuration = 3;
    const ImageItem &item = apply(failure);
    EXPECT_EQ(item.status, ProcessStatus::failed);
    EXPECT_EQ(item.errorMessage, QStringLiteral("Gemini API Error (500): boom"));
    EXPECT_EQ(item.detectedDateString, QStringLiteral("1990-05-06"));
    EXPECT_EQ(item.latitude, 1.0);
    EXPECT_EQ(item.processingDuration, 3);
    EXPECT_EQ(manager.successfulCount(), 1);
    EXPECT_EQ(manager.failedCount(), 1);
    // Counts updates, not images: one success and one failure of the same image make two.
    EXPECT_EQ(manager.totalProcessedCount(), 2);
}

TEST_F(ApplyUpdate, UpdateFollowsItsImageAndIsDroppedOnceTheImageIsGone)
{
    // The id is taken before the list changes, as a worker would hold it while its request is out.
    const QUuid a = manager.imageItems().at(0).id();
    // "0.jpg" now sorts first, so the image of the update stands at position 1.
    manager.setImageItems(
        { queuedItem("0.jpg", ProcessStatus::pending), manager.imageItems().at(0), manager.imageItems().at(1) });
    manager.applyUpdate(a, success(answer(QStringLiteral("2001"), {}, 90)), ProcessingMode::both, 80);
    EXPECT_EQ(manager.imageItems().at(0).status, ProcessStatus::pending);
    EXPECT_EQ(manager.imageItems().at(1).detectedDateString, QStringLiteral("2001-01-01"));

    // Leaves only "0.jpg", so the id now belongs to no image in the list.
    manager.setImageItems({ manager.imageItems().at(0) });
    manager.applyUpdate(a, success(answer(QStringLiteral("2002"), {}, 90)), ProcessingMode::both, 80);
    EXPECT_EQ(manager.imageItems().at(0).status, ProcessStatus::pending);
    // Still 1 from the first update: a dropped one isn't counted, and replacing the list doesn't
    // reset the count.
    EXPECT_EQ(manager.totalProcessedCount(), 1);
}

// "1 jan" before a long run of white space once made the reading try every way of splitting
// the run: minutes for these texts, which the test's time-out catches. Runs of mixed white space
// still separate the parts of a date.
TEST_F(ApplyUpdate, LongRunsOfWhiteSpaceInTheExplanationAreReadInOnePass)
{
    const QString run(400000, QLatin1Char(' '));
    // The first two texts have a day and month but no year, so the search must give up after the
    // long run. The third finds its year behind the run. The last two mix line breaks, tabs, an em
    // space and a no-break space between the parts.
    const struct {
        QString explanation;
        std::optional<QDateTime> expected;
    } cases[] = {
        { QStringLiteral("1 jan") + run + QStringLiteral("x"), std::nullopt },
        { QStringLiteral("jan 1") + run + QStringLiteral("x"), std::nullopt },
        { QStringLiteral("on 1 jan") + run + QStringLiteral("1990"), utc(1990, 1, 1, 12) },
        { QStringLiteral("15\n\t de \u2003 junio \r\n de  1985"), utc(1985, 6, 15, 12) },
        { QStringLiteral("june \u00a0\t 15th ,\n 1985"), utc(1985, 6, 15, 12) },
    };
    for (const auto &c : cases) {
        // Cut to 20 characters, or a failure would print the whole run of blanks.
        SCOPED_TRACE(c.explanation.left(20).toStdString());
        const ImageItem &item = apply(success(answer(QStringLiteral("NULL"), c.explanation, 90)));
        EXPECT_EQ(item.detectedDate, c.expected);
        EXPECT_EQ(item.saveDate, c.expected.has_value());
        // The white space is only skipped while reading; the stored explanation keeps it in full.
        EXPECT_EQ(item.dateExplanation, c.explanation);
    }
}

// Days and months past their range carry over, but not out of the years a file can hold.
TEST_F(ApplyUpdate, CarryOverPastTheYearsAFileHoldsGivesNoDate)
{
    // Month 14 of 1990 is February 1991, and day 31 of that month carries on to 3 March. In the
    // same way, 32 December 9999 would be the first day of year 10000 and 0 January 0001 the last
    // day before year 1, so both are refused. The outermost days themselves, 0001-01-01 and
    // 9999-12-31, are still accepted.
    const struct {
        const char *explanation;
        std::optional<QDateTime> expected;
        const char *shown;
    } cases[] = {
        { "9999-77-07", std::nullopt, "NULL" },
        { "0001-0-02", std::nullopt, "NULL" },
        { "32 dec 9999", std::nullopt, "NULL" },
        { "0 jan 0001", std::nullopt, "NULL" },
        // The next pattern is still tried.
        { "32 dec 9999, that is 2000/1/2", utc(2000, 1, 2, 12), "2000-01-02" },
        { "31 dec 9999", utc(9999, 12, 31, 12), "9999-12-31" },
        { "1 jan 0001", utc(1, 1, 1, 12), "0001-01-01" },
        { "31 feb 1990", utc(1990, 3, 3, 12), "1990-03-03" },
        { "1990/14/31", utc(1991, 3, 3, 12), "1991-03-03" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.explanation);
        const ImageItem &item = apply(success(answer(QStringLiteral("NULL"), QString::fromLatin1(c.explanation), 90)));
        EXPECT_EQ(item.detectedDate, c.expected);
        // When the carried date is refused, the text of the answer stays, here "NULL".
        EXPECT_EQ(item.detectedDateString, QString::fromLatin1(c.shown));
        EXPECT_EQ(item.saveDate, c.expected.has_value());
    }
}
