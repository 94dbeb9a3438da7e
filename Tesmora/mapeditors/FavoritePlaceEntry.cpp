/*
 * Turns three typed texts into a checked entry and applies it to the favourites in the settings.
 * Every change takes a copy of the list, alters it and stores it back whole, so the settings see
 * one assignment per operation.
 */
#include "Tesmora/mapeditors/FavoritePlaceEntry.h"

#include "Tesmora/model/AppSettings.h"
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

void FavoritePlaceEntry::addTo(AppSettings &settings) const
{
    QList<FavoritePlace> places = settings.favoritePlaces();
    places.append(FavoritePlace(name, latitude, longitude));
    settings.setFavoritePlaces(places);
}

bool FavoritePlaceEntry::storeInto(AppSettings &settings, const QUuid &id) const
{
    QList<FavoritePlace> places = settings.favoritePlaces();
    for (FavoritePlace &place : places) {
        if (place.id != id)
            continue;
        // The id stays as it is, so a selection that refers to this favourite remains valid.
        place.name = name;
        place.latitude = latitude;
        place.longitude = longitude;
        settings.setFavoritePlaces(places);
        return true;
    }
    // Without a match the settings are not written at all.
    return false;
}

void FavoritePlaceEntry::remove(AppSettings &settings, const QUuid &id)
{
    QList<FavoritePlace> places = settings.favoritePlaces();
    places.removeIf([&](const FavoritePlace &place) { return place.id == id; });
    settings.setFavoritePlaces(places);
}
