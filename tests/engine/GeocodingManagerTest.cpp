/*
 * Exercises look-ups that turn place names into positions and back, against a fake Nominatim
 * server, a fake gazetteer and a clock that records its sleeps. A forward look-up reduces the text
 * to a key, tries the cache, asks Nominatim, then the gazetteer, and on a miss goes on with the
 * text after the next comma; a reverse look-up goes to the gazetteer alone. Cache, failure count
 * and request spacing are shared across calls, so the fixture resets the geocoder before each of
 * its tests. The later tests hold look-ups in flight with gates to check how threads share or
 * separate their work.
 */
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"

#include "tests/support/FakeNominatim.h"
#include "tests/support/FakePlatformGeocoder.h"
#include "tests/support/Gate.h"
#include "tests/support/GeocoderReset.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
QStringList linesOf(const std::string &captured)
{
    return QString::fromStdString(captured).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<Clock::Duration> inSeconds(std::initializer_list<int> seconds)
{
    std::vector<Clock::Duration> result;
    for (int s : seconds)
        result.push_back(std::chrono::seconds(s));
    return result;
}

// Polls on the real clock for up to ten seconds and does not run the Qt event loop, so it suits
// conditions that other threads bring about. It returns false on timeout instead of failing, which
// lets a caller open its gates and join its threads before it asserts.
template <typename Condition> bool eventually(Condition condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The geocoder under test is reached through static functions, so its state outlives a single
// test. SetUp therefore resets it with this test's own clock, server and gazetteer, and newSleeps
// gives the waits recorded since then.
class GeocodingManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetGeocoder(clock, nominatim, platform);
        baseSleeps = clock.sleeps().size();
    }

    std::vector<Clock::Duration> newSleeps() const
    {
        const auto all = clock.sleeps();
        return { all.begin() + std::ptrdiff_t(baseSleeps), all.end() };
    }

    ManualClock clock;
    FakeNominatim nominatim;
    FakePlatformGeocoder platform;
    size_t baseSleeps = 0;
};
} // namespace

