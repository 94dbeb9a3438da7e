/*
 * Runs the metadata writing pass end to end on real image files in a temporary folder and checks
 * what lands on disk, in the queue and in the counters. A test builds photos and queue items with
 * known values, adjusts the settings, starts the pass on the manager and turns the event loop
 * until the pass is over. Files are written on the writer's own thread while their results are
 * taken in on the test's thread, so the order of these two is what many tests control. They do it
 * with a hook called just before a file is replaced, which counts, records and can block the
 * writer, or with a task that occupies its thread. The hook belongs to MetadataWriter and not to a
 * test, so it must be cleared before a pass could call it with references to locals that are gone.
 */
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/engine/WritePass.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "tests/support/Gate.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestableManager.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <vector>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The date given to analysed items. It reads back from a file as "1985:07:14 00:00:00" and appears
// in names as "19850714".
const QDateTime kBastilleDay(QDate(1985, 7, 14), QTime(0, 0), Qt::UTC);

// The capture date written into a file, as Exiv2 reads it; empty when there is none.
QString writtenDate(const QString &path)
{
    // Opening and reading both throw on a bad file, and an exception leaving this helper would end
    // the test without its expectations being compared.
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        return it == image->exifData().end() ? QString() : QString::fromStdString(it->toString());
    } catch (const Exiv2::Error &) {
        // A value no test expects, so a damaged copy shows up as a mismatch and is not taken for
        // an image without a date.
        return QStringLiteral("unreadable");
    }
}

// Holds one temporary folder, one settings store and one manager per test. Helpers make sources
// and queue items, run a pass to its end, or stop the writer at a given file, and remember the
// hash of each source so that a test can end by proving the sources unchanged.
class WritePassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Tesmora.conf")), QSettings::IniFormat);
        m_settings = std::make_unique<AppSettings>(m_store.get(), &m_credentials);
        m_manager = std::make_unique<TestableManager>();
    }

    // The hook outlives the test that set it. Left in place, it would be called in the next test
    // with references to this test's destroyed locals.
    void TearDown() override { MetadataWriter::setBeforeReplaceHookForTesting({}); }

    // A JPEG at `relative` under the test folder, with a date and a position of its own.
    QString photo(const QString &relative)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        Exiv2::ExifData exif;
        // Differs from kBastilleDay, so a date read back tells whether the pass wrote it or kept
        // the source's own. This Exif data holds no coordinates, and the tests that expect a copy
        // without a position rely on that.
        exif["Exif.Photo.DateTimeOriginal"] = std::string("2001:01:01 10:00:00");
        EXPECT_TRUE(ImageFixtures::write(path, ImageFixtures::Kind::jpeg, exif));
        // The hash must be taken before a pass can reach the file, since it is the reference for
        // expectSourcesUntouched.
        m_sourceHashes.insert(path, *CacheManager::computeHash(path));
        return path;
    }

    static ImageItem analysed(const QString &path) { return analysed(QUrl::fromLocalFile(path)); }
    // The overload for URLs is needed for file names that are not UTF-8, which cannot travel
    // through a QString path unchanged.
    static ImageItem analysed(const QUrl &url)
    {
        ImageItem item(url);
        // The pass picks up items in this state; a test that wants an item passed over changes it
        // afterwards.
        item.status = ProcessStatus::analyzed;
        item.detectedDate = kBastilleDay;
        item.latitude = 48.8566;
        item.longitude = 2.3522;
        item.detectedPlace = QStringLiteral("Paris, France");
        item.saveDate = true;
        item.saveLocation = true;
        return item;
    }

    void runPass()
    {
        // Returns while files are still to be written: the results arrive later, through the event
        // loop turned below.
        m_manager->startWriting(*m_settings);
        // Waits for the pass to end, not for isProcessing, which already turns false when a pass
        // is stopped in the middle of a file. On a timeout the assertion leaves this helper but
        // not the test that called it.
        ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
    }

    // Every source not listed is byte for byte what the test wrote.
    void expectSourcesUntouched(const QStringList &except = {})
    {
        // Goes through what photo() recorded plus what a test added by hand. A source that was
        // moved on purpose has to be taken out of the table first.
        for (auto it = m_sourceHashes.cbegin(); it != m_sourceHashes.cend(); ++it) {
            if (except.contains(it.key()))
                continue;
            // Names the file in a failure message, which would otherwise show two hashes alone.
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_EQ(CacheManager::computeHash(it.key()), it.value());
        }
    }

    // The files replaced so far; the held one says it is there, then waits to be let go before
    // its replacement.
    struct Hold {
        // Atomic because the writer's thread counts up while the test's thread polls it.
        std::atomic<int> replacements { 0 };
        // Given one permit when the n-th file is held, for a test that must wait without turning
        // the event loop.
        QSemaphore reached;
        // The held writer sleeps on this until the test gives a permit; a pass with a held file
        // cannot end before that.
        QSemaphore release;
        // Guards `folders`, which the writer may still be appending to when a test looks at it.
        std::mutex mutex;
        // The folder of each file replaced, in the order the writer replaced them.
        std::vector<int> folders;
        // Gives a copy made under the lock, so a comparison does not read a list that is growing.
        std::vector<int> written()
        {
            std::lock_guard lock(mutex);
            return folders;
        }
    };
    // The writer holds the `n`-th file before it replaces it (none when 0), and notes each file.
    static void holdAt(int n, Hold &hold)
    {
        // The hook keeps a reference to `hold`, so the pass must be over, or the hook replaced,
        // before that object goes out of scope.
        MetadataWriter::setBeforeReplaceHookForTesting([&hold, n](const QString &temporary) {
            {
                std::lock_guard lock(hold.mutex);
                // The temporary lies in the folder of the file to be replaced, so for ".../7/..."
                // this notes 7. A folder name that is no number is noted as 0.
                hold.folders.push_back(QFileInfo(temporary).absoluteDir().dirName().toInt());
            }
            // Compares the count after adding this file: with n = 3 the first two files pass and
            // the third waits. The count starts at 1 here, so n = 0 matches no file, and files
            // after the n-th are not held.
            if (++hold.replacements == n) {
                // Says it is there before sleeping. In the other order a test waiting on `reached`
                // and the writer would wait for each other.
                hold.reached.release();
                hold.release.acquire();
            }
            // With true the writer goes on to replace the file.
            return true;
        });
    }
    // Starts the pass; true once the writer holds the `n`-th file before it replaces it.
    bool startHeldAt(int n, Hold &hold)
    {
        // The hook has to be in place before the pass starts, or the first files could slip by
        // uncounted and the wrong one would be held.
        holdAt(n, hold);
        m_manager->startWriting(*m_settings);
        // The count stays at n while the writer sleeps, so the comparison cannot miss it. The
        // event loop runs meanwhile, so results of earlier files may or may not have been taken in
        // when this returns.
        return processEventsUntil([&] { return hold.replacements == n; });
    }

    // `n` analysed photos, the k-th (from 1) in a folder named k under `under`: the folder of a
    // file the writer replaces tells which one it is.
    QList<ImageItem> numberedPhotos(const QString &under, int n)
    {
        // The files must have a folder each because holdAt identifies them by folder number; their
        // file names are all the same.
        QList<ImageItem> items;
        for (int k = 1; k <= n; ++k)
            items.append(analysed(photo(QStringLiteral("%1/%2/photo.jpg").arg(under).arg(k))));
        return items;
    }
    // The folders `from` to `to`: the files of `numberedPhotos` in queue order.
    static std::vector<int> numbered(int from, int to)
    {
        // Empty when `from` is greater than `to`: numbered(1, 0) stands for a pass that wrote
        // nothing.
        std::vector<int> folders;
        for (int k = from; k <= to; ++k)
            folders.push_back(k);
        return folders;
    }

    // Keeps the writer's thread busy with other work until let go, as freeing the last pass's
    // table there once did. At the end of its scope it lets go and, while the engine is there,
    // waits for the thread.
    class BusyWriter {
    public:
        // Has to be made before the files are handed over if the first one is to wait as well,
        // since a task already running is not held up by this one.
        explicit BusyWriter(TestableManager &manager)
            : m_pool(&manager.writerPoolForTesting())
        {
            // The task uses this object's gate from another thread, so the object must stay until
            // the task has returned.
            m_pool->start([this] { m_gate.wait(); });
        }
        ~BusyWriter()
        {
            // Opening comes before waiting: the task returns once the gate is open, so the wait
            // would otherwise not end. letGo may have been called by the test already.
            letGo();
            // Tested because the engine may have been destroyed first, and its pool with it. A
            // QThreadPool waits for its tasks when it is destroyed, so the gate is no longer in
            // use then either.
            if (m_pool)
                m_pool->waitForDone();
        }
        void letGo() { m_gate.open(); }

    private:
        // Turns null by itself when the pool is destroyed, which a plain pointer would not.
        QPointer<QThreadPool> m_pool;
        Gate m_gate;
    };

    // A reference into the manager's queue and not a copy: it shows later changes, and must not be
    // used after items were added, removed or replaced. Keep the id for that.
    const ImageItem &item(qsizetype i) const { return m_manager->imageItems().at(i); }
    // Empty when the item has no output, so comparing it with an expected path fails cleanly
    // instead of reading an empty optional.
    QString outputPath(qsizetype i) const { return item(i).outputURL ? item(i).outputURL->toLocalFile() : QString(); }

    // Members are destroyed from the last to the first: the manager goes before the settings, the
    // settings before the store and the credentials they point to, and the folder with the files
    // goes after them.
    QTemporaryDir m_dir;
    MemoryCredentialStore m_credentials;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<TestableManager> m_manager;
    QHash<QString, QString> m_sourceHashes;
};

} // namespace

