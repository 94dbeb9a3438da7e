#pragma once

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Runs jobs one at a time on a pool's thread, in the order they were handed over. A caller may
// hand over the next jobs while the last one runs, and take any of them back until a thread has
// begun it, the first one included.
// Between two jobs the thread lingers a moment for the next one before it goes back to the pool:
// the caller usually answers within tens of microseconds, while a thread that went to sleep
// costs a wake-up on both sides, which on a virtual machine is dear beside a job as small as
// rewriting a photo's header.
class SerialHandoff {
public:
    SerialHandoff(QThreadPool &pool, std::chrono::microseconds linger);
    SerialHandoff(const SerialHandoff &) = delete;
    SerialHandoff &operator=(const SerialHandoff &) = delete;

    // Runs `job` after every job handed over before it.
    void run(std::function<void()> job);
    // Takes back the `count` jobs handed over last if no thread has begun any of them; true if
    // it did, and nothing is taken back otherwise.
    bool withdrawLast(std::size_t count = 1);
    // Whether a job waits for its turn; a running job may ask.
    bool hasNext() const { return m_handed.load(std::memory_order_acquire); }

private:
    void work();

    QThreadPool &m_pool;
    const std::chrono::microseconds m_linger;
    std::mutex m_mutex;
    // A thread runs a job, lingers for the next one, or is on its way to the first.
    bool m_active = false;
    // The jobs no thread has begun, oldest first.
    std::deque<std::function<void()>> m_next;
    std::atomic<bool> m_handed { false };
};
