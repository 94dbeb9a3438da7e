/*
 * Drives the engine's image import on files in a temporary directory and checks which items come
 * out, in what order and with what filled in. The tests pass URLs to addImages, which only starts
 * the work, then run the event loop until isImporting is false again; the queue counts as final
 * only after that. Reading and geocoding are mostly faked through service functions that run off
 * the test's thread, so their counters are atomic and their lists locked. The fakes are captured
 * by pointer and must be declared before the engine that calls them, so that they outlive it.
 */
#include "tests/support/TestableManager.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/platform/LocalPath.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/ImageFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace {

// A file's "stored position" is its content "gps:<lat>,<lon>"; a file named broken.jpg
// cannot be read. The hash is the real SHA-256 of the bytes.
struct FakeFiles {
    std::atomic<int> readsOnGuiThread { 0 };
    std::atomic<int> reads { 0 };
    // When set, every read waits for a permit (holds an import in flight).
    std::shared_ptr<QSemaphore> gate;

    // Starts from the production services and replaces the two that read files, so everything else
    // behaves as in the application. Both lambdas hold this object's address: it may not move or
    // die while an engine still uses them.
    EngineServices services()
    {
        EngineServices s = EngineServices::production();
        s.computeHash = [this](const QUrl &url) -> std::optional<QString> {
            note();
            // Only the hash waits here; the coordinate lambda passes freely. The read is counted
            // before the wait, so a blocked one shows up in the counter already. The pointer
            // itself has no lock, so a test sets it before it starts an import.
            if (gate)
                gate->acquire();
            QFile f(url.toLocalFile());
            // The name alone decides, so a broken.jpg that exists and could be opened still counts
            // as unreadable, and no file permissions have to be changed.
            if (url.fileName() == QLatin1String("broken.jpg") || !f.open(QIODevice::ReadOnly))
                return std::nullopt;
            return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        };
        s.readExistingCoordinates = [this](const QUrl &url) -> std::optional<std::pair<double, double>> {
            note();
            QFile f(url.toLocalFile());
            if (url.fileName() == QLatin1String("broken.jpg") || !f.open(QIODevice::ReadOnly))
                return std::nullopt;
            const QByteArray content = f.readAll();
            // Content without the prefix means a readable file that has no position, the same
            // answer as for an unreadable one. With it, "gps:10,20" loses its first four
            // characters, is split into "10" and "20" and gives the pair 10.0 and 20.0.
            if (!content.startsWith("gps:"))
                return std::nullopt;
            const QList<QByteArray> parts = content.mid(4).split(',');
            return std::pair { parts[0].toDouble(), parts[1].toDouble() };
        };
        return s;
    }

    // Runs on whichever thread does the reading. The application object lives on the GUI thread,
    // so comparing with its thread tells whether the engine read a file where it would block the
    // interface.
    void note()
    {
        ++reads;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++readsOnGuiThread;
    }
};

class Import : public ::testing::Test {
protected:
    // An empty name gives the temporary root itself, which is how some tests import the whole
    // directory.
    QString path(const QString &relative) const { return root.filePath(relative); }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }

    // Without content, the file's bytes are its name, so every file has its own hash.
    void write(const QString &relative, const QByteArray &content = {})
    {
        const QString p = path(relative);
        // Opening a file for writing creates the file but not its folders, so these have to be
        // there first.
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        // A failed ASSERT returns from this helper only: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content.isEmpty() ? relative.toUtf8() : content);
    }

    // Imports and waits until the queue has been published.
    void import(TesmoraManager &engine, const QList<QUrl> &urls)
    {
        // The flag is already up when addImages returns, so the wait cannot end before the import
        // has begun.
        engine.addImages(urls);
        ASSERT_TRUE(processEventsUntil([&] { return !engine.isImporting(); }));
    }

    QStringList names(const TesmoraManager &engine) const
    {
        QStringList out;
        for (const ImageItem &item : engine.imageItems())
            out << QDir(root.path()).relativeFilePath(item.fileURL().toLocalFile());
        return out;
    }

    // The order of these members matters. The manager's initialiser needs a finished files object,
    // and destruction runs backwards: first the manager, then the fakes it calls, then the
    // directory with the files it may be reading.
    QTemporaryDir root;
    FakeFiles files;
    TestableManager manager { files.services() };
};

} // namespace

