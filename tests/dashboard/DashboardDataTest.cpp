/*
 * Checks the figures a dashboard draws from a list of images: how many have a position, counts by
 * year and by place, a map search link, and the map region that fits the pins. Small builders make
 * items with just the field a test needs, and the free functions scan such a list. Tally keeps the
 * same counts step by step as items come and go, and is compared with those scans over a long
 * pseudo-random run.
 */
#include "Tesmora/dashboard/DashboardData.h"

#include "tests/support/TimeZoneScope.h"

#include <QTimeZone>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace DashboardData;

namespace {

ImageItem item(int n)
{
    return ImageItem(QUrl::fromLocalFile(QStringLiteral("/photos/IMG_%1.jpg").arg(n)));
}

ImageItem dated(int n, const QDateTime &date)
{
    ImageItem it = item(n);
    it.detectedDate = date;
    return it;
}

ImageItem placed(int n, const QString &place)
{
    ImageItem it = item(n);
    it.detectedPlace = place;
    return it;
}

// Either value may be left out, to build an item with half a position.
ImageItem positioned(int n, std::optional<double> latitude, std::optional<double> longitude)
{
    ImageItem it = item(n);
    it.latitude = latitude;
    it.longitude = longitude;
    return it;
}

QDateTime utcMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc());
}

} // namespace

// Items 1, 4 and 5 count: (0, 0) is a position like another, and even (500, 500) passes because
// the range is not looked at. recenterRegion, by contrast, leaves such values out.
TEST(DashboardData, GeocodedCountNeedsBothValuesButNoRange)
{
    const QList<ImageItem> items { positioned(1, 48.85, 2.35), positioned(2, 10, std::nullopt),
        positioned(3, std::nullopt, 10), positioned(4, 0, 0), positioned(5, 500, 500), item(6) };
    EXPECT_EQ(geocodedCount(items), 3);
}

TEST(DashboardData, TimelineCountsYearsInTextOrder)
{
    const QList<ImageItem> items { dated(1, utcMidnight(1990, 6, 1)), dated(2, utcMidnight(1985, 3, 1)), item(3),
        dated(4, utcMidnight(1985, 7, 9)), dated(5, utcMidnight(850, 1, 1)) };
    // Text order: a year of three digits sorts after the four-digit ones.
    EXPECT_EQ(timelineData(items),
        (QList<TimelineData> {
            { QStringLiteral("1985"), 2 }, { QStringLiteral("1990"), 1 }, { QStringLiteral("850"), 1 } }));
    // Items without a date add no year, not even an empty one.
    EXPECT_TRUE(timelineData({ item(1), item(2) }).isEmpty());
}

TEST(DashboardData, TimelineYearIsTheUtcDayTheUserSeesInAnyTimeZone)
{
    // West of UTC, 1 January at midnight UTC is still 31 December locally; east of it, the
    // last day of a year at noon UTC is already the next year locally. Both count in the year
    // of the day shown.
    for (const char *zone : { "America/Los_Angeles", "Pacific/Kiritimati", "UTC" }) {
        SCOPED_TRACE(zone);
        // Must come before the dates are built, as toLocalTime() uses the zone in force at the
        // call. In Los Angeles the third item reads 31 December 1984, 16:00, yet has to count for
        // 1985.
        TimeZoneScope scope(zone);
        const QList<ImageItem> items { dated(1, utcMidnight(1985, 1, 1)),
            dated(2, QDateTime(QDate(1985, 12, 31), QTime(12, 0), QTimeZone::utc())),
            dated(3, utcMidnight(1985, 1, 1).toLocalTime()) };
        EXPECT_EQ(timelineData(items), (QList<TimelineData> { { QStringLiteral("1985"), 3 } }));
    }
}

