#include "tests/support/ManualAnimationDriver.h"

#include <QCoreApplication>

ManualAnimationDriver::ManualAnimationDriver()
    : m_previousScale(Animations::durationScale())
{
    Animations::setDurationScale(1);
    install();
}

ManualAnimationDriver::~ManualAnimationDriver()
{
    uninstall();
    Animations::setDurationScale(m_previousScale);
}

void ManualAnimationDriver::advance(int milliseconds)
{
    // Animations started since the last step join the timer through two queued calls, one
    // posted by the other.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    m_elapsed += milliseconds;
    QAnimationDriver::advance();
    // Repaints and value signals that the step queued.
    QCoreApplication::processEvents();
}

void ManualAnimationDriver::start()
{
    m_startedAt = m_elapsed;
    QAnimationDriver::start();
}
