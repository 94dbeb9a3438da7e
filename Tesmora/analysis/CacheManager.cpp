#include "Tesmora/analysis/CacheManager.h"

#include "Tesmora/platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace {

enum class FileState { missing, unreadable, read };

// The entries of a cache file; one bad entry makes the whole file unreadable.
FileState readEntries(const QString &path, QHash<QString, GeminiResult> *entries)
{
    QFile file(path);
    if (!file.exists())
        return FileState::missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return FileState::unreadable;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return FileState::unreadable;
    QHash<QString, GeminiResult> loaded;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject())
            return FileState::unreadable;
        Outcome<GeminiResult> entry = GeminiResult::fromJson(it.value().toObject());
        if (!entry)
            return FileState::unreadable;
        loaded.insert(it.key(), std::move(entry).value());
    }
    *entries = std::move(loaded);
    return FileState::read;
}

bool writeEntries(const QString &path, const QHash<QString, GeminiResult> &entries)
{
    QJsonObject root;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        root.insert(it.key(), it.value().toJson());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return file.commit();
}

void clearDates(GeminiResult &entry)
{
    entry.date.reset();
    entry.dateCertainty.reset();
    entry.dateAnalyzed = false;
}

void clearLocation(GeminiResult &entry)
{
    entry.place.reset();
    entry.locationCertainty.reset();
    entry.latitude.reset();
    entry.longitude.reset();
    entry.locationAnalyzed = false;
}

// Another running instance may be saving the same file; its lock is older than this only when
// that instance hangs or died without removing it (QLockFile also sees a dead owner at once).
constexpr int lockWaitMs = 10000;

} // namespace

QString CacheManager::defaultFilePath()
{
    return AppPaths::dataFolder() + QStringLiteral("/metadata_cache.json");
}

CacheManager &CacheManager::shared()
{
    // Earlier versions kept the file in AppDataLocation, which repeats the application's name
    // under the organisation's ("Tesmora/Tesmora").
    static CacheManager instance([] {
        migrateFile(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/metadata_cache.json"),
            defaultFilePath());
        return defaultFilePath();
    }());
    return instance;
}

void CacheManager::migrateFile(const QString &oldPath, const QString &newPath)
{
    if (oldPath == newPath || !QFile::exists(oldPath))
        return;
    QDir().mkpath(QFileInfo(newPath).absolutePath());
    QLockFile lock(newPath + QLatin1String(lockSuffix));
    lock.tryLock(lockWaitMs);
    if (!QFile::exists(newPath)) {
        if (QFile::rename(oldPath, newPath))
            QDir().rmdir(QFileInfo(oldPath).absolutePath());
        return;
    }
    // Both exist (an older version ran after a newer one): the old entries join the new file
    // where it has none of its own, and the old file goes only once the new one holds them.
    QHash<QString, GeminiResult> old;
    QHash<QString, GeminiResult> current;
    if (readEntries(oldPath, &old) != FileState::read || readEntries(newPath, &current) != FileState::read)
        return;
    for (auto it = old.constBegin(); it != old.constEnd(); ++it) {
        if (!current.contains(it.key()))
            current.insert(it.key(), it.value());
    }
    if (writeEntries(newPath, current) && QFile::remove(oldPath))
        QDir().rmdir(QFileInfo(oldPath).absolutePath());
}

CacheManager::CacheManager(const QString &filePath)
    : m_filePath(filePath)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    load();
    m_saver = std::thread([this] { runSaver(); });
}

CacheManager::~CacheManager()
{
    flush();
    {
        std::lock_guard lock(m_saveMutex);
        m_stopping = true;
    }
    m_saveWake.notify_all();
    m_saver.join();
}

void CacheManager::load()
{
    // An unreadable file is moved aside by the first save, which reads the file again.
    readEntries(m_filePath, &m_cache);
}

std::optional<GeminiResult> CacheManager::get(const QString &hash) const
{
    std::shared_lock lock(m_lock);
    const auto it = m_cache.constFind(hash);
    if (it == m_cache.constEnd())
        return std::nullopt;
    return *it;
}

bool CacheManager::hasCache(const QString &hash) const
{
    std::shared_lock lock(m_lock);
    return m_cache.contains(hash);
}

qsizetype CacheManager::cacheCount() const
{
    std::shared_lock lock(m_lock);
    return m_cache.size();
}

void CacheManager::set(const QString &hash, const GeminiResult &result)
{
    std::unique_lock lock(m_lock);
    m_cache.insert(hash, result);
    m_changed.insert(hash);
    changed();
}

void CacheManager::invalidateCache(const QString &hash)
{
    if (hash.isEmpty())
        return;
    std::unique_lock lock(m_lock);
    m_cache.remove(hash);
    m_changed.insert(hash);
    changed();
}

void CacheManager::clearCache()
{
    std::unique_lock lock(m_lock);
    m_cache.clear();
    m_changed.clear();
    m_ops.clear();
    m_clearPending = true;
    changed();
}

