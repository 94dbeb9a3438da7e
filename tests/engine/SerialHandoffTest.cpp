#include "Tesmora/engine/SerialHandoff.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The write pass's protocol: each job tells its result before it returns, and the caller hands
// over the next one only then, at any moment against the linger: while the job still returns,
// during the linger, just as it runs out, and after the thread went back to the pool.
TEST(SerialHandoff, EveryJobRunsOnceInOrderAndAloneWheneverTheNextIsHandedOver)
{
    constexpr auto linger = 200us;
    const std::chrono::microseconds pauses[] = { 0us, 0us, 30us, 150us, 195us, 200us, 205us, 400us, 2ms };
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    SerialHandoff handoff(pool, linger);
    std::atomic<int> running { 0 };
    std::atomic<int> overlaps { 0 };
    std::vector<int> ran;
    QSemaphore told;

    constexpr int jobs = 600;
    for (int i = 0; i < jobs; ++i) {
        handoff.run([&, i] {
            if (running.fetch_add(1) != 0)
                ++overlaps;
            ran.push_back(i);
            running.fetch_sub(1);
            told.release();
            // What a job still does after it told its result.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 3 * 20));
        });
        ASSERT_TRUE(told.tryAcquire(1, 5000)) << "job " << i << " never ran";
        std::this_thread::sleep_for(pauses[i % std::size(pauses)]);
    }
    ASSERT_TRUE(pool.waitForDone(5000)) << "the thread never went back to the pool";
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(int(ran.size()), jobs);
    for (int i = 0; i < jobs; ++i)
        ASSERT_EQ(ran[i], i);
}

// A caller that hands over two jobs without waiting still gets both, in order.
TEST(SerialHandoff, AJobHandedOverWhileTheLastStillRunsRunsNext)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    SerialHandoff handoff(pool, 200us);
    QSemaphore started;
    QSemaphore release;
    std::vector<int> ran;
    handoff.run([&] {
        started.release();
        release.acquire();
        ran.push_back(1);
    });
    ASSERT_TRUE(started.tryAcquire(1, 5000));
    handoff.run([&] { ran.push_back(2); });
    release.release();
    ASSERT_TRUE(pool.waitForDone(5000));
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
}

} // namespace
