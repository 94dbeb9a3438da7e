#pragma once

#include "Tesmora/maps/MapAnnotation.h"
#include "Tesmora/maps/MapCoordinate.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppSettings;
class FavouriteMapState;
class MapView;

// The favourite places map: one heart pin per favourite, following the settings' list, and at
// most one further "Dropped Pin" for a position not yet saved. Clicking a pin selects it,
// double-clicking the map drops (or moves) the new pin, any pin can be dragged (a dragged
// favourite is stored at once), and the shared state's one-shot request centres the map.
//
// Like the pin editor's map, the owner's writes (`setTempCoordinate`, the shared state, the list)
// never call back, and the view's own writes arrive on a later turn of the event loop. A position
// that is not valid is never pinned nor centred on: such a favourite has no pin, such a dropped
// pin is none, and a request for such a centre stays pending.
class FavouritePlacesMapViewRepresentable : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *dropTitle = "Dropped Pin";
    static constexpr const char *dropSubtitle = "Double-click to relocate";
    static constexpr double recenterSpan = 0.05;

    FavouritePlacesMapViewRepresentable(AppSettings &settings, FavouriteMapState &state, QWidget *parent = nullptr);

    std::optional<MapCoordinate> tempCoordinate() const { return m_tempCoordinate; }
    void setTempCoordinate(std::optional<MapCoordinate> coordinate);

    MapView *mapView() const { return m_map; }
    // The pin of a favourite; 0 for none.
    MapAnnotationId pinFor(const QUuid &placeId) const;
    // The dropped pin; 0 for none.

Q_SIGNALS:
    // The view moved, dropped or removed the new pin itself.
    void tempCoordinateChanged(std::optional<MapCoordinate> coordinate);

private:
    // Brings the pins and the region in line with the list and the state; runs after every
    // change of either.
    void updateMap();
    void updateFavoritePins();
    void updateTempPin();
    void serveCenterRequest();
    void handleDoubleClick(const MapCoordinate &coordinate);
    void handleSelected(MapAnnotationId id);
    void handleDragEnded(MapAnnotationId id, const MapCoordinate &coordinate);
    void writeTempCoordinate(std::optional<MapCoordinate> coordinate);
    QList<MapAnnotationId> pinsOfKind(MapAnnotation::Kind kind) const;
    // Runs `write` on a later turn of the event loop, as the platform's delegate would.
    void post(std::function<void()> write);

    AppSettings &m_settings;
    FavouriteMapState &m_state;
    MapView *m_map;
    std::optional<MapCoordinate> m_tempCoordinate;
};
