#include "Tesmora/analysis/CacheManager.h"

#include "Tesmora/platform/AppPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

// Tells the objects that asked before the store was open that it is.
class CacheOpenSignal : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

namespace {

// Something at `path` that is neither a regular file nor a link to one: a folder, a link to
// nothing (or a loop of links), a FIFO, a socket, a device. Looked at without opening it, since
// opening a FIFO waits for a writer. Nothing there, or a link that cannot be followed for want of
// permission, is not such a thing: the open says what it is.
bool holdsNonFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode) && ::stat(name.constData(), &status) != 0)
        return errno != EACCES;
    return !S_ISREG(status.st_mode);
}

enum class FileState { missing, unreadable, read };

// The entries of a cache file of earlier versions; one bad entry makes the whole file unreadable.
FileState readEntries(const QString &path, QHash<QString, GeminiResult> *entries)
{
    QFile file(path);
    if (!file.exists())
        return FileState::missing;
    if (holdsNonFile(path) || !file.open(QIODevice::ReadOnly))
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

QByteArray recordText(const GeminiResult &result)
{
    return QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact);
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

// Another running instance may hold the store's write lock (or, for a file of earlier versions,
// its lock file); longer than this only when it hangs.
constexpr int lockWaitMs = 10000;

// Whether anything at all is at `path`, a link to nothing included.
bool taken(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The first name free of `path` + `suffix`, `path` + `suffix` + "-2", ...
QString freeName(const QString &path, const char *suffix)
{
    QString target = path + QLatin1String(suffix);
    for (int n = 2; taken(target); ++n)
        target = path + QLatin1String(suffix) + QLatin1Char('-') + QString::number(n);
    return target;
}

// Renames whatever is at `from` (a link itself, not its target) to `to`, never replacing what is
// there. QFile::rename will not move a link to nothing, and may copy where it cannot rename.
bool moveTo(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: `to` was found free a moment before.
    return (errno == EINVAL || errno == ENOSYS) && !taken(to) && std::rename(source.constData(), target.constData()) == 0;
}

bool damaged(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        m_code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return m_code == SQLITE_OK; }
    int code() const { return m_code; }
    sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3_stmt *m_statement = nullptr;
    int m_code = SQLITE_OK;
};

// Texts are always bound, never spliced into the SQL.
void bindText(sqlite3_stmt *statement, int index, const QByteArray &utf8)
{
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Runs a statement to its end; its result code (SQLITE_DONE when it ran).
int runSql(sqlite3 *db, const char *sql)
{
    Statement statement(db, sql);
    if (!statement.prepared())
        return statement.code();
    int code;
    do
        code = sqlite3_step(statement.get());
    while (code == SQLITE_ROW);
    return code;
}

// The first column of the first row as text, or nothing.
std::optional<QByteArray> firstText(sqlite3 *db, const char *sql, int *code)
{
    Statement statement(db, sql);
    *code = statement.code();
    if (!statement.prepared())
        return std::nullopt;
    *code = sqlite3_step(statement.get());
    if (*code != SQLITE_ROW)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0)));
}

// One row per content hash; the record is the verdict's JSON form.
constexpr const char *schemaSql = "CREATE TABLE IF NOT EXISTS verdicts (hash TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL)";
constexpr const char *selectRecordSql = "SELECT record FROM verdicts WHERE hash = ?1";
constexpr const char *selectExistsSql = "SELECT 1 FROM verdicts WHERE hash = ?1";
constexpr const char *selectCountSql = "SELECT count(*) FROM verdicts";

// A content hash as its 32 bytes; nothing for any other text (upper-case digits included, which
// are another key).
std::optional<std::array<unsigned char, 32>> digestOf(const QString &hash)
{
    if (hash.size() != 64)
        return std::nullopt;
    std::array<unsigned char, 32> digest {};
    for (int i = 0; i < 64; ++i) {
        const char16_t c = hash[i].unicode();
        int value;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (c >= u'a' && c <= u'f')
            value = c - u'a' + 10;
        else
            return std::nullopt;
        digest[size_t(i / 2)] = static_cast<unsigned char>(digest[size_t(i / 2)] << 4 | value);
    }
    return digest;
}

} // namespace

