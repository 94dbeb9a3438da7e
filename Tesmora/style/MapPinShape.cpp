#include "Tesmora/style/MapPinShape.h"

#include <QtMath>

QPainterPath MapPinShape::path(const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    const qreal r = w / 2;
    const QRectF cap(0, 0, 2 * r, 2 * r);

    // The cap is the 110 degree arc over the top, from 35 degrees above the horizontal on the
    // right to 35 degrees above it on the left; the flanks meet it at corners.
    QPainterPath path;
    path.arcMoveTo(cap, 35);
    path.arcTo(cap, 35, 110);
    path.lineTo(r, h);
    path.closeSubpath();
    return path;
}
