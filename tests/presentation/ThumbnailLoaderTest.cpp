/*
 * Checks how ThumbnailLoader schedules, caches, drops and reports its decodes. Most tests use a
 * FakeThumbnailSource whose gate can be closed to hold decodes open, let one through or opened for
 * all, so that the running and waiting counts can be checked without racing the threads. Results
 * come back to the loader through the event loop, which is why the tests wait with waitUntil()
 * before they count signals. The last tests use the production loader on real files, one of them
 * in a child process that quits in the middle of decoding.
 */
#include "Tesmora/presentation/ThumbnailLoader.h"

#include "tests/support/FakeThumbnailSource.h"
#include "tests/support/ImageFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

ThumbnailLoader::Item item(int n)
{
    // The id is derived from this namespace and the number, so item(3) has the same id wherever it
    // is called within one program run. Tests can therefore name items by number without keeping
    // them.
    static const QUuid space = QUuid::createUuid();
    return { QUuid::createUuidV5(space, QString::number(n)), QStringLiteral("/photos/%1.jpg").arg(n) };
}

QList<ThumbnailLoader::Item> items(std::initializer_list<int> numbers)
{
    QList<ThumbnailLoader::Item> list;
    for (int n : numbers)
        list.append(item(n));
    return list;
}

QList<QUuid> reportedIds(const QSignalSpy &spy)
{
    // Both the ready and the failed signal carry the id as their first argument, so this serves
    // either spy and keeps the order of the reports.
    QList<QUuid> ids;
    for (const QList<QVariant> &arguments : spy)
        ids.append(arguments.at(0).toUuid());
    return ids;
}

QSet<QUuid> reportedIdSet(const QSignalSpy &spy)
{
    // With two decodes at once the order of reports is open, so some tests compare sets. A set
    // hides repeated reports, which need a count of their own.
    const QList<QUuid> ids = reportedIds(spy);
    return QSet<QUuid>(ids.begin(), ids.end());
}

bool waitUntil(const std::function<bool()> &condition)
{
    // Events are processed while waiting, which the loader needs to receive its results. The wait
    // ends as soon as the condition holds, or gives false after ten seconds.
    return QTest::qWaitFor(condition, 10000);
}

class ThumbnailLoaderTest : public ::testing::Test {
protected:
    ThumbnailLoaderTest()
        : m_loader(m_source)
        , m_ready(&m_loader, &ThumbnailLoader::thumbnailReady)
        , m_failed(&m_loader, &ThumbnailLoader::thumbnailFailed)
    {
    }

    bool waitForCalls(int count)
    {
        // A call is recorded when a decode starts, not when it ends, so this can also be waited
        // for while the gate is closed.
        return waitUntil([&] { return m_source->calls().size() >= count; });
    }
    // Every result, dropped or reported, has come back to the loader.
    bool waitUntilIdle()
    {
        return waitUntil([&] { return m_loader.decodesRunning() == 0 && m_loader.decodesWaiting() == 0; });
    }

    // The source comes first because the loader is built from it, and the spies come last because
    // they connect to the loader. The test keeps its own share of the source to control the gate.
    std::shared_ptr<FakeThumbnailSource> m_source = std::make_shared<FakeThumbnailSource>();
    ThumbnailLoader m_loader;
    QSignalSpy m_ready;
    QSignalSpy m_failed;
};

} // namespace

