#include "Tesmora/engine/GeocodingRateLimiter.h"

#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(GeocodingRateLimiter, CallersArrivingTogetherPassOneIntervalApart)
{
    ManualClock clock;
    GeocodingRateLimiter limiter(1s);
    const Clock::TimePoint start = clock.now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i)
        threads.emplace_back([&] { limiter.throttle(); });
    for (auto &t : threads)
        t.join();
    // Only the limiter moves this clock: the first passes at 0 s, each later one a second after
    // the one before, so they pass at 0, 1, 2, 3 and 4 s.
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration> { 1s, 1s, 1s, 1s }));
    EXPECT_EQ(clock.now() - start, 4s);
}

TEST(GeocodingRateLimiter, WaitsOnlyForWhatIsLeftOfTheInterval)
{
    ManualClock clock;
    GeocodingRateLimiter limiter(1s);
    limiter.throttle();
    clock.advance(300ms);
    limiter.throttle();
    clock.advance(5s);
    limiter.throttle();
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration> { 700ms }));

    // A stopped wait ends at once and the caller goes ahead.
    std::stop_source stop;
    stop.request_stop();
    limiter.throttle(stop.get_token());
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST(GeocodingRateLimiter, ManyThreadsOnTheRealClockTakeAtLeastTheirIntervals)
{
    constexpr auto interval = 15ms;
    constexpr int threadCount = 8;
    constexpr int passesEach = 2;
    GeocodingRateLimiter limiter(interval);
    limiter.throttle();
    // Times taken from outside jitter with the load of the machine; the whole span does not
    // shrink: every pass after the first one above comes at least one interval after the last.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < passesEach; ++k)
                limiter.throttle();
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, interval * (threadCount * passesEach) - 1ms);
}

TEST(GeocodingRateLimiter, ZeroIntervalNeverWaits)
{
    ManualClock clock;
    GeocodingRateLimiter limiter(0s);
    for (int i = 0; i < 3; ++i)
        limiter.throttle();
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(GeocodingRateLimiter, FailureCountRisesAndResets)
{
    GeocodingRateLimiter limiter(0s);
    EXPECT_EQ(limiter.errorCount(), 0);
    limiter.recordError();
    limiter.recordError();
    EXPECT_EQ(limiter.errorCount(), 2);
    limiter.resetErrors();
    EXPECT_EQ(limiter.errorCount(), 0);
}