// Runs one item per row and checks both the name and the contents, because a part left out of the
// name may still be written into the file.
TEST_F(WritePassTest, EachPatternNamesTheCopyBesideItsSource)
{
    // `saveDate` and `saveLocation` are the item's switches, `place` the text offered for the
    // name, and `expected` the file name alone, without its folder.
    struct Case {
        FilenamePattern pattern;
        bool saveDate;
        bool saveLocation;
        QString place;
        QString expected;
    };
    // A pattern with nothing to add would give the source's own name, so "_processed" is used: row
    // three has no date, and the last has the place "NULL", which is not taken as one. In places,
    // a run of spaces, commas or brackets becomes one hyphen and none is left at the end: "Zürich
    // (Altstadt)" gives "Zürich-Altstadt".
    const Case cases[] = {
        { FilenamePattern::original, true, true, QStringLiteral("Paris"), QStringLiteral("IMG_0042_processed.JPG") },
        { FilenamePattern::dateAndName, true, true, QStringLiteral("Paris"), QStringLiteral("19850714_IMG_0042.JPG") },
        { FilenamePattern::dateAndName, false, true, QStringLiteral("Paris"),
            QStringLiteral("IMG_0042_processed.JPG") },
        { FilenamePattern::fullArchive, false, true, QStringLiteral("Paris, France"),
            QStringLiteral("IMG_0042_Paris-France.JPG") },
        { FilenamePattern::fullArchive, true, true, QStringLiteral("Zürich (Altstadt)"),
            QStringLiteral("19850714_IMG_0042_Zürich-Altstadt.JPG") },
        { FilenamePattern::fullArchive, true, false, QStringLiteral("Paris"), QStringLiteral("19850714_IMG_0042.JPG") },
        { FilenamePattern::fullArchive, false, true, QStringLiteral("NULL"), QStringLiteral("IMG_0042_processed.JPG") },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // A folder for each row, since several rows expect the same file name and one row's copy
        // would otherwise lie in the way of another's.
        const QString source = photo(QStringLiteral("case%1/IMG_0042.JPG").arg(n++));
        ImageItem it = analysed(source);
        it.saveDate = c.saveDate;
        it.saveLocation = c.saveLocation;
        it.detectedPlace = c.place;
        m_manager->setImageItems({ it });
        m_settings->setFilenamePattern(c.pattern);
        runPass();

        // Fatal because the lines below read outputURL, which a failed item does not have.
        ASSERT_EQ(item(0).status, ProcessStatus::completed) << item(0).errorMessage.value_or(QString()).toStdString();
        EXPECT_EQ(outputPath(0), QFileInfo(source).absolutePath() + QLatin1Char('/') + c.expected);
        // With the switch off the copy keeps the date it had in the source.
        EXPECT_EQ(writtenDate(outputPath(0)),
            c.saveDate ? QStringLiteral("1985:07:14 00:00:00") : QStringLiteral("2001:01:01 10:00:00"));
        const auto position = MetadataWriter::readExistingCoordinates(*item(0).outputURL);
        // Follows the switch and not the name: the "NULL" row has no place in its name, yet its
        // coordinates are in the file.
        EXPECT_EQ(position.has_value(), c.saveLocation);
        if (position) {
            EXPECT_NEAR(position->latitude, 48.8566, 1e-6);
        }
    }
    expectSourcesUntouched();
}

// Two sources with one file name go to one folder that does not exist yet. The second gets a
// numbered name, and a later pass has to find both names again.
TEST_F(WritePassTest, ChosenFolderIsCreatedAndSameNamedSourcesDoNotReplaceEachOther)
{
    const QString rome = photo(QStringLiteral("rome/IMG_1.jpg"));
    const QString paris = photo(QStringLiteral("paris/IMG_1.jpg"));
    ImageItem first = analysed(rome);
    ImageItem second = analysed(paris);
    // A date of its own shows which source ended up under which name.
    second.detectedDate = QDateTime(QDate(1999, 12, 31), QTime(0, 0), Qt::UTC);
    m_manager->setImageItems({ first, second });
    // Neither "out" nor "nested" exists, so the pass has to make both levels.
    const QString out = m_dir.filePath(QStringLiteral("out/nested"));
    m_settings->setOutputFolderPath(out);
    runPass();

    EXPECT_EQ(outputPath(0), out + QStringLiteral("/IMG_1.jpg"));
    EXPECT_EQ(outputPath(1), out + QStringLiteral("/IMG_1_2.jpg"));
    EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("1985:07:14 00:00:00"));
    EXPECT_EQ(writtenDate(outputPath(1)), QStringLiteral("1999:12:31 00:00:00"));

    // Saved again after a change, each image rewrites its own output.
    m_manager->toggleSaveDate(item(0).id());
    // Besides turning the date off, the toggle makes a completed item due for writing again;
    // without it the next pass would leave these items out.
    m_manager->toggleSaveDate(item(1).id());
    runPass();
    EXPECT_EQ(outputPath(0), out + QStringLiteral("/IMG_1.jpg"));
    EXPECT_EQ(outputPath(1), out + QStringLiteral("/IMG_1_2.jpg"));
    // The earlier output held 1999. Getting 2001 back shows that the second pass started from the
    // source again and not from its own first copy.
    EXPECT_EQ(writtenDate(outputPath(1)), QStringLiteral("2001:01:01 10:00:00"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2) << "no stray temporary or numbered files";
    expectSourcesUntouched();
}

// The chosen folder is the source's own under a different path. Comparing the paths as text would
// miss that, and the copy would be given the very name of the source.
TEST_F(WritePassTest, SourceFolderSpelledAnotherWayStillGetsTheProcessedSuffix)
{
    const QString source = photo(QStringLiteral("photos/IMG_0042.JPG"));
    // A symbolic link, so "alias/IMG_0042.JPG" and "photos/IMG_0042.JPG" are one file.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("photos")), m_dir.filePath(QStringLiteral("alias"))));
    const QString spellings[] = { m_dir.filePath(QStringLiteral("photos/.")), m_dir.filePath(QStringLiteral("alias")) };
    for (const QString &folder : spellings) {
        SCOPED_TRACE(folder.toStdString());
        // A fresh item has no recorded output from the round before. The second round therefore
        // meets the first round's copy on disk and must still arrive at the same name.
        m_manager->setImageItems({ analysed(source) });
        m_settings->setOutputFolderPath(folder);
        runPass();
        ASSERT_EQ(item(0).status, ProcessStatus::completed);
        EXPECT_EQ(QFileInfo(outputPath(0)).fileName(), QStringLiteral("IMG_0042_processed.JPG"));
        expectSourcesUntouched();
    }
}

// With overwriting on, neither the name pattern nor the output folder has a say.
TEST_F(WritePassTest, OverwritingOriginalsRewritesTheSourceWhateverThePattern)
{
    const QString source = photo(QStringLiteral("IMG_0042.JPG"));
    m_manager->setImageItems({ analysed(source) });
    m_settings->setOverwriteOriginals(true);
    m_settings->setFilenamePattern(FilenamePattern::fullArchive);
    // Set so that the test can check that this folder is not used, nor even created.
    m_settings->setOutputFolderPath(m_dir.filePath(QStringLiteral("elsewhere")));
    runPass();

    ASSERT_EQ(item(0).status, ProcessStatus::completed);
    // The output is the source itself, so a later look at the result opens the right file.
    EXPECT_EQ(item(0).outputURL, item(0).fileURL());
    EXPECT_EQ(writtenDate(source), QStringLiteral("1985:07:14 00:00:00"));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("elsewhere"))));
    // One file in the folder: the source was rewritten and no copy made beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList({ QStringLiteral("*.JPG") }, QDir::Files).size(), 1);
}

