#include "Tesmora/analysis/CacheManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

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

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

class CacheManagerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("sub/metadata_cache.json")); }
};

} // namespace

TEST_F(CacheManagerTest, EntriesPersistAcrossInstances)
{
    {
        CacheManager cache(path());
        EXPECT_EQ(cache.cacheCount(), 0);
        EXPECT_FALSE(QFile::exists(path())) << "no file before the first change";
        cache.set(QStringLiteral("aa"), fullResult());
        GeminiResult partial;
        partial.place = QStringLiteral("Oslo");
        partial.dateAnalyzed.reset();
        cache.set(QStringLiteral("bb"), partial);
        cache.set(QString(), GeminiResult {});
        EXPECT_TRUE(cache.hasCache(QString()));
    }
    CacheManager reloaded(path());
    EXPECT_EQ(reloaded.cacheCount(), 3);
    EXPECT_EQ(reloaded.get(QStringLiteral("aa"))->toJson(), fullResult().toJson());
    const auto bb = reloaded.get(QStringLiteral("bb"));
    ASSERT_TRUE(bb);
    EXPECT_FALSE(bb->dateAnalyzed.has_value()) << "an absent flag stays absent in the file";
    EXPECT_EQ(bb->locationAnalyzed, false);
    EXPECT_FALSE(readFile(path()).contains('\n')) << "compact output";
}

TEST_F(CacheManagerTest, CopiesInAndOutAreIndependent)
{
    CacheManager cache(path());
    GeminiResult r = fullResult();
    cache.set(QStringLiteral("h"), r);
    r.place = QStringLiteral("changed");
    auto out = cache.get(QStringLiteral("h"));
    out->date = QStringLiteral("changed");
    EXPECT_EQ(cache.get(QStringLiteral("h"))->toJson(), fullResult().toJson());
}

TEST_F(CacheManagerTest, InvalidateDropsOneEntryAndAlwaysSavesExceptForTheEmptyHash)
{
    CacheManager cache(path());
    cache.set(QStringLiteral("a"), fullResult());
    cache.set(QStringLiteral("b"), fullResult());
    cache.invalidateCache(QStringLiteral("a"));
    cache.flush();
    EXPECT_FALSE(cache.hasCache(QStringLiteral("a")));
    EXPECT_EQ(fileObject(path()).keys(), QStringList { QStringLiteral("b") });

    // A hash without an entry still saves. The file another instance wrote meanwhile is the
    // state it is laid over, and the save brings that state into memory.
    writeFile(path(), "{\"stale\":{}}");
    cache.invalidateCache(QStringLiteral("missing"));
    cache.flush();
    EXPECT_EQ(fileObject(path()).keys(), QStringList { QStringLiteral("stale") });
    EXPECT_TRUE(cache.hasCache(QStringLiteral("stale")));
    EXPECT_FALSE(cache.hasCache(QStringLiteral("b")));

    // The empty hash touches nothing.
    writeFile(path(), "{\"stale\":{}}");
    cache.invalidateCache(QString());
    cache.flush();
    EXPECT_EQ(readFile(path()), QByteArray("{\"stale\":{}}"));
}

TEST_F(CacheManagerTest, InvalidatingAnEntryAlreadySavedRemovesItFromTheFileToo)
{
    // The save lays the changes over the file as it is, and then takes the file's entries in:
    // an entry that stayed in the file would come back into memory, and "Clear cached AI
    // result" would keep the old answer.
    CacheManager cache(path());
    cache.set(QStringLiteral("a"), fullResult());
    cache.set(QStringLiteral("b"), fullResult());
    cache.flush();
    ASSERT_TRUE(fileObject(path()).contains(QStringLiteral("a")));

    cache.invalidateCache(QStringLiteral("a"));
    cache.flush();
    EXPECT_FALSE(cache.hasCache(QStringLiteral("a")));
    EXPECT_FALSE(cache.get(QStringLiteral("a")).has_value());
    EXPECT_EQ(cache.cacheCount(), 1);
    EXPECT_EQ(fileObject(path()).keys(), QStringList { QStringLiteral("b") });

    // Nor does the next save, or the next start, bring it back.
    cache.set(QStringLiteral("c"), fullResult());
    cache.flush();
    EXPECT_FALSE(cache.hasCache(QStringLiteral("a")));
    CacheManager reopened(path());
    EXPECT_FALSE(reopened.hasCache(QStringLiteral("a")));
    EXPECT_TRUE(reopened.hasCache(QStringLiteral("b")));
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
    EXPECT_EQ(fileObject(path()).value(QStringLiteral("h")).toObject(), expected.toJson());
}

TEST_F(CacheManagerTest, ClearCacheDeletesTheFileUntilTheNextChange)
{
    CacheManager cache(path());
    cache.set(QStringLiteral("h"), fullResult());
    cache.clearCache();
    EXPECT_EQ(cache.cacheCount(), 0);
    cache.flush();
    EXPECT_FALSE(QFile::exists(path()));
    cache.clearDateCache();
    cache.flush();
    EXPECT_EQ(readFile(path()), QByteArray("{}"));
}

TEST_F(CacheManagerTest, ClearCacheWhoseDeleteFailsWritesAnEmptyCache)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    const QString file = folder + QStringLiteral("/metadata_cache.json");
    {
        CacheManager cache(file);
        cache.set(QStringLiteral("h"), fullResult());
    }
    // An immutable folder refuses the delete (also to root) but lets the file be rewritten.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!locked) {
        ::close(fd);
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }
    {
        CacheManager cache(file);
        ASSERT_EQ(cache.cacheCount(), 1);
        cache.clearCache();
        cache.flush();
    }
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(readFile(file), QByteArray("{}"));
    EXPECT_EQ(CacheManager(file).cacheCount(), 0) << "cleared entries must not come back";
}

