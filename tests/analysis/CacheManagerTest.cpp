/*
 * Tests a cache of analysis results that is kept in an SQLite store and keyed by file hash. A
 * change is queued, is visible to reads at once, and is committed by a writer thread; flush() or
 * the end of the instance puts it on disk, where the tests look through a second instance or a
 * plain SQLite connection. Much of the rest puts something unusable in the place of the store or
 * of the earlier JSON file, and checks that it is moved aside intact while the cache goes on. The
 * file helpers compare bytes or inode identity to tell a move from a rewrite. The last tests cover
 * the content hash that serves as the key.
 */
#include "Tesmora/analysis/CacheManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Fills both the date half and the location half, so that a partial clear shows exactly which
// fields it drops and which it leaves.
GeminiResult fullResult()
{
    GeminiResult r;
    r.date = QStringLiteral("1987-06-14");
    r.dateExplanation = QStringLiteral("stamp on the back");
    r.dateCertainty = 90;
    r.place = QStringLiteral("Sorbonne University, Paris, France");
    r.locationExplanation = QStringLiteral("facade");
    r.locationCertainty = 75;
    r.latitude = 48.8484;
    r.longitude = 2.3431;
    r.dateAnalyzed = true;
    r.locationAnalyzed = true;
    return r;
}

// A file that cannot be opened reads as empty, the same as an empty file, so a comparison with
// non-empty bytes also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion returns from this helper only; the calling test is marked as failed but goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Missing, unreadable or non-object content gives an object without keys.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// A connection of the test's own to a store, as another program would open it.
class RawStore {
public:
    explicit RawStore(const QString &path)
    {
        // SQLITE_OPEN_CREATE is left out, so a missing store makes the open fail instead of
        // bringing an empty one into being, which would hide that the cache never wrote it.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to ten seconds for another connection's lock instead of failing at once with
        // SQLITE_BUSY, as a cache may have the same store open.
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~RawStore() { sqlite3_close_v2(m_db); }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    // The record text stored for `hash`, or nothing.
    std::optional<QByteArray> record(const QString &hash)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT record FROM verdicts WHERE hash = ?1", -1, &statement, nullptr);
        const QByteArray key = hash.toUtf8();
        sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        std::optional<QByteArray> found;
        if (sqlite3_step(statement) == SQLITE_ROW)
            found = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        // Finalizing frees the text that the column pointer leads to, so the copy into the byte
        // array has to come first.
        sqlite3_finalize(statement);
        return found;
    }

private:
    sqlite3 *m_db = nullptr;
};

// A folder made immutable for the object's life: it refuses new entries and renames, also to
// root. False when the file system cannot do that.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY))
    {
        // The flags are read first so that the folder's other flags are written back unchanged
        // with the new one. The chain stops at the first failure, and setting the flag fails
        // without the needed privilege or on a file system that lacks it; m_locked then stays
        // false and the test can skip.
        m_locked = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &m_flags) == 0
            && (m_flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags) == 0);
    }
    // The flag has to be gone before the temporary folder is cleaned up, since nothing inside an
    // immutable folder can be removed. Keep the object in a scope that ends before that of the
    // temporary folder.
    ~ImmutableFolder()
    {
        if (m_locked) {
            m_flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would clear the flag early and close the same descriptor twice.
    ImmutableFolder(const ImmutableFolder &) = delete;
    ImmutableFolder &operator=(const ImmutableFolder &) = delete;
    explicit operator bool() const { return m_locked; }

private:
    // Negative when the folder could not be opened; the destructor then leaves it alone.
    int m_fd;
    // Holds the flags as they were read plus the immutable bit, so the destructor can restore them
    // by taking that one bit out.
    int m_flags = 0;
    bool m_locked = false;
};

// The identity of whatever lies at `path` itself (a link, not its target), or nothing.
std::optional<std::pair<dev_t, ino_t>> identity(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // A rename within a file system keeps device and inode, while a copy made beside the original
    // gets an inode of its own. Equal pairs before and after therefore show that the thing itself
    // was moved.
    return std::pair { status.st_dev, status.st_ino };
}

// Waits for the store to open. A writer thread stuck opening a FIFO is let go (the FIFO gets a
// writer that leaves at once) so that a failing test ends instead of hanging.
void expectOpensWithoutWaiting(const CacheManager &cache, const QString &fifo)
{
    // The timer starts at the first look that finds the store closed, and the loop then looks
    // again every 10 ms.
    for (QElapsedTimer waited; !cache.isOpen(); std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (!waited.isValid())
            waited.start();
        if (waited.elapsed() > 10000) {
            ADD_FAILURE() << "the store did not open: something waits on the FIFO";
            // Opening the write end with O_NONBLOCK does not wait: it succeeds if a reader has the
            // FIFO open or is stuck opening it, and fails otherwise. Closing it again gives that
            // reader an end of file.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            // Starts a new ten seconds, in case the writer thread gets stuck on the FIFO a second
            // time.
            waited.restart();
        }
    }
}

// Gives each test a fresh folder. The "sub" folder in both paths does not exist at first: the
// cache creates it for its store, but a test that writes there itself, or starts a child process
// on it, makes it beforehand.
class CacheManagerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("sub/metadata_cache.sqlite")); }
    QString legacyPath() const { return dir.filePath(QStringLiteral("sub/metadata_cache.json")); }
};

} // namespace