TEST(GeocodingManager, IsValidCoordinateRefusesZeroZeroOutOfRangeAndNonFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits themselves are valid, 90 and 180 in either sign, and a single zero is fine; only
    // the pair (0, 0) is refused, with -0.0 equal to 0. NaN needs care because its ordered
    // comparisons are false, so a test for "out of range" alone would let it pass.
    const struct {
        double latitude;
        double longitude;
        bool valid;
    } cases[] = {
        { 0, 0, false },
        { -0.0, 0, false },
        { 0, 10, true },
        { -90, 180, true },
        { 90, -180, true },
        { 90.0001, 0, false },
        { 0, 180.0001, false },
        { nan, 10, false },
        { 10, nan, false },
        { inf, 10, false },
        { 10, -inf, false },
        { 48.85, 2.35, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        EXPECT_EQ(GeocodingManager::isValidCoordinate(c.latitude, c.longitude), c.valid);
    }
}

TEST_F(GeocodingManagerTest, TextsWithoutAKeyAskNobody)
{
    for (const QString &text : { QString(), QStringLiteral("   \n"), QStringLiteral("?!., -- ()"),
             QStringLiteral("The"), QStringLiteral("It's"), QStringLiteral("the of and, a") }) {
        SCOPED_TRACE(text.toStdString());
        testing::internal::CaptureStdout();
        // Such a text ends the look-up before either service is reached, and the captured output
        // shows that not even a log line is written.
        EXPECT_FALSE(GeocodingManager::geocode(text));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(nominatim.requests().empty());
    EXPECT_TRUE(platform.calls().empty());
}

TEST_F(GeocodingManagerTest, NominatimGetsTheWholeAddressAsOneQueryValue)
{
    // The address holds characters with a meaning of their own in a URL: a bare & would start a
    // new parameter, a + would be read as a space and a # would cut the query off.
    const QString address = QStringLiteral("Fish & Chips+Co = Zürich #1");
    nominatim.addPlace(address, "47.3769", "8.5417", "Zürich, Schweiz");
    testing::internal::CaptureStdout();
    const auto found = GeocodingManager::geocode(address);
    const QStringList log = linesOf(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(found);
    EXPECT_EQ(found->coordinate.latitude, 47.3769);
    EXPECT_EQ(found->coordinate.longitude, 8.5417);
    EXPECT_EQ(found->resolvedName, QStringLiteral("Zürich, Schweiz"));
    EXPECT_THAT(log, ElementsAre(QStringLiteral("Nominatim geocoded '%1' → (47.3769, 8.5417)").arg(address)));

    const auto requests = nominatim.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Each of them arrives percent-encoded, with ü as its two UTF-8 bytes C3 BC. The decoded
    // parameter on the next line must give back the address unchanged.
    EXPECT_EQ(requests[0].target, "/search?q=Fish%20%26%20Chips%2BCo%20%3D%20Z%C3%BCrich%20%231&format=json&limit=1");
    EXPECT_EQ(requests[0].param("q"), address.toStdString());
    EXPECT_EQ(requests[0].header("User-Agent"), "TesmoraApp/1.0 (tests@example.org)");
    EXPECT_TRUE(platform.calls().empty());
}

TEST_F(GeocodingManagerTest, ContactLineBreaksNeverReachTheHeader)
{
    // The slash at the end of the base address must not double the one in /search. The line break
    // is dropped from the contact and the rest joined on, so the text stays inside one User-Agent
    // value and X-Injected never becomes a header.
    GeocodingManager::setNominatimEndpoint(
        nominatim.baseUrl() + QStringLiteral("/"), QStringLiteral("me@example.org\r\nX-Injected: 1"));
    GeocodingManager::geocode(QStringLiteral("Lyon"));
    const auto requests = nominatim.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/search");
    EXPECT_EQ(requests[0].header("User-Agent"), "TesmoraApp/1.0 (me@example.orgX-Injected: 1)");
    EXPECT_EQ(requests[0].header("X-Injected"), "");
}

TEST_F(GeocodingManagerTest, FallbackChainDropsLeadingPiecesAndCachesEveryKey)
{
    nominatim.addPlace(QStringLiteral("France"), "46.603354", "1.888334", "France");
    testing::internal::CaptureStdout();
    const auto found = GeocodingManager::geocode(QStringLiteral("Eiffel Tower, Paris, France"));
    const QStringList log = linesOf(testing::internal::GetCapturedStdout());

    ASSERT_TRUE(found);
    EXPECT_EQ(found->coordinate.latitude, 46.603354);
    EXPECT_THAT(nominatim.queries(), ElementsAre("Eiffel Tower, Paris, France", "Paris, France", "France"));
    // The gazetteer is asked after each Nominatim miss, with the same text. "France" is found by
    // Nominatim, so three requests go with two gazetteer calls.
    const auto calls = platform.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].address, QStringLiteral("Eiffel Tower, Paris, France"));
    EXPECT_EQ(calls[1].address, QStringLiteral("Paris, France"));
    EXPECT_THAT(log,
        ElementsAre("Nominatim returned no results for 'Eiffel Tower, Paris, France', falling back to gazetteer "
                    "geocoding...",
            "Geocoding failed for 'Eiffel Tower, Paris, France'. Trying fallback: 'Paris, France'",
            "Nominatim returned no results for 'Paris, France', falling back to gazetteer geocoding...",
            "Geocoding failed for 'Paris, France'. Trying fallback: 'France'",
            "Nominatim geocoded 'France' → (46.603354, 1.888334)"));

    // The position found for "France" is stored under the key of each text on the way. The fourth
    // text has no commas but the same key as the full address, so all four come from the cache and
    // the counts stay at 3 and 2.
    for (const char *text : { "Eiffel Tower, Paris, France", "Paris, France", "France", "eiffel tower paris france" }) {
        SCOPED_TRACE(text);
        const auto again = GeocodingManager::geocode(QString::fromUtf8(text));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->coordinate.longitude, 1.888334);
    }
    EXPECT_EQ(nominatim.requests().size(), 3u);
    EXPECT_EQ(platform.calls().size(), 2u);
}

TEST_F(GeocodingManagerTest, FailedAddressIsAskedAgainInFull)
{
    // A miss is not stored, so the second call repeats the chain: two texts per call, each asked
    // of both services, make four queries and four gazetteer calls.
    EXPECT_FALSE(GeocodingManager::geocode(QStringLiteral("Nowhere, Noland,")));
    EXPECT_FALSE(GeocodingManager::geocode(QStringLiteral("Nowhere, Noland,")));
    // The empty piece after the last comma ends each chain without a request.
    EXPECT_THAT(nominatim.queries(), ElementsAre("Nowhere, Noland,", "Noland,", "Nowhere, Noland,", "Noland,"));
    EXPECT_EQ(platform.calls().size(), 4u);
}