TEST_F(ThumbnailLoaderTest, StartsTheMostWantedFirstAndDecodesAtMostTwoAtOnce)
{
    bool onGuiThread = true;
    // Without a receiver object the lambda runs in whichever thread emits the signal, so it shows
    // where the loader reports from.
    QObject::connect(&m_loader, &ThumbnailLoader::thumbnailReady,
        [&] { onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread(); });
    // Closed before anything is wanted, the gate keeps both threads busy and leaves four of the
    // six items waiting.
    m_source->close();
    m_loader.setWanted(items({ 0, 1, 2, 3, 4, 5 }));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(m_loader.decodesRunning(), 2);
    EXPECT_EQ(m_loader.decodesWaiting(), 4);
    const QStringList first = m_source->calls();
    // Either of the two threads may reach the source first, so the first two calls are compared
    // without their order.
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()), QSet<QString>({ item(0).path, item(1).path }));

    // One decode ends at a time, so each next start is the next most wanted.
    for (int n = 2; n < 6; ++n) {
        // One decode ends and frees one thread, so exactly one more call can follow: after the
        // first release item 2 is call number 2, counted from 0.
        m_source->letThrough();
        ASSERT_TRUE(waitForCalls(n + 1));
        EXPECT_EQ(m_source->calls().at(n), item(n).path);
    }
    m_source->open();
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 6; }));
    EXPECT_EQ(m_source->mostAtOnce(), ThumbnailLoader::threadCount);
    EXPECT_TRUE(onGuiThread);
    for (const QList<QVariant> &arguments : m_ready) {
        const QUuid id = arguments.at(0).toUuid();
        const QImage image = arguments.at(1).value<QImage>();
        int n = 0;
        // The number is found by comparing ids. The search ends because reported ids belong to the
        // items wanted above.
        while (item(n).id != id)
            ++n;
        EXPECT_EQ(image.pixelColor(50, 50), FakeThumbnailSource::colorFor(item(n).path));
        EXPECT_EQ(image.size(), QSize(100, 100));
        EXPECT_EQ(image.devicePixelRatio(), 1.0);
    }
}

TEST_F(ThumbnailLoaderTest, NewWantedItemsReplaceTheWaitingOnes)
{
    m_source->close();
    m_loader.setWanted(items({ 0, 1, 2, 3, 4, 5 }));
    ASSERT_TRUE(waitForCalls(2));
    // The list scrolled: 2 to 5 are gone from view, 1 is still being decoded.
    m_loader.setWanted(items({ 7, 1, 6, 7 }));
    // Of the four entries, 1 is already running and 7 is listed twice, which leaves 7 and 6 to
    // wait.
    EXPECT_EQ(m_loader.decodesWaiting(), 2);
    m_source->letThrough();
    ASSERT_TRUE(waitForCalls(3));
    m_source->letThrough();
    ASSERT_TRUE(waitForCalls(4));
    m_source->open();
    ASSERT_TRUE(waitUntilIdle());

    // The first two calls were for 0 and 1. After them the order of the new list applies, 7 before
    // 6.
    EXPECT_EQ(m_source->calls().mid(2), QStringList({ item(7).path, item(6).path }));
    for (int n = 2; n < 6; ++n)
        EXPECT_EQ(m_source->callsFor(item(n).path), 0) << n;
    // Item 0 is reported although the new list no longer names it, since its decode had already
    // begun.
    EXPECT_EQ(reportedIdSet(m_ready), QSet<QUuid>({ item(0).id, item(1).id, item(7).id, item(6).id }));
}

