#include "Tesmora/maps/MapView.h"

#include <QDir>

#include <gtest/gtest.h>

// Saves what a user sees of a map with pins over the offline base map, for review. Runs only
// when TESMORA_SCREENSHOT_DIR names a folder (under xvfb-run for a real window).
TEST(MapScreenshot, PinsOverTheOfflineBaseMap)
{
    const QString dir = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    MapView view;
    view.resize(900, 560);
    view.show();
    view.setRegion({ { 47.5, 6.0 }, 16, 26 });
    struct Pin {
        MapCoordinate at;
        const char *title;
        const char *glyph;
        QColor tint;
    };
    const Pin pins[] = { { { 48.8566, 2.3522 }, "Selected Location", "", Color::purple() },
        { { 52.52, 13.405 }, "Berlin", "heart.fill", QColor(255, 55, 95) },
        { { 41.9028, 12.4964 }, "Rome", "heart.fill", QColor(255, 55, 95) },
        { { 46.2, 6.15 }, "Dropped Pin", "plus", Color::purple() } };
    MapAnnotationId last = 0;
    for (const Pin &p : pins) {
        MapAnnotation a;
        a.coordinate = p.at;
        a.title = QString::fromUtf8(p.title);
        a.glyph = QString::fromUtf8(p.glyph);
        a.tint = p.tint;
        last = view.addAnnotation(a);
    }
    view.selectAnnotation(last);
    QDir().mkpath(dir);
    ASSERT_TRUE(view.grab().save(dir + QStringLiteral("/map-offline-pins.png")));
}
