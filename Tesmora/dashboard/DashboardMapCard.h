#pragma once

#include "Tesmora/maps/MapAnnotation.h"
#include "Tesmora/style/GlassCard.h"

#include <QHash>
#include <QSet>
#include <QUuid>

class AppSettings;
class MapView;
class QPushButton;
class QStackedWidget;
class QueueModel;

// The dashboard's map: one pin per positioned image, fitted to all of them when the map comes on
// screen and on "Recenter Map". The pins follow the queue by item: only the items named in
// `syncPins` are looked at, so a change during a run touches one pin, not all of them.
class DashboardMapCard : public GlassCard {
    Q_OBJECT

public:
    static constexpr int mapHeight = 300;

    DashboardMapCard(const QueueModel &model, const AppSettings &settings, QWidget *parent = nullptr);

    // Brings the pins of `ids` in line with the model (added, moved, retitled or removed).
    void syncPins(const QSet<QUuid> &ids);
    // Every pin again, after the model was reset.
    void syncAllPins();
    // Fits the map to every valid position; nothing without one.
    void recenterMap();

    MapView *mapView() const { return m_map; }
    QPushButton *recenterButton() const { return m_recenterButton; }
    bool isShowingPlaceholder() const;
    int pinCount() const { return int(m_pinById.size()); }
    // The pin of the item `id`; 0 for none.
    MapAnnotationId pinFor(const QUuid &id) const { return m_pinById.value(id); }

Q_SIGNALS:
    // A pin was clicked; posted to a later turn of the event loop.
    void pinActivated(const QUuid &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncPin(const QUuid &id);
    void updatePlaceholder();

    const QueueModel &m_model;
    MapView *m_map;
    QStackedWidget *m_area;
    QPushButton *m_recenterButton;
    QHash<QUuid, MapAnnotationId> m_pinById;
};