// The settings' mode overrules the item's switches, for the contents and for the name alike.
TEST_F(WritePassTest, ProcessingModeDecidesWhichHalvesAreWrittenAndNamed)
{
    const QString dated = photo(QStringLiteral("a/IMG_0042.JPG"));
    const QString placed = photo(QStringLiteral("b/IMG_0042.JPG"));
    // The pattern with both parts, so a half that is left out is missing from the name too.
    m_settings->setFilenamePattern(FilenamePattern::fullArchive);

    m_manager->setImageItems({ analysed(dated) });
    // The item still asks for its position to be saved; the mode alone keeps it out.
    m_settings->setProcessingMode(ProcessingMode::dateOnly);
    runPass();
    EXPECT_EQ(QFileInfo(outputPath(0)).fileName(), QStringLiteral("19850714_IMG_0042.JPG"));
    EXPECT_FALSE(MetadataWriter::readExistingCoordinates(*item(0).outputURL));

    ImageItem removing = analysed(placed);
    removing.saveDate = false;
    // A request to remove the date, which falls under the date half. In the mode for locations it
    // must have no effect, so the old date is expected to remain.
    removing.removeDate = true;
    m_manager->setImageItems({ removing });
    m_settings->setProcessingMode(ProcessingMode::locationOnly);
    runPass();
    EXPECT_EQ(QFileInfo(outputPath(0)).fileName(), QStringLiteral("IMG_0042_Paris-France.JPG"));
    EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("2001:01:01 10:00:00")) << "the date half is not ours";
    EXPECT_TRUE(MetadataWriter::readExistingCoordinates(*item(0).outputURL));
    expectSourcesUntouched();
}

// Queues five items, of which three are due, with one that must fail in the middle of them. It
// watches the states from the manager's signals while the pass runs and checks the totals
// afterwards.
TEST_F(WritePassTest, WritesAnalysedItemsOneAtATimeInQueueOrderAndFailuresDoNotStopIt)
{
    const QString good1 = photo(QStringLiteral("1.jpg"));
    const QString gif = m_dir.filePath(QStringLiteral("2.jpg"));
    // GIF contents under a .jpg name: the failure has to come from what the file holds, not from
    // its extension.
    ASSERT_TRUE(ImageFixtures::writeAll(gif, ImageFixtures::gif()));
    // This file was not made by photo(), so it is added to the table by hand to be checked at the
    // end.
    m_sourceHashes.insert(gif, *CacheManager::computeHash(gif));
    const QString pending = photo(QStringLiteral("3.jpg"));
    const QString completed = photo(QStringLiteral("4.jpg"));
    const QString good5 = photo(QStringLiteral("5.jpg"));
    ImageItem pendingItem = analysed(pending);
    pendingItem.status = ProcessStatus::pending;
    ImageItem completedItem = analysed(completed);
    completedItem.status = ProcessStatus::completed;
    m_manager->setImageItems({ analysed(good1), analysed(gif), pendingItem, completedItem, analysed(good5) });

    QStringList writingOrder;
    bool neverTwoAtOnce = true;
    // Looks at the whole queue at each change, which is what a screen bound to it would see.
    QObject::connect(m_manager.get(), &TesmoraManager::imageItemsChanged, m_manager.get(), [&] {
        int writing = 0;
        for (const ImageItem &it : m_manager->imageItems()) {
            if (it.status != ProcessStatus::writing)
                continue;
            ++writing;
            // The signal may come more than once for a file. Comparing with the last name alone
            // drops such repeats but keeps a file that comes up again later, so a wrong order
            // stays visible.
            if (writingOrder.isEmpty() || writingOrder.last() != it.fileName())
                writingOrder.append(it.fileName());
        }
        // Once false it stays false, so a short overlap in the middle of the pass is not
        // forgotten.
        neverTwoAtOnce = neverTwoAtOnce && writing <= 1;
    });
    // Captures what the pass prints, because a failed file must be reported there with its name
    // and reason.
    const QString log = StdoutCapture::run([this] { runPass(); });

    EXPECT_EQ(writingOrder, (QStringList { "1.jpg", "2.jpg", "5.jpg" }));
    EXPECT_TRUE(neverTwoAtOnce);
    EXPECT_EQ(item(0).status, ProcessStatus::completed);
    EXPECT_EQ(item(1).status, ProcessStatus::failed);
    // The fixed text, then the writer's own reason.
    EXPECT_EQ(item(1).errorMessage,
        QStringLiteral("Failed to compile/save final image metadata: GIF images cannot hold a date or a GPS position"));
    EXPECT_FALSE(item(1).outputURL);
    EXPECT_EQ(item(2).status, ProcessStatus::pending);
    EXPECT_EQ(item(3).status, ProcessStatus::completed);
    EXPECT_FALSE(item(3).outputURL) << "a completed item is not written again";
    EXPECT_EQ(item(4).status, ProcessStatus::completed);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Error writing file 2.jpg: Failed to compile/save final image metadata: GIF "
                                    "images cannot hold a date or a GPS position")))
        << log.toStdString();

    // Three files had their turn, two done and one failed. The pending item and the one that was
    // completed beforehand are in none of these numbers.
    EXPECT_EQ(m_manager->totalProcessedCount(), 3);
    EXPECT_EQ(m_manager->successfulCount(), 2);
    EXPECT_EQ(m_manager->failedCount(), 1);
    // A failed file counts as progress, or a pass with failures would stop short of the end.
    EXPECT_EQ(m_manager->currentProgress(), 1.0);
    EXPECT_EQ(m_manager->currentProcessingFile(), QStringLiteral("Done"));
    EXPECT_FALSE(m_manager->isProcessing());
    EXPECT_TRUE(m_manager->batchDuration());
    expectSourcesUntouched();
}

// The place alone is longer than a file name may be, so it must be cut and not make the write
// fail.
TEST_F(WritePassTest, AVeryLongPlaceIsShortenedInTheNameAndTheCopySaved)
{
    m_settings->setFilenamePattern(FilenamePattern::fullArchive);
    const QString source = photo(QStringLiteral("IMG_0042.JPG"));
    ImageItem it = analysed(source);
    // One repeat is 33 bytes in UTF-8, as "ó" takes two, so ten make 330. The check below keeps
    // the text long enough if it is changed.
    it.detectedPlace = QStringLiteral("Ciudad Autónoma de Buenos Aires ").repeated(10);
    ASSERT_GE(it.detectedPlace->toUtf8().size(), 300);
    m_manager->setImageItems({ it });
    StdoutCapture::run([this] { runPass(); });

    ASSERT_EQ(item(0).status, ProcessStatus::completed) << item(0).errorMessage.value_or(QString()).toStdString();
    const QString name = QFileInfo(outputPath(0)).fileName();
    // Common Linux file systems limit a name to 255 bytes and not characters, hence the size in
    // UTF-8.
    EXPECT_LE(name.toUtf8().size(), 255);
    // The prefix ends with the hyphen after the first repeat, so the place is cut as late as it
    // fits and not dropped or reduced to its first words.
    EXPECT_TRUE(name.startsWith(QStringLiteral("19850714_IMG_0042_Ciudad-Autónoma-de-Buenos-Aires-")))
        << name.toStdString();
    EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("1985:07:14 00:00:00"));
    expectSourcesUntouched();
}

TEST_F(WritePassTest, OutputFolderThatCannotBeMadeFailsTheItemWithTheSystemsReason)
{
    const QString source = photo(QStringLiteral("IMG_0042.JPG"));
    const QString blocker = m_dir.filePath(QStringLiteral("a-file"));
    // A plain file where a folder is needed: creating "a-file/out" must fail for whichever user
    // runs the tests, unlike a folder without write permission.
    ASSERT_TRUE(ImageFixtures::writeAll(blocker, "x"));
    m_manager->setImageItems({ analysed(source) });
    m_settings->setOutputFolderPath(blocker + QStringLiteral("/out"));
    StdoutCapture::run([this] { runPass(); });
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    // Fixed text followed by the system's message for a path that runs through something other
    // than a folder.
    EXPECT_EQ(item(0).errorMessage, QStringLiteral("Could not create the output folder: Not a directory"));
    EXPECT_EQ(m_manager->failedCount(), 1);
    expectSourcesUntouched();
}

