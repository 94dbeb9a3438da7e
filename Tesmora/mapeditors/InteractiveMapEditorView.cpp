/*
 * A dialog for setting, moving or removing the position of one image. The optional coordinate is
 * the central state: map moves, typed positions and search hits all change it and pass through
 * pinMoved, which replaces the place name and starts a reverse look-up. Answers arrive later and
 * count only if the pin has not changed since. Controls are redrawn from the fields by refresh,
 * which has to follow each change to them. The image's metadata is written only on save or
 * removal, whereas a favourite is stored as soon as the heart is clicked.
 */
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"

#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/mapeditors/MapEditorViewRepresentable.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/maps/TileLoader.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/model/FavoritePlace.h"
#include "Tesmora/model/ProcessingMode.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/presentation/ActivitySpinner.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/ThumbnailLoader.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QString kTitle = QStringLiteral("Pin Location on Map");
const QString kSearchPlaceholder = QStringLiteral("Search city, address, or landmark...");
const QString kHint = QStringLiteral("Double-click map or drag pin to relocate");
const QString kNoLocation = QStringLiteral("No location set (Double-click map to place pin)");
const QString kResolving = QStringLiteral("Resolving address...");
const QString kPinnedLocation = QStringLiteral("Pinned Location");

constexpr int kThumbnailSide = 60;
constexpr int kLargeControlHeight = 30;

bool matches(const FavoritePlace &place, const MapCoordinate &pin)
{
    // Each axis is compared on its own and the tolerance itself no longer matches. Exact equality
    // would be too strict for positions that have been through text or dragging.
    return std::abs(place.latitude - pin.latitude) < InteractiveMapEditorView::favoriteMatchTolerance
        && std::abs(place.longitude - pin.longitude) < InteractiveMapEditorView::favoriteMatchTolerance;
}

// Two pieces that are both numbers, whatever their range: a position typed by the user, refused
// rather than sent to the geocoder as a place name when it is out of range.
bool isTypedPair(const QString &query)
{
    // Asked only after parsePosition has refused the text. "95, 10" gives two numbers and is held
    // back here; "Paris, France" has two pieces but no numbers, and "1, 2, 3" has three pieces, so
    // both go on to the geocoder.
    const QStringList pieces = query.split(QLatin1Char(','));
    const double any = std::numeric_limits<double>::max();
    return pieces.size() == 2 && TextFormats::parseCoordinate(pieces[0], any)
        && TextFormats::parseCoordinate(pieces[1], any);
}

QWidget *styledPanel(const QString &objectName)
{
    auto *panel = new QWidget;
    panel->setObjectName(objectName);
    panel->setAttribute(Qt::WA_StyledBackground);
    // The `#name` selector keeps the dark background on the panel itself; a rule without a
    // selector would also apply to the labels and buttons inside it.
    panel->setStyleSheet(QStringLiteral("#%1 { background-color: rgba(0, 0, 0, 0.2); }").arg(objectName));
    return panel;
}

