#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// The marker drawn for a pin: a balloon whose tip is on the pin's coordinate, tinted, with a
// white glyph in its cap and the title below the tip.
namespace MapMarkerPainter {

// The balloon's outline for a box of width w and height h: the style's map-pin shape.
QPainterPath pinPath(double width, double height);
// Where the balloon lies for a tip at `tip` (the area that takes clicks).
QRectF markerRect(QPointF tip, bool selected);
void paint(
    QPainter &painter, QPointF tip, const QColor &tint, const QString &glyph, const QString &title, bool selected);

} // namespace MapMarkerPainter
