#include "Tesmora/maps/MapMarkerPainter.h"

#include "Tesmora/style/MapPinShape.h"
#include "Tesmora/style/SymbolIcon.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {

constexpr double kWidth = 26;
constexpr double kHeight = 36;
constexpr double kSelectedScale = 1.25;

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
        path.setFillRule(Qt::WindingFill);
    } else {
        path.addEllipse(centre, s * 0.28, s * 0.28);
    }
    return path;
}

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
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawPath(pin.translated(0, 1.5));
    painter.setBrush(tint);
    painter.setPen(QPen(tint.darker(150), 1));
    painter.drawPath(pin);
    const QPointF capCentre(size.width() / 2, size.width() / 2);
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

QRectF MapMarkerPainter::markerRect(QPointF tip, bool selected)
{
    const double scale = selected ? kSelectedScale : 1;
    const double w = kWidth * scale, h = kHeight * scale;
    return { tip.x() - w / 2, tip.y() - h, w, h };
}

QRectF MapMarkerPainter::balloonBounds(QPointF tip, bool selected)
{
    // The pixmap is drawn at a fraction of a pixel: one more on every side.
    return markerRect(tip, selected).adjusted(-1, -1, kBalloonMargin + 1, kBalloonMargin + 1);
}

QRectF MapMarkerPainter::opaqueCore(QPointF tip, bool selected)
{
    // Inside the cap and the upper flanks of the pin's shape (a 26 x 36 box: the cap spans 2-24
    // across at 5.5 down, the flanks meet at the tip), with more than a pixel to their edges.
    const QRectF box = markerRect(tip, selected);
    const double s = box.width() / kWidth;
    return { box.left() + 7 * s, box.top() + 4 * s, 12 * s, 10 * s };
}

void MapMarkerPainter::paintBalloon(
    QPainter &painter, QPointF tip, const QColor &tint, const QString &glyph, bool selected)
{
    const QRectF box = markerRect(tip, selected);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Keyed without building a text: a crowded map looks its balloons up thousands of times a
    // frame. A map has a handful of looks; the bound only keeps odd callers from growing it.
    // Never destroyed: pixmaps must not outlive the application, and statics would.
    static auto &balloons = *new QHash<BalloonLook, QPixmap>;
    const BalloonLook look { tint.rgba(), glyph, selected, ratio };
    auto found = balloons.constFind(look);
    if (found == balloons.constEnd()) {
        if (balloons.size() >= 256)
            balloons.clear();
        const QSize logical(
            int(std::ceil(box.width())) + kBalloonMargin, int(std::ceil(box.height())) + kBalloonMargin);
        QPixmap balloon(logical * ratio);
        balloon.setDevicePixelRatio(ratio);
        balloon.fill(Qt::transparent);
        QPainter into(&balloon);
        drawBalloon(into, box.size(), tint, glyph, ratio);
        into.end();
        found = balloons.insert(look, balloon);
    }
    painter.drawPixmap(box.topLeft(), *found);
}

MapMarkerPainter::TitleSizes::TitleSizes(const QFont &base)
    : m_base(base)
    , m_metrics(titleFont(base))
{
}

qreal MapMarkerPainter::TitleSizes::width(const QString &title) const
{
    return m_metrics.horizontalAdvance(title) + 10;
}

QRectF MapMarkerPainter::TitleSizes::rect(QPointF tip, qreal width) const
{
    return { tip.x() - width / 2, tip.y() + 3, width, m_metrics.height() + 4 };
}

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
