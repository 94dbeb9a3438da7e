#include "Tesmora/engine/SerialHandoff.h"

#include <thread>

SerialHandoff::SerialHandoff(QThreadPool &pool, std::chrono::microseconds linger)
    : m_pool(pool)
    , m_linger(linger)
{
}

void SerialHandoff::run(std::function<void()> job)
{
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        m_next.push_back(std::move(job));
        m_handed.store(true, std::memory_order_release);
        // Otherwise the thread is finishing the last job, lingering, or not yet begun: it
        // takes this one in its turn.
        start = !m_active;
        m_active = true;
    }
    // The job waits here, not in the pool's queue, so that it can be taken back until the thread
    // begins it, also while the pool's thread is still busy with something else.
    if (start)
        m_pool.start([this] { work(); });
}

bool SerialHandoff::withdrawLast(std::size_t count)
{
    std::deque<std::function<void()>> withdrawn;
    {
        std::lock_guard lock(m_mutex);
        if (count == 0 || m_next.size() < count)
            return false;
        const auto from = m_next.end() - std::ptrdiff_t(count);
        withdrawn.assign(std::make_move_iterator(from), std::make_move_iterator(m_next.end()));
        m_next.erase(from, m_next.end());
        m_handed.store(!m_next.empty(), std::memory_order_relaxed);
    }
    // What the jobs hold goes outside the lock.
    return true;
}

void SerialHandoff::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_next.empty()) {
                m_active = false;
                return;
            }
            job = std::move(m_next.front());
            m_next.pop_front();
            m_handed.store(!m_next.empty(), std::memory_order_relaxed);
        }
        job();
        job = nullptr;
        const auto until = std::chrono::steady_clock::now() + m_linger;
        // Yielding, not spinning: a caller woken on this core gets it at once.
        while (!m_handed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
}
