#include "Tesmora/engine/AnalysisUpdate.h"

#include "Tesmora/engine/DateParser.h"

#include <algorithm>
#include <cmath>

namespace {

int clampedCertainty(const std::optional<qint64> &value)
{
    return value ? int(std::clamp<qint64>(*value, 0, 100)) : 0;
}

} // namespace

bool AnalysisUpdate::isUsableText(const std::optional<QString> &text)
{
    return text && !text->isEmpty() && text->toLower() != QLatin1String("null");
}

bool AnalysisUpdate::applyTo(ImageItem &item, ProcessingMode processingMode, int certaintyThreshold) const
{
    if (!success || !result) {
        item.processingDuration = processingDuration;
        item.status = ProcessStatus::failed;
        item.errorMessage = errorDescription;
        return false;
    }

    int dateCertainty = clampedCertainty(result->dateCertainty);
    const int locationCertainty = clampedCertainty(result->locationCertainty);

    std::optional<QDateTime> parsedDate;
    bool partial = false;
    std::optional<QString> dateText = result->date;
    std::optional<QString> explanation = result->dateExplanation;
    const auto explained = [&explanation] { return explanation && !explanation->isEmpty(); };
    if (isUsableText(dateText)) {
        if (const auto parsed = DateParser::parseCleanDate(*dateText, explanation)) {
            parsedDate = parsed->date;
            partial = parsed->isPartial;
            // "1985-07-01" often stands for "some day in July": a full date in the explanation
            // is the better answer. The day is the one the user's calendar shows.
            if (explained() && (partial || parsedDate->toLocalTime().date().day() == 1)) {
                if (const auto precise = DateParser::extractPreciseDate(*explanation)) {
                    parsedDate = precise->date;
                    partial = false;
                }
            }
            dateText = DateParser::formatDay(*parsedDate);
        }
    } else if (explained()) {
        if (const auto precise = DateParser::extractPreciseDate(*explanation)) {
            parsedDate = precise->date;
            dateText = DateParser::formatDay(*parsedDate);
        }
    }
    if (partial)
        dateCertainty = std::min(dateCertainty, partialDateCertaintyCap);

    if (processingMode != ProcessingMode::locationOnly) {
        item.detectedDate = parsedDate;
        item.detectedDateString = dateText;
        item.dateExplanation = explanation;
        item.dateCertainty = dateCertainty;
        item.saveDate = parsedDate.has_value() && dateCertainty >= certaintyThreshold;
    } else {
        item.detectedDate.reset();
        item.detectedDateString.reset();
        item.dateExplanation.reset();
        item.dateCertainty.reset();
        item.saveDate = false;
    }
    item.removeDate = false;

    if (processingMode != ProcessingMode::dateOnly) {
        item.detectedPlace = result->place;
        item.locationExplanation = result->locationExplanation;
        item.locationCertainty = locationCertainty;
        item.latitude = latitude;
        item.longitude = longitude;
        item.geocodedPlace = geocodedPlace;
        const bool ownPosition = latitude && longitude && item.hasExistingCoordinates()
            && std::abs(*latitude - *item.existingLatitude) < samePositionTolerance
            && std::abs(*longitude - *item.existingLongitude) < samePositionTolerance;
        item.saveLocation = latitude.has_value() && (ownPosition || locationCertainty >= certaintyThreshold);
    } else {
        item.detectedPlace.reset();
        item.locationExplanation.reset();
        item.locationCertainty.reset();
        item.latitude.reset();
        item.longitude.reset();
        item.geocodedPlace.reset();
        item.saveLocation = false;
    }
    item.removeLocation = false;

    // The image now carries its own answer (or, in date-only mode, no position at all), so
    // neither value is a filled-in one any more; a later fill or clear must not touch it.
    item.dateIsInherited = false;
    item.locationIsInherited = false;
    item.processingDuration = processingDuration;
    item.status = ProcessStatus::analyzed;
    return true;
}
