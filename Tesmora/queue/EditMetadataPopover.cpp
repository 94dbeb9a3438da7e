/*
 * Builds the form for one queued image and sends the user's choices to the manager on Apply. The
 * constructor assembles the date, location and hint sections, then sets what is visible; signals
 * from the settings repeat that for the mode and the favourites while the popover is open. Typing,
 * favourites and look-ups all feed the same place and coordinate fields, and m_lookUpGeneration
 * decides whether a late look-up answer may still write to them. apply() combines the picker codes
 * with the current mode, and stops before any engine call if the coordinates cannot be read.
 */
#include "Tesmora/queue/EditMetadataPopover.h"

#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/platform/FutureDelivery.h"
#include "Tesmora/presentation/ActivitySpinner.h"
#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/CoordinateFields.h"
#include "Tesmora/queue/EditPopoverParts.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace EditPopoverParts;

namespace {

// A removal chosen earlier wins over the rest. An item with neither flag set but with a detected
// date opens on saveDate; without that date it opens on keepOriginalDate.
int initialDateAction(const ImageItem &item)
{
    if (item.removeDate)
        return EditMetadataPopover::removeDate;
    return item.saveDate || item.detectedDate ? EditMetadataPopover::saveDate : EditMetadataPopover::keepOriginalDate;
}

// Only the detected position counts: one already in the file is what "Keep Original" keeps.
int initialLocationAction(const ImageItem &item)
{
    // The same precedence as for the date, with the detected latitude alone standing for a
    // detected position.
    if (item.removeLocation)
        return EditMetadataPopover::removeLocation;
    return item.saveLocation || item.latitude ? EditMetadataPopover::saveCoords
                                              : EditMetadataPopover::keepOriginalLocation;
}

// Adding the widgets to the layout makes them children of the holder, so parentless widgets can be
// passed in and are deleted with it.
QWidget *stack(int spacing, const QList<QWidget *> &widgets)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return holder;
}

// No value gives an empty text, which lets the field's placeholder show.
QString optionalCoordinate(const std::optional<double> &value)
{
    return value ? TextFormats::coordinate(*value) : QString();
}

// A menu entry's text is read for "&" mnemonics and a tab before a shortcut; a name is neither.
QString menuText(QString name)
{
    // "Salt & Pepper" becomes "Salt && Pepper", which the menu draws with a single "&".
    return name.replace(QLatin1Char('&'), QStringLiteral("&&")).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

EditMetadataPopover::EditMetadataPopover(
    QWidget *anchor, TesmoraManager &manager, AppSettings &settings, const ImageItem &item)
    : Popover(anchor)
    , m_manager(manager)
    , m_settings(settings)
    , m_item(item)
    , m_geocodedPlace(item.geocodedPlace.value_or(QString()))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(16);
    // Ties the popover's size to its size hint, so it shrinks and grows as sections and details
    // are hidden and shown.
    root->setSizeConstraint(QLayout::SetFixedSize);

    root->addWidget(title(QStringLiteral("Edit Metadata")), 0, Qt::AlignHCenter);
    m_fileName = Widgets::label(QString(), Typography::font(Typography::kCaption), Color::secondary());
    // The label is made empty first because the cut is measured with its own font. Cutting in the
    // middle keeps the start of the name and its extension; the tooltip has the whole name.
    m_fileName->setText(m_fileName->fontMetrics().elidedText(item.fileName(), Qt::ElideMiddle, kEditSectionsWidth));
    m_fileName->setToolTip(Widgets::plainToolTip(item.fileName()));
    root->addWidget(m_fileName, 0, Qt::AlignHCenter);
    root->addWidget(Widgets::divider(0.1));

    auto *sections = new QWidget;
    sections->setFixedWidth(kEditSectionsWidth);
    auto *sectionStack = new QVBoxLayout(sections);
    sectionStack->setContentsMargins(0, 0, 0, 0);
    sectionStack->setSpacing(12);
    m_dateSection = buildDateSection();
    m_dateDivider = Widgets::divider(0.05);
    m_locationSection = buildLocationSection();
    m_locationDivider = Widgets::divider(0.05);
    sectionStack->addWidget(m_dateSection);
    sectionStack->addWidget(m_dateDivider);
    sectionStack->addWidget(m_locationSection);
    sectionStack->addWidget(m_locationDivider);
    sectionStack->addWidget(buildHintSection());
    root->addWidget(sections, 0, Qt::AlignHCenter);
    root->addWidget(Widgets::divider(0.1));

    const ButtonRow buttons = buttonRow();
    m_cancel = buttons.cancel;
    m_apply = buttons.apply;
    root->addWidget(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_apply, &QPushButton::clicked, this, &EditMetadataPopover::apply);

    // Shown and hidden only now that every part has its parent, or they would open as windows.
    showChoices();
    // Passes the member to its own setter for the sake of the label: the name stays as it is, and
    // the "Resolved" line is filled and shown or hidden.
    setGeocodedPlace(m_geocodedPlace);
    showMode();
    showFavourites();
    // The mode and the favourites can change while the popover is open.
    connect(&m_settings, &AppSettings::processingModeChanged, this, &EditMetadataPopover::showMode);
    connect(&m_settings, &AppSettings::favoritePlacesChanged, this, &EditMetadataPopover::showFavourites);
}

