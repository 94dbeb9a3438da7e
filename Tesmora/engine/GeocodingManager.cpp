/*
 * Turns addresses into positions and positions into place names, with caching, shared look-ups and
 * rate limits. A forward request is reduced to a key, passes through sharedLookup and, on a miss,
 * asks Nominatim, then the gazetteer, then tries again with the address shortened from the front.
 * A reverse request takes the same shared path but asks only the platform geocoder. Caches,
 * look-ups in flight, limiters and the endpoint are process-wide, so callers on different threads
 * share them. The asynchronous forms run the same code on a small pool whose stop token is
 * triggered when the application quits.
 */
#include "Tesmora/engine/GeocodingManager.h"

#include "Tesmora/engine/GeocodingRateLimiter.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/Clock.h"
#include "Tesmora/platform/FutureDelivery.h"
#include "Tesmora/platform/HttpClient.h"
#include "Tesmora/platform/Log.h"
#include "Tesmora/platform/PlatformGeocoder.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
using GeocodedLocation = GeocodingManager::GeocodedLocation;
using Result = GeocodingManager::Result;

// The one look-up of a key under way; callers with the same key wait for its answer.
struct InFlight {
    QString query; // the exact text or position asked
    // Set together with the result under the cache mutex; the result means nothing before this is
    // true.
    bool settled = false;
    Result result;
};
using InFlightMap = QHash<QString, std::shared_ptr<InFlight>>;

struct Caches {
    // One lock for the caches and the look-ups in flight, never held during a request.
    std::mutex mutex;
    // One condition serves every key, so each settlement wakes all waiters and each checks its own
    // record. The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any settled;
    QHash<QString, GeocodedLocation> forward;
    QHash<QString, GeocodedLocation> reverse;
    InFlightMap forwardInFlight;
    InFlightMap reverseInFlight;
    int waiting = 0;
};

Caches &caches()
{
    static Caches instance;
    return instance;
}

// Takes the cache mutex itself, so it must not be called with that mutex held: std::mutex cannot
// be locked twice by one thread.
void store(QHash<QString, GeocodedLocation> &cache, const QString &key, const GeocodedLocation &location)
{
    std::lock_guard lock(caches().mutex);
    cache.insert(key, location);
}

// Answers `key` from the cache, from the look-up of it already in flight, or from `lookup`, whose
// answer is then handed to everyone who waited for it — also when it is nothing. A miss is not
// cached, so a waiter takes it only for the same `query`: another text with the same key can
// fall back along other pieces. Without `mayWait` a key in flight is looked up again instead:
// a look-up made on behalf of another key must never wait, or two owners could wait on each
// other.
template <typename Lookup>
Result sharedLookup(QHash<QString, GeocodedLocation> &cache, InFlightMap &inFlight, const QString &key,
    const QString &query, bool mayWait, std::stop_token stop, Lookup lookup)
{
    Caches &c = caches();
    std::unique_lock lock(c.mutex);
    std::shared_ptr<InFlight> owned;
    for (;;) {
        if (const auto hit = cache.constFind(key); hit != cache.cend())
            return *hit;
        // The copied shared pointer keeps the record alive for this waiter after the owner has
        // taken it out of the map.
        const std::shared_ptr<InFlight> running = inFlight.value(key);
        if (!running) {
            owned = std::make_shared<InFlight>();
            owned->query = query;
            inFlight.insert(key, owned);
            break;
        }
        // Here owned stays empty, so the look-up runs without being announced and publish does
        // nothing at its end.
        if (!mayWait)
            break;
        ++c.waiting;
        // The wait releases the mutex while it sleeps. It returns false only when a stop was
        // requested and the record is still unsettled.
        const bool settled = c.settled.wait(lock, stop, [&running] { return running->settled; });
        --c.waiting;
        if (!settled)
            return std::nullopt;
        // "Louvre, Paris" and "the Louvre Paris" share the key "louvre paris", but only the first
        // can fall back to "Paris". When the second text missed, a waiter with the first goes
        // round the loop again and, if nobody else has started, becomes the owner.
        if (running->result || running->query == query)
            return running->result;
    }
    // The look-up stores its answer under this same mutex, so holding it here would deadlock, and
    // it would also block every other key for the length of a request.
    lock.unlock();

    const auto publish = [&](const Result &answer) {
        if (!owned)
            return;
        {
            std::lock_guard relock(c.mutex);
            owned->result = answer;
            owned->settled = true;
            if (inFlight.value(key) == owned)
                inFlight.remove(key);
        }
        c.settled.notify_all();
    };
    // Should the look-up throw, its waiters still get their answer: nothing.
    auto onThrow = qScopeGuard([&] { publish(std::nullopt); });
    Result result = lookup();
    // Dismissed before the normal publish, so the real answer is not followed by an empty one when
    // the scope ends.
    onThrow.dismiss();
    publish(result);
    return result;
}

