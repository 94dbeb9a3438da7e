/*
 * Converts between coordinates, a Mercator unit square, world pixels and widget points, using a
 * centre, a zoom and a widget size. Multiplying a unit position by the world size gives world
 * pixels, and offsetting by the centre and half the widget size gives widget points. Fitting a
 * region needs a size, so one set earlier waits until a non-empty size arrives. Panning and
 * zooming around a point move the centre through the same conversions.
 */
#include "Tesmora/maps/MapViewport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double clampLatitude(double latitude)
{
    return std::clamp(latitude, -MapViewport::maxLatitude, MapViewport::maxLatitude);
}

// Runs from north to south, so a northern latitude gives the smaller value: 0 gives 0.5 and 60
// gives about 0.29.
double unitY(double latitude)
{
    const double phi = clampLatitude(latitude) * std::numbers::pi / 180;
    return (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / std::numbers::pi) / 2;
}

} // namespace

QPointF MapViewport::project(const MapCoordinate &coordinate)
{
    return { (coordinate.longitude + 180) / 360, unitY(coordinate.latitude) };
}

MapCoordinate MapViewport::unproject(const QPointF &unit)
{
    const double n = std::numbers::pi * (1 - 2 * unit.y());
    const double latitude = clampLatitude(std::atan(std::sinh(n)) * 180 / std::numbers::pi);
    return { latitude, wrapLongitude(unit.x() * 360 - 180) };
}

double MapViewport::wrapLongitude(double longitude)
{
    // Both 180 and -180 stay as they are; only values outside the range are folded, so 190 becomes
    // -170 and 540 becomes -180.
    if (!std::isfinite(longitude) || (longitude >= -180 && longitude <= 180))
        return longitude;
    double wrapped = std::fmod(longitude + 180, 360);
    // fmod keeps the sign of its input: -190 leaves -10 here, which must become 350 to end as 170.
    if (wrapped < 0)
        wrapped += 360;
    return wrapped - 180;
}

void MapViewport::setSize(const QSizeF &size)
{
    m_size = size;
    if (m_pendingRegion && !m_size.isEmpty()) {
        // Copied because the reset destroys the stored region.
        const MapRegion region = *m_pendingRegion;
        m_pendingRegion.reset();
        setRegion(region);
    }
}

bool MapViewport::setCenter(const MapCoordinate &center)
{
    if (!center.isValid())
        return false;
    m_center = { clampLatitude(center.latitude), center.longitude };
    return true;
}

void MapViewport::setZoom(double zoom)
{
    if (std::isfinite(zoom))
        m_zoom = std::clamp(zoom, minZoom, maxZoom);
}

// Each axis gives the zoom at which its span just fills the widget, and the smaller one wins so
// that both fit. For example, 90 degrees across 600 pixels needs a world 2400 pixels wide.
double MapViewport::fittingZoom(const MapRegion &region) const
{
    const double lonDelta = std::min(region.longitudeDelta, 360.0);
    // The view is centred in projected space, where the span's two halves differ in length:
    // fit the longer half on both sides so that neither edge is cut off.
    const double centre = unitY(region.center.latitude);
    const double north = centre - unitY(region.center.latitude + region.latitudeDelta / 2);
    const double south = unitY(region.center.latitude - region.latitudeDelta / 2) - centre;
    const double unitHeight = 2 * std::max(north, south);
    // A zero span asks for the closest view; the clamp below turns infinity into maxZoom.
    const double zoomX = lonDelta > 0 ? std::log2(m_size.width() * 360 / (lonDelta * tileSize))
                                      : std::numeric_limits<double>::infinity();
    const double zoomY =
        unitHeight > 0 ? std::log2(m_size.height() / (unitHeight * tileSize)) : std::numeric_limits<double>::infinity();
    return std::clamp(std::min(zoomX, zoomY), minZoom, maxZoom);
}

bool MapViewport::setRegion(const MapRegion &region)
{
    if (!region.isValid())
        return false;
    // The centre takes effect even while the zoom has to wait for a size.
    setCenter(region.center);
    if (m_size.isEmpty()) {
        m_pendingRegion = region;
        return true;
    }
    m_pendingRegion.reset();
    m_zoom = fittingZoom(region);
    return true;
}

MapRegion MapViewport::region() const
{
    if (m_pendingRegion)
        return *m_pendingRegion;
    const double world = worldSize();
    const QPointF c = centerWorldPixel();
    // Only the latitude is wanted, so any x will do. Beyond the world's edge it stops at the
    // latitude limit.
    const double top = unproject({ 0, (c.y() - m_size.height() / 2) / world }).latitude;
    const double bottom = unproject({ 0, (c.y() + m_size.height() / 2) / world }).latitude;
    return { m_center, top - bottom, m_size.width() / world * 360 };
}

double MapViewport::worldSize() const
{
    return tileSize * std::exp2(m_zoom);
}

QPointF MapViewport::centerWorldPixel() const
{
    return project(m_center) * worldSize();
}

QRectF MapViewport::visibleWorldRect() const
{
    const QPointF c = centerWorldPixel();
    return { c.x() - m_size.width() / 2, c.y() - m_size.height() / 2, m_size.width(), m_size.height() };
}

// In a world 1000 pixels wide with the centre at x 990, a coordinate at x 10 is moved to 1010 and
// lands 20 pixels right of the middle.
QPointF MapViewport::pointForCoordinate(const MapCoordinate &coordinate) const
{
    const double world = worldSize();
    const QPointF c = centerWorldPixel();
    QPointF p = project(coordinate) * world;
    // The copy of the repeated world nearest the centre.
    p.rx() -= std::round((p.x() - c.x()) / world) * world;
    return p - c + QPointF(m_size.width() / 2, m_size.height() / 2);
}

MapCoordinate MapViewport::coordinateForPoint(const QPointF &point) const
{
    const QPointF world = point - QPointF(m_size.width() / 2, m_size.height() / 2) + centerWorldPixel();
    return unproject(world / worldSize());
}

void MapViewport::panBy(const QPointF &delta)
{
    // The content follows the delta, so the centre moves the opposite way. It stops at the world's
    // top and bottom but wraps around sideways.
    const double world = worldSize();
    QPointF c = centerWorldPixel() - delta;
    c.setY(std::clamp(c.y(), 0.0, world));
    const MapCoordinate center = unproject(c / world);
    m_center = { center.latitude, wrapLongitude(center.longitude) };
}

void MapViewport::zoomAround(const QPointF &point, double zoom)
{
    // Must be read before the zoom changes, while the point still maps to the old position.
    const MapCoordinate anchor = coordinateForPoint(point);
    setZoom(zoom);
    // Shift so that the anchor's pixel is back under the pointer.
    panBy(point - pointForCoordinate(anchor));
}
