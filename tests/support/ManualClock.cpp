/*
 * Holds a steady and a wall time that move together, under one mutex, when sleepFor() or advance()
 * is called. The constructor registers the object with Clock and the destructor resets that to
 * null. The wall time starts at a fixed date, the steady one at the real clock's reading.
 */
#include "tests/support/ManualClock.h"

ManualClock::ManualClock()
    : m_now(std::chrono::steady_clock::now())
    , m_wall(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
{
    Clock::setInstance(this);
}

ManualClock::~ManualClock()
{
    Clock::setInstance(nullptr);
}

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

QDateTime ManualClock::currentDateTime() const
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

bool ManualClock::sleepFor(Duration duration, std::stop_token stop)
{
    // A sleep already cancelled is neither recorded nor moves the time.
    if (stop.stop_requested())
        return false;
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(duration);
    // Zero and negative sleeps are recorded but leave both times alone.
    if (duration > Duration::zero()) {
        m_now += duration;
        m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    }
    return true;
}

void ManualClock::advance(Duration duration)
{
    std::lock_guard lock(m_mutex);
    m_now += duration;
    m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

std::vector<Clock::Duration> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}
