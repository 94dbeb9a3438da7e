#pragma once

#include "Tesmora/analysis/GeminiResult.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

// The outside work the engine's import and queue control call: the content hash, the position
// stored in a file, the place name of a position and the result cache. Production wires the
// real modules; tests replace single entries (a slow or counting geocoder, say). Every entry may
// be called on worker threads (the cache entries on the GUI thread too), and must be safe to
// call concurrently.
struct EngineServices {
    struct Place {
        std::optional<QString> resolvedName;
    };

    // Lower-case hex SHA-256 of the file's bytes; nothing when it cannot be read.
    std::function<std::optional<QString>(const QUrl &)> computeHash;
    // (latitude, longitude) stored in the file; nothing when it holds none or cannot be read.
    std::function<std::optional<std::pair<double, double>>(const QUrl &)> readExistingCoordinates;
    // Blocking; nothing when nothing is found, the position is not valid or `stop` ended it.
    std::function<std::optional<Place>(double latitude, double longitude, std::stop_token stop)> reverseGeocode;
    // Drops the cached analysis result under a content hash.
    std::function<void(const QString &hash)> invalidateCache;
    // The cached analysis result under a content hash, and storing one there (manual edits).
    std::function<std::optional<GeminiResult>(const QString &hash)> cachedResult;
    std::function<void(const QString &hash, const GeminiResult &result)> storeResult;

    static EngineServices production();
};
