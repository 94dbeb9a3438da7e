/*
 * Draws map markers: a pin-shaped balloon with a glyph, and a title label below its tip. A balloon
 * is rendered once per look into a pixmap and kept, together with row spans telling which logical
 * pixels it touches and which it surely covers. Painting and the pixel query share that cache
 * entry, so the spans describe the very pixmap that is drawn. Marker geometry starts from the tip,
 * the point that stays on the map position.
 */
#include "Tesmora/maps/MapMarkerPainter.h"

#include "Tesmora/style/MapPinShape.h"
#include "Tesmora/style/SymbolIcon.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <vector>

namespace {

constexpr double kWidth = 26;
constexpr double kHeight = 36;
constexpr double kSelectedScale = 1.25;

// The cache key: it must hold each input that alters the rendered pixels, or two looks would share
// one pixmap.
struct BalloonLook {
    QRgb tint;
    QString glyph;
    bool selected;
    qreal ratio;

    bool operator==(const BalloonLook &other) const = default;
};

size_t qHash(const BalloonLook &look, size_t seed = 0)
{
    return qHashMulti(seed, look.tint, look.glyph, look.selected, look.ratio);
}

// Draws the fallback glyphs around `centre`; names other than the two handled here, the empty one
// included, give a dot. For size 13 the plus has arms 6.5 long and 2.08 thick, and the dot a
// radius of 3.64.
QPainterPath glyphPath(const QString &glyph, QPointF centre, double size)
{
    QPainterPath path;
    const double s = size;
    if (glyph == QLatin1String("heart.fill")) {
        const QPointF c = centre + QPointF(0, s * 0.08);
        path.moveTo(c + QPointF(0, s * 0.42));
        path.cubicTo(c + QPointF(-s * 0.55, s * 0.05), c + QPointF(-s * 0.5, -s * 0.45), c + QPointF(0, -s * 0.2));
        path.cubicTo(c + QPointF(s * 0.5, -s * 0.45), c + QPointF(s * 0.55, s * 0.05), c + QPointF(0, s * 0.42));
    } else if (glyph == QLatin1String("plus")) {
        const double t = s * 0.16, l = s * 0.5;
        path.addRect(QRectF(centre.x() - l, centre.y() - t / 2, 2 * l, t));
        path.addRect(QRectF(centre.x() - t / 2, centre.y() - l, t, 2 * l));
        // The two bars overlap in the middle; the default odd-even rule would leave a hole there.
        path.setFillRule(Qt::WindingFill);
    } else {
        path.addEllipse(centre, s * 0.28, s * 0.28);
    }
    return path;
}

// Shared by measuring and painting, so a label sized from the metrics fits the text drawn in it.
QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

// The balloon with its shadow at the origin of a box of `size`, as the painter would draw it.
void drawBalloon(QPainter &painter, QSizeF size, const QColor &tint, const QString &glyph, qreal ratio)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath pin = MapMarkerPainter::pinPath(size.width(), size.height());
    painter.setPen(Qt::NoPen);
    // The shadow goes first, 1.5 lower, so the pin drawn next covers all but its lower edge.
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawPath(pin.translated(0, 1.5));
    painter.setBrush(tint);
    painter.setPen(QPen(tint.darker(150), 1));
    painter.drawPath(pin);
    // Half the width serves for both x and y, which puts the glyph in the upper part of the pin:
    // (13, 13) for a pin 26 wide and 36 high.
    const QPointF capCentre(size.width() / 2, size.width() / 2);
    // Whole logical pixels: 26 * 0.55 = 14.3 gives 14, and the selected width 32.5 gives 18.
    const int glyphSize = int(std::lround(size.width() * 0.55));
    const QPixmap symbol = glyph.isEmpty() ? QPixmap() : SymbolIcon::pixmap(glyph, Qt::white, glyphSize, ratio);
    if (!symbol.isNull()) {
        painter.drawPixmap(QRectF(capCentre - QPointF(glyphSize / 2.0, glyphSize / 2.0), QSizeF(glyphSize, glyphSize)),
            symbol, QRectF(symbol.rect()));
    } else {
        // Symbols missing from the icon table still get a drawn glyph.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(glyphPath(glyph, capCentre, size.width() * 0.5));
    }
}