void makeLarge(QPushButton *button)
{
    // In a dialog, Return presses an auto-default button. With this off, Return in the search
    // field runs the search without also triggering Cancel or Save.
    button->setAutoDefault(false);
    button->setMinimumHeight(kLargeControlHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace

InteractiveMapEditorView::InteractiveMapEditorView(
    const ImageItem &item, TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : Sheet(parent)
    , m_item(item)
    , m_manager(manager)
    , m_settings(settings)
{
    // Each value falls back to the file's own on its own; a stored position that is not valid
    // is no pin.
    const std::optional<double> latitude = item.latitude ? item.latitude : item.existingLatitude;
    const std::optional<double> longitude = item.longitude ? item.longitude : item.existingLongitude;
    // Both halves are needed. An item latitude of 48.1 with no longitude of its own joins an
    // existing longitude of 11.5 to make a pin at 48.1, 11.5; if neither source has a longitude,
    // there is no pin.
    if (latitude && longitude) {
        const MapCoordinate pin { *latitude, *longitude };
        if (pin.isValid())
            m_coordinate = pin;
    }
    // A detected place wins over a geocoded one whenever it is present, even if it is empty. An
    // empty name beside a valid pin makes showEvent look one up.
    m_resolvedPlaceName = item.detectedPlace.value_or(item.geocodedPlace.value_or(QString()));

    setWindowTitle(kTitle);
    setFixedSize(sheetWidth, sheetHeight);

    QVBoxLayout *content = materialColumn();
    content->addWidget(buildHeader());
    content->addWidget(Widgets::divider(0.1));
    content->addWidget(buildMapArea(), 1);
    content->addWidget(Widgets::divider(0.1));
    content->addWidget(buildBottomPanel());

    m_thumbnails = ThumbnailLoader::create(this);
    // Answers for other ids are ignored. The connection is made before showEvent asks for the
    // image, so the answer cannot be missed.
    connect(m_thumbnails, &ThumbnailLoader::thumbnailReady, this, [this](const QUuid &id, const QImage &image) {
        if (id != m_item.id())
            return;
        m_thumbnail = image;
        m_thumbnailView->setImage(image);
    });
    connect(&m_settings, &AppSettings::favoritePlacesChanged, this, &InteractiveMapEditorView::refreshFavorite);
    // Has to come after all the build functions, because refresh touches widgets from both the
    // header and the bottom panel.
    refresh();
}

// Opens the sheet for the item with this id and returns it, or returns null without opening
// anything when the manager lists no such item, so the result has to be checked.
InteractiveMapEditorView *InteractiveMapEditorView::open(
    QWidget *parent, TesmoraManager &manager, AppSettings &settings, const QUuid &id)
{
    for (const ImageItem &item : manager.imageItems()) {
        if (item.id() == id) {
            auto *sheet = new InteractiveMapEditorView(item, manager, settings, parent);
            sheet->open();
            return sheet;
        }
    }
    return nullptr;
}

QWidget *InteractiveMapEditorView::buildHeader()
{
    QWidget *header = styledPanel(QStringLiteral("pinEditorHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 16);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(Widgets::label(kTitle, Typography::font(Typography::kTitle3, QFont::Bold), Color::white()));
    m_fileNameLabel = Widgets::label(m_item.fileName(), Typography::font(Typography::kCaption), Color::secondary());
    // The sheet's width less two margins of 20, the search field's 250, the spacing of 8 and a
    // further 140, which makes 438 in all. A long file name therefore cannot squeeze the search
    // controls.
    m_fileNameLabel->setMaximumWidth(sheetWidth - 2 * 20 - 250 - 8 - 140);
    m_fileNameLabel->setWordWrap(false);
    titles->addWidget(m_fileNameLabel);
    row->addLayout(titles);
    row->addStretch(1);

    auto *search = new QHBoxLayout;
    search->setSpacing(8);
    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(kSearchPlaceholder);
    m_searchField->setFixedWidth(250);
    m_searchField->setClearButtonEnabled(false);
    connect(m_searchField, &QLineEdit::returnPressed, this, &InteractiveMapEditorView::performSearch);
    // The Search button is enabled only for text that is not blank, so every edit has to run
    // through refresh.
    connect(m_searchField, &QLineEdit::textChanged, this, &InteractiveMapEditorView::refresh);
    search->addWidget(m_searchField);

    m_searchButton = Widgets::button(QStringLiteral("magnifyingglass"), QStringLiteral("Search"));
    m_searchButton->setAutoDefault(false);
    // Measured while the button still shows its label. refresh empties the text during a search,
    // and without this minimum the button would shrink and shift the header.
    m_searchButton->setMinimumWidth(m_searchButton->sizeHint().width());
    // A child of the button but in no layout, so it lies over the button's face; refresh centres
    // it and shows or hides it.
    auto *spinner = new ActivitySpinner(14, m_searchButton);
    spinner->setObjectName(QStringLiteral("searchSpinner"));
    spinner->hide();
    connect(m_searchButton, &QPushButton::clicked, this, &InteractiveMapEditorView::performSearch);
    search->addWidget(m_searchButton);
    row->addLayout(search);
    return header;
}

QWidget *InteractiveMapEditorView::buildMapArea()
{
    auto *area = new QWidget;
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_map = new MapEditorViewRepresentable(m_coordinate, true);
    // Tiles from the address in the settings; the offline base map wherever none has come.
    m_map->mapView()->setTileLoader(TileLoader::create(m_settings));
    connect(
        m_map, &MapEditorViewRepresentable::coordinateChanged, this, [this](std::optional<MapCoordinate> coordinate) {
            // Compared before the field is overwritten. A report of the position already held
            // keeps the current name and starts no look-up.
            const bool moved = coordinate != m_coordinate;
            m_coordinate = coordinate;
            if (moved)
                pinMoved(QString());
            refresh();
        });
    grid->addWidget(m_map, 0, 0);

    m_hintLabel = new QLabel(kHint);
    m_hintLabel->setTextFormat(Qt::PlainText);
    m_hintLabel->setFont(Typography::font(Typography::kCaption));
    m_hintLabel->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 0.9); background-color: rgba(0, "
                                              "0, 0, 0.75); border-radius: 6px; padding: 6px 10px; }"));
    auto *overlay = new QVBoxLayout;
    overlay->setContentsMargins(0, 12, 12, 0);
    overlay->addWidget(m_hintLabel, 0, Qt::AlignTop | Qt::AlignRight);
    // Placed in the same grid cell as the map, so the hint floats over it. The alignment holds it
    // to the top right corner instead of letting it stretch across the map.
    grid->addLayout(overlay, 0, 0, Qt::AlignTop | Qt::AlignRight);
    return area;
}

QWidget *InteractiveMapEditorView::buildThumbnail()
{
    m_thumbnailView = new ThumbnailButton({ kThumbnailSide, 8, 24, true });
    connect(m_thumbnailView, &QAbstractButton::clicked, this, [this] { Q_EMIT previewRequested(m_item.fileURL()); });
    return m_thumbnailView;
}

QWidget *InteractiveMapEditorView::buildBottomPanel()
{
    QWidget *panel = styledPanel(QStringLiteral("pinEditorBottom"));
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    row->addWidget(buildThumbnail());

    auto *info = new QWidget;
    info->setMaximumWidth(240);
    auto *column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *coordinateRow = new QHBoxLayout;
    coordinateRow->setSpacing(6);
    coordinateRow->addWidget(Widgets::symbol(QStringLiteral("globe"), Color::cyan(), 12));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(int(Typography::kBody));
    m_coordinateLabel = Widgets::label(QString(), mono, Color::withOpacity(Color::white(), 0.9));
    m_coordinateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label with selectable text brings its own context menu; the custom policy replaces that
    // with the signal handled below.
    m_coordinateLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_coordinateLabel, &QLabel::customContextMenuRequested, this, [this] {
        if (!m_coordinate)
            return;
        auto *menu = new QMenu(this);
        // The position shown now, even if the pin moves while the menu is open.
        const MapCoordinate shown = *m_coordinate;
        menu->addAction(QStringLiteral("Copy Coordinates"), this, [this, shown] { copyCoordinates(shown); });
        showContextMenu(m_coordinateLabel, menu);
    });
    coordinateRow->addWidget(m_coordinateLabel);
    QFont italic = Typography::font(Typography::kBody);
    italic.setItalic(true);
    m_noLocationLabel = Widgets::label(kNoLocation, italic, Color::secondary());
    m_noLocationLabel->setWordWrap(true);
    coordinateRow->addWidget(m_noLocationLabel, 1);
    coordinateRow->addStretch(0);
    column->addLayout(coordinateRow);

    auto *placeRow = new QHBoxLayout;
    placeRow->setSpacing(6);
    placeRow->addWidget(Widgets::symbol(QStringLiteral("mappin.and.ellipse"), Color::emerald(), 12), 0, Qt::AlignTop);
    // Page 0 is the busy text and page 1 the place name. refresh selects them by index, so the
    // order in which they are added matters.
    m_placeRow = new QStackedWidget;
    auto *resolving = new QWidget;
    auto *resolvingRow = new QHBoxLayout(resolving);
    resolvingRow->setContentsMargins(0, 0, 0, 0);
    resolvingRow->setSpacing(6);
    resolvingRow->addWidget(new ActivitySpinner(11));
    m_resolvingLabel = Widgets::label(kResolving, Typography::font(Typography::kCaption), Color::secondary());
    resolvingRow->addWidget(m_resolvingLabel);
    resolvingRow->addStretch(1);
    m_placeRow->addWidget(resolving);
    m_placeLabel =
        Widgets::label(QString(), Typography::font(Typography::kSubheadline), Color::withOpacity(Color::white(), 0.7));
    m_placeLabel->setWordWrap(true);
    m_placeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At most two lines.
    m_placeLabel->setMaximumHeight(m_placeLabel->fontMetrics().lineSpacing() * 2 + 2);
    m_placeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_placeLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    // The action reads the name when it is chosen, unlike the coordinate menu, which holds on to
    // the position shown when it opened.
    connect(m_placeLabel, &QLabel::customContextMenuRequested, this, [this] {
        auto *menu = new QMenu(this);
        menu->addAction(QStringLiteral("Copy Place Name"), this, &InteractiveMapEditorView::copyPlaceName);
        showContextMenu(m_placeLabel, menu);
    });
    m_placeRow->addWidget(m_placeLabel);
    placeRow->addWidget(m_placeRow, 1);
    column->addLayout(placeRow);
    row->addWidget(info, 1);
    row->addStretch(0);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Icon and tooltip depend on whether the pin is a favourite, so refreshFavorite supplies both;
    // the heart here is only the starting state.
    m_favoriteButton = Widgets::button(QStringLiteral("heart"), QString());
    makeLarge(m_favoriteButton);
    connect(m_favoriteButton, &QPushButton::clicked, this, &InteractiveMapEditorView::toggleFavorite);
    buttons->addWidget(m_favoriteButton);

    m_removeButton = Widgets::button(QStringLiteral("mappin.slash"), QStringLiteral("Remove Location"));
    m_removeButton->setIcon(SymbolIcon::icon(QStringLiteral("mappin.slash"), Color::red()));
    m_removeButton->setProperty("tint", QStringLiteral("red"));
    m_removeButton->setToolTip(QStringLiteral("Remove location metadata from this photo"));
    makeLarge(m_removeButton);
    connect(m_removeButton, &QPushButton::clicked, this, &InteractiveMapEditorView::removeLocation);
    buttons->addWidget(m_removeButton);

    m_cancelButton = Widgets::button(QString(), QStringLiteral("Cancel"));
    makeLarge(m_cancelButton);
    // Closes without calling the manager, so the image keeps its metadata. Favourites added or
    // removed in the meantime stay as they are, having been stored already.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancelButton);

    m_saveButton = Widgets::prominentButton(QString(), QStringLiteral("Save Location"), Color::cyan());
    makeLarge(m_saveButton);
    connect(m_saveButton, &QPushButton::clicked, this, &InteractiveMapEditorView::saveLocation);
    buttons->addWidget(m_saveButton);
    row->addLayout(buttons);
    return panel;
}

void InteractiveMapEditorView::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    // A widget can receive more than one show event, for example after being hidden. The thumbnail
    // request and the first look-up must run just once.
    if (m_appeared)
        return;
    m_appeared = true;
    // Set before the image is requested, so the request is made with the pixel ratio of the screen
    // the sheet appears on.
    m_thumbnails->setDevicePixelRatio(devicePixelRatioF());
    m_thumbnails->setWanted({ { m_item.id(), LocalPath::text(m_item.fileURL()) } });
    // A name that came with the item is kept and costs no look-up; only a pin without one is
    // resolved.
    if (m_coordinate && m_resolvedPlaceName.isEmpty())
        reverseGeocode(*m_coordinate);
}

// Moves the pin from code, as a search does, and settles its name. A new position takes the given
// name, or none, and is looked up. An unchanged position takes a given name directly, and without
// one keeps the name it has. In each case the map is told, and it is recentred only on request.
void InteractiveMapEditorView::setCoordinate(
    std::optional<MapCoordinate> coordinate, bool recentre, const std::optional<QString> &name)
{
    // Has to be worked out before the assignment below, after which the two would always be equal.
    const bool moved = coordinate != m_coordinate;
    m_coordinate = coordinate;
    m_map->setCoordinate(coordinate);
    if (recentre)
        m_map->setMapCenterNeedUpdate(true);
    if (moved)
        pinMoved(name.value_or(QString()));
    else if (name)
        m_resolvedPlaceName = *name; // a search hit where the pin already is: no look-up follows
    refresh();
}

void InteractiveMapEditorView::pinMoved(const QString &name)
{
    // The old name describes the old position: until the look-up answers, the new one has only
    // the name it came with (a search hit's), so the old one is never saved or kept as a
    // favourite's name for it. Set before the look-up starts, which may answer at once.
    m_resolvedPlaceName = name;
    // Without a pin no look-up follows, and answers still on their way are discarded as belonging
    // to another position. The busy state therefore has to be cleared here, or it would never end.
    if (m_coordinate)
        reverseGeocode(*m_coordinate);
    else
        m_isReverseGeocoding = false;
}

void InteractiveMapEditorView::reverseGeocode(const MapCoordinate &position)
{
    // The flag says that the current pin awaits its name, while the counter covers every look-up
    // still running. Moving from A to B makes the count 2; A's answer lowers it to 1 and is
    // dropped with the flag still set, and B's answer brings it to 0 and clears the flag.
    m_isReverseGeocoding = true;
    ++m_reverseLookupsRunning;
    refresh();
    GeocodingManager::reverseGeocodeAsync(
        position.latitude, position.longitude, this, [this, position](const GeocodingManager::Result &result) {
            // Counted down before the position check, since an outdated answer ends a look-up too.
            --m_reverseLookupsRunning;
            // An answer for a position the pin has since left is not this pin's name; the busy
            // text stays until the answer for the current position arrives.
            if (m_coordinate != position)
                return;
            // A failed look-up, a missing name and an empty name all fall back to the position as
            // text. This answer also replaces the provisional name from a search hit.
            if (result && result->resolvedName && !result->resolvedName->isEmpty())
                m_resolvedPlaceName = *result->resolvedName;
            else
                m_resolvedPlaceName = TextFormats::coordinates(position.latitude, position.longitude, 4);
            m_isReverseGeocoding = false;
            refresh();
        });
}

void InteractiveMapEditorView::performSearch()
{
    // Trimmed here, in the comparison when the answer arrives, and in refresh alike, so added
    // spaces neither enable the button nor make a running search look outdated.
    const QString query = m_searchField->text().trimmed();
    if (query.isEmpty())
        return;
    // Text such as "48.85, 2.35" sets the pin directly, without the geocoder. No name is passed,
    // so a pin that moves gets its name from the reverse look-up.
    if (const std::optional<TextFormats::Position> typed = TextFormats::parsePosition(query)) {
        setCoordinate(MapCoordinate { typed->latitude, typed->longitude }, true);
        return;
    }
    if (isTypedPair(query))
        return; // two numbers out of range: no position, and no place name either
    // A count rather than a flag, because Return calls this method even while the button is
    // disabled. With two searches running, the first answer leaves the count at 1 and the search
    // still shows as busy.
    ++m_searchesRunning;
    refresh();
    const std::optional<MapCoordinate> pinAtStart = m_coordinate;
    GeocodingManager::geocodeAsync(query, this, [this, query, pinAtStart](const GeocodingManager::Result &result) {
        --m_searchesRunning;
        // Applied only while the search still reads the same and the pin has not been moved
        // meanwhile: the user's later choice wins over a late answer.
        const bool current = m_searchField->text().trimmed() == query && m_coordinate == pinAtStart;
        // A failed search leaves pin and name alone. A hit without a name of its own is called by
        // the text that was searched for.
        if (current && result) {
            const MapCoordinate found { result->coordinate.latitude, result->coordinate.longitude };
            if (found.isValid())
                setCoordinate(found, true, result->resolvedName.value_or(query));
        }
        // Needed for failed and outdated answers too, since the drop in the count may be what ends
        // the busy state.
        refresh();
    });
}

bool InteractiveMapEditorView::isFavorite() const
{
    if (!m_coordinate)
        return false;
    for (const FavoritePlace &place : m_settings.favoritePlaces()) {
        if (matches(place, *m_coordinate))
            return true;
    }
    return false;
}

void InteractiveMapEditorView::toggleFavorite()
{
    if (!m_coordinate)
        return;
    const MapCoordinate pin = *m_coordinate;
    QList<FavoritePlace> places = m_settings.favoritePlaces();
    // Removal takes out every favourite within the tolerance, not just the first; a second one
    // close by would otherwise leave the heart filled after the click.
    if (isFavorite()) {
        places.removeIf([&pin](const FavoritePlace &place) { return matches(place, pin); });
    } else {
        // While the look-up is still running the name can be empty, and the favourite is then
        // stored under the fixed text.
        places.append(FavoritePlace(
            m_resolvedPlaceName.isEmpty() ? kPinnedLocation : m_resolvedPlaceName, pin.latitude, pin.longitude));
    }
    // The edited copy goes back in one call. The heart is not redrawn here but through
    // favoritePlacesChanged, which the constructor ties to refreshFavorite.
    m_settings.setFavoritePlaces(places);
}

void InteractiveMapEditorView::saveLocation()
{
    // The name is passed on as it stands, without waiting for a running look-up. Just after a
    // search hit that is the hit's name; just after a drag it is empty.
    if (!m_coordinate)
        return;
    // The location half only: the item's date, its text, certainty, explanation and switches stay
    // as the engine holds them, in the item and in the cache.
    m_manager.updateItemMetadata(m_item.id(), std::nullopt, false, false, m_resolvedPlaceName, true, false,
        m_coordinate->latitude, m_coordinate->longitude, m_resolvedPlaceName, ProcessingMode::locationOnly);
    accept();
}

void InteractiveMapEditorView::removeLocation()
{
    // No pin is required, because the button is also offered for an item whose stored position
    // gave none. Compared with saving, the two flags after the first name are swapped and position
    // and names are left out, still limited to the location.
    m_manager.updateItemMetadata(m_item.id(), std::nullopt, false, false, std::nullopt, false, true, std::nullopt,
        std::nullopt, std::nullopt, ProcessingMode::locationOnly);
    accept();
}

// Takes the position as an argument instead of reading the field, so the menu can pass the one it
// was opened for.
void InteractiveMapEditorView::copyCoordinates(const MapCoordinate &coordinate)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(TextFormats::coordinates(coordinate.latitude, coordinate.longitude));
}

