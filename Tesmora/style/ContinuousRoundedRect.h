#pragma once

#include <QPainterPath>
#include <QRectF>

// A rounded rectangle with continuous ("squircle") corners: each corner starts curving earlier
// than a circular arc of the same radius and has no sudden change of curvature where it meets the
// straight edge. The radius is reduced when the rectangle is too small to hold it; a radius of 0
// gives the plain rectangle.
QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius);
