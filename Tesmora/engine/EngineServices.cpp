#include "Tesmora/engine/EngineServices.h"

EngineServices EngineServices::production()
{
    EngineServices s;
    s.computeHash = [](const QUrl &) -> std::optional<QString> { return std::nullopt; };
    s.readExistingCoordinates = [](const QUrl &) -> std::optional<std::pair<double, double>> { return std::nullopt; };
    s.reverseGeocode = [](double, double, std::stop_token) -> std::optional<Place> { return std::nullopt; };
    s.invalidateCache = [](const QString &) {};
    return s;
}