// Forward and reverse gazetteer requests share this limiter, so errors in one direction also
// lengthen the back-off of the other.
GeocodingRateLimiter &rateLimiter()
{
    static GeocodingRateLimiter limiter { std::chrono::duration<double>(GeocodingManager::platformGeocoderInterval) };
    return limiter;
}

GeocodingRateLimiter &nominatimRateLimiter()
{
    static GeocodingRateLimiter limiter { std::chrono::duration<double>(GeocodingManager::nominatimInterval) };
    return limiter;
}

// Has a mutex of its own because settings may change while pool threads are building requests.
struct Endpoint {
    QMutex mutex;
    QString baseUrl = QString::fromLatin1(AppSettings::Defaults::nominatimBaseUrl);
    QString contact = QString::fromLatin1(AppSettings::Defaults::geocodingContact);
};

Endpoint &endpoint()
{
    static Endpoint instance;
    return instance;
}

// Only the asynchronous forms use this source; direct callers pass a token of their own.
std::stop_source &quitStop()
{
    static std::stop_source source;
    return source;
}

// Left alive to the end of the process, so quitting never waits for a look-up in flight.
QThreadPool *lookupPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(4);
        // Connected once, when the pool is first used. Without an application object at that
        // moment there is no connection, and quitting requests no stop.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { quitStop().request_stop(); });
        return created;
    }();
    return pool;
}

// Must be lower case, because normalizeKey compares words after lowering them.
constexpr std::array<QStringView, 20> kStopWords = {
    u"the",
    u"a",
    u"an",
    u"of",
    u"in",
    u"at",
    u"on",
    u"for",
    u"to",
    u"and",
    u"or",
    u"is",
    u"it",
    u"its",
    u"with",
    u"by",
    u"from",
    u"as",
    u"be",
    u"was",
};

QString located(const char *service, const QString &address, const GeocodedLocation &location)
{
    return QLatin1String(service) + QLatin1String(" geocoded '") + address + QStringLiteral("' \u2192 (")
        + logNumber(location.coordinate.latitude) + QLatin1String(", ") + logNumber(location.coordinate.longitude)
        + QLatin1Char(')');
}

// The whole text must be the number: no white space, nothing after it.
std::optional<double> parseCoordinate(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // std::from_chars accepts a minus but no leading plus, so one plus is dropped: "+48.85" reads
    // as 48.85. The plus of "+-5" stays and makes the parse fail.
    if (bytes.startsWith('+') && bytes.size() > 1 && bytes[1] != '-')
        bytes.remove(0, 1);
    double value = 0;
    const char *end = bytes.constData() + bytes.size();
    const auto [ptr, ec] = std::from_chars(bytes.constData(), end, value);
    // The end pointer check refuses trailing text such as "48.85N". Words like "nan" and "inf" do
    // parse, and the caller's isValidCoordinate turns them away.
    if (bytes.isEmpty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

struct NominatimResult {
    QString lat;
    QString lon;
    QString displayName;
};

// Every element must carry the three members as strings, as a strict decoder of the array would.
std::optional<std::vector<NominatimResult>> decodeNominatim(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("The answer is not valid JSON (%1).").arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isArray()) {
        *error = QStringLiteral("The answer is not a JSON array.");
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    std::vector<NominatimResult> results;
    // One bad element rejects the whole answer, even though the caller uses only the first. An
    // empty array is a success with no results, which the caller tells apart from an error.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array[i].isObject()) {
            *error = QStringLiteral("Element %1 of the answer is not an object.").arg(i);
            return std::nullopt;
        }
        const QJsonObject object = array[i].toObject();
        std::array<QString, 3> values;
        const std::array<QLatin1String, 3> keys = { QLatin1String("lat"), QLatin1String("lon"),
            QLatin1String("display_name") };
        for (size_t k = 0; k < keys.size(); ++k) {
            const QJsonValue value = object.value(keys[k]);
            if (value.isUndefined()) {
                *error = QStringLiteral("Element %1 of the answer has no \"%2\".").arg(i).arg(keys[k]);
                return std::nullopt;
            }
            if (!value.isString()) {
                *error = QStringLiteral("\"%2\" of element %1 of the answer is not a string.").arg(i).arg(keys[k]);
                return std::nullopt;
            }
            values[k] = value.toString();
        }
        results.push_back({ values[0], values[1], values[2] });
    }
    return results;
}