TEST_F(GeocodingManagerTest, TextsWithTheSameKeyShareOneCacheEntry)
{
    nominatim.addPlace(QStringLiteral("Paris, France"), "48.8566", "2.3522", "Paris");
    ASSERT_TRUE(GeocodingManager::geocode(QStringLiteral("Paris, France")));
    // Case, outer blanks and punctuation do not count in the key, so this text finds the entry of
    // the call before and sends no request.
    const auto again = GeocodingManager::geocode(QStringLiteral("  paris FRANCE!"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->resolvedName, QStringLiteral("Paris"));
    EXPECT_EQ(nominatim.requests().size(), 1u);

    GeocodingManager::clearCache();
    ASSERT_TRUE(GeocodingManager::geocode(QStringLiteral("Paris, France")));
    EXPECT_EQ(nominatim.requests().size(), 2u);
}

TEST_F(GeocodingManagerTest, UnusableNominatimAnswersFallBackToTheGazetteer)
{
    // An answer of the wrong shape, in whichever element of the list, is logged as an error. An
    // empty list, a status of 500 or a number with a blank in front is passed over without a line
    // of its own, and a zero position gets its own message. The 500 row has a well-formed body, so
    // it is the status that rules it out.
    const struct {
        const char *what;
        FakeNominatim::Answer answer;
        const char *extraLine; // between nothing and the fallback line; empty for none
    } cases[] = {
        { "empty list", { 200, "[]" }, "" },
        { "server error", { 500, R"([{"lat":"1","lon":"2","display_name":"x"}])" }, "" },
        { "lat as a number", { 200, R"([{"lat":48.8,"lon":"2.3","display_name":"x"}])" },
            "Nominatim geocoding error for" },
        { "member missing", { 200, R"([{"lat":"48.8","lon":"2.3"}])" }, "Nominatim geocoding error for" },
        { "later element bad", { 200, R"([{"lat":"48.8","lon":"2.3","display_name":"x"},{"lat":"1"}])" },
            "Nominatim geocoding error for" },
        { "not JSON", { 200, "<html>busy</html>" }, "Nominatim geocoding error for" },
        { "object, not list", { 200, R"({"lat":"48.8","lon":"2.3","display_name":"x"})" },
            "Nominatim geocoding error for" },
        { "blank around number", { 200, R"([{"lat":" 48.8","lon":"2.3","display_name":"x"}])" }, "" },
        { "zero zero", { 200, R"([{"lat":"0","lon":"0","display_name":"Null Island"}])" },
            "Nominatim discarded invalid coordinates for 'Paris, France': (0.0, 0.0)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows ask for the same address, and each ends with a gazetteer answer that is cached;
        // without clearing, the second row would never reach Nominatim.
        GeocodingManager::clearCache();
        platform.reset();
        nominatim.setAnswer(QStringLiteral("Paris, France"), c.answer);
        platform.enqueue(
            GeocoderReply::found({ FakePlatformGeocoder::item("Paris", "Île-de-France, France", 48.85341, 2.3488) }));

        testing::internal::CaptureStdout();
        const auto found = GeocodingManager::geocode(QStringLiteral("Paris, France"));
        const QStringList log = linesOf(testing::internal::GetCapturedStdout());

        ASSERT_TRUE(found);
        EXPECT_EQ(found->resolvedName, QStringLiteral("Paris, Île-de-France, France"));
        EXPECT_EQ(found->coordinate.latitude, 48.85341);
        // These two lines end the log in each row; a row with an extra line has it in front, which
        // makes three lines instead of two.
        const QStringList tail = {
            "Nominatim returned no results for 'Paris, France', falling back to gazetteer geocoding...",
            "gazetteer geocoded 'Paris, France' → (48.85341, 2.3488)"
        };
        if (*c.extraLine) {
            ASSERT_EQ(log.size(), 3);
            EXPECT_THAT(log[0].toStdString(), HasSubstr(c.extraLine));
            EXPECT_EQ(log.mid(1), tail);
        } else {
            EXPECT_EQ(log, tail);
        }
    }
}

TEST_F(GeocodingManagerTest, UnreachableNominatimIsLoggedAndTheGazetteerAsked)
{
    // The server lives only inside the block below. Once it is destroyed nothing listens at its
    // address, so the request fails without any answer at all.
    QString deadUrl;
    {
        LoopbackServer gone;
        deadUrl = gone.baseUrl();
    }
    GeocodingManager::setNominatimEndpoint(deadUrl, QStringLiteral("tests@example.org"));
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", {}, 45.75, 4.85) }));
    testing::internal::CaptureStdout();
    const auto found = GeocodingManager::geocode(QStringLiteral("Lyon"));
    const QStringList log = linesOf(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->resolvedName, QStringLiteral("Lyon"));
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Nominatim geocoding error for 'Lyon': "))) << log[0].toStdString();
    EXPECT_FALSE(log[0].contains(deadUrl));
}

TEST_F(GeocodingManagerTest, GazetteerItemsBecomeLocations)
{
    const struct {
        const char *what;
        // An absent reply makes the fake refuse the request, which is different from a reply that
        // lists no items.
        std::optional<GeocoderReply> reply;
        // The inner level is the name itself: the row "neither" expects a location that has a
        // position but no name.
        std::optional<std::optional<QString>> name; // absent: no location
        const char *line;
    } cases[] = {
        { "name and address",
            GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", "Auvergne, France", 45.75, 4.85) }),
            QStringLiteral("Lyon, Auvergne, France"), "gazetteer geocoded 'Lyon' → (45.75, 4.85)" },
        { "first of several",
            GeocoderReply::found(
                { FakePlatformGeocoder::item("Lyon", {}, 45.75, 4.85), FakePlatformGeocoder::item("Other", {}, 1, 1) }),
            QStringLiteral("Lyon"), "gazetteer geocoded 'Lyon' → (45.75, 4.85)" },
        { "address only", GeocoderReply::found({ FakePlatformGeocoder::item("", "France", 45.75, 4.85) }),
            QStringLiteral("France"), "gazetteer geocoded 'Lyon' → (45.75, 4.85)" },
        { "neither", GeocoderReply::found({ FakePlatformGeocoder::item({}, "", 45.75, 4.85) }),
            std::optional<QString>(), "gazetteer geocoded 'Lyon' → (45.75, 4.85)" },
        { "invalid position", GeocoderReply::found({ FakePlatformGeocoder::item("Null", {}, 0, 0) }), std::nullopt,
            "gazetteer geocoding discarded invalid coordinates for 'Lyon': (0.0, 0.0)" },
        { "nothing found", GeocoderReply::found({}), std::nullopt, "" },
        { "request refused", std::nullopt, std::nullopt, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GeocodingManager::clearCache();
        platform.reset();
        platform.enqueue(c.reply);
        testing::internal::CaptureStdout();
        const auto found = GeocodingManager::geocode(QStringLiteral("Lyon"));
        const QStringList log = linesOf(testing::internal::GetCapturedStdout());
        // One call in every row: an empty answer, a refusal or an invalid position is final and
        // not tried again, unlike the failures in the back-off test below.
        EXPECT_EQ(platform.calls().size(), 1u);
        ASSERT_EQ(found.has_value(), c.name.has_value());
        if (found) {
            EXPECT_EQ(found->resolvedName, *c.name);
            EXPECT_EQ(found->coordinate.latitude, 45.75);
        }
        // Nominatim has no entry for "Lyon", so its no-results line comes first each time; the
        // gazetteer adds a second one only where the row names it.
        ASSERT_EQ(log.size(), *c.line ? 2 : 1);
        if (*c.line) {
            EXPECT_EQ(log[1], QString::fromUtf8(c.line));
        }
    }
}

TEST_F(GeocodingManagerTest, ReversePositionsShareEntriesToFourDecimals)
{
    platform.setHandler([](const FakePlatformGeocoder::Call &) {
        return GeocoderReply::found({ FakePlatformGeocoder::item("Paris", "Île-de-France, France", 48.85341, 2.3488) });
    });
    const auto first = GeocodingManager::reverseGeocode(48.85661, 2.35222);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->coordinate.latitude, 48.85341); // the item's own position
    EXPECT_EQ(first->resolvedName, QStringLiteral("Paris, Île-de-France, France"));
    // 48.85664 and 2.35218 round to 48.8566 and 2.3522, as 48.85661 and 2.35222 did, so the entry
    // is reused.
    EXPECT_TRUE(GeocodingManager::reverseGeocode(48.85664, 2.35218));
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_TRUE(platform.calls()[0].reverse);
    EXPECT_EQ(platform.calls()[0].latitude, 48.85661);

    EXPECT_TRUE(GeocodingManager::reverseGeocode(48.85666, 2.35222)); // 48.8567
    EXPECT_EQ(platform.calls().size(), 2u);

    EXPECT_FALSE(GeocodingManager::reverseGeocode(0, 0));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(91, 0));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(std::nan(""), 3));
    EXPECT_EQ(platform.calls().size(), 2u);

    GeocodingManager::clearCache();
    EXPECT_TRUE(GeocodingManager::reverseGeocode(48.85661, 2.35222));
    EXPECT_EQ(platform.calls().size(), 3u);
    EXPECT_TRUE(nominatim.requests().empty());
}

