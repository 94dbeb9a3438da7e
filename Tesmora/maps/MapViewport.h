#pragma once

#include "Tesmora/maps/MapCoordinate.h"
#include "Tesmora/maps/MapRegion.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// What part of the Web Mercator world a map of a given size shows: a centre, a continuous zoom
// level (0 shows the world in one 256-pixel tile, each level doubles it) and the size in pixels.
// Longitudes wrap around; the centre's latitude stays within the projection's ±85.0511°.
// No widgets here, so the maths is tested and measured on its own.
class MapViewport {
public:
    static constexpr int tileSize = 256;
    static constexpr double minZoom = 0;
    static constexpr double maxZoom = 19;
    static constexpr double maxLatitude = 85.0511287798066;

    // Position in the projected world as a unit square: x from 0 (180° W) to 1, y from 0 (the
    // top edge, 85.0511° N) to 1. Latitudes beyond the projection's edge land on it.
    static QPointF project(const MapCoordinate &coordinate);
    static MapCoordinate unproject(const QPointF &unit);
    // Into -180...180, leaving ±180 themselves alone.
    static double wrapLongitude(double longitude);

    QSizeF size() const { return m_size; }
    // A region asked for while the size was empty is fitted once a size arrives.
    void setSize(const QSizeF &size);

    MapCoordinate center() const { return m_center; }
    // Refuses (returns false for) a coordinate that is not valid; clamps the latitude to the
    // projection's edge.
    bool setCenter(const MapCoordinate &center);

    double zoom() const { return m_zoom; }
    // Clamped to minZoom...maxZoom; a value that is not finite is ignored.
    void setZoom(double zoom);

    // Centres on the region and takes the largest zoom at which the whole span is visible.
    // Refuses a region whose centre or spans are not valid.
    bool setRegion(const MapRegion &region);
    // The region now visible; its longitude span may exceed 360° when the world repeats.
    MapRegion region() const;

    // Widget pixels of a coordinate, for the copy of the wrapped world nearest the centre.
    QPointF pointForCoordinate(const MapCoordinate &coordinate) const;
    // The coordinate under a widget pixel, longitude wrapped, latitude clamped to the edge.
    MapCoordinate coordinateForPoint(const QPointF &point) const;

    // Moves the content by `delta` pixels, as a drag of the map does.
    void panBy(const QPointF &delta);
    // Zooms while the coordinate under `point` stays under it.
    void zoomAround(const QPointF &point, double zoom);

    // Edge of the world in pixels at the current zoom, and the world pixel at the centre.
    double worldSize() const;
    QPointF centerWorldPixel() const;
    // The world pixels the widget shows, before wrapping (x may run below 0 or past worldSize).
    QRectF visibleWorldRect() const;

private:
    double fittingZoom(const MapRegion &region) const;

    QSizeF m_size;
    MapCoordinate m_center;
    double m_zoom = 1;
    std::optional<MapRegion> m_pendingRegion;
};
