/*
 * Computes the dashboard's figures from the queue, either by scanning the whole list or through
 * Tally, which keeps running counters. A Tally is fed by add and remove, or reset by recount, and
 * its results match the scans only while it counts exactly the items in the queue. Both ways
 * bucket dates through timelineYear and ignore empty places. The map helpers at the end are
 * independent and build a search URL and a region around the located items.
 */
#include "Tesmora/dashboard/DashboardData.h"

#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace DashboardData {

namespace {

constexpr double kMaximumLatitudeSpan = 180;
constexpr double kMaximumLongitudeSpan = 360;

} // namespace

int geocodedCount(const QList<ImageItem> &items)
{
    // Tests for presence, not value, so an item at latitude 0 or longitude 0 is counted.
    return int(std::count_if(
        items.cbegin(), items.cend(), [](const ImageItem &item) { return item.latitude && item.longitude; }));
}

int timelineYear(const QDateTime &instant)
{
    // The UTC day straight from the instant: a conversion to UTC costs more than the rest of a
    // row's bookkeeping, and the dashboard counts each changed row out and in.
    constexpr qint64 kMsecsPerDay = 24 * 60 * 60 * 1000;
    constexpr qint64 kJulianDayOfEpoch = 2440588;
    const qint64 msecs = instant.toMSecsSinceEpoch();
    // Integer division rounds toward zero, but a day before 1970 needs rounding down. For -1 ms
    // the quotient is 0 and the remainder is negative, so the day becomes -1, which is 31 December
    // 1969. Exactly -86400000 ms gives -1 with no remainder and is left as it is.
    qint64 days = msecs / kMsecsPerDay;
    if (msecs % kMsecsPerDay < 0)
        --days;
    return QDate::fromJulianDay(kJulianDayOfEpoch + days).year();
}

QList<TimelineData> timelineData(const QList<ImageItem> &items)
{
    QHash<int, int> counts;
    for (const ImageItem &item : items) {
        if (item.detectedDate && item.detectedDate->isValid())
            ++counts[timelineYear(*item.detectedDate)];
    }
    QList<TimelineData> bars;
    bars.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        bars.append({ QString::number(it.key()), it.value() });
    // The hash yields its keys in no fixed order. The comparison is on text, which equals numeric
    // order only for years with the same number of digits.
    std::sort(bars.begin(), bars.end(), [](const TimelineData &a, const TimelineData &b) { return a.year < b.year; });
    return bars;
}

QList<LocationData> locationData(const QList<ImageItem> &items)
{
    QList<LocationData> places;
    // Holds indexes rather than pointers into `places`, because append may move the elements.
    QHash<QString, qsizetype> rowOf;
    for (const ImageItem &item : items) {
        if (!item.detectedPlace || item.detectedPlace->isEmpty())
            continue;
        const auto found = rowOf.constFind(*item.detectedPlace);
        if (found != rowOf.cend()) {
            ++places[*found].count;
            continue;
        }
        rowOf.insert(*item.detectedPlace, places.size());
        places.append({ *item.detectedPlace, 1 });
    }
    // Stability keeps equal counts in queue order: Rome, Oslo, Oslo, Rome gives Rome 2 before Oslo
    // 2.
    std::stable_sort(
        places.begin(), places.end(), [](const LocationData &a, const LocationData &b) { return a.count > b.count; });
    return places;
}

Tally::Entry Tally::Entry::of(const ImageItem &item)
{
    Entry entry;
    entry.geocoded = item.latitude && item.longitude;
    // The conditions here must stay the same as in the scanning functions, or the tally would
    // drift from them. `year` stays 0 for an undated item and is read only when `dated` is set.
    entry.dated = item.detectedDate && item.detectedDate->isValid();
    if (entry.dated)
        entry.year = timelineYear(*item.detectedDate);
    if (item.detectedPlace)
        entry.place = *item.detectedPlace;
    return entry;
}

void Tally::add(const Entry &entry)
{
    if (entry.geocoded)
        ++m_geocoded;
    if (entry.dated)
        ++m_years[entry.year];
    if (!entry.place.isEmpty())
        ++m_places[entry.place];
}

void Tally::remove(const Entry &entry)
{
    // Erases a counter that reaches zero. Otherwise timelineData would return a bar of height 0,
    // and topPlaces could offer a place no item names. A key that was never counted is ignored.
    const auto countOut = [](auto &counts, const auto &key) {
        const auto found = counts.find(key);
        if (found != counts.end() && --*found <= 0)
            counts.erase(found);
    };
    if (entry.geocoded)
        --m_geocoded;
    if (entry.dated)
        countOut(m_years, entry.year);
    if (!entry.place.isEmpty())
        countOut(m_places, entry.place);
}

