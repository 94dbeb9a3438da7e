/*
 * Checks how one queue item, together with the processing mode, the skip-existing setting and the
 * certainty threshold, is turned into the texts, colours and flags of its row. No widget is
 * involved: each test builds an item, passes it through show() and reads the resulting value. A
 * display is computed from the item as it was at that moment, so after changing an item a test
 * calls show() again. Tables cover the statuses and the coordinate pairs, and single items cover
 * the edge cases.
 */
#include "Tesmora/queue/QueueRowDisplay.h"

#include "Tesmora/model/Color.h"
#include "tests/support/TestableManager.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The em dash that a line shows when there is no value to name.
const QString kDash = QStringLiteral("\u2014");

// The defaults stand for the common case: both halves are processed, existing coordinates are not
// skipped, and the threshold is 80. A test names only the setting it is about.
QueueRowDisplay show(
    const ImageItem &item, ProcessingMode mode = ProcessingMode::both, bool skipExisting = false, int threshold = 80)
{
    return QueueRowDisplay::of(item, { mode, skipExisting, threshold });
}

} // namespace

TEST(QueueRowDisplay, EachStatusShowsItsPendingTextsSaveControlsAndActionBar)
{
    struct Case {
        ProcessStatus status;
        QString date;
        QString place;
        bool saveControls;
        bool actionBar;
    };
    // Every item in the loop has the same date and place, so the status alone makes the
    // difference. Early statuses hide a value that is already there; geocoding shows the date but
    // still waits for the place. Save controls need a status in which a result can be reviewed,
    // which leaves out writing and failed.
    const Case cases[] = {
        { ProcessStatus::pending, "Pending...", "Pending...", false, true },
        { ProcessStatus::processing, "Pending...", "Pending...", false, false },
        { ProcessStatus::callingAPI, "Pending...", "Pending...", false, false },
        { ProcessStatus::geocoding, "1991-05-01", "Pending...", false, false },
        { ProcessStatus::analyzed, "1991-05-01", "Rome", true, true },
        { ProcessStatus::writing, "1991-05-01", "Rome", false, false },
        { ProcessStatus::completed, "1991-05-01", "Rome", true, true },
        { ProcessStatus::failed, "1991-05-01", "Rome", false, true },
    };
    for (const Case &c : cases) {
        ImageItem item = queuedItem(QStringLiteral("a.jpg"), c.status);
        item.detectedDateString = QStringLiteral("1991-05-01");
        item.detectedPlace = QStringLiteral("Rome");
        item.dateCertainty = 90;
        const QueueRowDisplay d = show(item);
        SCOPED_TRACE(rawValue(c.status).toStdString());
        EXPECT_EQ(d.statusText, rawValue(c.status));
        EXPECT_EQ(d.date.text, c.date);
        EXPECT_EQ(d.location.text, c.place);
        EXPECT_EQ(d.date.control != QueueRowDisplay::SaveControl::none, c.saveControls);
        EXPECT_EQ(d.location.control != QueueRowDisplay::SaveControl::none, c.saveControls);
        EXPECT_EQ(d.showActionBar, c.actionBar);
        // In all eight cases busy is the exact opposite of the action bar being shown.
        EXPECT_EQ(d.busy, !c.actionBar);
        // The badge follows a known date, whatever the status.
        EXPECT_EQ(d.date.certainty.has_value(), true);
    }
    // A waiting item without any result, as the counterpart to the loop: its badges depend on
    // values that are not there yet.
    const QueueRowDisplay fresh = show(queuedItem(QStringLiteral("b.jpg"), ProcessStatus::pending));
    EXPECT_FALSE(fresh.date.certainty.has_value());
    EXPECT_FALSE(fresh.location.certainty.has_value());
    EXPECT_FALSE(fresh.duration.has_value());
    EXPECT_FALSE(fresh.location.textIsPlaceButton);
}