// The order goes by file name alone, without regard to folder or case, and compares digits as
// numbers: deep.jpg comes first although it lies two folders down, IMG_2 precedes IMG_10, and
// photo.jpeg precedes Photo.JPG because "e" sorts before "g".
TEST_F(Import, FolderIsWalkedInNaturalOrderWithFilteringAndOnePublication)
{
    // Of these 18 files 12 are taken. scan.tiff and notes.txt have other extensions, "jpg" and
    // "ends." have none, and the walk passes over the hidden file and the hidden folder. trip.jpg
    // is a folder despite its name and is walked for its contents.
    for (const char *name : { "IMG_10.jpg", "IMG_2.jpg", "img_1.jpg", "Photo.JPG", "photo.jpeg", "scan.tiff",
             "notes.txt", "jpg", "ends.", "x.PnG", "y.HEIC", "z.heif", "w.webp", "v.Gif", ".hidden.jpg",
             ".secret/inside.jpg", "sub/deeper/deep.jpg", "trip.jpg/inner.png" })
        write(QString::fromLatin1(name));
    QSignalSpy published(&manager, &TesmoraManager::imageItemsChanged);
    QSignalSpy importing(&manager, &TesmoraManager::isImportingChanged);

    manager.addImages({ url(QString()) });
    EXPECT_TRUE(manager.isImporting());
    // Nothing can be published before the event loop runs, so the queue is still empty here.
    EXPECT_TRUE(manager.imageItems().isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return !manager.isImporting(); }));

    EXPECT_EQ(names(manager).join(' ').toStdString(),
        "sub/deeper/deep.jpg img_1.jpg IMG_2.jpg IMG_10.jpg trip.jpg/inner.png photo.jpeg Photo.JPG v.Gif "
        "w.webp x.PnG y.HEIC z.heif");
    EXPECT_EQ(published.count(), 1);
    // One change when the import starts and one when it ends.
    EXPECT_EQ(importing.count(), 2);
    for (const ImageItem &item : manager.imageItems()) {
        SCOPED_TRACE(item.fileName().toStdString());
        EXPECT_EQ(item.status, ProcessStatus::pending);
        EXPECT_EQ(item.cacheHash.size(), 64);
        EXPECT_FALSE(item.hasExistingCoordinates());
    }
    EXPECT_EQ(files.readsOnGuiThread, 0);
}

// Hidden files are left out only when a folder is walked; one that is named directly is taken. The
// extension still counts for it, and a path that does not exist is dropped without stopping the
// others.
TEST_F(Import, HiddenFileDroppedByItselfIsTaken)
{
    write(QStringLiteral(".hidden.jpg"));
    write(QStringLiteral("notes.txt"));
    import(manager,
        { url(QStringLiteral(".hidden.jpg")), url(QStringLiteral("notes.txt")), url(QStringLiteral("missing.jpg")) });
    EXPECT_EQ(names(manager), QStringList { ".hidden.jpg" });
}

