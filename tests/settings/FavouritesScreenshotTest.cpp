#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/mapeditors/FavouritePlacesMapExplorerView.h"
#include "Tesmora/mapeditors/FavouritePlacesMapView.h"
#include "Tesmora/mapeditors/FavouritePlacesMapViewRepresentable.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/settings/FavouritePlacesCard.h"
#include "Tesmora/settings/SettingsView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

// Saves what a user sees of the favourite places: the settings card with a few places, one of
// them in edit mode, and the explorer over the offline base map (no tile server is asked) with a
// favourite selected. Runs only when TESMORA_SCREENSHOT_DIR names a folder (under xvfb-run).
class FavouritesScreenshot : public ScreenTest { };

TEST_F(FavouritesScreenshot, CardAndExplorer)
{
    const QString dir = qEnvironmentVariable("TESMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    QDir().mkpath(dir);
    TesmoraApp::applyAppearance(*qApp);
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Home"), 48.8566, 2.3522),
        FavoritePlace(QStringLiteral("Grandma's house"), 45.764, 4.8357),
        FavoritePlace(QStringLiteral("Lake cabin"), 46.2044, 6.1432),
        FavoritePlace(QStringLiteral("Summer 1987, Lisbon"), 38.7223, -9.1393) });

    SettingsView view(settings);
    showOnScreen(view, { 900, 760 });
    FavouritePlacesCard *card = view.favouritePlacesCard();
    QTest::mouseClick(card->rows().at(2)->findChild<QPushButton *>(QStringLiteral("edit")), Qt::LeftButton);
    settle();
    view.ensureWidgetVisible(card);
    settle();
    ASSERT_TRUE(card->grab().save(dir + QStringLiteral("/favorites.png")));

    view.mapState().setSelectedPlaceId(settings.favoritePlaces()[1].id);
    QTest::mouseClick(card->explorerButton(), Qt::LeftButton);
    settle();
    FavouritePlacesMapExplorerView *explorer = view.mapExplorer();
    ASSERT_TRUE(explorer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(explorer));
    MapView *map = explorer->mapScreen()->map()->mapView();
    map->setRegion({ { 44.5, 0.5 }, 14, 24 });
    settle();
    ASSERT_TRUE(explorer->grab().save(dir + QStringLiteral("/favorites-explorer.png")));
    explorer->close();
    settle();
}
