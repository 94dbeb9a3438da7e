#pragma once

#include "Tesmora/maps/MapAnnotation.h"
#include "Tesmora/maps/MapCoordinate.h"

#include <QWidget>

#include <optional>

class MapView;

// The pin editor's map: at most one draggable "Selected Location" pin for a coordinate the
// owner holds, placed by double-clicking, moved by dragging, and a one-shot request to centre
// the map on it. The owner's setters never call back; the view's own writes (a double-click, the
// end of a drag, clearing the request) arrive on a later turn of the event loop through the
// change signals, as a binding would be written. A coordinate that is not valid is treated as no
// coordinate: no pin, no centring, and a pending request stays pending.
class MapEditorViewRepresentable : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *pinTitle = "Selected Location";
    static constexpr double recenterSpan = 0.05;

    explicit MapEditorViewRepresentable(QWidget *parent = nullptr);
    MapEditorViewRepresentable(
        std::optional<MapCoordinate> coordinate, bool mapCenterNeedUpdate, QWidget *parent = nullptr);

    std::optional<MapCoordinate> coordinate() const { return m_coordinate; }
    void setCoordinate(std::optional<MapCoordinate> coordinate);
    bool mapCenterNeedUpdate() const { return m_mapCenterNeedUpdate; }
    void setMapCenterNeedUpdate(bool value);

    MapView *mapView() const { return m_map; }

Q_SIGNALS:
    void coordinateChanged(std::optional<MapCoordinate> coordinate);
    void mapCenterNeedUpdateChanged(bool value);

private:
    // Brings the map in line with the two values; runs after every change of either.
    void updateMap();
    void handleMapDoubleClick(const MapCoordinate &coordinate);
    void handleDragEnded(MapAnnotationId id, const MapCoordinate &coordinate);
    void writeCoordinate(const MapCoordinate &coordinate);

    MapView *m_map;
    std::optional<MapCoordinate> m_coordinate;
    bool m_mapCenterNeedUpdate = false;
};
