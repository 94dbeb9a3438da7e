/*
 * Counts and holds calls under one mutex, then paints the image outside it. A call waits on the
 * condition variable until the source is open or a pass is left; `open` and `letThrough` change
 * that state first and wake the waiters afterwards.
 */
#include "tests/support/FakeThumbnailSource.h"

#include <QHash>

QImage FakeThumbnailSource::thumbnail(const QString &filePath, int pixelSide)
{
    {
        std::unique_lock lock(m_mutex);
        m_calls.append(filePath);
        m_sides.append(pixelSide);
        // Counted before the wait, so held calls are running ones too.
        m_mostAtOnce = qMax(m_mostAtOnce, ++m_running);
        m_changed.wait(lock, [this] { return !m_closed || m_passes > 0; });
        // An open source spends no passes.
        if (m_closed)
            --m_passes;
        --m_running;
    }
    if (filePath.contains(QLatin1String("broken")))
        return {};
    QImage image(pixelSide, pixelSide, QImage::Format_RGB32);
    image.fill(colorFor(filePath));
    return image;
}

QColor FakeThumbnailSource::colorFor(const QString &filePath)
{
    return QColor::fromRgb(QRgb(qHash(filePath) & 0xffffff));
}

void FakeThumbnailSource::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // Drops unused passes, so none granted earlier lets a call through now.
    m_passes = 0;
}

void FakeThumbnailSource::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    m_changed.notify_all();
}

void FakeThumbnailSource::letThrough(int calls)
{
    {
        std::lock_guard lock(m_mutex);
        // Passes add up and may be granted before the calls arrive.
        m_passes += calls;
    }
    m_changed.notify_all();
}

QStringList FakeThumbnailSource::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeThumbnailSource::callsFor(const QString &filePath) const
{
    std::lock_guard lock(m_mutex);
    return int(m_calls.count(filePath));
}

QList<int> FakeThumbnailSource::sides() const
{
    std::lock_guard lock(m_mutex);
    return m_sides;
}

int FakeThumbnailSource::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int FakeThumbnailSource::mostAtOnce() const
{
    std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
}
