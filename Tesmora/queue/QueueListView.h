#pragma once

#include "Tesmora/queue/QueueRowDisplay.h"
#include "Tesmora/queue/QueueRowView.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVector>

#include <memory>
#include <optional>

class AppSettings;
class CacheManager;
#include "Tesmora/queue/ImagePreviewPopover.h"
class QueueModel;
class TesmoraManager;
class ThumbnailLoader;
class ThumbnailSource;

// The queue list: a lazy view over `QueueModel`. Only the rows on screen exist as widgets, a
// handful recycled as the list scrolls, so a queue of any length costs one height per item;
// a changed item rebinds its row alone, and only if it is on screen. Thumbnails are asked of
// the loader for the rows on screen only and reach a row only while it shows their item.
// The selection for batch editing lives here and follows the queue: removed items leave it.
class QueueListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // `thumbnails` decodes the pictures; the files themselves by default.
    QueueListView(TesmoraManager &manager, AppSettings &settings, std::shared_ptr<ThumbnailSource> thumbnails = {},
        QWidget *parent = nullptr);
    ~QueueListView() override;

    QueueModel &model() const { return *m_model; }
    ThumbnailLoader &thumbnailLoader() const { return *m_thumbnails; }
    // The result cache the rows ask; the process-wide one unless set.
    void useResultCache(CacheManager &cache);

    // --- Selection
    const QSet<QUuid> &selectedIds() const { return m_selected; }
    // Ids no longer queued are left out.
    void setSelectedIds(const QSet<QUuid> &ids);
    void selectAll();
    void clearSelection();
    // Every queued item is selected (and there is one).
    bool allSelected() const;

    // --- Rows on screen
    // The row widget showing `id`, or null while it is off screen.
    QueueRowView *rowView(const QUuid &id) const;
    QList<QueueRowView *> visibleRows() const;
    // Row widgets that exist, on screen or kept for reuse.
    int rowWidgetCount() const { return int(m_pool.size()); }
    void scrollToRow(int row);
    int rowTop(int row) const
    {
        settleOffsets();
        return m_offsets.value(row);
    }
    int contentHeight() const
    {
        settleOffsets();
        return m_offsets.isEmpty() ? 0 : m_offsets.last();
    }
    // The preview popover that is open, or null.
    ImagePreviewPopover *previewPopover() const { return m_preview; }

Q_SIGNALS:
    void selectionChanged();
    // The edit-metadata popover for one item, hung from `anchor` (the row's edit button).
    void editMetadataRequested(const QUuid &id, QWidget *anchor);
    // The pin editor for one item.
    void editLocationRequested(const QUuid &id);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QueueRowDisplay::Settings displaySettings() const;
    QueueRowView::State stateFor(const ImageItem &item) const;
    int heightOf(const ImageItem &item) const;
    void measureBaseHeight();
    void recomputeHeights();
    void recomputeOffsetsFrom(int row) const;
    void settleOffsets() const;
    void updateScrollRange() const;
    void layoutRows();
    void rebindVisible();
    void rowsChanged(int first, int last);
    void rowsArrived(int first, int last);
    void rowsWent(int first, int last);
    void rowsAboutToGoAway(int first, int last);
    void aboutToReset();
    void afterReset();
    void thumbnailReady(const QUuid &id, const QImage &image);
    void wantThumbnails();
    QueueRowView *takeRow();
    bool isCached(const ImageItem &item);
    void cacheOpened();
    void openPreview(const QUuid &id, QWidget *anchor);
    void revealOutput(const QUuid &id);

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    QueueModel *m_model;
    ThumbnailLoader *m_thumbnails;

    // Height of each row and the top of each (one more: the total).
    QVector<int> m_heights;
    mutable QVector<int> m_offsets;
    // Heights changed from this row on: the offsets follow once, on the next read or the next
    // event-loop pass, so a change announced row by row over thousands of rows costs one pass.
    mutable std::optional<int> m_staleFrom;
    int m_baseHeight = 0;
    int m_errorWidth = -1;
    // The height an error text adds at m_errorWidth.
    mutable QHash<QString, int> m_errorHeights;

    QList<QueueRowView *> m_pool;
    // Row widgets on screen by item id, and the first and last model row they show.
    QHash<QUuid, QueueRowView *> m_shown;
    int m_firstShown = 0;
    int m_lastShown = -1;
    // Whether the result cache held the item when its row came on screen.
    QHash<QUuid, bool> m_cached;
    CacheManager *m_cache = nullptr;
    // A row asked before the cache's store was open; the rows on screen ask again once it is.
    bool m_awaitingCache = false;

    QSet<QUuid> m_selected;
    QSet<QUuid> m_idsBeforeReset;
    QPointer<ImagePreviewPopover> m_preview;
};
