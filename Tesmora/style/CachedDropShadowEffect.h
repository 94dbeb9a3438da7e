#pragma once

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPointF>
#include <QSize>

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
    // The source last drawn, shared with Qt's own cache of it, so keeping it copies nothing.
    QImage m_source;
    QSize m_size;
    qreal m_ratio = 0;
    QPointF m_offset;
    qreal m_radius = -1;
    QColor m_color;
    int m_made = 0;
};