TEST_F(CacheManagerTest, EntriesPersistAcrossInstances)
{
    {
        CacheManager cache(path());
        EXPECT_EQ(cache.cacheCount(), 0);
        cache.set(QStringLiteral("aa"), fullResult());
        GeminiResult partial;
        partial.place = QStringLiteral("Oslo");
        // Emptied by hand, while locationAnalyzed keeps its default and has to come back as false.
        // An absent flag and a false one must stay distinct through the store.
        partial.dateAnalyzed.reset();
        cache.set(QStringLiteral("bb"), partial);
        // The empty hash is an ordinary key here, even with an empty result, and it makes the
        // third entry counted below.
        cache.set(QString(), GeminiResult {});
        EXPECT_TRUE(cache.hasCache(QString()));
    }
    // There was no flush(): the end of the first instance's scope has to be enough to get its
    // entries on disk.
    CacheManager reloaded(path());
    EXPECT_EQ(reloaded.cacheCount(), 3);
    EXPECT_EQ(reloaded.get(QStringLiteral("aa"))->toJson(), fullResult().toJson());
    const auto bb = reloaded.get(QStringLiteral("bb"));
    ASSERT_TRUE(bb);
    EXPECT_FALSE(bb->dateAnalyzed.has_value()) << "an absent flag stays absent in the store";
    EXPECT_EQ(bb->locationAnalyzed, false);
    EXPECT_TRUE(reloaded.hasCache(QString()));
    // "a" is the beginning of the stored key "aa", so a match on part of a key would show here.
    EXPECT_FALSE(reloaded.hasCache(QStringLiteral("a")));
}

TEST_F(CacheManagerTest, CopiesInAndOutAreIndependent)
{
    CacheManager cache(path());
    GeminiResult r = fullResult();
    cache.set(QStringLiteral("h"), r);
    // Changing the caller's result after set(), and the returned one after get(), must reach
    // neither the queue nor the store.
    r.place = QStringLiteral("changed");
    auto out = cache.get(QStringLiteral("h"));
    out->date = QStringLiteral("changed");
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), fullResult().toJson());
    // The checks above may be answered from the queued change; after the flush the same ones are
    // answered from the committed entry.
    cache.flush();
    out = cache.get(QStringLiteral("h"));
    out->date = QStringLiteral("changed");
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), fullResult().toJson());
}

TEST_F(CacheManagerTest, ReadsSeeQueuedChangesInTheOrderTheyWereMade)
{
    // Reads lay the changes not yet committed over the store; each step is checked both before
    // and after the commit, and against a new instance.
    GeminiResult noDate = fullResult();
    // Clearing the dates empties the date and its certainty and sets the flag to false. The
    // explanation stays, so it is not reset here.
    noDate.date.reset();
    noDate.dateCertainty.reset();
    noDate.dateAnalyzed = false;
    GeminiResult other = fullResult();
    other.place = QStringLiteral("other");
    // The steps build on one another in a single cache, so each count includes what earlier steps
    // left: "a" and "b" make 2, removing "a" leaves 1. A step inserted in the middle changes the
    // expectations after it.
    const struct {
        const char *name;
        std::function<void(CacheManager &)> change;
        std::optional<GeminiResult> a; // the entry under "a" afterwards
        qsizetype count;
    } steps[] = {
        { "set", [](CacheManager &c) { c.set(QStringLiteral("a"), fullResult()); }, fullResult(), 1 },
        { "set another", [](CacheManager &c) { c.set(QStringLiteral("b"), fullResult()); }, fullResult(), 2 },
        { "dates cleared", [](CacheManager &c) { c.clearDateCache(); }, noDate, 2 },
        { "replaced", [&](CacheManager &c) { c.set(QStringLiteral("a"), other); }, other, 2 },
        { "removed", [](CacheManager &c) { c.invalidateCache(QStringLiteral("a")); }, std::nullopt, 1 },
        { "set, then all cleared, then set", [](CacheManager &c) {
             // The full clear stands between two sets in one queue. "b" and the new "c" go, "a" is
             // set after the clear and stays, then loses its dates, which leaves one entry.
             // Applying the clear last would leave none.
             c.set(QStringLiteral("c"), fullResult());
             c.clearCache();
             c.set(QStringLiteral("a"), fullResult());
             c.clearDateCache();
         }, noDate, 1 },
    };
    CacheManager cache(path());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(cache);
        // The order counts: the first pass reads before any flush, the second flushes, and the
        // third relies on that flush, as a new instance finds only committed changes.
        for (const char *when : { "queued", "committed", "reopened" }) {
            SCOPED_TRACE(when);
            // Built in place for the last pass and destroyed at its end, so no second instance is
            // open when the next step makes its change.
            std::optional<CacheManager> reopened;
            if (QByteArray(when) == "committed")
                cache.flush();
            if (QByteArray(when) == "reopened")
                reopened.emplace(path());
            const CacheManager &c = reopened ? *reopened : cache;
            const std::optional<GeminiResult> a = c.get(QStringLiteral("a"));
            // Ends the test on a mismatch, because the comparison below reads the expected entry
            // whenever the actual one exists.
            ASSERT_EQ(a.has_value(), step.a.has_value());
            if (a) {
                EXPECT_EQ(a->toJson(), step.a->toJson());
            }
            EXPECT_EQ(c.hasCache(QStringLiteral("a")), step.a.has_value());
            EXPECT_EQ(c.cacheCount(), step.count);
        }
    }
}

TEST_F(CacheManagerTest, InvalidateDropsOneEntryAndTheEmptyHashNothing)
{
    CacheManager cache(path());
    cache.set(QStringLiteral("a"), fullResult());
    cache.set(QStringLiteral("b"), fullResult());
    // Three entries go in and the three invalidations remove one: "a" goes, "missing" matches
    // nothing, and the empty hash is ignored although an entry is stored under it.
    cache.set(QString(), fullResult());
    cache.invalidateCache(QStringLiteral("a"));
    cache.invalidateCache(QStringLiteral("missing"));
    cache.invalidateCache(QString());
    EXPECT_FALSE(cache.hasCache(QStringLiteral("a")));
    EXPECT_TRUE(cache.hasCache(QString())) << "the empty hash is not invalidated";
    EXPECT_EQ(cache.cacheCount(), 2);
    cache.flush();
    // Repeats the checks on a new instance, so an invalidation that changed only the first one's
    // view would fail.
    CacheManager reopened(path());
    EXPECT_FALSE(reopened.hasCache(QStringLiteral("a")));
    EXPECT_TRUE(reopened.hasCache(QStringLiteral("b")));
    EXPECT_TRUE(reopened.hasCache(QString()));
    EXPECT_EQ(reopened.cacheCount(), 2);
}

