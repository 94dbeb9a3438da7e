#include "Tesmora/engine/SerialHandoff.h"

#include <QScopeGuard>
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

// The pool's thread may be busy with other work when the first job is handed over: until a
// thread begins a job, it can be taken back, the first one included.
TEST(SerialHandoff, AJobNoThreadHasBegunCanBeTakenBackTheFirstIncluded)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore release;
    pool.start([&] { release.acquire(); });
    std::vector<int> ran;
    {
        SerialHandoff handoff(pool, 200us);
        const auto drain = qScopeGuard([&] {
            release.release();
            pool.waitForDone();
        });
        handoff.run([&] { ran.push_back(1); });
        handoff.run([&] { ran.push_back(2); });
        EXPECT_TRUE(handoff.withdrawLast());
        EXPECT_TRUE(handoff.withdrawLast()) << "the first job";
        EXPECT_FALSE(handoff.withdrawLast());
        EXPECT_FALSE(handoff.hasNext());
        handoff.run([&] { ran.push_back(3); });
    }
    EXPECT_EQ(ran, std::vector<int> { 3 });
}

// The last jobs handed over are taken back together or not at all: never one a thread has begun,
// nor older ones in their place.
TEST(SerialHandoff, TheLastJobsAreTakenBackOnlyIfNoThreadHasBegunAnyOfThem)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    std::vector<int> ran;
    {
        SerialHandoff handoff(pool, 200us);
        const auto drain = qScopeGuard([&] {
            release.release();
            pool.waitForDone();
        });
        handoff.run([&] {
            started.release();
            release.acquire();
            ran.push_back(1);
        });
        ASSERT_TRUE(started.tryAcquire(1, 5000));
        for (int i = 2; i <= 6; ++i)
            handoff.run([&ran, i] { ran.push_back(i); });
        EXPECT_FALSE(handoff.withdrawLast(6)) << "the first has begun";
        EXPECT_TRUE(handoff.withdrawLast(2));
        EXPECT_TRUE(handoff.withdrawLast(1));
        handoff.run([&] { ran.push_back(7); });
    }
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3, 7 }));
}

} // namespace
