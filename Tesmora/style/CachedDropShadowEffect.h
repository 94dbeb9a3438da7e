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
// kept one is drawn. A shadow is kept from the source's second paint on.
class CachedDropShadowEffect : public QGraphicsDropShadowEffect {
    Q_OBJECT

public:
    explicit CachedDropShadowEffect(QObject *parent = nullptr);

    // How many times the shadow was blurred anew.
    int shadowsMade() const { return m_made; }

protected:
    void draw(QPainter *painter) override;

private:
    // Whether the kept shadow is the one this source makes.
    bool keptShadowFits(const QImage &source) const;

    QImage m_shadow;
    // What the kept shadow was made from: the source's alpha, a byte a pixel (the source itself
    // is not held, so that Qt's cache of it can let it go), and the image it was read from.
    std::vector<uchar> m_alpha;
    qint64 m_sourceKey = 0;
    QSize m_size;
    qreal m_ratio = 0;
    QPointF m_offset;
    qreal m_radius = -1;
    QColor m_color;
    bool m_paintedOnce = false;
    int m_made = 0;
};
