/*
 * Checks that a stop request from another thread ends a long sleep early with a false result,
 * while an undisturbed sleep returns true.
 */
#include "Tesmora/platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(SystemClock, StopEndsASleepEarly)
{
    SystemClock clock;
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source.request_stop();
    });
    const bool completed = clock.sleepFor(std::chrono::seconds(30), source.get_token());
    stopper.join();
    EXPECT_FALSE(completed);
    // Ten seconds tolerates a slow machine yet stays well below the 30 requested.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(clock.sleepFor(std::chrono::milliseconds(1)));
}