TEST_F(GeocodingManagerTest, ReverseMissesAreNotCached)
{
    platform.enqueue(GeocoderReply::found({}));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(10, 10));
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Somewhere", {}, 10.1, 10.1) }));
    EXPECT_TRUE(GeocodingManager::reverseGeocode(10, 10));
    EXPECT_EQ(platform.calls().size(), 2u);
}

TEST_F(GeocodingManagerTest, BackOffGrowsWithTheSharedFailureCountAndResetsOnSuccess)
{
    // A look-up makes up to three attempts and waits between them, not after the last. The wait is
    // two to the power of the failure count, in seconds, and at most 30: failures 1 and 2 give 2
    // and 4, and the third ends the look-up.
    platform.setHandler(
        [](const FakePlatformGeocoder::Call &) { return GeocoderReply::failed("The place list is busy."); });

    testing::internal::CaptureStdout();
    EXPECT_FALSE(GeocodingManager::reverseGeocode(10, 20));
    EXPECT_THAT(linesOf(testing::internal::GetCapturedStdout()),
        ElementsAre("Reverse geocoding error (1): The place list is busy.",
            "Reverse geocoding error (2): The place list is busy.",
            "Reverse geocoding error (3): The place list is busy."));
    EXPECT_EQ(platform.calls().size(), 3u);
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4 }));

    // Forward and reverse share the count: the next look-up starts from 3.
    nominatim.setDefaultAnswer({ 500, "" });
    // The count goes on to 4, 5 and 6: the waits are 16 and 32, the latter cut to 30. The four log
    // lines are one from Nominatim and three attempts, numbered within this look-up and not by the
    // shared count.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GeocodingManager::geocode(QStringLiteral("Lyon")));
    const QStringList log = linesOf(testing::internal::GetCapturedStdout());
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[1], QStringLiteral("gazetteer geocoding error for 'Lyon' (attempt 1): The place list is busy."));
    EXPECT_EQ(log[3], QStringLiteral("gazetteer geocoding error for 'Lyon' (attempt 3): The place list is busy."));
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4, 16, 30 }));

    // An empty answer neither raises nor resets the count.
    platform.enqueue(GeocoderReply::found({}));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(11, 20));
    // Queued replies are used before the handler. The refusal is taken by the look-up at 12, which
    // stops there, so the "busy" below is left for the first attempt of the look-up at 13.
    platform.enqueue(std::nullopt);
    platform.enqueue(GeocoderReply::failed("busy"));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(12, 20)); // refused: ends at once
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4, 16, 30 }));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(13, 20));
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4, 16, 30, 30, 30 }));

    // A failure then a success: the count is back at 0 afterwards.
    platform.enqueue(GeocoderReply::failed("busy"));
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Ok", {}, 14, 20) }));
    EXPECT_TRUE(GeocodingManager::reverseGeocode(14, 20));
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4, 16, 30, 30, 30, 30 }));
    EXPECT_FALSE(GeocodingManager::reverseGeocode(15, 20));
    EXPECT_EQ(newSleeps(), inSeconds({ 2, 4, 16, 30, 30, 30, 30, 2, 4 }));
}