TEST(QueueRowDisplay, DateLineTextsBadgesAndSwitch)
{
    ImageItem nullDate = queuedItem(QStringLiteral("a.jpg"));
    // The word null as a date text counts as no date, here with a capital letter. The explanation
    // and certainty are set as well, to show that they are hidden with it.
    nullDate.detectedDateString = QStringLiteral("Null");
    nullDate.dateExplanation = QStringLiteral("no clue");
    nullDate.dateCertainty = 10;
    QueueRowDisplay d = show(nullDate);
    EXPECT_EQ(d.date.text, kDash);
    EXPECT_FALSE(d.date.explanation);
    EXPECT_FALSE(d.date.certainty);
    EXPECT_FALSE(d.date.switchEnabled);

    // A date text the parser rejected stays as written, with its badge, but cannot be saved.
    ImageItem rejected = queuedItem(QStringLiteral("b.jpg"));
    rejected.detectedDateString = QStringLiteral("summer of the flood");
    rejected.dateCertainty = 40;
    d = show(rejected);
    EXPECT_EQ(d.date.text, QStringLiteral("summer of the flood"));
    ASSERT_TRUE(d.date.certainty);
    EXPECT_EQ(d.date.certainty->text, QStringLiteral("40%"));
    EXPECT_FALSE(d.date.switchEnabled);

    // A parsed date without text is its UTC day, whatever the local zone.
    ImageItem parsed = queuedItem(QStringLiteral("c.jpg"));
    // Half past midnight at two hours east of UTC is 22:30 of the day before in UTC, which gives
    // 1990-12-31. Formatting the date in its own zone would give the first of January.
    parsed.detectedDate = QDateTime(QDate(1991, 1, 1), QTime(0, 30), QTimeZone(7200));
    parsed.saveDate = true;
    parsed.dateIsInherited = true;
    d = show(parsed);
    EXPECT_EQ(d.date.text, QStringLiteral("1990-12-31"));
    EXPECT_TRUE(d.date.switchEnabled);
    EXPECT_TRUE(d.date.switchOn);
    EXPECT_TRUE(d.date.inherited);

    // Deleting hides the explanation, the inherited mark and the badge.
    parsed.removeDate = true;
    parsed.dateExplanation = QStringLiteral("x");
    parsed.dateCertainty = 90;
    d = show(parsed);
    EXPECT_EQ(d.date.control, QueueRowDisplay::SaveControl::restore);
    EXPECT_EQ(d.date.text, QStringLiteral("Date will be deleted from image EXIF"));
    EXPECT_TRUE(d.date.italic);
    EXPECT_FALSE(d.date.explanation);
    EXPECT_FALSE(d.date.inherited);
    EXPECT_FALSE(d.date.certainty);
}

TEST(QueueRowDisplay, CertaintyBadgeIsCyanFromTheThresholdOnAndOrangeBelow)
{
    // The threshold itself belongs to the upper side: 80 of 80 is cyan, 79 is orange. Without a
    // certainty there is no badge at all.
    EXPECT_EQ(QueueRowDisplay::certaintyBadge(80, 80)->color, Color::cyan());
    EXPECT_EQ(QueueRowDisplay::certaintyBadge(79, 80)->color, Color::orange());
    EXPECT_EQ(QueueRowDisplay::certaintyBadge(100, 80)->text, QStringLiteral("100%"));
    EXPECT_FALSE(QueueRowDisplay::certaintyBadge(std::nullopt, 80));
}

TEST(QueueRowDisplay, LocationLineAndModes)
{
    ImageItem item = queuedItem(QStringLiteral("a.jpg"));
    item.geocodedPlace = QStringLiteral("Roma");
    item.locationCertainty = 70;
    item.locationExplanation = QStringLiteral("domes");
    // The geocoded name counts only when existing coordinates are skipped. Here they are not, so
    // the place is unknown, and its badge and explanation stay hidden although both values are
    // set.
    QueueRowDisplay d = show(item);
    EXPECT_EQ(d.location.text, kDash);
    EXPECT_FALSE(d.location.certainty);
    EXPECT_FALSE(d.location.explanation);
    EXPECT_FALSE(d.location.switchEnabled);

    d = show(item, ProcessingMode::both, true);
    EXPECT_EQ(d.location.text, QStringLiteral("Roma"));
    EXPECT_TRUE(d.location.textIsPlaceButton);
    EXPECT_EQ(d.location.textColor, Color::withOpacity(Color::cyan(), 0.85));
    EXPECT_TRUE(d.location.certainty);

    // The position the image already had is enough to allow saving, even with no newly found
    // coordinates.
    item.existingLatitude = 45;
    item.existingLongitude = 7;
    EXPECT_TRUE(show(item).location.switchEnabled);

    EXPECT_TRUE(show(item, ProcessingMode::dateOnly).date.shown);
    EXPECT_FALSE(show(item, ProcessingMode::dateOnly).location.shown);
    EXPECT_FALSE(show(item, ProcessingMode::dateOnly).showMapButton);
    EXPECT_TRUE(show(item, ProcessingMode::dateOnly).coordinates.isEmpty());
    EXPECT_FALSE(show(item, ProcessingMode::locationOnly).date.shown);
    EXPECT_TRUE(show(item, ProcessingMode::locationOnly).location.shown);
}

