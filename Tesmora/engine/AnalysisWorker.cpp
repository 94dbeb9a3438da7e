/*
 * Takes one image from its file to a finished `AnalysisUpdate`. `run` hashes the file and looks
 * for a stored verdict, asks the model with retries if none fits, then resolves a position and
 * reads the date. `Services` supplies hashing, cache and geocoding, while `Host` takes status and
 * spending and tells whether to go on. The queue's item is not touched here: the result goes back
 * in the update, whose `applyTo` writes it. An empty hash turns off both reading and writing of
 * the cache for that job.
 */
#include "Tesmora/engine/AnalysisWorker.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/platform/Clock.h"
#include "Tesmora/platform/Log.h"

#include <algorithm>

namespace {

const QString kFallbackError = QStringLiteral("AI analysis failed");

// Reads the same clock that the retry waits sleep on, so those waits are part of the measured
// time.
double secondsSince(Clock::TimePoint start)
{
    return std::chrono::duration<double>(Clock::instance().now() - start).count();
}

// The three fields move together, so a date never ends up with the explanation or certainty of
// another run.
void copyDateHalf(GeminiResult &to, const GeminiResult &from)
{
    to.date = from.date;
    to.dateExplanation = from.dateExplanation;
    to.dateCertainty = from.dateCertainty;
}

// The model's own coordinates belong to this half too, because `resolveCoordinates` may fall back
// on them for a stored verdict.
void copyLocationHalf(GeminiResult &to, const GeminiResult &from)
{
    to.place = from.place;
    to.locationExplanation = from.locationExplanation;
    to.locationCertainty = from.locationCertainty;
    to.latitude = from.latitude;
    to.longitude = from.longitude;
}

} // namespace

// Hashing and reverse geocoding come from the engine; the cache and forward geocoding go to their
// shared implementations. The lambdas look up the cache manager when they are called, not when the
// services are put together.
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

// Appends to the custom prompt in a fixed order: file name, batch context, image hint, then the
// rules for place names and certainties. An empty hint leaves out its whole paragraph.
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
    // This is a request to the model and not a guarantee, so `applyTo` still clamps both numbers.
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

// Each half passes if the mode does not ask for it or the entry has it. An entry with only its
// date analyzed covers a date-only job, but not a location-only job or one that wants both.
bool AnalysisWorker::covers(const GeminiResult &stored, ProcessingMode processingMode)
{
    // Absent flags come from entries written before the flags existed, which covered both.
    const bool date = processingMode == ProcessingMode::locationOnly || stored.dateAnalyzed.value_or(true);
    const bool location = processingMode == ProcessingMode::dateOnly || stored.locationAnalyzed.value_or(true);
    return date && location;
}