TEST_F(Import, QueuedFilesAreSkippedButRepeatsWithinOneCallAreNot)
{
    write(QStringLiteral("album/a.jpg"));
    write(QStringLiteral("album/b.jpg"));
    import(manager, { url(QStringLiteral("album")) });
    const QList<ImageItem> before = manager.imageItems();

    QSignalSpy published(&manager, &TesmoraManager::imageItemsChanged);
    import(manager, { url(QStringLiteral("album")) });
    // The second import adds nothing, yet it publishes the queue once, as does the empty one
    // below. Code that listens may not take the signal as proof of a new item.
    EXPECT_EQ(published.count(), 1);
    ASSERT_EQ(manager.imageItems().size(), 2);
    // The same id shows that the queued item was kept, not replaced by a fresh one for the same
    // file.
    EXPECT_EQ(manager.imageItems()[0].id(), before[0].id());

    import(manager, {});
    EXPECT_EQ(published.count(), 2);
    EXPECT_EQ(manager.imageItems().size(), 2);

    // A folder and one of its files in one drop: that file twice.
    write(QStringLiteral("second/c.jpg"));
    import(manager, { url(QStringLiteral("second")), url(QStringLiteral("second/c.jpg")) });
    EXPECT_EQ(names(manager), (QStringList { "album/a.jpg", "album/b.jpg", "second/c.jpg", "second/c.jpg" }));
    // Two items may share a file but not an id, or a call by id could not tell them apart.
    EXPECT_NE(manager.imageItems()[2].id(), manager.imageItems()[3].id());
}

// a.jpg and A.jpg rank as equal, so the later import goes behind the item already queued but still
// ahead of b.jpg.
TEST_F(Import, EqualNamesKeepQueuedItemsFirst)
{
    write(QStringLiteral("one/a.jpg"));
    write(QStringLiteral("one/b.jpg"));
    write(QStringLiteral("two/A.jpg"));
    import(manager, { url(QStringLiteral("one")) });
    import(manager, { url(QStringLiteral("two")) });
    EXPECT_EQ(names(manager), (QStringList { "one/a.jpg", "two/A.jpg", "one/b.jpg" }));
}

