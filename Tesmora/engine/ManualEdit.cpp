/*
 * Applies a user's manual date and position edit to queue items and to the cached analysis record.
 * The edit is const throughout: sanitized() returns a cleaned copy, the two apply methods change
 * the item passed in, and updatedCacheRecord() returns a new record. Date and location are handled
 * independently, so an edit can change one and leave the other as it was. Both apply methods
 * finish by making the item eligible for writing again.
 */
#include "Tesmora/engine/ManualEdit.h"

#include "Tesmora/engine/DateParser.h"

#include <cmath>

namespace {

std::optional<double> withinRange(std::optional<double> value, double limit)
{
    // The finite check is needed because NaN compares false with everything and would pass the
    // limit test. The limit itself is accepted: with 90, a value of -90 stays and 90.5 becomes
    // absent.
    if (!value || !std::isfinite(*value) || std::abs(*value) > limit)
        return std::nullopt;
    return value;
}

void setDate(ImageItem &item, const std::optional<QDateTime> &date)
{
    item.detectedDate = date;
    item.dateExplanation.reset();
    if (date) {
        item.detectedDateString = DateParser::formatDay(*date);
        item.dateCertainty = 100;
    } else {
        item.detectedDateString.reset();
        item.dateCertainty.reset();
    }
}

// A position the user saved is as certain as the cached record says (100), so no threshold
// unticks it, now or after a restart. The condition is the cache write-back's; a removal keeps
// the analysed certainty.
void markPlacedByHand(ImageItem &item, bool saveLocation, bool removeLocation)
{
    if (saveLocation && !removeLocation)
        item.locationCertainty = 100;
}

// Brings the item back into the next write pass.
void markForWriting(ImageItem &item)
{
    // Any other status is left as it is.
    if (item.status == ProcessStatus::pending || item.status == ProcessStatus::failed
        || item.status == ProcessStatus::completed)
        item.status = ProcessStatus::analyzed;
}

} // namespace

// Each coordinate is checked alone: latitude 95 with longitude 10 keeps only the longitude. The
// apply methods need both before they set saveLocation, so such a half position is not marked for
// saving.
ManualEdit ManualEdit::sanitized() const
{
    ManualEdit edit = *this;
    edit.latitude = withinRange(latitude, 90);
    edit.longitude = withinRange(longitude, 180);
    return edit;
}

void ManualEdit::applyToItem(
    ImageItem &item, const std::optional<QString> &place, const std::optional<QString> &geocodedPlace) const
{
    // A value the user changed is no longer the neighbour's: forward-filling and its undo must
    // leave it alone. A value passed back unchanged (the restore buttons do) keeps its mark.
    if (coversDate()) {
        // Must run before setDate(), which overwrites the old value compared here.
        if (item.detectedDate != date || removeDate)
            item.dateIsInherited = false;
        setDate(item, date);
        item.saveDate = saveDate && date.has_value();
        item.removeDate = removeDate;
    }

    if (coversLocation()) {
        if (item.latitude != latitude || item.longitude != longitude || removeLocation)
            item.locationIsInherited = false;
        item.detectedPlace = place;
        item.saveLocation = saveLocation && latitude.has_value() && longitude.has_value();
        item.removeLocation = removeLocation;
        item.latitude = latitude;
        item.longitude = longitude;
        item.geocodedPlace = geocodedPlace;
        markPlacedByHand(item, saveLocation, removeLocation);
    }

    markForWriting(item);
}

// Unlike applyToItem(), a part with neither its save nor its remove flag set stays untouched, and
// removal wins if both are set. The inherited mark is cleared even when the new value equals the
// old one, and the item's place names are not changed.
void ManualEdit::applyToItemInBatch(ImageItem &item) const
{
    if (removeDate) {
        item.detectedDate.reset();
        item.detectedDateString.reset();
        item.dateExplanation.reset();
        item.saveDate = false;
        item.removeDate = true;
        item.dateIsInherited = false;
    } else if (saveDate) {
        setDate(item, date);
        item.saveDate = date.has_value();
        item.removeDate = false;
        item.dateIsInherited = false;
    }

    if (removeLocation) {
        item.latitude.reset();
        item.longitude.reset();
        item.saveLocation = false;
        item.removeLocation = true;
        item.locationIsInherited = false;
    } else if (saveLocation) {
        item.latitude = latitude;
        item.longitude = longitude;
        item.saveLocation = latitude.has_value() && longitude.has_value();
        item.removeLocation = false;
        item.locationIsInherited = false;
        markPlacedByHand(item, saveLocation, removeLocation);
    }

    markForWriting(item);
}

// Without a cached record the edit starts from an empty one. A part that is neither saved nor
// removed keeps its cached values.
GeminiResult ManualEdit::updatedCacheRecord(
    std::optional<GeminiResult> cached, const std::optional<QString> &place) const
{
    GeminiResult record = cached.value_or(GeminiResult {});
    if (coversDate() && removeDate) {
        record.date.reset();
        record.dateCertainty.reset();
    } else if (coversDate() && saveDate) {
        record.date = date ? std::optional(DateParser::formatDay(*date)) : std::nullopt;
        record.dateCertainty = 100;
    }
    if (coversLocation() && removeLocation) {
        record.latitude.reset();
        record.longitude.reset();
        record.place.reset();
        record.locationCertainty.reset();
    } else if (coversLocation() && saveLocation) {
        record.latitude = latitude;
        record.longitude = longitude;
        record.place = place;
        record.locationCertainty = 100;
    }
    return record;
}
