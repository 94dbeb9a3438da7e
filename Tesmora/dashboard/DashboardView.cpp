/*
 * Shows the queue's figures, map, timeline and top places, or an empty view when there are no
 * items. Row signals from the model update `m_tally` at once and note the affected ids, while a
 * single-shot timer delays the visible work. `refresh` then brings the pins in line and hands the
 * figures to the cards. `m_counted` holds one entry per model row in the same order, so every
 * handler that changes rows must change it in the same signal, or later rows would be counted out
 * under the wrong values.
 */
#include "Tesmora/dashboard/DashboardView.h"

#include "Tesmora/dashboard/DashboardCards.h"
#include "Tesmora/dashboard/DashboardData.h"
#include "Tesmora/dashboard/DashboardMapCard.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

DashboardView::DashboardView(TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : QScrollArea(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_model(new QueueModel(manager, this))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addWidget(buildHeading());
    m_emptyView = new EmptyDashboardView;
    column->addWidget(m_emptyView, 1);
    // The cards must exist before the connections below, which use `m_mapCard`, and before the
    // first `refresh`, which fills them.
    column->addWidget(buildCards());
    column->addStretch(0);
    setWidget(content);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(refreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &DashboardView::refresh);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &DashboardView::itemsChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { rowsAboutToBeRemoved(first, last); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // Counted now: the rows' signals that follow index the new rows.
        recount();
        // The figures are recounted at once, but the pins wait for the timer; this flag makes the
        // refresh compare the whole map instead of single ids.
        m_allChanged = true;
        scheduleRefresh();
    });
    connect(&m_manager, &TesmoraManager::totalProcessedCountChanged, this, &DashboardView::scheduleRefresh);
    connect(&m_manager, &TesmoraManager::successfulCountChanged, this, &DashboardView::scheduleRefresh);
    connect(m_mapCard, &DashboardMapCard::pinActivated, this, &DashboardView::openPinEditor);

    // The map card placed its pins as it was built; the figures are counted once now, so the
    // screen opens complete, and follow the rows from then on.
    recount();
    // No ids are waiting yet, so this first call leaves the pins alone, fills the cards and
    // chooses between them and the empty view.
    refresh();
}

// Starts the tally and the per-row entries again from the model's current rows. Both are rebuilt
// together, since an entry may be removed from the tally only if it was added to it.
void DashboardView::recount()
{
    const QList<ImageItem> &items = m_model->items();
    m_tally = {};
    m_counted.clear();
    m_counted.reserve(items.size());
    for (const ImageItem &item : items) {
        m_counted.append(DashboardData::Tally::Entry::of(item));
        m_tally.add(m_counted.last());
    }
}

// `m_pinEditor` is a `QPointer`, so it is null once the sheet has been destroyed, and deleting
// null does nothing.
DashboardView::~DashboardView()
{
    // The sheet is the window's, not ours: it goes with the screen it was opened from.
    delete m_pinEditor.data();
}

QWidget *DashboardView::buildHeading()
{
    auto *holder = new QWidget;
    auto *heading = new QVBoxLayout(holder);
    heading->setContentsMargins(0, 0, 0, 8);
    heading->setSpacing(4);
    QLabel *title = Widgets::label(
        QStringLiteral("Tesmora Dashboard"), Typography::font(Typography::kTitle, QFont::Bold), Color::white());
    title->setObjectName(QStringLiteral("dashboardTitle"));
    heading->addWidget(title);
    heading->addWidget(Widgets::label(
        QStringLiteral("Overview of library metadata extraction, geographical distributions, and timelines"),
        Typography::font(Typography::kSubheadline), Color::secondary()));
    return holder;
}