TEST_F(ThumbnailLoaderTest, CachedThumbnailsAreNotDecodedAgainAndTheBoundEvictsTheLeastRecent)
{
    m_loader.setWanted(items({ 0, 1, 2 }));
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 3; }));
    const QImage first = m_loader.cached(item(0).id, item(0).path);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixelColor(0, 0), FakeThumbnailSource::colorFor(item(0).path));
    // The id alone is not enough for a hit. The path must match as well, so a picture made from
    // another path is not handed out.
    EXPECT_TRUE(m_loader.cached(item(0).id, QStringLiteral("/photos/renamed.jpg")).isNull());

    m_loader.setWanted(items({ 0, 1, 2 }));
    // Decodes start within setWanted() itself, so a count of zero right after the call means that
    // nothing was started or queued.
    EXPECT_EQ(m_loader.decodesRunning() + m_loader.decodesWaiting(), 0);
    EXPECT_EQ(m_source->calls().size(), 3);

    // Room for two: the one looked at longest ago goes, and then the next on each insertion.
    EXPECT_EQ(m_loader.cacheLimit(), ThumbnailLoader::defaultCacheLimit);
    // The limit is in bytes, and the fake's images all have the same size, so twice one image
    // leaves room for exactly two.
    m_loader.setCacheLimit(2 * first.sizeInBytes());
    EXPECT_TRUE(m_loader.cached(item(0).id, item(0).path).isNull());
    m_loader.setWanted(items({ 3 }));
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 4; }));
    // Items 1 and 2 filled the cache, so storing 3 pushes out 1 and keeps 2.
    EXPECT_TRUE(m_loader.cached(item(1).id, item(1).path).isNull());
    EXPECT_FALSE(m_loader.cached(item(2).id, item(2).path).isNull());
    EXPECT_FALSE(m_loader.cached(item(3).id, item(3).path).isNull());

    m_loader.setWanted(items({ 0 }));
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 5; }));
    // One decode was made at the start and one after item 0 had been evicted.
    EXPECT_EQ(m_source->callsFor(item(0).path), 2);

    // A thumbnail larger than the whole bound is still reported.
    m_loader.setCacheLimit(first.sizeInBytes() - 1);
    m_loader.setWanted(items({ 4 }));
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 6; }));
    EXPECT_TRUE(m_loader.cached(item(4).id, item(4).path).isNull());
}

TEST(ThumbnailLoader, ForgetAndClearWhileDecodingReportNothingForWhatTheyDrop)
{
    enum class Drop { forgetFirst, clearAll };
    for (const Drop drop : { Drop::forgetFirst, Drop::clearAll }) {
        SCOPED_TRACE(drop == Drop::forgetFirst ? "forget" : "clear");
        const auto source = std::make_shared<FakeThumbnailSource>();
        ThumbnailLoader loader(source);
        QSignalSpy ready(&loader, &ThumbnailLoader::thumbnailReady);
        // Item 8 is finished and cached before the gate closes, so dropping is tried on a cached
        // thumbnail as well as on running and waiting ones.
        loader.setWanted(items({ 8 }));
        ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }));

        source->close();
        loader.setWanted(items({ 0, 1, 2 }));
        // One call was for item 8 and two are the held decodes of 0 and 1, while 2 waits for a
        // thread.
        ASSERT_TRUE(waitUntil([&] { return source->calls().size() == 3; }));
        if (drop == Drop::forgetFirst) {
            loader.forget(item(0).id);
            loader.forget(item(8).id);
        } else {
            loader.clear();
        }
        EXPECT_TRUE(loader.cached(item(8).id, item(8).path).isNull());
        // The dropped decode holds its thread until it ends, so 2 does not start beside it.
        EXPECT_EQ(loader.decodesRunning(), 2);
        // Forgetting item 0 leaves 2 in the queue, while clear() empties the queue too.
        EXPECT_EQ(loader.decodesWaiting(), drop == Drop::forgetFirst ? 1 : 0);
        source->open();
        ASSERT_TRUE(waitUntil([&] { return loader.decodesRunning() == 0 && loader.decodesWaiting() == 0; }));
        // One more round of events gives a report that should not come the chance to arrive before
        // the count.
        QCoreApplication::processEvents();
        const QSet<QUuid> expected =
            drop == Drop::forgetFirst ? QSet<QUuid> { item(8).id, item(1).id, item(2).id } : QSet<QUuid> { item(8).id };
        EXPECT_EQ(reportedIdSet(ready), expected);
        // The set above would hide a second report of the same id, so the number of signals is
        // compared too.
        EXPECT_EQ(ready.count(), expected.size());
        EXPECT_TRUE(loader.cached(item(0).id, item(0).path).isNull());

        // Wanted again, it is decoded again.
        loader.setWanted(items({ 0 }));
        ASSERT_TRUE(waitUntil([&] { return reportedIds(ready).contains(item(0).id); }));
        // The dropped decode counts as the first call, because its result was thrown away and not
        // cached.
        EXPECT_EQ(source->callsFor(item(0).path), 2);
    }
}

