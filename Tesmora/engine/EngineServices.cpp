#include "Tesmora/engine/EngineServices.h"

#include "Tesmora/engine/GeocodingManager.h"

EngineServices EngineServices::production()
{
    EngineServices s;
    s.computeHash = [](const QUrl &) -> std::optional<QString> { return std::nullopt; };
    s.readExistingCoordinates = [](const QUrl &) -> std::optional<std::pair<double, double>> { return std::nullopt; };
    s.reverseGeocode = [](double latitude, double longitude, std::stop_token stop) -> std::optional<Place> {
        const GeocodingManager::Result found = GeocodingManager::reverseGeocode(latitude, longitude, stop);
        if (!found)
            return std::nullopt;
        return Place { found->resolvedName };
    };
    s.invalidateCache = [](const QString &) {};
    return s;
}
