/*
 * Spreads known dates and positions over a queue of images in two passes. The first pass finds the
 * last eligible item with a value of its own and uses it as the starting seed; the second walks
 * forward, replacing the seed at each own value and copying it into the items between. The
 * inherited marks keep filled values from acting as seeds and tell the clear methods what to undo.
 */
#include "Tesmora/engine/ForwardFill.h"

namespace {

// Items in other states neither give a value nor receive one.
bool isEligible(const ImageItem &item)
{
    return item.status == ProcessStatus::analyzed || item.status == ProcessStatus::completed;
}

// A filled date does not count, so a repeated run overwrites it from the current seed instead of
// passing it on as a source.
bool hasOwnDate(const ImageItem &item)
{
    return item.detectedDate.has_value() && !item.dateIsInherited;
}

bool hasOwnPosition(const ImageItem &item)
{
    return item.latitude.has_value() && item.longitude.has_value() && !item.locationIsInherited;
}

struct DateSeed {
    QDateTime date;
    std::optional<int> certainty;
};

struct PositionSeed {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> detectedPlace;
    std::optional<QString> geocodedPlace;
    std::optional<int> certainty;
};

// Absent when either number is missing, and the caller then leaves the item's save switch as it
// was. The threshold itself passes: 70 against 70 gives true.
std::optional<bool> saveSwitch(std::optional<int> certainty, std::optional<int> threshold)
{
    if (!certainty || !threshold)
        return std::nullopt;
    return *certainty >= *threshold;
}

// Clears what was filled into each item marked inherited, and the mark; the positions cleared.
template <typename Clear>
QList<qsizetype> clearInherited(QList<ImageItem> &items, bool ImageItem::*inherited, Clear clear)
{
    QList<qsizetype> cleared;
    for (qsizetype i = 0; i < items.size(); ++i) {
        ImageItem &item = items[i];
        if (!(item.*inherited))
            continue;
        clear(item);
        item.*inherited = false;
        cleared.append(i);
    }
    return cleared;
}

} // namespace

QList<qsizetype> ForwardFill::applyDates(QList<ImageItem> &items, std::optional<int> threshold)
{
    QList<qsizetype> filled;
    std::optional<DateSeed> seed;
    for (const ImageItem &item : std::as_const(items)) {
        if (isEligible(item) && hasOwnDate(item))
            seed = DateSeed { *item.detectedDate, item.dateCertainty };
    }
    if (!seed)
        return filled;
    // With dates none, 1 May, none, 3 May, none, the seed starts as 3 May, so the items become 3
    // May, 1 May, 1 May, 3 May, 3 May.
    for (qsizetype i = 0; i < items.size(); ++i) {
        ImageItem &item = items[i];
        if (!isEligible(item))
            continue;
        if (hasOwnDate(item)) {
            seed = DateSeed { *item.detectedDate, item.dateCertainty };
            continue;
        }
        item.detectedDate = seed->date;
        item.dateCertainty = seed->certainty;
        item.dateIsInherited = true;
        if (const auto save = saveSwitch(seed->certainty, threshold))
            item.saveDate = *save;
        filled.append(i);
    }
    return filled;
}

QList<qsizetype> ForwardFill::clearDates(QList<ImageItem> &items)
{
    return clearInherited(items, &ImageItem::dateIsInherited, [](ImageItem &item) {
        item.detectedDate.reset();
        item.detectedDateString.reset();
        item.dateCertainty.reset();
        // The switch goes off whatever its state before the fill, since no date is left to save.
        item.saveDate = false;
    });
}

QList<qsizetype> ForwardFill::applyLocations(QList<ImageItem> &items, std::optional<int> threshold)
{
    QList<qsizetype> filled;
    const auto seedOf = [](const ImageItem &item) {
        return PositionSeed { item.latitude, item.longitude, item.detectedPlace, item.geocodedPlace,
            item.locationCertainty };
    };
    std::optional<PositionSeed> seed;
    for (const ImageItem &item : std::as_const(items)) {
        if (isEligible(item) && hasOwnPosition(item))
            seed = seedOf(item);
    }
    if (!seed)
        return filled;
    for (qsizetype i = 0; i < items.size(); ++i) {
        ImageItem &item = items[i];
        if (!isEligible(item))
            continue;
        // The seed is replaced as a whole, so place names and certainty always come from the same
        // image as the coordinates.
        if (hasOwnPosition(item)) {
            seed = seedOf(item);
            continue;
        }
        // Half a position of its own is left alone: it is neither the image's own nor missing.
        if (!item.locationIsInherited && (item.latitude || item.longitude))
            continue;
        // An item filled earlier gets here too and has its old inherited values overwritten.
        item.latitude = seed->latitude;
        item.longitude = seed->longitude;
        item.detectedPlace = seed->detectedPlace;
        item.geocodedPlace = seed->geocodedPlace;
        item.locationCertainty = seed->certainty;
        item.locationIsInherited = true;
        if (const auto save = saveSwitch(seed->certainty, threshold))
            item.saveLocation = *save;
        filled.append(i);
    }
    return filled;
}

QList<qsizetype> ForwardFill::clearLocations(QList<ImageItem> &items)
{
    return clearInherited(items, &ImageItem::locationIsInherited, [](ImageItem &item) {
        item.latitude.reset();
        item.longitude.reset();
        item.detectedPlace.reset();
        item.geocodedPlace.reset();
        item.locationCertainty.reset();
        item.saveLocation = false;
    });
}
