#include "Tesmora/engine/GeocodingRateLimiter.h"

#include <algorithm>

GeocodingRateLimiter::GeocodingRateLimiter(std::chrono::duration<double> minimumInterval)
    : m_minimumInterval(std::chrono::duration_cast<Clock::Duration>(minimumInterval))
{
}

void GeocodingRateLimiter::throttle(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // A ticket keeps arrival order, which a plain mutex does not promise.
    const std::uint64_t ticket = m_nextTicket++;
    m_turn.wait(lock, [&] { return m_serving == ticket; });
    const std::optional<Clock::TimePoint> last = m_lastRequest;
    // The failure-count steps must not wait behind a sleeping caller.
    lock.unlock();

    Clock &clock = Clock::instance();
    if (last && m_minimumInterval > Clock::Duration::zero()) {
        const Clock::Duration elapsed = clock.now() - *last;
        if (elapsed < m_minimumInterval) {
            // Capped at the interval: a time taken from a clock that was since replaced may lie
            // in the future.
            clock.sleepFor(std::min(m_minimumInterval - elapsed, m_minimumInterval), stop);
        }
    }

    lock.lock();
    m_lastRequest = clock.now();
    ++m_serving;
    lock.unlock();
    m_turn.notify_all();
}

void GeocodingRateLimiter::recordError()
{
    std::lock_guard lock(m_mutex);
    ++m_errorCount;
}

void GeocodingRateLimiter::resetErrors()
{
    std::lock_guard lock(m_mutex);
    m_errorCount = 0;
}

int GeocodingRateLimiter::errorCount() const
{
    std::lock_guard lock(m_mutex);
    return m_errorCount;
}
