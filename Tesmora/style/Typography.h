#pragma once

#include <QFont>

// Fonts by the design's sizes. The design measures text in points of a 72-dpi logical pixel, so a
// size maps to the same number of device-independent pixels here, whatever the screen's dpi.
namespace Typography {

// The design's text styles.
constexpr qreal kCaption = 10;
constexpr qreal kSubheadline = 11;
constexpr qreal kBody = 13;
constexpr qreal kHeadline = 13; // with a bold weight
constexpr qreal kTitle3 = 15;
constexpr qreal kTitle = 22;

QFont font(qreal size, QFont::Weight weight = QFont::Normal);

} // namespace Typography