TEST_F(ThumbnailLoaderTest, AFailedDecodeIsReportedOnceUntilForgotten)
{
    const ThumbnailLoader::Item broken { QUuid::createUuid(), QStringLiteral("/photos/broken.jpg") };
    m_loader.setWanted({ broken, item(0) });
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(reportedIds(m_failed), QList<QUuid>({ broken.id }));
    EXPECT_EQ(reportedIds(m_ready), QList<QUuid>({ item(0).id }));

    m_loader.setWanted({ broken });
    // The failure is remembered, so wanting the item again neither starts a decode nor sends a
    // second failed signal.
    EXPECT_EQ(m_loader.decodesRunning() + m_loader.decodesWaiting(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_failed.count(), 1);
    EXPECT_EQ(m_source->callsFor(broken.path), 1);

    // Forgetting the id also forgets its failure, which allows a second try.
    m_loader.forget(broken.id);
    m_loader.setWanted({ broken });
    ASSERT_TRUE(waitUntil([&] { return m_failed.count() == 2; }));
    EXPECT_EQ(m_source->callsFor(broken.path), 2);
}

TEST_F(ThumbnailLoaderTest, ThumbnailsFollowTheDevicePixelRatio)
{
    m_loader.setWanted(items({ 0 }));
    ASSERT_TRUE(waitUntil([&] { return m_ready.count() == 1; }));

    m_source->close();
    m_loader.setWanted(items({ 1 }));
    // One call was for item 0, so the second means that item 1 is now held in its decode at the
    // old size.
    ASSERT_TRUE(waitForCalls(2));
    m_loader.setDevicePixelRatio(2);
    // A thumbnail is 100 units wide, which makes 200 pixels at a ratio of 2. The cached 100-pixel
    // image no longer fits and is not handed out.
    EXPECT_EQ(m_loader.pixelSide(), 200);
    EXPECT_TRUE(m_loader.cached(item(0).id, item(0).path).isNull());
    m_source->open();
    ASSERT_TRUE(waitUntilIdle());

    // The decode at the old size was dropped and made again at the new one.
    EXPECT_EQ(m_source->sides(), QList<int>({ 100, 100, 200 }));
    // Item 1 appears once, so the result at the old size was not reported.
    ASSERT_EQ(reportedIds(m_ready), QList<QUuid>({ item(0).id, item(1).id }));
    const QImage sharp = m_ready.last().at(1).value<QImage>();
    EXPECT_EQ(sharp.size(), QSize(200, 200));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(100, 100));
}