// Joins name and short address as "name, address", skipping whichever is missing or empty; absent,
// not an empty string, when both are.
std::optional<QString> nameOf(const GeocoderMapItem &item)
{
    QStringList parts;
    if (item.name && !item.name->isEmpty())
        parts.push_back(*item.name);
    if (item.shortAddress && !item.shortAddress->isEmpty())
        parts.push_back(*item.shortAddress);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1String(", "));
}
} // namespace

void GeocodingManager::setNominatimEndpoint(const QString &baseUrl, const QString &contact)
{
    // The contact goes into a request header: a line break there would start a header of its own.
    QString safeContact;
    for (const QChar c : contact) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            safeContact += c;
    }
    Endpoint &e = endpoint();
    QMutexLocker lock(&e.mutex);
    // Both values change under one lock, so a request never pairs a new address with an old
    // contact.
    e.baseUrl = baseUrl;
    e.contact = safeContact;
}

void GeocodingManager::followSettings(const AppSettings *settings)
{
    const auto take = [settings] { setNominatimEndpoint(settings->nominatimBaseUrl(), settings->geocodingContact()); };
    // The current values are taken at once, since the signals only report later changes. The
    // settings object is also the connections' context, so they end with it and the captured
    // pointer is not used afterwards.
    take();
    QObject::connect(settings, &AppSettings::nominatimBaseUrlChanged, settings, take);
    QObject::connect(settings, &AppSettings::geocodingContactChanged, settings, take);
}

bool GeocodingManager::isValidCoordinate(double latitude, double longitude)
{
    if (!std::isfinite(latitude))
        return false;
    // Exactly 0, 0 is refused although it lies within the ranges; a zero in just one of the two is
    // accepted.
    if (latitude == 0 && longitude == 0)
        return false;
    return std::isfinite(longitude) && std::abs(longitude) <= 180 && std::abs(latitude) <= 90;
}

// Lowers the text, drops punctuation and symbols, then drops stop words and joins the rest with
// single spaces: "The Louvre, Paris!" becomes "louvre paris". Word order still matters.
QString GeocodingManager::normalizeKey(const QString &address)
{
    const QString lower = address.toLower();
    QString kept;
    kept.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size(); ++i) {
        // Characters beyond the basic plane take two units and can be classified only as a whole,
        // so a pair is tested, kept or dropped together.
        const bool pair = lower[i].isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(lower[i], lower[i + 1]) : lower[i].unicode();
        // Nothing replaces a dropped character, so "Saint-Denis" becomes "saintdenis", one word.
        if (!QChar::isPunct(c) && !QChar::isSymbol(c))
            kept += pair ? lower.mid(i, 2) : QString(lower[i]);
        if (pair)
            ++i;
    }
    QStringList words;
    QString word;
    const auto endWord = [&] {
        if (!word.isEmpty() && std::find(kStopWords.begin(), kStopWords.end(), QStringView(word)) == kStopWords.end())
            words.push_back(word);
        word.clear();
    };
    for (const QChar c : std::as_const(kept)) {
        if (c.isSpace())
            endWord();
        else
            word += c;
    }
    // The last word has no space after it to end it.
    endWord();
    return words.join(QLatin1Char(' '));
}

QString GeocodingManager::reverseKey(double latitude, double longitude)
{
    // asprintf formats in the C locale whatever the user's locale.
    return QString::asprintf("%.4f,%.4f", latitude, longitude);
}

GeocodingManager::Result GeocodingManager::geocode(const QString &address, std::stop_token stop)
{
    return forwardLookup(address, true, stop);
}

GeocodingManager::Result GeocodingManager::forwardLookup(const QString &address, bool mayWait, std::stop_token stop)
{
    const QString key = normalizeKey(address);
    // An address made only of punctuation and stop words has no key and is not looked up;
    // otherwise all such texts would share one cache entry.
    if (key.isEmpty())
        return std::nullopt;
    Caches &c = caches();
    return sharedLookup(
        c.forward, c.forwardInFlight, key, address, mayWait, stop, [&] { return resolveAddress(address, key, stop); });
}