// Even with nothing to write a pass starts and ends like another, so whoever waits for its end is
// not left waiting.
TEST_F(WritePassTest, NoAnalysedItemStillRunsAnEmptyPass)
{
    m_manager->setImageItems({ queuedItem(QStringLiteral("x.jpg"), ProcessStatus::pending) });
    QSignalSpy processing(m_manager.get(), &TesmoraManager::isProcessingChanged);
    runPass();
    // Once on and once off.
    EXPECT_EQ(processing.count(), 2);
    EXPECT_EQ(m_manager->totalProcessedCount(), 0);
    // Full progress with zero files: the share done must not be worked out by dividing by their
    // number.
    EXPECT_EQ(m_manager->currentProgress(), 1.0);
    EXPECT_EQ(m_manager->currentProcessingFile(), QStringLiteral("Done"));
}

// Passes exclude each other. A start during another pass is dropped and not queued, so it has to
// be asked for again.
TEST_F(WritePassTest, RefusedWhileAnotherPassIsActive)
{
    m_manager->setImageItems({ analysed(photo(QStringLiteral("IMG_1.jpg"))) });
    // Stands for some other kind of pass. The value returned identifies it and is needed to end
    // it.
    const auto other = m_manager->beginPass();
    ASSERT_TRUE(other);
    m_manager->startWriting(*m_settings);
    EXPECT_FALSE(m_manager->isProcessing());
    // The refused start must leave the items as they were, ready for a later pass.
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    m_manager->endPass(*other);
    runPass();
    EXPECT_EQ(item(0).status, ProcessStatus::completed);
}

// Stopping does not break off a file in the middle. The pass stays active until that file is
// finished, although isProcessing is already false, and that gap is where a second pass could
// start by mistake.
TEST_F(WritePassTest, StopDuringTheThirdFileFinishesItAndRefusesANewPassUntilItEnds)
{
    QList<ImageItem> items;
    for (int i = 1; i <= 5; ++i)
        items.append(analysed(photo(QStringLiteral("%1.jpg").arg(i))));
    m_manager->setImageItems(items);

    Hold hold;
    // Two files are on disk here and the third is ready but has not replaced anything yet.
    ASSERT_TRUE(startHeldAt(3, hold));
    // The screen hears of the files before while the third one is still being written.
    ASSERT_TRUE(processEventsUntil([this] { return item(2).status == ProcessStatus::writing; }));
    // Results are taken in by queue order, so seeing the third file as being written means the
    // second is settled.
    EXPECT_EQ(item(1).status, ProcessStatus::completed);

    m_manager->stopProcessing();
    // The stopped pass is still finishing its file: nothing new may start.
    m_manager->startWriting(*m_settings);
    EXPECT_FALSE(m_manager->isProcessing());
    // The pass itself is what refuses, whatever isProcessing says.
    EXPECT_FALSE(m_manager->beginPass());
    // This permit must come after the checks above, since the pass could end as soon as the writer
    // moves.
    hold.release.release();
    ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));

    EXPECT_EQ(item(2).status, ProcessStatus::completed);
    EXPECT_TRUE(QFileInfo::exists(outputPath(2)));
    EXPECT_EQ(item(3).status, ProcessStatus::analyzed);
    EXPECT_EQ(item(4).status, ProcessStatus::analyzed);
    // The file finished after the stop is counted as well.
    EXPECT_EQ(m_manager->totalProcessedCount(), 3);
    // A stopped pass also closes at full progress, with two items still unwritten.
    EXPECT_EQ(m_manager->currentProgress(), 1.0);
    EXPECT_EQ(m_manager->currentProcessingFile(), QStringLiteral("Done"));
    EXPECT_EQ(hold.replacements, 3);

    // Once it has ended, the next pass writes the rest.
    runPass();
    // The hook is still set, but it goes on counting from 3 and so does not hold a file again.
    EXPECT_EQ(item(3).status, ProcessStatus::completed);
    EXPECT_EQ(item(4).status, ProcessStatus::completed);
    // The counters start anew with each pass: two files now, not five.
    EXPECT_EQ(m_manager->totalProcessedCount(), 2);
    expectSourcesUntouched();
}

// The queue changes under a running pass in two ways: an item disappears and the rest move.
// Results have to find their item by id, since the position from the start no longer fits.
TEST_F(WritePassTest, ItemsRemovedBeforeTheirTurnAreSkippedAndMovedItemsStillRecordTheirResult)
{
    const QString a = photo(QStringLiteral("b1.jpg"));
    const QString b = photo(QStringLiteral("b2.jpg"));
    const QString c = photo(QStringLiteral("b3.jpg"));
    // The name sorts before the others, so adding it pushes the items already there back by one.
    const QString added = photo(QStringLiteral("a0.jpg"));
    m_manager->setImageItems({ analysed(a), analysed(b), analysed(c) });
    // Taken before the queue changes, because the positions mean other items afterwards.
    const QUuid removed = item(1).id();
    const QUuid moved = item(2).id();

    Hold hold;
    ASSERT_TRUE(startHeldAt(1, hold));
    m_manager->removeImage(removed);
    m_manager->addImages({ QUrl::fromLocalFile(added) });
    // Adding is finished through the event loop. The removal left two items, so three means the
    // new one is in, while the writer still holds the first file.
    ASSERT_TRUE(processEventsUntil([this] { return m_manager->imageItems().size() == 3; }));
    hold.release.release();
    ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));

    EXPECT_EQ(item(0).fileName(), QStringLiteral("a0.jpg"));
    EXPECT_EQ(item(0).status, ProcessStatus::pending) << "added after the pass began";
    EXPECT_EQ(item(1).status, ProcessStatus::completed);
    // The third source is at index 2 again, with one item gone before it and one added in front.
    EXPECT_EQ(item(2).id(), moved);
    EXPECT_EQ(item(2).status, ProcessStatus::completed);
    // The first and the third. Neither the removed item nor the added one belongs to the count.
    EXPECT_EQ(m_manager->totalProcessedCount(), 2);
    EXPECT_EQ(hold.replacements, 2) << "the removed item's file was not written";
    expectSourcesUntouched();
}

// An edit that comes too late for the file must not be lost: the file is finished with the old
// values and its item is left ready to be written again.
TEST_F(WritePassTest, ItemEditedWhileItsFileIsWrittenStaysForTheNextPass)
{
    const QString source = photo(QStringLiteral("IMG_0042.JPG"));
    m_manager->setImageItems({ analysed(source), analysed(photo(QStringLiteral("IMG_0043.JPG"))) });
    Hold hold;
    ASSERT_TRUE(startHeldAt(1, hold));
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    const ImageItem &writing = item(0);
    // Changes the date alone and hands the item's other values back as they are; `true, false`
    // asks to save the date and not to remove it.
    m_manager->updateItemMetadata(writing.id(), newYear, true, false, writing.detectedPlace, writing.saveLocation,
        false, writing.latitude, writing.longitude, writing.geocodedPlace);
    // The edit does not take the state away from a file in progress; the result decides when it
    // comes in.
    EXPECT_EQ(item(0).status, ProcessStatus::writing);
    hold.release.release();
    ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));

    EXPECT_EQ(item(0).status, ProcessStatus::analyzed) << "its file holds the values from before the edit";
    // The copy exists and is recorded, though its values are out of date.
    EXPECT_TRUE(item(0).outputURL);
    EXPECT_EQ(item(1).status, ProcessStatus::completed);
    // Counts files written, so the edited one is included although its item is not completed.
    EXPECT_EQ(m_manager->successfulCount(), 2);

    runPass();
    EXPECT_EQ(item(0).status, ProcessStatus::completed);
    // The second pass picks up the edited item alone, as the other is completed.
    EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("2000:01:01 00:00:00"));
    expectSourcesUntouched();
}

