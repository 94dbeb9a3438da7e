/*
 * Reconciles the pins on a map with the favourites list and the dropped position: each update
 * compares the annotations the map holds with those it should hold, and only adds, moves, retitles
 * or removes the differences. The map's own annotations are the sole record of pins, so no table
 * has to be kept in step with them. User actions arrive as map signals; the handlers copy what
 * they need and queue the write. Writes to the list or the shared state come back through their
 * change signals, which run the same update again.
 */
#include "Tesmora/mapeditors/FavouritePlacesMapViewRepresentable.h"

#include "Tesmora/mapeditors/FavouriteMapState.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"

#include <QSet>
#include <QVBoxLayout>

FavouritePlacesMapViewRepresentable::FavouritePlacesMapViewRepresentable(
    AppSettings &settings, FavouriteMapState &state, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_state(state)
    , m_map(new MapView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_map);
    connect(m_map, &MapView::mapDoubleClicked, this, &FavouritePlacesMapViewRepresentable::handleDoubleClick);
    connect(m_map, &MapView::annotationSelected, this, &FavouritePlacesMapViewRepresentable::handleSelected);
    connect(m_map, &MapView::annotationDragEnded, this, &FavouritePlacesMapViewRepresentable::handleDragEnded);
    connect(&m_settings, &AppSettings::favoritePlacesChanged, this, &FavouritePlacesMapViewRepresentable::updateMap);
    connect(&m_state, &FavouriteMapState::mapCenterChanged, this, &FavouritePlacesMapViewRepresentable::updateMap);
    // The signals above report later changes only, so the favourites already in the list and a
    // centre request made earlier are picked up here.
    updateMap();
}

void FavouritePlacesMapViewRepresentable::setTempCoordinate(std::optional<MapCoordinate> coordinate)
{
    // Stored as given, even when it is not valid: tempCoordinate() then returns it although the
    // map shows no pin for it.
    m_tempCoordinate = coordinate;
    updateMap();
}

QList<MapAnnotationId> FavouritePlacesMapViewRepresentable::pinsOfKind(MapAnnotation::Kind kind) const
{
    QList<MapAnnotationId> pins;
    for (MapAnnotationId id : m_map->annotationIds()) {
        if (m_map->annotation(id)->kind == kind)
            pins.append(id);
    }
    return pins;
}

MapAnnotationId FavouritePlacesMapViewRepresentable::pinFor(const QUuid &placeId) const
{
    for (MapAnnotationId id : pinsOfKind(MapAnnotation::Kind::favorite)) {
        if (m_map->annotation(id)->placeId == placeId)
            return id;
    }
    // 0 can stand for "none" because it is not used as the id of a pin; updateFavoritePins relies
    // on the same rule when it tests `found`.
    return 0;
}

void FavouritePlacesMapViewRepresentable::updateMap()
{
    updateFavoritePins();
    updateTempPin();
    serveCenterRequest();
}

void FavouritePlacesMapViewRepresentable::updateFavoritePins()
{
    // Collected once, so a pin added below is not matched again in this update.
    const QList<MapAnnotationId> existing = pinsOfKind(MapAnnotation::Kind::favorite);
    // Pins already claimed by an entry of the list. If two entries share an id and only pin 7
    // exists, the first claims 7 and the second gets a new pin; without this set both would pull
    // the same pin back and forth.
    QSet<MapAnnotationId> kept;
    for (const FavoritePlace &place : m_settings.favoritePlaces()) {
        const MapCoordinate at { place.latitude, place.longitude };
        if (!at.isValid())
            continue; // left unpinned; its old pin, if any, goes below
        const QString subtitle = TextFormats::coordinates(place.latitude, place.longitude);
        MapAnnotationId found = 0;
        for (MapAnnotationId id : existing) {
            if (!kept.contains(id) && m_map->annotation(id)->placeId == place.id) {
                found = id;
                break;
            }
        }
        if (found) {
            const MapAnnotation *pin = m_map->annotation(found);
            // Position and text are compared first, so a pin that already agrees with its place is
            // left untouched by the many updates that concern something else.
            if (!(pin->coordinate == at))
                m_map->moveAnnotation(found, at);
            if (pin->title != place.name || pin->subtitle != subtitle)
                m_map->setAnnotationText(found, place.name, subtitle);
            kept.insert(found);
            continue;
        }
        MapAnnotation pin;
        pin.kind = MapAnnotation::Kind::favorite;
        pin.placeId = place.id;
        pin.coordinate = at;
        pin.title = place.name;
        pin.subtitle = subtitle;
        pin.tint = Color::pink();
        pin.glyph = QStringLiteral("heart.fill");
        pin.draggable = true;
        m_map->addAnnotation(pin);
    }
    // What no entry claimed belongs to a deleted favourite or to one whose position is no longer
    // valid. Removal waits until the loop is over, because the loop looks up every id in
    // `existing` without checking for null.
    QList<MapAnnotationId> gone;
    for (MapAnnotationId id : existing) {
        if (!kept.contains(id))
            gone.append(id);
    }
    if (!gone.isEmpty())
        m_map->removeAnnotations(gone);
}

