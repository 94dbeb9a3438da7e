#include "Tesmora/style/CachedDropShadowEffect.h"

#include <QPainter>
#include <QPixmap>

// Qt's blur, as its drop shadow filter calls it (exported by QtWidgets, declared in no public
// header).
Q_DECL_IMPORT void qt_blurImage(
    QPainter *p, QImage &blurImage, qreal radius, bool quality, bool alphaOnly, int transposed = 0);

CachedDropShadowEffect::CachedDropShadowEffect(QObject *parent)
    : QGraphicsDropShadowEffect(parent)
{
}

bool CachedDropShadowEffect::keptShadowFits(const QImage &source) const
{
    if (m_shadow.isNull() || m_size != source.size() || m_ratio != source.devicePixelRatio() || m_offset != offset()
        || m_radius != blurRadius() || m_color != color())
        return false;
    // Qt hands the same pixmap again until the source is painted anew.
    if (source.cacheKey() == m_sourceKey)
        return true;
    const int width = source.width();
    const int height = source.height();
    const bool hasAlpha = source.hasAlphaChannel();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        const uchar *kept = m_alpha.data() + size_t(y) * size_t(width);
        // A row at a time, so the loop stays simple enough to vectorise.
        uchar differs = 0;
        for (int x = 0; x < width; ++x)
            differs |= uchar(hasAlpha ? qAlpha(row[x]) : 255) ^ kept[x];
        if (differs)
            return false;
    }
    return true;
}

void CachedDropShadowEffect::draw(QPainter *painter)
{
    if (blurRadius() <= 0 && offset().isNull()) {
        drawSource(painter);
        return;
    }
    // As Qt's effect: the source in device coordinates, padded to the shadow's reach, so that it
    // is not scaled.
    QPoint position;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &position, PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    QImage source = pixmap.toImage();
    if (source.format() != QImage::Format_ARGB32_Premultiplied && source.format() != QImage::Format_ARGB32
        && source.format() != QImage::Format_RGB32)
        source.convertTo(QImage::Format_ARGB32_Premultiplied);
    QImage made;
    if (!keptShadowFits(source)) {
        // The steps of Qt's drop shadow filter: the source moved by the offset, its alpha blurred,
        // then tinted.
        QImage moved(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
        moved.setDevicePixelRatio(pixmap.devicePixelRatio());
        moved.fill(0);
        QPainter movedPainter(&moved);
        movedPainter.setCompositionMode(QPainter::CompositionMode_Source);
        movedPainter.drawPixmap(offset(), pixmap);
        movedPainter.end();
        QImage blurred(moved.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(pixmap.devicePixelRatio());
        blurred.fill(0);
        QPainter blurPainter(&blurred);
        qt_blurImage(&blurPainter, moved, blurRadius(), false, true);
        blurPainter.end();
        QPainter tintPainter(&blurred);
        tintPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tintPainter.fillRect(blurred.rect(), color());
        tintPainter.end();
        ++m_made;
        // Kept from the second paint on: a card painted once (most are, until their screen
        // closes) holds no copy.
        if (!m_paintedOnce) {
            made = std::move(blurred);
        } else {
            m_shadow = std::move(blurred);
            m_size = source.size();
            m_ratio = source.devicePixelRatio();
            m_offset = offset();
            m_radius = blurRadius();
            m_color = color();
            const int width = source.width();
            const int height = source.height();
            const bool hasAlpha = source.hasAlphaChannel();
            m_alpha.resize(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(source.constScanLine(y));
                uchar *kept = m_alpha.data() + size_t(y) * size_t(width);
                for (int x = 0; x < width; ++x)
                    kept[x] = uchar(hasAlpha ? qAlpha(row[x]) : 255);
            }
        }
    }
    m_paintedOnce = true;
    m_sourceKey = source.cacheKey();
    const QTransform restore = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPointF(position), made.isNull() ? m_shadow : made);
    painter->drawPixmap(QPointF(position), pixmap, QRectF());
    painter->setWorldTransform(restore);
}