// The writer goes from file to file while the GUI thread has not yet taken in the results
// before: here the GUI thread takes in nothing until every file is on disk.
TEST_F(WritePassTest, TheWriterGoesOnWithoutWaitingForTheGuiThread)
{
    constexpr int kFiles = 5;
    QList<ImageItem> items;
    for (int i = 1; i <= kFiles; ++i)
        items.append(analysed(photo(QStringLiteral("%1.jpg").arg(i))));
    m_manager->setImageItems(items);
    // Declared before the hook that refers to it and used by the writer's thread, hence atomic.
    std::atomic<int> replacements = 0;
    MetadataWriter::setBeforeReplaceHookForTesting([&](const QString &) {
        ++replacements;
        return true;
    });
    m_manager->startWriting(*m_settings);
    // Sleeps without turning the event loop, so no result can be taken in. It gives up after about
    // ten seconds, and the check below then fails instead of the test hanging.
    for (int waited = 0; replacements < kFiles && waited < 10000; waited += 5)
        QThread::msleep(5);
    EXPECT_EQ(replacements, kFiles) << "a file waited for the GUI thread";
    // startWriting marks the first item itself; no later state can have arrived without the event
    // loop.
    EXPECT_EQ(item(0).status, ProcessStatus::writing);
    EXPECT_EQ(item(1).status, ProcessStatus::analyzed) << "only the file whose turn the screen was told of";

    ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(item(i).status, ProcessStatus::completed);
    // Still five once the results are in: taking them in late does not cause a file to be written
    // again.
    EXPECT_EQ(replacements, kFiles);
    EXPECT_EQ(m_manager->totalProcessedCount(), kFiles);
    expectSourcesUntouched();
}

// What the pass reads for a file is read when that file's turn comes, also for the file handed
// to the writer ahead, while the one before it is still being written.
TEST_F(WritePassTest, ChangesMadeWhileTheFileBeforeIsWrittenReachTheNextFile)
{
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    // `make` applies one change through the manager or the settings; `date` and `position` are
    // what the second file must then hold.
    struct Case {
        const char *change;
        std::function<void(TesmoraManager &, AppSettings &, const ImageItem &)> make;
        QString date;
        bool position;
    };
    // The edit brings the new date, the toggle removes the position, and the mode for locations
    // leaves the source's 2001 date in place.
    const Case cases[] = {
        { "the item's date edited",
            [&](TesmoraManager &manager, AppSettings &, const ImageItem &next) {
                manager.updateItemMetadata(next.id(), newYear, true, false, next.detectedPlace, next.saveLocation,
                    false, next.latitude, next.longitude, next.geocodedPlace);
            },
            QStringLiteral("2000:01:01 00:00:00"), true },
        { "its position's switch turned off",
            [](TesmoraManager &manager, AppSettings &, const ImageItem &next) { manager.toggleSaveLocation(next.id()); },
            QStringLiteral("1985:07:14 00:00:00"), false },
        { "the processing mode changed",
            [](TesmoraManager &, AppSettings &settings, const ImageItem &) {
                // Changed on the settings after the pass began, so the pass may not work from a
                // copy of the mode made at its start.
                settings.setProcessingMode(ProcessingMode::locationOnly);
            },
            QStringLiteral("2001:01:01 10:00:00"), true },
    };
    int folder = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        // The row that changes the mode would otherwise leave it so for a row added after it.
        m_settings->setProcessingMode(ProcessingMode::both);
        ++folder;
        m_manager->setImageItems({ analysed(photo(QStringLiteral("%1/first.jpg").arg(folder))),
            analysed(photo(QStringLiteral("%1/next.jpg").arg(folder))) });
        Hold hold;
        ASSERT_TRUE(startHeldAt(1, hold));
        // Happens while the first file is held before its replacement, so the second has certainly
        // not been begun.
        c.make(*m_manager, *m_settings, item(1));
        hold.release.release();
        ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
        // The hook refers to this round's `hold`, which ends with the loop body.
        MetadataWriter::setBeforeReplaceHookForTesting({});

        // The first file passes as done in each row, even where the mode was changed while it was
        // being written.
        EXPECT_EQ(item(0).status, ProcessStatus::completed);
        EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("1985:07:14 00:00:00"));
        ASSERT_EQ(item(1).status, ProcessStatus::completed);
        EXPECT_EQ(writtenDate(outputPath(1)), c.date);
        EXPECT_EQ(bool(MetadataWriter::readExistingCoordinates(*item(1).outputURL)), c.position);
        // The second file was written once, with the new values, and not first with the old ones
        // and then again.
        EXPECT_EQ(hold.replacements, 2);
    }
    expectSourcesUntouched();
}

// The writer's thread may still be busy when a pass hands over its first files: until it begins
// one, each can be taken back, the first included, and is written as it stands when its turn
// comes, or not at all.
TEST_F(WritePassTest, ChangesReachTheFirstFileWhileTheWritersThreadIsStillBusy)
{
    constexpr int kFiles = 60;
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    // As the first item may be removed, `firstRemoved` shifts what is expected: the files written
    // then begin at 2, and the queue is one shorter.
    struct Case {
        const char *change;
        std::function<void(TesmoraManager &, AppSettings &, const ImageItem &)> make;
        bool firstRemoved;
        QString firstDate;
        bool firstPosition;
    };
    const Case cases[] = {
        { "its date edited",
            [&](TesmoraManager &manager, AppSettings &, const ImageItem &first) {
                manager.updateItemMetadata(first.id(), newYear, true, false, first.detectedPlace, first.saveLocation,
                    false, first.latitude, first.longitude, first.geocodedPlace);
            },
            false, QStringLiteral("2000:01:01 00:00:00"), true },
        { "its position's switch turned off",
            [](TesmoraManager &manager, AppSettings &, const ImageItem &first) {
                manager.toggleSaveLocation(first.id());
            },
            false, QStringLiteral("1985:07:14 00:00:00"), false },
        { "the processing mode changed",
            [](TesmoraManager &, AppSettings &settings, const ImageItem &) {
                settings.setProcessingMode(ProcessingMode::dateOnly);
            },
            false, QStringLiteral("1985:07:14 00:00:00"), false },
        { "it removed",
            [](TesmoraManager &manager, AppSettings &, const ImageItem &first) { manager.removeImage(first.id()); },
            true, {}, false },
    };
    int folder = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        m_settings->setProcessingMode(ProcessingMode::both);
        m_manager->setImageItems(numberedPhotos(QStringLiteral("first%1").arg(++folder), kFiles));
        Hold hold;
        // Holds nothing and just records the order, as the writer is kept back by its busy thread
        // instead.
        holdAt(0, hold);
        {
            // Comes before the start, so not even the first file can be begun. Its scope makes
            // sure the thread is let go if an assertion leaves the test early.
            BusyWriter busy(*m_manager);
            m_manager->startWriting(*m_settings);
            // The item is shown as being written although the writer has not touched it, so this
            // state alone does not tell whether it can still be taken back.
            ASSERT_EQ(item(0).status, ProcessStatus::writing);
            c.make(*m_manager, *m_settings, item(0));
            busy.letGo();
            ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
        }
        MetadataWriter::setBeforeReplaceHookForTesting({});

        // A file taken back keeps its turn: the list still begins with 1 after an edit, and with 2
        // when the first item was removed.
        EXPECT_EQ(hold.written(), numbered(c.firstRemoved ? 2 : 1, kFiles));
        ASSERT_EQ(m_manager->imageItems().size(), c.firstRemoved ? kFiles - 1 : kFiles);
        for (const ImageItem &it : m_manager->imageItems())
            ASSERT_EQ(it.status, ProcessStatus::completed) << it.fileURL().toLocalFile().toStdString();
        EXPECT_EQ(m_manager->totalProcessedCount(), m_manager->imageItems().size());
        // After a removal item 0 is the second photo, to which the first one's expected values do
        // not apply.
        if (!c.firstRemoved) {
            EXPECT_EQ(writtenDate(outputPath(0)), c.firstDate);
            EXPECT_EQ(bool(MetadataWriter::readExistingCoordinates(*item(0).outputURL)), c.firstPosition);
        }
    }
    expectSourcesUntouched();
}

