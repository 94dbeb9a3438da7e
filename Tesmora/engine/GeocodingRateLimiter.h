#pragma once

#include "Tesmora/platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

// Spaces the requests to one geocoding service: callers pass throttle() one at a time, in the
// order in which they arrive, never less than the minimum interval apart. Also keeps the count of
// failed attempts that the service's back-off grows with. Thread-safe.
class GeocodingRateLimiter {
public:
    explicit GeocodingRateLimiter(std::chrono::duration<double> minimumInterval);

    // Returns when the caller may send its request. A stop ends the wait early; the caller then
    // goes ahead as if it had waited.
    void throttle(std::stop_token stop = {});

    void recordError();
    void resetErrors();
    int errorCount() const;

    Clock::Duration minimumInterval() const { return m_minimumInterval; }

private:
    const Clock::Duration m_minimumInterval;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::optional<Clock::TimePoint> m_lastRequest; // absent: the distant past
    int m_errorCount = 0;
};
