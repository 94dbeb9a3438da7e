#pragma once

#include "Tesmora/analysis/GeminiResult.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

// The AI verdicts keyed by the content hash of the image file, held in memory and mirrored in
// one JSON file (an object from hash to the record's JSON form).
//
// Safe for use from any thread: reads run concurrently, changes exclusively. A change is in
// memory when its call returns, so any later read on any thread sees it; the file is written
// by one saver thread, which coalesces a burst of changes into one write of the latest state.
// Saves are atomic (`QSaveFile`), and a file found undecodable is moved aside before it would be
// replaced. Failures to read or write the file are silent: the cache then works in memory.
//
// Other running instances may share the file: each save takes a lock file, reads the file
// again and lays this instance's changes over it, so entries another instance saved are kept
// (and become this instance's too).
class CacheManager {
public:
    // The process-wide cache over `defaultFilePath()`; made and loaded at first use, after a
    // file in the earlier place was moved there.
    static CacheManager &shared();
    // "metadata_cache.json" in the application's data folder.
    static QString defaultFilePath();
    // Moves a cache file to its new place; when both exist, the old entries that the new file
    // lacks are added to it and only then the old file is removed. Its folder goes if empty.
    static void migrateFile(const QString &oldPath, const QString &newPath);

    // A cache over the given file, loaded now; its folder is created if missing.
    explicit CacheManager(const QString &filePath);
    // Waits for the pending save.
    ~CacheManager();
    CacheManager(const CacheManager &) = delete;
    CacheManager &operator=(const CacheManager &) = delete;

    std::optional<GeminiResult> get(const QString &hash) const;
    bool hasCache(const QString &hash) const;
    qsizetype cacheCount() const;

    // Any text is a key, the empty one included.
    void set(const QString &hash, const GeminiResult &result);
    // Saves even when there was no entry; the empty hash does nothing.
    void invalidateCache(const QString &hash);
    // Drops every entry and deletes the file; when the file cannot be deleted an empty cache is
    // written over it, so the cleared entries never come back at the next start.
    void clearCache();
    // Date, date certainty absent and `dateAnalyzed` false in every entry; the rest stays.
    void clearDateCache();
    // Place, location certainty and coordinates absent and `locationAnalyzed` false.
    void clearLocationCache();

    // Blocks until every change made so far has been saved (or its save has failed).
    void flush();

    const QString &cacheFilePath() const { return m_filePath; }
    // Where an undecodable cache file is moved: the file name with this suffix (and a number
    // when that name is taken).
    static constexpr const char *corruptSuffix = ".corrupt";
    // The lock file that instances sharing the file save under: the file name with this suffix.
    static constexpr const char *lockSuffix = ".lock";

    // Lower-case hexadecimal SHA-256 of the file's bytes, read in 64 KiB chunks; nothing when
    // the file cannot be opened or a read fails on the way.
    static std::optional<QString> computeHash(const QString &filePath);

private:
    enum class Op { clearDates, clearLocations };
    // What this instance changed since its last save; its values win over the file's.
    struct Changes {
        // Absent: the entry was removed.
        QHash<QString, std::optional<GeminiResult>> entries;
        // Applied to the file's other entries, in order.
        QList<Op> ops;
        // The file's entries are dropped first.
        bool clearFirst = false;
    };

    static void apply(Op op, GeminiResult &entry);
    void clearHalf(Op op);
    void load();
    // Called with m_lock held exclusively, after the change.
    void changed();
    void runSaver();
    // Lays the changes over the file as it is now, under the lock file; answers the entries
    // written, or nothing when the file could not be read or written.
    std::optional<QHash<QString, GeminiResult>> save(const Changes &changes);
    bool moveCorruptFileAside();

    const QString m_filePath;

    mutable std::shared_mutex m_lock;
    QHash<QString, GeminiResult> m_cache;
    // Since the last save began.
    QSet<QString> m_changed;
    QList<Op> m_ops;
    bool m_clearPending = false;

    std::mutex m_saveMutex;
    std::condition_variable m_saveWake;
    std::condition_variable m_saveDone;
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
    bool m_stopping = false;
    std::thread m_saver;
};
