#pragma once

#include "Tesmora/maps/MapCoordinate.h"

#include <QObject>
#include <QUuid>

#include <optional>

// What the favourite places map shares with the settings screen, which owns it so that it
// outlives the explorer sheet: the selected favourite, where the map is to centre, and the
// one-shot request to centre there. Setters announce a change only when the value changes.
class FavouriteMapState : public QObject {
    Q_OBJECT

public:
    explicit FavouriteMapState(QObject *parent = nullptr);

    std::optional<QUuid> selectedPlaceId() const { return m_selectedPlaceId; }
    void setSelectedPlaceId(std::optional<QUuid> id);
    std::optional<MapCoordinate> mapCenterCoordinate() const { return m_mapCenterCoordinate; }
    void setMapCenterCoordinate(std::optional<MapCoordinate> coordinate);
    bool mapCenterNeedUpdate() const { return m_mapCenterNeedUpdate; }
    void setMapCenterNeedUpdate(bool value);

Q_SIGNALS:
    void selectedPlaceIdChanged();
    // The centre or the request changed.
    void mapCenterChanged();

private:
    std::optional<QUuid> m_selectedPlaceId;
    std::optional<MapCoordinate> m_mapCenterCoordinate;
    bool m_mapCenterNeedUpdate = false;
};