TEST_F(GeocodingManagerTest, StopShortensTheBackOffButNotTheAttempts)
{
    platform.setHandler([](const FakePlatformGeocoder::Call &) { return GeocoderReply::failed("busy"); });
    std::stop_source stop;
    // The stop is requested before the look-up begins, so it is in force in each back-off: the
    // waits leave no entry on the clock, but the three attempts are still made.
    stop.request_stop();
    EXPECT_FALSE(GeocodingManager::reverseGeocode(10, 20, stop.get_token()));
    EXPECT_EQ(platform.calls().size(), 3u);
    EXPECT_TRUE(newSleeps().empty());
}

TEST_F(GeocodingManagerTest, NominatimIsAskedOnceASecondAcrossThreads)
{
    constexpr int lookups = 5;
    // Different towns have different keys, so no look-up can borrow another's answer and five
    // requests must go out. The latitude, 10 plus the index, tells the answers apart.
    for (int i = 0; i < lookups; ++i)
        nominatim.addPlace(QStringLiteral("Town %1").arg(i), QString::number(10 + i), "20", "Town");
    std::vector<GeocodingManager::Result> results(lookups);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of a vector that no longer grows, so the results need
    // no lock; joining makes them visible to this thread.
    for (int i = 0; i < lookups; ++i)
        threads.emplace_back(
            [&results, i] { results[size_t(i)] = GeocodingManager::geocode(QStringLiteral("Town %1").arg(i)); });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < lookups; ++i) {
        ASSERT_TRUE(results[size_t(i)]);
        EXPECT_EQ(results[size_t(i)]->coordinate.latitude, 10 + i);
    }
    EXPECT_EQ(nominatim.requests().size(), size_t(lookups));
    // The first passes at once; with a clock that stands still otherwise, each later one waits
    // exactly the full second.
    EXPECT_EQ(newSleeps(), inSeconds({ 1, 1, 1, 1 }));
}