TEST_F(CacheManagerTest, AnotherInstancesChangesAreSeenAtOnceAndKept)
{
    // Two instances over one store: what either stores, removes or clears is the other's too.
    CacheManager first(path());
    CacheManager second(path());
    first.set(QStringLiteral("a"), fullResult());
    second.set(QStringLiteral("b"), fullResult());
    // Each side is flushed before the other looks, since queued changes belong to the instance
    // that made them until they are committed.
    first.flush();
    second.flush();
    EXPECT_TRUE(first.hasCache(QStringLiteral("b")));
    EXPECT_TRUE(second.hasCache(QStringLiteral("a")));
    EXPECT_EQ(first.cacheCount(), 2);

    second.invalidateCache(QStringLiteral("a"));
    second.flush();
    // The first instance stored this entry itself, so it must not go on answering from its own
    // memory of it.
    EXPECT_FALSE(first.hasCache(QStringLiteral("a")));
    first.clearLocationCache();
    first.flush();
    // The entry under "b" came from the second instance, yet the first one's clear has to reach
    // it, and the second has to read the changed record.
    EXPECT_FALSE(second.get(QStringLiteral("b"))->place.has_value());
    second.clearCache();
    second.flush();
    EXPECT_EQ(first.cacheCount(), 0);
}

TEST_F(CacheManagerTest, PartialClearsDropOneHalfAndMarkItNotAnalysed)
{
    CacheManager cache(path());
    cache.set(QStringLiteral("h"), fullResult());
    cache.clearDateCache();
    GeminiResult expected = fullResult();
    expected.date.reset();
    expected.dateCertainty.reset();
    expected.dateAnalyzed = false;
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), expected.toJson());
    cache.flush();
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), expected.toJson()) << "as the store has it";

    // Stores the whole result again, so that the location clear starts from a full entry and not
    // from one without its dates.
    cache.set(QStringLiteral("h"), fullResult());
    cache.clearLocationCache();
    expected = fullResult();
    expected.place.reset();
    expected.locationCertainty.reset();
    expected.latitude.reset();
    expected.longitude.reset();
    expected.locationAnalyzed = false;
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), expected.toJson());
    cache.flush();
    // Reads the stored text past the cache's own decoding, so a leftover key in the record would
    // show. A missing record becomes an empty object and fails the comparison.
    EXPECT_EQ(QJsonDocument::fromJson(RawStore(path()).record(QStringLiteral("h")).value_or("")).object(),
        expected.toJson());
}

TEST_F(CacheManagerTest, ClearCacheEmptiesTheStoreAndGivesItsSpaceBack)
{
    CacheManager cache(path());
    // Enough to make the size check below mean something: the four text values alone take 67 bytes
    // an entry, so 2000 entries hold at least 134,000 bytes, about twice the 65,536 allowed after
    // the clear.
    for (int i = 0; i < 2000; ++i)
        cache.set(QStringLiteral("h%1").arg(i), fullResult());
    cache.flush();
    cache.clearCache();
    // Asked before the flush, so the queued clear already has to hide the committed entries.
    EXPECT_EQ(cache.cacheCount(), 0);
    EXPECT_FALSE(cache.hasCache(QStringLiteral("h1")));
    cache.flush();
    EXPECT_EQ(CacheManager(path()).cacheCount(), 0) << "cleared entries must not come back";
    qint64 bytes = 0;
    // Adds up all the files in the folder while the cache is still open, so space merely shifted
    // from the store into a journal beside it counts too.
    for (const QFileInfo &file : QDir(QFileInfo(path()).absolutePath()).entryInfoList(QDir::Files))
        bytes += file.size();
    EXPECT_LT(bytes, 64 * 1024) << "the store and its journal shrink with the entries";
    // Clearing dates in an empty store has nothing to change, and it must not get in the way of
    // the entry set next.
    cache.clearDateCache();
    cache.set(QStringLiteral("new"), fullResult());
    EXPECT_EQ(cache.cacheCount(), 1);
}

TEST_F(CacheManagerTest, AStoreThatCannotBeWrittenLeavesTheCacheWorkingInMemory)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    const QString file = folder + QStringLiteral("/metadata_cache.sqlite");
    {
        // Creates the folder and a sound store in it first; the later checks need an entry that
        // existed before the folder was locked.
        CacheManager cache(file);
        cache.set(QStringLiteral("h"), fullResult());
    }
    const QByteArray before = readFile(file);
    {
        // Declared before the cache, so it is destroyed after it: whatever the cache writes on
        // closing still meets a folder that refuses new entries.
        ImmutableFolder locked(folder);
        if (!locked)
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        CacheManager cache(file);
        cache.set(QStringLiteral("new"), fullResult());
        // The commit cannot reach the disk here. The flush still has to return, and the entry has
        // to stay readable.
        cache.flush();
        EXPECT_EQ(cache.get(QStringLiteral("new"))->toJson(), fullResult().toJson());
        cache.clearCache();
        EXPECT_EQ(cache.cacheCount(), 0);
    }
    EXPECT_EQ(readFile(file), before) << "neither written nor moved aside";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { QStringLiteral("metadata_cache.sqlite") });
    // The clear above emptied the view in memory only, so with the folder unlocked the old entry
    // is there again.
    EXPECT_TRUE(CacheManager(file).hasCache(QStringLiteral("h")));
}