void InteractiveMapEditorView::copyPlaceName()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_resolvedPlaceName);
}

void InteractiveMapEditorView::showContextMenu(QWidget *label, QMenu *menu)
{
    // The sheet is the menu's parent, so without this attribute each right-click would leave
    // another menu alive until the sheet is destroyed. popup returns at once, which rules out
    // deleting the menu after the call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(label->mapToGlobal(label->rect().center()));
}

// Kept apart from refresh so that a change to the favourites list updates the heart alone. Without
// a pin the button is hidden and counts as not a favourite.
void InteractiveMapEditorView::refreshFavorite()
{
    const bool favorite = isFavorite();
    m_favoriteButton->setVisible(m_coordinate.has_value());
    m_favoriteButton->setIcon(SymbolIcon::icon(favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"),
        favorite ? Color::red() : Color::secondary()));
    m_favoriteButton->setToolTip(
        favorite ? QStringLiteral("Remove from Favourites") : QStringLiteral("Add to Favourites"));
}

void InteractiveMapEditorView::refresh()
{
    // With no pin the old text stays in place, but the label is hidden just below and the "no
    // location" label takes its turn.
    if (m_coordinate)
        m_coordinateLabel->setText(TextFormats::coordinates(m_coordinate->latitude, m_coordinate->longitude));
    m_coordinateLabel->setVisible(m_coordinate.has_value());
    m_noLocationLabel->setVisible(!m_coordinate);

    m_placeLabel->setText(m_resolvedPlaceName.isEmpty() ? QStringLiteral("\u2014") : m_resolvedPlaceName);
    m_placeRow->setCurrentIndex(m_isReverseGeocoding ? 0 : 1);

    refreshFavorite();
    // Stored values count as well as the pin, so a lone latitude or an invalid pair can still be
    // removed. The test is for presence, not size: a latitude of 0.0 on the equator keeps the
    // button visible.
    m_removeButton->setVisible(
        m_coordinate || m_item.latitude || m_item.longitude || m_item.existingLatitude || m_item.existingLongitude);
    m_saveButton->setEnabled(m_coordinate.has_value());

    const bool searching = isSearching();
    // Disabled during a search as well, which stops a second click but not Return in the field.
    m_searchButton->setEnabled(!m_searchField->text().trimmed().isEmpty() && !searching);
    m_searchButton->setText(searching ? QString() : QStringLiteral("Search"));
    m_searchButton->setIcon(
        searching ? QIcon() : SymbolIcon::icon(QStringLiteral("magnifyingglass"), QColor(235, 235, 240)));
    if (auto *spinner = m_searchButton->findChild<ActivitySpinner *>()) {
        // No layout looks after the spinner, so its place is worked out on each refresh from the
        // button's present size. In a button 100 wide, a spinner 14 wide starts at (100 - 14) / 2
        // = 43.
        spinner->move(
            (m_searchButton->width() - spinner->width()) / 2, (m_searchButton->height() - spinner->height()) / 2);
        spinner->setVisible(searching);
    }
}