TEST_F(GeocodingManagerTest, AsyncLookupsAnswerOnTheContextThread)
{
    nominatim.setAnswer(QStringLiteral("Lyon"), { 200, R"([{"lat":"45.75","lon":"4.85","display_name":"Lyon"}])", 0 });
    platform.enqueue(GeocoderReply::found({ FakePlatformGeocoder::item("Lille", {}, 50.63, 3.06) }));

    QObject context;
    // Result can be empty itself, so the outer optional says that the callback has run and the
    // inner one whether a place was found.
    std::optional<GeocodingManager::Result> forward;
    std::optional<GeocodingManager::Result> reverse;
    QThread *forwardThread = nullptr;
    GeocodingManager::geocodeAsync(QStringLiteral("Lyon"), &context, [&](GeocodingManager::Result r) {
        forward = r;
        forwardThread = QThread::currentThread();
    });
    GeocodingManager::reverseGeocodeAsync(50.6, 3.1, &context, [&](GeocodingManager::Result r) { reverse = r; });

    QDeadlineTimer deadline(10000);
    // The answers are delivered through the event loop of the thread that owns context, which is
    // this one. Blocking on them would keep them from arriving, so the loop handles events until
    // both are in or ten seconds have passed.
    while ((!forward || !reverse) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    ASSERT_TRUE(forward && reverse);
    EXPECT_EQ(forwardThread, QThread::currentThread());
    ASSERT_TRUE(*forward);
    EXPECT_EQ((*forward)->resolvedName, QStringLiteral("Lyon"));
    ASSERT_TRUE(*reverse);
    EXPECT_EQ((*reverse)->resolvedName, QStringLiteral("Lille"));
}

TEST_F(GeocodingManagerTest, AsyncAnswerIsDroppedWhenTheContextIsGone)
{
    nominatim.setAnswer(
        QStringLiteral("Slow"), { 200, R"([{"lat":"45.75","lon":"4.85","display_name":"Slow"}])", 300 });
    bool called = false;
    auto *context = new QObject;
    GeocodingManager::geocodeAsync(
        QStringLiteral("Slow"), context, [&called](GeocodingManager::Result) { called = true; });
    // Deleted while the request is still under way; the callback refers to the local variable
    // called and must not run from here on.
    delete context;
    // The same look-up again shares the one in flight; its answer says the first has ended.
    QFuture<GeocodingManager::Result> future = GeocodingManager::geocodeAsync(QStringLiteral("Slow"));
    future.waitForFinished();
    // Time for a delivery that should not come, were it queued.
    for (QDeadlineTimer settle(200); !settle.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(called);
    ASSERT_TRUE(future.result());
}

TEST_F(GeocodingManagerTest, ShippedGazetteerAnswersWhenNominatimFindsNothing)
{
    // With no instance set, the gazetteer that ships with the program answers. The fake is put
    // back before the first ASSERT, because a failing one returns from the test at once and would
    // skip the restoring line.
    PlatformGeocoder::setInstance(nullptr);
    const auto found = GeocodingManager::geocode(QStringLiteral("Paris, France"));
    const auto back = GeocodingManager::reverseGeocode(-33.87, 151.21);
    PlatformGeocoder::setInstance(&platform);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->coordinate.latitude, 48.86, 0.05);
    EXPECT_NEAR(found->coordinate.longitude, 2.35, 0.05);
    EXPECT_EQ(found->resolvedName, QStringLiteral("Paris, Île-de-France, France"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->resolvedName, QStringLiteral("Sydney, New South Wales, Australia"));
}

TEST_F(GeocodingManagerTest, FollowsTheEndpointInTheSettings)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("t.conf")), QSettings::IniFormat);
    MemoryCredentialStore credentials;
    FakeNominatim other;
    {
        AppSettings settings(&store, &credentials);
        settings.setNominatimBaseUrl(other.baseUrl());
        settings.setGeocodingContact(QStringLiteral("first@example.org"));
        GeocodingManager::followSettings(&settings);
        GeocodingManager::geocode(QStringLiteral("Lyon"));
        // followSettings is called once; the change made afterwards must reach the next request
        // without a further call.
        settings.setGeocodingContact(QStringLiteral("second@example.org"));
        GeocodingManager::geocode(QStringLiteral("Nice"));
    }
    EXPECT_TRUE(nominatim.requests().empty());
    const auto requests = other.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "TesmoraApp/1.0 (first@example.org)");
    EXPECT_EQ(requests[1].header("User-Agent"), "TesmoraApp/1.0 (second@example.org)");
}