TEST_F(CacheManagerTest, DamagedStoreIsMovedAsideAndTheCacheGoesOnEmpty)
{
    // A store with many entries, then damaged in each way; one real page overwritten is found
    // by the check after the open, not only when a read happens to reach it.
    QTemporaryDir source;
    const QString good = source.filePath(QStringLiteral("good.sqlite"));
    {
        CacheManager cache(good);
        // The keys are numbers padded with zeros to 64 characters, and the look-up further down
        // builds number 1 in the same way.
        for (int i = 0; i < 500; ++i)
            cache.set(QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0')), fullResult());
    }
    const QByteArray store = readFile(good);
    // The damage below needs a large file: one case cuts it within its fourth block of 4096 bytes,
    // another overwrites the eleventh.
    ASSERT_GT(store.size(), 20 * 4096);
    QByteArray pageOverwritten = store;
    // Overwrites bytes 40,960 to 45,055 and leaves the rest, including the start of the file, as
    // it was. The file still looks like a database when it is opened.
    for (int i = 0; i < 4096; ++i)
        pageOverwritten[10 * 4096 + i] = char(0xA5);
    QByteArray otherShape;
    {
        // A valid database whose "verdicts" table lacks the expected columns: the file is not
        // broken, but the cache cannot use it.
        const QString other = source.filePath(QStringLiteral("other.sqlite"));
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(other).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE verdicts (x INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        otherShape = readFile(other);
    }
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "not a database", "{\"a\":{}}" },
        { "cut short", store.left(3 * 4096 + 100) },
        { "a page overwritten", pageOverwritten },
        { "another table of that name", otherShape },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("metadata_cache.sqlite"));
        writeFile(file, c.bytes);
        CacheManager cache(file);
        // The whole store is checked once it is open, before any change is committed.
        cache.flush();
        EXPECT_EQ(cache.cacheCount(), 0);
        // In the cases made from the good store this key was saved before the damage, so an answer
        // here would come from the damaged file.
        EXPECT_FALSE(cache.get(QStringLiteral("%1").arg(1, 64, 10, QLatin1Char('0'))).has_value());
        // Byte for byte what was written, so the damaged store was moved without being repaired or
        // changed first.
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt")), c.bytes);
        cache.set(QStringLiteral("new"), fullResult());
        cache.flush();
        EXPECT_EQ(CacheManager(file).cacheCount(), 1) << "a new store took its place";
    }
}

TEST_F(CacheManagerTest, SomethingOtherThanAFileInTheStoresPlaceIsMovedAsideForANewStore)
{
    // Each one, left in place, kept the cache in memory at every start (or had the store made
    // wherever a link pointed); a FIFO must not be opened at all, an open of one waits.
    const struct {
        const char *name;
        // Puts the obstacle at "file" and returns false when that fails, which ends the test
        // instead of checking the wrong situation. "elsewhere" is a path some cases use as the
        // target of a link.
        std::function<bool(const QString &file, const QString &elsewhere)> make;
    } cases[] = {
        { "a folder",
            [](const QString &file, const QString &) {
                // The file inside lets the end of the test see that the folder was moved together
                // with its content.
                return QDir().mkdir(file) && QFile(file + QStringLiteral("/kept")).open(QIODevice::WriteOnly);
            } },
        { "a link to nothing in an existing folder",
            [](const QString &file, const QString &elsewhere) {
                return QDir().mkdir(elsewhere) && QFile::link(elsewhere + QStringLiteral("/gone.sqlite"), file);
            } },
        { "a link to a missing folder",
            [](const QString &file, const QString &elsewhere) {
                return QFile::link(elsewhere + QStringLiteral("/gone.sqlite"), file);
            } },
        { "a link to a folder",
            [](const QString &file, const QString &elsewhere) {
                return QDir().mkdir(elsewhere) && QFile::link(elsewhere, file);
            } },
        { "a loop of links",
            [](const QString &file, const QString &) { return QFile::link(file, file); } },
        { "a FIFO",
            [](const QString &file, const QString &) { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; } },
        { "a socket",
            [](const QString &file, const QString &) {
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                const QByteArray name = QFile::encodeName(file);
                // A socket address has a small fixed space for its path. A long temporary path is
                // refused before the copy, and the strict limit leaves room for the closing zero
                // from the zeroed struct.
                if (size_t(name.size()) >= sizeof address.sun_path)
                    return false;
                std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // Binding creates the file, and closing the descriptor does not remove it, so the
                // socket's name stays behind with nobody listening.
                const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
                ::close(fd);
                return bound;
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("metadata_cache.sqlite"));
        const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(c.make(file, elsewhere));
        // Taken before the cache starts, so the thing found under the aside name can be matched
        // with the one made here.
        const auto before = identity(file);
        ASSERT_TRUE(before);
        {
            CacheManager cache(file);
            expectOpensWithoutWaiting(cache, file);
            cache.set(QStringLiteral("h"), fullResult());
            cache.flush();
        }
        EXPECT_EQ(identity(file + QLatin1String(CacheManager::corruptSuffix)), before) << "moved aside, not removed";
        // isFile() follows links, so a link to a regular file would pass it; the second condition
        // rules that out.
        const QFileInfo store(file);
        EXPECT_TRUE(store.isFile() && !store.isSymLink());
        EXPECT_TRUE(RawStore(file).record(QStringLiteral("h"))) << "a new store on disk";
        // SQLite creates a missing file when it opens a path, so opening through the dangling link
        // would have left a store at its target.
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/gone.sqlite"))) << "nothing made where a link pointed";
        const QFileInfo aside(file + QStringLiteral(".corrupt"));
        // True for the plain folder alone: isDir() follows links as well, so the moved link to a
        // folder has to be excluded.
        if (aside.isDir() && !aside.isSymLink()) {
            EXPECT_TRUE(QFile::exists(aside.filePath() + QStringLiteral("/kept"))) << "with what it held";
        }
    }
}

TEST_F(CacheManagerTest, AStoreReachedThroughALinkIsUsedWhereItLies)
{
    QTemporaryDir folder;
    const QString real = folder.filePath(QStringLiteral("elsewhere/metadata_cache.sqlite"));
    {
        // Makes a real store in another folder, which the cache creates on its way.
        CacheManager cache(real);
        cache.set(QStringLiteral("h"), fullResult());
    }
    const QString file = folder.filePath(QStringLiteral("metadata_cache.sqlite"));
    ASSERT_TRUE(QFile::link(real, file));
    {
        // Opened through the link, the cache must find the old entry and write the new one to the
        // same store. A link is no reason to move anything aside when it leads to a usable file.
        CacheManager cache(file);
        EXPECT_TRUE(cache.hasCache(QStringLiteral("h")));
        cache.set(QStringLiteral("new"), fullResult());
    }
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_FALSE(identity(file + QLatin1String(CacheManager::corruptSuffix)));
    // Read at the real path, so the new entry did not go into a separate file in the link's place.
    EXPECT_TRUE(RawStore(real).record(QStringLiteral("new")));
}

TEST_F(CacheManagerTest, SomethingOtherThanAFileInTheStoresPlaceStaysWhereTheFolderCannotBeWritten)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    const QString file = folder + QStringLiteral("/metadata_cache.sqlite");
    // Creates a folder under the store's own name, which would normally be moved aside; the locked
    // parent then refuses the rename.
    ASSERT_TRUE(QDir().mkpath(file));
    {
        ImmutableFolder locked(folder);
        if (!locked)
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        CacheManager cache(file);
        cache.set(QStringLiteral("h"), fullResult());
        cache.flush();
        EXPECT_TRUE(cache.hasCache(QStringLiteral("h"))) << "the cache works in memory";
    }
    EXPECT_TRUE(QFileInfo(file).isDir());
    // QDir::System adds FIFOs, sockets and broken links to the listing, so no leftover of any kind
    // can hide beside the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { QStringLiteral("metadata_cache.sqlite") });
}

