/*
 * Turns the tiles a view wants into tileLoaded or tileFailed signals. setWantedTiles() replaces
 * the queue and pump() starts pool jobs while slots are free; a job tries the cache, then the
 * network, then an expired copy, and posts the image to finish(), which frees the slot and pumps
 * again. The queue, the in-flight set and the failure times carry no lock, so the loader has to be
 * used from the application's thread, where finish() runs. Jobs work on Shared instead.
 */
#include "Tesmora/maps/TileLoader.h"

#include "Tesmora/maps/HttpTileFetcher.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

// Process-wide, so that several map views together still keep to two connections.
QThreadPool &tilePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(TileLoader::maxConnections);
        // A fetch still running as the application goes would use the network and image
        // libraries while they are torn down: the application's end waits for it, a little, since
        // a stalled server could hold a fetch for its whole time-out.
        qAddPostRoutine([] {
            tilePool().clear();
            tilePool().waitForDone(2000);
        });
        return p;
    }();
    return *pool;
}

// A null image is the sign of failure the callers test for. Converting here, on the worker, spares
// the painting thread that work.
QImage decodeTile(const QByteArray &data)
{
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// What a worker needs, kept alive by the workers themselves, so a loader can go away while a
// fetch is still running without anyone waiting for it.
struct TileLoader::Shared {
    std::shared_ptr<TileFetcher> fetcher;
    QByteArray userAgent;
    TileDiskCache cache;
};

TileLoader::TileLoader(std::shared_ptr<TileFetcher> fetcher, QString urlTemplate, QByteArray userAgent,
    TileDiskCache cache, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>(Shared { std::move(fetcher), std::move(userAgent), std::move(cache) }))
    , m_urlTemplate(std::move(urlTemplate))
{
}

TileLoader *TileLoader::create(const AppSettings &settings, QObject *parent)
{
    return new TileLoader(std::make_shared<HttpTileFetcher>(), settings.mapTileUrl(),
        userAgentFor(settings.geocodingContact()),
        TileDiskCache(TileDiskCache::defaultDirectory(settings.mapTileUrl())), parent);
}

TileLoader::~TileLoader() = default;

QByteArray TileLoader::userAgentFor(const QString &contact)
{
    QByteArray agent = QByteArrayLiteral("Tesmora/") + TESMORA_VERSION;
    if (!contact.trimmed().isEmpty())
        agent += " (" + contact.trimmed().toUtf8() + ")";
    // Header values must not carry line breaks.
    return agent.replace('\r', ' ').replace('\n', ' ');
}

QUrl TileLoader::urlFor(const TileKey &key) const
{
    if (!key.isValid())
        return {};
    QString text = m_urlTemplate;
    text.replace(QLatin1String("{z}"), QString::number(key.z))
        .replace(QLatin1String("{x}"), QString::number(key.x))
        .replace(QLatin1String("{y}"), QString::number(key.y));
    // An address that is malformed or not http(s) comes back empty, and the job then makes do with
    // the cache.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    return url;
}

void TileLoader::setWantedTiles(const QList<TileKey> &keys)
{
    const QDateTime now = Clock::instance().currentDateTime();
    // Tiles queued but not started are forgotten, so a view that has moved on does not wait for
    // them; those in flight run to their end.
    m_pending.clear();
    QSet<TileKey> seen;
    for (const TileKey &key : keys) {
        if (!key.isValid() || m_inFlight.contains(key) || seen.contains(key))
            continue;
        const auto failed = m_failedAt.constFind(key);
        // A recent failure is skipped without a signal, and nothing here retries it later by
        // itself: the view has to ask again.
        if (failed != m_failedAt.constEnd() && failed->secsTo(now) < retryAfterSeconds)
            continue;
        seen.insert(key);
        m_pending.append(key);
    }
    pump();
}

void TileLoader::pump()
{
    while (m_inFlight.size() < maxConnections && !m_pending.isEmpty()) {
        const TileKey key = m_pending.takeFirst();
        // Entered before the job starts and removed in finish(), so asking again for a tile under
        // way does not fetch it twice.
        m_inFlight.insert(key);
        const QUrl url = urlFor(key);
        const QDateTime now = Clock::instance().currentDateTime();
        std::shared_ptr<Shared> shared = m_shared;
        // The job carries this pointer but tests it in the application's thread, inside the posted
        // call; a test in the worker could race with the loader's deletion.
        QPointer<TileLoader> self(this);
        tilePool().start([shared, self, key, url, now] {
            QImage image;
            const std::optional<TileDiskCache::Entry> cached = shared->cache.load(key);
            if (cached && cached->isFresh(now))
                image = decodeTile(cached->data);
            if (image.isNull() && !url.isEmpty()) {
                TileFetcher::Request request { url, shared->userAgent, {}, {} };
                if (cached) {
                    request.etag = cached->etag;
                    request.lastModified = cached->lastModified;
                }
                const TileFetcher::Response response = shared->fetcher->fetch(request);
                const std::optional<QDateTime> expires = TileDiskCache::expiry(response.headers, now);
                if (response.status == 200) {
                    image = decodeTile(response.body);
                    // A body that does not decode is not stored, so it cannot replace a usable
                    // copy; under no-store the image is shown but not kept.
                    if (!image.isNull() && expires)
                        shared->cache.store(key,
                            { response.body, *expires, response.headers.value("etag"),
                                response.headers.value("last-modified") });
                } else if (response.status == 304 && cached) {
                    image = decodeTile(cached->data);
                    // A 304 brings no new image: the old bytes and validators stay and just the
                    // expiry moves. One without caching headers thus gains the seven-day default.
                    TileDiskCache::Entry renewed = *cached;
                    if (expires) {
                        renewed.expires = *expires;
                        shared->cache.store(key, renewed);
                    }
                }
            }
            // Offline, or the server failed: an expired copy is better than no tile.
            if (image.isNull() && cached)
                image = decodeTile(cached->data);
            // Posted to the application object because the loader may be gone by now; without an
            // application the result is dropped.
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [self, key, image] {
                        if (self)
                            self->finish(key, image);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

void TileLoader::finish(const TileKey &key, const QImage &image)
{
    m_inFlight.remove(key);
    if (image.isNull()) {
        m_failedAt.insert(key, Clock::instance().currentDateTime());
        Q_EMIT tileFailed(key);
    } else {
        // An expired copy shown while offline also ends here, so that tile is not held back by
        // retryAfterSeconds.
        m_failedAt.remove(key);
        Q_EMIT tileLoaded(key, image);
    }
    pump();
}