void Tally::recount(const QList<ImageItem> &items)
{
    m_geocoded = 0;
    m_years.clear();
    m_places.clear();
    for (const ImageItem &item : items)
        add(item);
}

QList<TimelineData> Tally::timelineData() const
{
    QList<TimelineData> bars;
    bars.reserve(m_years.size());
    for (auto it = m_years.cbegin(); it != m_years.cend(); ++it)
        bars.append({ QString::number(it.key()), it.value() });
    std::sort(bars.begin(), bars.end(), [](const TimelineData &a, const TimelineData &b) { return a.year < b.year; });
    return bars;
}

QList<LocationData> Tally::topPlaces(const QList<ImageItem> &items, int count) const
{
    if (m_places.isEmpty() || count <= 0)
        return {};
    // Every place counted at least as often as the count-th most frequent may be shown.
    std::vector<int> counts;
    counts.reserve(m_places.size());
    for (const int n : m_places)
        counts.push_back(n);
    // Both values are at least 1 after the check above, so the subtraction cannot wrap around.
    const size_t last = std::min(counts.size(), size_t(count)) - 1;
    std::nth_element(counts.begin(), counts.begin() + qsizetype(last), counts.end(), std::greater<>());
    // With counts 7, 4, 4, 2 and `count` 2, `last` is 1 and `least` is 4. Three places become
    // candidates, and queue order decides which of the two fours is kept.
    const int least = counts[last];
    QHash<QString, qsizetype> candidates;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it) {
        // -1 marks a candidate not yet met in the queue; a value of 0 or more is its row in
        // `places`.
        if (it.value() >= least)
            candidates.insert(it.key(), -1);
    }
    QList<LocationData> places;
    places.reserve(candidates.size());
    for (const ImageItem &item : items) {
        if (places.size() == candidates.size())
            break;
        if (!item.detectedPlace || item.detectedPlace->isEmpty())
            continue;
        const auto found = candidates.find(*item.detectedPlace);
        if (found == candidates.end() || *found >= 0)
            continue;
        *found = places.size();
        // The total comes from the tally, not from this scan, which is why one sighting per place
        // is enough and the loop can stop early.
        places.append({ *item.detectedPlace, m_places.value(*item.detectedPlace) });
    }
    std::stable_sort(
        places.begin(), places.end(), [](const LocationData &a, const LocationData &b) { return a.count > b.count; });
    // Cuts off ties beyond `count`. This has to follow the sort, since candidates arrive in queue
    // order, not by frequency.
    places.resize(std::min<qsizetype>(places.size(), count));
    return places;
}

QUrl placeSearchUrl(const QString &place)
{
    // Every byte outside the unreserved set is escaped, so the value cannot be read as more
    // than one parameter.
    const QByteArray query = QByteArrayLiteral("api=1&query=") + QUrl::toPercentEncoding(place);
    // The query is already escaped, and fromEncoded keeps it that way: "A&B" travels as "A%26B".
    return QUrl::fromEncoded(QByteArrayLiteral("https://www.google.com/maps/search/?") + query, QUrl::StrictMode);
}

std::optional<MapRegion> recenterRegion(const QList<ImageItem> &items)
{
    // The limits start inverted, so the first valid position replaces all four.
    double minLatitude = 90;
    double maxLatitude = -90;
    double minLongitude = 180;
    double maxLongitude = -180;
    bool any = false;
    for (const ImageItem &item : items) {
        if (!item.latitude || !item.longitude)
            continue;
        const MapCoordinate at { *item.latitude, *item.longitude };
        // A position the map cannot show would drag the box off the world.
        if (!at.isValid())
            continue;
        any = true;
        minLatitude = std::min(minLatitude, at.latitude);
        maxLatitude = std::max(maxLatitude, at.latitude);
        minLongitude = std::min(minLongitude, at.longitude);
        maxLongitude = std::max(maxLongitude, at.longitude);
    }
    if (!any)
        return std::nullopt;
    // The box is taken over plain longitudes: no wrap at the 180th meridian.
    const auto span = [](double low, double high, double maximum) {
        // A single position has a span of 0 and is widened to 2 degrees. Latitudes 10 and 50 give
        // 40 * 1.5 = 60, while -80 and 80 give 240, which is cut to 180.
        return std::clamp(std::abs(high - low) * recenterSpanFactor, recenterMinimumSpan, maximum);
    };
    // The centre is the plain midpoint of the box: longitudes 170 and -170 give centre 0 and a
    // span of 340 * 1.5 = 510, capped at 360.
    return MapRegion { { (minLatitude + maxLatitude) / 2, (minLongitude + maxLongitude) / 2 },
        span(minLatitude, maxLatitude, kMaximumLatitudeSpan), span(minLongitude, maxLongitude, kMaximumLongitudeSpan) };
}

} // namespace DashboardData
