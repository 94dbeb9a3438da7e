#pragma once

#include "Tesmora/maps/MapAnnotation.h"
#include "Tesmora/maps/MapMarkerPainter.h"
#include "Tesmora/maps/MapRegion.h"
#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/maps/TileKey.h"

#include <QCache>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class BaseMapTileCache;
class QVariantAnimation;
class TileLoader;

// A slippy map: raster tiles where they have arrived, the offline base map elsewhere, pins on
// top. Drag to pan, wheel or +/− to zoom, arrows to move. A click on a pin selects it, dragging
// a draggable pin moves it (never the map) and Esc cancels the drag, a double-click reports its
// point and leaves the map where it is. Coordinates that are not valid are refused: never
// centred on, never pinned.
class MapView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *attributionText = "\u00a9 OpenStreetMap contributors";
    static constexpr int animationMs = 350;

    explicit MapView(QWidget *parent = nullptr);
    ~MapView() override;

    // Tiles come from `loader` (the view takes ownership); without one only the offline base
    // map is drawn.
    void setTileLoader(TileLoader *loader);

    const MapViewport &viewport() const { return m_viewport; }
    MapRegion region() const { return m_viewport.region(); }
    // False, and nothing changes, for a region that is not valid.
    bool setRegion(const MapRegion &region, bool animated = false);
    bool setCenter(const MapCoordinate &center, bool animated = false);
    void setZoom(double zoom);
    double zoom() const { return m_viewport.zoom(); }
    bool isAnimating() const;

    QPointF pointForCoordinate(const MapCoordinate &coordinate) const;
    MapCoordinate coordinateForPoint(const QPointF &point) const;

    // 0 for a pin whose coordinate is not valid.
    MapAnnotationId addAnnotation(const MapAnnotation &annotation);
    bool removeAnnotation(MapAnnotationId id);
    void removeAnnotations(const QList<MapAnnotationId> &ids);
    // In place: the id stays. False for an unknown id or a coordinate that is not valid.
    bool moveAnnotation(MapAnnotationId id, const MapCoordinate &coordinate);
    bool setAnnotationText(MapAnnotationId id, const QString &title, const QString &subtitle);
    // Pins in the map's order (the order they were added).
    QList<MapAnnotationId> annotationIds() const;
    const MapAnnotation *annotation(MapAnnotationId id) const;
    // The pin whose marker is under `point`, topmost first; 0 for none.
    MapAnnotationId annotationAt(const QPointF &point) const;
    // Where a pin's marker tip is drawn (its coordinate, or the drag position while dragged).
    std::optional<QPointF> annotationPoint(MapAnnotationId id) const;

    MapAnnotationId selectedAnnotation() const { return m_selected; }
    // Selects and reports it, as a click does.
    void selectAnnotation(MapAnnotationId id);

    QSize sizeHint() const override { return { 600, 400 }; }

Q_SIGNALS:
    void annotationSelected(MapAnnotationId id);
    void annotationDragStarted(MapAnnotationId id);
    void annotationDragMoved(MapAnnotationId id, const MapCoordinate &coordinate);
    // The pin already stands at `coordinate`.
    void annotationDragEnded(MapAnnotationId id, const MapCoordinate &coordinate);
    // The pin is back where the drag started.
    void annotationDragCancelled(MapAnnotationId id);
    void mapDoubleClicked(const MapCoordinate &coordinate);
    void regionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Entry {
        MapAnnotationId id;
        MapAnnotation annotation;
        // The title's label width in m_titleSizes' font, once measured.
        mutable std::optional<qreal> titleWidth;
        // The coordinate's place in the projected world, and the coordinate it was worked out for.
        mutable std::optional<QPointF> unit;
        mutable MapCoordinate unitOf;
    };
    enum class Gesture { none, pressedPin, draggingPin, pressedMap, panning, ignoring };

    Entry *find(MapAnnotationId id);
    const Entry *find(MapAnnotationId id) const;
    void stopAnimation();
    void viewportChanged();
    void paintTiles(QPainter &painter);
    void paintBaseMap(QPainter &painter);
    void paintAttribution(QPainter &painter);
    void cancelDrag();
    void onTileLoaded(const TileKey &key, const QImage &image);

    MapViewport m_viewport;
    QPointer<TileLoader> m_loader;
    QCache<TileKey, QImage> m_tiles;
    std::unique_ptr<BaseMapTileCache> m_baseMap; // made on the first paint
    // By id: ids are handed out in ascending order, so this is also the order pins were added
    // (and are drawn in), and a pin is found without a walk over a map of thousands.
    std::map<MapAnnotationId, Entry> m_entries;
    MapMarkerPainter::TitleSizes m_titleSizes;
    MapAnnotationId m_nextId = 1;
    MapAnnotationId m_selected = 0;

    Gesture m_gesture = Gesture::none;
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    MapAnnotationId m_pressedPin = 0;
    QPointF m_grabOffset; // from the pointer to the pressed pin's tip
    MapCoordinate m_dragStartCoordinate;

    QVariantAnimation *m_animation = nullptr;
};
