/*
 * Builds each named colour on the first call of its function and keeps it in a function-local
 * constant. Callers get a reference that stays valid until static objects are destroyed, and the
 * language makes the first construction thread-safe. The opacity functions work on a copy, so the
 * shared colours never change.
 */
#include "Tesmora/model/Color.h"

namespace Color {

namespace {
QColor srgb(int r, int g, int b, double alpha = 1.0)
{
    QColor c = QColor::fromRgb(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

const QColor &emerald()
{
    static const QColor c = srgb(16, 185, 129);
    return c;
}

// The dark-appearance system colours of the platform the design came from.
const QColor &white()
{
    static const QColor c = srgb(255, 255, 255);
    return c;
}
const QColor &secondary()
{
    static const QColor c = srgb(235, 235, 245, 0.6);
    return c;
}
const QColor &cyan()
{
    static const QColor c = srgb(100, 210, 255);
    return c;
}
const QColor &orange()
{
    static const QColor c = srgb(255, 159, 10);
    return c;
}
const QColor &red()
{
    static const QColor c = srgb(255, 69, 58);
    return c;
}
const QColor &yellow()
{
    static const QColor c = srgb(255, 214, 10);
    return c;
}
const QColor &blue()
{
    static const QColor c = srgb(10, 132, 255);
    return c;
}
const QColor &purple()
{
    static const QColor c = srgb(191, 90, 242);
    return c;
}
const QColor &pink()
{
    static const QColor c = srgb(255, 55, 95);
    return c;
}

QColor withOpacity(const QColor &base, double opacity)
{
    QColor c = base;
    c.setAlphaF(float(opacity));
    return c;
}

QColor secondaryAt(double fraction)
{
    // The fraction scales the alpha already there: secondary() has 0.6, so 0.5 gives 0.3, where
    // withOpacity() alone would set 0.5.
    return withOpacity(secondary(), secondary().alphaF() * fraction);
}

} // namespace Color
