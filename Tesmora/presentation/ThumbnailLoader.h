#pragma once

#include "Tesmora/presentation/ThumbnailSource.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

// Loads the queue list's thumbnails off the GUI thread. The list says which rows it wants, most
// wanted first, and that replaces what was still waiting, so rows scrolled past are never
// decoded. Decodes run on a process-wide pool, at most `threadCount` at once; finished
// thumbnails are kept in an in-memory cache bounded in bytes. Signals are emitted on the thread
// the loader lives on (the GUI thread).
class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    struct Item {
        QUuid id;
        QString path;
    };

    static constexpr int threadCount = 2;
    // Device-independent pixels; the thumbnails are made at the device pixel ratio.
    static constexpr int logicalSide = 100;
    static constexpr qsizetype defaultCacheLimit = 64 * 1024 * 1024;

    explicit ThumbnailLoader(std::shared_ptr<ThumbnailSource> source, QObject *parent = nullptr);
    // Returns at once: decodes still running finish on their own, are reported to no one and
    // then let the source go.
    ~ThumbnailLoader() override;

    // Over ImageThumbnailSource.
    static ThumbnailLoader *create(QObject *parent = nullptr);

    // The items the list wants now, most wanted first. Replaces what was still waiting; decodes
    // already running finish and are reported. Items cached, running or failed are skipped.
    void setWanted(const QList<Item> &items);
    // The thumbnail made from that path, at once; null when none is cached. Never decodes.
    QImage cached(const QUuid &id, const QString &path) const;

    // An item left the queue: its thumbnail and failure are dropped and a decode still running
    // for it is not reported. Wanted again, it is decoded again.
    void forget(const QUuid &id);
    // The queue was cleared: the same for every item.
    void clear();

    // Thumbnails are `logicalSide` pixels at this ratio, and carry it. A change drops the cache;
    // what was running is decoded again at the new size.
    void setDevicePixelRatio(qreal ratio);
    qreal devicePixelRatio() const { return m_ratio; }
    int pixelSide() const { return m_pixelSide; }

    // In bytes of decoded pixels; lowering it evicts the least recently used at once.
    void setCacheLimit(qsizetype bytes);
    qsizetype cacheLimit() const { return m_cache.maxCost(); }

    int decodesRunning() const { return int(m_running.size()); }
    int decodesWaiting() const { return int(m_waiting.size()); }

Q_SIGNALS:
    void thumbnailReady(const QUuid &id, const QImage &image);
    // Once; the item is not decoded again before it is forgotten.
    void thumbnailFailed(const QUuid &id);

private:
    struct Job {
        Item item;
        // Forgotten, cleared or of an old size: its result is dropped. It keeps its place
        // among the running until it ends, so the source never sees more than the pool's
        // threads at once.
        bool cancelled = false;
    };
    struct Entry {
        QString path;
        QImage image;
    };

    bool isRunning(const Item &item) const;
    void pump();
    void finish(quint64 ticket, QImage image);

    std::shared_ptr<ThumbnailSource> m_source;
    qreal m_ratio = 1;
    int m_pixelSide = logicalSide;
    QList<Item> m_waiting;
    QHash<quint64, Job> m_running;
    quint64 m_lastTicket = 0;
    // One entry per item, for the path it was made from.
    QCache<QUuid, Entry> m_cache;
    // The path each failed item failed with.
    QHash<QUuid, QString> m_failed;
};
