#include "Tesmora/engine/SerialHandoff.h"

#include <thread>

SerialHandoff::SerialHandoff(QThreadPool &pool, std::chrono::microseconds linger)
    : m_pool(pool)
    , m_linger(linger)
{
}

void SerialHandoff::run(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_active) {
            // The thread is finishing the last job or lingering: it takes this one next.
            m_next.push_back(std::move(job));
            m_handed.store(true, std::memory_order_release);
            return;
        }
        m_active = true;
    }
    m_pool.start([this, job = std::move(job)]() mutable { work(std::move(job)); });
}

bool SerialHandoff::withdrawLast()
{
    std::function<void()> withdrawn;
    {
        std::lock_guard lock(m_mutex);
        if (m_next.empty())
            return false;
        withdrawn = std::move(m_next.back());
        m_next.pop_back();
        m_handed.store(!m_next.empty(), std::memory_order_relaxed);
    }
    // What the job holds goes outside the lock.
    return true;
}

void SerialHandoff::work(std::function<void()> job)
{
    for (;;) {
        job();
        job = nullptr;
        const auto until = std::chrono::steady_clock::now() + m_linger;
        // Yielding, not spinning: a caller woken on this core gets it at once.
        while (!m_handed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        std::lock_guard lock(m_mutex);
        if (m_next.empty()) {
            m_active = false;
            return;
        }
        job = std::move(m_next.front());
        m_next.pop_front();
        m_handed.store(!m_next.empty(), std::memory_order_relaxed);
    }
}
