/*
 * Keeps each tile as a pair of files, the image bytes in z/x/y.tile and the expiry and validators
 * in z/x/y.json beside it. A caller turns response headers into a moment with expiry(), puts that
 * in an Entry and hands it to store(); load() gives the Entry back, expired or not, and leaves
 * that judgement to isFresh(). Unless both files open and the metadata names an expiry, load()
 * reports a miss. The object holds nothing but its directory and takes no locks.
 */
#include "Tesmora/maps/TileDiskCache.h"

#include "Tesmora/platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

#include <mutex>

namespace {

// The one date form servers send (RFC 9110's IMF-fixdate); anything else reads as invalid.
QDateTime httpDate(const QByteArray &value)
{
    const QString text = QString::fromLatin1(value.trimmed());
    if (text.size() != 29 || !text.endsWith(QLatin1String(" GMT")))
        return {};
    QDateTime date = QLocale::c().toDateTime(text.left(25), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    // The parse gives local time, so the same digits are rebuilt as UTC rather than converted;
    // otherwise the result would be off by the machine's UTC offset.
    if (date.isValid())
        date = QDateTime(date.date(), date.time(), QTimeZone::utc());
    return date;
}

} // namespace

TileDiskCache::TileDiskCache(QString directory)
    : m_directory(std::move(directory))
{
}

void TileDiskCache::migrateFolder(const QString &oldTiles, const QString &newTiles)
{
    QDir old(oldTiles);
    if (oldTiles == newTiles || !old.exists())
        return;
    QDir().mkpath(QFileInfo(newTiles).absolutePath());
    // Tiles can be fetched again: when both folders exist the old one only takes room.
    if (QFileInfo::exists(newTiles) || !QDir().rename(oldTiles, newTiles))
        old.removeRecursively();
    // rmdir() refuses a folder that still holds something, so anything else kept beside the old
    // tiles survives.
    QDir().rmdir(QFileInfo(oldTiles).absolutePath());
}

QString TileDiskCache::defaultDirectory(const QString &urlTemplate)
{
    const QString tiles = AppPaths::cacheFolder() + QStringLiteral("/tiles");
    // Earlier versions kept the tiles under CacheLocation, which repeats the application's name.
    static std::once_flag moved;
    // The move comes before the new path is handed out: a cache that had already created the new
    // folder would make migrateFolder() delete the old tiles instead of moving them.
    std::call_once(moved, [&tiles] {
        migrateFolder(
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tiles"), tiles);
    });
    const QByteArray hash = QCryptographicHash::hash(urlTemplate.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return tiles + QLatin1Char('/') + QString::fromLatin1(hash);
}

QString TileDiskCache::pathFor(const TileKey &key, const char *suffix) const
{
    return QStringLiteral("%1/%2/%3/%4.%5")
        .arg(m_directory)
        .arg(key.z)
        .arg(key.x)
        .arg(key.y)
        .arg(QLatin1String(suffix));
}

std::optional<TileDiskCache::Entry> TileDiskCache::load(const TileKey &key) const
{
    if (!key.isValid())
        return std::nullopt;
    QFile meta(pathFor(key, "json"));
    QFile data(pathFor(key, "tile"));
    if (!meta.open(QIODevice::ReadOnly) || !data.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON, or JSON cut off at 4096 bytes, parses to an empty object and so ends as a miss
    // at the check for expires below.
    const QJsonObject object = QJsonDocument::fromJson(meta.read(4096)).object();
    Entry entry;
    entry.expires = QDateTime::fromMSecsSinceEpoch(qint64(object.value(QLatin1String("expires")).toDouble()), Qt::UTC);
    entry.etag = object.value(QLatin1String("etag")).toString().toLatin1();
    entry.lastModified = object.value(QLatin1String("lastModified")).toString().toLatin1();
    // A tile is a few tens of KB; anything far larger is not one of ours.
    if (data.size() > 4 * 1024 * 1024)
        return std::nullopt;
    entry.data = data.readAll();
    if (entry.data.isEmpty() || !object.contains(QLatin1String("expires")))
        return std::nullopt;
    return entry;
}

bool TileDiskCache::store(const TileKey &key, const Entry &entry) const
{
    if (!key.isValid() || !QDir().mkpath(QFileInfo(pathFor(key, "tile")).path()))
        return false;
    // The body is committed before the metadata: for a tile not stored before, a failure in
    // between leaves a .tile without its .json, which load() ignores.
    QSaveFile data(pathFor(key, "tile"));
    if (!data.open(QIODevice::WriteOnly) || data.write(entry.data) != entry.data.size() || !data.commit())
        return false;
    QJsonObject object;
    object.insert(QLatin1String("expires"), double(entry.expires.toMSecsSinceEpoch()));
    object.insert(QLatin1String("etag"), QString::fromLatin1(entry.etag));
    object.insert(QLatin1String("lastModified"), QString::fromLatin1(entry.lastModified));
    QSaveFile meta(pathFor(key, "json"));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return meta.open(QIODevice::WriteOnly) && meta.write(json) == json.size() && meta.commit();
}

void TileDiskCache::remove(const TileKey &key) const
{
    QFile::remove(pathFor(key, "json"));
    QFile::remove(pathFor(key, "tile"));
}

std::optional<QDateTime> TileDiskCache::expiry(const QHash<QByteArray, QByteArray> &headers, const QDateTime &now)
{
    std::optional<qint64> maxAge;
    for (QByteArray directive : headers.value("cache-control").split(',')) {
        directive = directive.trimmed().toLower();
        if (directive == "no-store")
            return std::nullopt;
        if (directive == "no-cache")
            return now;
        // max-age is noted and the loop goes on, so a no-store or no-cache further along still
        // decides.
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = directive.mid(8).trimmed().replace('"', "").toLongLong(&ok);
            // An unreadable or negative value becomes 0, which expires the tile at once instead of
            // falling through to Expires or the default.
            maxAge = ok && seconds > 0 ? seconds : 0;
        }
    }
    if (maxAge) {
        bool ok = false;
        const qint64 age = headers.value("age").trimmed().toLongLong(&ok);
        // With max-age=600 and Age 100 the tile has 500 seconds left; with Age 700 the difference
        // is held at 0 and it expires now.
        return now.addSecs(std::max<qint64>(0, *maxAge - (ok && age > 0 ? age : 0)));
    }
    if (headers.contains("expires")) {
        const QDateTime expires = httpDate(headers.value("expires"));
        if (!expires.isValid())
            return now;
        // Measured against the server's own clock when it sent one, so a skewed local clock
        // neither keeps tiles for ever nor throws them away at once.
        const QDateTime served = httpDate(headers.value("date"));
        // An Expires one hour after Date gives 3600 seconds from the local now, even when the
        // local clock is a day off.
        const qint64 lifetime = expires.toSecsSinceEpoch() - (served.isValid() ? served : now).toSecsSinceEpoch();
        return now.addSecs(std::max<qint64>(0, lifetime));
    }
    return now.addSecs(defaultLifetimeSeconds);
}
