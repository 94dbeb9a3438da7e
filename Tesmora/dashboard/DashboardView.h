#pragma once

#include "Tesmora/dashboard/DashboardData.h"
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"

#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <optional>

class AppSettings;
class DashboardMapCard;
class EmptyDashboardView;
class QueueModel;
class StatCard;
class TesmoraManager;
class TimelineCard;
class TopPlacesCard;

// The Dashboard tab: the statistic cards, the map of positioned images, the images per year and
// the most frequent places, or a placeholder while the queue is empty. It reads the queue
// through its own `QueueModel` (over the engine's items) and follows its row signals: the figures are counted item by
// item as rows change, and shown on a short coalescing timer, since a running batch changes
// rows many times a second. The map's pins are brought in line only for
// the items that changed. The screen never changes an item; a pin opens the pin editor.
class DashboardView : public QScrollArea {
    Q_OBJECT

public:
    // How long changes gather before the figures are recomputed.
    static constexpr int refreshIntervalMs = 150;

    DashboardView(TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);
    ~DashboardView() override;

    // Applies what is waiting now instead of at the timer (for tests and the benchmark).
    void refresh();
    bool isRefreshPending() const { return m_refreshTimer.isActive(); }

    // The image whose pin editor is open; none while no editor is.
    std::optional<QUuid> selectedMapItem() const;
    InteractiveMapEditorView *pinEditor() const { return m_pinEditor.data(); }
    void openPinEditor(const QUuid &id);

    bool isShowingPlaceholder() const;
    EmptyDashboardView *emptyView() const { return m_emptyView; }
    QList<StatCard *> statCards() const;
    DashboardMapCard *mapCard() const { return m_mapCard; }
    TimelineCard *timelineCard() const { return m_timelineCard; }
    TopPlacesCard *topPlacesCard() const { return m_topPlacesCard; }

private:
    QWidget *buildHeading();
    QWidget *buildCards();
    void scheduleRefresh();
    void itemsChanged(const QModelIndex &first, const QModelIndex &last);
    void rowsInserted(int first, int last);
    void rowsAboutToBeRemoved(int first, int last);
    void recount();

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    QueueModel *m_model;
    QTimer m_refreshTimer;
    // Items whose pin may need a change, and whether the whole map needs one.
    QSet<QUuid> m_changedIds;
    bool m_allChanged = false;
    // The figures, counted item by item as rows arrive, change and leave.
    DashboardData::Tally m_tally;
    // What each row was counted under, so that a changed row is counted out by its old values.
    QList<DashboardData::Tally::Entry> m_counted;

    EmptyDashboardView *m_emptyView = nullptr;
    QWidget *m_cards = nullptr;
    StatCard *m_totalCard = nullptr;
    StatCard *m_processedCard = nullptr;
    StatCard *m_successfulCard = nullptr;
    StatCard *m_geocodedCard = nullptr;
    DashboardMapCard *m_mapCard = nullptr;
    TimelineCard *m_timelineCard = nullptr;
    TopPlacesCard *m_topPlacesCard = nullptr;
    QPointer<InteractiveMapEditorView> m_pinEditor;
};