// Room below the balloon for its shadow and outline.
constexpr int kBalloonMargin = 3;

} // namespace

QPainterPath MapMarkerPainter::pinPath(double width, double height)
{
    return MapPinShape::path(QRectF(0, 0, width, height));
}

// Scaling keeps the bottom centre on the tip, so selecting a marker grows it up and sideways. A
// tip at (100, 50) gives a box from (87, 14), 26 by 36; selected it starts at (83.75, 5) and
// measures 32.5 by 45.
QRectF MapMarkerPainter::markerRect(QPointF tip, bool selected)
{
    const double scale = selected ? kSelectedScale : 1;
    const double w = kWidth * scale, h = kHeight * scale;
    return { tip.x() - w / 2, tip.y() - h, w, h };
}

namespace {

struct Balloon {
    QPixmap pixmap;
    MapMarkerPainter::BalloonPixels pixels;
};

// Which logical pixels the pixmap touches and which it fills opaque, then what that means on
// screen for a placement rounded either way in each direction: touched if touched at any of
// the four, opaque only if opaque at all four.
MapMarkerPainter::BalloonPixels pixelsOf(const QPixmap &pixmap)
{
    // A 32-bit format is needed for reading the scan lines as `QRgb` below.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = pixmap.devicePixelRatio();
    const int w = int(std::ceil(image.width() / ratio));
    const int h = int(std::ceil(image.height() / ratio));
    std::vector<char> touched(size_t(w) * size_t(h), 0);
    std::vector<char> opaque(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The device pixels a logical pixel overlaps, rounded outwards. At ratio 1.5, x = 1
            // spans device columns 1 and 2.
            const int dx0 = int(std::floor(x * ratio)), dx1 = int(std::ceil((x + 1) * ratio));
            const int dy0 = int(std::floor(y * ratio)), dy1 = int(std::ceil((y + 1) * ratio));
            bool any = false;
            // A logical pixel reaching past the image can't be opaque. At ratio 1.5 a logical
            // width of 29 becomes 44 device pixels and w is 30; the last column would need 45.
            bool all = dx1 <= image.width() && dy1 <= image.height();
            for (int dy = dy0; dy < std::min(dy1, image.height()); ++dy) {
                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(dy));
                for (int dx = dx0; dx < std::min(dx1, image.width()); ++dx) {
                    any = any || qAlpha(line[dx]) > 0;
                    all = all && qAlpha(line[dx]) == 255;
                }
            }
            touched[size_t(y) * size_t(w) + size_t(x)] = any;
            opaque[size_t(y) * size_t(w) + size_t(x)] = all;
        }
    }
    // Reads outside the mask count as unset, so the loops below may step past its edges.
    const auto at = [w, h](const std::vector<char> &mask, int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && mask[size_t(y) * size_t(w) + size_t(x)];
    };
    MapMarkerPainter::BalloonPixels pixels;
    // Includes row h, which a balloon placed one pixel lower still touches. Column w is reached
    // likewise, and nothing there is opaque, so a run still open closes.
    for (int y = 0; y <= h; ++y) {
        int first = -1, last = -1;
        int run = -1;
        for (int x = 0; x <= w + 1; ++x) {
            if (at(touched, x, y) || at(touched, x - 1, y) || at(touched, x, y - 1) || at(touched, x - 1, y - 1)) {
                if (first < 0)
                    first = x;
                last = x;
            }
            // All four placements must cover the pixel, so a run loses its first column. If
            // columns 5 to 9 are opaque in this row and the one above, the run starts at 6 and
            // closes at 10, stored as { y, 6, 10 } with the end exclusive.
            const bool sure = at(opaque, x, y) && at(opaque, x - 1, y) && at(opaque, x, y - 1) && at(opaque, x - 1, y - 1);
            if (sure && run < 0)
                run = x;
            if (!sure && run >= 0) {
                pixels.opaque.append({ y, run, x });
                run = -1;
            }
        }
        if (first >= 0) {
            // One span per row from first to last touched pixel, gaps included, whereas opaque
            // runs are split at gaps.
            pixels.touched.append({ y, first, last + 1 });
            pixels.touchedBounds |= QRect(first, y, last + 1 - first, 1);
        }
    }
    return pixels;
}

