/*
 * Shows the queue as a virtual list: every row has a height and an offset, but only rows inside
 * the viewport have a widget. Model signals update heights and per-item state, and layoutRows then
 * turns the scroll position into a range of rows, hands out pooled widgets and asks for
 * thumbnails. It indexes the heights and the model by the same row number, so the heights must
 * follow an insertion or removal before it runs. Offsets may lag behind the heights while
 * m_staleFrom is set; layoutRows settles them first.
 */
#include "Tesmora/queue/QueueListView.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/presentation/FileReveal.h"
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/ThumbnailLoader.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "Tesmora/queue/QueueRowView.h"

#include <QScrollBar>

#include <algorithm>

namespace {

// Rows below the screen whose thumbnails are asked for as well, so a slow scroll finds them.
constexpr int kPrefetchRows = 4;
// In pixels, like the scroll bar's value and range.
constexpr int kScrollStep = 24;

} // namespace

QueueListView::QueueListView(
    TesmoraManager &manager, AppSettings &settings, std::shared_ptr<ThumbnailSource> thumbnails, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_model(new QueueModel(manager, this))
    , m_thumbnails(thumbnails ? new ThumbnailLoader(std::move(thumbnails), this) : ThumbnailLoader::create(this))
{
    setObjectName(QStringLiteral("queueList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(kScrollStep);
    m_thumbnails->setDevicePixelRatio(devicePixelRatioF());

    connect(m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &top, const QModelIndex &bottom) { rowsChanged(top.row(), bottom.row()); });
    // Removal is handled in two halves: the ids can be read only while the rows are still in the
    // model, and the heights may shrink only once they are gone.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { rowsAboutToGoAway(first, last); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { rowsArrived(first, last); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { rowsWent(first, last); });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &QueueListView::aboutToReset);
    connect(m_model, &QAbstractItemModel::modelReset, this, &QueueListView::afterReset);
    connect(m_thumbnails, &ThumbnailLoader::thumbnailReady, this, &QueueListView::thumbnailReady);

    // The order counts: each row's height builds on the base height, and the final rebind also
    // places the rows by the new heights.
    connect(&m_settings, &AppSettings::processingModeChanged, this, [this] {
        measureBaseHeight();
        recomputeHeights();
        rebindVisible();
    });
    // These changes are taken to leave row heights alone, so only the visible rows are bound
    // again.
    for (auto signal : { &AppSettings::certaintyThresholdChanged, &AppSettings::skipExistingCoordinatesChanged })
        connect(&m_settings, signal, this, &QueueListView::rebindVisible);
    connect(&m_manager, &TesmoraManager::isProcessingChanged, this, &QueueListView::rebindVisible);

    measureBaseHeight();
    recomputeHeights();
}

QueueListView::~QueueListView() = default;

QueueRowDisplay::Settings QueueListView::displaySettings() const
{
    return { m_settings.processingMode(), m_settings.skipExistingCoordinates(), m_settings.certaintyThreshold() };
}

// Reads the stored cached flag and does not ask the result cache, so a rebind costs no lookup. An
// id without a flag counts as not cached.
QueueRowView::State QueueListView::stateFor(const ImageItem &item) const
{
    QueueRowView::State state;
    state.selected = m_selected.contains(item.id());
    state.isCached = m_cached.value(item.id());
    state.engineBusy = m_manager.isProcessing();
    state.thumbnail = m_thumbnails->cached(item.id(), LocalPath::text(item.fileURL()));
    return state;
}

void QueueListView::measureBaseHeight()
{
    // The tallest row without an error text in this mode: every line and both coordinates.
    ImageItem sample(QUrl::fromLocalFile(QStringLiteral("/sample.jpg")));
    // Each field below is filled so that the line depending on it is laid out. The detected
    // position (1, 1) differs from the existing one (2, 2), so the two are distinct.
    sample.status = ProcessStatus::completed;
    sample.outputURL = sample.fileURL();
    sample.detectedDateString = QStringLiteral("1991-05-01");
    sample.dateExplanation = QStringLiteral("x");
    sample.dateCertainty = 50;
    sample.dateIsInherited = true;
    sample.detectedPlace = QStringLiteral("Rome");
    sample.locationExplanation = QStringLiteral("x");
    sample.locationCertainty = 50;
    sample.latitude = 1;
    sample.longitude = 1;
    sample.existingLatitude = 2;
    sample.existingLongitude = 2;
    sample.hint = QStringLiteral("x");
    sample.processingDuration = 1;
    QueueRowView measure(m_manager, m_settings);
    measure.bind(sample, displaySettings(), {});
    m_baseHeight = measure.sizeHint().height();
}

// Every row without an error gets the same height, whatever its content. With a base of 100 and an
// error text 32 high, the row is 132.
int QueueListView::heightOf(const ImageItem &item) const
{
    if (!item.errorMessage)
        return m_baseHeight;
    // Laying the text out is most of a row's cost, and a run that fails tends to fail many items
    // with one text. Bounded, for errors that each name their own file.
    auto known = m_errorHeights.constFind(*item.errorMessage);
    if (known == m_errorHeights.constEnd()) {
        // At 1024 texts the whole map is dropped before the new one goes in. The iterator is then
        // taken from the insertion, since the old one is no longer valid.
        if (m_errorHeights.size() >= 1024)
            m_errorHeights.clear();
        known = m_errorHeights.insert(
            *item.errorMessage, QueueRowView::errorHeight(QueueRowView::errorLines(*item.errorMessage, m_errorWidth)));
    }
    return m_baseHeight + *known;
}

void QueueListView::recomputeHeights()
{
    // The width and the stored error heights belong together: a new width wraps the texts
    // differently, so the old heights must go before any row is measured.
    m_errorWidth = viewport()->width();
    m_errorHeights.clear();
    const int rows = m_model->rowCount();
    m_heights.resize(rows);
    for (int row = 0; row < rows; ++row)
        m_heights[row] = heightOf(m_model->item(row));
    recomputeOffsetsFrom(0);
}

// Entry i is the top of row i, and one extra entry holds the total. Heights of 100, 140 and 100
// give 0, 100, 240 and 340.
void QueueListView::recomputeOffsetsFrom(int row) const
{
    // An earlier pending change wins: asked to start at row 5 with row 2 stale, it starts at 2,
    // because the tops after row 2 are out of date too.
    if (m_staleFrom)
        row = std::min(row, *m_staleFrom);
    // Reset before the scroll range changes, since a new range can move the scroll value and
    // re-enter layoutRows, which should then find nothing pending.
    m_staleFrom.reset();
    m_offsets.resize(m_heights.size() + 1);
    m_offsets[0] = 0;
    for (qsizetype i = std::max(row, 0); i < m_heights.size(); ++i)
        m_offsets[i + 1] = m_offsets[i] + m_heights[i];
    updateScrollRange();
}

void QueueListView::settleOffsets() const
{
    if (m_staleFrom)
        recomputeOffsetsFrom(*m_staleFrom);
}

void QueueListView::updateScrollRange() const
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A content height of 1000 in a viewport of 300 gives a maximum of 700; shorter content gives
    // 0, not a negative range.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// Connections are made once per widget, though it will show many items over time. The handlers
// therefore work from the id in the signal and never capture a row or an item.
QueueRowView *QueueListView::takeRow()
{
    auto *row = new QueueRowView(m_manager, m_settings, viewport());
    connect(row, &QueueRowView::selectionToggled, this, [this](const QUuid &id, bool selected) {
        if (selected)
            m_selected.insert(id);
        else
            m_selected.remove(id);
        Q_EMIT selectionChanged();
    });
    connect(row, &QueueRowView::previewRequested, this, &QueueListView::openPreview);
    connect(row, &QueueRowView::editMetadataRequested, this, &QueueListView::editMetadataRequested);
    connect(row, &QueueRowView::editLocationRequested, this, &QueueListView::editLocationRequested);
    connect(row, &QueueRowView::revealRequested, this, &QueueListView::revealOutput);
    connect(row, &QueueRowView::cacheCleared, this, [this](const QUuid &id) {
        m_cached[id] = false;
        // An id no longer in the queue yields a negative row, which rowsChanged ignores.
        rowsChanged(m_model->rowOf(id), m_model->rowOf(id));
    });
    m_pool.append(row);
    return row;
}

void QueueListView::useResultCache(CacheManager &cache)
{
    // Held by pointer and not owned, so the cache must outlive its use here.
    m_cache = &cache;
}

bool QueueListView::isCached(const ImageItem &item)
{
    if (item.cacheHash.isEmpty())
        return false;
    CacheManager &cache = m_cache ? *m_cache : CacheManager::shared();
    // The store opens off this thread at start; until then the row shows no cached result.
    if (const std::optional<bool> known = cache.hasCacheIfOpen(item.cacheHash))
        return *known;
    // One callback is enough however many rows ask while the store is closed.
    if (!m_awaitingCache) {
        m_awaitingCache = true;
        cache.whenOpen(this, [this] { cacheOpened(); });
    }
    return false;
}

void QueueListView::cacheOpened()
{
    // Reset before the loop, so that isCached can register again if the store is still not open.
    m_awaitingCache = false;
    bool changed = false;
    // Only the rows on screen are asked again; others are looked up when they scroll into view.
    for (int row = m_firstShown; row <= m_lastShown && row < m_model->rowCount(); ++row) {
        const ImageItem &item = m_model->item(row);
        const bool cached = isCached(item);
        changed |= m_cached.value(item.id()) != cached;
        m_cached[item.id()] = cached;
    }
    if (changed)
        rebindVisible();
}

void QueueListView::layoutRows()
{
    settleOffsets();
    if (devicePixelRatioF() != m_thumbnails->devicePixelRatio())
        m_thumbnails->setDevicePixelRatio(devicePixelRatioF());
    const int count = int(m_heights.size());
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    QHash<QUuid, QueueRowView *> previous;
    // The old map is emptied row by row below. What is still in it afterwards has left the screen.
    previous.swap(m_shown);
    // This pair is the empty range: with no rows or no height the loops below do nothing and every
    // pooled widget is hidden.
    int first = 0;
    int last = -1;
    if (count > 0 && viewport()->height() > 0) {
        // With tops 0, 100, 240 and a scroll value of 120, the first larger top is entry 2, so row
        // 1 is the first visible. The clamp covers a value at or past the end of the content.
        first = int(std::upper_bound(m_offsets.cbegin(), m_offsets.cend(), top) - m_offsets.cbegin()) - 1;
        first = std::clamp(first, 0, count - 1);
        last = first;
        // A row that starts exactly at the bottom edge is not counted as visible.
        while (last + 1 < count && m_offsets[last + 1] < bottom)
            ++last;
    }

    // Rows that stay on screen keep their widget; the others take the widgets set free.
    QList<int> entering;
    for (int row = first; row <= last; ++row) {
        const QUuid id = m_model->item(row).id();
        if (QueueRowView *view = previous.take(id))
            m_shown.insert(id, view);
        else
            entering.append(row);
    }
    QList<QueueRowView *> free;
    // The widget is compared as well as the id: a hidden widget keeps the id it was last bound to,
    // which another widget may be showing now.
    for (QueueRowView *view : std::as_const(m_pool)) {
        if (!m_shown.contains(view->itemId()) || m_shown.value(view->itemId()) != view)
            free.append(view);
    }
    for (auto it = previous.cbegin(); it != previous.cend(); ++it)
        m_cached.remove(it.key());
    const QueueRowDisplay::Settings settings = displaySettings();
    for (int row : std::as_const(entering)) {
        const ImageItem &item = m_model->item(row);
        // Looked up each time the row comes on screen, not while it stays there.
        m_cached[item.id()] = isCached(item);
        // The pool grows only when every widget in it is in use.
        QueueRowView *view = free.isEmpty() ? takeRow() : free.takeLast();
        view->resize(viewport()->width(), m_heights[row]);
        view->bind(item, settings, stateFor(item));
        m_shown.insert(item.id(), view);
    }
    for (QueueRowView *view : std::as_const(free))
        view->hide();
    // Rows that stayed are placed too, as scrolling moves them. A top of 240 at scroll value 200
    // lands at y = 40; a row cut off by the upper edge gets a negative y.
    for (int row = first; row <= last; ++row) {
        QueueRowView *view = m_shown.value(m_model->item(row).id());
        view->setGeometry(0, m_offsets[row] - top, viewport()->width(), m_heights[row]);
        view->show();
    }
    // Stored before wantThumbnails, which reads this range.
    m_firstShown = first;
    m_lastShown = last;
    wantThumbnails();
}

void QueueListView::rebindVisible()
{
    const QueueRowDisplay::Settings settings = displaySettings();
    // The stored range dates from the last layout, so it is also checked against the current row
    // count.
    for (int row = m_firstShown; row <= m_lastShown && row < m_model->rowCount(); ++row) {
        const ImageItem &item = m_model->item(row);
        if (QueueRowView *view = m_shown.value(item.id()))
            view->bind(item, settings, stateFor(item));
    }
    layoutRows();
}

void QueueListView::rowsChanged(int first, int last)
{
    if (first < 0)
        return;
    bool moved = false;
    for (int row = first; row <= last && row < m_heights.size(); ++row) {
        const ImageItem &item = m_model->item(row);
        const int height = heightOf(item);
        if (height != m_heights[row]) {
            m_heights[row] = height;
            moved = true;
        }
        if (QueueRowView *view = m_shown.value(item.id()))
            view->bind(item, displaySettings(), stateFor(item));
    }
    // Only an error text that comes or goes moves the rows below; a queue-wide change (every
    // waiting item failed at once) arrives row by row, so the rows move once, after the last.
    if (moved) {
        // Keeps the lowest changed row and queues one layout for the lot: changes at rows 7, 3 and
        // 9 leave 3 as the start and a single pending call.
        const bool scheduled = m_staleFrom.has_value();
        m_staleFrom = std::min(first, m_staleFrom.value_or(first));
        if (!scheduled)
            QMetaObject::invokeMethod(this, &QueueListView::layoutRows, Qt::QueuedConnection);
    }
}

void QueueListView::rowsArrived(int first, int last)
{
    // By row: while an insertion in several places is announced, the engine's queue already
    // holds the runs still to come.
    m_heights.insert(first, last - first + 1, 0);
    for (int row = first; row <= last; ++row)
        m_heights[row] = heightOf(m_model->item(row));
    // Rows above the insertion keep their tops, so the sums restart at its first row.
    recomputeOffsetsFrom(first);
    layoutRows();
}

void QueueListView::rowsWent(int first, int last)
{
    m_heights.remove(first, last - first + 1);
    recomputeOffsetsFrom(first);
    layoutRows();
}

void QueueListView::rowsAboutToGoAway(int first, int last)
{
    bool selectionShrank = false;
    for (int row = first; row <= last; ++row) {
        const QUuid id = m_model->item(row).id();
        m_thumbnails->forget(id);
        m_cached.remove(id);
        // The removal reports whether the id was selected, so the signal is sent once for the
        // whole run, and only if the selection lost something.
        selectionShrank |= m_selected.remove(id);
    }
    if (selectionShrank)
        Q_EMIT selectionChanged();
}

// Remembers the ids now, because after the reset the model can no longer tell which items went
// away.
void QueueListView::aboutToReset()
{
    m_idsBeforeReset.clear();
    for (const ImageItem &item : m_model->items())
        m_idsBeforeReset.insert(item.id());
}

void QueueListView::afterReset()
{
    QSet<QUuid> now;
    for (const ImageItem &item : m_model->items())
        now.insert(item.id());
    if (now.isEmpty()) {
        m_thumbnails->clear();
    } else {
        for (const QUuid &id : std::as_const(m_idsBeforeReset)) {
            if (!now.contains(id))
                m_thumbnails->forget(id);
        }
    }
    m_idsBeforeReset.clear();
    const qsizetype selectedBefore = m_selected.size();
    // Intersecting can only take ids out, so comparing sizes below is enough to detect a change.
    m_selected.intersect(now);
    // Every row may show another item now.
    m_shown.clear();
    m_cached.clear();
    recomputeHeights();
    layoutRows();
    if (m_selected.size() != selectedBefore)
        Q_EMIT selectionChanged();
}

// An image for a row that has left the screen is ignored here; stateFor asks the loader again at
// the next bind.
void QueueListView::thumbnailReady(const QUuid &id, const QImage &image)
{
    if (QueueRowView *view = m_shown.value(id))
        view->setThumbnail(image);
}

void QueueListView::wantThumbnails()
{
    QList<ThumbnailLoader::Item> wanted;
    // With row 9 last on screen and 12 rows in all, this is min(11, 13) = 11. An empty queue gives
    // -1, and an empty list is passed on.
    const int end = std::min(int(m_heights.size()) - 1, m_lastShown + kPrefetchRows);
    for (int row = m_firstShown; row <= end; ++row) {
        const ImageItem &item = m_model->item(row);
        wanted.append({ item.id(), LocalPath::text(item.fileURL()) });
    }
    m_thumbnails->setWanted(wanted);
}

QueueRowView *QueueListView::rowView(const QUuid &id) const
{
    // Null for an item that is not on screen, since only visible rows have a widget.
    return m_shown.value(id);
}

QList<QueueRowView *> QueueListView::visibleRows() const
{
    QList<QueueRowView *> rows;
    for (int row = m_firstShown; row <= m_lastShown && row < m_model->rowCount(); ++row)
        rows.append(m_shown.value(m_model->item(row).id()));
    return rows;
}

void QueueListView::scrollToRow(int row)
{
    if (row < 0 || row >= m_heights.size())
        return;
    verticalScrollBar()->setValue(rowTop(row));
    // Called explicitly because setting the value the bar already has triggers no scroll, while a
    // pending height change may still need laying out.
    layoutRows();
}

void QueueListView::setSelectedIds(const QSet<QUuid> &ids)
{
    // Drops ids that are not queued, which keeps the selection a subset of the queue; allSelected
    // compares sizes and depends on that.
    QSet<QUuid> queued;
    for (const QUuid &id : ids) {
        if (m_model->rowOf(id) >= 0)
            queued.insert(id);
    }
    if (queued == m_selected)
        return;
    m_selected = queued;
    rebindVisible();
    Q_EMIT selectionChanged();
}

void QueueListView::selectAll()
{
    QSet<QUuid> all;
    for (const ImageItem &item : m_model->items())
        all.insert(item.id());
    setSelectedIds(all);
}

void QueueListView::clearSelection()
{
    setSelectedIds({});
}

bool QueueListView::allSelected() const
{
    // The selection holds queued ids only (removed and cleared items leave it as they go).
    return !m_selected.isEmpty() && m_selected.size() == m_model->rowCount();
}

void QueueListView::openPreview(const QUuid &id, QWidget *anchor)
{
    const int row = m_model->rowOf(id);
    if (row < 0)
        return;
    if (m_preview)
        m_preview->close();
    m_preview = new ImagePreviewPopover(m_model->item(row).fileURL(), anchor);
    m_preview->popup();
}

void QueueListView::revealOutput(const QUuid &id)
{
    const int row = m_model->rowOf(id);
    // An item without an output file has nothing to reveal.
    if (row < 0 || !m_model->item(row).outputURL)
        return;
    FileReveal::reveal(*m_model->item(row).outputURL);
}

void QueueListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only the width affects how error texts wrap. A change of height alone alters the scroll
    // range and how many rows fit.
    if (viewport()->width() != m_errorWidth)
        recomputeHeights();
    else
        updateScrollRange();
    layoutRows();
}

// The deltas are not needed: layoutRows places each visible row from the scroll bar's current
// value.
void QueueListView::scrollContentsBy(int, int)
{
    layoutRows();
}
