#pragma once

#include <QDateTime>

#include <chrono>
#include <stop_token>

// Time and waiting, behind one replaceable instance so that tests set the time instead of
// sleeping. Every wait ends early when its stop token is triggered, so quitting never waits
// for a back-off.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual QDateTime currentDateTime() const = 0;
    // Waits `duration`; false when `stop` ended the wait early.
    virtual bool sleepFor(Duration duration, std::stop_token stop = {}) = 0;

    static Clock &instance();
    // Tests only; nullptr restores the system clock. Not owned.
    static void setInstance(Clock *clock);
};

class SystemClock : public Clock {
public:
    TimePoint now() const override;
    QDateTime currentDateTime() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
};
