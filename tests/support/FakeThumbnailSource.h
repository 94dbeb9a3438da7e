#pragma once

#include "Tesmora/presentation/ThumbnailSource.h"

#include <QColor>
#include <QList>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// A thumbnail source that decodes nothing: a square of one colour chosen by the path, and a null
// image for paths that contain "broken". It records every call, and while closed holds each one
// until the test lets it through, so tests decide when a decode ends.
class FakeThumbnailSource : public ThumbnailSource {
public:
    QImage thumbnail(const QString &filePath, int pixelSide) override;

    static QColor colorFor(const QString &filePath);

    // Closed, a call waits for a pass from `letThrough` or for `open`.
    void close();
    void open();
    void letThrough(int calls = 1);

    // The paths asked for, in the order the calls came in.
    QStringList calls() const;
    int callsFor(const QString &filePath) const;
    QList<int> sides() const;
    // Calls inside the source now, and the most there ever were at once.
    int running() const;
    int mostAtOnce() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_passes = 0;
    QStringList m_calls;
    QList<int> m_sides;
    int m_running = 0;
    int m_mostAtOnce = 0;
};
