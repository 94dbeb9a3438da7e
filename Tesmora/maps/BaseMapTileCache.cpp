#include "Tesmora/maps/BaseMapTileCache.h"

#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/maps/OfflineBaseMap.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Keeps a coordinate just on a tile's far edge from asking for the tile beyond it.
constexpr double kEdge = 1e-9;

} // namespace

BaseMapTileCache::BaseMapTileCache(const OfflineBaseMap &map, qsizetype budgetBytes)
    : m_map(map)
    , m_budget(budgetBytes)
    , m_tiles(budgetBytes)
{
}

QImage BaseMapTileCache::tile(const Key &key, int devicePixels)
{
    if (const QImage *cached = m_tiles.object(key))
        return *cached;
    QImage image(devicePixels, devicePixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(key.pixelRatio);
    {
        const double side = devicePixels / key.pixelRatio;
        QPainter painter(&image);
        m_map.paintArea(painter, key.zoom, QRectF(key.x * side, key.y * side, side, side));
    }
    ++m_rendered;
    const qsizetype bytes = image.sizeInBytes();
    m_tiles.insert(key, new QImage(image), bytes);
    return image;
}

void BaseMapTileCache::paint(QPainter &painter, const MapViewport &viewport)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const int devicePixels = std::max(1, int(std::lround(tileSize * ratio)));
    const double side = devicePixels / ratio; // in device-independent pixels
    const double world = viewport.worldSize();
    const QRectF visible = viewport.visibleWorldRect();

    QRectF area(QPointF(0, 0), viewport.size());
    if (painter.hasClipping())
        area &= painter.clipBoundingRect();
    if (area.isEmpty())
        return;
    const QRectF needed = area.translated(visible.topLeft()); // in world pixels

    // The world is square: as many rows as columns; beyond its top and bottom is open sea.
    const int columns = std::max(1, int(std::ceil(world / side - kEdge)));
    const double worldBottom = columns * side - visible.top();
    if (needed.top() < 0)
        painter.fillRect(
            QRectF(area.left(), area.top(), area.width(), -visible.top() - area.top()), OfflineBaseMap::oceanColor());
    if (area.bottom() > worldBottom)
        painter.fillRect(
            QRectF(area.left(), worldBottom, area.width(), area.bottom() - worldBottom), OfflineBaseMap::oceanColor());
    const int y0 = std::max(0, int(std::floor(needed.top() / side)));
    const int y1 = std::min(columns - 1, int(std::floor((needed.bottom() - kEdge) / side)));
    if (y0 > y1)
        return;

    struct Span {
        int copy, x0, x1;
    };
    QList<Span> spans;
    qsizetype tiles = 0;
    const int firstCopy = int(std::floor(needed.left() / world));
    const int lastCopy = int(std::floor((needed.right() - kEdge) / world));
    for (int copy = firstCopy; copy <= lastCopy; ++copy) {
        const double offset = copy * world;
        const int x0 = std::max(0, int(std::floor((needed.left() - offset) / side)));
        const int x1 = std::min(columns - 1, int(std::floor((needed.right() - kEdge - offset) / side)));
        if (x0 <= x1) {
            spans.append({ copy, x0, x1 });
            tiles += qsizetype(x1 - x0 + 1) * (y1 - y0 + 1);
        }
    }
    // Two screenfuls, so that a pan keeps what it still shows and adds only the new edge.
    const qsizetype tileBytes = qsizetype(devicePixels) * devicePixels * 4;
    m_tiles.setMaxCost(std::max(m_budget, 2 * tiles * tileBytes));

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Whole device pixels, from one rounded origin per copy of the world, so neighbouring tiles
    // meet without a seam.
    const qint64 top = std::lround(-visible.top() * ratio);
    for (const Span &span : spans) {
        const qint64 left = std::lround((span.copy * world - visible.left()) * ratio);
        for (int x = span.x0; x <= span.x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                const QImage image = tile({ viewport.zoom(), ratio, x, y }, devicePixels);
                const QPointF at(double(left + qint64(x) * devicePixels), double(top + qint64(y) * devicePixels));
                painter.drawImage(at / ratio, image);
            }
        }
    }
    painter.restore();
}
