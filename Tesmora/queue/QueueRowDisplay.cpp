/*
 * Decides, for one image item, which texts, colors, badges and buttons its queue row shows. `of`
 * is the entry point: it derives busy and reviewable from the status, hands the second to
 * `dateHalf` and `locationHalf`, and adds coordinate lines when the mode covers the location. Both
 * halves walk the same ladder of cases, where a tag marked for deletion wins over a pending
 * status, and that over a found value. Nothing is kept between calls, so a changed item or setting
 * needs a fresh call.
 */
#include "Tesmora/queue/QueueRowDisplay.h"

#include "Tesmora/engine/AnalysisUpdate.h"
#include "Tesmora/engine/DateParser.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"

#include <cmath>

namespace {

const QString kEmDash = QStringLiteral("\u2014");

bool usable(const std::optional<QString> &text)
{
    return AnalysisUpdate::isUsableText(text);
}

// An empty explanation counts as none, because the row shows its "why" button whenever this holds
// a value.
std::optional<QString> shownExplanation(const std::optional<QString> &explanation)
{
    if (!explanation || explanation->isEmpty())
        return std::nullopt;
    return explanation;
}

// The first matching case gives the text: deletion, pending, the detected string as it stands, a
// dash without any date, and last the formatted day. An item with both a usable string and a date
// therefore shows the string; `formatDay` is reached only when the string is not usable.
QueueRowDisplay::Half dateHalf(const ImageItem &item, const QueueRowDisplay::Settings &settings, bool reviewable)
{
    QueueRowDisplay::Half half;
    half.shown = coversDate(settings.mode);
    const bool known = usable(item.detectedDateString) || item.detectedDate.has_value();
    // Geocoding is left out here but counts as pending in `locationHalf`: at that stage the row
    // can show its date while the place still reads "Pending...".
    const bool pending = item.status == ProcessStatus::pending || item.status == ProcessStatus::processing
        || item.status == ProcessStatus::callingAPI;
    if (reviewable)
        half.control = item.removeDate ? QueueRowDisplay::SaveControl::restore : QueueRowDisplay::SaveControl::toggle;
    half.switchOn = item.saveDate;
    // The switch needs a real date. An item with only a date string shows that text, but its
    // switch stays disabled.
    half.switchEnabled = item.detectedDate.has_value();

    const QColor bright = Color::withOpacity(Color::white(), 0.9);
    if (item.removeDate) {
        half.text = QStringLiteral("Date will be deleted from image EXIF");
        half.textColor = Color::withOpacity(Color::red(), 0.8);
        half.italic = true;
    } else if (pending) {
        half.text = QStringLiteral("Pending...");
        half.textColor = Color::secondary();
    } else if (usable(item.detectedDateString)) {
        half.text = *item.detectedDateString;
        half.textColor = bright;
    } else if (!item.detectedDate) {
        half.text = kEmDash;
        half.textColor = Color::secondary();
    } else {
        half.text = DateParser::formatDay(*item.detectedDate);
        half.textColor = bright;
    }
    if (known && !item.removeDate) {
        half.explanation = shownExplanation(item.dateExplanation);
        half.certainty = QueueRowDisplay::certaintyBadge(item.dateCertainty, settings.certaintyThreshold);
    }
    half.inherited = item.dateIsInherited && !item.removeDate;
    return half;
}

// The geocoded place is a fallback, used only when existing coordinates are skipped and no
// detected place is usable; its cyan color tells it from a detected one. Only a place name becomes
// a button, so the dash, "Pending..." and the deletion notice stay plain text.
QueueRowDisplay::Half locationHalf(const ImageItem &item, const QueueRowDisplay::Settings &settings, bool reviewable)
{
    QueueRowDisplay::Half half;
    half.shown = coversLocation(settings.mode);
    const bool known = usable(item.detectedPlace) || (settings.skipExistingCoordinates && usable(item.geocodedPlace));
    const bool pending = item.status == ProcessStatus::pending || item.status == ProcessStatus::processing
        || item.status == ProcessStatus::callingAPI || item.status == ProcessStatus::geocoding;
    if (reviewable) {
        half.control =
            item.removeLocation ? QueueRowDisplay::SaveControl::restore : QueueRowDisplay::SaveControl::toggle;
    }
    half.switchOn = item.saveLocation;
    // Coordinates already in the image are enough to enable the switch, even with no new latitude.
    half.switchEnabled = item.latitude.has_value() || item.hasExistingCoordinates();

    if (item.removeLocation) {
        half.text = QStringLiteral("GPS location will be deleted from image EXIF");
        half.textColor = Color::withOpacity(Color::red(), 0.8);
        half.italic = true;
    } else if (pending) {
        half.text = QStringLiteral("Pending...");
        half.textColor = Color::secondary();
    } else if (usable(item.detectedPlace)) {
        half.text = *item.detectedPlace;
        half.textColor = Color::withOpacity(Color::white(), 0.9);
        half.textIsPlaceButton = true;
    } else if (settings.skipExistingCoordinates && usable(item.geocodedPlace)) {
        half.text = *item.geocodedPlace;
        half.textColor = Color::withOpacity(Color::cyan(), 0.85);
        half.textIsPlaceButton = true;
    } else {
        half.text = kEmDash;
        half.textColor = Color::secondary();
    }
    if (known && !item.removeLocation) {
        half.explanation = shownExplanation(item.locationExplanation);
        half.certainty = QueueRowDisplay::certaintyBadge(item.locationCertainty, settings.certaintyThreshold);
    }
    return half;
}

// Beyond the tolerance; a difference of exactly the tolerance in decimal (45.0001 against 45)
// comes out a little larger in binary and still counts as the same position.
bool differs(double a, double b)
{
    return std::abs(a - b) > QueueRowDisplay::kSamePositionTolerance + 1e-9;
}

// Existing 45.0 and new 45.001 differ by more than 0.0001 and give two lines, "Original:" above
// "Suggested:". With 45.00005 instead, and equal longitudes, there is one "Coords:" line holding
// the new values. Existing values alone give one "Original:" line, and a position lacking latitude
// or longitude gives none.
QList<QueueRowDisplay::CoordinateLine> coordinateLines(const ImageItem &item)
{
    const bool hasNew = item.latitude && item.longitude;
    const bool hasExisting = item.hasExistingCoordinates();
    if (hasNew && hasExisting
        && (differs(*item.latitude, *item.existingLatitude) || differs(*item.longitude, *item.existingLongitude))) {
        return { { QStringLiteral("Original:"), *item.existingLatitude, *item.existingLongitude, Color::secondary() },
            { QStringLiteral("Suggested:"), *item.latitude, *item.longitude, Color::cyan() } };
    }
    const auto latitude = item.latitude ? item.latitude : item.existingLatitude;
    const auto longitude = item.longitude ? item.longitude : item.existingLongitude;
    if (!latitude || !longitude)
        return {};
    const QString label = hasExisting && !hasNew ? QStringLiteral("Original:") : QStringLiteral("Coords:");
    return { { label, *latitude, *longitude, Color::secondary() } };
}

} // namespace

