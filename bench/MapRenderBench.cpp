// Cost of drawing the offline base map (the part of a map frame that grows with the data) at a
// world, a country and a city view, straight from the geometry and through the tile cache the
// map view uses, and of the viewport's conversions.
#include "Tesmora/maps/BaseMapTileCache.h"
#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/maps/OfflineBaseMap.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

enum View { world, country, city };
enum Mode { direct, cached };

MapViewport viewFor(View view)
{
    MapViewport viewport;
    viewport.setSize({ 900, 600 });
    switch (view) {
    case world: viewport.setRegion({ { 20, 0 }, 140, 360 }); break; // what a new map view shows
    case country: viewport.setRegion({ { 46.6, 2.4 }, 10, 14 }); break;
    case city: viewport.setRegion({ { 48.85, 2.35 }, 0.1, 0.15 }); break;
    }
    return viewport;
}

const char *viewName(View view)
{
    return view == world ? "world" : view == country ? "country" : "city";
}

// One frame per iteration; `pan` moves the view a few pixels before each, as a drag does.
void frames(benchmark::State &state, bool pan, double pixelRatio = 1)
{
    const View view = View(state.range(0));
    const Mode mode = Mode(state.range(1));
    const OfflineBaseMap &map = OfflineBaseMap::shipped();
    BaseMapTileCache cache(map);
    MapViewport viewport = viewFor(view);
    QImage image(QSize(900, 600) * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    {
        QPainter painter(&image);
        cache.paint(painter, viewport); // the view as it first appears
    }
    const qint64 renderedBefore = cache.renderedTileCount();
    for (auto _ : state) {
        if (pan)
            viewport.panBy({ -5, 0 });
        QPainter painter(&image);
        if (mode == cached)
            cache.paint(painter, viewport);
        else
            map.paint(painter, viewport);
    }
    state.SetLabel(std::string(viewName(view)) + (mode == cached ? " cached" : " direct")
        + (mode == cached ? ", tiles rendered per frame "
                    + std::to_string(double(cache.renderedTileCount() - renderedBefore) / state.iterations())
                          : std::string()));
}

void allViews(benchmark::internal::Benchmark *b)
{
    for (const int view : { world, country, city })
        for (const int mode : { direct, cached })
            b->Args({ view, mode });
    b->Unit(benchmark::kMillisecond);
}

} // namespace

// The same view frame after frame, as while pins are dragged or the window repaints.
static void BaseMapFrame(benchmark::State &state)
{
    frames(state, false);
}
BENCHMARK(BaseMapFrame)->Apply(allViews);

// A frame after a 5-pixel pan, as while the map is dragged.
static void BaseMapPanFrame(benchmark::State &state)
{
    frames(state, true);
}
BENCHMARK(BaseMapPanFrame)->Apply(allViews);

static void BaseMapPanFrameHiDpi(benchmark::State &state)
{
    frames(state, true, 2);
}
BENCHMARK(BaseMapPanFrameHiDpi)->Args({ world, direct })->Args({ world, cached })->Unit(benchmark::kMillisecond);

// The first frame at a zoom not seen before (after a wheel notch): every tile is rendered.
static void BaseMapNewZoomFrame(benchmark::State &state)
{
    const OfflineBaseMap &map = OfflineBaseMap::shipped();
    BaseMapTileCache cache(map);
    const MapViewport viewport = viewFor(View(state.range(0)));
    QImage image(900, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        cache.clear();
        QPainter painter(&image);
        cache.paint(painter, viewport);
    }
    state.SetLabel(viewName(View(state.range(0))));
}
BENCHMARK(BaseMapNewZoomFrame)->Arg(world)->Arg(country)->Arg(city)->Unit(benchmark::kMillisecond);

// Straight from the geometry at whole zooms, as measured before the tile cache.
static void BaseMapPaint(benchmark::State &state)
{
    const OfflineBaseMap &map = OfflineBaseMap::shipped();
    MapViewport viewport;
    viewport.setSize({ 900, 600 });
    viewport.setCenter({ 48.85, 2.35 });
    viewport.setZoom(double(state.range(0)));
    QImage image(900, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        map.paint(painter, viewport);
    }
    state.SetLabel("zoom " + std::to_string(state.range(0)));
}
BENCHMARK(BaseMapPaint)->Arg(1)->Arg(5)->Arg(10)->Arg(17)->Unit(benchmark::kMillisecond);

static void ViewportRoundTrip(benchmark::State &state)
{
    MapViewport viewport;
    viewport.setSize({ 900, 600 });
    viewport.setCenter({ 48.85, 2.35 });
    viewport.setZoom(12.3);
    double x = 0;
    for (auto _ : state) {
        const MapCoordinate c = viewport.coordinateForPoint({ x, 300 });
        benchmark::DoNotOptimize(viewport.pointForCoordinate(c));
        x = x >= 900 ? 0 : x + 1;
    }
}
BENCHMARK(ViewportRoundTrip);

static void BaseMapDecode(benchmark::State &state)
{
    // Decoding happens once per process; this is its one-off start-up cost.
    QFile file(QStringLiteral(TESMORA_SOURCE_DIR "/data/basemap-50m.bin"));
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(OfflineBaseMap::decode(data));
}
BENCHMARK(BaseMapDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
