#include "Tesmora/mapeditors/FavoritePlaceEntry.h"

#include "Tesmora/presentation/TextFormats.h"

std::optional<FavoritePlaceEntry> FavoritePlaceEntry::check(
    const QString &name, const QString &latitude, const QString &longitude)
{
    if (name.trimmed().isEmpty())
        return std::nullopt;
    const auto lat = TextFormats::parseLatitude(latitude);
    const auto lon = TextFormats::parseLongitude(longitude);
    if (!lat || !lon)
        return std::nullopt;
    return FavoritePlaceEntry { name, *lat, *lon };
}
