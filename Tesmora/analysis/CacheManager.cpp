#include "Tesmora/analysis/CacheManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <memory>

CacheManager &CacheManager::shared()
{
    static CacheManager instance(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/metadata_cache.json"));
    return instance;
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
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_moveAsidePending = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_moveAsidePending = true;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_moveAsidePending = true;
        return;
    }
    // One bad entry discards the whole file's content.
    QHash<QString, GeminiResult> loaded;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject()) {
            m_moveAsidePending = true;
            return;
        }
        Outcome<GeminiResult> entry = GeminiResult::fromJson(it.value().toObject());
        if (!entry) {
            m_moveAsidePending = true;
            return;
        }
        loaded.insert(it.key(), std::move(entry).value());
    }
    m_cache = std::move(loaded);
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
    changed(true);
}

void CacheManager::invalidateCache(const QString &hash)
{
    if (hash.isEmpty())
        return;
    std::unique_lock lock(m_lock);
    m_cache.remove(hash);
    changed(true);
}

void CacheManager::clearCache()
{
    std::unique_lock lock(m_lock);
    m_cache.clear();
    changed(false);
}

void CacheManager::clearDateCache()
{
    std::unique_lock lock(m_lock);
    for (GeminiResult &entry : m_cache) {
        entry.date.reset();
        entry.dateCertainty.reset();
        entry.dateAnalyzed = false;
    }
    changed(true);
}

void CacheManager::clearLocationCache()
{
    std::unique_lock lock(m_lock);
    for (GeminiResult &entry : m_cache) {
        entry.place.reset();
        entry.locationCertainty.reset();
        entry.latitude.reset();
        entry.longitude.reset();
        entry.locationAnalyzed = false;
    }
    changed(true);
}

void CacheManager::changed(bool fileShouldExist)
{
    m_fileShouldExist = fileShouldExist;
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
        QHash<QString, GeminiResult> snapshot;
        bool fileShouldExist = true;
        quint64 generation = 0;
        {
            // The generation is read with the state it belongs to: changes bump it while they
            // hold m_lock exclusively.
            std::shared_lock lock(m_lock);
            snapshot = m_cache;
            fileShouldExist = m_fileShouldExist;
            std::lock_guard saveLock(m_saveMutex);
            generation = m_generation;
        }
        writeSnapshot(snapshot, fileShouldExist);
        {
            std::lock_guard lock(m_saveMutex);
            m_savedGeneration = generation;
        }
        m_saveDone.notify_all();
    }
}

void CacheManager::writeSnapshot(const QHash<QString, GeminiResult> &cache, bool fileShouldExist)
{
    if (m_moveAsidePending && !moveCorruptFileAside())
        return;
    if (!fileShouldExist) {
        if (QFile::remove(m_filePath) || !QFile::exists(m_filePath))
            return;
        // The old entries would be loaded again at the next start. A folder that refuses the
        // delete usually refuses the temporary file of an atomic save too, so the empty cache
        // goes straight into the file.
        QFile file(m_filePath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("{}");
        return;
    }
    QJsonObject root;
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it)
        root.insert(it.key(), it.value().toJson());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    file.commit();
}

bool CacheManager::moveCorruptFileAside()
{
    if (!QFile::exists(m_filePath)) {
        m_moveAsidePending = false;
        return true;
    }
    QString target = m_filePath + QLatin1String(corruptSuffix);
    for (int n = 2; QFile::exists(target); ++n)
        target = m_filePath + QLatin1String(corruptSuffix) + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_filePath, target))
        return false;
    m_moveAsidePending = false;
    return true;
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
