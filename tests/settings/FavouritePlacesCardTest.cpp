/*
 * Exercises the favourite places card inside the full settings view, from the empty list through
 * adding, editing, sorting, moving and deleting to the map explorer. Button clicks change the list
 * in the settings, and the card shows its rows from that list, so tests compare the rows, the list
 * in memory and a copy read back from the file. Selection and map centre live in a map state owned
 * by the view, which links the card to the explorer. Places are followed by id, because names may
 * repeat and positions change.
 */
#include "Tesmora/settings/FavouritePlacesCard.h"
#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/mapeditors/FavouritePlacePanel.h"
#include "Tesmora/mapeditors/FavouritePlacesMapExplorerView.h"
#include "Tesmora/mapeditors/FavouritePlacesMapView.h"
#include "Tesmora/settings/SettingsView.h"
#include "tests/support/ScreenTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The view is not built with the fixture, so a test can fill the settings before the card first
// appears.
class FavouritePlacesCardTest : public ScreenTest {
protected:
    // Has to run before card(), rowButton(), rowField() or click(), which all go through the view
    // made here. A second call would replace the view and leave old widget pointers dangling.
    FavouritePlacesCard &showCard()
    {
        view = std::make_unique<SettingsView>(settings);
        showOnScreen(*view, { 900, 900 });
        return *view->favouritePlacesCard();
    }

    FavouritePlacesCard &card() const { return *view->favouritePlacesCard(); }

    // Gives the places latitudes 10, 11, 12 and so on at longitude 20, so "A", "B", "C" lie at 10,
    // 11 and 12 and two places with the same name still differ in position.
    QList<FavoritePlace> places(std::initializer_list<const char *> names)
    {
        QList<FavoritePlace> out;
        double lat = 10;
        for (const char *name : names)
            out.append(FavoritePlace(QString::fromUtf8(name), lat++, 20));
        return out;
    }

    // Names in list order as the settings hold them in memory. reloaded() is the one that looks at
    // the file.
    QStringList storedNames() const
    {
        QStringList names;
        for (const FavoritePlace &p : settings.favoritePlaces())
            names << p.name;
        return names;
    }

    // The list as the settings file holds it, read by a new settings object.
    QList<FavoritePlace> reloaded()
    {
        // Pending changes are written out first, so that the second QSettings object on the same
        // path finds them.
        store.sync();
        QSettings again(store.fileName(), QSettings::IniFormat);
        return AppSettings(&again, &credentials).favoritePlaces();
    }

    // Finds the button by object name in the row as it is now, instead of keeping a pointer across
    // changes to the list. The row must exist; a name that is not in it gives null.
    QPushButton *rowButton(int row, const char *name) const
    {
        return card().rows().at(row)->findChild<QPushButton *>(QLatin1String(name));
    }
    // Null means the row has no such field, which tests use to tell that a row has left edit mode.
    QLineEdit *rowField(int row, const char *name) const
    {
        return card().rows().at(row)->findChild<QLineEdit *>(QLatin1String(name));
    }