QString CacheManager::defaultStorePath()
{
    return AppPaths::dataFolder() + QStringLiteral("/metadata_cache.sqlite");
}

QString CacheManager::legacyFilePath()
{
    return AppPaths::dataFolder() + QStringLiteral("/metadata_cache.json");
}

CacheManager &CacheManager::shared()
{
    // Earlier versions kept the file in AppDataLocation, which repeats the application's name
    // under the organisation's ("Tesmora/Tesmora"); it comes to the data folder first, and the
    // store takes it over from there.
    static CacheManager instance([] {
        migrateFile(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/metadata_cache.json"),
            legacyFilePath());
        return defaultStorePath();
    }(),
        legacyFilePath());
    return instance;
}

void CacheManager::migrateFile(const QString &oldPath, const QString &newPath)
{
    if (oldPath == newPath || !QFile::exists(oldPath))
        return;
    QDir().mkpath(QFileInfo(newPath).absolutePath());
    QLockFile lock(newPath + QStringLiteral(".lock"));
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

CacheManager::CacheManager(const QString &storePath, const QString &legacyPath)
    : m_storePath(storePath)
    , m_legacyPath(legacyPath)
    , m_openSignal(std::make_unique<CacheOpenSignal>())
{
    m_thread = std::thread([this] { run(); });
}

CacheManager::~CacheManager()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The writer commits what is queued before it ends.
    m_thread.join();
    closeConnections();
}

// --- The index of stored hashes

size_t CacheManager::DigestHash::operator()(const Digest &digest) const noexcept
{
    // The bytes of a SHA-256 are spread evenly already.
    size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

bool CacheManager::Index::contains(const QString &hash) const
{
    if (const std::optional<Digest> digest = digestOf(hash))
        return digests.count(*digest) != 0;
    return otherKeys.contains(hash);
}

void CacheManager::Index::insert(const QString &hash)
{
    if (const std::optional<Digest> digest = digestOf(hash))
        digests.insert(*digest);
    else
        otherKeys.insert(hash);
}

void CacheManager::Index::remove(const QString &hash)
{
    if (const std::optional<Digest> digest = digestOf(hash))
        digests.erase(*digest);
    else
        otherKeys.remove(hash);
}

void CacheManager::indexChange(const Change &change, Index *dropped)
{
    if (change.kind == Change::set) {
        m_index.insert(change.hash);
    } else if (change.kind == Change::remove) {
        m_index.remove(change.hash);
    } else if (change.kind == Change::clearAll) {
        // Freeing 100,000 entries takes a while; not under the lock.
        std::swap(dropped->digests, m_index.digests);
        std::swap(dropped->otherKeys, m_index.otherKeys);
        m_index.digests.clear();
        m_index.otherKeys.clear();
    }
}

std::optional<qint64> CacheManager::dataVersion()
{
    std::unique_lock readLock(m_readLock, std::defer_lock);
    if (m_inMemory)
        readLock.lock();
    if (!m_writer)
        return std::nullopt;
    Statement statement(m_writer, "PRAGMA data_version");
    if (!statement.prepared() || sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

void CacheManager::reloadIndex()
{
    Index loaded;
    std::optional<qint64> version;
    {
        std::unique_lock readLock(m_readLock, std::defer_lock);
        if (m_inMemory)
            readLock.lock();
        if (!m_writer)
            return;
        // The version and the hashes in one read transaction, so a change between them is seen
        // again next time rather than missed.
        const bool transaction = runSql(m_writer, "BEGIN") == SQLITE_DONE;
        Statement count(m_writer, selectCountSql);
        if (count.prepared() && sqlite3_step(count.get()) == SQLITE_ROW)
            loaded.digests.reserve(size_t(sqlite3_column_int64(count.get(), 0)) * 5 / 4);
        sqlite3_reset(count.get());
        Statement pragma(m_writer, "PRAGMA data_version");
        if (pragma.prepared() && sqlite3_step(pragma.get()) == SQLITE_ROW)
            version = sqlite3_column_int64(pragma.get(), 0);
        sqlite3_reset(pragma.get());
        Statement select(m_writer, "SELECT hash FROM verdicts");
        int code = select.code();
        if (select.prepared()) {
            while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0));
                loaded.insert(QString::fromUtf8(text, sqlite3_column_bytes(select.get(), 0)));
            }
            sqlite3_reset(select.get());
        }
        if (transaction)
            runSql(m_writer, "COMMIT");
        // A store that cannot be read keeps the index there is; the check or the next commit
        // deals with the store.
        if (code != SQLITE_DONE)
            return;
    }
    Index dropped;
    {
        std::lock_guard lock(m_lock);
        std::swap(loaded.digests, m_index.digests);
        std::swap(loaded.otherKeys, m_index.otherKeys);
        for (const Change &change : m_queued)
            indexChange(change, &dropped);
    }
    m_indexedVersion = version;
}

