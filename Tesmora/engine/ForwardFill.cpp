#include "Tesmora/engine/ForwardFill.h"

namespace {

bool isEligible(const ImageItem &item)
{
    return item.status == ProcessStatus::analyzed || item.status == ProcessStatus::completed;
}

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

std::optional<bool> saveSwitch(std::optional<int> certainty, std::optional<int> threshold)
{
    if (!certainty || !threshold)
        return std::nullopt;
    return *certainty >= *threshold;
}

} // namespace

void ForwardFill::applyDates(QList<ImageItem> &items, std::optional<int> threshold)
{
    std::optional<DateSeed> seed;
    for (const ImageItem &item : items) {
        if (isEligible(item) && hasOwnDate(item))
            seed = DateSeed { *item.detectedDate, item.dateCertainty };
    }
    if (!seed)
        return;
    for (ImageItem &item : items) {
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
    }
}

void ForwardFill::clearDates(QList<ImageItem> &items)
{
    for (ImageItem &item : items) {
        if (!item.dateIsInherited)
            continue;
        item.detectedDate.reset();
        item.detectedDateString.reset();
        item.dateCertainty.reset();
        item.saveDate = false;
        item.dateIsInherited = false;
    }
}

void ForwardFill::applyLocations(QList<ImageItem> &items, std::optional<int> threshold)
{
    const auto seedOf = [](const ImageItem &item) {
        return PositionSeed { item.latitude, item.longitude, item.detectedPlace, item.geocodedPlace,
            item.locationCertainty };
    };
    std::optional<PositionSeed> seed;
    for (const ImageItem &item : items) {
        if (isEligible(item) && hasOwnPosition(item))
            seed = seedOf(item);
    }
    if (!seed)
        return;
    for (ImageItem &item : items) {
        if (!isEligible(item))
            continue;
        if (hasOwnPosition(item)) {
            seed = seedOf(item);
            continue;
        }
        // Half a position of its own is left alone: it is neither the image's own nor missing.
        if (!item.locationIsInherited && (item.latitude || item.longitude))
            continue;
        item.latitude = seed->latitude;
        item.longitude = seed->longitude;
        item.detectedPlace = seed->detectedPlace;
        item.geocodedPlace = seed->geocodedPlace;
        item.locationCertainty = seed->certainty;
        item.locationIsInherited = true;
        if (const auto save = saveSwitch(seed->certainty, threshold))
            item.saveLocation = *save;
    }
}

void ForwardFill::clearLocations(QList<ImageItem> &items)
{
    for (ImageItem &item : items) {
        if (!item.locationIsInherited)
            continue;
        item.latitude.reset();
        item.longitude.reset();
        item.detectedPlace.reset();
        item.geocodedPlace.reset();
        item.locationCertainty.reset();
        item.saveLocation = false;
        item.locationIsInherited = false;
    }
}