TEST_F(CacheManagerTest, AnEarlierCacheFileThatIsAFifoIsMovedAsideWithoutWaiting)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("metadata_cache.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    const auto before = identity(file);
    {
        // The second argument names the earlier JSON file to take over; the store itself is new
        // and has nothing wrong with it.
        CacheManager cache(folder.filePath(QStringLiteral("metadata_cache.sqlite")), file);
        expectOpensWithoutWaiting(cache, file);
        EXPECT_EQ(cache.cacheCount(), 0);
    }
    // Nothing is left under the old name, not even a link, as the identity is taken without
    // following one.
    EXPECT_FALSE(identity(file));
    EXPECT_EQ(identity(file + QLatin1String(CacheManager::corruptSuffix)), before);
}

TEST_F(CacheManagerTest, EarlierCorruptCopyIsKeptWhenAnotherIsMovedAside)
{
    // Whatever already has the name a damaged store would go to keeps it, a link that leads
    // nowhere too: the free name is found without following links, or the move is refused and
    // the cache stays in memory at every start.
    const struct {
        const char *what;
        std::function<bool(const QString &aside)> make;
    } cases[] = {
        { "an earlier copy",
            [](const QString &aside) {
                QFile f(aside);
                return f.open(QIODevice::WriteOnly) && f.write("first") == 5;
            } },
        { "a link to nothing",
            [](const QString &aside) { return QFile::link(aside + QStringLiteral("-gone"), aside); } },
        { "a loop of links", [](const QString &aside) { return QFile::link(aside, aside); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("metadata_cache.sqlite"));
        const QString aside = file + QLatin1String(CacheManager::corruptSuffix);
        ASSERT_TRUE(c.make(aside));
        const auto before = identity(aside);
        // Empty for the plain file, and the link's target in the other two cases. Below it shows
        // that the link was not redirected, and it also tells which case has content to compare.
        const QString target = QFileInfo(aside).symLinkTarget();
        // These bytes are not a database, so the cache has to move this file aside and finds the
        // usual name taken.
        writeFile(file, "second");
        {
            CacheManager cache(file);
            cache.set(QStringLiteral("h"), fullResult());
        }
        EXPECT_EQ(identity(aside), before);
        EXPECT_EQ(QFileInfo(aside).symLinkTarget(), target);
        if (target.isEmpty()) {
            EXPECT_EQ(readFile(aside), QByteArray("first"));
        }
        // The next free name is the taken one with "-2" added, here
        // "metadata_cache.sqlite.corrupt-2".
        EXPECT_EQ(readFile(aside + QStringLiteral("-2")), QByteArray("second"));
        EXPECT_TRUE(CacheManager(file).hasCache(QStringLiteral("h"))) << "a new store on disk";
    }
}

TEST_F(CacheManagerTest, TakesOverAnEarlierCacheFileWithEveryEntry)
{
    GeminiResult partial;
    partial.place = QStringLiteral("Oslo");
    // Leaves the flag out of the JSON, to check that the takeover does not turn an absent flag
    // into a false one.
    partial.dateAnalyzed.reset();
    QJsonObject legacy;
    for (int i = 0; i < 300; ++i) {
        GeminiResult r = fullResult();
        r.place = QStringLiteral("place %1").arg(i);
        legacy.insert(QStringLiteral("hash-%1").arg(i), r.toJson());
    }
    legacy.insert(QStringLiteral("partial"), partial.toJson());
    legacy.insert(QString(), QJsonObject {});
    // Stands for a conflict: the store gets its own entry under this hash, and that one has to
    // win.
    legacy.insert(QStringLiteral("both"), QJsonObject { { "place", "from the file" } });
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        // The store's own entry for a hash is newer than the file's.
        CacheManager store(path());
        // This instance gets no earlier file to read, so its entry is in the store before any
        // takeover can happen.
        GeminiResult mine = fullResult();
        mine.place = QStringLiteral("from the store");
        store.set(QStringLiteral("both"), mine);
    }
    const QByteArray file = QJsonDocument(legacy).toJson(QJsonDocument::Compact);
    writeFile(legacyPath(), file);
    {
        CacheManager cache(path(), legacyPath());
        // 300 numbered entries, "partial", the empty hash and "both", which is in the file and in
        // the store but counts once.
        EXPECT_EQ(cache.cacheCount(), 303);
        for (auto it = legacy.constBegin(); it != legacy.constEnd(); ++it) {
            // Its entry differs from the file's on purpose and is checked separately after the
            // loop.
            if (it.key() == QLatin1String("both"))
                continue;
            SCOPED_TRACE(it.key().toStdString());
            const std::optional<GeminiResult> entry = cache.get(it.key());
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->toJson(), it.value().toObject());
        }
        EXPECT_EQ(cache.get(QStringLiteral("both"))->place, QStringLiteral("from the store"));
        EXPECT_FALSE(cache.get(QStringLiteral("partial"))->dateAnalyzed.has_value());
        // Once: a change made after the takeover is not undone by the next start.
        cache.invalidateCache(QStringLiteral("hash-0"));
    }
    EXPECT_FALSE(QFile::exists(legacyPath()));
    EXPECT_EQ(readFile(legacyPath() + QLatin1String(CacheManager::takenOverSuffix)), file) << "renamed, not deleted";
    // Given the earlier path once more, as at an ordinary start. One invalidation leaves 302 of
    // the 303 entries, and reading the file again would bring "hash-0" back.
    CacheManager again(path(), legacyPath());
    EXPECT_EQ(again.cacheCount(), 302);
    EXPECT_FALSE(again.hasCache(QStringLiteral("hash-0")));
}