// Names are compared exactly: case and trailing spaces make a different place, and two spaces are
// a place while an empty string is none. Places with equal counts keep the order in which they
// first appear.
TEST(DashboardData, PlacesMostFrequentFirstInOrderOfFirstAppearance)
{
    const QString rome = QStringLiteral("Rome");
    const QList<ImageItem> items { placed(1, QStringLiteral("Oslo")), placed(2, rome),
        placed(3, QStringLiteral("Lima")), placed(4, rome), placed(5, QStringLiteral("Paris")), placed(6, rome),
        placed(7, QStringLiteral("Lima")), placed(8, QStringLiteral("Kyiv")), placed(9, QStringLiteral("Bern")),
        placed(10, QString()), placed(11, QStringLiteral("rome")), placed(12, QStringLiteral("Rome ")),
        placed(13, QStringLiteral("  ")), item(14) };
    const QList<LocationData> places = locationData(items);
    const QList<LocationData> expected { { rome, 3 }, { QStringLiteral("Lima"), 2 }, { QStringLiteral("Oslo"), 1 },
        { QStringLiteral("Paris"), 1 }, { QStringLiteral("Kyiv"), 1 }, { QStringLiteral("Bern"), 1 },
        { QStringLiteral("rome"), 1 }, { QStringLiteral("Rome "), 1 }, { QStringLiteral("  "), 1 } };
    EXPECT_EQ(places, expected);
    EXPECT_TRUE(locationData({ placed(1, QString()), item(2) }).isEmpty());
}

// Counted item by item through arrivals, changes and removals, the figures must be the ones a
// scan of the whole queue gives, ties among places included.
TEST(DashboardData, TallyAgreesWithAFullRecountAfterInsertsRemovalsAndChanges)
{
    const QStringList places { "Rome", "Oslo", "Lima", "Kyiv", "Bern", "Rome ", "", "Nice" };
    // Derives an item from the seed, with different divisors so that missing fields combine in
    // many ways. Seed 10 gives "Lima", November 1040 and latitude 10, but no longitude, so it is
    // not geocoded.
    const auto make = [&](int n, int seed) {
        ImageItem it = item(n);
        if (seed % 3 != 0)
            it.detectedPlace = places[seed % places.size()];
        // The years run from 990 to 1100 in steps of 5, mixing three and four digits to exercise
        // the text order.
        if (seed % 4 != 1)
            it.detectedDate = QDateTime(QDate(990 + seed % 23 * 5, 1 + seed % 12, 1), QTime(0, 0), QTimeZone::utc());
        if (seed % 5 == 2)
            it.detectedDate = QDateTime(); // present but not valid
        if (seed % 2 == 0)
            it.latitude = seed % 90;
        if (seed % 7 != 3)
            it.longitude = seed % 180;
        return it;
    };
    // topPlaces is given the queue as well because ties depend on its order, which counts alone do
    // not hold. Asking for 100 exceeds the number of places and must return the full list.
    const auto expectAgrees = [](const Tally &tally, const QList<ImageItem> &queue) {
        EXPECT_EQ(tally.geocodedCount(), geocodedCount(queue));
        EXPECT_EQ(tally.timelineData(), timelineData(queue));
        for (const int shown : { 1, 3, 5, 100 })
            EXPECT_EQ(tally.topPlaces(queue, shown), locationData(queue).mid(0, shown)) << shown;
    };

    QList<ImageItem> queue;
    Tally tally;
    quint32 state = 12345;
    // A fixed start makes each run repeat the same steps. The shift drops the lowest bits, which
    // repeat after short periods in such a generator. The bound must not be 0, so an empty queue
    // always leads to an insertion below.
    const auto next = [&state](quint32 below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    for (int step = 0; step < 600; ++step) {
        const quint32 what = queue.isEmpty() ? 0 : next(3);
        if (what == 0) {
            // The extra 1 allows insertion after the last item.
            const qsizetype at = queue.isEmpty() ? 0 : next(quint32(queue.size() + 1));
            queue.insert(at, make(step, int(next(1000))));
            tally.add(queue[at]);
        } else if (what == 1) {
            const qsizetype at = next(quint32(queue.size()));
            tally.remove(queue[at]);
            queue.removeAt(at);
        } else {
            const qsizetype at = next(quint32(queue.size()));
            // The item has to be taken out with its old values before they are overwritten;
            // afterwards the tally would subtract figures it had never added.
            tally.remove(queue[at]);
            const ImageItem changed = make(step, int(next(1000)));
            queue[at].detectedPlace = changed.detectedPlace;
            queue[at].detectedDate = changed.detectedDate;
            queue[at].latitude = changed.latitude;
            queue[at].longitude = changed.longitude;
            tally.add(queue[at]);
        }
        if (step % 25 == 0)
            expectAgrees(tally, queue);
    }
    expectAgrees(tally, queue);
    Tally recounted;
    recounted.recount(queue);
    expectAgrees(recounted, queue);
    // Taking items from the front keeps changing which place appears first. At the end no year or
    // place may linger with a count of 0.
    while (!queue.isEmpty()) {
        tally.remove(queue.takeFirst());
    }
    expectAgrees(tally, queue);
    EXPECT_TRUE(tally.topPlaces(queue, 5).isEmpty());
}

TEST(DashboardData, SearchLinkCarriesThePlaceAsOneQueryValue)
{
    struct Case {
        const char *place;
        const char *encodedQuery;
    };
    // Characters with a meaning in a URL must arrive as part of the place. Left unencoded, & would
    // start another parameter and # a fragment.
    const Case cases[] {
        { "Rome", "api=1&query=Rome" },
        { "New York", "api=1&query=New%20York" },
        { "Tom & Jerry=1+2#top", "api=1&query=Tom%20%26%20Jerry%3D1%2B2%23top" },
        { "x&api=2&query=evil", "api=1&query=x%26api%3D2%26query%3Devil" },
        { "Zürich", "api=1&query=Z%C3%BCrich" },
        { "a/b?c%d", "api=1&query=a%2Fb%3Fc%25d" },
    };
    for (const Case &c : cases) {
        const QString place = QString::fromUtf8(c.place);
        SCOPED_TRACE(c.place);
        const QUrl url = placeSearchUrl(place);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.path(), QStringLiteral("/maps/search/"));
        EXPECT_EQ(url.query(QUrl::FullyEncoded), QString::fromLatin1(c.encodedQuery));
        const QUrlQuery query(url);
        // Two parameters and no more: the "api=2" inside one of the places must not become a
        // third.
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("api")), QStringLiteral("1"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded), place);
        EXPECT_FALSE(url.hasFragment());
    }
}

