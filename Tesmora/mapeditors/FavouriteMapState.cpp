/*
 * Setters store the new value before they signal, so a slot that reads it back sees the new one.
 */
#include "Tesmora/mapeditors/FavouriteMapState.h"

FavouriteMapState::FavouriteMapState(QObject *parent)
    : QObject(parent)
{
}

void FavouriteMapState::setSelectedPlaceId(std::optional<QUuid> id)
{
    if (id == m_selectedPlaceId)
        return;
    m_selectedPlaceId = id;
    Q_EMIT selectedPlaceIdChanged();
}

void FavouriteMapState::setMapCenterCoordinate(std::optional<MapCoordinate> coordinate)
{
    if (coordinate == m_mapCenterCoordinate)
        return;
    m_mapCenterCoordinate = coordinate;
    Q_EMIT mapCenterChanged();
}

// Raising a request that is still raised is silent; it must be lowered before the next can be
// announced.
void FavouriteMapState::setMapCenterNeedUpdate(bool value)
{
    if (value == m_mapCenterNeedUpdate)
        return;
    m_mapCenterNeedUpdate = value;
    Q_EMIT mapCenterChanged();
}
