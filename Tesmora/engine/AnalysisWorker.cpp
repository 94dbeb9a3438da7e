#include "Tesmora/engine/AnalysisWorker.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/platform/Clock.h"
#include "Tesmora/platform/Log.h"

#include <algorithm>

namespace {

const QString kFallbackError = QStringLiteral("AI analysis failed");

double secondsSince(Clock::TimePoint start)
{
    return std::chrono::duration<double>(Clock::instance().now() - start).count();
}

void copyDateHalf(GeminiResult &to, const GeminiResult &from)
{
    to.date = from.date;
    to.dateExplanation = from.dateExplanation;
    to.dateCertainty = from.dateCertainty;
}

void copyLocationHalf(GeminiResult &to, const GeminiResult &from)
{
    to.place = from.place;
    to.locationExplanation = from.locationExplanation;
    to.locationCertainty = from.locationCertainty;
    to.latitude = from.latitude;
    to.longitude = from.longitude;
}

} // namespace

AnalysisWorker::Services AnalysisWorker::Services::production(const EngineServices &engine)
{
    Services s;
    s.computeHash = engine.computeHash;
    s.cachedResult = [](const QString &hash) { return CacheManager::shared().get(hash); };
    s.storeResult = [](const QString &hash, const GeminiResult &result) { CacheManager::shared().set(hash, result); };
    s.geocode = [](const QString &address, std::stop_token stop) { return GeocodingManager::geocode(address, stop); };
    s.reverseGeocode = engine.reverseGeocode;
    return s;
}

QString AnalysisWorker::prompt(
    const QString &customPrompt, const QString &fileName, const QString &locationHint, const QString &imageHint)
{
    QString text = customPrompt;
    text += QStringLiteral("\n\nThe image file is named \"") + fileName
        + QStringLiteral("\". The filename may contain date or location hints — use it as additional context if "
                         "relevant.");
    if (!locationHint.isEmpty()) {
        text += QStringLiteral("\n\nThe user provided the following context about this batch of images: \"")
            + locationHint
            + QStringLiteral("\". Use it as helpful context for identifying dates and locations with more "
                             "confidence, but only where it aligns with the visual evidence in each image.");
    }
    if (!imageHint.isEmpty()) {
        text += QStringLiteral("\n\nThe user provided a hint specific to this image: \"") + imageHint
            + QStringLiteral("\". Use this as a strong signal for identifying the date and location.");
    }
    text += QStringLiteral(
        "\n\nIMPORTANT: Give the place by its well-known canonical name, such as \"Eiffel Tower, Paris, France\" "
        "rather than \"that tower in Paris\" or vague descriptions, so that the location can be geocoded to "
        "coordinates.");
    text += QStringLiteral(
        "\n\nCRITICAL — dateCertainty and locationCertainty must be integers between 0 and 100 only. Values like "
        "95, 80 and 50 are valid; values like 500, 1000 or 0.95 are invalid and will be rejected.");
    return text;
}

double AnalysisWorker::cost(AIProvider provider, const QString &modelName, qint64 inputTokens, qint64 outputTokens)
{
    if (provider == AIProvider::ollama)
        return 0;
    const bool pro = modelName.contains(QLatin1String("pro"), Qt::CaseSensitive);
    const double inputPrice = pro ? 1.25 : 0.075;
    const double outputPrice = pro ? 5.00 : 0.30;
    return double(inputTokens) * inputPrice / 1'000'000 + double(outputTokens) * outputPrice / 1'000'000;
}

bool AnalysisWorker::covers(const GeminiResult &stored, ProcessingMode processingMode)
{
    // Absent flags come from entries written before the flags existed, which covered both.
    const bool date = processingMode == ProcessingMode::locationOnly || stored.dateAnalyzed.value_or(true);
    const bool location = processingMode == ProcessingMode::dateOnly || stored.locationAnalyzed.value_or(true);
    return date && location;
}

GeminiResult AnalysisWorker::cacheEntry(
    const GeminiResult &answer, const std::optional<GeminiResult> &stored, ProcessingMode processingMode)
{
    GeminiResult entry = answer;
    entry.dateAnalyzed = processingMode != ProcessingMode::locationOnly;
    entry.locationAnalyzed = processingMode != ProcessingMode::dateOnly;
    // A one-half answer must not wipe the other half an earlier run stored.
    if (stored && processingMode == ProcessingMode::dateOnly && stored->locationAnalyzed.value_or(true)) {
        copyLocationHalf(entry, *stored);
        entry.locationAnalyzed = true;
    }
    if (stored && processingMode == ProcessingMode::locationOnly && stored->dateAnalyzed.value_or(true)) {
        copyDateHalf(entry, *stored);
        entry.dateAnalyzed = true;
    }
    return entry;
}

