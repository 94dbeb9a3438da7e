/*
 * Stacks the map, a search bar, a hint and two panels in one grid cell and keeps them in step with
 * three sources: the selected favourite in the shared state, the list in the settings and the
 * temporary pin held by the map. Changes to any of them end in updatePanels, which decides which
 * panel shows, and that ends in updateButtons. Searches and name look-ups answer later through
 * callbacks, so these check that their answer still applies. A selection takes precedence over the
 * pin, so at most one panel is visible.
 */
#include "Tesmora/mapeditors/FavouritePlacesMapView.h"

#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/mapeditors/FavoritePlaceEntry.h"
#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/mapeditors/FavouritePlacePanel.h"
#include "Tesmora/mapeditors/FavouritePlacesMapViewRepresentable.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/maps/TileLoader.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/GlassCard.h"
#include "Tesmora/style/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Holds an overlay 12 points in from the map's edges.
QWidget *inset(QWidget *overlay)
{
    // This holder becomes the overlay's parent widget. Panels are shown and hidden through it, so
    // that its margins do not keep covering the map while the panel is away.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(overlay);
    return holder;
}

} // namespace

FavouritePlacesMapView::FavouritePlacesMapView(AppSettings &settings, FavouriteMapState &state, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_state(state)
{
    // The map and what floats over it share one cell; the overlays keep to their corners.
    auto *layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    m_map = new FavouritePlacesMapViewRepresentable(settings, state);
    // Tiles from the address in the settings; the offline base map wherever none has come.
    m_map->mapView()->setTileLoader(TileLoader::create(settings));
    layers->addWidget(m_map, 0, 0);

    auto *search = new QWidget;
    auto *searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(10, 6, 10, 6);
    searchRow->setSpacing(4);
    searchRow->addWidget(Widgets::symbol(QStringLiteral("magnifyingglass"), Color::secondary(), 13));
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search city or landmark..."));
    m_searchField->setFont(Typography::font(Typography::kBody));
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    searchRow->addWidget(m_searchField, 1);
    m_clearSearch = Widgets::symbolButton(QStringLiteral("xmark.circle.fill"), Color::secondary(), 13);
    m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
    searchRow->addWidget(m_clearSearch);
    auto *searchGroup = new GlassCard(search, nullptr);
    searchGroup->setCornerRadius(8);
    searchGroup->setShadowRadius(0);
    searchGroup->setBorderColor(Color::withOpacity(Color::white(), 0.08));
    searchGroup->setBackgroundColor(Qt::transparent);
    searchGroup->setFixedWidth(250);

    m_searchButton = new QPushButton(QStringLiteral("Search"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setFont(Typography::font(Typography::kBody, QFont::Medium));

    auto *topBar = new QWidget;
    auto *topRow = new QHBoxLayout(topBar);
    topRow->setContentsMargins(12, 12, 12, 12);
    topRow->addWidget(searchGroup);
    topRow->addWidget(m_searchButton);
    layers->addWidget(topBar, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    QLabel *hint = Widgets::label(
        QStringLiteral("Double-click map to drop a pin"), Typography::font(9), Color::withOpacity(Color::white(), 0.8));
    hint->setContentsMargins(10, 6, 10, 6);
    hint->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 166); border-radius: 6px; }"));
    layers->addWidget(inset(hint), 0, 0, Qt::AlignTop | Qt::AlignRight);

    // The panels float in front of the hint, in the same corner.
    m_editPanel = new FavouritePlacePanel(FavouritePlacePanel::editLabels());
    m_newPanel = new FavouritePlacePanel(FavouritePlacePanel::newPlaceLabels());
    for (FavouritePlacePanel *panel : { m_editPanel, m_newPanel }) {
        QWidget *holder = inset(panel);
        // Starts hidden; updatePanels below shows it if the state calls for it.
        holder->hide();
        layers->addWidget(holder, 0, 0, Qt::AlignTop | Qt::AlignRight);
    }

    // textChanged rather than textEdited, so that emptying the field with the clear button
    // refreshes the buttons as well.
    connect(m_searchField, &QLineEdit::textChanged, this, &FavouritePlacesMapView::updateButtons);
    connect(m_searchField, &QLineEdit::returnPressed, this, &FavouritePlacesMapView::performSearch);
    connect(m_clearSearch, &QPushButton::clicked, m_searchField, &QLineEdit::clear);
    connect(m_searchButton, &QPushButton::clicked, this, &FavouritePlacesMapView::performSearch);

    // Pin changes made on the map arrive through this signal; those made by this class go through
    // setTempCoordinate, which calls the same slot itself.
    connect(m_map, &FavouritePlacesMapViewRepresentable::tempCoordinateChanged, this,
        &FavouritePlacesMapView::tempCoordinateChanged);
    connect(&m_state, &FavouriteMapState::selectedPlaceIdChanged, this, &FavouritePlacesMapView::updatePanels);
    // The list matters too: when the selected favourite disappears from it, the edit panel has to
    // close.
    connect(&m_settings, &AppSettings::favoritePlacesChanged, this, &FavouritePlacesMapView::updatePanels);

    connect(m_editPanel, &FavouritePlacePanel::edited, this, &FavouritePlacesMapView::updateButtons);
    connect(m_newPanel, &FavouritePlacePanel::edited, this, &FavouritePlacesMapView::updateButtons);
    connect(
        m_editPanel->closeButton(), &QPushButton::clicked, this, [this] { m_state.setSelectedPlaceId(std::nullopt); });
    connect(m_editPanel->leadingButton(), &QPushButton::clicked, this, [this] {
        // Looked up at the click rather than when connecting, so the button acts on whatever is
        // selected by then, or on nothing.
        if (const FavoritePlace *place = selectedPlace())
            deletePlace(place->id);
    });
    connect(m_editPanel->trailingButton(), &QPushButton::clicked, this, [this] {
        if (const FavoritePlace *place = selectedPlace())
            saveExistingChanges(place->id);
    });
    // Close and Cancel do the same: dropping the pin is what closes the new-place panel.
    for (QPushButton *discard : { m_newPanel->closeButton(), m_newPanel->leadingButton() })
        connect(discard, &QPushButton::clicked, this, [this] { setTempCoordinate(std::nullopt); });
    connect(m_newPanel->trailingButton(), &QPushButton::clicked, this, &FavouritePlacesMapView::addNewPlace);

    // The shared state may already hold a selection from an earlier opening, for which no signal
    // will come.
    updatePanels();
    updateButtons();
}

std::optional<MapCoordinate> FavouritePlacesMapView::tempCoordinate() const
{
    return m_map->tempCoordinate();
}

// Null both when nothing is selected and when the selected id is no longer in the list, so callers
// need not tell the two apart.
const FavoritePlace *FavouritePlacesMapView::selectedPlace() const
{
    const std::optional<QUuid> id = m_state.selectedPlaceId();
    if (!id)
        return nullptr;
    for (const FavoritePlace &place : m_settings.favoritePlaces()) {
        if (place.id == *id)
            return &place;
    }
    return nullptr;
}

void FavouritePlacesMapView::setTempCoordinate(std::optional<MapCoordinate> coordinate)
{
    // An unchanged position must not start another look-up or touch the name in the panel.
    if (coordinate == tempCoordinate())
        return;
    m_map->setTempCoordinate(coordinate);
    tempCoordinateChanged();
}

// Handles a pin that has gone and one that moved under an open panel. A pin that has just appeared
// is left to updatePanels, which opens the panel and starts the look-up, so each position is
// looked up once.
void FavouritePlacesMapView::tempCoordinateChanged()
{
    const std::optional<MapCoordinate> temp = tempCoordinate();
    if (!temp) {
        // Whatever is still in flight answers for a pin that is gone.
        m_isReverseGeocoding = false;
        m_newPanel->busyRow()->hide();
    } else if (m_newShown) {
        // The panel stays and follows the pin; the name stays until the look-up answers.
        m_newPanel->fillCoordinates(temp->latitude, temp->longitude);
        reverseGeocode(*temp);
    }
    updatePanels();
}

// Can be called at any time: fields are filled only when a panel comes into view or the selection
// moves to another favourite. Repeated calls leave typed text alone.
void FavouritePlacesMapView::updatePanels()
{
    const FavoritePlace *selected = selectedPlace();
    const std::optional<MapCoordinate> temp = tempCoordinate();
    if (selected) {
        // A change elsewhere in the list also leads here. Refilling for the same favourite would
        // wipe out what the user is typing.
        if (m_editShownFor != selected->id) {
            m_editPanel->fill(selected->name, TextFormats::coordinate(selected->latitude),
                TextFormats::coordinate(selected->longitude));
        }
        m_editShownFor = selected->id;
    } else {
        // Forgotten so that selecting the same favourite again fills the panel afresh from the
        // settings, dropping edits that were not saved.
        m_editShownFor.reset();
    }
    // Selecting a favourite hides the new-place panel but keeps the pin. When the selection ends,
    // the panel returns with an empty name and a new look-up.
    const bool showNew = !selected && temp;
    if (showNew && !m_newShown) {
        m_newShown = true;
        m_newPanel->fill({}, TextFormats::coordinate(temp->latitude), TextFormats::coordinate(temp->longitude));
        reverseGeocode(*temp);
    }
    m_newShown = showNew;
    m_editPanel->parentWidget()->setVisible(selected != nullptr);
    m_newPanel->parentWidget()->setVisible(showNew);
    // The fills above do not count as typing, so the save buttons would otherwise reflect the old
    // texts.
    updateButtons();
}

// Derives every button from the current texts and the search flag, so it can run after any change
// and in any order.
void FavouritePlacesMapView::updateButtons()
{
    m_clearSearch->setVisible(!m_searchField->text().isEmpty());
    // Blank text counts as no query: three spaces show the clear button but leave Search disabled.
    m_searchButton->setEnabled(!m_isSearching && !m_searchField->text().trimmed().isEmpty());
    m_searchButton->setText(m_isSearching ? QStringLiteral("Searching...") : QStringLiteral("Search"));
    for (FavouritePlacePanel *panel : { m_editPanel, m_newPanel }) {
        // The same check runs again before storing, so an enabled button means the texts would be
        // accepted as they stand.
        panel->trailingButton()->setEnabled(FavoritePlaceEntry::check(
            panel->nameField()->text(), panel->latitudeField()->text(), panel->longitudeField()->text())
                                                .has_value());
    }
}

void FavouritePlacesMapView::setSearching(bool searching)
{
    m_isSearching = searching;
    updateButtons();
}

void FavouritePlacesMapView::performSearch()
{
    const QString query = m_searchField->text().trimmed();
    if (query.isEmpty())
        return;
    // A pair out of range, or not finite, is no pair: it is looked up as a name and never pinned.
    if (const auto pair = TextFormats::parsePosition(query)) {
        // The empty braces give a null name, which tells applySearchResult to leave the name field
        // to the look-up.
        applySearchResult({ pair->latitude, pair->longitude }, {});
        return;
    }
    // Raised before the request goes out, so that the callback's reset is the last word however
    // soon it comes.
    setSearching(true);
    GeocodingManager::geocodeAsync(query, this, [this, query](GeocodingManager::Result result) {
        // Without a result the pin, selection and map centre stay as they were; only the searching
        // state ends.
        if (result) {
            const MapCoordinate at { result->coordinate.latitude, result->coordinate.longitude };
            if (at.isValid())
                applySearchResult(at, result->resolvedName.value_or(query));
        }
        // Outside the condition, so a failed search also gives the button back.
        setSearching(false);
    });
}

void FavouritePlacesMapView::applySearchResult(const MapCoordinate &at, const QString &name)
{
    // Must come before the pin: while a favourite is selected, the new-place panel stays hidden
    // and would not take up the result.
    m_state.setSelectedPlaceId(std::nullopt);
    // Set before the pin: a panel that comes into view empties it and looks the name up; one
    // already shown keeps it until its own look-up answers.
    if (!name.isNull())
        m_newPanel->nameField()->setText(name);
    setTempCoordinate(at);
    // The centre goes first, so a listener that sees the request raised already reads the new
    // position. If the centre is the same as last time, the request alone still announces itself
    // and brings the map back there.
    m_state.setMapCenterCoordinate(at);
    m_state.setMapCenterNeedUpdate(true);
}

void FavouritePlacesMapView::saveExistingChanges(const QUuid &placeId)
{
    // Checked again here, so storing does not rely on the button's enabled state.
    const auto entry = FavoritePlaceEntry::check(
        m_editPanel->nameField()->text(), m_editPanel->latitudeField()->text(), m_editPanel->longitudeField()->text());
    if (!entry)
        return;
    // False means the favourite has gone from the list; nothing is stored then, and the selection
    // is left as it is.
    if (entry->storeInto(m_settings, placeId))
        m_state.setSelectedPlaceId(std::nullopt);
}

void FavouritePlacesMapView::deletePlace(const QUuid &placeId)
{
    FavoritePlaceEntry::remove(m_settings, placeId);
    // Otherwise the shared state would go on naming a favourite that no longer exists.
    m_state.setSelectedPlaceId(std::nullopt);
}

void FavouritePlacesMapView::addNewPlace()
{
    const auto entry = FavoritePlaceEntry::check(
        m_newPanel->nameField()->text(), m_newPanel->latitudeField()->text(), m_newPanel->longitudeField()->text());
    // Input that does not pass leaves the pin and the typed texts in place.
    if (!entry)
        return;
    entry->addTo(m_settings);
    // Dropping the pin closes the panel. The new favourite is not selected, so the edit panel does
    // not open in its stead.
    setTempCoordinate(std::nullopt);
}

// Look-ups may overlap while a pin is moved, and each callback carries the position it was started
// for. If the pin goes from A to B, A's answer is ignored and the busy row stays until B's
// arrives.
void FavouritePlacesMapView::reverseGeocode(const MapCoordinate &coordinate)
{
    m_isReverseGeocoding = true;
    m_newPanel->busyRow()->show();
    GeocodingManager::reverseGeocodeAsync(
        coordinate.latitude, coordinate.longitude, this, [this, coordinate](GeocodingManager::Result result) {
            // The answer names the position it was asked for; once the pin has left it, it
            // names nothing on screen, and the look-up for where the pin is now still runs.
            const std::optional<MapCoordinate> temp = tempCoordinate();
            if (!temp || !(*temp == coordinate))
                return;
            // Replaces whatever the field holds. A failed look-up, or one without a name, empties
            // it, so Add Place stays disabled until the user types a name.
            m_newPanel->nameField()->setText(result ? result->resolvedName.value_or(QString()) : QString());
            m_isReverseGeocoding = false;
            m_newPanel->busyRow()->hide();
            // The name was set by code, which the panel does not report, so the Add Place button
            // has to be refreshed here.
            updateButtons();
        });
}
