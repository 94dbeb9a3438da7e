/*
 * Builds the artwork once as a single path in reference units, then maps a copy into the caller's
 * rectangle with one uniform scale and a move. The emblem is three nested diamonds and the
 * wordmark a row of polygons. All of them are subpaths of the same path, so the openings come from
 * overlap under the odd-even rule, not from subtracting shapes.
 */
#include "Tesmora/style/TalvekLogoShape.h"

#include <QPolygonF>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <initializer_list>

namespace {

// Emblem: a diamond with gently hollowed sides, from dy -278 to +160.
constexpr qreal kEmblemTop = -278;
// Leaves 6 units free above the letters, which start at 166.
constexpr qreal kEmblemBottom = 160;
constexpr qreal kEmblemHalfWidth = 186;

// Wordmark band along the bottom: six capitals, 75 units wide, 17.5 apart, spanning
// dx -269 to +268.5.
constexpr qreal kLetterTop = 166;
constexpr qreal kLetterBottom = 277.1;
constexpr qreal kLetterWidth = 75;
constexpr qreal kLetterPitch = 92.5;
constexpr qreal kFirstLetterLeft = -269;
constexpr qreal kStem = 20;

// A closed diamond around `centre` whose four sides bow inwards by `depth` (0 gives straight
// sides, drawn as lines).
void addDiamond(QPainterPath &path, QPointF centre, qreal halfWidth, qreal halfHeight, qreal depth)
{
    const QPointF corners[4] = { centre + QPointF(0, -halfHeight), centre + QPointF(halfWidth, 0),
        centre + QPointF(0, halfHeight), centre + QPointF(-halfWidth, 0) };
    path.moveTo(corners[0]);
    for (int i = 0; i < 4; ++i) {
        const QPointF a = corners[i];
        const QPointF b = corners[(i + 1) % 4];
        if (depth == 0) {
            path.lineTo(b);
            continue;
        }
        const QPointF edge = b - a;
        // Used as a divisor below, so a bowed diamond needs half sizes that are not both 0.
        const qreal length = std::hypot(edge.x(), edge.y());
        QPointF normal(-edge.y() / length, edge.x() / length);
        const QPointF mid = (a + b) / 2;
        // An edge has two normals; the one pointing away from the centre is flipped, so the sides
        // bow inwards whichever way the corners run.
        if (QPointF::dotProduct(centre - mid, normal) < 0)
            normal = -normal;
        // With both control points moved by depth, the middle of the side moves by three quarters
        // of it: 16.5 units for a depth of 22.
        path.cubicTo(a + edge / 3 + normal * depth, a + edge * 2 / 3 + normal * depth, b);
    }
    path.closeSubpath();
}

// A letter outline given in units from the letter's top-left corner.
void addGlyph(QPainterPath &path, int index, std::initializer_list<QPointF> points)
{
    const qreal left = kFirstLetterLeft + index * kLetterPitch;
    QPolygonF polygon;
    for (const QPointF &p : points)
        polygon << QPointF(left + p.x(), kLetterTop + p.y());
    // The list must hold at least one point, since first() is read unconditionally.
    path.moveTo(polygon.first());
    for (int i = 1; i < polygon.size(); ++i)
        path.lineTo(polygon[i]);
    path.closeSubpath();
}

QPainterPath buildReference()
{
    QPainterPath path;
    // The emblem's middle is at (-278 + 160) / 2 = -59, above the origin, and its half height is
    // 219.
    const QPointF centre(0, (kEmblemTop + kEmblemBottom) / 2);
    const qreal halfHeight = (kEmblemBottom - kEmblemTop) / 2;
    addDiamond(path, centre, kEmblemHalfWidth, halfHeight, 22); // outer body
    // Lies wholly inside the body, so the overlap counts twice and stays open; the gem is the
    // third layer and is filled again.
    addDiamond(path, centre, kEmblemHalfWidth * 0.64, halfHeight * 0.64, 0); // open facet
    addDiamond(path, centre, kEmblemHalfWidth * 0.34, halfHeight * 0.34, 9); // the gem

    const qreal w = kLetterWidth;
    const qreal h = kLetterBottom - kLetterTop;
    const qreal s = kStem;
    // T
    addGlyph(path, 0,
        { { 0, 0 }, { w, 0 }, { w, s }, { w / 2 + s / 2, s }, { w / 2 + s / 2, h }, { w / 2 - s / 2, h },
            { w / 2 - s / 2, s }, { 0, s } });
    // A, with its counter
    addGlyph(path, 1,
        { { 0, h }, { 27, 0 }, { 48, 0 }, { w, h }, { w - 21, h }, { w - 26.5, h - 22 }, { 26.5, h - 22 }, { 21, h } });
    // Shares index 1 with the outline around it, which makes this triangle a hole.
    addGlyph(path, 1, { { 31.5, h - 41 }, { 37.5, 26 }, { 43.5, h - 41 } });
    // L
    addGlyph(path, 2, { { 0, 0 }, { s, 0 }, { s, h - s }, { w, h - s }, { w, h }, { 0, h } });
    // V
    addGlyph(path, 3, { { 0, 0 }, { 21, 0 }, { 37.5, h - 32 }, { 54, 0 }, { w, 0 }, { 48, h }, { 27, h } });
    // E
    addGlyph(path, 4,
        { { 0, 0 }, { w, 0 }, { w, s }, { s, s }, { s, h / 2 - s / 2 }, { w - 8, h / 2 - s / 2 },
            { w - 8, h / 2 + s / 2 }, { s, h / 2 + s / 2 }, { s, h - s }, { w, h - s }, { w, h }, { 0, h } });
    // K
    addGlyph(path, 5,
        { { 0, 0 }, { s, 0 }, { s, h * 0.42 }, { w - 24, 0 }, { w, 0 }, { w - 40, h * 0.47 }, { w, h }, { w - 24, h },
            { w - 53, h * 0.6 }, { s, h * 0.74 }, { s, h }, { 0, h } });
    return path;
}

} // namespace

const QPainterPath &TalvekLogoShape::referencePath()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QPainterPath reference = buildReference();
    return reference;
}

QPainterPath TalvekLogoShape::path(const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    const qreal s = std::min(w, h) / kReferenceSide;
    QTransform t;
    // QTransform applies the last call to the points first: they are scaled about (0, 0) and then
    // moved, so the move itself is not scaled. A 289 by 400 rectangle gives a scale of 0.5 and a
    // centre at (144.5, 200).
    t.translate(w / 2, h / 2);
    t.scale(s, s);
    return t.map(referencePath());
}
