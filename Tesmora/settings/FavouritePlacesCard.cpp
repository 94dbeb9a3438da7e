/*
 * Draws a list of places from the settings and turns clicks into changes of that list. Handlers
 * store through m_settings or FavoritePlaceEntry and leave the redraw to rebuildRows, which is
 * connected to favoritePlacesChanged. Starting or cancelling an edit changes no settings, so those
 * two call rebuildRows themselves. Rows are discarded on each rebuild, so m_editingPlaceId, kept
 * in the card, decides which place gets the edit row. Showing a place writes the shared map state
 * first, then asks for the explorer.
 */
#include "Tesmora/settings/FavouritePlacesCard.h"

#include "Tesmora/mapeditors/FavoritePlaceEntry.h"
#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *iconButton(const char *name, const QString &symbolName, const QColor &color, int size, const QString &help)
{
    QPushButton *button = Widgets::symbolButton(symbolName, color, size);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(help);
    return button;
}

// A width of 0 leaves the field free to stretch, as the name fields do. The text is set in the
// constructor, before a caller can connect textChanged, so callers must run their first validity
// check themselves.
QLineEdit *field(const char *name, const QString &placeholder, const QString &text, qreal fontSize, int width = 0)
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setFont(Typography::font(fontSize));
    if (width > 0)
        edit->setFixedWidth(width);
    return edit;
}