QString AnalysisWorker::redacted(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

AnalysisUpdate AnalysisWorker::run(const Job &job, const Services &services, const Host &host)
{
    host.updateStatus(ProcessStatus::processing, job.fileName, std::nullopt);

    const QString hash = services.computeHash(job.itemURL).value_or(QString());
    std::optional<GeminiResult> result;
    if (!hash.isEmpty()) {
        std::optional<GeminiResult> stored = services.cachedResult(hash);
        if (stored && covers(*stored, job.processingMode))
            result = std::move(stored);
    }
    // Hashing is not part of the image's processing time.
    const Clock::TimePoint start = Clock::instance().now();

    const auto failure = [&](const std::optional<QString> &lastError) {
        AnalysisUpdate update;
        update.index = job.index;
        update.success = false;
        update.errorDescription = lastError.value_or(kFallbackError);
        update.processingDuration = secondsSince(start);
        return update;
    };

    if (!result) {
        host.updateStatus(ProcessStatus::callingAPI, std::nullopt, std::nullopt);
        std::chrono::nanoseconds delay = firstDelay;
        std::optional<QString> lastError;
        for (int attempt = 0;; ++attempt) {
            // An engine going away ends its workers like a stop: each further attempt would
            // read (and downscale) the image again only to be cancelled, holding up the close.
            if (!host.isProcessing() || host.stop.stop_requested())
                return failure(lastError);
            const QString text = prompt(job.customPrompt, job.fileName, job.locationHint, job.imageHint);
            std::optional<GeminiManager::TokenCounts> billed;
            const Outcome<AnalysisResponse> answer = job.provider == AIProvider::ollama
                ? OllamaManager::analyzeImage(
                    job.ollama, job.itemURL, job.modelName, text, job.processingMode, job.reduceImageSize, host.stop)
                : GeminiManager::analyzeImage(job.gemini, job.itemURL, job.apiKey, job.modelName, text,
                    job.processingMode, job.reduceImageSize, host.stop, &billed);
            if (answer) {
                host.addSpend(cost(job.provider, job.modelName, answer->inputTokens(), answer->outputTokens()));
                if (!hash.isEmpty())
                    services.storeResult(
                        hash, cacheEntry(answer->result(), services.cachedResult(hash), job.processingMode));
                result = answer->result();
                break;
            }

            // An answer the service delivered is billed even when it could not be read.
            if (billed)
                host.addSpend(cost(job.provider, job.modelName, billed->inputTokens, billed->outputTokens));
            const TesmoraError &error = answer.error();
            const bool overloaded = error.domain == QLatin1String(GeminiManager::domain) && error.code == 503;
            std::chrono::nanoseconds newDelay = delay * 2;
            if (overloaded)
                newDelay = std::min(newDelay, overloadDelayCap);
            const QString description = redacted(error.description, job.apiKey);
            lastError = description.isEmpty() ? std::nullopt : std::optional(description);
            logLine(QStringLiteral("Attempt ") + QString::number(attempt + 1) + QStringLiteral(" failed for ")
                + job.fileName + QStringLiteral(": ") + description);
            const bool processing = host.isProcessing();
            if (attempt == maxAttempts - 1)
                return failure(lastError);
            if (processing) {
                if (attempt >= 2 && overloaded) {
                    host.updateStatus(ProcessStatus::callingAPI,
                        job.fileName + QStringLiteral(" (retry ") + QString::number(attempt + 2) + QStringLiteral("/")
                            + QString::number(maxAttempts) + QStringLiteral(")"),
                        std::nullopt);
                }
                Clock::instance().sleepFor(std::chrono::duration_cast<Clock::Duration>(newDelay), host.stop);
            }
            delay = newDelay;
        }
    }

    AnalysisUpdate update;
    update.index = job.index;
    update.success = true;
    if (job.processingMode != ProcessingMode::dateOnly) {
        if (job.skipExistingCoordinates && job.existingLatitude && job.existingLongitude) {
            const auto place = services.reverseGeocode(*job.existingLatitude, *job.existingLongitude, host.stop);
            update.latitude = job.existingLatitude;
            update.longitude = job.existingLongitude;
            if (place)
                update.geocodedPlace = place->resolvedName;
        } else if (AnalysisUpdate::isUsableText(result->place)) {
            host.updateStatus(ProcessStatus::geocoding, std::nullopt, result->place);
            if (const GeocodingManager::Result found = services.geocode(*result->place, host.stop)) {
                update.latitude = found->coordinate.latitude;
                update.longitude = found->coordinate.longitude;
                update.geocodedPlace = found->resolvedName;
            } else if (result->latitude && result->longitude
                && GeocodingManager::isValidCoordinate(*result->latitude, *result->longitude)) {
                logLine(QStringLiteral("Using AI-provided coordinates as last-resort fallback for '") + *result->place
                    + QStringLiteral("': (") + logNumber(*result->latitude) + QStringLiteral(", ")
                    + logNumber(*result->longitude) + QStringLiteral(")"));
                update.latitude = result->latitude;
                update.longitude = result->longitude;
            }
        }
    }
    update.result = std::move(result);
    update.processingDuration = secondsSince(start);
    return update;
}
