#pragma once

#include <QCache>
#include <QHashFunctions>
#include <QImage>

class QPainter;
class MapViewport;
class OfflineBaseMap;

// The offline base map rendered once into square tiles per (zoom, device pixel ratio, x, y) and
// kept in a least-recently-used cache, so that panning only blits images and the repeated world
// reuses the same tiles. Filling thousands of coastlines costs tens of milliseconds at world
// zooms; a blit of a screenful costs a fraction of one.
//
// Tiles are 256 device-independent pixels (rounded to whole device pixels) on the grid of the
// exact zoom shown, so a view at rest is drawn pixel for pixel as the base map would draw it
// itself, only snapped to the device pixel grid. At a fractional zoom the world is not a whole
// number of tiles wide: the last column then runs past the world's edge (rendered wrapped) and
// the next copy's first column is drawn over the overlap.
class BaseMapTileCache {
public:
    static constexpr int tileSize = 256;
    // What the cache may keep at least; a view bigger than that may keep two screenfuls.
    static constexpr qsizetype defaultBudgetBytes = 32 * 1024 * 1024;

    explicit BaseMapTileCache(const OfflineBaseMap &map, qsizetype budgetBytes = defaultBudgetBytes);

    // Ocean, land and borders over the viewport's area of the painter (only what its clip
    // leaves), from cached tiles, rendering those missing.
    void paint(QPainter &painter, const MapViewport &viewport);

    // What the cache may keep now: the budget, or two screenfuls of the last view if more.
    qsizetype limitBytes() const { return m_tiles.maxCost(); }
    qsizetype cachedBytes() const { return m_tiles.totalCost(); }
    qsizetype cachedTileCount() const { return m_tiles.size(); }
    // Tiles rendered since the cache was made; the rest of what was drawn came from the cache.
    qint64 renderedTileCount() const { return m_rendered; }
    void clear() { m_tiles.clear(); }

private:
    struct Key {
        double zoom;
        double pixelRatio;
        int x;
        int y;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.zoom, key.pixelRatio, key.x, key.y);
        }
    };

    QImage tile(const Key &key, int devicePixels);

    const OfflineBaseMap &m_map;
    qsizetype m_budget;
    QCache<Key, QImage> m_tiles;
    qint64 m_rendered = 0;
};