// The region is centred on the box and 1.5 times its size, with a minimum of 2 degrees and a
// maximum of 180 by 360. Latitudes 40 to 50 give 45 and 15; longitudes -179 to 179 span 358, and
// 537 is cut to 360.
TEST(DashboardData, RecenterFitsTheBoxOfValidPositions)
{
    struct Case {
        const char *name;
        QList<ImageItem> items;
        MapRegion expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] {
        { "one pin", { positioned(1, 48.85, 2.35) }, { { 48.85, 2.35 }, 2, 2 } },
        { "same longitude", { positioned(1, 40, 10), positioned(2, 50, 10) }, { { 45, 10 }, 15, 2 } },
        { "across the 180th meridian", { positioned(1, 0, 179), positioned(2, 0, -179) }, { { 0, 0 }, 2, 360 } },
        { "both poles", { positioned(1, -90, 0), positioned(2, 90, 0) }, { { 0, 0 }, 180, 2 } },
        { "(0, 0) takes part", { positioned(1, 0, 0), positioned(2, 10, 20) }, { { 5, 10 }, 15, 30 } },
        { "invalid positions left out",
            { positioned(1, 40, 10), positioned(2, nan, 10), positioned(3, 50, inf), positioned(4, 91, 10),
                positioned(5, 45, -181), positioned(6, 50, 10), positioned(7, 60, std::nullopt) },
            { { 45, 10 }, 15, 2 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MapRegion> region = recenterRegion(c.items);
        ASSERT_TRUE(region);
        EXPECT_TRUE(region->isValid());
        EXPECT_DOUBLE_EQ(region->center.latitude, c.expected.center.latitude);
        EXPECT_DOUBLE_EQ(region->center.longitude, c.expected.center.longitude);
        EXPECT_DOUBLE_EQ(region->latitudeDelta, c.expected.latitudeDelta);
        EXPECT_DOUBLE_EQ(region->longitudeDelta, c.expected.longitudeDelta);
    }
    // Without a single valid position there is no region, rather than a default one.
    EXPECT_FALSE(recenterRegion({}));
    EXPECT_FALSE(recenterRegion({ item(1), positioned(2, nan, nan), positioned(3, 100, 0) }));
}