// --- Reads

void CacheManager::waitOpen() const
{
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [this] { return m_open; });
}

bool CacheManager::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_open;
}

void CacheManager::whenOpen(QObject *context, std::function<void()> then) const
{
    std::unique_lock lock(m_lock);
    if (m_open) {
        lock.unlock();
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    // Connected before the writer can mark the store open, so the signal cannot pass it by.
    QObject::connect(m_openSignal.get(), &CacheOpenSignal::opened, context, std::move(then),
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

std::vector<CacheManager::Change> CacheManager::queuedFor(const QString &hash) const
{
    std::vector<Change> found;
    std::lock_guard lock(m_lock);
    for (const Change &change : m_queued) {
        if (change.kind == Change::clearAll || change.kind == Change::clearDates
            || change.kind == Change::clearLocations || change.hash == hash)
            found.push_back(change);
    }
    return found;
}

// A read lays the changes still queued over the store. It takes them before it reads the store,
// so a change that left the queue meanwhile is in what it reads; one that is in both comes
// twice, which changes nothing: a set, a removal or a clear gives the same entry again, and the
// half-clears give the same entry however often they come.
std::optional<GeminiResult> CacheManager::get(const QString &hash) const
{
    waitOpen();
    const std::vector<Change> changes = queuedFor(hash);
    std::optional<GeminiResult> entry;
    size_t from = 0;
    for (size_t i = changes.size(); i-- > 0;) {
        if (changes[i].kind == Change::set || changes[i].kind == Change::remove || changes[i].kind == Change::clearAll) {
            if (changes[i].kind == Change::set)
                entry = changes[i].result;
            from = i + 1;
            break;
        }
    }
    if (from == 0) {
        if (const std::optional<QByteArray> record = readRecord(hash)) {
            Outcome<GeminiResult> decoded = GeminiResult::fromJsonText(*record);
            if (decoded)
                entry = std::move(decoded).value();
        }
    }
    for (size_t i = from; i < changes.size() && entry; ++i) {
        if (changes[i].kind == Change::clearDates)
            clearDates(*entry);
        else if (changes[i].kind == Change::clearLocations)
            clearLocation(*entry);
    }
    return entry;
}

bool CacheManager::hasCache(const QString &hash) const
{
    waitOpen();
    const std::vector<Change> changes = queuedFor(hash);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (it->kind == Change::set)
            return true;
        if (it->kind == Change::remove || it->kind == Change::clearAll)
            return false;
    }
    return storeHas(hash);
}

std::optional<bool> CacheManager::hasCacheIfOpen(const QString &hash) const
{
    std::lock_guard lock(m_lock);
    if (!m_open)
        return std::nullopt;
    return m_index.contains(hash);
}

qsizetype CacheManager::cacheCount() const
{
    waitOpen();
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_lock);
        changes.assign(m_queued.begin(), m_queued.end());
    }
    // Whether each key that a queued change sets or removes is there after the changes.
    QHash<QString, bool> present;
    bool cleared = false;
    for (const Change &change : changes) {
        if (change.kind == Change::clearAll) {
            present.clear();
            cleared = true;
        } else if (change.kind == Change::set || change.kind == Change::remove) {
            present.insert(change.hash, change.kind == Change::set);
        }
    }
    qsizetype count = 0;
    for (auto it = present.cbegin(); it != present.cend(); ++it)
        count += it.value();
    if (cleared)
        return count;

    // The store's count without those keys, in one read transaction so both parts agree.
    std::lock_guard lock(m_readLock);
    if (!m_reader)
        return count;
    const bool transaction = runSql(m_reader, "BEGIN") == SQLITE_DONE;
    if (sqlite3_step(m_selectCount) == SQLITE_ROW)
        count += sqlite3_column_int64(m_selectCount, 0);
    sqlite3_reset(m_selectCount);
    for (auto it = present.cbegin(); it != present.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        bindText(m_selectExists, 1, key);
        if (sqlite3_step(m_selectExists) == SQLITE_ROW)
            --count;
        sqlite3_reset(m_selectExists);
    }
    sqlite3_clear_bindings(m_selectExists);
    if (transaction)
        runSql(m_reader, "COMMIT");
    return count;
}

