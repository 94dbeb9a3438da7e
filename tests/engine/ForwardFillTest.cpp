/*
 * Checks how dates and positions are carried along an ordered image list to images that have none
 * of their own. A fill takes the nearest earlier image with an own value and wraps round to the
 * end of the list for images at the front. What it writes is marked as inherited, so a later fill
 * can replace it and a clear can take it away. An optional threshold is compared with the source's
 * certainty and sets the save switch. Small builder functions make the images, and the tests look
 * at single list positions after the fill or clear.
 */
#include "Tesmora/engine/ForwardFill.h"

#include <gtest/gtest.h>

namespace {

QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC);
}

ImageItem analysed(const char *name)
{
    ImageItem item(QUrl::fromLocalFile(QStringLiteral("/photos/") + QLatin1String(name)));
    item.status = ProcessStatus::analyzed;
    return item;
}

// The date text and a switched-on saveDate come with the date, so the tests can see that a fill
// does not copy the text and that a clear leaves an own date alone.
ImageItem withDate(const char *name, QDateTime date, std::optional<int> certainty)
{
    ImageItem item = analysed(name);
    item.detectedDate = date;
    item.detectedDateString = date.toString(QStringLiteral("yyyy-MM-dd"));
    item.dateCertainty = certainty;
    item.saveDate = true;
    return item;
}

// The texts carry the file name, so a copied place shows which image it came from.
ImageItem withPosition(const char *name, double lat, double lon, int certainty)
{
    ImageItem item = analysed(name);
    item.latitude = lat;
    item.longitude = lon;
    item.detectedPlace = QStringLiteral("place of ") + QLatin1String(name);
    item.geocodedPlace = QStringLiteral("geocoded ") + QLatin1String(name);
    item.locationExplanation = QStringLiteral("why ") + QLatin1String(name);
    item.locationCertainty = certainty;
    return item;
}

// A (own 15 June 1985, 90), B (none), C (own 1 January 1990, 60), D (none).
QList<ImageItem> fourDates()
{
    ImageItem b = analysed("b.jpg");
    b.saveDate = true;
    ImageItem d = analysed("d.jpg");
    d.saveDate = true;
    return { withDate("a.jpg", day(1985, 6, 15), 90), b, withDate("c.jpg", day(1990, 1, 1), 60), d };
}

} // namespace

TEST(ForwardFill, DatesFollowTheNearestEarlierOwnDateAndTheThreshold)
{
    QList<ImageItem> items = fourDates();
    // With a threshold of 80, b takes 90 from a and stays switched on, while d takes 60 from c and
    // is switched off.
    ForwardFill::applyDates(items, 80);

    EXPECT_EQ(items[1].detectedDate, day(1985, 6, 15));
    EXPECT_EQ(items[1].dateCertainty, 90);
    EXPECT_TRUE(items[1].dateIsInherited);
    EXPECT_TRUE(items[1].saveDate);
    EXPECT_FALSE(items[1].detectedDateString);

    EXPECT_EQ(items[3].detectedDate, day(1990, 1, 1));
    EXPECT_EQ(items[3].dateCertainty, 60);
    EXPECT_TRUE(items[3].dateIsInherited);
    EXPECT_FALSE(items[3].saveDate);

    EXPECT_FALSE(items[0].dateIsInherited || items[2].dateIsInherited);
}

