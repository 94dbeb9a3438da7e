/*
 * Builds a closed path of four straight edges and four corners, each corner made of three cubic
 * curves. The constants are distances from a corner, mirrored for each of the four, and the path
 * runs clockwise from the left end of the top edge.
 */
#include "Tesmora/style/ContinuousRoundedRect.h"

#include <algorithm>

namespace {
// Control points of one continuous corner, in units of the radius, measured from the corner.
constexpr qreal kStart = 1.52866483;
constexpr qreal kC1 = 1.08849323;
constexpr qreal kC2 = 0.86840689;
// The joins between a corner's curves: at radius 16, about 10.1 along one edge and 1.2 in from it.
constexpr qreal kMidA = 0.63149399;
constexpr qreal kMidB = 0.07491100;
constexpr qreal kC3 = 0.37282392;
constexpr qreal kC4 = 0.16905899;
} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (radius <= 0 || r.isEmpty()) {
        path.addRect(r);
        return path;
    }
    // The corner reaches kStart * radius along each edge; two corners must fit on the shorter side.
    const qreal k = std::min(radius, std::min(r.width(), r.height()) / 2.0 / kStart);
    // For 100 by 40 and radius 16, k is 40 / 2 / 1.52866483, about 13.08, so the corners meet
    // halfway down the short sides.
    const qreal l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();

    path.moveTo(l + kStart * k, t);
    // top-right
    path.lineTo(rt - kStart * k, t);
    // Both controls lie on the top edge, so the curve leaves it without a kink; the third curve
    // mirrors this one with the axes swapped.
    path.cubicTo(rt - kC1 * k, t, rt - kC2 * k, t, rt - kMidA * k, t + kMidB * k);
    path.cubicTo(rt - kC3 * k, t + kC4 * k, rt - kC4 * k, t + kC3 * k, rt - kMidB * k, t + kMidA * k);
    path.cubicTo(rt, t + kC2 * k, rt, t + kC1 * k, rt, t + kStart * k);
    // bottom-right
    path.lineTo(rt, b - kStart * k);
    path.cubicTo(rt, b - kC1 * k, rt, b - kC2 * k, rt - kMidB * k, b - kMidA * k);
    path.cubicTo(rt - kC4 * k, b - kC3 * k, rt - kC3 * k, b - kC4 * k, rt - kMidA * k, b - kMidB * k);
    path.cubicTo(rt - kC2 * k, b, rt - kC1 * k, b, rt - kStart * k, b);
    // bottom-left
    path.lineTo(l + kStart * k, b);
    path.cubicTo(l + kC1 * k, b, l + kC2 * k, b, l + kMidA * k, b - kMidB * k);
    path.cubicTo(l + kC3 * k, b - kC4 * k, l + kC4 * k, b - kC3 * k, l + kMidB * k, b - kMidA * k);
    path.cubicTo(l, b - kC2 * k, l, b - kC1 * k, l, b - kStart * k);
    // top-left
    path.lineTo(l, t + kStart * k);
    path.cubicTo(l, t + kC1 * k, l, t + kC2 * k, l + kMidB * k, t + kMidA * k);
    path.cubicTo(l + kC4 * k, t + kC3 * k, l + kC3 * k, t + kC4 * k, l + kMidA * k, t + kMidB * k);
    path.cubicTo(l + kC2 * k, t, l + kC1 * k, t, l + kStart * k, t);
    path.closeSubpath();
    return path;
}
