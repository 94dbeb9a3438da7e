/*
 * Keeps a map of the queue's positioned images and swaps it for a text placeholder while there are
 * no pins. The constructor fills a two-page stack and places the first pins. Later calls to
 * `syncPins` or `syncAllPins` compare the model with `m_pinById`, change the map where the two
 * differ, and then choose the page. Showing the map page raises a show event, which `eventFilter`
 * turns into a fit. Clicks travel the other way, from a map pin through its `placeId` to
 * `pinActivated`.
 */
#include "Tesmora/dashboard/DashboardMapCard.h"

#include "Tesmora/dashboard/DashboardData.h"
#include "Tesmora/maps/MapView.h"
#include "Tesmora/maps/TileLoader.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/CardHoverModifier.h"
#include "Tesmora/style/Typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

DashboardMapCard::DashboardMapCard(const QueueModel &model, const AppSettings &settings, QWidget *parent)
    : GlassCard(parent)
    , m_model(model)
    , m_map(new MapView)
    , m_area(new QStackedWidget)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(Widgets::label(
        QStringLiteral("Geographic Map"), Typography::font(Typography::kHeadline, QFont::Bold), Color::white()));
    titles->addWidget(Widgets::label(QStringLiteral("Plotted coordinates of successfully geocoded images"),
        Typography::font(Typography::kCaption), Color::secondary()));
    header->addLayout(titles);
    header->addStretch(1);
    m_recenterButton = new QPushButton(QStringLiteral("Recenter Map"));
    m_recenterButton->setObjectName(QStringLiteral("recenterMap"));
    m_recenterButton->setFont(Typography::font(Typography::kCaption + 1));
    connect(m_recenterButton, &QPushButton::clicked, this, &DashboardMapCard::recenterMap);
    header->addWidget(m_recenterButton);
    column->addLayout(header);
    column->addWidget(Widgets::divider(0.1));

    QLabel *placeholder = Widgets::label(QStringLiteral("No geocoded coordinates available to plot"),
        Typography::font(Typography::kBody), Color::secondary());
    placeholder->setAlignment(Qt::AlignCenter);
    // The placeholder must be added first: `updatePlaceholder` finds it as page 0, and a stacked
    // widget starts on its first page.
    m_area->addWidget(placeholder);
    m_map->setObjectName(QStringLiteral("dashboardMap"));
    m_map->setTileLoader(TileLoader::create(settings));
    m_map->setRegion(DashboardData::initialRegion);
    // Installed before the map can be shown, so its first appearance is fitted too.
    m_map->installEventFilter(this);
    m_area->addWidget(m_map);
    m_area->setFixedHeight(mapHeight);
    column->addWidget(m_area);
    setContent(content);
    glassCardHoverEffect(this);

    // Like the platform's delegate, a click reaches the owner on a later turn.
    connect(m_map, &MapView::annotationSelected, this, [this](MapAnnotationId pin) {
        const MapAnnotation *annotation = m_map->annotation(pin);
        if (!annotation)
            return;
        // The id is copied out because the pin may be gone when the queued call runs. With `this`
        // as context, the call is dropped if the card is destroyed first.
        const QUuid id = annotation->placeId;
        QMetaObject::invokeMethod(
            this, [this, id] { Q_EMIT pinActivated(id); }, Qt::QueuedConnection);
    });
    syncAllPins();
}

bool DashboardMapCard::isShowingPlaceholder() const
{
    return m_area->currentWidget() != m_map;
}

void DashboardMapCard::syncPins(const QSet<QUuid> &ids)
{
    for (const QUuid &id : ids)
        syncPin(id);
    updatePlaceholder();
}

void DashboardMapCard::syncAllPins()
{
    QSet<QUuid> ids;
    for (const ImageItem &item : m_model.items())
        ids.insert(item.id());
    QList<MapAnnotationId> gone;
    // Pins of vanished items are collected and leave the map in one call. `erase` returns the next
    // valid iterator, so the loop advances by itself only when it keeps an entry.
    for (auto it = m_pinById.begin(); it != m_pinById.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        gone.append(it.value());
        it = m_pinById.erase(it);
    }
    if (!gone.isEmpty())
        m_map->removeAnnotations(gone);
    // In queue order, so a fresh map draws later items above earlier ones.
    for (const ImageItem &item : m_model.items())
        syncPin(item.id());
    updatePlaceholder();
}

// Reduces the item to an optional position, then acts on it: a pin without a position is removed,
// a pin with one is updated, and a position without a pin gets a new one. The page is left to the
// callers, which choose it once after their whole batch.
void DashboardMapCard::syncPin(const QUuid &id)
{
    const int row = m_model.rowOf(id);
    const MapAnnotationId pin = m_pinById.value(id);
    std::optional<MapCoordinate> at;
    if (row >= 0) {
        const ImageItem &item = m_model.item(row);
        // A position the map cannot show gets no pin (the map would refuse it).
        if (item.latitude && item.longitude && MapCoordinate { *item.latitude, *item.longitude }.isValid())
            at = MapCoordinate { *item.latitude, *item.longitude };
    }
    if (!at) {
        if (pin) {
            m_map->removeAnnotation(pin);
            m_pinById.remove(id);
        }
        return;
    }
    // `row` is valid here, because `at` is set only for a row that was found.
    const QString title = m_model.item(row).fileName();
    if (pin) {
        const MapAnnotation *current = m_map->annotation(pin);
        // Position and title are compared first, so a change to some other field of the item
        // leaves the map alone.
        if (!(current->coordinate == *at))
            m_map->moveAnnotation(pin, *at);
        if (current->title != title)
            m_map->setAnnotationText(pin, title, QString());
        return;
    }
    MapAnnotation annotation;
    annotation.placeId = id;
    annotation.coordinate = *at;
    annotation.title = title;
    annotation.tint = Color::purple();
    m_pinById.insert(id, m_map->addAnnotation(annotation));
}

void DashboardMapCard::updatePlaceholder()
{
    // Runs after the pins are recorded, since the show event leads to `recenterMap`, which does
    // nothing while `m_pinById` is empty. If the map is already the current page, new pins do not
    // move the view.
    QWidget *wanted = m_pinById.isEmpty() ? m_area->widget(0) : m_map;
    if (m_area->currentWidget() != wanted)
        m_area->setCurrentWidget(wanted); // the map's show event fits it to its pins
}

void DashboardMapCard::recenterMap()
{
    if (m_pinById.isEmpty())
        return;
    if (const std::optional<MapRegion> region = DashboardData::recenterRegion(m_model.items()))
        m_map->setRegion(*region, true);
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored; skipping them keeps the region the user had chosen. The event is still passed on to
// the base class.
bool DashboardMapCard::eventFilter(QObject *watched, QEvent *event)
{
    // Each time the map comes on screen: the dashboard opened, or the first pin replaced the
    // placeholder.
    if (watched == m_map && event->type() == QEvent::Show && !event->spontaneous())
        recenterMap();
    return GlassCard::eventFilter(watched, event);
}
