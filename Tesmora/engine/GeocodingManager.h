#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

class AppSettings;
class QObject;
class GeocodingRateLimiter;

// Place names to positions and back, through Nominatim and the platform geocoder (the offline
// gazetteer), with process-wide caches and rate limits. Static only.
//
// The blocking look-ups are for worker threads; the Async forms run them on the geocoder's own
// threads, so the GUI thread never waits, and hand the answer back on a context object's thread.
class GeocodingManager {
public:
    struct Coordinate {
        double latitude = 0;
        double longitude = 0;
    };

    struct GeocodedLocation {
        GeocodedLocation(Coordinate coordinate, std::optional<QString> resolvedName)
            : coordinate(coordinate)
            , resolvedName(std::move(resolvedName))
        {
        }

        Coordinate coordinate;
        std::optional<QString> resolvedName;
    };

    using Result = std::optional<GeocodedLocation>;
    using ResultHandler = std::function<void(Result)>;

    // Spacing of requests to each service. The gazetteer runs on this machine, so its requests
    // need no spacing; Nominatim's usage policy asks for one request a second at most.
    static constexpr double platformGeocoderInterval = 0.0;
    static constexpr double nominatimInterval = 1.0;
    static constexpr int nominatimTimeoutMs = 10000;

    GeocodingManager() = delete;

    // Where Nominatim is asked and the contact address its User-Agent carries; until set, the
    // settings' defaults. Process-wide, like the caches.
    static void setNominatimEndpoint(const QString &baseUrl, const QString &contact);
    // Takes the endpoint from `settings` now and whenever it changes there.
    static void followSettings(const AppSettings *settings);

    static bool isValidCoordinate(double latitude, double longitude);

    // Blocking; worker threads only. `stop` only shortens the waits between requests, and ends a
    // wait for the same look-up in flight on another thread, which then answers nothing.
    static Result geocode(const QString &address, std::stop_token stop = {});
    static Result reverseGeocode(double latitude, double longitude, std::stop_token stop = {});

    static QFuture<Result> geocodeAsync(const QString &address);
    static QFuture<Result> reverseGeocodeAsync(double latitude, double longitude);
    // Called on `context`'s thread; `done` runs there, and not at all once `context` is gone.
    // (Not `QFuture::then(context, ...)` on the futures above: Qt 6.4 asserts in debug builds
    // when that context goes first.)
    static void geocodeAsync(const QString &address, QObject *context, ResultHandler done);
    static void reverseGeocodeAsync(double latitude, double longitude, QObject *context, ResultHandler done);

    static void clearCache();

    // How many callers are waiting for a look-up in flight on another thread.
    static int waitingCallersForTesting();

private:
    static QString normalizeKey(const QString &address);
    static QString reverseKey(double latitude, double longitude);
    static Result forwardLookup(const QString &address, bool mayWait, std::stop_token stop);
    static Result resolveAddress(const QString &address, const QString &key, std::stop_token stop);
    static Result performGeocode(const QString &address, std::stop_token stop);
    static Result performNominatimGeocode(const QString &address, std::stop_token stop);
    static Result performPlatformGeocode(const QString &address, std::stop_token stop);
    static Result performPlatformReverseGeocode(
        double latitude, double longitude, const QString &key, std::stop_token stop);
    static void backOff(GeocodingRateLimiter &limiter, std::stop_token stop);
};
