#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>

#include <optional>

class QPainter;
class MapViewport;

// Land and country borders drawn where no tile is available, so the map still shows where it
// is without a network. Geometry is kept projected (unit Web Mercator square) and is clipped to
// the view before it is scaled, since at high zoom the raw outlines would run to coordinates the
// rasteriser cannot hold.
class OfflineBaseMap {
public:
    struct Polygon {
        QList<QPolygonF> rings;
        QRectF bounds;
    };
    struct Line {
        QPolygonF points;
        QRectF bounds;
    };

    // The base map shipped with the application, decoded once on first use.
    static const OfflineBaseMap &shipped();
    // Decodes the generated file; nothing for data that is truncated or of another format.
    static std::optional<OfflineBaseMap> decode(const QByteArray &compressed);

    static QColor oceanColor();
    static QColor landColor();

    // Full detail.
    const QList<Polygon> &polygons() const;
    const QList<Line> &borders() const;

    // Ocean, land with its coastline, and borders over the whole of the painter's target.
    void paint(QPainter &painter, const MapViewport &viewport) const;
    // The same for the world pixels `area` at `zoom` (x may run outside the world, which
    // repeats), drawn from the painter's origin: what a tile of the base map shows.
    void paintArea(QPainter &painter, double zoom, const QRectF &area) const;

private:
    // The same geometry thinned for views too far out to show the detail, so that a world view
    // does not walk every point of every coastline.
    struct Level {
        double maxZoom;
        QList<Polygon> polygons;
        QList<Line> borders;
    };
    const Level &levelFor(double zoom) const;

    QList<Level> m_levels;
};