TEST_F(CacheManagerTest, AnEarlierCacheFileThatCannotBeDecodedIsMovedAside)
{
    // The first case has a readable entry "a" beside one whose certainty is not an integer. The
    // file is taken whole or not at all, so "a" must not be stored either. The last two are valid
    // JSON of the wrong shape: an array, and an entry that is not an object.
    const QByteArray corruptCases[] = {
        "{\"a\":{\"date\":\"2001\"},\"b\":{\"dateCertainty\":0.95}}",
        "{not json",
        "[]",
        "{\"a\":3}",
    };
    for (const QByteArray &corrupt : corruptCases) {
        SCOPED_TRACE(corrupt.toStdString());
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("metadata_cache.json"));
        writeFile(file, corrupt);
        CacheManager cache(folder.filePath(QStringLiteral("metadata_cache.sqlite")), file);
        EXPECT_EQ(cache.cacheCount(), 0);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt")), corrupt);
    }
}

TEST_F(CacheManagerTest, NonFiniteCoordinateDoesNotStopTheSave)
{
    {
        CacheManager cache(path());
        GeminiResult bad = fullResult();
        // JSON has no way to write NaN. The value has to be dropped as if absent, without costing
        // the entry its other fields or stopping the entry saved after it.
        bad.latitude = std::numeric_limits<double>::quiet_NaN();
        cache.set(QStringLiteral("bad"), bad);
        cache.set(QStringLiteral("good"), fullResult());
    }
    CacheManager reloaded(path());
    ASSERT_EQ(reloaded.cacheCount(), 2);
    EXPECT_FALSE(reloaded.get(QStringLiteral("bad"))->latitude.has_value());
    EXPECT_EQ(reloaded.get(QStringLiteral("bad"))->longitude, 2.3431);
}

TEST_F(CacheManagerTest, ConcurrentWritersAndReadersSeeEveryChange)
{
    {
        CacheManager cache(path());
        std::vector<std::thread> threads;
        std::atomic<int> misses = 0;
        for (int t = 0; t < 8; ++t) {
            // The thread number is captured by value because the loop goes on changing it while
            // threads start; the cache and the counter are meant to be shared and are captured by
            // reference.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    // No two threads share a key and nothing removes entries, so a miss right
                    // after set() means that a change was lost or not yet visible.
                    const QString key = QStringLiteral("%1-%2").arg(t).arg(i);
                    cache.set(key, fullResult());
                    if (!cache.hasCache(key) || !cache.get(key))
                        ++misses;
                    // Runs at 0, 50, 100 and 150 in each thread. It rewrites entries while other
                    // threads add theirs, and may change their dates but not their number.
                    if (i % 50 == 0)
                        cache.clearDateCache();
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(misses.load(), 0);
        EXPECT_EQ(cache.cacheCount(), 1600);
    }
    // 8 threads with 200 keys each, counted once more from the disk after the first instance has
    // closed.
    EXPECT_EQ(CacheManager(path()).cacheCount(), 1600);
}

TEST_F(CacheManagerTest, TwoProcessesAddingEntriesKeepThemAll)
{
    // A second running instance: each program's saves must keep the other's entries.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QProcess first;
    QProcess second;
    // The child is given the store, a key prefix and the number of entries to add. Both run at
    // once on the same store, with different prefixes so that their keys do not collide.
    first.start(QStringLiteral(TESMORA_TEST_CHILD),
        { QStringLiteral("cache-add"), path(), QStringLiteral("a"), QStringLiteral("300") });
    second.start(QStringLiteral(TESMORA_TEST_CHILD),
        { QStringLiteral("cache-add"), path(), QStringLiteral("b"), QStringLiteral("300") });
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    ASSERT_EQ(first.exitCode(), 0);
    ASSERT_EQ(second.exitCode(), 0);
    CacheManager cache(path());
    EXPECT_EQ(cache.cacheCount(), 600);
    // Looks at the first and last key of each child. The stored place equals the key, so mixed-up
    // records would show, and a missing entry gives an empty result that fails the comparison.
    for (const char *key : { "a0", "a299", "b0", "b299" })
        EXPECT_EQ(cache.get(QString::fromLatin1(key)).value_or(GeminiResult {}).place, QString::fromLatin1(key));
}

TEST_F(CacheManagerTest, AProgramKilledWhileStoringLeavesAStoreThatOpensWhole)
{
    // Killed in the middle of its commits, the other program leaves every answer it committed
    // and a store that is not taken for damaged.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QProcess child;
    // A million entries, so that the child is still busy storing when it is killed.
    child.start(QStringLiteral(TESMORA_TEST_CHILD),
        { QStringLiteral("cache-add"), path(), QStringLiteral("k"), QStringLiteral("1000000") });
    ASSERT_TRUE(child.waitForStarted(10000));
    qsizetype seen = 0;
    {
        CacheManager watcher(path());
        // Looks every 5 ms until 200 entries are visible and gives up after 6000 looks, about 30
        // seconds of sleeping.
        for (int i = 0; i < 6000 && seen < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seen = watcher.cacheCount();
        }
        // On Unix this sends SIGKILL, so the child gets no chance to finish a commit or close its
        // store.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
    }
    ASSERT_GE(seen, 200);
    CacheManager cache(path());
    // May be more than was seen, as the child went on committing between the last look and its
    // end, but must not be less.
    EXPECT_GE(cache.cacheCount(), seen);
    EXPECT_TRUE(cache.hasCache(QStringLiteral("k0")));
    EXPECT_FALSE(QFile::exists(path() + QLatin1String(CacheManager::corruptSuffix)));
    // Nothing of the store's lies outside its folder's three files.
    for (const QString &name : QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files))
        EXPECT_TRUE(name.startsWith(QStringLiteral("metadata_cache.sqlite"))) << name.toStdString();
}

