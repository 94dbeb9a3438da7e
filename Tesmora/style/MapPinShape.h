#pragma once

#include <QPainterPath>
#include <QRectF>

// A map pin: a round cap over a pointed cone, as one closed outline for the caller to fill.
class MapPinShape {
public:
    // Only the rectangle's width and height are used; its origin is not added. The cap's radius
    // is half the width, so a taller rectangle lengthens the cone only.
    static QPainterPath path(const QRectF &rect);
};