// Stop, Pause, a cleared queue and a closed engine end the pass between files: with many files
// handed to the writer, only the one it has begun is written, also when it has begun none.
TEST_F(WritePassTest, EndingAPassWritesNoFileTheWriterHasNotBegun)
{
    // A long queue, so that plenty of files are handed over and waiting when the pass is ended.
    constexpr int kFiles = 80;
    enum class End { stop, pause, clearedQueue, closedEngine };
    const std::pair<End, const char *> ends[] = { { End::stop, "stop" }, { End::pause, "pause" },
        { End::clearedQueue, "cleared queue" }, { End::closedEngine, "closed engine" } };
    int folder = 0;
    for (const auto &[end, what] : ends) {
        // The writer held in the twentieth file, or its thread busy before the first.
        for (const int begun : { 20, 0 }) {
            SCOPED_TRACE(std::string(what) + (begun ? ", the writer on file 20" : ", no file begun"));
            const QString under = QStringLiteral("end%1").arg(++folder);
            Hold hold;
            std::optional<BusyWriter> busy;
            // One call for both ways of holding the writer: a permit when it stands in a file, the
            // gate when its thread is busy. The closed engine needs it as a callback, since the
            // test's thread is then inside the destructor.
            const auto letWriterGo = [&] {
                if (begun)
                    hold.release.release();
                else
                    busy->letGo();
            };
            QSemaphore lookingUp;
            QSemaphore stopped;
            if (end == End::closedEngine) {
                // The destructor requests its stop once it has taken back the files handed over:
                // a place look-up in flight then lets the writer go on.
                EngineServices services = EngineServices::production();
                // Gives the added photo a position without reading the file, which is enough to
                // make the engine look its place up.
                services.readExistingCoordinates = [](const QUrl &) {
                    return std::optional(std::pair { 48.8566, 2.3522 });
                };
                services.reverseGeocode = [&](double, double, std::stop_token stop) {
                    // Runs on the thread that requests the stop, in the middle of the engine's
                    // destructor. The writer is let go first and the look-up after it, so the
                    // destructor has taken its files back before either can move.
                    const std::stop_callback onStop(stop, [&] {
                        letWriterGo();
                        stopped.release();
                    });
                    lookingUp.release();
                    // Keeps the look-up in flight until the engine is closed. The limit of ten
                    // seconds stops a failed test from blocking here for good.
                    stopped.tryAcquire(1, 10000);
                    return std::optional<EngineServices::Place>();
                };
                m_manager = std::make_unique<TestableManager>(services);
                m_manager->addImages({ QUrl::fromLocalFile(photo(under + QStringLiteral("/placed.jpg"))) });
                // The stop reaches the callback only if the look-up has begun, so the test may not
                // go on earlier.
                ASSERT_TRUE(processEventsUntil([&] { return lookingUp.tryAcquire(); }));
            }
            // Set after the look-up is running, as this replaces the queue with the photos to be
            // written.
            m_manager->setImageItems(numberedPhotos(under, kFiles));
            if (begun) {
                ASSERT_TRUE(startHeldAt(begun, hold));
            } else {
                holdAt(0, hold);
                // Needs the manager's pool, so it comes after the branch that may replace the
                // manager.
                busy.emplace(*m_manager);
                m_manager->startWriting(*m_settings);
            }

            switch (end) {
            case End::stop:
                m_manager->stopProcessing();
                break;
            case End::pause:
                m_manager->pauseProcessing();
                break;
            case End::clearedQueue:
                m_manager->clearAll();
                break;
            case End::closedEngine:
                // Returns once the engine is gone; the writer is released from inside this call by
                // the stop callback.
                m_manager.reset();
                break;
            }
            if (m_manager) {
                // The pass is ended first and the writer let go after that. The other way round it
                // could begin more files and the expected number would depend on timing.
                letWriterGo();
                ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
                busy.reset();
            }
            MetadataWriter::setBeforeReplaceHookForTesting({});

            // Twenty folders, or an empty list when the writer had begun nothing.
            EXPECT_EQ(hold.written(), numbered(1, begun));
            for (int k = 1; k <= kFiles; ++k) {
                // Checks the disk as well: files after the one in hand must have left no copy.
                const QString copy = m_dir.filePath(QStringLiteral("%1/%2/photo_processed.jpg").arg(under).arg(k));
                ASSERT_EQ(QFileInfo::exists(copy), k <= begun) << k;
            }
            if (end == End::stop || end == End::pause) {
                // With 20 begun, indexes 0 to 19 are completed and the rest are ready for a later
                // pass; with none begun that is the whole queue, including the item that was
                // already marked as being written.
                for (qsizetype i = 0; i < kFiles; ++i)
                    ASSERT_EQ(item(i).status, i < begun ? ProcessStatus::completed : ProcessStatus::analyzed) << i;
                EXPECT_EQ(m_manager->totalProcessedCount(), begun);
                EXPECT_EQ(m_manager->currentProcessingFile(), QStringLiteral("Done"));
            }
            if (end == End::clearedQueue) {
                EXPECT_TRUE(m_manager->imageItems().isEmpty());
                // Clearing resets the counters too, even though twenty copies are on disk.
                EXPECT_EQ(m_manager->totalProcessedCount(), 0);
            }
            // A closed engine is replaced so that the check below and the next round have one to
            // work with.
            if (!m_manager)
                m_manager = std::make_unique<TestableManager>();
            EXPECT_FALSE(m_manager->isProcessing());
        }
    }
    expectSourcesUntouched();
}

// With the writer on one file and many handed over to follow it, an edit of one of those takes
// back that file and those after it: each file is still written once, in queue order, and the
// edited one with its new values.
TEST_F(WritePassTest, AnEditOfAFileHandedAheadTakesBackThatFileAndThoseAfterIt)
{
    constexpr int kFiles = 80;
    constexpr int kBeingWritten = 10;
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    int folder = 0;
    // The file directly behind the one being written, one a little further on, and one well back
    // in the queue.
    for (const int behind : { 1, 3, 30 }) {
        SCOPED_TRACE(behind);
        m_manager->setImageItems(numberedPhotos(QStringLiteral("ahead%1").arg(++folder), kFiles));
        Hold hold;
        ASSERT_TRUE(startHeldAt(kBeingWritten, hold));
        // The tenth file has index 9, so `behind` 1 is index 10, the eleventh file, and 30 is
        // index 39.
        const qsizetype edited = kBeingWritten - 1 + behind;
        const ImageItem &next = item(edited);
        m_manager->updateItemMetadata(next.id(), newYear, true, false, next.detectedPlace, next.saveLocation, false,
            next.latitude, next.longitude, next.geocodedPlace);
        hold.release.release();
        ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
        MetadataWriter::setBeforeReplaceHookForTesting({});

        // Files taken back and handed over again must neither be missing, appear twice nor change
        // places.
        EXPECT_EQ(hold.written(), numbered(1, kFiles));
        for (qsizetype i = 0; i < kFiles; ++i) {
            ASSERT_EQ(item(i).status, ProcessStatus::completed) << i;
            // The new date in one file and the old one in the others: the edit may not spill over
            // to those taken back along with it.
            ASSERT_EQ(writtenDate(outputPath(i)),
                i == edited ? QStringLiteral("2000:01:01 00:00:00") : QStringLiteral("1985:07:14 00:00:00"))
                << i;
        }
        EXPECT_EQ(m_manager->totalProcessedCount(), kFiles);
    }
    expectSourcesUntouched();
}

// The file being written, with many handed over to follow it: a change to what the writer read
// for it leaves its item for the next pass; a change to anything else lets it pass as done.
TEST_F(WritePassTest, AChangeToTheFileBeingWrittenDecidesWhetherItPassesAsDone)
{
    constexpr int kFiles = 70;
    constexpr int kBeingWritten = 20;
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    // `status` is the expected state of the edited item after the pass: analyzed when its file no
    // longer matches it, completed when it does.
    struct Case {
        const char *change;
        std::function<void(TesmoraManager &, const ImageItem &)> make;
        ProcessStatus status;
    };
    const Case cases[] = {
        { "its date edited",
            [&](TesmoraManager &manager, const ImageItem &it) {
                manager.updateItemMetadata(it.id(), newYear, true, false, it.detectedPlace, it.saveLocation, false,
                    it.latitude, it.longitude, it.geocodedPlace);
            },
            ProcessStatus::analyzed },
        { "its date's switch turned off",
            [](TesmoraManager &manager, const ImageItem &it) { manager.toggleSaveDate(it.id()); },
            ProcessStatus::analyzed },
        { "its position's switch turned off",
            [](TesmoraManager &manager, const ImageItem &it) { manager.toggleSaveLocation(it.id()); },
            ProcessStatus::analyzed },
        { "its position to be removed",
            [](TesmoraManager &manager, const ImageItem &it) {
                // Saving the position is off and removing it is on, with the coordinates
                // themselves unchanged, so the switches alone must count as a change.
                manager.updateItemMetadata(it.id(), it.detectedDate, true, false, it.detectedPlace, false, true,
                    it.latitude, it.longitude, it.geocodedPlace);
            },
            ProcessStatus::analyzed },
        { "its hint changed",
            [](TesmoraManager &manager, const ImageItem &it) {
                // The hint is not among the values written into a file, so the file stays up to
                // date.
                manager.updateItemHint(it.id(), QStringLiteral("the old harbour"));
            },
            ProcessStatus::completed },
    };
    int folder = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        m_manager->setImageItems(numberedPhotos(QStringLiteral("written%1").arg(++folder), kFiles));
        Hold hold;
        ASSERT_TRUE(startHeldAt(kBeingWritten, hold));
        // The screen hears of the files before in batches.
        ASSERT_TRUE(processEventsUntil([this] { return item(kBeingWritten - 1).status == ProcessStatus::writing; }));
        c.make(*m_manager, item(kBeingWritten - 1));
        // No change takes effect on the state until the file's result has come in.
        ASSERT_EQ(item(kBeingWritten - 1).status, ProcessStatus::writing);
        hold.release.release();
        ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
        MetadataWriter::setBeforeReplaceHookForTesting({});

        EXPECT_EQ(hold.written(), numbered(1, kFiles));
        for (qsizetype i = 0; i < kFiles; ++i) {
            ASSERT_EQ(item(i).status, i == kBeingWritten - 1 ? c.status : ProcessStatus::completed) << i;
            // The file was written in each row, so the output is recorded even for an item that is
            // due again.
            ASSERT_TRUE(item(i).outputURL) << i;
        }
        EXPECT_EQ(m_manager->successfulCount(), kFiles);
    }
    expectSourcesUntouched();
}