EditMetadataPopover *EditMetadataPopover::open(
    QWidget *anchor, TesmoraManager &manager, AppSettings &settings, const QUuid &id)
{
    for (const ImageItem &item : manager.imageItems()) {
        if (item.id() != id)
            continue;
        auto *popover = new EditMetadataPopover(anchor, manager, settings, item);
        popover->popup();
        return popover;
    }
    return nullptr;
}

QWidget *EditMetadataPopover::buildDateSection()
{
    m_datePicker =
        actionPicker({ QStringLiteral("Save Date"), QStringLiteral("Keep Original"), QStringLiteral("Remove Date") },
            initialDateAction(m_item));
    // Today is only a starting value for the picker; the day is sent on only when Save Date is the
    // choice at Apply.
    m_day = EditPopoverParts::dayPicker(m_item.detectedDate ? dayOf(*m_item.detectedDate) : QDate::currentDate());
    m_dayHolder = indented(m_day, 0, 4);
    connect(m_datePicker, &SegmentedControl::activated, this, &EditMetadataPopover::showChoices);
    // showChoices() hides the holder rather than the day picker itself, so the margin above it
    // goes as well.
    return stack(6, { sectionHeading(QStringLiteral("Date Metadata Action")), m_datePicker, m_dayHolder });
}

QWidget *EditMetadataPopover::buildLocationSection()
{
    m_locationPicker =
        actionPicker({ QStringLiteral("Save Coords"), QStringLiteral("Keep Original"), QStringLiteral("Remove Loc") },
            initialLocationAction(m_item));
    m_detailsHolder = indented(buildLocationDetails(), 16, 4);
    connect(m_locationPicker, &SegmentedControl::activated, this, &EditMetadataPopover::showChoices);
    return stack(6, { sectionHeading(QStringLiteral("Location Metadata Action")), m_locationPicker, m_detailsHolder });
}

