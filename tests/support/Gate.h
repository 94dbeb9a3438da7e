#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds a fake's answer until opened, so that other callers arrive while its look-up is in
// flight. The waits are bounded, so a fault fails the test instead of hanging it.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

    // False if not opened in time.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_opened.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};
