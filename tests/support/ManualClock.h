#pragma once

#include "Tesmora/platform/Clock.h"

#include <mutex>
#include <vector>

// A clock that never waits: a sleep moves the time forward at once and is recorded, so tests
// can check back-offs without spending them. Installs itself as the clock for its lifetime.
class ManualClock : public Clock {
public:
    ManualClock();
    ~ManualClock() override;

    TimePoint now() const override;
    QDateTime currentDateTime() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;

    void advance(Duration duration);
    std::vector<Duration> sleeps() const;

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
    QDateTime m_wall;
    std::vector<Duration> m_sleeps;
};