// Pending does not count as busy: a waiting item keeps its action bar, which `of` hides only for
// the states listed here.
bool QueueRowDisplay::isBusy(ProcessStatus status)
{
    return status == ProcessStatus::processing || status == ProcessStatus::callingAPI
        || status == ProcessStatus::geocoding || status == ProcessStatus::writing;
}

// The threshold itself passes: with 80, a certainty of 79 is orange and 80 is cyan. Without a
// certainty there is no badge, not a badge of 0%.
std::optional<QueueRowDisplay::Badge> QueueRowDisplay::certaintyBadge(std::optional<int> certainty, int threshold)
{
    if (!certainty)
        return std::nullopt;
    return Badge { QString::number(*certainty) + QLatin1Char('%'),
        *certainty < threshold ? Color::orange() : Color::cyan() };
}

QueueRowDisplay QueueRowDisplay::of(const ImageItem &item, const Settings &settings)
{
    QueueRowDisplay display;
    display.fileName = item.fileName();
    display.statusText = rawValue(item.status);
    display.statusSymbol = iconName(item.status);
    display.statusColor = color(item.status);
    if (item.processingDuration)
        display.duration = TextFormats::duration(*item.processingDuration);
    display.busy = isBusy(item.status);
    // Save switches and Restore appear only in these two states; in any other, both halves keep
    // `SaveControl::none`.
    const bool reviewable = item.status == ProcessStatus::analyzed || item.status == ProcessStatus::completed;
    display.date = dateHalf(item, settings, reviewable);
    display.location = locationHalf(item, settings, reviewable);
    if (coversLocation(settings.mode))
        display.coordinates = coordinateLines(item);
    display.showActionBar = !display.busy;
    display.showReveal = item.status == ProcessStatus::completed && item.outputURL.has_value();
    display.showMapButton = coversLocation(settings.mode);
    // A hint made of spaces alone counts as no hint, so it does not bring up the button.
    display.showReprocess = !item.hint.trimmed().isEmpty();
    display.error = item.errorMessage;
    return display;
}
