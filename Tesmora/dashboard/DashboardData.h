#pragma once

#include "Tesmora/maps/MapRegion.h"
#include "Tesmora/model/ImageItem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The dashboard's figures, worked out from a queue without widgets. Each is one linear scan.
namespace DashboardData {

// One bar of the timeline: a year as plain digits and the items dated in it.
struct TimelineData {
    QString year;
    int count = 0;
    friend bool operator==(const TimelineData &, const TimelineData &) = default;
};

// One place row: a detected place exactly as stored, and the items naming it.
struct LocationData {
    QString place;
    int count = 0;
    friend bool operator==(const LocationData &, const LocationData &) = default;
};

constexpr int topPlacesShown = 5;
// Where the map starts before it is fitted to its pins.
constexpr MapRegion initialRegion { { 37.0902, -95.7129 }, 60, 60 };
constexpr double recenterSpanFactor = 1.5;
constexpr double recenterMinimumSpan = 2;

// Items with both a latitude and a longitude, whatever their values.
int geocodedCount(const QList<ImageItem> &items);

// The year a date is shown in: the UTC calendar day is the day the user sees, whatever the
// local time zone.
int timelineYear(const QDateTime &instant);
// Bars per year of the detected date, in text order of the year.
QList<TimelineData> timelineData(const QList<ImageItem> &items);
// Non-empty places with their counts, most frequent first; equal counts in order of first
// appearance in the queue.
QList<LocationData> locationData(const QList<ImageItem> &items);

// The figures above kept item by item, so that a change to one item costs the same in a queue
// of any size: each item is counted in when it arrives or takes its new values, and out when it
// leaves or before it changes.
class Tally {
public:
    // What an item was counted under, kept by whoever needs to count it out after the item
    // itself took new values.
    struct Entry {
        QString place;
        int year = 0;
        bool dated = false;
        bool geocoded = false;
        static Entry of(const ImageItem &item);
    };

    void add(const ImageItem &item) { add(Entry::of(item)); }
    void remove(const ImageItem &item) { remove(Entry::of(item)); }
    void add(const Entry &entry);
    void remove(const Entry &entry);
    void recount(const QList<ImageItem> &items);

    int geocodedCount() const { return m_geocoded; }
    // As timelineData over the items counted.
    QList<TimelineData> timelineData() const;
    // The first `count` rows of locationData over `items`, the items counted: places counted
    // equally come in order of first appearance, so the queue is read from its start until
    // every place that might be shown was found.
    QList<LocationData> topPlaces(const QList<ImageItem> &items, int count) const;

private:
    int m_geocoded = 0;
    QHash<int, int> m_years;
    QHash<QString, int> m_places;
};

// The web map search for `place`. The whole place is one query value: "&", "=", "+", "#" and
// spaces are escaped, so a name can never add or end parameters.
QUrl placeSearchUrl(const QString &place);

// The region that shows every item with a valid position, 1.5 times the box around them and at
// least 2 degrees each way, within what a map can show. Nothing when no item has a valid position.
std::optional<MapRegion> recenterRegion(const QList<ImageItem> &items);

} // namespace DashboardData