// A receiver of a result's signals may run the event loop (a dialog, say) while later results
// come in: they are applied after it returns, in order, never inside it.
TEST_F(WritePassTest, AReceiverThatRunsTheEventLoopSeesEveryResultAppliedInOrder)
{
    constexpr int kFiles = 40;
    // After the first batch of results.
    constexpr int kHeldAt = 17;
    m_manager->setImageItems(numberedPhotos(QStringLiteral("order"), kFiles));
    Hold hold;
    holdAt(kHeldAt, hold);
    // Each completed item, and how many results were counted when the screen heard of it: all
    // those before it, each applied whole before the next.
    std::vector<qsizetype> completed;
    std::vector<qsizetype> countedBefore;
    // Set at the first result, so the handler enters its own event loop once and not at each later
    // signal.
    bool looped = false;
    QObject::connect(m_manager.get(), &TesmoraManager::itemChanged, m_manager.get(), [&](qsizetype position) {
        if (item(position).status != ProcessStatus::completed)
            return;
        completed.push_back(position);
        countedBefore.push_back(m_manager->totalProcessedCount());
        // Reads the old value and sets the new one in a single step, before the loop below can
        // bring this handler in again.
        if (std::exchange(looped, true))
            return;
        // Every later file is written, and its result told, while this loop runs.
        hold.release.release();
        EXPECT_TRUE(processEventsUntil([&] { return hold.replacements == kFiles; }));
        // The hook counts a file before it is replaced, so the last one may still be in progress.
        // Waiting for the pool makes sure its result has been sent.
        m_manager->writerPoolForTesting().waitForDone();
        // Gives the waiting results a chance to be applied too early; if they were, the numbers
        // recorded here would be out of order.
        QCoreApplication::processEvents();
    });
    m_manager->startWriting(*m_settings);
    // The first results wait, not taken in, while the writer holds the file after them.
    ASSERT_TRUE(hold.reached.tryAcquire(1, 10000));
    ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));

    EXPECT_TRUE(looped);
    std::vector<qsizetype> inOrder(kFiles);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(completed, inOrder);
    // An item is announced before it is counted: index 0 sees a count of 0, index 39 a count of
    // 39. A result applied inside another's announcement would break this match.
    EXPECT_EQ(countedBefore, inOrder);
    EXPECT_EQ(hold.written(), numbered(1, kFiles));
    for (qsizetype i = 0; i < kFiles; ++i)
        ASSERT_EQ(item(i).status, ProcessStatus::completed) << i;
    EXPECT_EQ(m_manager->totalProcessedCount(), kFiles);
    expectSourcesUntouched();
}

