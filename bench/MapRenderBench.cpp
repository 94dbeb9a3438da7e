// Cost of drawing the offline base map (the part of a map frame that grows with the data) at a
// world, a country and a city view, and of the viewport's conversions.
#include "Tesmora/maps/MapViewport.h"
#include "Tesmora/maps/OfflineBaseMap.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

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