const Balloon &balloonFor(const QColor &tint, const QString &glyph, bool selected, qreal ratio)
{
    // Keyed without building a text: a crowded map looks its balloons up thousands of times a
    // frame. A map has a handful of looks; the bound only keeps odd callers from growing it.
    // Never destroyed: pixmaps must not outlive the application, and statics would.
    static auto &balloons = *new QHash<BalloonLook, Balloon>;
    const BalloonLook look { tint.rgba(), glyph, selected, ratio };
    auto found = balloons.constFind(look);
    if (found == balloons.constEnd()) {
        if (balloons.size() >= 256)
            balloons.clear();
        // Only the size matters here; the drawing starts at the pixmap's own origin.
        const QRectF box = MapMarkerPainter::markerRect({}, selected);
        const QSize logical(
            int(std::ceil(box.width())) + kBalloonMargin, int(std::ceil(box.height())) + kBalloonMargin);
        QPixmap balloon(logical * ratio);
        balloon.setDevicePixelRatio(ratio);
        balloon.fill(Qt::transparent);
        QPainter into(&balloon);
        drawBalloon(into, box.size(), tint, glyph, ratio);
        // Painting must end before the pixmap is copied into the cache and read back for its
        // spans.
        into.end();
        found = balloons.insert(look, { balloon, pixelsOf(balloon) });
    }
    return *found;
}

} // namespace

QPoint MapMarkerPainter::balloonOrigin(QPointF tip, bool selected)
{
    const QRectF box = markerRect(tip, selected);
    return { int(std::floor(box.left())), int(std::floor(box.top())) };
}

// Renders the balloon if this look is new. Use the reference before the next look-up, since adding
// another look can move or clear the cached entries.
const MapMarkerPainter::BalloonPixels &MapMarkerPainter::balloonPixels(
    const QColor &tint, const QString &glyph, bool selected, qreal ratio)
{
    return balloonFor(tint, glyph, selected, ratio).pixels;
}

void MapMarkerPainter::paintBalloon(
    QPainter &painter, QPointF tip, const QColor &tint, const QString &glyph, bool selected)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    painter.drawPixmap(markerRect(tip, selected).topLeft(), balloonFor(tint, glyph, selected, ratio).pixmap);
}

// Builds the font metrics once, so that many titles can be measured without repeating it.
MapMarkerPainter::TitleSizes::TitleSizes(const QFont &base)
    : m_base(base)
    , m_metrics(titleFont(base))
{
}

// Leaves 5 on each side of the text, so an empty title still measures 10.
qreal MapMarkerPainter::TitleSizes::width(const QString &title) const
{
    return m_metrics.horizontalAdvance(title) + 10;
}

// Centres the label under the tip, 3 below it. The width comes from the caller, so a title
// measured once needs no second measuring: 70 gives a label from 35 left of the tip to 35 right.
QRectF MapMarkerPainter::TitleSizes::rect(QPointF tip, qreal width) const
{
    return { tip.x() - width / 2, tip.y() + 3, width, m_metrics.height() + 4 };
}

// Derives the title font from the painter's current font, which must match the base given to
// `TitleSizes` for the text to fit `label`.
void MapMarkerPainter::paintTitle(QPainter &painter, const QRectF &label, const QString &title)
{
    if (title.isEmpty())
        return;
    painter.save();
    painter.setFont(titleFont(painter.font()));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 255, 255, 50), 0.5));
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(label, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, title);
    painter.restore();
}
