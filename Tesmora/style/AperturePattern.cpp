/*
 * Draws the aperture mark in two steps: geometry() derives the positions and stroke widths as
 * fractions of the shorter side, and paint() fills and strokes what it gets back, restoring the
 * painter's state afterwards.
 */
#include "Tesmora/style/AperturePattern.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>

AperturePattern::Geometry AperturePattern::geometry(const QRectF &space)
{
    const qreal s = std::min(space.width(), space.height());
    const qreal bigR = s / 2;
    const qreal hubR = 0.35 * bigR;
    const QPointF c = space.center();

    Geometry g;
    g.hub = QRectF(c.x() - hubR, c.y() - hubR, 2 * hubR, 2 * hubR);
    // Each blade leaves the outer circle and meets the hub 56.25 degrees further on, which gives
    // the swirl of a closing iris.
    const qreal twist = qDegreesToRadians(56.25);
    for (int i = 0; i < 6; ++i) {
        // Blades start 60 degrees apart, and y grows downwards, so rising angles run clockwise:
        // blade 1 starts at 60 degrees and meets the hub at 116.25.
        const qreal t = qDegreesToRadians(60.0 * i);
        g.blades[std::size_t(i)] = QLineF(c.x() + bigR * qCos(t), c.y() + bigR * qSin(t),
            c.x() + hubR * qCos(t + twist), c.y() + hubR * qSin(t + twist));
    }
    g.bladeWidth = 0.06 * s;
    g.ring = QRectF(c.x() - bigR, c.y() - bigR, s, s);
    // For s = 100 the stroke is 7 wide, so 3.5 of it falls outside the given space.
    g.ringWidth = 0.07 * s;
    return g;
}

void AperturePattern::paint(QPainter &painter, const QRectF &space) const
{
    const Geometry g = geometry(space);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_navyColor);
    painter.drawEllipse(g.hub);

    QPen blade(m_navyColor, g.bladeWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    blade.setMiterLimit(10);
    painter.setPen(blade);
    painter.setBrush(Qt::NoBrush);
    for (const QLineF &line : g.blades)
        painter.drawLine(line);

    QPen ring(m_navyColor, g.ringWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    ring.setMiterLimit(10);
    painter.setPen(ring);
    painter.drawEllipse(g.ring);
    painter.restore();
}