QWidget *EditMetadataPopover::buildLocationDetails()
{
    auto *placeHeader = new QWidget;
    auto *headerRow = new QHBoxLayout(placeHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(
        Widgets::label(QStringLiteral("Place Name"), Typography::font(Typography::kCaption), Color::secondary()));
    headerRow->addStretch();
    // A tool button does not take ownership of its menu, so the popover is made the parent.
    m_favouritesMenu = new QMenu(this);
    m_favourites = new QToolButton;
    m_favourites->setObjectName(QStringLiteral("favouritesButton"));
    m_favourites->setText(QStringLiteral("Choose Favourite"));
    m_favourites->setIcon(SymbolIcon::icon(QStringLiteral("heart.fill"), Color::red()));
    m_favourites->setIconSize(QSize(9, 9));
    m_favourites->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_favourites->setFont(Typography::font(kCaption2));
    m_favourites->setAutoRaise(true);
    m_favourites->setPopupMode(QToolButton::InstantPopup);
    m_favourites->setMenu(m_favouritesMenu);
    m_favourites->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(m_favourites);

    auto *placeRow = new QWidget;
    auto *lookUpRow = new QHBoxLayout(placeRow);
    lookUpRow->setContentsMargins(0, 0, 0, 0);
    m_place = new QLineEdit(m_item.detectedPlace.value_or(QString()));
    m_place->setObjectName(QStringLiteral("placeField"));
    m_place->setPlaceholderText(QStringLiteral("e.g. Eiffel Tower, Paris"));
    m_lookUp = new QPushButton(QStringLiteral("Look Up"));
    m_lookUp->setObjectName(QStringLiteral("lookUpButton"));
    // Pins the width measured with the "Look Up" text. setGeocoding() empties the text while the
    // spinner runs, and the button would otherwise be free to shrink.
    m_lookUp->setMinimumWidth(m_lookUp->sizeHint().width());
    // The spinner is a child of the button and in no layout; setGeocoding() places it by hand.
    m_spinner = new ActivitySpinner(12, m_lookUp);
    m_spinner->hide();
    lookUpRow->addWidget(m_place, 1);
    lookUpRow->addWidget(m_lookUp);
    // A changed place makes a running look-up's answer stale. textEdited comes from the user's
    // edits only, so chooseFavourite(), which uses setText, has to abandon the look-up itself.
    connect(m_place, &QLineEdit::textEdited, this, [this] {
        abandonLookUp();
        updateLookUpButton();
    });
    connect(m_lookUp, &QPushButton::clicked, this, &EditMetadataPopover::lookUp);
    updateLookUpButton();

    m_coordinates = new CoordinateFields;
    // setTexts rather than setPosition, since either coordinate may be absent.
    m_coordinates->setTexts(optionalCoordinate(m_item.latitude), optionalCoordinate(m_item.longitude));

    m_resolved = new QLabel;
    m_resolved->setObjectName(QStringLiteral("resolvedLabel"));
    // Plain text, so markup characters in a place name are shown as they are.
    m_resolved->setTextFormat(Qt::PlainText);
    m_resolved->setWordWrap(true);
    QFont italic = Typography::font(kCaption2);
    italic.setItalic(true);
    m_resolved->setFont(italic);
    Widgets::setTextColor(m_resolved, Color::cyan());

    m_map = new QPushButton(QStringLiteral("Open Map Pin Editor"));
    m_map->setObjectName(QStringLiteral("mapButton"));
    m_map->setProperty("plain", true);
    m_map->setIcon(SymbolIcon::icon(QStringLiteral("map"), Color::cyan()));
    m_map->setIconSize(QSize(11, 11));
    m_map->setFont(Typography::font(Typography::kCaption));
    m_map->setCursor(Qt::PointingHandCursor);
    connect(m_map, &QPushButton::clicked, this, [this] {
        // The id is copied out before closing, and the signal comes after, so a receiver finds
        // this popover already closed.
        const QUuid id = m_item.id();
        close();
        Q_EMIT openMapRequested(id);
    });

    m_details = stack(8, { placeHeader, placeRow, m_coordinates, m_resolved, indented(m_map, 0, 4) });
    return m_details;
}

QWidget *EditMetadataPopover::buildHintSection()
{
    auto *heading = new QWidget;
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(Widgets::symbol(QStringLiteral("lightbulb"), Color::secondary(), 10));
    row->addWidget(sectionHeading(QStringLiteral("AI Hint")));
    row->addStretch();
    m_hint = new QLineEdit(m_item.hint);
    m_hint->setObjectName(QStringLiteral("hintField"));
    m_hint->setPlaceholderText(QStringLiteral("Optional hint to help the AI..."));
    m_hint->setFont(Typography::font(Typography::kCaption));
    return stack(6, { heading, m_hint });
}

int EditMetadataPopover::dateAction() const
{
    // The segment index is the action code itself, so the segments must be added in the order of
    // the enum's values.
    return m_datePicker->currentIndex();
}

int EditMetadataPopover::locationAction() const
{
    return m_locationPicker->currentIndex();
}

void EditMetadataPopover::showChoices()
{
    m_dayHolder->setVisible(dateAction() == saveDate);
    m_detailsHolder->setVisible(locationAction() == saveCoords);
}

void EditMetadataPopover::showMode()
{
    // Hiding a section leaves its picker alone: the choice is back if the mode changes again, and
    // choices() ignores it meanwhile.
    const ProcessingMode mode = m_settings.processingMode();
    const bool dates = coversDate(mode);
    const bool locations = coversLocation(mode);
    m_dateSection->setVisible(dates);
    m_dateDivider->setVisible(dates);
    m_locationSection->setVisible(locations);
    m_locationDivider->setVisible(locations);
}

void EditMetadataPopover::showFavourites()
{
    // Rebuilds the whole menu. clear() deletes the actions the menu owns, and their connections
    // with them, so no action is left holding an index into the earlier list.
    m_favouritesMenu->clear();
    const QList<FavoritePlace> &places = m_settings.favoritePlaces();
    for (int i = 0; i < places.size(); ++i) {
        QAction *action = m_favouritesMenu->addAction(menuText(places[i].name));
        action->setData(places[i].id);
        connect(action, &QAction::triggered, this, [this, i] { chooseFavourite(i); });
    }
    m_favourites->setVisible(!places.isEmpty());
}

void EditMetadataPopover::chooseFavourite(int index)
{
    const QList<FavoritePlace> &places = m_settings.favoritePlaces();
    // The index was captured when the menu was filled, so it is checked against the list as it is
    // now.
    if (index < 0 || index >= places.size())
        return;
    const FavoritePlace place = places[index];
    // Comes before the fields are filled, so that an answer still on its way cannot replace the
    // favourite's coordinates.
    abandonLookUp();
    m_place->setText(place.name);
    m_coordinates->setPosition(place.latitude, place.longitude);
    setGeocodedPlace(place.name);
    updateLookUpButton();
}

void EditMetadataPopover::lookUp()
{
    const QString text = m_place->text();
    // One look-up at a time: a second call while one is running does nothing.
    if (text.isEmpty() || m_geocoding)
        return;
    const quint64 generation = ++m_lookUpGeneration;
    setGeocoding(true);
    // The popover is the context: a closed one is gone and hears nothing.
    m_lookUpFinished =
        deliverTo(this, GeocodingManager::geocodeAsync(text), [this, generation](GeocodingManager::Result result) {
            // A look-up started as generation 1 is dropped if typing has raised the counter to 2.
            // The test comes before setGeocoding(false), or a stale answer would stop the spinner
            // of a newer look-up.
            if (generation != m_lookUpGeneration)
                return;
            setGeocoding(false);
            // A failed look-up only gives the button back; the coordinates and the resolved name
            // keep their values.
            if (!result)
                return;
            m_coordinates->setPosition(result->coordinate.latitude, result->coordinate.longitude);
            // An answer without a name clears the earlier one, which also hides the label.
            setGeocodedPlace(result->resolvedName.value_or(QString()));
        });
}

void EditMetadataPopover::abandonLookUp()
{
    // The request itself is not cancelled; raising the counter makes its answer be ignored when it
    // arrives.
    ++m_lookUpGeneration;
    setGeocoding(false);
}

void EditMetadataPopover::setGeocoding(bool running)
{
    // Set first, because updateLookUpButton() reads it at the end.
    m_geocoding = running;
    m_lookUp->setText(running ? QString() : QStringLiteral("Look Up"));
    // Centred anew each time, as the layout may have resized the button: a spinner 12 wide in a
    // button 80 wide goes to x = 34.
    m_spinner->move((m_lookUp->width() - m_spinner->width()) / 2, (m_lookUp->height() - m_spinner->height()) / 2);
    m_spinner->setVisible(running);
    updateLookUpButton();
}

void EditMetadataPopover::updateLookUpButton()
{
    // A place of nothing but spaces leaves the button disabled.
    m_lookUp->setEnabled(!m_place->text().trimmed().isEmpty() && !m_geocoding);
}

void EditMetadataPopover::setGeocodedPlace(const QString &name)
{
    m_geocodedPlace = name;
    m_resolved->setText(QStringLiteral("Resolved: ") + name);
    m_resolved->setVisible(!name.isEmpty());
}

bool EditMetadataPopover::apply()
{
    const ProcessingMode mode = m_settings.processingMode();
    // The date codes serve for both pickers. This holds because saveCoords equals saveDate (0) and
    // removeLocation equals removeDate (2); renumbering one enum alone would break it.
    const Choices chosen = choices(mode, dateAction(), locationAction(), saveDate, removeDate);
    // Stays without a position unless a location is saved, so both coordinates then go out as
    // nullopt. Two empty fields are valid as well: the location is saved with no coordinates.
    CoordinateFields::Reading coordinates;
    if (chosen.savesLocation) {
        coordinates = m_coordinates->read();
        if (!coordinates.valid)
            return false;
    }
    const QString place = m_place->text();
    // Gates the place and the resolved name together. When saving, an empty place is sent as
    // nullopt, but an empty resolved name is sent as an empty string.
    const bool saves = chosen.savesLocation;
    // The half the mode hides is not part of the edit: the engine leaves it as it is.
    m_manager.updateItemMetadata(m_item.id(),
        chosen.savesDate ? std::optional(midnightUtc(m_day->date())) : std::nullopt, chosen.savesDate,
        chosen.removesDate, saves && !place.isEmpty() ? std::optional(place) : std::nullopt, saves,
        chosen.removesLocation, coordinates.latitude(), coordinates.longitude(),
        saves ? std::optional(m_geocodedPlace) : std::nullopt, mode);
    // The hint belongs to no mode, so it is sent whatever the mode covers, and also when empty.
    m_manager.updateItemHint(m_item.id(), m_hint->text());
    close();
    return true;
}
