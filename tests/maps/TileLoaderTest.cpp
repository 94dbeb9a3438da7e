/*
 * Runs the tile loader against a real HTTP server on the loopback interface, with a temporary disk
 * cache and a clock the tests move by hand. A test sets the server's replies, hands the loader a
 * list of wanted tiles and spins the event loop until enough loaded or failed signals arrive. It
 * then compares those signals with the number of requests the server saw, which tells whether a
 * tile came from the network or from disk. Spies have to be attached before tiles are asked for,
 * or early signals are lost.
 */
#include "Tesmora/maps/TileLoader.h"
#include "Tesmora/maps/HttpTileFetcher.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TileFixtures.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using namespace std::chrono_literals;

// gtest builds a new fixture for each test, so server, cache folder and counters start empty.
// Loaders are locals of the tests and are therefore destroyed before the server and folder they
// use.
class TileLoaderTest : public ::testing::Test {
protected:
    // The counting fetcher wraps the real HTTP one, so requests do go over a socket while the
    // number running at once is recorded.
    TileLoaderTest()
        : m_fetcher(std::make_shared<CountingTileFetcher>(std::make_shared<HttpTileFetcher>()))
    {
    }

    std::unique_ptr<TileLoader> makeLoader()
    {
        return std::make_unique<TileLoader>(m_fetcher, m_server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"),
            "Tesmora/test (maps@example.org)", TileDiskCache(m_cacheDir.path()));
    }

    // Static, so that server handlers without a capture can call it.
    static LoopbackServer::Reply tile(QColor color, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        const QByteArray png = pngTile(color);
        LoopbackServer::Reply reply;
        reply.body = png.toStdString();
        reply.contentType = "image/png";
        reply.headers = std::move(headers);
        return reply;
    }

    // Runs the event loop until every asked tile is reported.
    static bool waitFor(QSignalSpy &loaded, QSignalSpy &failed, int count)
    {
        // The count is a running total since the spies were made, not the number of new tiles: a
        // second round of one tile waits for 2. After ten seconds it gives up and returns false.
        return QTest::qWaitFor([&] { return loaded.count() + failed.count() >= count; }, 10000);
    }

    ManualClock m_clock;
    LoopbackServer m_server;
    QTemporaryDir m_cacheDir;
    std::shared_ptr<CountingTileFetcher> m_fetcher;
};

} // namespace

TEST_F(TileLoaderTest, FetchesWithTheUserAgentOverAtMostTwoConnections)
{
    m_server.setHandler([](const LoopbackServer::Request &) {
        LoopbackServer::Reply reply = tile(Qt::red);
        // Holding each reply for 80 ms makes requests overlap; with instant replies the peak of
        // two might not be reached.
        reply.delayMs = 80;
        return reply;
    });
    auto loader = makeLoader();
    QSignalSpy loaded(loader.get(), &TileLoader::tileLoaded);
    QSignalSpy failed(loader.get(), &TileLoader::tileFailed);
    bool onGuiThread = true;
    // No receiver object is given, so Qt calls the lambda directly in the emitting thread, which
    // is the thread being checked.
    QObject::connect(loader.get(), &TileLoader::tileLoaded,
        [&] { onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread(); });

    loader->setWantedTiles({ { 3, 0, 0 }, { 3, 1, 0 }, { 3, 2, 0 }, { 3, 3, 0 }, { 3, 4, 0 }, { 3, 5, 0 } });
    // Checked before the event loop runs again, so this sees the state right after the first
    // requests start.
    EXPECT_LE(loader->tilesInFlight(), TileLoader::maxConnections);
    ASSERT_TRUE(waitFor(loaded, failed, 6));
    EXPECT_EQ(loaded.count(), 6);
    EXPECT_EQ(m_fetcher->maxConcurrent(), 2);
    EXPECT_TRUE(onGuiThread);
    // The signal carries the tile's key first and the image second.
    const QImage image = loaded.first().at(1).value<QImage>();
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Two run at once, so their order on the wire is not fixed.
    std::set<std::string> paths;
    for (const auto &r : requests)
        paths.insert(r.path);
    EXPECT_TRUE(paths.count("/tiles/3/0/0.png") && paths.count("/tiles/3/5/0.png"));
    for (const auto &r : requests)
        EXPECT_EQ(r.header("User-Agent"), "Tesmora/test (maps@example.org)");
}

TEST_F(TileLoaderTest, NewWantedTilesReplaceTheWaitingOnes)
{
    m_server.setHandler([](const LoopbackServer::Request &) { return tile(Qt::blue); });
    auto loader = makeLoader();
    QSignalSpy loaded(loader.get(), &TileLoader::tileLoaded);
    QSignalSpy failed(loader.get(), &TileLoader::tileFailed);
    loader->setWantedTiles({ { 2, 0, 0 }, { 2, 1, 0 }, { 2, 2, 0 }, { 2, 3, 0 } });
    loader->setWantedTiles({ { 2, 0, 3 } }); // the first two are already on their way
    // Two tiles already in flight plus the new one make three; the other two of the first list are
    // dropped.
    ASSERT_TRUE(waitFor(loaded, failed, 3));
    // A dropped tile that was fetched after all would arrive late, so give it time to spoil the
    // counts.
    QTest::qWait(100);
    EXPECT_EQ(loaded.count(), 3);
    EXPECT_EQ(m_server.requestCount(), 3u);
}