    // Settles after scrolling so the button is in its final place, and again after the click so
    // that queued updates are done before the caller looks. A null button ends only this helper,
    // not the calling test.
    void click(QPushButton *button)
    {
        ASSERT_TRUE(button);
        view->ensureWidgetVisible(button);
        settle();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Belongs to the derived fixture, so it is destroyed before the inherited settings it refers
    // to.
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST_F(FavouritePlacesCardTest, SecondInTheColumnAndAnEmptyListShowsItsTextAndNoSort)
{
    showCard();
    ASSERT_GE(view->cards().size(), 2);
    EXPECT_EQ(view->cards().at(1), &card());
    EXPECT_EQ(card().title(), QStringLiteral("Favourite Places"));
    EXPECT_TRUE(card().emptyText()->isVisible());
    EXPECT_EQ(card().emptyText()->text(),
        QStringLiteral("No favourite places saved yet. Add them here or pin them on the map."));
    EXPECT_FALSE(card().sortButton()->isVisible());
    EXPECT_TRUE(card().explorerButton()->isVisible());
    EXPECT_TRUE(card().newNameField()->isVisible());
    EXPECT_TRUE(card().rows().isEmpty());
}

TEST_F(FavouritePlacesCardTest, RowsShowNameAndSixDecimalsAndMoveButtonsStopAtTheEnds)
{
    // Four decimals on purpose: the row has to pad them, so 48.8566 reads 48.856600.
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522) });
    showCard();
    ASSERT_EQ(card().rows().size(), 1);
    EXPECT_TRUE(card().sortButton()->isVisible());
    EXPECT_EQ(card().rows()[0]->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Paris"));
    EXPECT_EQ(card().rows()[0]->findChild<QLabel *>(QStringLiteral("coordinates"))->text(),
        QStringLiteral("48.856600, 2.352200"));
    // A single row is first and last at once, so neither direction is open.
    EXPECT_FALSE(rowButton(0, "moveUp")->isEnabled());
    EXPECT_FALSE(rowButton(0, "moveDown")->isEnabled());

    // Replaces the list while the card is on screen; the rows have to follow without a new view.
    settings.setFavoritePlaces(places({ "A", "B", "C" }));
    settle();
    ASSERT_EQ(card().rows().size(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(rowButton(row, "moveUp")->isEnabled(), row != 0) << row;
        EXPECT_EQ(rowButton(row, "moveDown")->isEnabled(), row != 2) << row;
    }
    // Each move swaps two neighbours: A B C becomes B A C when row 0 goes down, then B C A when
    // row 2 goes up.
    click(rowButton(0, "moveDown"));
    EXPECT_EQ(storedNames(), (QStringList { "B", "A", "C" }));
    click(rowButton(2, "moveUp"));
    EXPECT_EQ(storedNames(), (QStringList { "B", "C", "A" }));
    QStringList reloadedNames;
    for (const FavoritePlace &p : reloaded())
        reloadedNames << p.name;
    EXPECT_EQ(reloadedNames, (QStringList { "B", "C", "A" }));
}

TEST_F(FavouritePlacesCardTest, SortIsNumericCaseInsensitiveAndStable)
{
    // Plain text order would put "Place 10" before "Place 9" and "place 2" after both. The two
    // "Home" entries differ only in id and latitude, so they show whether equal names keep their
    // order.
    QList<FavoritePlace> list = places({ "Place 10", "Home", "Place 9", "place 2", "Home" });
    const QUuid firstHome = list[1].id;
    settings.setFavoritePlaces(list);
    showCard();
    // Created after the list is set, so it counts the sort alone. The sort must store the whole
    // new order in one change, not one for each move.
    QSignalSpy changes(&settings, &AppSettings::favoritePlacesChanged);
    click(card().sortButton());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(storedNames(), (QStringList { "Home", "Home", "place 2", "Place 9", "Place 10" }));
    EXPECT_EQ(settings.favoritePlaces()[0].id, firstHome);
    const QList<FavoritePlace> sorted = settings.favoritePlaces();
    // Sorting a sorted list must leave it alone. Ids are compared because a swap of the two "Home"
    // entries would not show in the names.
    click(card().sortButton());
    ASSERT_EQ(settings.favoritePlaces().size(), sorted.size());
    for (qsizetype i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(settings.favoritePlaces()[i].id, sorted[i].id);
    EXPECT_EQ(reloaded()[2].name, QStringLiteral("place 2"));
}

TEST_F(FavouritePlacesCardTest, TheAddButtonFollowsTheEntryCheck)
{
    showCard();
    // Spaces around a number are accepted, "1e1" counts as 10, and -180 lies on the permitted
    // edge. A comma is refused both as a decimal mark and as a grouping mark, and a name of spaces
    // counts as empty. "1e400" is too large for a double.
    const struct {
        const char *name;
        const char *latitude;
        const char *longitude;
        bool enabled;
    } cases[] = {
        { "Home", " 48.8566 ", "2.3522", true },
        { "Home", "1e1", "-180", true },
        { "", "48.8566", "2.3522", false },
        { "   ", "48.8566", "2.3522", false },
        { "Home", "", "2.3522", false },
        { "Home", "48,85", "2.3522", false },
        { "Home", "48.85 N", "2.3522", false },
        { "Home", "1,000", "2", false },
        // Out of range or not finite: never stored, so never pinned or centred on.
        { "Home", "90.5", "2", false },
        { "Home", "48", "180.01", false },
        { "Home", "nan", "2", false },
        { "Home", "48", "inf", false },
        { "Home", "1e400", "2", false },
    };
    for (const auto &c : cases) {
        retype(card().newNameField(), QString::fromUtf8(c.name));
        retype(card().newLatitudeField(), QString::fromUtf8(c.latitude));
        retype(card().newLongitudeField(), QString::fromUtf8(c.longitude));
        EXPECT_EQ(card().addButton()->isEnabled(), c.enabled) << c.name << "|" << c.latitude << "|" << c.longitude;
        // A click on the disabled button must store nothing. Accepted entries are never clicked,
        // so the list stays empty through the whole table and the check holds for every row.
        if (!c.enabled) {
            click(card().addButton());
            EXPECT_TRUE(settings.favoritePlaces().isEmpty()) << c.latitude;
        }
    }
}

TEST_F(FavouritePlacesCardTest, AddingStoresTheNameAsTypedAtTheEndAndEmptiesTheForm)
{
    // One place is there beforehand, so that the new one can be seen to go to the end.
    settings.setFavoritePlaces(places({ "First" }));
    showCard();
    retype(card().newNameField(), QStringLiteral("  Home  "));
    retype(card().newLatitudeField(), QStringLiteral(" 48.8566 "));
    retype(card().newLongitudeField(), QStringLiteral("2.3522"));
    // Return only ends editing of the field.
    QTest::keyClick(card().newLongitudeField(), Qt::Key_Return);
    settle();
    // Still only "First": Return in the last field must not act as a press of the add button.
    EXPECT_EQ(settings.favoritePlaces().size(), 1);

    click(card().addButton());
    ASSERT_EQ(settings.favoritePlaces().size(), 2);
    const FavoritePlace added = settings.favoritePlaces().last();
    // The name keeps its outer spaces, while the spaces around the latitude are dropped when it is
    // read as a number.
    EXPECT_EQ(added.name, QStringLiteral("  Home  "));
    EXPECT_DOUBLE_EQ(added.latitude, 48.8566);
    EXPECT_DOUBLE_EQ(added.longitude, 2.3522);
    EXPECT_TRUE(card().newNameField()->text().isEmpty());
    EXPECT_TRUE(card().newLatitudeField()->text().isEmpty());
    EXPECT_TRUE(card().newLongitudeField()->text().isEmpty());
    // The emptied form fails the entry check, so a second press cannot add the same place again.
    EXPECT_FALSE(card().addButton()->isEnabled());
    ASSERT_EQ(card().rows().size(), 2);
    EXPECT_EQ(card().rows()[1]->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("  Home  "));
    ASSERT_EQ(reloaded().size(), 2);
    // The id has to survive the trip through the file, since selection and editing refer to places
    // by id.
    EXPECT_EQ(reloaded()[1].id, added.id);
}

TEST_F(FavouritePlacesCardTest, EditingInPlaceSavesRoundedValuesKeepsIdAndPositionAndCancelChangesNothing)
{
    QList<FavoritePlace> list = places({ "First", "Second" });
    // More than six decimals, so that rounding shows: the edit field reads 48.856612 for
    // 48.85661234.
    list[0].latitude = 48.85661234;
    list[0].longitude = 2.35222;
    settings.setFavoritePlaces(list);
    showCard();

    click(rowButton(0, "edit"));
    // Edit mode is held as the id of one place, so at most one row can be open at a time.
    EXPECT_EQ(card().editingPlaceId(), list[0].id);
    EXPECT_EQ(rowField(0, "editName")->text(), QStringLiteral("First"));
    EXPECT_EQ(rowField(0, "editLatitude")->text(), QStringLiteral("48.856612"));
    EXPECT_EQ(rowField(0, "editLongitude")->text(), QStringLiteral("2.352220"));

    // Editing the second row closes the first and drops its unsaved texts.
    retype(rowField(0, "editName"), QStringLiteral("Changed"));
    click(rowButton(1, "edit"));
    EXPECT_EQ(card().editingPlaceId(), list[1].id);
    EXPECT_FALSE(rowField(0, "editName"));
    click(rowButton(0, "edit"));
    EXPECT_EQ(rowField(0, "editName")->text(), QStringLiteral("First"));

    // Cancel leaves the favourite as it was.
    retype(rowField(0, "editName"), QStringLiteral("Other"));
    click(rowButton(0, "cancel"));
    EXPECT_FALSE(card().editingPlaceId());
    EXPECT_EQ(settings.favoritePlaces()[0].name, QStringLiteral("First"));

    // Texts that fail the check disable Save; a good edit is one change, stored at once.
    click(rowButton(0, "edit"));
    // Only the latitude is spoiled, so it alone decides whether Save is enabled: a comma, a
    // non-number, a value below -90, and nothing at all.
    for (const char *bad : { "12,5", "nan", "-91", "" }) {
        retype(rowField(0, "editLatitude"), QString::fromLatin1(bad));
        EXPECT_FALSE(rowButton(0, "save")->isEnabled()) << bad;
    }
    // The same text the field first showed. Saving stores what the text says, so the digits beyond
    // the sixth decimal are gone and 48.856612 is expected below.
    retype(rowField(0, "editLatitude"), QStringLiteral("48.856612"));
    retype(rowField(0, "editName"), QStringLiteral(" Paris "));
    QSignalSpy changes(&settings, &AppSettings::favoritePlacesChanged);
    click(rowButton(0, "save"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(card().editingPlaceId());
    const FavoritePlace saved = settings.favoritePlaces()[0];
    // Saving updates the entry where it is. A new id or position would break references such as
    // the map selection.
    EXPECT_EQ(saved.id, list[0].id);
    EXPECT_EQ(saved.name, QStringLiteral(" Paris "));
    EXPECT_DOUBLE_EQ(saved.latitude, 48.856612);
    EXPECT_DOUBLE_EQ(saved.longitude, 2.35222);
    EXPECT_EQ(reloaded()[0].name, QStringLiteral(" Paris "));
}

TEST_F(FavouritePlacesCardTest, DeletingTakesOnlyThatPlaceAndClearsTheMapSelectionOnlyWhenItWasSelected)
{
    QList<FavoritePlace> list = places({ "A", "B", "C" });
    settings.setFavoritePlaces(list);
    showCard();
    // Selects C, the last place, so that the first deletion hits a place that is not selected.
    view->mapState().setSelectedPlaceId(list[2].id);
    click(rowButton(0, "delete"));
    EXPECT_TRUE(dialogs.confirmations().isEmpty()) << "no confirmation";
    EXPECT_EQ(storedNames(), (QStringList { "B", "C" }));
    EXPECT_EQ(view->mapState().selectedPlaceId(), list[2].id);
    // With A gone, row 1 is now C, the selected place. Its deletion has to clear the selection,
    // which would otherwise name a place no longer in the list.
    click(rowButton(1, "delete"));
    EXPECT_EQ(storedNames(), (QStringList { "B" }));
    EXPECT_FALSE(view->mapState().selectedPlaceId());
    EXPECT_EQ(reloaded().size(), 1);
}

TEST_F(FavouritePlacesCardTest, ShowOnMapOpensTheExplorerOnThatPlaceAndReopeningKeepsTheSelection)
{
    settings.setFavoritePlaces({ FavoritePlace(QStringLiteral("Paris"), 48.8566, 2.3522),
        FavoritePlace(QStringLiteral("Rome"), 41.9028, 12.4964) });
    const QUuid paris = settings.favoritePlaces()[0].id;
    showCard();
    // Does three things at once: selects the place, asks the map to centre on it and opens the
    // explorer.
    click(rowButton(0, "showOnMap"));
    ASSERT_TRUE(view->showMapExplorer());
    FavouritePlacesMapExplorerView *explorer = view->mapExplorer();
    EXPECT_EQ(explorer->windowModality(), Qt::WindowModal);
    EXPECT_EQ(view->mapState().selectedPlaceId(), paris);
    ASSERT_TRUE(view->mapState().mapCenterCoordinate());
    EXPECT_TRUE(*view->mapState().mapCenterCoordinate() == (MapCoordinate { 48.8566, 2.3522 }));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(explorer));
    settle();
    // The request to centre is a flag that is cleared once used; left set, it would move the map
    // again later.
    EXPECT_FALSE(view->mapState().mapCenterNeedUpdate()); // the map served it
    EXPECT_EQ(explorer->size(), QSize(850, 620));
    FavouritePlacePanel *panel = explorer->mapScreen()->editPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->nameField()->text(), QStringLiteral("Paris"));

    QTest::mouseClick(explorer->doneButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->showMapExplorer());

    // Opens the explorer from the card's own button, not from a row. The selection is kept by the
    // view's map state while the explorer is closed, and no new centring is asked for.
    click(card().explorerButton());
    ASSERT_TRUE(view->showMapExplorer());
    EXPECT_FALSE(view->mapState().mapCenterNeedUpdate());
    EXPECT_EQ(view->mapState().selectedPlaceId(), paris);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view->mapExplorer()));
    EXPECT_TRUE(view->mapExplorer()->mapScreen()->editPanel()->isVisible());
    view->mapExplorer()->close();
    settle();
}