GeocodingManager::Result GeocodingManager::resolveAddress(
    const QString &address, const QString &key, std::stop_token stop)
{
    if (Result found = performGeocode(address, stop)) {
        // Stored before sharedLookup takes the record out of flight, so a caller arriving in
        // between finds either the record or the cached answer.
        store(caches().forward, key, *found);
        return found;
    }
    const QStringList pieces = address.split(QLatin1Char(','));
    // Each fallback drops the text up to the first comma, so the recursion ends here at the
    // latest: "Room 4, Louvre, Paris" tries "Louvre, Paris" and then "Paris".
    if (pieces.size() == 1)
        return std::nullopt;
    const QString fallback = pieces.mid(1).join(QLatin1Char(',')).trimmed();
    logLine(QStringLiteral("Geocoding failed for '") + address + QStringLiteral("'. Trying fallback: '") + fallback
        + QLatin1Char('\''));
    Result found = forwardLookup(fallback, false, stop);
    // The broader answer is kept under the full address too, so asking again does not repeat the
    // failed attempts.
    if (found)
        store(caches().forward, key, *found);
    return found;
}

GeocodingManager::Result GeocodingManager::reverseGeocode(double latitude, double longitude, std::stop_token stop)
{
    if (!isValidCoordinate(latitude, longitude))
        return std::nullopt;
    const QString key = reverseKey(latitude, longitude);
    // 17 significant digits identify a double exactly. Waiters share a found answer across the
    // rounded key, but accept a miss only for the very same position.
    const QString exact = QString::asprintf("%.17g,%.17g", latitude, longitude);
    Caches &c = caches();
    return sharedLookup(c.reverse, c.reverseInFlight, key, exact, true, stop,
        [&] { return performPlatformReverseGeocode(latitude, longitude, key, stop); });
}

QFuture<GeocodingManager::Result> GeocodingManager::geocodeAsync(const QString &address)
{
    // The address is captured by value because the task may run after the caller's string is gone.
    return QtConcurrent::run(lookupPool(), [address] { return geocode(address, quitStop().get_token()); });
}

QFuture<GeocodingManager::Result> GeocodingManager::reverseGeocodeAsync(double latitude, double longitude)
{
    return QtConcurrent::run(
        lookupPool(), [latitude, longitude] { return reverseGeocode(latitude, longitude, quitStop().get_token()); });
}

void GeocodingManager::geocodeAsync(const QString &address, QObject *context, ResultHandler done)
{
    deliverTo(context, geocodeAsync(address), std::move(done));
}

void GeocodingManager::reverseGeocodeAsync(double latitude, double longitude, QObject *context, ResultHandler done)
{
    deliverTo(context, reverseGeocodeAsync(latitude, longitude), std::move(done));
}

void GeocodingManager::clearCache()
{
    // Look-ups in flight are left alone, so one that finishes later puts its answer into the
    // emptied cache.
    std::lock_guard lock(caches().mutex);
    caches().forward.clear();
    caches().reverse.clear();
}

int GeocodingManager::waitingCallersForTesting()
{
    std::lock_guard lock(caches().mutex);
    return caches().waiting;
}

// The gazetteer is asked whenever Nominatim gives no usable position, be it an empty answer, a
// failed request or coordinates out of range.
GeocodingManager::Result GeocodingManager::performGeocode(const QString &address, std::stop_token stop)
{
    if (Result found = performNominatimGeocode(address, stop)) {
        logLine(located("Nominatim", address, *found));
        return found;
    }
    logLine(QStringLiteral("Nominatim returned no results for '") + address
        + QStringLiteral("', falling back to gazetteer geocoding..."));
    if (Result found = performPlatformGeocode(address, stop)) {
        logLine(located("gazetteer", address, *found));
        return found;
    }
    return std::nullopt;
}