TEST_F(CacheManagerTest, ReadsBeforeTheStoreIsOpenWaitOrSayNotYet)
{
    // The store opens on the writer thread; here its opening waits for another program's
    // transaction, which it needs to take an earlier cache file over.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        // Makes the store and closes it again, so that the other connection below has a database
        // to lock.
        CacheManager create(path());
    }
    writeFile(legacyPath(), R"({"h":{"place":"Oslo"}})");
    RawStore other(path());
    // Takes the write lock straight away instead of at the first write, so the takeover of the
    // JSON file has to wait until the commit.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    CacheManager cache(path(), legacyPath());
    bool told = false;
    QObject context;
    cache.whenOpen(&context, [&] { told = true; });
    // Accepted while the store is still closed: the change is queued and has to be found once the
    // store opens.
    cache.set(QStringLiteral("queued"), fullResult());
    // Lets the event loop run, so that a notice sent too early would be delivered and caught
    // below.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(cache.isOpen());
    // No value means "not known yet", which a caller must not take for "not stored".
    EXPECT_FALSE(cache.hasCacheIfOpen(QStringLiteral("h")).has_value());
    EXPECT_FALSE(told);

    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    // Goes through the blocking look-up, so it returns only when the takeover is done and finds
    // the entry that came from the JSON file.
    EXPECT_TRUE(cache.hasCache(QStringLiteral("h"))) << "a blocking read waits for the store";
    EXPECT_TRUE(cache.isOpen());
    EXPECT_EQ(cache.hasCacheIfOpen(QStringLiteral("queued")), std::optional(true));
    // The store is open by now, but no events have been handled since the commit, so the notice
    // can only be waiting.
    EXPECT_FALSE(told) << "told through the event loop, not on the writer thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return told; }, 10000));
    bool toldAgain = false;
    // Asking after the store has opened takes the same way: the function is not run inside
    // whenOpen() but later, from the event loop.
    cache.whenOpen(&context, [&] { toldAgain = true; });
    EXPECT_FALSE(toldAgain);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toldAgain; }, 10000));
}

TEST_F(CacheManagerTest, TheRowLookUpAgreesWithTheStore)
{
    // The queue row's look-up answers from memory: it must say what the store says, for this
    // instance's changes at once and for another instance's once it has seen them.
    const auto hex = [](const char *seed) {
        // Gives real keys of 64 lower-case hex digits, unlike the odd key and the empty one below,
        // which have to work as well.
        return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex());
    };
    const QString stored = hex("stored");
    const QString odd = QStringLiteral("not a hash");
    {
        CacheManager fill(path());
        fill.set(stored, fullResult());
        fill.set(odd, fullResult());
        fill.set(QString(), fullResult());
    }
    CacheManager cache(path());
    CacheManager other(path());
    // Waits until the store is open, so that the look-ups below give a definite yes or no.
    cache.flush();
    EXPECT_EQ(cache.hasCacheIfOpen(stored), std::optional(true)) << "read from the store at open";
    EXPECT_EQ(cache.hasCacheIfOpen(odd), std::optional(true));
    EXPECT_EQ(cache.hasCacheIfOpen(QString()), std::optional(true));
    // Digits in upper case are another key; a hash one digit off is not stored.
    EXPECT_EQ(cache.hasCacheIfOpen(stored.toUpper()), std::optional(false));
    QString offByOne = stored;
    // Changes the last of the 64 digits and keeps it a hex digit, so the key remains well formed
    // and differs in that place only.
    offByOne[63] = offByOne[63] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    EXPECT_EQ(cache.hasCacheIfOpen(offByOne), std::optional(false));

    // This instance's changes, before and after they are committed.
    const QString mine = hex("mine");
    cache.set(mine, fullResult());
    // Now stored beside its lower-case twin; the two must remain separate entries in memory too.
    cache.set(stored.toUpper(), fullResult());
    cache.invalidateCache(odd);
    // The first round sees the changes before this test flushes them, the second after the flush
    // at the end of the first.
    for (int committed = 0; committed < 2; ++committed) {
        EXPECT_EQ(cache.hasCacheIfOpen(mine), std::optional(true)) << committed;
        EXPECT_EQ(cache.hasCacheIfOpen(stored.toUpper()), std::optional(true)) << committed;
        EXPECT_EQ(cache.hasCacheIfOpen(stored), std::optional(true)) << committed;
        EXPECT_EQ(cache.hasCacheIfOpen(odd), std::optional(false)) << committed;
        cache.flush();
    }

    // Another instance's: an entry added, one removed, then everything cleared while this
    // instance has a change of its own queued after it.
    const QString theirs = hex("theirs");
    other.set(theirs, fullResult());
    // Removes an entry that the first instance added and committed, so that instance has to drop a
    // key it put in memory itself.
    other.invalidateCache(mine);
    other.flush();
    // Another instance's commit is noticed with a delay, so the test waits and keeps the event
    // loop running instead of asking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache.hasCacheIfOpen(theirs) == std::optional(true); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache.hasCacheIfOpen(mine) == std::optional(false); }, 10000));
    EXPECT_EQ(cache.hasCacheIfOpen(stored), std::optional(true));
    other.clearCache();
    other.flush();
    const QString after = hex("after");
    cache.set(after, fullResult());
    // Waiting for "stored" to vanish shows that the clear has been noticed; only then do the next
    // two answers say anything about the state after the reload.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache.hasCacheIfOpen(stored) == std::optional(false); }, 10000));
    EXPECT_EQ(cache.hasCacheIfOpen(theirs), std::optional(false));
    EXPECT_EQ(cache.hasCacheIfOpen(after), std::optional(true)) << "a change of this instance survives the reload";
    cache.flush();
    // A last sweep over the keys used, present and absent alike: the answer from memory has to
    // equal the one from the blocking look-up.
    for (const QString &hash : { stored, stored.toUpper(), odd, QString(), mine, theirs, after })
        EXPECT_EQ(cache.hasCacheIfOpen(hash), std::optional(cache.hasCache(hash))) << hash.toStdString();
}

