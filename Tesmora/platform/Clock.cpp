/*
 * Answers time queries from a replaceable global clock, falling back to a system clock created on
 * first use while no override is set, and turns waiting into something a stop token can cut short.
 */
#include "Tesmora/platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::atomic<Clock *> g_override{nullptr};
}

Clock &Clock::instance()
{
    static SystemClock system;
    Clock *c = g_override.load(std::memory_order_acquire);
    return c ? *c : system;
}

void Clock::setInstance(Clock *clock)
{
    g_override.store(clock, std::memory_order_release);
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

QDateTime SystemClock::currentDateTime() const
{
    return QDateTime::currentDateTimeUtc();
}

bool SystemClock::sleepFor(Duration duration, std::stop_token stop)
{
    if (duration <= Duration::zero())
        return !stop.stop_requested();
    // The mutex and condition variable are local, so nothing notifies them: the wait ends by its
    // timeout or by the stop token.
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Returns true only when the stop was requested before the time passed.
    const bool stopped = cv.wait_for(lock, stop, duration, [] { return false; });
    return !stopped && !stop.stop_requested();
}