std::optional<QByteArray> CacheManager::readRecord(const QString &hash) const
{
    const QByteArray key = hash.toUtf8();
    std::lock_guard lock(m_readLock);
    if (!m_reader)
        return std::nullopt;
    std::optional<QByteArray> record;
    bindText(m_selectRecord, 1, key);
    if (sqlite3_step(m_selectRecord) == SQLITE_ROW) {
        record = QByteArray(reinterpret_cast<const char *>(sqlite3_column_blob(m_selectRecord, 0)),
            sqlite3_column_bytes(m_selectRecord, 0));
    }
    sqlite3_reset(m_selectRecord);
    sqlite3_clear_bindings(m_selectRecord);
    return record;
}

bool CacheManager::storeHas(const QString &hash) const
{
    const QByteArray key = hash.toUtf8();
    std::lock_guard lock(m_readLock);
    if (!m_reader)
        return false;
    bindText(m_selectExists, 1, key);
    const bool found = sqlite3_step(m_selectExists) == SQLITE_ROW;
    sqlite3_reset(m_selectExists);
    sqlite3_clear_bindings(m_selectExists);
    return found;
}

// --- Changes

void CacheManager::queue(Change change)
{
    Index dropped;
    {
        std::lock_guard lock(m_lock);
        indexChange(change, &dropped);
        m_queued.push_back(std::move(change));
    }
    m_wake.notify_one();
}

void CacheManager::set(const QString &hash, const GeminiResult &result)
{
    // Kept as the store will give it back (a coordinate without a JSON form is left out), so a
    // read answers the same before and after the commit.
    Outcome<GeminiResult> stored = GeminiResult::fromJson(result.toJson());
    queue({ Change::set, hash, stored ? std::move(stored).value() : result });
}

void CacheManager::invalidateCache(const QString &hash)
{
    if (hash.isEmpty())
        return;
    queue({ Change::remove, hash, {} });
}

void CacheManager::clearCache()
{
    queue({ Change::clearAll, {}, {} });
}

void CacheManager::clearDateCache()
{
    queue({ Change::clearDates, {}, {} });
}

void CacheManager::clearLocationCache()
{
    queue({ Change::clearLocations, {}, {} });
}

void CacheManager::flush()
{
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [this] { return m_checkDone && m_queued.empty(); });
}

// --- The writer thread