TEST_F(CacheManagerTest, UndecodableFileStartsEmptyAndIsMovedAsideBeforeTheFirstSave)
{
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
        CacheManager cache(file);
        EXPECT_EQ(cache.cacheCount(), 0);
        cache.flush();
        EXPECT_EQ(readFile(file), corrupt) << "untouched until a change";
        cache.set(QStringLiteral("new"), fullResult());
        cache.flush();
        EXPECT_EQ(readFile(file + QStringLiteral(".corrupt")), corrupt);
        EXPECT_EQ(fileObject(file).keys(), QStringList { QStringLiteral("new") });
    }
}

TEST_F(CacheManagerTest, EarlierCorruptCopyIsKeptWhenAnotherIsMovedAside)
{
    const QString file = dir.filePath(QStringLiteral("metadata_cache.json"));
    writeFile(file + QStringLiteral(".corrupt"), "first");
    writeFile(file, "second");
    {
        CacheManager cache(file);
        cache.clearCache();
    }
    EXPECT_EQ(readFile(file + QStringLiteral(".corrupt")), QByteArray("first"));
    EXPECT_EQ(readFile(file + QStringLiteral(".corrupt-2")), QByteArray("second"));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(CacheManagerTest, NonFiniteCoordinateDoesNotStopTheSave)
{
    {
        CacheManager cache(path());
        GeminiResult bad = fullResult();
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
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    const QString key = QStringLiteral("%1-%2").arg(t).arg(i);
                    cache.set(key, fullResult());
                    if (!cache.hasCache(key) || !cache.get(key))
                        ++misses;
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
    EXPECT_EQ(CacheManager(path()).cacheCount(), 1600);
}

TEST_F(CacheManagerTest, TwoProcessesAddingEntriesKeepThemAll)
{
    // A second running instance: each program's saves must keep the other's entries.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QProcess first;
    QProcess second;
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
    for (const char *key : { "a0", "a299", "b0", "b299" })
        EXPECT_EQ(cache.get(QString::fromLatin1(key)).value_or(GeminiResult {}).place, QString::fromLatin1(key));
    EXPECT_FALSE(QFile::exists(path() + QLatin1String(CacheManager::lockSuffix)));
}

TEST_F(CacheManagerTest, ASaveReplacesTheFileWholeSoNoReaderSeesItTorn)
{
    // Written in place, an interrupted save would leave half a file; replaced by a rename, a
    // reader still holding the old file reads it whole.
    CacheManager cache(path());
    cache.set(QStringLiteral("a"), fullResult());
    cache.flush();
    QFile before(path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    for (int i = 0; i < 100; ++i)
        cache.set(QStringLiteral("n%1").arg(i), fullResult());
    cache.flush();
    ASSERT_TRUE(before.seek(0));
    EXPECT_EQ(before.readAll(), old);
    EXPECT_EQ(fileObject(path()).size(), 101);
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files),
        QStringList { QStringLiteral("metadata_cache.json") });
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
        QDir().mkpath(QFileInfo(oldPath).absolutePath());
        writeFile(oldPath, c.oldFile);
        if (!c.newFile.isEmpty())
            writeFile(newPath, c.newFile);
        CacheManager::migrateFile(oldPath, newPath);
        QStringList keys = fileObject(newPath).keys();
        keys.sort();
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(QFile::exists(oldPath), c.oldRemains);
        EXPECT_EQ(QFileInfo::exists(QFileInfo(oldPath).absolutePath()), c.oldRemains);
        if (!c.newFile.isEmpty() && !c.oldRemains) {
            EXPECT_EQ(CacheManager(newPath).get(QStringLiteral("a"))->place, QStringLiteral("mine"));
        }
    }
}

TEST(CacheManagerShared, LivesInTheApplicationDataFolder)
{
    // The folder is named once: AppDataLocation would give ".../Tesmora/Tesmora".
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tesmora/metadata_cache.json");
    EXPECT_EQ(CacheManager::shared().cacheFilePath(), expected);
    EXPECT_EQ(&CacheManager::shared(), &CacheManager::shared());
}

TEST(ContentHash, IsTheSha256OfTheWholeFile)
{
    QTemporaryDir dir;
    QByteArray big(65536 * 3 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) & 0xff);
    const QByteArray contents[] = { QByteArray(), QByteArray("abc"), QByteArray(65536, 'x'), big };
    int n = 0;
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.size());
        const QString a = dir.filePath(QStringLiteral("a%1.jpg").arg(n));
        const QString b = dir.filePath(QStringLiteral("other name %1").arg(n++));
        writeFile(a, content);
        writeFile(b, content);
        const auto hash = CacheManager::computeHash(a);
        ASSERT_TRUE(hash);
        EXPECT_EQ(*hash, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(CacheManager::computeHash(b), hash);
    }
    EXPECT_EQ(*CacheManager::computeHash(dir.filePath(QStringLiteral("a0.jpg"))),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(ContentHash, GivesNothingWhenTheFileCannotBeOpenedOrRead)
{
    QTemporaryDir dir;
    EXPECT_FALSE(CacheManager::computeHash(dir.filePath(QStringLiteral("missing.jpg"))));
    EXPECT_FALSE(CacheManager::computeHash(dir.path())) << "a folder opens but cannot be read";
    // Opens, then the first read fails (offset 0 of the process's memory is not mapped).
    EXPECT_FALSE(CacheManager::computeHash(QStringLiteral("/proc/self/mem")));
}