void CacheManager::clearDateCache()
{
    clearHalf(Op::clearDates);
}

void CacheManager::clearLocationCache()
{
    clearHalf(Op::clearLocations);
}

void CacheManager::apply(Op op, GeminiResult &entry)
{
    op == Op::clearDates ? clearDates(entry) : clearLocation(entry);
}

void CacheManager::clearHalf(Op op)
{
    std::unique_lock lock(m_lock);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        apply(op, it.value());
        m_changed.insert(it.key());
    }
    // Entries other instances saved get the same clear when this instance next saves.
    m_ops.append(op);
    changed();
}

void CacheManager::changed()
{
    {
        std::lock_guard lock(m_saveMutex);
        ++m_generation;
    }
    m_saveWake.notify_one();
}

void CacheManager::flush()
{
    std::unique_lock lock(m_saveMutex);
    m_saveDone.wait(lock, [this] { return m_savedGeneration == m_generation; });
}

void CacheManager::runSaver()
{
    for (;;) {
        {
            std::unique_lock lock(m_saveMutex);
            m_saveWake.wait(lock, [this] { return m_stopping || m_savedGeneration != m_generation; });
            if (m_savedGeneration == m_generation && m_stopping)
                return;
        }
        Changes changes;
        quint64 generation = 0;
        {
            // The generation is read with the changes it belongs to: changes bump it while they
            // hold m_lock exclusively.
            std::unique_lock lock(m_lock);
            for (const QString &key : std::as_const(m_changed)) {
                const auto it = m_cache.constFind(key);
                changes.entries.insert(key, it == m_cache.constEnd() ? std::nullopt : std::optional(*it));
            }
            changes.ops = std::exchange(m_ops, {});
            changes.clearFirst = std::exchange(m_clearPending, false);
            m_changed.clear();
            std::lock_guard saveLock(m_saveMutex);
            generation = m_generation;
        }
        const std::optional<QHash<QString, GeminiResult>> saved = save(changes);
        if (saved) {
            // What other instances saved meanwhile becomes ours too, except where this instance
            // changed something since (or cleared the whole cache, which the next save does).
            std::unique_lock lock(m_lock);
            if (!m_clearPending && m_ops.isEmpty()) {
                for (auto it = m_cache.begin(); it != m_cache.end();) {
                    if (!saved->contains(it.key()) && !m_changed.contains(it.key()))
                        it = m_cache.erase(it);
                    else
                        ++it;
                }
                for (auto it = saved->constBegin(); it != saved->constEnd(); ++it) {
                    if (!m_changed.contains(it.key()))
                        m_cache.insert(it.key(), it.value());
                }
            }
        }
        {
            std::lock_guard lock(m_saveMutex);
            m_savedGeneration = generation;
        }
        m_saveDone.notify_all();
    }
}

std::optional<QHash<QString, GeminiResult>> CacheManager::save(const Changes &changes)
{
    // Other instances save under the same lock: each reads the file again and lays its own
    // changes over it, so no instance's entries are lost to another's save.
    QLockFile lock(m_filePath + QLatin1String(lockSuffix));
    lock.tryLock(lockWaitMs);

    QHash<QString, GeminiResult> entries;
    // A file that cannot be read is moved aside, never overwritten, also by a clear.
    if (readEntries(m_filePath, &entries) == FileState::unreadable && !moveCorruptFileAside())
        return std::nullopt;
    if (changes.clearFirst) {
        entries.clear();
    } else {
        for (const Op op : changes.ops) {
            for (auto it = entries.begin(); it != entries.end(); ++it)
                apply(op, it.value());
        }
    }
    for (auto it = changes.entries.constBegin(); it != changes.entries.constEnd(); ++it) {
        if (it.value())
            entries.insert(it.key(), *it.value());
        else
            entries.remove(it.key());
    }

    if (changes.clearFirst && entries.isEmpty()) {
        if (QFile::remove(m_filePath) || !QFile::exists(m_filePath))
            return entries;
        // The old entries would be loaded again at the next start. A folder that refuses the
        // delete usually refuses the temporary file of an atomic save too, so the empty cache
        // goes straight into the file.
        QFile file(m_filePath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("{}");
        return entries;
    }
    if (!writeEntries(m_filePath, entries))
        return std::nullopt;
    return entries;
}

bool CacheManager::moveCorruptFileAside()
{
    if (!QFile::exists(m_filePath))
        return true;
    QString target = m_filePath + QLatin1String(corruptSuffix);
    for (int n = 2; QFile::exists(target); ++n)
        target = m_filePath + QLatin1String(corruptSuffix) + QLatin1Char('-') + QString::number(n);
    return QFile::rename(m_filePath, target);
}

std::optional<QString> CacheManager::computeHash(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    constexpr qint64 chunkSize = 65536;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), chunkSize);
        // A digest of the bytes before a read error would key the cache by content that is
        // not the file's.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}
