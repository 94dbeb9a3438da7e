#pragma once

#include "Tesmora/analysis/GeminiResult.h"

#include <QSet>
#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

class QObject;
struct sqlite3;
struct sqlite3_stmt;
class CacheOpenSignal;

// The AI verdicts keyed by the content hash of the image file, kept in an SQLite database (WAL
// journal, one row per hash holding the record's JSON form), so storing one verdict costs the
// same at 100 entries and at 100,000.
//
// Safe for use from any thread. Changes are queued and return at once; one writer thread per
// instance opens the store and commits the queued changes, a burst in one transaction. A read
// answers from the store laid under the changes still queued, so a read after a change, on any
// thread, sees it; reads never wait for a commit (WAL readers run beside the writer).
//
// The store is opened on the writer thread. Until it is open, `get`, `hasCache` and `cacheCount`
// wait for it; `hasCacheIfOpen` answers at once and `whenOpen` says when to ask again.
// `hasCacheIfOpen` (the GUI thread's look-up) answers from an index of the stored hashes held in
// memory, never from the store: this instance's changes are in it at once, another instance's
// once the writer thread sees that the store changed (it looks a few times a second).
//
// Other running instances share the database: SQLite serialises their transactions, so each
// keeps the other's entries and sees them at once. A store that cannot be read as one (not a
// database, damaged: checked whole once it is open, before any change is committed; or no file
// at all: a folder, a link to nothing, a FIFO or another special file) is moved aside and a new
// one made; a store that cannot be opened or written at all leaves the cache working in memory.
// Nothing is reported to callers.
class CacheManager {
public:
    // The process-wide cache over `defaultStorePath()`, taking over `legacyFilePath()`; made at
    // first use, which starts opening the store.
    static CacheManager &shared();
    // "metadata_cache.sqlite" in the application's data folder.
    static QString defaultStorePath();
    // "metadata_cache.json" in the application's data folder: the cache file of earlier versions.
    static QString legacyFilePath();
    // Moves a cache file of earlier versions to its later place; when both exist, the old entries
    // that the new file lacks are added to it and only then the old file is removed. Its folder
    // goes if empty.
    static void migrateFile(const QString &oldPath, const QString &newPath);

    // A cache over the store at `storePath` (its folder is created if missing). When
    // `legacyPath` names a cache file of earlier versions, its entries join the store once (the
    // store's own entries win) and the file is renamed with `takenOverSuffix`; a file that cannot
    // be decoded is renamed with `corruptSuffix` instead.
    explicit CacheManager(const QString &storePath, const QString &legacyPath = {});
    // Waits for the queued changes to be committed.
    ~CacheManager();
    CacheManager(const CacheManager &) = delete;
    CacheManager &operator=(const CacheManager &) = delete;

    std::optional<GeminiResult> get(const QString &hash) const;
    bool hasCache(const QString &hash) const;
    qsizetype cacheCount() const;

    // `hasCache` from the index in memory, or nothing while the store is still being opened.
    // Never reads the store, so it does not wait behind a commit; another running instance's
    // changes reach it within `indexRefreshMs` or so.
    std::optional<bool> hasCacheIfOpen(const QString &hash) const;
    // How often the writer thread, when idle, asks whether another connection changed the store.
    static constexpr int indexRefreshMs = 200;
    bool isOpen() const;
    // Calls `then` on `context`'s thread, through its event loop, once the store is open (soon
    // after this call when it already is); not at all if `context` is gone by then.
    void whenOpen(QObject *context, std::function<void()> then) const;

    // Any text is a key, the empty one included.
    void set(const QString &hash, const GeminiResult &result);
    // The empty hash does nothing.
    void invalidateCache(const QString &hash);
    // Drops every entry, other instances' too, and shrinks the store.
    void clearCache();
    // Date, date certainty absent and `dateAnalyzed` false in every entry; the rest stays.
    void clearDateCache();
    // Place, location certainty and coordinates absent and `locationAnalyzed` false.
    void clearLocationCache();

