#pragma once

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <vector>

// The drop shadow Qt's effect draws, with the blurred shadow kept between paints. Qt's effect
// blurs its whole source on every paint, so a card repainted for a change in one child (a map's
// pins) blurred and allocated a card's worth of images each time. The shadow depends only on the
// source's alpha (and the size, ratio, offset, radius and colour): while those stay the same, the
// kept one is drawn.
class CachedDropShadowEffect : public QGraphicsDropShadowEffect {
    Q_OBJECT

public:
    explicit CachedDropShadowEffect(QObject *parent = nullptr);

    // How many times the shadow was blurred anew.
    int shadowsMade() const { return m_made; }

protected:
    void draw(QPainter *painter) override;

private:
    // Whether the kept shadow was made from this source; records the source's alpha when not.
    bool keptShadowFits(const QImage &source);

    QImage m_shadow;
    std::vector<uchar> m_alpha; // the alpha of the source it was made from, row by row
    QSize m_size;
    qreal m_ratio = 0;
    QPointF m_offset;
    qreal m_radius = -1;
    QColor m_color;
    int m_made = 0;
};