TEST_F(TileLoaderTest, FreshCachedTileIsServedWithoutTheNetworkAndStaleOneIsRevalidated)
{
    // A single queued reply, good for an hour and carrying the validator that the later request
    // must send back.
    m_server.enqueue(tile(Qt::green, { { "Cache-Control", "max-age=3600" }, { "ETag", "\"v1\"" } }));
    auto loader = makeLoader();
    QSignalSpy loaded(loader.get(), &TileLoader::tileLoaded);
    QSignalSpy failed(loader.get(), &TileLoader::tileFailed);
    const TileKey key { 5, 10, 12 };

    loader->setWantedTiles({ key });
    ASSERT_TRUE(waitFor(loaded, failed, 1));
    loader->setWantedTiles({ key });
    ASSERT_TRUE(waitFor(loaded, failed, 2));
    EXPECT_EQ(m_server.requestCount(), 1u);

    // An hour on, the copy is stale: the server is asked with its validator and says 304.
    m_clock.advance(3601s);
    LoopbackServer::Reply notModified;
    notModified.status = 304;
    notModified.headers = { { "Cache-Control", "max-age=3600" } };
    m_server.enqueue(notModified);
    loader->setWantedTiles({ key });
    ASSERT_TRUE(waitFor(loaded, failed, 3));
    EXPECT_EQ(loaded.count(), 3);
    // A 304 has no body, so the green pixels can come only from the copy on disk.
    EXPECT_EQ(loaded.last().at(1).value<QImage>().pixelColor(0, 0), QColor(Qt::green));
    ASSERT_EQ(m_server.requestCount(), 2u);
    EXPECT_EQ(m_server.requests()[1].header("If-None-Match"), "\"v1\"");

    // The 304 renewed the expiry.
    loader->setWantedTiles({ key });
    ASSERT_TRUE(waitFor(loaded, failed, 4));
    EXPECT_EQ(m_server.requestCount(), 2u);
}

TEST_F(TileLoaderTest, OfflineFallsBackToTheStaleCopyAndFailuresWaitBeforeRetrying)
{
    // no-cache still stores the tile but makes it stale at once, so the next ask goes to the
    // server and has a copy to fall back on.
    m_server.enqueue(tile(Qt::yellow, { { "Cache-Control", "no-cache" } }));
    auto loader = makeLoader();
    QSignalSpy loaded(loader.get(), &TileLoader::tileLoaded);
    QSignalSpy failed(loader.get(), &TileLoader::tileFailed);
    loader->setWantedTiles({ { 4, 1, 1 } });
    ASSERT_TRUE(waitFor(loaded, failed, 1));

    m_server.setHandler([](const LoopbackServer::Request &) {
        LoopbackServer::Reply reply;
        reply.status = 503;
        return reply;
    });
    // Both requests now get a 503. The first tile has a stored copy and is reported as loaded, the
    // second has none and fails, bringing the total to 3.
    loader->setWantedTiles({ { 4, 1, 1 }, { 4, 2, 2 } });
    ASSERT_TRUE(waitFor(loaded, failed, 3));
    EXPECT_EQ(loaded.count(), 2); // the stale yellow copy
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.first().at(0).value<TileKey>() == (TileKey { 4, 2, 2 }));

    const size_t asked = m_server.requestCount();
    // Asked again inside the waiting time, the failed tile must not reach the server.
    loader->setWantedTiles({ { 4, 2, 2 } });
    QTest::qWait(50);
    EXPECT_EQ(m_server.requestCount(), asked);
    // The hand-moved clock passes exactly the waiting time, so the retry is due at that moment and
    // not a second later.
    m_clock.advance(std::chrono::seconds(TileLoader::retryAfterSeconds));
    loader->setWantedTiles({ { 4, 2, 2 } });
    ASSERT_TRUE(waitFor(loaded, failed, 4));
    EXPECT_EQ(m_server.requestCount(), asked + 1);
}

TEST_F(TileLoaderTest, NoStoreTilesAreShownButNotKept)
{
    m_server.setHandler([](const LoopbackServer::Request &) {
        return tile(Qt::cyan, { { "Cache-Control", "no-store" } });
    });
    auto loader = makeLoader();
    QSignalSpy loaded(loader.get(), &TileLoader::tileLoaded);
    QSignalSpy failed(loader.get(), &TileLoader::tileFailed);
    loader->setWantedTiles({ { 1, 1, 1 } });
    ASSERT_TRUE(waitFor(loaded, failed, 1));
    loader->setWantedTiles({ { 1, 1, 1 } });
    ASSERT_TRUE(waitFor(loaded, failed, 2));
    EXPECT_EQ(loaded.count(), 2);
    // Two asks, two requests: nothing was left on disk to answer the second.
    EXPECT_EQ(m_server.requestCount(), 2u);
}

TEST(TileLoader, AddressesAreBuiltFromTheTemplateAndOnlyForHttp)
{
    const TileDiskCache cache(QStringLiteral("/nonexistent"));
    // The fetcher may be null here because just the address building is used and no tile is
    // requested.
    TileLoader osm(nullptr, QStringLiteral("https://tile.example.org/{z}/{x}/{y}.png"), "ua", cache);
    EXPECT_EQ(osm.urlFor({ 7, 65, 43 }), QUrl(QStringLiteral("https://tile.example.org/7/65/43.png")));
    // Column 2 does not exist at zoom 1, so there is no address.
    EXPECT_TRUE(osm.urlFor({ 1, 2, 0 }).isEmpty());
    TileLoader file(nullptr, QStringLiteral("file:///etc/{z}/{x}/{y}"), "ua", cache);
    // The key is valid this time; the file scheme is what leaves the address empty.
    EXPECT_TRUE(file.urlFor({ 1, 0, 0 }).isEmpty());
    // The carriage return and the line feed each become a space, hence the two spaces in the
    // result. A line break kept in the contact text would end the User-Agent header and start
    // another one.
    EXPECT_EQ(TileLoader::userAgentFor(QStringLiteral("me@example.org\r\nX: y")),
        QByteArray("Tesmora/" TESMORA_VERSION " (me@example.org  X: y)"));
}
