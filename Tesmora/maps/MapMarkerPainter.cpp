#include "Tesmora/maps/MapMarkerPainter.h"

#include "Tesmora/style/MapPinShape.h"
#include "Tesmora/style/SymbolIcon.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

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
    return MapPinShape::path(QRectF(0, 0, width, height));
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
    const QPointF capCentre(box.width() / 2, box.width() / 2);
    const int glyphSize = int(std::lround(box.width() * 0.55));
    const QPixmap symbol = glyph.isEmpty()
        ? QPixmap()
        : SymbolIcon::pixmap(glyph, Qt::white, glyphSize, painter.device() ? painter.device()->devicePixelRatioF() : 1);
    if (!symbol.isNull()) {
        painter.drawPixmap(QRectF(capCentre - QPointF(glyphSize / 2.0, glyphSize / 2.0), QSizeF(glyphSize, glyphSize)),
            symbol, QRectF(symbol.rect()));
    } else {
        // Symbols missing from the icon table still get a drawn glyph.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(glyphPath(glyph, capCentre, box.width() * 0.5));
    }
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
