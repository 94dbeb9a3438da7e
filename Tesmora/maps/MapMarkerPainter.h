#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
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
// A balloon's pixels in whole pixels of the painter, as runs [x0, x1) of rows, from the top-left
// pixel `balloonOrigin` gives: the pixels it may touch and those it surely paints opaque,
// whichever way its fraction of a pixel is rounded. Worked out once per look from the balloon
// as drawn, so that a map can tell a balloon that later ones hide entirely.
struct PixelRun {
    int y;
    int x0;
    int x1;
};
struct BalloonPixels {
    QList<PixelRun> touched;
    QList<PixelRun> opaque;
    QRect touchedBounds; // of `touched`, from the same origin
};
QPoint balloonOrigin(QPointF tip, bool selected);
const BalloonPixels &balloonPixels(const QColor &tint, const QString &glyph, bool selected, qreal ratio);
// The balloon (drawn once per look and copied after that, so a map of thousands of pins stays
// quick) and the title's label below the tip, in the rectangle TitleSizes gives it.
void paintBalloon(QPainter &painter, QPointF tip, const QColor &tint, const QString &glyph, bool selected);
void paintTitle(QPainter &painter, const QRectF &label, const QString &title);

// Where a title's label lies for a tip, in two steps for one base font, so that a caller drawing
// the same titles again and again can keep each width: measuring text was most of what a pin of
// a crowded map cost to draw.
class TitleSizes {
public:
    explicit TitleSizes(const QFont &base = QFont());

    const QFont &base() const { return m_base; }
    qreal width(const QString &title) const;
    QRectF rect(QPointF tip, qreal width) const;

private:
    QFont m_base;
    QFontMetricsF m_metrics;
};

} // namespace MapMarkerPainter