void FavouritePlacesMapViewRepresentable::updateTempPin()
{
    const QList<MapAnnotationId> pins = pinsOfKind(MapAnnotation::Kind::temporary);
    if (!m_tempCoordinate || !m_tempCoordinate->isValid()) {
        if (!pins.isEmpty())
            m_map->removeAnnotations(pins);
        return;
    }
    const MapCoordinate at = *m_tempCoordinate;
    // An existing pin is moved rather than replaced, so it is not selected anew. A pin is added
    // only when there is none, which keeps the number at one.
    if (!pins.isEmpty()) {
        if (!(m_map->annotation(pins.first())->coordinate == at))
            m_map->moveAnnotation(pins.first(), at);
        return;
    }
    MapAnnotation pin;
    pin.kind = MapAnnotation::Kind::temporary;
    pin.coordinate = at;
    pin.title = QString::fromLatin1(dropTitle);
    pin.subtitle = QString::fromLatin1(dropSubtitle);
    pin.tint = Color::purple();
    pin.glyph = QStringLiteral("plus");
    pin.draggable = true;
    // Selecting it reports it, which clears the favourite selection on a later turn.
    m_map->selectAnnotation(m_map->addAnnotation(pin));
}

void FavouritePlacesMapViewRepresentable::serveCenterRequest()
{
    const std::optional<MapCoordinate> center = m_state.mapCenterCoordinate();
    if (!m_state.mapCenterNeedUpdate() || !center || !center->isValid())
        return;
    m_map->setRegion({ *center, recenterSpan, recenterSpan }, true);
    // Cleared on a later turn, so the rest of this update still sees the request.
    post([this] { m_state.setMapCenterNeedUpdate(false); });
}

void FavouritePlacesMapViewRepresentable::post(std::function<void()> write)
{
    // Queued with this widget as the context object, so Qt drops a pending write if the widget is
    // destroyed first. That is what lets the lambdas capture `this`.
    QMetaObject::invokeMethod(this, std::move(write), Qt::QueuedConnection);
}

void FavouritePlacesMapViewRepresentable::writeTempCoordinate(std::optional<MapCoordinate> coordinate)
{
    m_tempCoordinate = coordinate;
    // The pins are brought up to date before the signal goes out, so a listener that looks at the
    // map finds it matching the reported position.
    updateMap();
    Q_EMIT tempCoordinateChanged(m_tempCoordinate);
}

void FavouritePlacesMapViewRepresentable::handleDoubleClick(const MapCoordinate &coordinate)
{
    post([this, coordinate] {
        m_state.setSelectedPlaceId(std::nullopt);
        writeTempCoordinate(coordinate);
    });
}

void FavouritePlacesMapViewRepresentable::handleSelected(MapAnnotationId id)
{
    const MapAnnotation *pin = m_map->annotation(id);
    if (!pin)
        return;
    if (pin->kind == MapAnnotation::Kind::favorite) {
        // The id is copied now, since the annotation behind `pin` may be gone by the time the
        // queued write runs. Selecting a favourite also gives up the dropped pin, while selecting
        // the dropped pin only clears the favourite selection.
        const QUuid placeId = pin->placeId;
        post([this, placeId] {
            m_state.setSelectedPlaceId(placeId);
            writeTempCoordinate(std::nullopt);
        });
    } else if (pin->kind == MapAnnotation::Kind::temporary) {
        post([this] { m_state.setSelectedPlaceId(std::nullopt); });
    }
}

void FavouritePlacesMapViewRepresentable::handleDragEnded(MapAnnotationId id, const MapCoordinate &coordinate)
{
    const MapAnnotation *pin = m_map->annotation(id);
    if (!pin)
        return;
    if (pin->kind == MapAnnotation::Kind::favorite) {
        const QUuid placeId = pin->placeId;
        post([this, placeId, coordinate] {
            // The list is read when the write runs, not when the drag ends, so changes made in
            // between are kept. A favourite deleted meanwhile is not found and nothing is stored.
            QList<FavoritePlace> places = m_settings.favoritePlaces();
            for (FavoritePlace &place : places) {
                if (place.id != placeId)
                    continue;
                // Both numbers in one change, so no observer sees the place half moved.
                place.latitude = coordinate.latitude;
                place.longitude = coordinate.longitude;
                m_settings.setFavoritePlaces(places);
                return;
            }
        });
    } else if (pin->kind == MapAnnotation::Kind::temporary) {
        post([this, coordinate] { writeTempCoordinate(coordinate); });
    }
}