    // Blocks until the store is open and checked, and every change made so far is committed (or
    // has failed).
    void flush();

    const QString &storePath() const { return m_storePath; }
    // Where a store or an earlier cache file that cannot be read is moved: its name with this
    // suffix (and a number when that name is taken).
    static constexpr const char *corruptSuffix = ".corrupt";
    // What an earlier cache file is renamed to once its entries are in the store.
    static constexpr const char *takenOverSuffix = ".taken-over";

    // Lower-case hexadecimal SHA-256 of the file's bytes, read in 64 KiB chunks; nothing when
    // the file cannot be opened or a read fails on the way.
    static std::optional<QString> computeHash(const QString &filePath);

private:
    struct Change {
        enum Kind { set, remove, clearAll, clearDates, clearLocations } kind;
        QString hash;
        GeminiResult result;
    };
    enum class OpenResult { open, damaged, unusable };

    void queue(Change change);
    // The changes still queued that touch `hash`, oldest first.
    std::vector<Change> queuedFor(const QString &hash) const;
    void waitOpen() const;

    void run();
    void open();
    OpenResult openAt(const QString &path);
    // An empty in-memory store in place of the connections there are.
    void useMemory();
    void closeConnections();
    void takeOver();
    // Executes the changes in one transaction: SQLITE_OK, or the store's error code.
    int commit(const std::vector<Change> &changes);
    // `statements`: prepared on first use, one per kind of change.
    int execute(const Change &change, sqlite3_stmt *(&statements)[5]);
    bool moveStoreAside();
    // SQLite's quick check over the whole store.
    OpenResult check();
    void replaceDamagedStore();
    // `from`'s entries (none when null) copied into an in-memory store, which takes the place of
    // the connections there are.
    void fallBackToMemory(sqlite3 *from);

    // The index of stored hashes: a content hash (64 lower-case hexadecimal digits) as its 32
    // bytes, any other key as its text. Guarded by m_lock.
    using Digest = std::array<unsigned char, 32>;
    struct DigestHash {
        size_t operator()(const Digest &digest) const noexcept;
    };
    struct Index {
        std::unordered_set<Digest, DigestHash> digests;
        QSet<QString> otherKeys;
        bool contains(const QString &hash) const;
        void insert(const QString &hash);
        void remove(const QString &hash);
    };
    // Lays `change` over the index; a clear leaves the dropped entries in `dropped`, to be freed
    // outside the lock.
    void indexChange(const Change &change, Index *dropped);
    // The index read anew from the store (the writer thread's connection) with the queued changes
    // laid over it. Only the writer thread commits, so nothing can pass between the read and the
    // swap.
    void reloadIndex();
    // The writer connection's data version: it moves when another connection commits.
    std::optional<qint64> dataVersion();

    std::optional<QByteArray> readRecord(const QString &hash) const;
    bool storeHas(const QString &hash) const;

    const QString m_storePath;
    const QString m_legacyPath;
    std::unique_ptr<CacheOpenSignal> m_openSignal;

    // The queued changes (the oldest first; each leaves once committed) and the open state.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_wake;
    mutable std::condition_variable m_done;
    std::deque<Change> m_queued;
    bool m_open = false;
    // The store was checked whole (and replaced if damaged) after it opened.
    bool m_checkDone = false;
    bool m_stopping = false;
    Index m_index;
    // The writer thread's own: the data version the index was read at.
    std::optional<qint64> m_indexedVersion;

    // The writer thread's connection, and the readers' one (the same one in memory). Reads hold
    // m_readLock; in memory the writer holds it too.
    sqlite3 *m_writer = nullptr;
    mutable std::mutex m_readLock;
    sqlite3 *m_reader = nullptr;
    sqlite3_stmt *m_selectRecord = nullptr;
    sqlite3_stmt *m_selectExists = nullptr;
    sqlite3_stmt *m_selectCount = nullptr;
    bool m_inMemory = false;
    // The writer thread's own: the check has run.
    bool m_checked = false;

    std::thread m_thread;
};
