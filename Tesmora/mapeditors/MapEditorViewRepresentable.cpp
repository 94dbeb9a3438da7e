/*
 * Keeps a child map view showing one draggable pin for an optional coordinate, and centres the map
 * when asked. Both setters store their value and update the map at once. A double-click and the
 * end of a drag share one queued write, which stores the position, emits the change and then
 * updates the map. Each path ends in the same update, which derives the pin from the stored
 * values.
 */
#include "Tesmora/mapeditors/MapEditorViewRepresentable.h"

#include "Tesmora/maps/MapView.h"
#include "Tesmora/model/Color.h"

#include <QVBoxLayout>

MapEditorViewRepresentable::MapEditorViewRepresentable(QWidget *parent)
    : MapEditorViewRepresentable(std::nullopt, false, parent)
{
}

MapEditorViewRepresentable::MapEditorViewRepresentable(
    std::optional<MapCoordinate> coordinate, bool mapCenterNeedUpdate, QWidget *parent)
    : QWidget(parent)
    , m_map(new MapView(this))
    , m_coordinate(coordinate)
    , m_mapCenterNeedUpdate(mapCenterNeedUpdate)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_map);
    connect(m_map, &MapView::mapDoubleClicked, this, &MapEditorViewRepresentable::handleMapDoubleClick);
    connect(m_map, &MapView::annotationDragEnded, this, &MapEditorViewRepresentable::handleDragEnded);
    updateMap();
}

void MapEditorViewRepresentable::setCoordinate(std::optional<MapCoordinate> coordinate)
{
    m_coordinate = coordinate;
    updateMap();
}

void MapEditorViewRepresentable::setMapCenterNeedUpdate(bool value)
{
    m_mapCenterNeedUpdate = value;
    updateMap();
}

void MapEditorViewRepresentable::updateMap()
{
    QList<MapAnnotationId> pins;
    for (MapAnnotationId id : m_map->annotationIds()) {
        // Only plain pins count as the editor's own, so annotations of other kinds stay untouched.
        if (m_map->annotation(id)->kind == MapAnnotation::Kind::plain)
            pins.append(id);
    }
    if (!m_coordinate || !m_coordinate->isValid()) {
        m_map->removeAnnotations(pins);
        return;
    }
    const MapCoordinate coordinate = *m_coordinate;
    if (!pins.isEmpty()) {
        // Moving the existing pin keeps its id. Exact equality skips the move when an owner hands
        // back the same numbers.
        if (!(m_map->annotation(pins.first())->coordinate == coordinate))
            m_map->moveAnnotation(pins.first(), coordinate);
    } else {
        MapAnnotation pin;
        pin.coordinate = coordinate;
        pin.title = QString::fromLatin1(pinTitle);
        pin.tint = Color::purple();
        pin.draggable = true;
        m_map->addAnnotation(pin);
    }
    if (m_mapCenterNeedUpdate) {
        m_map->setRegion({ coordinate, recenterSpan, recenterSpan }, true);
        // Cleared on a later turn, so the rest of this update still sees the request.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Must be false before the update below, which would otherwise centre again and
                // queue another clear, turn after turn.
                m_mapCenterNeedUpdate = false;
                Q_EMIT mapCenterNeedUpdateChanged(false);
                updateMap();
            },
            Qt::QueuedConnection);
    }
}

void MapEditorViewRepresentable::writeCoordinate(const MapCoordinate &coordinate)
{
    // The coordinate is captured by value because the caller's reference may be gone when this
    // runs. With `this` as context, Qt drops the call if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, coordinate] {
            // Stored before the signal, so a slot reading `coordinate()` gets the new position.
            m_coordinate = coordinate;
            Q_EMIT coordinateChanged(m_coordinate);
            updateMap();
        },
        Qt::QueuedConnection);
}

void MapEditorViewRepresentable::handleMapDoubleClick(const MapCoordinate &coordinate)
{
    writeCoordinate(coordinate);
}

void MapEditorViewRepresentable::handleDragEnded(MapAnnotationId, const MapCoordinate &coordinate)
{
    writeCoordinate(coordinate);
}