TEST_F(CacheManagerTest, AFileInTheEarlierPlaceIsMovedOnceAndNeverLost)
{
    GeminiResult mine = fullResult();
    mine.place = QStringLiteral("mine");
    const struct {
        const char *name;
        QByteArray oldFile; // empty: none
        QByteArray newFile;
        QStringList keys; // in the new file after the move
        // True when the old file could not be read and therefore has to stay where it is.
        bool oldRemains;
    } cases[] = {
        { "only the old file", R"({"a":{},"b":{}})", {}, { "a", "b" }, false },
        { "both: old entries the new lacks join it", R"({"a":{"place":"old"},"c":{}})",
            QJsonDocument(QJsonObject { { "a", mine.toJson() } }).toJson(), { "a", "c" }, false },
        { "an unreadable old file stays where it is", "{not json", R"({"a":{}})", { "a" }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString oldPath = home.filePath(QStringLiteral("Tesmora/Tesmora/metadata_cache.json"));
        const QString newPath = home.filePath(QStringLiteral("Tesmora/metadata_cache.json"));
        // Also creates the parent folder, which is where the new file belongs.
        QDir().mkpath(QFileInfo(oldPath).absolutePath());
        writeFile(oldPath, c.oldFile);
        if (!c.newFile.isEmpty())
            writeFile(newPath, c.newFile);
        CacheManager::migrateFile(oldPath, newPath);
        // Read straight from the JSON file: the move merges the two files and involves no store.
        QStringList keys = fileObject(newPath).keys();
        keys.sort();
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(QFile::exists(oldPath), c.oldRemains);
        // Once its file has gone, the old folder is removed as well; an unreadable file keeps both
        // in place.
        EXPECT_EQ(QFileInfo::exists(QFileInfo(oldPath).absolutePath()), c.oldRemains);
        // Applies to the case where both files have an "a": the new file's entry has to survive
        // the merge. It is read through a takeover, which also shows that the merged file can be
        // decoded.
        if (!c.newFile.isEmpty() && !c.oldRemains) {
            EXPECT_EQ(CacheManager(home.filePath(QStringLiteral("Tesmora/metadata_cache.sqlite")), newPath)
                          .get(QStringLiteral("a"))
                          ->place,
                QStringLiteral("mine"));
        }
    }
}

TEST(CacheManagerShared, LivesInTheApplicationDataFolder)
{
    // The folder is named once: AppDataLocation would give ".../Tesmora/Tesmora".
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tesmora");
    EXPECT_EQ(CacheManager::shared().storePath(), folder + QStringLiteral("/metadata_cache.sqlite"));
    EXPECT_EQ(CacheManager::legacyFilePath(), folder + QStringLiteral("/metadata_cache.json"));
    // Two calls have to give the same object, not two caches over one store.
    EXPECT_EQ(&CacheManager::shared(), &CacheManager::shared());
}

TEST(ContentHash, IsTheSha256OfTheWholeFile)
{
    QTemporaryDir dir;
    // 196,625 bytes: three blocks of 64 KiB and 17 bytes more, so a hash that read in such blocks
    // and dropped a short last one would differ.
    QByteArray big(65536 * 3 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) & 0xff);
    // From no bytes at all, through a few and exactly 64 KiB, to several blocks with a remainder.
    const QByteArray contents[] = { QByteArray(), QByteArray("abc"), QByteArray(65536, 'x'), big };
    int n = 0;
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.size());
        const QString a = dir.filePath(QStringLiteral("a%1.jpg").arg(n));
        // The number goes up here, after both names are made, so the two files of a round share
        // it.
        const QString b = dir.filePath(QStringLiteral("other name %1").arg(n++));
        writeFile(a, content);
        writeFile(b, content);
        const auto hash = CacheManager::computeHash(a);
        ASSERT_TRUE(hash);
        EXPECT_EQ(*hash, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        // The same bytes under another name and extension give the same key, so a renamed photo
        // keeps its entry.
        EXPECT_EQ(CacheManager::computeHash(b), hash);
    }
    // "a0.jpg" is the empty file of the first round. Its digest is written out here, so this check
    // does not depend on the library that computed the other expected values.
    EXPECT_EQ(*CacheManager::computeHash(dir.filePath(QStringLiteral("a0.jpg"))),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// A failure has to give no value at all. A failed read mistaken for the end of the file would give
// the digest of empty input, and unreadable files would then share one cache entry.
TEST(ContentHash, GivesNothingWhenTheFileCannotBeOpenedOrRead)
{
    QTemporaryDir dir;
    EXPECT_FALSE(CacheManager::computeHash(dir.filePath(QStringLiteral("missing.jpg"))));
    EXPECT_FALSE(CacheManager::computeHash(dir.path())) << "a folder opens but cannot be read";
    // Opens, then the first read fails (offset 0 of the process's memory is not mapped).
    EXPECT_FALSE(CacheManager::computeHash(QStringLiteral("/proc/self/mem")));
}
