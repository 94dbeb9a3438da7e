/*
 * Scales animation lengths by one process-wide atomic factor, kept at zero or above, so 250 ms at
 * 0.5 gives 125.
 */
#include "Tesmora/style/Animations.h"

#include <QtMath>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<double> scale { 1.0 };
}

double Animations::durationScale()
{
    return scale.load();
}

void Animations::setDurationScale(double value)
{
    scale.store(std::max(0.0, value));
}

int Animations::duration(int milliseconds)
{
    return std::max(0, qRound(milliseconds * scale.load()));
}
