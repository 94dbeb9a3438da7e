#include "Tesmora/maps/MapMarkerPainter.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

constexpr double kWidth = 26;
constexpr double kHeight = 36;
constexpr double kSelectedScale = 1.25;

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

} // namespace

QPainterPath MapMarkerPainter::pinPath(double width, double height)
{
    // Cap circle of radius w/2 from 35° above the horizontal on one side over the top to 35°
    // above it on the other, then straight to the tip.
    const double r = width / 2;
    QPainterPath path;
    const double a = 35 * std::numbers::pi / 180;
    path.moveTo(r + r * std::cos(a), r - r * std::sin(a));
    path.arcTo(QRectF(0, 0, 2 * r, 2 * r), 35, 110);
    path.lineTo(r, height);
    path.closeSubpath();
    return path;
}

QRectF MapMarkerPainter::markerRect(QPointF tip, bool selected)
{
    const double scale = selected ? kSelectedScale : 1;
    const double w = kWidth * scale, h = kHeight * scale;
    return { tip.x() - w / 2, tip.y() - h, w, h };
}

void MapMarkerPainter::paint(
    QPainter &painter, QPointF tip, const QColor &tint, const QString &glyph, const QString &title, bool selected)
{
    const QRectF box = markerRect(tip, selected);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    const QPainterPath pin = pinPath(box.width(), box.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawPath(pin.translated(0, 1.5));
    painter.setBrush(tint);
    painter.setPen(QPen(tint.darker(150), 1));
    painter.drawPath(pin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(glyphPath(glyph, QPointF(box.width() / 2, box.width() / 2), box.width() * 0.5));
    painter.restore();

    if (title.isEmpty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(title) + 10;
    const QRectF label(tip.x() - width / 2, tip.y() + 3, width, metrics.height() + 4);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 255, 255, 50), 0.5));
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(label, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, title);
    painter.restore();
}