// A receiver of the last but one result's signals runs the event loop, and there the last file,
// handed over but not begun, is edited and so taken back: the pass hands it over again and writes
// it with the edit, instead of ending without it.
TEST_F(WritePassTest, AFileTakenBackWhileAResultIsAnnouncedIsStillWritten)
{
    // The last file is handed over only once the first result is taken in.
    constexpr int kFiles = int(WritePass::writerLead) + 1;
    const QDateTime newYear(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    m_manager->setImageItems(numberedPhotos(QStringLiteral("takenBack"), kFiles));
    Hold hold;
    holdAt(0, hold);
    bool reached = false;
    bool edited = false;
    QObject::connect(m_manager.get(), &TesmoraManager::itemChanged, m_manager.get(), [&](qsizetype position) {
        // The last but one file is at kFiles - 2. The exchange stands last, so `reached` is not
        // used up by signals for other items or states.
        if (position != kFiles - 2 || item(position).status != ProcessStatus::completed || std::exchange(reached, true))
            return;
        // As a dialog would: the edit comes from the event loop this receiver runs.
        QTimer::singleShot(0, m_manager.get(), [&] {
            const ImageItem &last = item(kFiles - 1);
            m_manager->updateItemMetadata(last.id(), newYear, true, false, last.detectedPlace, last.saveLocation,
                false, last.latitude, last.longitude, last.geocodedPlace);
            edited = true;
        });
        EXPECT_TRUE(processEventsUntil([&] { return edited; }));
        // The writer's thread is still busy here, which is what makes the last file one that can
        // be taken back.
        EXPECT_EQ(hold.replacements, kFiles - 1) << "the last file was not to be begun yet";
    });
    {
        m_manager->startWriting(*m_settings);
        // Every file handed at the start is written before the GUI thread takes in a result; then
        // the writer's thread is kept busy, so the last file, handed with the first result, waits.
        for (int waited = 0; hold.replacements < kFiles - 1 && waited < 10000; ++waited)
            QThread::msleep(1);
        ASSERT_EQ(hold.replacements, kFiles - 1);
        // The count runs ahead of the replacement, so the thread may still be finishing a file. It
        // must be idle for the busy task to get it ahead of the last file.
        ASSERT_TRUE(m_manager->writerPoolForTesting().waitForDone(10000));
        BusyWriter busy(*m_manager);
        ASSERT_TRUE(processEventsUntil([&] { return edited; }));
        // Comes after the edit; earlier, the writer could begin the last file with its old date.
        busy.letGo();
        ASSERT_TRUE(processEventsUntil([this] { return !m_manager->isPassActive(); }));
    }
    MetadataWriter::setBeforeReplaceHookForTesting({});

    // The last file appears once, so the copy of it that was taken back was not written as well.
    EXPECT_EQ(hold.written(), numbered(1, kFiles));
    EXPECT_EQ(m_manager->totalProcessedCount(), kFiles);
    EXPECT_EQ(writtenDate(outputPath(kFiles - 1)), QStringLiteral("2000:01:01 00:00:00"));
    for (qsizetype i = 0; i < kFiles; ++i)
        ASSERT_EQ(item(i).status, ProcessStatus::completed) << i;
    expectSourcesUntouched();
}

namespace {

// lstat looks at the link itself, where stat would follow it and report the file at its end. A
// path that cannot be looked up gives false.
bool isLink(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// True for a link as well, even one whose target is missing, so a stray link is not overlooked.
bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

// By bytes: QDir leaves out names that are not UTF-8.
QList<QByteArray> entriesOf(const QByteArray &folder)
{
    // Stays empty both for an empty folder and for one that cannot be opened.
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        // Copied at once, as the entry may be overwritten by the next readdir.
        const QByteArray name(entry->d_name);
        // Drops these two alone; other names that begin with a dot, such as ".mid" or a leftover
        // temporary, are listed.
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    // readdir gives no particular order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Source and chosen folder named by bytes that are no UTF-8: the copy goes into that very folder,
// under the source's own bytes, and nothing is made under a name with U+FFFD in it.
TEST_F(WritePassTest, NamesAndFoldersThatAreNotUtf8AreWrittenWhereTheyAre)
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    // The byte E9 followed by a plain letter is not valid UTF-8. In the literals the character
    // after \xE9 must not be a hexadecimal digit, or the compiler would take it as part of the
    // escape.
    const QByteArray sourceFolder = root + "/vieux \xE9t\xE9";
    const QByteArray source = sourceFolder + "/caf\xE9.jpg";
    const QByteArray chosen = root + "/sortie \xE9t\xE9";
    ASSERT_EQ(::mkdir(sourceFolder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(chosen.constData(), 0755), 0);
    // photo() takes a QString and cannot make such a name, so the file gets a plain one first and
    // is renamed by its bytes.
    const QString made = photo(QStringLiteral("made.jpg"));
    ASSERT_EQ(std::rename(QFile::encodeName(made).constData(), source.constData()), 0);
    // Nothing is left at the old path, so hashing it at the end would fail. The source is checked
    // by its date below.
    m_sourceHashes.remove(made);
    // Percent encoding carries the bytes unchanged, E9 as "%E9", while the slashes are kept as
    // separators.
    const QUrl url = QUrl::fromEncoded("file://" + source.toPercentEncoding("/"));
    // QTemporaryDir cannot remove what QDir does not list.
    const auto cleanUp = qScopeGuard([&] {
        // Works on the bytes, so it can remove these folders, and the guard does so even when an
        // assertion leaves the test early.
        std::filesystem::remove_all(sourceFolder.toStdString());
        std::filesystem::remove_all(chosen.toStdString());
    });

    // An empty `folder` means beside the source; `expected` is a whole path in bytes, so a name
    // changed on the way cannot look equal.
    struct Case {
        const char *what;
        QByteArray folder;
        FilenamePattern pattern;
        QByteArray expected;
    };
    const Case cases[] = {
        { "beside the source", {}, FilenamePattern::original, sourceFolder + "/caf\xE9_processed.jpg" },
        { "in the chosen folder", chosen, FilenamePattern::dateAndName, chosen + "/19850714_caf\xE9.jpg" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes go through setOutputFolder, because the setter that takes a QString could not
        // hold them.
        if (c.folder.isEmpty())
            m_settings->setOutputFolderPath({});
        else
            m_settings->setOutputFolder(c.folder);
        m_settings->setFilenamePattern(c.pattern);
        m_manager->setImageItems({ analysed(url) });
        StdoutCapture::run([this] { runPass(); });
        ASSERT_EQ(item(0).status, ProcessStatus::completed) << item(0).errorMessage.value_or(QString()).toStdString();
        ASSERT_TRUE(item(0).outputURL);
        // Compared as bytes: in a QString the odd ones could already have been replaced, and two
        // different names might look the same.
        EXPECT_EQ(LocalPath::native(*item(0).outputURL), c.expected);
        // writtenDate wants a QString path, so the file is reached through a path that has such a
        // form.
        const LocalPath::Readable written(c.expected);
        EXPECT_EQ(writtenDate(written.path()), QStringLiteral("1985:07:14 00:00:00"));
    }
    // Nothing made beside what was there: no folder named with U+FFFD.
    EXPECT_EQ(entriesOf(root), (QList<QByteArray> { "Tesmora.conf", "sortie \xE9t\xE9", "vieux \xE9t\xE9" }));
    EXPECT_EQ(entriesOf(chosen), QList<QByteArray> { "19850714_caf\xE9.jpg" });
    const LocalPath::Readable original(source);
    // The source still has its own date after both rounds.
    EXPECT_EQ(writtenDate(original.path()), QStringLiteral("2001:01:01 10:00:00"));

    // The chosen folder's bytes survive the settings file.
    AppSettings reread(m_store.get(), &m_credentials);
    // A second AppSettings on the same store has to get the bytes from what was saved, not from
    // the first object's memory.
    EXPECT_EQ(reread.outputFolder(), chosen);
    EXPECT_EQ(reread.outputFolderPath(), QFile::decodeName(chosen));
}

// A name of 250 bytes leaves no room for the date or "_processed": its base is shortened between
// characters, so the copy is written.
TEST_F(WritePassTest, ANameOfTwoHundredAndFiftyBytesIsShortenedSoTheCopyIsWritten)
{
    // "é" takes two bytes in UTF-8: 123 of them are 246, and ".jpg" makes 250. The length in
    // characters is just 127, so a limit counted in characters would not notice.
    const QString base = QString(123, QChar(0x00E9));
    const QString source = photo(base + QStringLiteral(".jpg"));
    ASSERT_EQ(QFileInfo(source).fileName().toUtf8().size(), 250);
    // Both additions go over 255 bytes: "_processed" would make 260 and "19850714_" 259.
    for (const FilenamePattern pattern : { FilenamePattern::original, FilenamePattern::dateAndName }) {
        SCOPED_TRACE(int(pattern));
        m_settings->setFilenamePattern(pattern);
        m_manager->setImageItems({ analysed(source) });
        StdoutCapture::run([this] { runPass(); });
        ASSERT_EQ(item(0).status, ProcessStatus::completed) << item(0).errorMessage.value_or(QString()).toStdString();
        const QByteArray name = LocalPath::fileName(LocalPath::native(*item(0).outputURL));
        EXPECT_LE(name.size(), 255);
        // Shows that no more is cut than needed. "_processed.jpg" leaves 241 bytes, so 120
        // characters and 254 in all; the date and ".jpg" leave 242, so 121 characters and exactly
        // 255.
        EXPECT_GE(name.size(), 254);
        // Whole characters only.
        EXPECT_FALSE(QString::fromUtf8(name).contains(QChar(0xFFFD))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(pattern == FilenamePattern::original ? "_processed.jpg" : ".jpg"));
        EXPECT_TRUE(name.startsWith(pattern == FilenamePattern::original ? "\xC3\xA9" : "19850714_\xC3\xA9"));
        EXPECT_EQ(writtenDate(outputPath(0)), QStringLiteral("1985:07:14 00:00:00"));
    }
    expectSourcesUntouched();
}

// Folders made for a pass are removed again if no file ends up in them, and those that were there
// before are left alone.
TEST_F(WritePassTest, APassThatWritesNothingLeavesNoNewFolderBehind)
{
    // A GIF holds no date: its write fails after the folder would have been made.
    const QString source = m_dir.filePath(QStringLiteral("anim.gif"));
    // The length is given because the data holds zero bytes, at the first of which the text would
    // otherwise end.
    ASSERT_TRUE(ImageFixtures::writeAll(source, QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)));
    m_settings->setOutputFolderPath(m_dir.filePath(QStringLiteral("new/out")));
    m_manager->setImageItems({ analysed(source) });
    StdoutCapture::run([this] { runPass(); });
    ASSERT_EQ(item(0).status, ProcessStatus::failed);
    // Looks at the upper of the two missing levels: removing "out" alone would leave "new" behind.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("new"))));

    // A folder that was there already stays, empty or not.
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("there"))));
    m_settings->setOutputFolderPath(m_dir.filePath(QStringLiteral("there/out")));
    m_manager->setImageItems({ analysed(source) });
    StdoutCapture::run([this] { runPass(); });
    ASSERT_EQ(item(0).status, ProcessStatus::failed);
    // This folder is empty once "out" is gone, so being empty is not a reason to remove it; having
    // been made by the pass is.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("there"))));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("there/out"))));
}

// photo.jpg -> .mid -> ../target/real.jpg: the real file gets the new date, both links stay links.
TEST_F(WritePassTest, InPlaceThroughALinkToALinkRewritesTheFileAtTheEnd)
{
    const QString real = photo(QStringLiteral("target/real.jpg"));
    // As bytes for the system calls below, which make the folder and the links directly.
    const QByteArray album = QFile::encodeName(m_dir.filePath(QStringLiteral("album")));
    ASSERT_EQ(::mkdir(album.constData(), 0755), 0);
    // A relative target counts from the folder that holds the link, so from "album". The next link
    // names its neighbour ".mid" in the same way.
    ASSERT_EQ(::symlink("../target/real.jpg", (album + "/.mid").constData()), 0);
    ASSERT_EQ(::symlink(".mid", (album + "/photo.jpg").constData()), 0);
    // In place means the file behind the links. Replacing the path as given would turn the link
    // into a plain file and leave the real photo with its old date.
    m_settings->setOverwriteOriginals(true);
    m_manager->setImageItems({ analysed(QFile::decodeName(album + "/photo.jpg")) });
    StdoutCapture::run([this] { runPass(); });
    ASSERT_EQ(item(0).status, ProcessStatus::completed) << item(0).errorMessage.value_or(QString()).toStdString();
    EXPECT_TRUE(isLink(album + "/photo.jpg"));
    EXPECT_TRUE(isLink(album + "/.mid"));
    EXPECT_EQ(writtenDate(real), QStringLiteral("1985:07:14 00:00:00"));
    // Nothing else lies in the album, so no temporary was left beside the links.
    EXPECT_EQ(entriesOf(album), (QList<QByteArray> { ".mid", "photo.jpg" }));
    // Would exist if the name of the middle link had been joined to the folder of the real file.
    EXPECT_FALSE(exists(album + "/../target/.mid"));
}