TEST_F(GeocodingManagerTest, CallersOfOneKeyTakeTheAnswerOfTheLookUpInFlight)
{
    // Case, punctuation, outer blanks and the word "the" fall away, so the five texts share one
    // key.
    const QStringList texts = { QStringLiteral("Lyon"), QStringLiteral("Lyon"), QStringLiteral("lyon!"),
        QStringLiteral("  LYON"), QStringLiteral("the Lyon") };
    const struct {
        const char *what;
        // Called with the number of the thread. In the reverse row the shift is at most 0.000004
        // degrees, so 45.750004 still rounds to 45.7500.
        std::function<GeocodingManager::Result(int)> ask;
        size_t nominatimRequests;
        QStringList log;
    } cases[] = {
        { "forward", [&texts](int i) { return GeocodingManager::geocode(texts[i]); }, 1,
            { QStringLiteral("Nominatim returned no results for 'Lyon', falling back to gazetteer geocoding..."),
                QStringLiteral("gazetteer geocoded 'Lyon' → (45.75, 4.85)") } },
        // Positions that round to the same key.
        { "reverse", [](int i) { return GeocodingManager::reverseGeocode(45.75 + i * 1e-6, 4.85); }, 0, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GeocodingManager::clearCache();
        platform.reset();
        const size_t requestsBefore = nominatim.requests().size();
        Gate gate;
        platform.setHandler([&gate](const FakePlatformGeocoder::Call &) {
            gate.wait();
            return GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", "France", 45.75, 4.85) });
        });
        std::vector<GeocodingManager::Result> results(size_t(texts.size()));
        std::vector<std::thread> threads;
        testing::internal::CaptureStdout();
        threads.emplace_back([&] { results[0] = c.ask(0); });
        // Thread 0 must have reached the gazetteer before the others start, so that it owns the
        // look-up and the log shows its text.
        const bool ownerArrived = eventually([&] { return platform.calls().size() == 1; });
        for (int i = 1; i < int(texts.size()); ++i)
            threads.emplace_back([&, i] { results[size_t(i)] = c.ask(i); });
        // Opening the gate before the four others are waiting would let late ones be served from
        // the cache, and the test would no longer check sharing.
        const bool othersWaited =
            eventually([&] { return GeocodingManager::waitingCallersForTesting() == int(texts.size()) - 1; });
        // Opened and joined whatever the two results were: destroying a std::thread that is still
        // joinable ends the program, so the ASSERT has to come after.
        gate.open();
        for (auto &t : threads)
            t.join();
        const QStringList log = linesOf(testing::internal::GetCapturedStdout());

        ASSERT_TRUE(ownerArrived && othersWaited);
        for (const auto &result : results) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->resolvedName, QStringLiteral("Lyon, France"));
            EXPECT_EQ(result->coordinate.latitude, 45.75);
        }
        EXPECT_EQ(nominatim.requests().size() - requestsBefore, c.nominatimRequests);
        EXPECT_EQ(platform.calls().size(), 1u);
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(GeocodingManagerTest, AMissInFlightIsSharedWithCallersOfTheSameText)
{
    Gate gate;
    platform.setHandler([&gate](const FakePlatformGeocoder::Call &) {
        gate.wait();
        return GeocoderReply::found({});
    });
    // The last text has the same key but could fall back along other pieces, so it asks again.
    const QStringList texts = { QStringLiteral("Atlantis"), QStringLiteral("Atlantis"), QStringLiteral("Atlantis"),
        QStringLiteral("ATLANTIS") };
    std::vector<GeocodingManager::Result> results(size_t(texts.size()));
    std::vector<std::thread> threads;
    // If an ASSERT returns early, this lets the threads go and joins them before the vector is
    // destroyed. It is declared after gate and threads so that it runs before their destructors.
    auto release = qScopeGuard([&] {
        gate.open();
        for (auto &t : threads)
            t.join();
    });
    threads.emplace_back([&] { results[0] = GeocodingManager::geocode(texts[0]); });
    ASSERT_TRUE(eventually([&] { return platform.calls().size() == 1; }));
    for (int i = 1; i < int(texts.size()); ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = GeocodingManager::geocode(texts[i]); });
    ASSERT_TRUE(eventually([&] { return GeocodingManager::waitingCallersForTesting() == int(texts.size()) - 1; }));
    gate.open();
    for (auto &t : threads)
        t.join();
    // Without this the guard would join the same threads a second time at the end, which throws.
    threads.clear();

    for (const auto &result : results)
        EXPECT_FALSE(result);
    // The three equal texts are content with the owner's miss and cause one query. "ATLANTIS"
    // waited as well, but after the miss it asks for itself, which gives the second query and the
    // second gazetteer call.
    EXPECT_THAT(nominatim.queries(), ElementsAre("Atlantis", "ATLANTIS"));
    EXPECT_EQ(platform.calls().size(), 2u);
}

TEST_F(GeocodingManagerTest, AStoppedWaiterReturnsNothingAndTheOwnerGoesOn)
{
    Gate gate;
    platform.setHandler([&gate](const FakePlatformGeocoder::Call &) {
        gate.wait();
        return GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", {}, 45.75, 4.85) });
    });
    GeocodingManager::Result ownerResult;
    std::thread owner([&] { ownerResult = GeocodingManager::geocode(QStringLiteral("Lyon")); });
    std::stop_source stop;
    std::future<GeocodingManager::Result> waiter;
    // Releases the gate and waits for both threads when an ASSERT returns early. waiter may not
    // have been started by then, hence the check with valid().
    auto release = qScopeGuard([&] {
        gate.open();
        owner.join();
        if (waiter.valid())
            waiter.wait();
    });
    ASSERT_TRUE(eventually([&] { return platform.calls().size() == 1; }));
    waiter = std::async(
        std::launch::async, [&stop] { return GeocodingManager::geocode(QStringLiteral("Lyon"), stop.get_token()); });
    ASSERT_TRUE(eventually([] { return GeocodingManager::waitingCallersForTesting() == 1; }));

    stop.request_stop();
    // The gate is still closed here, so the waiter can be ready only because of the stop, not
    // because the owner has answered.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(GeocodingManager::waitingCallersForTesting(), 0);
    EXPECT_EQ(nominatim.requests().size(), 1u);

    // The owner is joined by hand below, and a second join by the guard would throw.
    release.dismiss();
    gate.open();
    owner.join();
    ASSERT_TRUE(ownerResult);
    EXPECT_EQ(ownerResult->resolvedName, QStringLiteral("Lyon"));
    EXPECT_EQ(platform.calls().size(), 1u);
}

