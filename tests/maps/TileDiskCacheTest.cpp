/*
 * Checks how downloaded map tiles are kept on disk: how long a reply may be used, what is read
 * back, and where the files live. Expiry is worked out from the reply headers and a time passed
 * in, then stored beside the tile's bytes and validators, and later compared with the current time
 * to tell fresh from stale. A stale entry still loads; a damaged or impossible one is a miss. Each
 * test works in its own temporary folder, apart from those that touch no files.
 */
#include "Tesmora/maps/TileDiskCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// A fixed noon in UTC, so the dates written in the headers below give exact second counts.
const QDateTime kNow(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());

} // namespace

TEST(TileDiskCache, ExpiryFollowsTheServersHeaders)
{
    struct Case {
        const char *name;
        QHash<QByteArray, QByteArray> headers;
        // Zero differs from nothing: the tile is stored but already stale, so it can still be
        // revalidated.
        std::optional<qint64> secondsFromNow; // nothing: not to be stored
    };
    // With an age, 3600 - 600 leaves 3000. Where a server date is given, Expires is measured from
    // it: 00:00 less 23:00 is 3600 seconds, although midnight is twelve hours after kNow. Without
    // one, 13:00 is measured from kNow.
    const Case cases[] = {
        { "max-age", { { "cache-control", "max-age=3600" } }, 3600 },
        { "max-age less age", { { "cache-control", "public, max-age=3600" }, { "age", "600" } }, 3000 },
        { "max-age beats expires",
            { { "cache-control", "max-age=60" }, { "expires", "Thu, 01 Jan 2026 18:00:00 GMT" } }, 60 },
        { "no-store", { { "cache-control", "no-store, max-age=3600" } }, std::nullopt },
        { "no-cache", { { "cache-control", "no-cache" } }, 0 },
        { "max-age zero", { { "cache-control", "max-age=0" } }, 0 },
        { "expires against the server's date",
            { { "expires", "Fri, 02 Jan 2026 00:00:00 GMT" }, { "date", "Thu, 01 Jan 2026 23:00:00 GMT" } }, 3600 },
        { "expires without a date", { { "expires", "Thu, 01 Jan 2026 13:00:00 GMT" } }, 3600 },
        { "expires in the past", { { "expires", "Wed, 31 Dec 2025 13:00:00 GMT" } }, 0 },
        { "unreadable expires", { { "expires", "0" } }, 0 },
        { "nothing said", {}, TileDiskCache::defaultLifetimeSeconds },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> expiry = TileDiskCache::expiry(c.headers, kNow);
        // Must be an ASSERT: it ends the test on a mismatch, and the comparison below dereferences
        // both optionals after looking at just one.
        ASSERT_EQ(expiry.has_value(), c.secondsFromNow.has_value());
        if (expiry) {
            EXPECT_EQ(kNow.secsTo(*expiry), *c.secondsFromNow);
        }
    }
}

TEST(TileDiskCache, StoredTileReadsBackWithItsValidators)
{
    QTemporaryDir dir;
    const TileDiskCache cache(dir.path());
    const TileKey key { 3, 4, 5 };
    EXPECT_FALSE(cache.load(key));
    ASSERT_TRUE(cache.store(key, { "tile-bytes", kNow.addSecs(60), "\"abc\"", "Wed, 31 Dec 2025 13:00:00 GMT" }));
    const auto entry = cache.load(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->data, QByteArray("tile-bytes"));
    EXPECT_EQ(entry->expires, kNow.addSecs(60));
    EXPECT_EQ(entry->etag, QByteArray("\"abc\""));
    EXPECT_EQ(entry->lastModified, QByteArray("Wed, 31 Dec 2025 13:00:00 GMT"));
    EXPECT_TRUE(entry->isFresh(kNow));
    // The expiry moment itself already counts as stale.
    EXPECT_FALSE(entry->isFresh(kNow.addSecs(60)));
    EXPECT_FALSE(cache.load({ 3, 4, 6 }));
    cache.remove(key);
    EXPECT_FALSE(cache.load(key));
}

TEST(TileDiskCache, IncompleteEntriesAndKeysOutsideThePyramidAreMisses)
{
    QTemporaryDir dir;
    const TileDiskCache cache(dir.path());
    ASSERT_TRUE(cache.store({ 1, 0, 0 }, { "x", kNow, {}, {} }));
    // Metadata sits in its own file at zoom/x/y.json; once it is gone the entry has no expiry to
    // judge by and must not load.
    QFile::remove(dir.path() + QStringLiteral("/1/0/0.json"));
    EXPECT_FALSE(cache.load({ 1, 0, 0 }));
    // Zoom 1 is two tiles wide, so x may be 0 or 1 and 2 is refused.
    EXPECT_FALSE(cache.store({ 1, 2, 0 }, { "x", kNow, {}, {} }));
    EXPECT_FALSE(cache.load({ -1, 0, 0 }));
}

TEST(TileDiskCache, EachTileAddressGetsItsOwnFolderUnderTheCacheLocation)
{
    const QString a = TileDiskCache::defaultDirectory(QStringLiteral("https://a.example/{z}/{x}/{y}.png"));
    const QString b = TileDiskCache::defaultDirectory(QStringLiteral("https://b.example/{z}/{x}/{y}.png"));
    EXPECT_NE(a, b);
    // Relies on XDG_CACHE_HOME being set for the test run, as the expected prefix is built from
    // it.
    EXPECT_TRUE(a.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Tesmora/tiles/")))
        << a.toStdString();
}

TEST(TileDiskCache, TilesInTheEarlierPlaceMoveOnce)
{
    QTemporaryDir home;
    const QString oldTiles = home.filePath(QStringLiteral("Tesmora/Tesmora/tiles"));
    const QString newTiles = home.filePath(QStringLiteral("Tesmora/tiles"));
    ASSERT_TRUE(TileDiskCache(oldTiles + QStringLiteral("/t")).store({ 1, 0, 0 }, { "x", kNow, {}, {} }));
    TileDiskCache::migrateFolder(oldTiles, newTiles);
    // A miss becomes an empty Entry here, so it shows up as a failed comparison instead of a bad
    // dereference.
    EXPECT_EQ(TileDiskCache(newTiles + QStringLiteral("/t")).load({ 1, 0, 0 }).value_or(TileDiskCache::Entry {}).data,
        QByteArray("x"));
    // Moving the tiles must also clear away the parent folder that is left empty.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Tesmora/Tesmora"))));

    // Both there: the old copy only takes room, the new one is kept as it is.
    ASSERT_TRUE(TileDiskCache(oldTiles + QStringLiteral("/t")).store({ 1, 0, 0 }, { "old", kNow, {}, {} }));
    // The destination now exists with "x" in it, so the same call has to drop the old tree without
    // overwriting.
    TileDiskCache::migrateFolder(oldTiles, newTiles);
    EXPECT_EQ(TileDiskCache(newTiles + QStringLiteral("/t")).load({ 1, 0, 0 }).value_or(TileDiskCache::Entry {}).data,
        QByteArray("x"));
    EXPECT_FALSE(QFileInfo::exists(oldTiles));
}