TEST_F(Import, StoredPositionsAndHashesAreFilledAndUnreadableFilesStillQueued)
{
    write(QStringLiteral("gps.jpg"), "gps:48.8566,-2.3522");
    write(QStringLiteral("broken.jpg"));
    import(manager, { url(QStringLiteral("gps.jpg")), url(QStringLiteral("broken.jpg")) });
    ASSERT_EQ(manager.imageItems().size(), 2);
    // broken.jpg was handed over second but sorts before gps.jpg, hence position 0.
    const ImageItem &broken = manager.imageItems()[0];
    const ImageItem &gps = manager.imageItems()[1];
    EXPECT_EQ(broken.status, ProcessStatus::pending);
    EXPECT_TRUE(broken.cacheHash.isEmpty());
    EXPECT_FALSE(broken.existingLatitude || broken.existingLongitude);
    // Exact comparison works because the fake parses the same decimal text that the literal here
    // spells.
    EXPECT_EQ(gps.existingLatitude, 48.8566);
    EXPECT_EQ(gps.existingLongitude, -2.3522);
    QFile f(path(QStringLiteral("gps.jpg")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        gps.cacheHash, QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
}

TEST_F(Import, SymbolicLinksAreFollowedWithoutLooping)
{
    write(QStringLiteral("tree/a.jpg"));
    write(QStringLiteral("elsewhere/far.jpg"));
    // This link leads back to the folder that holds it. Were it walked again, a.jpg would turn up
    // repeatedly, or the walk would not end.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("tree")), path(QStringLiteral("tree/loop"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("tree/linked"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("tree/a.jpg")), path(QStringLiteral("tree/alias.jpg"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere.jpg")), path(QStringLiteral("tree/dangling.jpg"))));
    import(manager, { url(QStringLiteral("tree")) });
    // Items keep the path through the link, not its target: far.jpg appears under tree/linked, and
    // alias.jpg is an item of its own beside the file it points to. The dangling link yields
    // nothing.
    EXPECT_EQ(names(manager), (QStringList { "tree/a.jpg", "tree/alias.jpg", "tree/linked/far.jpg" }));
}

TEST_F(Import, FilesDroppedDuringARunJoinAsPending)
{
    manager.setImageItems({ queuedItem(QStringLiteral("zzz.jpg"), ProcessStatus::processing) });
    manager.setIsProcessing(true);
    write(QStringLiteral("new.jpg"));
    import(manager, { url(QStringLiteral("new.jpg")) });
    // new.jpg sorts ahead of zzz.jpg, so the item being processed moves from position 0 to 1. A
    // position remembered before an import may mean another item afterwards; an id does not.
    ASSERT_EQ(manager.imageItems().size(), 2);
    EXPECT_EQ(manager.imageItems()[0].status, ProcessStatus::pending);
    EXPECT_EQ(manager.imageItems()[1].status, ProcessStatus::processing);
}

TEST_F(Import, ImportsPublishInCallOrderAndClearAllDropsOnesStillReading)
{
    write(QStringLiteral("a.jpg"));
    write(QStringLiteral("b.jpg"));
    // With no permits the first hash blocks, so the four imports and the clearing are all called
    // before any of them can finish reading.
    files.gate = std::make_shared<QSemaphore>(0);
    manager.addImages({ url(QStringLiteral("a.jpg")) });
    manager.addImages({ url(QStringLiteral("a.jpg")) });
    manager.clearAll();
    manager.addImages({ url(QStringLiteral("b.jpg")) });
    manager.addImages({ url(QStringLiteral("b.jpg")) });
    files.gate->release(100);
    ASSERT_TRUE(processEventsUntil([&] { return !manager.isImporting(); }));
    // Both imports of a.jpg fall to clearAll. The second b.jpg was requested while the queue was
    // still empty and is nevertheless skipped, so the check for queued files has to see what the
    // import before it published.
    EXPECT_EQ(names(manager), QStringList { "b.jpg" });
}

namespace {

// A reverse geocoder whose answers the test releases one by one.
struct GatedGeocoder {
    QSemaphore answers;
    QMutex mutex;
    QList<std::pair<double, double>> asked;

    std::function<std::optional<EngineServices::Place>(double, double, std::stop_token)> function()
    {
        return [this](double lat, double lon, std::stop_token) -> std::optional<EngineServices::Place> {
            {
                // The request is noted before the wait, so askedCount tells how many calls have
                // begun, not how many were answered. The lock is let go before blocking, or
                // askedCount would hang along with the call.
                QMutexLocker lock(&mutex);
                asked.append({ lat, lon });
            }
            // The stop token is ignored, so a stop request does not wake a call waiting here. A
            // test has to release enough permits before its engine goes away.
            answers.acquire();
            // Latitudes above 80 stand for places without a name, such as the 85 of 5.jpg.
            if (lat > 80)
                return std::nullopt;
            return EngineServices::Place { QStringLiteral("Place at %1").arg(lat) };
        };
    }
    qsizetype askedCount()
    {
        QMutexLocker lock(&mutex);
        return asked.size();
    }
};

} // namespace

TEST_F(Import, PlaceNamesArriveLaterAndOnlyWhileThePositionStands)
{
    GatedGeocoder geocoder;
    EngineServices services = files.services();
    services.reverseGeocode = geocoder.function();
    TestableManager engine(services);
    write(QStringLiteral("1.jpg"), "gps:10,20");
    write(QStringLiteral("2.jpg"), "gps:11,21");
    write(QStringLiteral("3.jpg"), "gps:12,22");
    write(QStringLiteral("4.jpg"), "gps:13,23");
    write(QStringLiteral("5.jpg"), "gps:85,0");
    write(QStringLiteral("6.jpg"), "gps:14,24");
    write(QStringLiteral("7.jpg"));
    import(engine, { url(QString()) });
    ASSERT_EQ(engine.imageItems().size(), 7);
    // The queue is published although no geocoder call has been answered: names do not hold an
    // import back.
    EXPECT_FALSE(engine.imageItems()[0].geocodedPlace);

    // Meanwhile: 2 is removed, 3 is moved to another position, 4 is given its own position
    // back (as an analysis keeping the file's position does), 6 gets a name of its own.
    QList<ImageItem> items = engine.imageItems();
    const QUuid removed = items[1].id();
    items[2].latitude = 40.0;
    items[2].longitude = 3.0;
    items[3].latitude = 13.0;
    items[3].longitude = 23.0;
    items[5].geocodedPlace = QStringLiteral("Pinned name");
    engine.setImageItems(items);
    engine.removeImage(removed);

    // One permit for each of the six files with a position. The removed 2.jpg is among them, since
    // its lookup was requested before the removal.
    geocoder.answers.release(6);
    ASSERT_TRUE(processEventsUntil([&] { return geocoder.askedCount() == 6; }));
    ASSERT_TRUE(processEventsUntil([&] { return engine.imageItems()[2].geocodedPlace.has_value(); }));
    // The wait above ends with the name for 4.jpg. This round delivers answers already posted
    // behind it, which the checks for missing names below would otherwise overlook.
    QCoreApplication::processEvents();

    // With 2.jpg gone, positions 0 to 5 are files 1, 3, 4, 5, 6 and 7. File 3 moved to 40,3, so
    // the answer for 12,22 no longer fits it; file 4 still stands at 13,23 and gets its name.
    const QList<ImageItem> &after = engine.imageItems();
    EXPECT_EQ(geocoder.asked.front(), (std::pair { 10.0, 20.0 }));
    EXPECT_EQ(after[0].geocodedPlace, QStringLiteral("Place at 10"));
    EXPECT_FALSE(after[1].geocodedPlace);
    EXPECT_EQ(after[2].geocodedPlace, QStringLiteral("Place at 13"));
    EXPECT_FALSE(after[3].geocodedPlace); // nothing found
    EXPECT_EQ(after[4].geocodedPlace, QStringLiteral("Pinned name"));
    EXPECT_FALSE(after[5].geocodedPlace); // no stored position, never asked
}

TEST_F(Import, ClosingTheEngineDuringAnImportEndsCleanly)
{
    for (int i = 0; i < 300; ++i)
        write(QStringLiteral("many/%1.jpg").arg(i), "gps:1,2");
    GatedGeocoder geocoder;
    // Permits are given in advance because nobody could release them while the engine's destructor
    // runs. Two imports of 300 files need 600 at one lookup each.
    geocoder.answers.release(1000);
    EngineServices services = files.services();
    services.reverseGeocode = geocoder.function();
    {
        TesmoraManager engine(services);
        engine.addImages({ url(QStringLiteral("many")) });
    }
    {
        TesmoraManager engine(services);
        import(engine, { url(QStringLiteral("many")) });
    }
    // Reaching this point without a crash or a hang is the result. The second engine also shows
    // that the shared services still work after the first was destroyed in mid-import.
    SUCCEED();
}

TEST_F(Import, RealFilesGiveTheirStoredPositionAndItsPlaceName)
{
    FakePlatformGeocoder platform;
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Sevilla", "Andalucía, Spain", 37.39, -5.99) }));
    const QString plain = path(QStringLiteral("plain.jpg"));
    const QString located = path(QStringLiteral("located.jpg"));
    ASSERT_TRUE(ImageFixtures::write(plain, ImageFixtures::Kind::jpeg));
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        QUrl::fromLocalFile(plain), QUrl::fromLocalFile(located), std::nullopt, false, 37.3891, -5.9845, false));

    TesmoraManager engine;
    import(engine, { QUrl::fromLocalFile(plain), QUrl::fromLocalFile(located) });
    ASSERT_EQ(engine.imageItems().size(), 2);
    // A copy, because the queue changes further down while the hash and id are still needed.
    // located.jpg sorts before plain.jpg, hence position 0.
    const ImageItem withGps = engine.imageItems()[0];
    EXPECT_NEAR(withGps.existingLatitude.value_or(0), 37.3891, 1e-4);
    EXPECT_NEAR(withGps.existingLongitude.value_or(0), -5.9845, 1e-4);
    EXPECT_FALSE(engine.imageItems()[1].hasExistingCoordinates());
    EXPECT_EQ(withGps.cacheHash,
        QString::fromLatin1(
            QCryptographicHash::hash(ImageFixtures::readAll(located), QCryptographicHash::Sha256).toHex()));

    // Dropping the item's cached result reaches the shared result cache.
    CacheManager::shared().set(withGps.cacheHash, GeminiResult {});
    ASSERT_TRUE(CacheManager::shared().hasCache(withGps.cacheHash));
    engine.clearItemCache(withGps.id());
    EXPECT_FALSE(CacheManager::shared().hasCache(withGps.cacheHash));

    ASSERT_TRUE(processEventsUntil([&] { return engine.imageItems()[0].geocodedPlace.has_value(); }));
    EXPECT_EQ(engine.imageItems()[0].geocodedPlace, QStringLiteral("Sevilla, Andalucía, Spain"));
    // Only the file with a position led to a lookup.
    EXPECT_EQ(platform.calls().size(), 1u);
}