void CacheManager::run()
{
    open();
    reloadIndex();
    {
        std::lock_guard lock(m_lock);
        m_open = true;
    }
    m_done.notify_all();
    Q_EMIT m_openSignal->opened();
    // The full check reads the whole store (0.1-0.2 s at 100,000 entries), so it runs once
    // the store answers; reads meanwhile see what they can read. Changes wait for it.
    if (!m_inMemory && !m_checked && check() == OpenResult::damaged) {
        replaceDamagedStore();
        reloadIndex();
    }
    {
        std::lock_guard lock(m_lock);
        m_checkDone = true;
    }
    m_done.notify_all();

    for (;;) {
        std::vector<Change> batch;
        {
            std::unique_lock lock(m_lock);
            // Idle, it looks now and then whether another instance changed the store, for the
            // index.
            const bool woken = m_wake.wait_for(lock, std::chrono::milliseconds(indexRefreshMs),
                [this] { return m_stopping || !m_queued.empty(); });
            if (!woken) {
                lock.unlock();
                if (!m_inMemory && dataVersion() != m_indexedVersion)
                    reloadIndex();
                continue;
            }
            if (m_queued.empty())
                return;
            batch.assign(m_queued.begin(), m_queued.end());
        }
        // Another instance's commit since the index was read is in the reload; this batch is
        // queued still, so the index keeps it.
        if (!m_inMemory && dataVersion() != m_indexedVersion)
            reloadIndex();
        const int code = commit(batch);
        if (code != SQLITE_OK) {
            // A damaged store goes aside for a new one; any other refusal (disk full, read-only,
            // another instance holding the store past the wait) leaves the cache in memory.
            if (m_inMemory) {
                // Nothing more to fall back to; the changes are lost.
            } else if (damaged(code)) {
                replaceDamagedStore();
                reloadIndex();
                commit(batch);
            } else {
                fallBackToMemory(m_writer);
                reloadIndex();
                commit(batch);
            }
        }
        {
            std::lock_guard lock(m_lock);
            m_queued.erase(m_queued.begin(), m_queued.begin() + qsizetype(batch.size()));
        }
        m_done.notify_all();
    }
}

void CacheManager::open()
{
    const QString folder = QFileInfo(m_storePath).absolutePath();
    // A folder or another non-file in the store's place holds no verdicts, and SQLite would
    // either refuse it (the cache then in memory at every start) or create a link's target
    // wherever it points: it goes aside like a damaged store.
    OpenResult result = !QDir().mkpath(folder) ? OpenResult::unusable
        : holdsNonFile(m_storePath)            ? OpenResult::damaged
                                               : openAt(m_storePath);
    // An earlier cache file is taken over into a store known to be whole, or its entries could
    // go aside with a damaged store.
    if (result == OpenResult::open && !m_legacyPath.isEmpty() && QFile::exists(m_legacyPath))
        result = check();
    if (result == OpenResult::damaged) {
        closeConnections();
        result = moveStoreAside() ? openAt(m_storePath) : OpenResult::unusable;
        // A new store: nothing to check.
        m_checked = true;
    }
    if (result != OpenResult::open) {
        closeConnections();
        useMemory();
    }
    takeOver();
}

CacheManager::OpenResult CacheManager::check()
{
    m_checked = true;
    int code = SQLITE_OK;
    const std::optional<QByteArray> result = firstText(m_writer, "PRAGMA quick_check(1)", &code);
    if (!result)
        return damaged(code) ? OpenResult::damaged : OpenResult::unusable;
    return *result == "ok" ? OpenResult::open : OpenResult::damaged;
}

void CacheManager::replaceDamagedStore()
{
    closeConnections();
    if (!moveStoreAside() || openAt(m_storePath) != OpenResult::open) {
        closeConnections();
        useMemory();
    }
}

