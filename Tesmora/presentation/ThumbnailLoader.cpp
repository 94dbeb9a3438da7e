#include "Tesmora/presentation/ThumbnailLoader.h"

#include "Tesmora/presentation/ImageThumbnailSource.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <cmath>

namespace {

// Process-wide, so that a loader can go away while its decodes still run, without anyone
// waiting for them: the next screen's loader takes the threads once they end.
QThreadPool &decodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(ThumbnailLoader::threadCount);
        // A decode still running as the application goes would use the image plugins while
        // they are unloaded: the application's end waits for it (at most two, one image each).
        qAddPostRoutine([] {
            decodePool().clear();
            decodePool().waitForDone();
        });
        return p;
    }();
    return *pool;
}

} // namespace

ThumbnailLoader::ThumbnailLoader(std::shared_ptr<ThumbnailSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_cache(defaultCacheLimit)
{
}

ThumbnailLoader::~ThumbnailLoader() = default;

ThumbnailLoader *ThumbnailLoader::create(QObject *parent)
{
    return new ThumbnailLoader(std::make_shared<ImageThumbnailSource>(), parent);
}

void ThumbnailLoader::setWanted(const QList<Item> &items)
{
    m_waiting.clear();
    QSet<QUuid> seen;
    for (const Item &item : items) {
        if (item.id.isNull() || item.path.isEmpty() || seen.contains(item.id))
            continue;
        seen.insert(item.id);
        // Looking it up also marks it recently used: what is still wanted is evicted last.
        if (!cached(item.id, item.path).isNull() || isRunning(item))
            continue;
        const auto failed = m_failed.constFind(item.id);
        if (failed != m_failed.constEnd() && *failed == item.path)
            continue;
        m_waiting.append(item);
    }
    pump();
}

QImage ThumbnailLoader::cached(const QUuid &id, const QString &path) const
{
    const Entry *entry = m_cache.object(id);
    return entry && entry->path == path ? entry->image : QImage();
}

void ThumbnailLoader::forget(const QUuid &id)
{
    m_cache.remove(id);
    m_failed.remove(id);
    m_waiting.removeIf([&](const Item &item) { return item.id == id; });
    for (Job &job : m_running) {
        if (job.item.id == id)
            job.cancelled = true;
    }
}

void ThumbnailLoader::clear()
{
    m_cache.clear();
    m_failed.clear();
    m_waiting.clear();
    for (Job &job : m_running)
        job.cancelled = true;
}

void ThumbnailLoader::setDevicePixelRatio(qreal ratio)
{
    if (!(ratio > 0) || !std::isfinite(ratio) || ratio == m_ratio)
        return;
    m_ratio = ratio;
    m_pixelSide = qMax(1, qRound(logicalSide * ratio));
    m_cache.clear();
    // What was running was wanted most: first in line again, at the new size.
    QList<Item> again;
    for (Job &job : m_running) {
        if (!job.cancelled)
            again.append(job.item);
        job.cancelled = true;
    }
    m_waiting = again + m_waiting;
    pump();
}

void ThumbnailLoader::setCacheLimit(qsizetype bytes)
{
    m_cache.setMaxCost(qMax<qsizetype>(0, bytes));
}

bool ThumbnailLoader::isRunning(const Item &item) const
{
    for (const Job &job : m_running) {
        if (!job.cancelled && job.item.id == item.id && job.item.path == item.path)
            return true;
    }
    return false;
}

void ThumbnailLoader::pump()
{
    while (m_running.size() < threadCount && !m_waiting.isEmpty()) {
        const Item item = m_waiting.takeFirst();
        const quint64 ticket = ++m_lastTicket;
        m_running.insert(ticket, Job { item });
        QPointer<ThumbnailLoader> self(this);
        decodePool().start([self, source = m_source, path = item.path, side = m_pixelSide, ticket] {
            QImage image = source->thumbnail(path, side);
            // Posted to the application, not to the loader, which may be gone by now.
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [self, ticket, image = std::move(image)] {
                        if (self)
                            self->finish(ticket, image);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

void ThumbnailLoader::finish(quint64 ticket, QImage image)
{
    const Job job = m_running.take(ticket);
    if (!job.cancelled) {
        if (image.isNull()) {
            m_failed.insert(job.item.id, job.item.path);
            Q_EMIT thumbnailFailed(job.item.id);
        } else {
            image.setDevicePixelRatio(m_ratio);
            // A thumbnail larger than the whole bound is shown but not kept.
            m_cache.insert(job.item.id, new Entry { job.item.path, image }, image.sizeInBytes());
            Q_EMIT thumbnailReady(job.item.id, image);
        }
    }
    pump();
}