// Returns -1 for an id that isn't in the list, which callers must test before using the index.
// Positions shift when the list is sorted or reordered, so handlers look the place up again by id.
qsizetype indexOf(const QList<FavoritePlace> &places, const QUuid &id)
{
    for (qsizetype i = 0; i < places.size(); ++i) {
        if (places[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

// Builds the fixed parts once; later rebuilds replace only the contents of m_list. The last two
// calls give the rows and the add button their first state, since no signal has fired for them
// yet.
FavouritePlacesCard::FavouritePlacesCard(AppSettings &settings, FavouriteMapState &mapState, QWidget *parent)
    : SettingsCard(QStringLiteral("heart.fill"), Color::red(), QStringLiteral("Favourite Places"), parent)
    , m_settings(settings)
    , m_mapState(mapState)
{
    m_sort = new QPushButton(QStringLiteral("Sort A-Z"));
    m_sort->setObjectName(QStringLiteral("sort"));
    m_sort->setProperty("plain", true);
    m_sort->setFlat(true);
    m_sort->setCursor(Qt::PointingHandCursor);
    m_sort->setFont(Typography::font(9));
    m_sort->setIcon(SymbolIcon::icon(QStringLiteral("arrow.up.arrow.down"), Color::cyan()));
    m_sort->setIconSize(QSize(10, 10));
    m_sort->setToolTip(QStringLiteral("Sort Alphabetically"));
    heading()->addWidget(m_sort);

    auto *explorerRow = new QHBoxLayout;
    explorerRow->setContentsMargins(0, 8, 0, 8);
    m_explorer = new QPushButton(QStringLiteral("Open Map Explorer..."));
    m_explorer->setObjectName(QStringLiteral("openExplorer"));
    m_explorer->setIcon(SymbolIcon::icon(QStringLiteral("map.fill"), Color::cyan()));
    m_explorer->setFont(Typography::font(Typography::kBody, QFont::DemiBold));
    m_explorer->setStyleSheet(QStringLiteral("QPushButton { color: rgb(100, 210, 255); padding: 6px 16px; }"));
    m_explorer->setToolTip(QStringLiteral("Open interactive map view to navigate and manage your favourite places"));
    explorerRow->addStretch(1);
    explorerRow->addWidget(m_explorer);
    explorerRow->addStretch(1);
    column()->addLayout(explorerRow);
    column()->addWidget(divider());

    m_empty = note(
        QStringLiteral("No favourite places saved yet. Add them here or pin them on the map."), Typography::kCaption);
    column()->addWidget(m_empty);
    m_list = new QVBoxLayout;
    column()->addWidget(group(m_list, 0));
    column()->addWidget(divider());

    auto *form = new QVBoxLayout;
    column()->addWidget(group(form, 8));
    form->addWidget(caption(QStringLiteral("Add Favourite Place")));
    auto *formRow = new QHBoxLayout;
    formRow->setSpacing(10);
    m_newName = field("newName", QStringLiteral("Place Name"), {}, Typography::kBody);
    m_newLatitude = field("newLatitude", QStringLiteral("Latitude"), {}, Typography::kBody, 92);
    m_newLongitude = field("newLongitude", QStringLiteral("Longitude"), {}, Typography::kBody, 92);
    m_add = Widgets::symbolButton(QStringLiteral("plus.circle.fill"), Color::cyan(), int(Typography::kTitle3 + 3));
    m_add->setObjectName(QStringLiteral("add"));
    formRow->addWidget(m_newName, 1);
    formRow->addWidget(m_newLatitude);
    formRow->addWidget(m_newLongitude);
    formRow->addWidget(m_add);
    form->addLayout(formRow);
    // A change in one field can make the whole entry valid or invalid, so all three lead to the
    // same check.
    for (QLineEdit *edit : { m_newName, m_newLatitude, m_newLongitude })
        connect(edit, &QLineEdit::textChanged, this, &FavouritePlacesCard::updateAddButton);

    connect(m_sort, &QPushButton::clicked, this, &FavouritePlacesCard::sortByName);
    connect(m_explorer, &QPushButton::clicked, this, &FavouritePlacesCard::explorerRequested);
    connect(m_add, &QPushButton::clicked, this, &FavouritePlacesCard::addPlace);
    connect(&m_settings, &AppSettings::favoritePlacesChanged, this, &FavouritePlacesCard::rebuildRows);
    rebuildRows();
    updateAddButton();
}

// Uses the same FavoritePlaceEntry::check as addPlace, so the button is enabled just when a click
// would get past that method's test.
void FavouritePlacesCard::updateAddButton()
{
    m_add->setEnabled(
        FavoritePlaceEntry::check(m_newName->text(), m_newLatitude->text(), m_newLongitude->text()).has_value());
}

// Empties m_list and fills it again from the settings. Three places give five layout items (row,
// divider, row, divider, row), while m_rows holds just the three rows.
void FavouritePlacesCard::rebuildRows()
{
    // Rows go later: this may run from a click on one of their own buttons.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Taking the item out of the layout doesn't hide its widget, and deleteLater keeps it
            // alive until the event loop runs, so without this the old row could still be seen
            // among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item to the caller; deleting it doesn't delete the widget it wrapped.
        delete item;
    }
    m_rows.clear();
    const QList<FavoritePlace> &places = m_settings.favoritePlaces();
    m_empty->setVisible(places.isEmpty());
    m_sort->setVisible(!places.isEmpty());
    for (qsizetype i = 0; i < places.size(); ++i) {
        const FavoritePlace &place = places[i];
        // An empty m_editingPlaceId equals no id, so outside an edit all places get display rows.
        QWidget *row = m_editingPlaceId == place.id ? editRow(place) : displayRow(place, i, places.size());
        m_list->addWidget(row);
        m_rows.append(row);
        // A hairline between rows, none after the last.
        if (i + 1 < places.size())
            m_list->addWidget(Widgets::divider(0.05));
    }
}

// The position counts from 0 and serves only to disable moves that would leave the list. With a
// count of 3, position 0 can't move up and position 2 can't move down, as 2 + 1 < 3 is false; a
// single place can do neither.
QWidget *FavouritePlacesCard::displayRow(const FavoritePlace &place, qsizetype position, qsizetype count)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = text(place.name, Typography::font(Typography::kBody, QFont::Medium), false);
    name->setObjectName(QStringLiteral("name"));
    texts->addWidget(name);
    QLabel *coordinates =
        text(TextFormats::coordinates(place.latitude, place.longitude), Typography::font(Typography::kCaption), true);
    coordinates->setObjectName(QStringLiteral("coordinates"));
    texts->addWidget(coordinates);
    layout->addLayout(texts);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    const int size = 14;
    QPushButton *show = iconButton(
        "showOnMap", QStringLiteral("mappin.circle.fill"), Color::cyan(), size, QStringLiteral("Show on Map"));
    QPushButton *up =
        iconButton("moveUp", QStringLiteral("chevron.up"), Color::secondary(), size, QStringLiteral("Move Up"));
    QPushButton *down =
        iconButton("moveDown", QStringLiteral("chevron.down"), Color::secondary(), size, QStringLiteral("Move Down"));
    QPushButton *edit =
        iconButton("edit", QStringLiteral("pencil"), Color::secondary(), size, QStringLiteral("Edit Place"));
    QPushButton *remove =
        iconButton("delete", QStringLiteral("trash"), Color::red(), size, QStringLiteral("Delete Place"));
    up->setEnabled(position > 0);
    down->setEnabled(position + 1 < count);
    for (QPushButton *button : { show, up, down, edit, remove })
        buttons->addWidget(button);
    layout->addLayout(buttons);

    // The reference points into a list that may change before a click, so the lambdas keep copies:
    // the whole place where its values are used, just the id where the handler works by id.
    const FavoritePlace copy = place;
    connect(show, &QPushButton::clicked, this, [this, copy] { showOnMap(copy); });
    connect(up, &QPushButton::clicked, this, [this, id = place.id] { move(id, -1); });
    connect(down, &QPushButton::clicked, this, [this, id = place.id] { move(id, 1); });
    connect(edit, &QPushButton::clicked, this, [this, copy] { editPlace(copy); });
    connect(remove, &QPushButton::clicked, this, [this, id = place.id] { deletePlace(id); });
    return row;
}

// Fills the fields from the m_editing texts and takes only the id from the place, so a rebuild in
// mid-edit shows the unsaved text, not the stored values.
QWidget *FavouritePlacesCard::editRow(const FavoritePlace &place)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *fields = new QVBoxLayout;
    fields->setSpacing(6);
    QLineEdit *name = field("editName", QStringLiteral("Place Name"), m_editingName, Typography::kBody);
    fields->addWidget(name);
    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(8);
    QLineEdit *latitude =
        field("editLatitude", QStringLiteral("Latitude"), m_editingLatitude, Typography::kCaption, 100);
    QLineEdit *longitude =
        field("editLongitude", QStringLiteral("Longitude"), m_editingLongitude, Typography::kCaption, 100);
    numbers->addWidget(latitude);
    numbers->addWidget(longitude);
    numbers->addStretch(1);
    fields->addLayout(numbers);
    layout->addLayout(fields, 1);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    const int size = int(Typography::kTitle3 + 3);
    QPushButton *cancel =
        iconButton("cancel", QStringLiteral("xmark.circle.fill"), Color::secondary(), size, QStringLiteral("Cancel"));
    QPushButton *save = iconButton(
        "save", QStringLiteral("checkmark.circle.fill"), Color::emerald(), size, QStringLiteral("Save Changes"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    // Reads the card's texts, not the fields, so each handler below must store its new text before
    // calling this.
    const auto check = [this, save] {
        save->setEnabled(FavoritePlaceEntry::check(m_editingName, m_editingLatitude, m_editingLongitude).has_value());
    };
    connect(name, &QLineEdit::textChanged, this, [this, check](const QString &text) {
        m_editingName = text;
        check();
    });
    connect(latitude, &QLineEdit::textChanged, this, [this, check](const QString &text) {
        m_editingLatitude = text;
        check();
    });
    connect(longitude, &QLineEdit::textChanged, this, [this, check](const QString &text) {
        m_editingLongitude = text;
        check();
    });
    // The initial texts were set before the connections, so nothing has checked them yet.
    check();
    // Cancelling leaves the settings alone, so no signal would redraw the list. The typed texts
    // may stay behind, because editPlace overwrites them all.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_editingPlaceId.reset();
        rebuildRows();
    });
    connect(save, &QPushButton::clicked, this, [this, id = place.id] { saveChanges(id); });
    return row;
}

void FavouritePlacesCard::sortByName()
{
    QList<FavoritePlace> places = m_settings.favoritePlaces();
    FavoritePlace::sortByName(places);
    m_settings.setFavoritePlaces(places);
}

// The map state is complete before the signal goes out, because a directly connected slot runs
// inside the emit and may open the explorer from that state.
void FavouritePlacesCard::showOnMap(const FavoritePlace &place)
{
    m_mapState.setSelectedPlaceId(place.id);
    m_mapState.setMapCenterCoordinate(MapCoordinate { place.latitude, place.longitude });
    m_mapState.setMapCenterNeedUpdate(true);
    Q_EMIT explorerRequested();
}

// Swaps the place with a neighbour: -1 is up, 1 is down. With A, B, C, moving B by 1 swaps indexes
// 1 and 2 and stores A, C, B.
void FavouritePlacesCard::move(const QUuid &id, int by)
{
    QList<FavoritePlace> places = m_settings.favoritePlaces();
    const qsizetype from = indexOf(places, id);
    const qsizetype to = from + by;
    // A missing id has to be caught by its own test: moving it down gives -1 + 1 = 0, which looks
    // like a valid target.
    if (from < 0 || to < 0 || to >= places.size())
        return;
    places.swapItemsAt(from, to);
    m_settings.setFavoritePlaces(places);
}

// Only one place is edited at a time; starting another replaces the id and the unsaved texts. All
// four members are set before rebuildRows, since editRow reads them.
void FavouritePlacesCard::editPlace(const FavoritePlace &place)
{
    m_editingPlaceId = place.id;
    m_editingName = place.name;
    m_editingLatitude = TextFormats::coordinate(place.latitude);
    m_editingLongitude = TextFormats::coordinate(place.longitude);
    rebuildRows();
}

// Invalid texts, or an id no longer in the list, store nothing and return before edit mode ends.
void FavouritePlacesCard::saveChanges(const QUuid &id)
{
    const auto entry = FavoritePlaceEntry::check(m_editingName, m_editingLatitude, m_editingLongitude);
    if (!entry)
        return;
    if (indexOf(m_settings.favoritePlaces(), id) < 0)
        return;
    // Edit mode ends before the store, because a rebuild set off by the store would otherwise draw
    // the edit row again.
    m_editingPlaceId.reset();
    entry->storeInto(m_settings, id);
}

// If the removed place was selected in the map state, the selection is emptied; another place's
// selection is left alone.
void FavouritePlacesCard::deletePlace(const QUuid &id)
{
    FavoritePlaceEntry::remove(m_settings, id);
    if (m_mapState.selectedPlaceId() == id)
        m_mapState.setSelectedPlaceId(std::nullopt);
}

// Rejected texts stay in the fields. After an add, clearing a filled field sends textChanged, so
// updateAddButton runs again and the button follows the emptied form.
void FavouritePlacesCard::addPlace()
{
    const auto entry = FavoritePlaceEntry::check(m_newName->text(), m_newLatitude->text(), m_newLongitude->text());
    if (!entry)
        return;
    entry->addTo(m_settings);
    m_newName->clear();
    m_newLatitude->clear();
    m_newLongitude->clear();
}
