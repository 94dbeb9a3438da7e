/*
 * Paints a fixed-size square button in layers: a faint fill, then the image or a centred symbol,
 * then an optional outline. `Look` sets the geometry once, and `setImage` only swaps the picture.
 */
#include "Tesmora/presentation/ThumbnailButton.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/SymbolIcon.h"

#include <QPainter>

ThumbnailButton::ThumbnailButton(Look look, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(look)
{
    setFixedSize(m_look.side, m_look.side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to enlarge"));
}

void ThumbnailButton::setImage(const QImage &image)
{
    // Copies of one `QImage` share a cache key, so setting the same picture again costs no
    // repaint.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    update();
}

void ThumbnailButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // An outline is drawn on the pixel grid, half a pixel in.
    const QRectF box = m_look.outlined ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // For an outlined side of 64 the box runs from 0.5 to 63.5, so the one-pixel pen covers whole
    // pixels.
    const QPainterPath shape = continuousRoundedRect(box, m_look.cornerRadius);
    painter.fillPath(shape, Color::withOpacity(Color::white(), 0.05));
    if (m_image.isNull()) {
        const int side = m_look.symbolSide;
        painter.drawPixmap((width() - side) / 2, (height() - side) / 2,
            SymbolIcon::pixmap(QStringLiteral("photo"), Color::secondary(), side, devicePixelRatioF()));
    } else {
        // The thumbnail is already the centred square of the photo: filling is scaling.
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(box, m_image);
        painter.restore();
    }
    // Drawn after the clip is lifted, which would otherwise cut off the outer half of the line.
    if (m_look.outlined) {
        painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
        painter.drawPath(shape);
    }
}
