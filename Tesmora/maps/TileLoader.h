#pragma once

#include "Tesmora/maps/TileDiskCache.h"
#include "Tesmora/maps/TileFetcher.h"
#include "Tesmora/maps/TileKey.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>

class AppSettings;

// Loads tiles for the map views off the GUI thread: from the disk cache while fresh, otherwise
// from the tile server (revalidating a stale copy), decoded on the worker. All loaders of the
// process share one pool of two threads, so the tile server never sees more than two
// connections from us. Signals are emitted on the thread the loader lives on (the GUI thread).
class TileLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int maxConnections = 2;
    // A tile that failed is not asked for again before this many seconds.
    static constexpr int retryAfterSeconds = 60;

    TileLoader(std::shared_ptr<TileFetcher> fetcher, QString urlTemplate, QByteArray userAgent, TileDiskCache cache,
        QObject *parent = nullptr);
    ~TileLoader() override;

    // "Tesmora/<version> (<contact>)": identifies the application to the tile server.
    static QByteArray userAgentFor(const QString &contact);

    // The address of a tile: {z}, {x} and {y} of the template replaced. Empty unless the result
    // is an http or https address.
    QUrl urlFor(const TileKey &key) const;
    const QString &urlTemplate() const { return m_urlTemplate; }

    // The tiles the views want now, most wanted first. Replaces what was still waiting; tiles
    // already being fetched finish and are reported.
    void setWantedTiles(const QList<TileKey> &keys);
    int tilesInFlight() const { return int(m_inFlight.size()); }

    // Over HttpClient, with the tile address from the settings, the contact in the User-Agent
    // and the default disk cache.
    static TileLoader *create(const AppSettings &settings, QObject *parent = nullptr);

Q_SIGNALS:
    void tileLoaded(const TileKey &key, const QImage &image);
    void tileFailed(const TileKey &key);

private:
    struct Shared;
    void pump();
    void finish(const TileKey &key, const QImage &image);

    std::shared_ptr<Shared> m_shared;
    QString m_urlTemplate;
    QList<TileKey> m_pending;
    QSet<TileKey> m_inFlight;
    QHash<TileKey, QDateTime> m_failedAt;
};