TEST(ForwardFill, DatesWithoutThresholdKeepTheSaveSwitches)
{
    QList<ImageItem> items = fourDates();
    // b and d now start with different switches, and the fill without a threshold must leave both
    // as they are.
    items[1].saveDate = false;
    ForwardFill::applyDates(items, std::nullopt);
    EXPECT_EQ(items[1].detectedDate, day(1985, 6, 15));
    EXPECT_EQ(items[3].detectedDate, day(1990, 1, 1));
    EXPECT_FALSE(items[1].saveDate);
    EXPECT_TRUE(items[3].saveDate);

    // A seed without a certainty copies the absence and leaves the switch.
    QList<ImageItem> noCertainty { withDate("a.jpg", day(1985, 6, 15), std::nullopt), analysed("b.jpg") };
    // This old value lies above the threshold of 10. It must be replaced by the seed's absence,
    // not compared, or the switch would go on.
    noCertainty[1].dateCertainty = 40;
    ForwardFill::applyDates(noCertainty, 10);
    EXPECT_FALSE(noCertainty[1].dateCertainty);
    EXPECT_FALSE(noCertainty[1].saveDate);
}

TEST(ForwardFill, ImagesBeforeTheFirstOwnDateTakeTheLastOne)
{
    QList<ImageItem> items { analysed("a.jpg"), withDate("b.jpg", day(1985, 1, 1), 70), analysed("c.jpg"),
        withDate("d.jpg", day(1999, 9, 9), 50) };
    // Nothing precedes a, so the search wraps round and finds d before b, because it goes
    // backwards from the end.
    ForwardFill::applyDates(items, std::nullopt);
    EXPECT_EQ(items[0].detectedDate, day(1999, 9, 9));
    EXPECT_EQ(items[0].dateCertainty, 50);
    EXPECT_EQ(items[2].detectedDate, day(1985, 1, 1));
}

TEST(ForwardFill, OnlyAnalysedAndCompletedImagesAreFilledOrServeAsSource)
{
    ImageItem pendingWithDate = withDate("a.jpg", day(1970, 1, 1), 99);
    pendingWithDate.status = ProcessStatus::pending;
    ImageItem failed = analysed("b.jpg");
    failed.status = ProcessStatus::failed;
    ImageItem completed = analysed("c.jpg");
    completed.status = ProcessStatus::completed;
    ImageItem pending = analysed("e.jpg");
    pending.status = ProcessStatus::pending;
    QList<ImageItem> items { pendingWithDate, failed, completed, withDate("d.jpg", day(1985, 1, 1), 70), pending };

    // The pending a has a date but is no source, so c wraps round to d, whose 70 meets the
    // threshold of 50 and turns the switch on.
    ForwardFill::applyDates(items, 50);
    EXPECT_FALSE(items[1].detectedDate);
    EXPECT_EQ(items[2].detectedDate, day(1985, 1, 1)); // wrapped around from d, not from the pending a
    EXPECT_TRUE(items[2].saveDate);
    EXPECT_FALSE(items[4].detectedDate);
    EXPECT_FALSE(items[4].dateIsInherited);
}

TEST(ForwardFill, WithoutAnyOwnDateNothingChanges)
{
    QList<ImageItem> items = fourDates();
    // This first fill is needed to give b and d inherited dates. They must not count as sources in
    // the second fill, which then finds none and leaves the list as it was.
    ForwardFill::applyDates(items, std::nullopt);
    // Both sources lose their dates; what was filled before stays inherited.
    items[0].detectedDate.reset();
    items[2].detectedDate.reset();
    const QList<ImageItem> before = items;
    ForwardFill::applyDates(items, 0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].detectedDate, before[i].detectedDate);
        EXPECT_EQ(items[i].dateIsInherited, before[i].dateIsInherited);
        EXPECT_EQ(items[i].saveDate, before[i].saveDate);
    }
}

TEST(ForwardFill, RefillingFollowsAChangedSource)
{
    QList<ImageItem> items = fourDates();
    ForwardFill::applyDates(items, 80);
    // b still holds the inherited 1985 date here. Since that does not count as its own, the second
    // fill overwrites it, and a's new certainty of 50 is below 80, so the switch goes off.
    items[0].detectedDate = day(1986, 2, 2);
    items[0].dateCertainty = 50;
    ForwardFill::applyDates(items, 80);
    EXPECT_EQ(items[1].detectedDate, day(1986, 2, 2));
    EXPECT_EQ(items[1].dateCertainty, 50);
    EXPECT_FALSE(items[1].saveDate);
}

