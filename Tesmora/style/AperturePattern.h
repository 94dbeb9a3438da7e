#pragma once

#include <QColor>
#include <QLineF>
#include <QRectF>

#include <array>

class QPainter;

// The camera-aperture mark in one colour: a hub disc, six blades from the outer circle to the
// hub, and an outer ring whose stroke is centred on the edge of the space it is given.
class AperturePattern {
public:
    struct Geometry {
        QRectF hub; // filled disc
        std::array<QLineF, 6> blades; // stroked with round caps
        qreal bladeWidth = 0;
        QRectF ring; // stroked circle
        qreal ringWidth = 0;
    };

    explicit AperturePattern(const QColor &navyColor)
        : m_navyColor(navyColor)
    {
    }

    QColor navyColor() const { return m_navyColor; }

    // In a space that is not square the mark is sized by the shorter side and centred.
    static Geometry geometry(const QRectF &space);
    void paint(QPainter &painter, const QRectF &space) const;

private:
    QColor m_navyColor;
};
