#pragma once

#include "Tesmora/analysis/GeminiResult.h"

#include <QHash>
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
// Saves are atomic (`QSaveFile`), and a file found undecodable at start is moved aside before
// it would be replaced. Failures to read or write the file are silent: the cache then works in
// memory.
class CacheManager {
public:
    // The process-wide cache over "metadata_cache.json" in the application data folder; made
    // and loaded at first use.
    static CacheManager &shared();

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

    // Lower-case hexadecimal SHA-256 of the file's bytes, read in 64 KiB chunks; nothing when
    // the file cannot be opened or a read fails on the way.
    static std::optional<QString> computeHash(const QString &filePath);

private:
    void load();
    // Called with m_lock held exclusively, after the change.
    void changed(bool fileShouldExist);
    void runSaver();
    void writeSnapshot(const QHash<QString, GeminiResult> &cache, bool fileShouldExist);
    bool moveCorruptFileAside();

    const QString m_filePath;

    mutable std::shared_mutex m_lock;
    QHash<QString, GeminiResult> m_cache;
    // False after clearCache() until the next change: the file is to be absent.
    bool m_fileShouldExist = true;

    std::mutex m_saveMutex;
    std::condition_variable m_saveWake;
    std::condition_variable m_saveDone;
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
    bool m_stopping = false;
    // Touched by the saver thread only, once the constructor is done.
    bool m_moveAsidePending = false;
    std::thread m_saver;
};