TEST(ForwardFill, ClearingDatesRemovesExactlyTheFilledOnes)
{
    QList<ImageItem> items = fourDates();
    ForwardFill::applyDates(items, 80);
    // A fill leaves this text absent, so it is set by hand to show that clearing removes it too.
    items[1].detectedDateString = QStringLiteral("1985-06-15");
    items[1].status = ProcessStatus::failed; // clearing looks at the mark, not the status
    ForwardFill::clearDates(items);

    EXPECT_FALSE(items[1].detectedDate || items[1].detectedDateString || items[1].dateCertainty);
    EXPECT_FALSE(items[1].saveDate || items[1].dateIsInherited);
    EXPECT_FALSE(items[3].detectedDate || items[3].dateIsInherited);
    EXPECT_EQ(items[0].detectedDate, day(1985, 6, 15));
    EXPECT_EQ(items[0].detectedDateString, QStringLiteral("1985-06-15"));
    EXPECT_TRUE(items[0].saveDate);
    EXPECT_EQ(items[2].dateCertainty, 60);
}

TEST(ForwardFill, PositionsCopyPlacesAndCertaintyButNotTheExplanation)
{
    ImageItem half = analysed("c.jpg");
    // A latitude without a longitude is no position, but the image is not filled over either, so
    // its 10 survives.
    half.latitude = 10;
    QList<ImageItem> items { withPosition("a.jpg", 48.85, 2.35, 90), analysed("b.jpg"), half,
        withPosition("d.jpg", 40.4, -3.7, 40), analysed("e.jpg") };
    ForwardFill::applyLocations(items, 80);

    const ImageItem &b = items[1];
    EXPECT_EQ(b.latitude, 48.85);
    EXPECT_EQ(b.longitude, 2.35);
    EXPECT_EQ(b.detectedPlace, QStringLiteral("place of a.jpg"));
    EXPECT_EQ(b.geocodedPlace, QStringLiteral("geocoded a.jpg"));
    EXPECT_EQ(b.locationCertainty, 90);
    EXPECT_TRUE(b.locationIsInherited);
    EXPECT_TRUE(b.saveLocation);
    EXPECT_FALSE(b.locationExplanation);

    EXPECT_EQ(items[2].latitude, 10);
    EXPECT_FALSE(items[2].longitude);
    EXPECT_FALSE(items[2].locationIsInherited);

    EXPECT_EQ(items[4].latitude, 40.4);
    EXPECT_FALSE(items[4].saveLocation);
}

TEST(ForwardFill, PositionsWrapAroundAndClearExactlyTheFilledOnes)
{
    ImageItem first = analysed("a.jpg");
    first.locationExplanation = QStringLiteral("kept");
    // Both values are set before the fill: without a threshold the switch stays on, and the
    // explanation is not part of what is filled or cleared.
    first.saveLocation = true;
    QList<ImageItem> items { first, withPosition("b.jpg", 1.5, 2.5, 70) };
    ForwardFill::applyLocations(items, std::nullopt);
    EXPECT_EQ(items[0].latitude, 1.5);
    EXPECT_TRUE(items[0].locationIsInherited);
    EXPECT_TRUE(items[0].saveLocation);

    ForwardFill::clearLocations(items);
    EXPECT_FALSE(items[0].latitude || items[0].longitude || items[0].detectedPlace || items[0].geocodedPlace
        || items[0].locationCertainty);
    EXPECT_FALSE(items[0].saveLocation || items[0].locationIsInherited);
    EXPECT_EQ(items[0].locationExplanation, QStringLiteral("kept"));
    EXPECT_EQ(items[1].latitude, 1.5);
    EXPECT_EQ(items[1].geocodedPlace, QStringLiteral("geocoded b.jpg"));
}
