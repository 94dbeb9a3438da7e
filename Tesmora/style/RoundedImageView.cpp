/*
 * Paints an SVG into an offscreen image, cuts that image's alpha to a rounded outline and copies
 * the result to the widget. The renderer is loaded once in the constructor and reused at each
 * paint.
 */
#include "Tesmora/style/RoundedImageView.h"

#include "Tesmora/style/ContinuousRoundedRect.h"

#include <QPainter>

RoundedImageView::RoundedImageView(const QString &svgPath, qreal cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_renderer(svgPath)
    , m_cornerRadius(cornerRadius)
{
    m_renderer.setAspectRatioMode(Qt::KeepAspectRatio);
}

void RoundedImageView::paintEvent(QPaintEvent *)
{
    // Drawn into a layer first, so the rounded clip is antialiased (a clip path is not).
    const qreal dpr = devicePixelRatioF();
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        m_renderer.render(&p, QRectF(rect()));
        // DestinationIn keeps the layer's pixels only where the path is opaque, so the black of
        // the fill never shows.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillPath(continuousRoundedRect(QRectF(rect()), m_cornerRadius), Qt::black);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer);
}
