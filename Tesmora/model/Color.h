#pragma once

#include <QColor>

// The application's named colours. Each name maps to one fixed colour used on every screen,
// so the status colours, the accent and the texts look the same wherever they appear.
namespace Color {

// Accent for success states and highlights: sRGB 16, 185, 129.
const QColor &emerald();

const QColor &white();
const QColor &secondary();
const QColor &cyan();
const QColor &orange();
const QColor &red();
const QColor &yellow();
const QColor &blue();
const QColor &purple();
const QColor &pink();

// `base` with its alpha set to `opacity` (0..1).
QColor withOpacity(const QColor &base, double opacity);
// The secondary text colour at a fraction of its own strength.
QColor secondaryAt(double fraction);

} // namespace Color
