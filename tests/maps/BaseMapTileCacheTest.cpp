#include "Tesmora/maps/BaseMapTileCache.h"
#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/maps/OfflineBaseMap.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QColor kUnpainted(255, 0, 255);

QImage canvas(QSize size, double pixelRatio)
{
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(kUnpainted);
    return image;
}

MapViewport viewport(QSize size, MapCoordinate centre, double zoom)
{
    MapViewport v;
    v.setSize(size);
    v.setCenter(centre);
    v.setZoom(zoom);
    return v;
}

// Pixels of `cached` that are not explained by `direct` drawn up to a pixel away: tiles are
// snapped to whole device pixels, so edges may sit half a pixel off, but a seam, a missing or
// misplaced tile or another zoom's detail shows up here.
int unexplainedPixels(const QImage &direct, const QImage &cached)
{
    constexpr int tolerance = 12;
    int count = 0;
    for (int y = 0; y < direct.height(); ++y) {
        for (int x = 0; x < direct.width(); ++x) {
            const QRgb c = cached.pixel(x, y);
            int lo[3] = { 255, 255, 255 }, hi[3] = { 0, 0, 0 };
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, direct.width() - 1);
                    const int ny = std::clamp(y + dy, 0, direct.height() - 1);
                    const QRgb d = direct.pixel(nx, ny);
                    const int channels[3] = { qRed(d), qGreen(d), qBlue(d) };
                    for (int i = 0; i < 3; ++i) {
                        lo[i] = std::min(lo[i], channels[i]);
                        hi[i] = std::max(hi[i], channels[i]);
                    }
                }
            }
            const int channels[3] = { qRed(c), qGreen(c), qBlue(c) };
            for (int i = 0; i < 3; ++i) {
                if (channels[i] < lo[i] - tolerance || channels[i] > hi[i] + tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

} // namespace

TEST(BaseMapTileCache, FrameFromCachedTilesMatchesTheBaseMapDrawnDirectly)
{
    const OfflineBaseMap &map = OfflineBaseMap::shipped();
    struct Case {
        const char *name;
        QSize size;
        MapCoordinate centre;
        double zoom;
        double pixelRatio;
    };
    const Case cases[] = {
        { "world repeated three times", { 900, 600 }, { 20, 0 }, 1, 1 },
        { "world at a fractional zoom across the date line", { 900, 600 }, { 10, 170 }, 1.73, 1 },
        { "world on a HiDPI screen", { 700, 500 }, { 30, -40 }, 1.4, 2 },
        { "country, fractional pixel ratio", { 640, 480 }, { 46.6, 2.4 }, 5.3, 1.5 },
        { "coast at city zoom", { 600, 400 }, { 43.296, 5.37 }, 12.6, 1 },
        { "top edge of the world", { 800, 700 }, { 85, 30 }, 1.2, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MapViewport view = viewport(c.size, c.centre, c.zoom);
        QImage direct = canvas(c.size, c.pixelRatio);
        {
            QPainter painter(&direct);
            map.paint(painter, view);
        }
        BaseMapTileCache cache(map);
        QImage cached = canvas(c.size, c.pixelRatio);
        {
            QPainter painter(&cached);
            cache.paint(painter, view);
        }
        const int pixels = direct.width() * direct.height();
        EXPECT_LT(unexplainedPixels(direct, cached), pixels / 2000);

        // Drawn again from the cache alone, the frame is the same to the pixel.
        const qint64 rendered = cache.renderedTileCount();
        QImage again = canvas(c.size, c.pixelRatio);
        {
            QPainter painter(&again);
            cache.paint(painter, view);
        }
        EXPECT_EQ(cache.renderedTileCount(), rendered);
        EXPECT_EQ(again, cached);
    }
}

TEST(BaseMapTileCache, DrawsOnlyWhereThePainterIsClipped)
{
    // As under a map whose raster tiles have arrived for part of the view.
    const MapViewport view = viewport({ 600, 400 }, { 48.85, 2.35 }, 4);
    BaseMapTileCache cache(OfflineBaseMap::shipped());
    QImage image = canvas({ 600, 400 }, 1);
    {
        QPainter painter(&image);
        painter.setClipRect(QRect(100, 50, 200, 100));
        cache.paint(painter, view);
    }
    EXPECT_EQ(image.pixelColor(10, 10), kUnpainted);
    EXPECT_EQ(image.pixelColor(500, 300), kUnpainted);
    EXPECT_NE(image.pixelColor(150, 100), kUnpainted);
    // The clip touches one column of tiles, or two where a tile edge crosses it.
    EXPECT_LE(cache.renderedTileCount(), 4);
}

TEST(BaseMapTileCache, PanningAndTheRepeatedWorldReuseTiles)
{
    struct Case {
        const char *name;
        double zoom;
    };
    for (const Case &c : { Case { "whole zoom", 1.0 }, Case { "fractional zoom", 1.6 } }) {
        SCOPED_TRACE(c.name);
        MapViewport view = viewport({ 900, 600 }, { 0, 0 }, c.zoom);
        // Every tile the world has at this zoom, however many copies of it the view shows.
        const int columns = int(std::ceil(view.worldSize() / BaseMapTileCache::tileSize));
        BaseMapTileCache cache(OfflineBaseMap::shipped());
        QImage image = canvas({ 900, 600 }, 1);
        QPainter painter(&image);
        cache.paint(painter, view);
        EXPECT_LE(cache.renderedTileCount(), columns * columns);
        ASSERT_GT(view.size().width(), view.worldSize()); // the world shows more than once

        // Right round the world and up and down again: nothing is drawn twice.
        for (int step = 0; step * 23 < 2 * view.worldSize(); ++step) {
            view.panBy({ -23, step % 8 < 4 ? 11.0 : -11.0 });
            cache.paint(painter, view);
        }
        EXPECT_LE(cache.renderedTileCount(), columns * columns);
        EXPECT_EQ(cache.cachedTileCount(), cache.renderedTileCount());
    }
}

TEST(BaseMapTileCache, KeepsToItsLimitAndGivesBackWhatALargeViewTook)
{
    constexpr qsizetype budget = 1024 * 1024; // four tiles at a pixel ratio of 1
    BaseMapTileCache cache(OfflineBaseMap::shipped(), budget);
    auto paintView = [&](QSize size, double pixelRatio, const MapViewport &view) {
        QImage image = canvas(size, pixelRatio);
        QPainter painter(&image);
        cache.paint(painter, view);
    };
    // Two screenfuls of tiles, counting the partial ones at each edge and the overlap where
    // the world repeats.
    auto twoScreenfuls = [](QSize size, double pixelRatio) {
        const qsizetype tileBytes = qsizetype(BaseMapTileCache::tileSize * pixelRatio) * 256 * pixelRatio * 4;
        return 2 * (size.width() / 256 + 3) * (size.height() / 256 + 2) * tileBytes;
    };

    const QSize small(400, 300);
    for (const double zoom : { 0.0, 1.5, 3.0, 4.25, 7.0, 11.0 }) {
        for (const double pixelRatio : { 1.0, 2.0 }) {
            SCOPED_TRACE(zoom);
            SCOPED_TRACE(pixelRatio);
            MapViewport view = viewport(small, { 40, 10 }, zoom);
            for (int step = 0; step < 12; ++step) {
                view.panBy({ 90, 40 });
                paintView(small, pixelRatio, view);
                EXPECT_LE(cache.cachedBytes(), cache.limitBytes());
                EXPECT_LE(cache.limitBytes(), std::max(budget, twoScreenfuls(small, pixelRatio)));
            }
        }
    }

    const QSize large(1800, 1100);
    paintView(large, 2, viewport(large, { 0, 0 }, 3));
    EXPECT_GT(cache.cachedBytes(), twoScreenfuls(small, 2));
    paintView(small, 1, viewport(small, { 0, 0 }, 3));
    EXPECT_LE(cache.cachedBytes(), std::max(budget, twoScreenfuls(small, 1)));
}