GeocodingManager::Result GeocodingManager::performNominatimGeocode(const QString &address, std::stop_token stop)
{
    QString baseUrl;
    QString contact;
    {
        // Copied out so that the lock is released before the throttling and the request.
        Endpoint &e = endpoint();
        QMutexLocker lock(&e.mutex);
        baseUrl = e.baseUrl;
        contact = e.contact;
    }
    // The path is appended with its own slash, so trailing ones are cut to avoid a doubled slash.
    while (baseUrl.endsWith(QLatin1Char('/')))
        baseUrl.chop(1);
    // Only the unreserved characters stay: "&", "=", "+" and "#" inside the address must not end
    // or change the value of q ("+" would read as a space).
    const QByteArray query = QUrl::toPercentEncoding(address);
    const QUrl url =
        QUrl::fromEncoded(baseUrl.toUtf8() + "/search?q=" + query + "&format=json&limit=1", QUrl::StrictMode);
    // Checked ahead of the limiter, so an unusable base address does not use up a turn.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;

    nominatimRateLimiter().throttle(stop);

    HttpRequest request;
    request.url = url;
    request.headers = { { "User-Agent", QByteArray("TesmoraApp/1.0 (") + contact.toUtf8() + ')' } };
    request.timeoutMs = nominatimTimeoutMs;
    request.maxBodyBytes = HttpLimits::geocodingAnswer;
    const HttpResult result = HttpClient::send(request);
    const auto logError = [&address](const QString &description) {
        logLine(QStringLiteral("Nominatim geocoding error for '") + address + QStringLiteral("': ") + description);
    };
    if (!result.ok()) {
        logError(result.error.description);
        return std::nullopt;
    }
    if (result.response->status != 200)
        return std::nullopt;
    QString error;
    const auto results = decodeNominatim(result.response->body, &error);
    if (!results) {
        logError(error);
        return std::nullopt;
    }
    if (results->empty())
        return std::nullopt;
    const NominatimResult &first = results->front();
    const std::optional<double> latitude = parseCoordinate(first.lat);
    const std::optional<double> longitude = parseCoordinate(first.lon);
    if (!latitude || !longitude)
        return std::nullopt;
    if (!isValidCoordinate(*latitude, *longitude)) {
        logLine(QStringLiteral("Nominatim discarded invalid coordinates for '") + address + QStringLiteral("': (")
            + logNumber(*latitude) + QLatin1String(", ") + logNumber(*longitude) + QLatin1Char(')'));
        return std::nullopt;
    }
    return GeocodedLocation({ *latitude, *longitude }, first.displayName);
}

void GeocodingManager::backOff(GeocodingRateLimiter &limiter, std::stop_token stop)
{
    const int count = limiter.errorCount();
    if (count <= 0)
        return;
    // The wait doubles with the error count: 2, 4, 8 and 16 seconds for one to four errors, then a
    // flat 30. A count of zero is possible even just after an error, as another thread sharing the
    // limiter may have reset it.
    const int seconds = count >= 5 ? 30 : (1 << count);
    Clock::instance().sleepFor(std::chrono::seconds(seconds), stop);
}

GeocodingManager::Result GeocodingManager::performPlatformGeocode(const QString &address, std::stop_token stop)
{
    GeocodingRateLimiter &limiter = rateLimiter();
    // At most three attempts. Only a reply that carries an error is retried; no reply or an empty
    // one ends the look-up at once.
    for (int attempt = 1;; ++attempt) {
        limiter.throttle(stop);
        const std::optional<GeocoderReply> reply = PlatformGeocoder::instance().geocode(address);
        if (!reply)
            return std::nullopt;
        if (!reply->error) {
            if (reply->items.empty())
                return std::nullopt;
            const GeocoderMapItem &item = reply->items.front();
            if (!isValidCoordinate(item.latitude, item.longitude)) {
                logLine(QStringLiteral("gazetteer geocoding discarded invalid coordinates for '") + address
                    + QStringLiteral("': (") + logNumber(item.latitude) + QLatin1String(", ")
                    + logNumber(item.longitude) + QLatin1Char(')'));
                return std::nullopt;
            }
            limiter.resetErrors();
            return GeocodedLocation({ item.latitude, item.longitude }, nameOf(item));
        }
        logLine(QStringLiteral("gazetteer geocoding error for '") + address + QStringLiteral("' (attempt ")
            + QString::number(attempt) + QStringLiteral("): ") + *reply->error);
        limiter.recordError();
        // Tested before the back-off, so the last failure returns without a pointless wait.
        if (attempt >= 3)
            return std::nullopt;
        backOff(limiter, stop);
    }
}

GeocodingManager::Result GeocodingManager::performPlatformReverseGeocode(
    double latitude, double longitude, const QString &key, std::stop_token stop)
{
    GeocodingRateLimiter &limiter = rateLimiter();
    for (int attempt = 1;; ++attempt) {
        limiter.throttle(stop);
        const std::optional<GeocoderReply> reply = PlatformGeocoder::instance().reverseGeocode(latitude, longitude);
        if (!reply)
            return std::nullopt;
        if (!reply->error) {
            if (reply->items.empty())
                return std::nullopt;
            const GeocoderMapItem &item = reply->items.front();
            // Holds the position of the place the geocoder named, which can differ from the one
            // asked for.
            const GeocodedLocation location({ item.latitude, item.longitude }, nameOf(item));
            // Reverse answers are cached here, as sharedLookup itself only hands them to waiters
            // and never stores them.
            store(caches().reverse, key, location);
            limiter.resetErrors();
            return location;
        }
        logLine(QStringLiteral("Reverse geocoding error (") + QString::number(attempt) + QStringLiteral("): ")
            + *reply->error);
        limiter.recordError();
        if (attempt >= 3)
            return std::nullopt;
        backOff(limiter, stop);
    }
}