TEST(QueueRowDisplay, CoordinateLinesSplitOnlyBeyondTheTolerance)
{
    struct Case {
        std::optional<double> lat, lon, existingLat, existingLon;
        QStringList labels;
        double shownLatitude;
    };
    // The cases place the tolerance between 0.0001 and 0.001 degrees. Within it one line shows the
    // item's new value, beyond it the original comes first and the suggestion second. In the
    // half-position case the latitude 41.9 is the item's and the longitude 7.0 the existing one;
    // in the last case no longitude is found anywhere, so there is no line and the 0 is not
    // compared.
    const Case cases[] = {
        { 45.00004, 7.0, 45.0, 7.0, { "Coords:" }, 45.00004 },
        { 45.0001, 7.0, 45.0, 7.0, { "Coords:" }, 45.0001 },
        { 45.001, 7.0, 45.0, 7.0, { "Original:", "Suggested:" }, 45.0 },
        { std::nullopt, std::nullopt, 45.0, 7.0, { "Original:" }, 45.0 },
        { 41.9, 12.5, std::nullopt, std::nullopt, { "Coords:" }, 41.9 },
        // Each value falls back on its own: a half-position still resolves.
        { 41.9, std::nullopt, std::nullopt, 7.0, { "Coords:" }, 41.9 },
        { 41.9, std::nullopt, std::nullopt, std::nullopt, {}, 0 },
    };
    for (const Case &c : cases) {
        ImageItem item = queuedItem(QStringLiteral("a.jpg"));
        item.latitude = c.lat;
        item.longitude = c.lon;
        item.existingLatitude = c.existingLat;
        item.existingLongitude = c.existingLon;
        const QueueRowDisplay d = show(item);
        QStringList labels;
        for (const auto &line : d.coordinates)
            labels << line.label;
        // The latitude is printed on failure to tell the cases apart, with -1 standing for none.
        EXPECT_EQ(labels, c.labels) << c.lat.value_or(-1);
        if (!d.coordinates.isEmpty()) {
            EXPECT_DOUBLE_EQ(d.coordinates.first().latitude, c.shownLatitude);
        }
        if (d.coordinates.size() == 2) {
            // Only the suggested line of a pair is checked for its colour, as it is the one that
            // has to stand out.
            EXPECT_EQ(d.coordinates.at(1).color, Color::cyan());
        }
    }
}

TEST(QueueRowDisplay, RevealNeedsACompletedItemWithItsOutputAndReprocessANonBlankHint)
{
    ImageItem item = queuedItem(QStringLiteral("a.jpg"), ProcessStatus::completed);
    // Being completed is not enough without an output file, and having the file is not enough once
    // the status has gone back to analysed.
    EXPECT_FALSE(show(item).showReveal);
    item.outputURL = QUrl::fromLocalFile(QStringLiteral("/out/a.jpg"));
    EXPECT_TRUE(show(item).showReveal);
    item.status = ProcessStatus::analyzed;
    EXPECT_FALSE(show(item).showReveal);

    // Line breaks and tabs count as blank too, while a word with spaces around it is a hint.
    item.hint = QStringLiteral(" \n\t ");
    EXPECT_FALSE(show(item).showReprocess);
    item.hint = QStringLiteral(" lake ");
    EXPECT_TRUE(show(item).showReprocess);

    // The form is chosen by the unrounded value: 59.95 is still below a minute and rounds to
    // 60.0s, while 60 itself switches to minutes and whole seconds.
    item.processingDuration = 59.95;
    EXPECT_EQ(show(item).duration, QStringLiteral("60.0s"));
    item.processingDuration = 60;
    EXPECT_EQ(show(item).duration, QStringLiteral("1m 0s"));
}
