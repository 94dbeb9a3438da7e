/*
 * Turns a model's answer into field values and writes them to an image item. `readDate` settles
 * the date from the answer's date text and explanation without touching an item, so a worker can
 * run it ahead; `applyTo` uses that reading, or makes one itself, and then fills or clears the
 * date and location halves by processing mode. Certainties are brought into 0 to 100 before they
 * are compared with the threshold that sets the save switches.
 */
#include "Tesmora/engine/AnalysisUpdate.h"

#include "Tesmora/engine/DateParser.h"

#include <algorithm>
#include <cmath>

namespace {

// A missing certainty counts as 0, -5 becomes 0 and 500 becomes 100. Clamping happens in 64 bits,
// before the conversion to `int`, so a huge value cannot wrap round.
int clampedCertainty(const std::optional<qint64> &value)
{
    return value ? int(std::clamp<qint64>(*value, 0, 100)) : 0;
}

} // namespace

bool AnalysisUpdate::isUsableText(const std::optional<QString> &text)
{
    return text && !text->isEmpty() && text->toLower() != QLatin1String("null");
}

AnalysisUpdate::DateReading AnalysisUpdate::readDate(const GeminiResult &result)
{
    DateReading reading;
    reading.dateText = result.date;
    reading.explanation = result.dateExplanation;
    std::optional<QString> &dateText = reading.dateText;
    std::optional<QString> &explanation = reading.explanation;
    // Evaluated at each use through the reference, so it also sees an explanation that
    // `parseCleanDate` has filled in.
    const auto explained = [&explanation] { return explanation && !explanation->isEmpty(); };
    if (isUsableText(dateText)) {
        if (const auto parsed = DateParser::parseCleanDate(*dateText, explanation)) {
            reading.date = parsed->date;
            reading.partial = parsed->isPartial;
            // "1985-07-01" often stands for "some day in July": a full date in the explanation
            // is the better answer. The day is the UTC day, the one shown and written, so a user
            // west of UTC neither keeps "07-01" unrefined nor sees "07-02" replaced.
            if (explained() && (reading.partial || reading.date->toUTC().date().day() == 1)) {
                if (const auto precise = DateParser::extractPreciseDate(*explanation)) {
                    reading.date = precise->date;
                    // The date is now a full one, so `applyTo` no longer caps its certainty.
                    reading.partial = false;
                }
            }
            // The text is rewritten only when it was parsed. Otherwise the model's own words stay
            // for display, with no date beside them.
            dateText = DateParser::formatDay(*reading.date);
        }
    } else if (explained()) {
        // Reached only when the date text is missing, empty or "null"; a usable text that fails to
        // parse does not fall back to the explanation.
        if (const auto precise = DateParser::extractPreciseDate(*explanation)) {
            reading.date = precise->date;
            dateText = DateParser::formatDay(*reading.date);
        }
    }
    return reading;
}

bool AnalysisUpdate::applyTo(ImageItem &item, ProcessingMode processingMode, int certaintyThreshold) const
{
    // A failure writes just the duration, status and message, so values from an earlier analysis
    // stay in the item.
    if (!success || !result) {
        item.processingDuration = processingDuration;
        item.status = ProcessStatus::failed;
        item.errorMessage = errorDescription;
        return false;
    }

    const int locationCertainty = clampedCertainty(result->locationCertainty);

    if (processingMode != ProcessingMode::locationOnly) {
        const DateReading reading = dateReading ? *dateReading : readDate(*result);
        int dateCertainty = clampedCertainty(result->dateCertainty);
        // With a certainty of 90, a partial date gets 75: it is saved at a threshold of 70 but not
        // at 80.
        if (reading.partial)
            dateCertainty = std::min(dateCertainty, partialDateCertaintyCap);
        item.detectedDate = reading.date;
        item.detectedDateString = reading.dateText;
        item.dateExplanation = reading.explanation;
        item.dateCertainty = dateCertainty;
        item.saveDate = reading.date.has_value() && dateCertainty >= certaintyThreshold;
    } else {
        // The half the mode leaves out is cleared, so the item does not mix this answer with an
        // older one.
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
        // True when the update carries the position the file already has. An existing latitude of
        // 48.8584 and a new one of 48.85835 differ by 0.00005, which is within the tolerance; the
        // longitude must match as well.
        const bool ownPosition = latitude && longitude && item.hasExistingCoordinates()
            && std::abs(*latitude - *item.existingLatitude) < samePositionTolerance
            && std::abs(*longitude - *item.existingLongitude) < samePositionTolerance;
        // The file's own position is kept whatever the model's certainty about the place; another
        // position has to reach the threshold.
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