QWidget *DashboardView::buildCards()
{
    m_cards = new QWidget;
    auto *column = new QVBoxLayout(m_cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(16);
    m_totalCard = new StatCard(QStringLiteral("Total Files"), QString(), QStringLiteral("doc.on.doc"), Color::blue());
    m_processedCard = new StatCard(
        QStringLiteral("Processed"), QString(), QStringLiteral("arrow.triangle.2.circlepath"), Color::orange());
    m_successfulCard =
        new StatCard(QStringLiteral("Successful"), QString(), QStringLiteral("checkmark.circle"), Color::emerald());
    m_geocodedCard =
        new StatCard(QStringLiteral("Geocoded"), QString(), QStringLiteral("mappin.and.ellipse"), Color::purple());
    int at = 0;
    // `statCards` returns the member pointers, so all four cards must be created before this loop.
    // Each takes the next column, 0 to 3, with equal stretch.
    for (StatCard *card : statCards()) {
        grid->addWidget(card, 0, at);
        grid->setColumnStretch(at++, 1);
    }
    column->addLayout(grid);

    m_mapCard = new DashboardMapCard(*m_model, m_settings);
    column->addWidget(m_mapCard);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    m_timelineCard = new TimelineCard;
    m_topPlacesCard = new TopPlacesCard;
    // Equal stretch gives both cards half of the width, and the top alignment lets each keep its
    // own height.
    row->addWidget(m_timelineCard, 1, Qt::AlignTop);
    row->addWidget(m_topPlacesCard, 1, Qt::AlignTop);
    column->addLayout(row);
    return m_cards;
}

QList<StatCard *> DashboardView::statCards() const
{
    return { m_totalCard, m_processedCard, m_successfulCard, m_geocodedCard };
}

// Asks for the explicit hidden state, because `isVisible` would also be false while the window
// itself is not yet shown.
bool DashboardView::isShowingPlaceholder() const
{
    return !m_emptyView->isHidden();
}

// Changes at 0, 100 and 140 ms share one refresh due at 150 ms; a change at 160 ms starts the next
// one, due at 310 ms.
void DashboardView::scheduleRefresh()
{
    // Not restarted by later changes: a steady run still sees its figures every interval.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// Both ends of the range are included. Each row is counted out with its stored entry, because the
// model already holds the new values, and then counted in again. Ids are kept in a set, so an item
// that changes many times between refreshes has its pin checked once.
void DashboardView::itemsChanged(const QModelIndex &first, const QModelIndex &last)
{
    for (int row = first.row(); row <= last.row(); ++row) {
        const ImageItem &item = m_model->item(row);
        m_changedIds.insert(item.id());
        m_tally.remove(m_counted.at(row));
        m_counted[row] = DashboardData::Tally::Entry::of(item);
        m_tally.add(m_counted.at(row));
    }
    scheduleRefresh();
}

void DashboardView::rowsInserted(int first, int last)
{
    // Opens a gap of blank entries to keep the list aligned with the model: for rows 2 to 4, three
    // entries go in at 2 and the old entry 2 moves to 5. Blank entries were never added to the
    // tally, so they are overwritten without being counted out.
    m_counted.insert(first, last - first + 1, {});
    for (int row = first; row <= last; ++row) {
        const ImageItem &item = m_model->item(row);
        m_changedIds.insert(item.id());
        m_counted[row] = DashboardData::Tally::Entry::of(item);
        m_tally.add(m_counted.at(row));
    }
    scheduleRefresh();
}

void DashboardView::rowsAboutToBeRemoved(int first, int last)
{
    // Named while the model still holds them; at the refresh they are gone and lose their pins.
    for (int row = first; row <= last; ++row) {
        m_changedIds.insert(m_model->item(row).id());
        m_tally.remove(m_counted.at(row));
    }
    // The entries are dropped only after the loop has counted them out, since their values are
    // needed there.
    m_counted.remove(first, last - first + 1);
    scheduleRefresh();
}

void DashboardView::refresh()
{
    // Stopping the timer keeps a direct call from being followed by a second, needless refresh.
    m_refreshTimer.stop();
    if (m_allChanged) {
        m_mapCard->syncAllPins();
    }
    else if (!m_changedIds.isEmpty())
        m_mapCard->syncPins(m_changedIds);
    // Cleared after the pins are in line; a full sync also covers the single ids that were
    // waiting.
    m_allChanged = false;
    m_changedIds.clear();

    const QList<ImageItem> &items = m_model->items();
    const bool empty = items.isEmpty();
    m_emptyView->setVisible(empty);
    // Showing the cards also shows the map inside them, which triggers its fit, so the pins are
    // brought in line before this.
    m_cards->setVisible(!empty);
    // Counts are plain digits, never grouped.
    m_totalCard->setValue(QString::number(items.size()));
    // These two counts belong to the manager and not to the tally, which is why its change signals
    // schedule a refresh as well.
    m_processedCard->setValue(QString::number(m_manager.totalProcessedCount()));
    m_successfulCard->setValue(QString::number(m_manager.successfulCount()));
    m_geocodedCard->setValue(QString::number(m_tally.geocodedCount()));
    m_timelineCard->setData(m_tally.timelineData());
    m_topPlacesCard->setData(m_tally.topPlaces(items, DashboardData::topPlacesShown));
}

std::optional<QUuid> DashboardView::selectedMapItem() const
{
    // The pointer clears itself when the sheet is destroyed, so no close signal has to be handled
    // here.
    if (!m_pinEditor)
        return std::nullopt;
    return m_pinEditor->item().id();
}

void DashboardView::openPinEditor(const QUuid &id)
{
    // The sheet is window-modal; a second request while it is open has nothing to add.
    if (m_pinEditor)
        return;
    m_pinEditor = InteractiveMapEditorView::open(this, m_manager, m_settings, id);
}