TEST_F(GeocodingManagerTest, DifferentKeysAreLookedUpSideBySide)
{
    // Lyon's answer waits for Nice's request, which a look-up queued behind Lyon's never sends.
    Gate niceAsked;
    std::atomic<bool> lyonSawNice = false;
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) {
        if (call.address == QLatin1String("Lyon")) {
            // Lyon is held here until Nice has come as far as the gazetteer; the outcome of the
            // wait is kept and checked after both threads are joined.
            lyonSawNice = niceAsked.wait();
            return GeocoderReply::found({ FakePlatformGeocoder::item("Lyon", {}, 45.75, 4.85) });
        }
        niceAsked.open();
        return GeocoderReply::found({ FakePlatformGeocoder::item("Nice", {}, 43.7, 7.27) });
    });
    GeocodingManager::Result lyon;
    GeocodingManager::Result nice;
    std::thread first([&] { lyon = GeocodingManager::geocode(QStringLiteral("Lyon")); });
    const bool lyonArrived = eventually([&] { return platform.calls().size() == 1; });
    std::thread second([&] { nice = GeocodingManager::geocode(QStringLiteral("Nice")); });
    first.join();
    second.join();

    ASSERT_TRUE(lyonArrived);
    EXPECT_TRUE(lyonSawNice);
    ASSERT_TRUE(lyon && nice);
    EXPECT_EQ(lyon->resolvedName, QStringLiteral("Lyon"));
    EXPECT_EQ(nice->resolvedName, QStringLiteral("Nice"));
    EXPECT_EQ(nominatim.requests().size(), 2u);
}

TEST_F(GeocodingManagerTest, FallbacksNeverWaitOnEachOther)
{
    // "s i,t" has the key "s" and falls back to "t"; "t i,s" the other way round. Both miss at
    // once, so each owner's fallback finds the other's key in flight: waiting there would wait
    // for ever, so each asks itself. A stop ends such a wait, should one happen. The fallbacks
    // too answer only once both were asked: an owner done early would leave its answer cached
    // under the other's fallback key.
    Gate firstAsked;
    Gate secondAsked;
    Gate firstFallbackAsked;
    Gate secondFallbackAsked;
    // Each branch opens its own gate before it waits on the other's; the reverse order would leave
    // both look-ups waiting for each other.
    platform.setHandler([&](const FakePlatformGeocoder::Call &call) {
        if (call.address == QLatin1String("s i,t")) {
            firstAsked.open();
            secondAsked.wait();
        } else if (call.address == QLatin1String("t i,s")) {
            secondAsked.open();
            firstAsked.wait();
        } else {
            // "t" is the fallback of "s i,t", the first look-up, and the item takes the address as
            // its name, so the names at the end show that each got its own fallback's answer.
            const bool first = call.address == QLatin1String("t");
            (first ? firstFallbackAsked : secondFallbackAsked).open();
            (first ? secondFallbackAsked : firstFallbackAsked).wait();
            return GeocoderReply::found({ FakePlatformGeocoder::item(call.address, {}, 10, 20) });
        }
        return GeocoderReply::found({});
    });
    std::stop_source stop;
    auto ask = [&stop](const char *text) {
        return std::async(std::launch::async,
            [&stop, text] { return GeocodingManager::geocode(QString::fromLatin1(text), stop.get_token()); });
    };
    auto first = ask("s i,t");
    auto second = ask("t i,s");
    const bool done =
        first.wait_for(10s) == std::future_status::ready && second.wait_for(10s) == std::future_status::ready;
    // done is already settled, so a stop that frees a stuck look-up cannot hide the failure. It
    // has to come before get, which would otherwise block for as long as the look-up is stuck.
    stop.request_stop();
    const GeocodingManager::Result firstResult = first.get();
    const GeocodingManager::Result secondResult = second.get();

    EXPECT_TRUE(done);
    ASSERT_TRUE(firstResult && secondResult);
    EXPECT_EQ(firstResult->resolvedName, QStringLiteral("t"));
    EXPECT_EQ(secondResult->resolvedName, QStringLiteral("s"));
}
