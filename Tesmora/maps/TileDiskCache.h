#pragma once

#include "Tesmora/maps/TileKey.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// Tiles kept on disk with the expiry their server gave, one image file and one small metadata
// file per tile under a folder of its own per tile address template. Calls for different tiles
// may run on different threads at once.
class TileDiskCache {
public:
    struct Entry {
        QByteArray data;
        QDateTime expires;
        QByteArray etag;
        QByteArray lastModified;

        bool isFresh(const QDateTime &now) const { return expires.isValid() && now < expires; }
    };

    // Without an expiry from the server, a tile is kept this long (the tile servers' own
    // usage rules ask clients to keep tiles at least a week).
    static constexpr qint64 defaultLifetimeSeconds = 7 * 24 * 3600;

    explicit TileDiskCache(QString directory);
    // Under "tiles" in the application's cache folder, one folder per address template, so
    // switching the tile server never shows another server's tiles.
    static QString defaultDirectory(const QString &urlTemplate);
    // Moves the tiles folder of an earlier version to its new place, or removes it when the new
    // one exists already; its parent folder goes if empty.
    static void migrateFolder(const QString &oldTiles, const QString &newTiles);

    const QString &directory() const { return m_directory; }

    std::optional<Entry> load(const TileKey &key) const;
    bool store(const TileKey &key, const Entry &entry) const;
    void remove(const TileKey &key) const;

    // When a response with these (lower-case) headers expires: Cache-Control max-age less Age,
    // else Expires, else the default lifetime. No value: the response must not be stored
    // (no-store). no-cache, max-age=0 and an unreadable Expires give `now`: stored, but
    // revalidated before use.
    static std::optional<QDateTime> expiry(const QHash<QByteArray, QByteArray> &headers, const QDateTime &now);

private:
    QString pathFor(const TileKey &key, const char *suffix) const;

    QString m_directory;
};