TEST(ThumbnailLoader, DeletingItWhileDecodesRunReturnsAtOnceAndReportsNothing)
{
    const auto source = std::make_shared<FakeThumbnailSource>();
    auto loader = std::make_unique<ThumbnailLoader>(source);
    int reports = 0;
    QObject::connect(loader.get(), &ThumbnailLoader::thumbnailReady, [&] { ++reports; });
    QObject::connect(loader.get(), &ThumbnailLoader::thumbnailFailed, [&] { ++reports; });
    source->close();
    loader->setWanted(items({ 0, 1, 2 }));
    ASSERT_TRUE(waitUntil([&] { return source->calls().size() == 2; }));

    // Leaving the screen never waits for a slow decode.
    loader.reset();
    // Both decodes are still held by the closed gate, so the destructor cannot have waited for
    // them.
    EXPECT_EQ(source->running(), 2);

    // The decodes end later, are reported to no one, and let the source go.
    source->open();
    // The running decodes keep shares of the source, so it outlives the loader. A count of 1 means
    // that only the test's own share is left.
    ASSERT_TRUE(waitUntil([&] { return source->running() == 0 && source.use_count() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(source->calls().size(), 2) << "what was waiting never starts";

    // A new loader has the threads again.
    ThumbnailLoader next(source);
    QSignalSpy ready(&next, &ThumbnailLoader::thumbnailReady);
    next.setWanted(items({ 3 }));
    EXPECT_TRUE(waitUntil([&] { return ready.size() == 1; }));
}

TEST(ThumbnailLoader, TheProductionLoaderMakesThumbnailsOfRealFiles)
{
    QTemporaryDir dir;
    const ThumbnailLoader::Item photo { QUuid::createUuid(), dir.filePath(QStringLiteral("photo.jpg")) };
    const ThumbnailLoader::Item text { QUuid::createUuid(), dir.filePath(QStringLiteral("text.jpg")) };
    ASSERT_TRUE(ImageFixtures::writeJpeg(photo.path, ImageFixtures::quadrants(1200, 800)));
    ASSERT_TRUE(ImageFixtures::writeAll(text.path, "not a picture"));

    const std::unique_ptr<ThumbnailLoader> loader(ThumbnailLoader::create());
    // A ratio of 1.5 makes the side 150 pixels, the size expected below.
    loader->setDevicePixelRatio(1.5);
    QSignalSpy ready(loader.get(), &ThumbnailLoader::thumbnailReady);
    QSignalSpy failed(loader.get(), &ThumbnailLoader::thumbnailFailed);
    loader->setWanted({ photo, text });
    // Both signals are counted together, since one file is expected to succeed and the other to
    // fail, in either order.
    ASSERT_TRUE(waitUntil([&] { return ready.count() + failed.count() == 2; }));
    ASSERT_EQ(reportedIds(ready), QList<QUuid>({ photo.id }));
    EXPECT_EQ(reportedIds(failed), QList<QUuid>({ text.id }));
    const QImage image = loader->cached(photo.id, photo.path);
    EXPECT_EQ(image.size(), QSize(150, 150));
    // The points lie 20 pixels inside the top left and bottom right corners, away from the borders
    // between the colours. JPEG is lossy, so the colours are compared only approximately.
    EXPECT_TRUE(ImageFixtures::near(image.pixel(20, 20), Qt::red));
    EXPECT_TRUE(ImageFixtures::near(image.pixel(130, 130), Qt::blue));
}

// Runs only as the child of QuittingWhileDecodesRunEndsCleanly (hence disabled): starts two
// decodes of real pictures and ends the program while they run.
TEST(ThumbnailLoader, DISABLED_ChildQuitsWhileDecoding)
{
    // The parent process passes the folder in the environment. Run by hand without it, the test
    // fails here.
    const QString folder = qEnvironmentVariable("TESMORA_THUMBNAIL_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    // The application object owns the loader, so the loader is deleted along with it as the
    // program ends and not by this test.
    ThumbnailLoader *loader = ThumbnailLoader::create(QCoreApplication::instance());
    loader->setWanted({ { QUuid::createUuid(), QDir(folder).filePath(QStringLiteral("a.png")) },
        { QUuid::createUuid(), QDir(folder).filePath(QStringLiteral("b.png")) } });
    // Both decodes must have begun when the test returns, otherwise the program would not end in
    // the middle of them.
    ASSERT_EQ(loader->decodesRunning(), 2);
}

TEST(ThumbnailLoader, QuittingWhileDecodesRunEndsCleanly)
{
    // Pictures slow enough to decode that the program ends inside their decodes.
    QTemporaryDir dir;
    for (const char *name : { "a.png", "b.png" })
        ASSERT_TRUE(ImageFixtures::quadrants(3000, 2000).save(dir.filePath(QLatin1String(name))));
    // Where exactly the exit meets the decodes depends on timing, so it is tried five times.
    for (int run = 0; run < 5; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESMORA_THUMBNAIL_FOLDER"), dir.path());
        child.setProcessEnvironment(environment);
        // The child is this same test program. The filter selects the one test, and the second
        // option is needed because gtest skips names that begin with DISABLED_.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=ThumbnailLoader.DISABLED_ChildQuitsWhileDecoding"),
                QStringLiteral("--gtest_also_run_disabled_tests") });
        // A child that hangs on exit fails here after 30 seconds instead of blocking the whole
        // test run.
        ASSERT_TRUE(child.waitForFinished(30000));
        // A crash shows as another exit status. The exit code then covers a child that ended
        // normally but whose own assertions failed.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
}
