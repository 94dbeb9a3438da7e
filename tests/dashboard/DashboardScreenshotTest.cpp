/*
 * Puts twelve analysed photos in the fixture's manager, opens the main window on its dashboard tab
 * and saves a grab of it as dashboard.png. Appearance, locale and the empty tile address are set
 * before the window is built, so its widgets start out with them. The test checks that the
 * dashboard is the current screen and that the picture was written; how it looks is left to
 * whoever opens it.
 */
#include "Tesmora/dashboard/DashboardView.h"
#include "Tesmora/presentation/ActiveTab.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTimeZone>

// Saves what a user sees of the dashboard over a queue of real photos, analysed across Europe
// and several decades, for review. The map draws its offline base map.
// Runs only when TESMORA_SCREENSHOT_DIR names a folder (under xvfb-run for a real window).
class DashboardScreenshot : public ScreenTest { };

TEST_F(DashboardScreenshot, WindowOnTheDashboardTab)
{
    const QString dir = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    QDir().mkpath(dir);
    TesmoraApp::applyAppearance(*qApp);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    settings.setMapTileUrl(QString());

    struct Place {
        const char *name;
        double latitude;
        double longitude;
    };
    const Place places[] = { { "Rome, Italy", 41.9028, 12.4964 }, { "Paris, France", 48.8566, 2.3522 },
        { "Rome, Italy", 41.8986, 12.4769 }, { "Berlin, Germany", 52.52, 13.405 },
        { "Lisbon, Portugal", 38.7223, -9.1393 }, { "Rome, Italy", 41.9009, 12.4833 },
        { "Paris, France", 48.8606, 2.3376 }, { "Vienna, Austria", 48.2082, 16.3738 },
        { "Copenhagen, Denmark", 55.6761, 12.5683 }, { "Barcelona, Spain", 41.3874, 2.1686 } };
    // One year per photo, so the list must be as long as the queue below. 1985 comes five times
    // and 2004 once, which gives bars of unequal height.
    const int years[] = { 1972, 1985, 1985, 1991, 1972, 1985, 1999, 2004, 1991, 1985, 1978, 1985 };
    QList<ImageItem> items = photos(12, ProcessStatus::analyzed);
    for (int i = 0; i < items.size(); ++i) {
        items[i].detectedDate = QDateTime(QDate(years[i], 6, 1), QTime(0, 0), QTimeZone::utc());
        // The places run out after ten, so the last two photos keep a date but get no place or
        // position.
        if (i < int(std::size(places))) {
            items[i].detectedPlace = QString::fromUtf8(places[i].name);
            items[i].latitude = places[i].latitude;
            items[i].longitude = places[i].longitude;
        }
    }
    manager.setImageItems(items);
    // No analysis runs here to raise the two counters, so they are given by hand.
    manager.setTotalProcessedCount(12);
    manager.setSuccessfulCount(11);

    MainView window(manager, settings);
    showOnScreen(window, { 1200, 1060 });
    window.setActiveTab(ActiveTab::dashboard);
    ASSERT_TRUE(qobject_cast<DashboardView *>(window.currentScreen()));
    settle();
    ASSERT_TRUE(window.grab().save(dir + QStringLiteral("/dashboard.png")));
}
