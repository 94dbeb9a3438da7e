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
#include <QRegion>
#include <QVarLengthArray>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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
    void changeEvent(QEvent *event) override;

private:
    struct Entry {
        MapAnnotationId id;
        MapAnnotation annotation;
        // The title's label width in m_titleSizes' font, once measured.
        mutable std::optional<qreal> titleWidth;
        // The coordinate's place in the projected world, and the coordinate it was worked out for.
        mutable std::optional<QPointF> unit;
        mutable MapCoordinate unitOf;
        // Where the kept picture shows it: its tip (when within reach of the screen) and whether
        // its title was drawn there.
        mutable QPointF tip;
        mutable bool shown = false;
        mutable bool titled = false;
    };
    // The whole map as last drawn, kept so that a repaint is a copy, and a pin's change redraws
    // only the pixels it and the titles it displaces touch. Any other change (viewport, size,
    // tiles, selection, font, pixel ratio) draws it again whole.
    struct Frame {
        bool valid = false;
        QImage image;
        QImage scratch; // where a change is drawn before it is copied into the image
        qreal ratio = 0;
        // Cells of the screen and a margin around it, holding the pins whose tip lies in each,
        // and the titles drawn there with the place in the drawing order of their pin.
        QRect cells;
        // The tip and drawing order beside the entry, so that looking through a crowded cell
        // reads one array. Each cell keeps its pins in drawing order, so that a change walks
        // them from the top down and stops where the balloons above cover it.
        struct Tip {
            QPointF tip;
            quint64 order;
            const Entry *entry;
        };
        std::vector<std::vector<Tip>> tips;
        struct Title {
            quint64 order;
            QRectF label;
            const Entry *entry;
        };
        std::vector<QVarLengthArray<Title, 2>> titles;
        // The widest label measured in this font: how far from a tip its label may reach.
        qreal widest = 0;
        // What to draw again, and the pins whose title may have to come or go, by drawing order.
        QRegion dirty;
        std::vector<std::pair<quint64, MapAnnotationId>> recheck;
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
    // The kept picture is drawn again whole on the next paint.
    void invalidateFrame();
    // Around a change to a pin: its place in the picture is taken out before, and put back after.
    void pinLeaving(const Entry &entry);
    void pinArriving(const Entry &entry);
    quint64 drawOrder(MapAnnotationId id) const;
    QPointF tipOf(const Entry &entry) const;
    QRectF shownBounds() const;
    template <typename Visit> void forCells(const QRectF &area, Visit visit) const;
    // Pins after `order` whose label may lie on `area`, to be checked again.
    void recheckAfter(quint64 order, const QRectF &area);
    // Whether the pin's title is drawn, given the titles drawn before it; updates the picture's
    // titles (and follows what that changes when `cascade`).
    void placeTitle(const Entry &entry, bool cascade);
    void settleTitles();
    void buildFrame(const QPainter &widgetPainter, qreal ratio);
    void repaintDirty(const QPainter &widgetPainter);
    // What is drawn of a pin: its balloon, unless balloons above hide it, and its title as placed.
    struct Layer {
        const Entry *entry;
        bool balloon;
    };
    // The map as a full paint draws it, with the pins of `pins` (in drawing order).
    void paintMap(QPainter &painter, const std::vector<const Entry *> &pins);
    // The base map (within `clip` when given), the layers from the bottom up, the attribution.
    void paintLayers(QPainter &painter, const QRegion *clip, const std::vector<Layer> &layers);
    void beginFramePainter(QPainter &painter, QImage &image, const QPainter &widgetPainter);
    void onTileLoaded(const TileKey &key, const QImage &image);

    MapViewport m_viewport;
    QPointer<TileLoader> m_loader;
    QCache<TileKey, QImage> m_tiles;
    std::unique_ptr<BaseMapTileCache> m_baseMap; // made on the first paint
    // By id: ids are handed out in ascending order, so this is also the order pins were added
    // (and are drawn in), and a pin is found without a walk over a map of thousands.
    std::map<MapAnnotationId, Entry> m_entries;
    MapMarkerPainter::TitleSizes m_titleSizes;
    Frame m_frame;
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