// Builds what is stored, which may hold more than the answer. If a date-only answer meets an entry
// with just a location, the new date joins the old location and both flags become true, so a later
// job for both halves can be served from the cache.
GeminiResult AnalysisWorker::cacheEntry(
    const GeminiResult &answer, const std::optional<GeminiResult> &stored, ProcessingMode processingMode)
{
    GeminiResult entry = answer;
    // The flags first describe this run alone; the merges below raise one only after copying the
    // matching half.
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
    // Replacing an empty string would insert the marker around every character, so a job without a
    // key leaves the text as it is.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

namespace {

using Job = AnalysisWorker::Job;
using Services = AnalysisWorker::Services;
using Host = AnalysisWorker::Host;

AnalysisUpdate failureUpdate(const Job &job, const std::optional<QString> &lastError, Clock::TimePoint start)
{
    AnalysisUpdate update;
    update.index = job.index;
    update.success = false;
    // No description is left when the run ended before a first attempt or the last error had none;
    // the general message stands in then.
    update.errorDescription = lastError.value_or(kFallbackError);
    update.processingDuration = secondsSince(start);
    return update;
}

// The stored verdict, when there is one that answers everything the job's mode asks for.
std::optional<GeminiResult> cachedVerdict(const Job &job, const Services &services, const QString &hash)
{
    // Without a hash there is no key to look under, and an entry that lacks a needed half is
    // treated as no entry at all.
    if (hash.isEmpty())
        return std::nullopt;
    std::optional<GeminiResult> stored = services.cachedResult(hash);
    if (stored && AnalysisWorker::covers(*stored, job.processingMode))
        return stored;
    return std::nullopt;
}

// One request to the job's provider. Only the Gemini client bills answers it could not read.
Outcome<AnalysisResponse> callModel(
    const Job &job, const QString &prompt, const Host &host, std::optional<GeminiManager::TokenCounts> &billed)
{
    // `billed` is handed to the Gemini client alone, so it stays empty for Ollama and no failed
    // local call is charged.
    if (job.provider == AIProvider::ollama) {
        return OllamaManager::analyzeImage(
            job.ollama, job.itemURL, job.modelName, prompt, job.processingMode, job.reduceImageSize, host.stop);
    }
    return GeminiManager::analyzeImage(job.gemini, job.itemURL, job.apiKey, job.modelName, prompt, job.processingMode,
        job.reduceImageSize, host.stop, &billed);
}

// Asks the model until it answers, with doubling waits between attempts, pricing every billed
// answer and storing a fresh verdict under `hash`. Absent when the attempts ran out or the run
// ended; `lastError` then holds the last failure's description, if it had one.
std::optional<GeminiResult> askModel(
    const Job &job, const Services &services, const Host &host, const QString &hash, std::optional<QString> &lastError)
{
    using W = AnalysisWorker;
    host.updateStatus(ProcessStatus::callingAPI, std::nullopt, std::nullopt);
    const QString text = W::prompt(job.customPrompt, job.fileName, job.locationHint, job.imageHint);
    std::chrono::nanoseconds delay = W::firstDelay;
    // The loop has no end condition of its own: it is left by an answer, by the last allowed
    // attempt, or by the check for a stop at its head.
    for (int attempt = 0;; ++attempt) {
        // An engine going away ends its workers like a stop: each further attempt would
        // read (and downscale) the image again only to be cancelled, holding up the close.
        if (!host.isProcessing() || host.stop.stop_requested())
            return std::nullopt;
        // Declared inside the loop, so the tokens of one failed attempt cannot be charged again
        // with the next.
        std::optional<GeminiManager::TokenCounts> billed;
        const Outcome<AnalysisResponse> answer = callModel(job, text, host, billed);
        if (answer) {
            host.addSpend(W::cost(job.provider, job.modelName, answer->inputTokens(), answer->outputTokens()));
            // The entry is read again at this point because `cachedVerdict` discards one that
            // covers only part of the job, and its other half must survive the store. The caller
            // still gets the plain answer, not the merged entry.
            if (!hash.isEmpty())
                services.storeResult(
                    hash, W::cacheEntry(answer->result(), services.cachedResult(hash), job.processingMode));
            return answer->result();
        }

        // An answer the service delivered is billed even when it could not be read.
        if (billed)
            host.addSpend(W::cost(job.provider, job.modelName, billed->inputTokens, billed->outputTokens));
        const TesmoraError &error = answer.error();
        const bool overloaded = error.domain == QLatin1String(GeminiManager::domain) && error.code == 503;
        // The delay is doubled before it is used, so a first delay of d gives waits of 2d, 4d and
        // 8d. Overload errors are held to the cap, and the capped value is what the next round
        // doubles.
        std::chrono::nanoseconds newDelay = delay * 2;
        if (overloaded)
            newDelay = std::min(newDelay, W::overloadDelayCap);
        // Redacted before it is stored or logged, since the description ends up both in the item's
        // error message and in the log.
        const QString description = W::redacted(error.description, job.apiKey);
        // An empty description clears the one from an earlier attempt, so the failure falls back
        // to the general message instead of an outdated reason.
        lastError = description.isEmpty() ? std::nullopt : std::optional(description);
        logLine(QStringLiteral("Attempt ") + QString::number(attempt + 1) + QStringLiteral(" failed for ")
            + job.fileName + QStringLiteral(": ") + description);
        const bool processing = host.isProcessing();
        // Checked before the wait, so the last failure is reported without a pointless delay.
        if (attempt == W::maxAttempts - 1)
            return std::nullopt;
        if (processing) {
            // Shown from the third failed attempt on. `attempt` counts from 0, so after the third
            // failure it is 2 and the text names retry 4, the attempt that comes next.
            if (attempt >= 2 && overloaded) {
                host.updateStatus(ProcessStatus::callingAPI,
                    job.fileName + QStringLiteral(" (retry ") + QString::number(attempt + 2) + QStringLiteral("/")
                        + QString::number(W::maxAttempts) + QStringLiteral(")"),
                    std::nullopt);
            }
            // The wait receives the stop token, and the check at the head of the loop decides
            // afterwards whether another request is made.
            Clock::instance().sleepFor(std::chrono::duration_cast<Clock::Duration>(newDelay), host.stop);
        }
        delay = newDelay;
    }
}

// The position for the update: the file's own when it is to be kept, else the geocoded place
// of the verdict, else the model's own coordinates as the last resort.
void resolveCoordinates(
    const Job &job, const Services &services, const Host &host, const GeminiResult &verdict, AnalysisUpdate &update)
{
    // Needs both coordinates. The file's position is taken over even if reverse geocoding finds no
    // name, and `applyTo` then recognizes it as the item's own and saves it without regard to the
    // threshold.
    if (job.skipExistingCoordinates && job.existingLatitude && job.existingLongitude) {
        const auto place = services.reverseGeocode(*job.existingLatitude, *job.existingLongitude, host.stop);
        update.latitude = job.existingLatitude;
        update.longitude = job.existingLongitude;
        if (place)
            update.geocodedPlace = place->resolvedName;
        return;
    }
    // Without a usable place text the update gets no position, even if the verdict carries
    // coordinates.
    if (!AnalysisUpdate::isUsableText(verdict.place))
        return;
    host.updateStatus(ProcessStatus::geocoding, std::nullopt, verdict.place);
    if (const GeocodingManager::Result found = services.geocode(*verdict.place, host.stop)) {
        update.latitude = found->coordinate.latitude;
        update.longitude = found->coordinate.longitude;
        update.geocodedPlace = found->resolvedName;
    } else if (verdict.latitude && verdict.longitude
        && GeocodingManager::isValidCoordinate(*verdict.latitude, *verdict.longitude)) {
        logLine(QStringLiteral("Using AI-provided coordinates as last-resort fallback for '") + *verdict.place
            + QStringLiteral("': (") + logNumber(*verdict.latitude) + QStringLiteral(", ")
            + logNumber(*verdict.longitude) + QStringLiteral(")"));
        // No `geocodedPlace` is set on this path, because the numbers come from the model and no
        // geocoder has named them.
        update.latitude = verdict.latitude;
        update.longitude = verdict.longitude;
    }
}

} // namespace

// Runs the steps in order and always returns an update. It fails only when there is neither a
// stored nor a fresh verdict; a position that cannot be found still leaves a success, just without
// coordinates.
AnalysisUpdate AnalysisWorker::run(const Job &job, const Services &services, const Host &host)
{
    host.updateStatus(ProcessStatus::processing, job.fileName, std::nullopt);

    // A file that cannot be hashed is still analyzed, but its answer is neither looked up nor
    // stored.
    const QString hash = services.computeHash(job.itemURL).value_or(QString());
    std::optional<GeminiResult> result = cachedVerdict(job, services, hash);
    // Hashing is not part of the image's processing time.
    const Clock::TimePoint start = Clock::instance().now();

    if (!result) {
        std::optional<QString> lastError;
        result = askModel(job, services, host, hash, lastError);
        if (!result)
            return failureUpdate(job, lastError, start);
    }

    AnalysisUpdate update;
    update.index = job.index;
    update.success = true;
    // Date-only jobs skip geocoding, as `applyTo` would clear the position anyway. Cached verdicts
    // do pass through here, so their position is resolved anew.
    if (job.processingMode != ProcessingMode::dateOnly)
        resolveCoordinates(job, services, host, *result, update);
    update.result = std::move(result);
    // Reads from `update.result`, because `result` has just been moved from. Done here, the
    // parsing of long texts stays off the thread that calls `applyTo`, and its time is part of the
    // duration taken next.
    update.dateReading = AnalysisUpdate::readDate(*update.result);
    update.processingDuration = secondsSince(start);
    return update;
}