bool CacheManager::moveStoreAside()
{
    // Moved aside, never overwritten: the bytes may still be worth something to someone.
    const QString aside = freeName(m_storePath, corruptSuffix);
    if (!moveTo(m_storePath, aside))
        return false;
    // A journal left beside a damaged store would be replayed into the new one.
    moveTo(m_storePath + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(m_storePath + QStringLiteral("-shm"));
    return true;
}

CacheManager::OpenResult CacheManager::openAt(const QString &path)
{
    const auto failed = [](int code) { return damaged(code) ? OpenResult::damaged : OpenResult::unusable; };
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    sqlite3 *writer = nullptr;
    int code = sqlite3_open_v2(name.constData(), &writer, flags, nullptr);
    m_writer = writer;
    if (code != SQLITE_OK)
        return failed(code);
    sqlite3_busy_timeout(m_writer, lockWaitMs);
    // Looked at before anything is written, so a store moved aside keeps the bytes it had. A
    // table of that name in another shape is a store this code cannot read; pages damaged
    // further in are found by `check`.
    const std::optional<QByteArray> table
        = firstText(m_writer, "SELECT type FROM sqlite_master WHERE name = 'verdicts'", &code);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return failed(code);
    if (table) {
        Statement probe(m_writer, selectRecordSql);
        if (!probe.prepared())
            return OpenResult::damaged;
    }
    // WAL: readers go on while a change commits, and a crash never leaves half a change. A
    // file system without shared memory keeps the rollback journal, which works as well.
    // The switch takes the store alone and does not wait on its own: another instance opening
    // the store at the same moment makes it busy for a while.
    for (QElapsedTimer waited; firstText(m_writer, "PRAGMA journal_mode=WAL", &code), (code & 0xff) == SQLITE_BUSY;) {
        if (!waited.isValid())
            waited.start();
        if (waited.elapsed() > lockWaitMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (code != SQLITE_ROW)
        return failed(code);
    // Commits are not synced one by one; a power cut may cost the last answers, never the store.
    if ((code = runSql(m_writer, "PRAGMA synchronous=NORMAL")) != SQLITE_DONE)
        return failed(code);
    if ((code = runSql(m_writer, schemaSql)) != SQLITE_DONE)
        return failed(code);

    sqlite3 *reader = nullptr;
    code = sqlite3_open_v2(name.constData(), &reader, flags, nullptr);
    std::lock_guard lock(m_readLock);
    m_reader = reader;
    if (code != SQLITE_OK)
        return failed(code);
    sqlite3_busy_timeout(m_reader, lockWaitMs);
    for (auto [statement, sql] : { std::pair { &m_selectRecord, selectRecordSql },
             std::pair { &m_selectExists, selectExistsSql }, std::pair { &m_selectCount, selectCountSql } }) {
        if ((code = sqlite3_prepare_v2(m_reader, sql, -1, statement, nullptr)) != SQLITE_OK)
            return failed(code);
    }
    m_inMemory = false;
    return OpenResult::open;
}

void CacheManager::useMemory()
{
    fallBackToMemory(nullptr);
}

void CacheManager::fallBackToMemory(sqlite3 *from)
{
    sqlite3 *memory = nullptr;
    sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Everything the store holds comes along, so the cache goes on where it stood.
    if (sqlite3_backup *backup = from ? sqlite3_backup_init(memory, "main", from, "main") : nullptr) {
        sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
    }
    runSql(memory, schemaSql);
    closeConnections();
    std::lock_guard lock(m_readLock);
    m_writer = m_reader = memory;
    m_inMemory = true;
    sqlite3_prepare_v2(m_reader, selectRecordSql, -1, &m_selectRecord, nullptr);
    sqlite3_prepare_v2(m_reader, selectExistsSql, -1, &m_selectExists, nullptr);
    sqlite3_prepare_v2(m_reader, selectCountSql, -1, &m_selectCount, nullptr);
}

void CacheManager::closeConnections()
{
    std::lock_guard lock(m_readLock);
    for (sqlite3_stmt **statement : { &m_selectRecord, &m_selectExists, &m_selectCount }) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (m_reader != m_writer)
        sqlite3_close_v2(m_reader);
    sqlite3_close_v2(m_writer);
    m_reader = m_writer = nullptr;
}

void CacheManager::takeOver()
{
    if (m_legacyPath.isEmpty())
        return;
    QHash<QString, GeminiResult> entries;
    const FileState state = readEntries(m_legacyPath, &entries);
    if (state == FileState::missing)
        return;
    if (state == FileState::unreadable) {
        // As before: an undecodable cache file is moved aside, never lost or overwritten.
        moveTo(m_legacyPath, freeName(m_legacyPath, corruptSuffix));
        return;
    }
    std::unique_lock readLock(m_readLock, std::defer_lock);
    if (m_inMemory)
        readLock.lock();
    // Under the store's write lock: another instance taking the same file over waits, then
    // finds the file gone (or adds the same entries again, which keeps the store as it is).
    if (runSql(m_writer, "BEGIN IMMEDIATE") != SQLITE_DONE)
        return;
    bool written = true;
    {
        // The store's entries are newer than the file's.
        Statement insert(m_writer, "INSERT OR IGNORE INTO verdicts (hash, record) VALUES (?1, ?2)");
        written = insert.prepared();
        for (auto it = entries.constBegin(); written && it != entries.constEnd(); ++it) {
            bindText(insert.get(), 1, it.key().toUtf8());
            bindText(insert.get(), 2, recordText(it.value()));
            written = sqlite3_step(insert.get()) == SQLITE_DONE;
            sqlite3_reset(insert.get());
        }
    }
    if (!written || runSql(m_writer, "COMMIT") != SQLITE_DONE) {
        runSql(m_writer, "ROLLBACK");
        return;
    }
    // In memory the entries are this session's only; the file stays to be taken over next time.
    if (!m_inMemory && QFile::exists(m_legacyPath))
        moveTo(m_legacyPath, freeName(m_legacyPath, takenOverSuffix));
}

int CacheManager::commit(const std::vector<Change> &changes)
{
    std::unique_lock readLock(m_readLock, std::defer_lock);
    if (m_inMemory)
        readLock.lock();
    if (!m_writer)
        return SQLITE_MISUSE;
    int code = runSql(m_writer, "BEGIN IMMEDIATE");
    if (code != SQLITE_DONE)
        return code;
    bool clearedAll = false;
    // Prepared once a kind, for a burst of many changes.
    sqlite3_stmt *statements[5] = {};
    const auto finalize = qScopeGuard([&] {
        for (sqlite3_stmt *statement : statements)
            sqlite3_finalize(statement);
    });
    for (const Change &change : changes) {
        code = execute(change, statements);
        if (code != SQLITE_DONE) {
            runSql(m_writer, "ROLLBACK");
            return code;
        }
        clearedAll |= change.kind == Change::clearAll;
    }
    code = runSql(m_writer, "COMMIT");
    if (code != SQLITE_DONE) {
        runSql(m_writer, "ROLLBACK");
        return code;
    }
    if (clearedAll && !m_inMemory) {
        // The emptied pages go back to the file system, and the journal with them.
        runSql(m_writer, "VACUUM");
        runSql(m_writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return SQLITE_OK;
}

int CacheManager::execute(const Change &change, sqlite3_stmt *(&statements)[5])
{
    static constexpr const char *sql[] = {
        // set
        "INSERT OR REPLACE INTO verdicts (hash, record) VALUES (?1, ?2)",
        // remove
        "DELETE FROM verdicts WHERE hash = ?1",
        // clearAll
        "DELETE FROM verdicts",
        // clearDates
        "UPDATE verdicts SET record = json_set(json_remove(record, '$.date', '$.dateCertainty'), "
        "'$.dateAnalyzed', json('false')) WHERE json_valid(record)",
        // clearLocations
        "UPDATE verdicts SET record = json_set(json_remove(record, '$.place', '$.locationCertainty', "
        "'$.latitude', '$.longitude'), '$.locationAnalyzed', json('false')) WHERE json_valid(record)",
    };
    sqlite3_stmt *&s = statements[change.kind];
    if (!s) {
        const int code = sqlite3_prepare_v2(m_writer, sql[change.kind], -1, &s, nullptr);
        if (code != SQLITE_OK)
            return code;
    }
    if (change.kind == Change::set || change.kind == Change::remove)
        bindText(s, 1, change.hash.toUtf8());
    if (change.kind == Change::set)
        bindText(s, 2, recordText(change.result));
    const int code = sqlite3_step(s);
    sqlite3_reset(s);
    return code;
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

#include "CacheManager.moc"
