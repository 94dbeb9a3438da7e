/*
 * Adapts the geocoder, the metadata reader and the result cache to the callback table that the
 * engine calls through. The lambdas capture nothing, so every table built here works on the same
 * shared cache.
 */
#include "Tesmora/engine/EngineServices.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/platform/LocalPath.h"

EngineServices EngineServices::production()
{
    EngineServices s;
    s.computeHash = [](const QUrl &file) -> std::optional<QString> {
        if (!file.isLocalFile())
            return std::nullopt;
        // Held in a named local so that it outlives the hashing, which reads through its path.
        const LocalPath::Readable readable(file);
        if (readable.path().isEmpty())
            return std::nullopt;
        return CacheManager::computeHash(readable.path());
    };
    s.readExistingCoordinates = [](const QUrl &file) -> std::optional<std::pair<double, double>> {
        const auto found = MetadataWriter::readExistingCoordinates(file);
        if (!found)
            return std::nullopt;
        // Both halves are plain doubles, so swapping latitude and longitude would still compile.
        return std::pair { found->latitude, found->longitude };
    };
    s.reverseGeocode = [](double latitude, double longitude, std::stop_token stop) -> std::optional<Place> {
        const GeocodingManager::Result found = GeocodingManager::reverseGeocode(latitude, longitude, stop);
        if (!found)
            return std::nullopt;
        return Place { found->resolvedName };
    };
    // The cache is looked up inside each call, so building the table does not touch it.
    s.invalidateCache = [](const QString &hash) { CacheManager::shared().invalidateCache(hash); };
    s.cachedResult = [](const QString &hash) { return CacheManager::shared().get(hash); };
    s.storeResult = [](const QString &hash, const GeminiResult &result) { CacheManager::shared().set(hash, result); };
    return s;
}