// An old archive's names, Latin-1 bytes that are no UTF-8: found in a dropped folder and as a
// dropped file (a drop's URL keeps the byte percent-encoded), read and hashed like any other,
// shown with a replacement character.
TEST_F(Import, NamesThatAreNotUtf8AreQueuedReadAndHashed)
{
    // The names are built as bytes because a lone E9 is not valid UTF-8 and would not survive a
    // trip through QString. For the same reason the folder is made and the file renamed with calls
    // that take bytes.
    const QByteArray folder = QFile::encodeName(root.path()) + "/vieux \xE9t\xE9";
    const QByteArray file = folder + "/caf\xE9.jpg";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // QTemporaryDir cannot remove what QDir does not list.
    const auto cleanUp = qScopeGuard([&] { std::filesystem::remove_all(folder.toStdString()); });
    // The image helpers take Qt strings and URLs, so the picture is made under a plain name and
    // renamed afterwards. plain.jpg is then removed to leave one image in the tree.
    const QString plain = path(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(ImageFixtures::write(plain, ImageFixtures::Kind::jpeg));
    const QString located = path(QStringLiteral("located.jpg"));
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        QUrl::fromLocalFile(plain), QUrl::fromLocalFile(located), std::nullopt, false, 37.3891, -5.9845, false));
    const QByteArray bytes = ImageFixtures::readAll(located);
    ASSERT_EQ(std::rename(QFile::encodeName(located).constData(), file.constData()), 0);
    ASSERT_TRUE(QFile::remove(plain));

    // The slash is exempt from encoding so that the path keeps its separators, while the byte E9
    // becomes %E9.
    const QUrl dropped = QUrl::fromEncoded("file://" + file.toPercentEncoding("/"));
    ASSERT_TRUE(dropped.isValid());
    TesmoraManager engine;
    import(engine, { QUrl::fromLocalFile(root.path()), dropped });
    // The folder and the file in one call give the same file twice. Comparing both items with the
    // dropped URL shows that the walk and the drop arrive at the same spelling.
    ASSERT_EQ(engine.imageItems().size(), 2);
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    for (const ImageItem &item : engine.imageItems()) {
        EXPECT_EQ(LocalPath::native(item.fileURL()), file);
        EXPECT_EQ(item.fileURL(), dropped);
        EXPECT_EQ(item.fileName(), QStringLiteral("caf\uFFFD.jpg"));
        EXPECT_NEAR(item.existingLatitude.value_or(0), 37.3891, 1e-4);
        EXPECT_NEAR(item.existingLongitude.value_or(0), -5.9845, 1e-4);
        EXPECT_EQ(item.cacheHash, hash);
    }
}
