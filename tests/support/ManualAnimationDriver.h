#pragma once

#include "Tesmora/style/Animations.h"

#include <QAnimationDriver>

// Drives every Qt animation of the process by hand while it lives, at the application's own
// durations: a test steps the time with `advance` and looks at what an animation shows then,
// without waiting for real time.
class ManualAnimationDriver : public QAnimationDriver {
public:
    ManualAnimationDriver();
    ~ManualAnimationDriver() override;

    // Since the driver last started, as Qt's own driver counts it.
    qint64 elapsed() const override { return m_elapsed - m_startedAt; }
    // Moves the time on and lets every running animation follow.
    void advance(int milliseconds);

protected:
    void start() override;

private:
    qint64 m_elapsed = 0;
    qint64 m_startedAt = 0;
    double m_previousScale;
};
