#include "Tesmora/style/SymbolIcon.h"

#include "Tesmora/platform/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace {

QImage renderTinted(const QString &path, const QColor &color, QSize pixelSize)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    // The SVGs stroke in "currentColor"; whatever colour that resolved to, the icon's coverage is
    // kept and its colour replaced.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString path, QColor color)
        : m_path(std::move(path))
        , m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
        QImage image = renderTinted(m_path, colorFor(mode), pixels);
        image.setDevicePixelRatio(dpr);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(renderTinted(m_path, colorFor(mode), size));
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_path, m_color); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return m_color;
        QColor dim = m_color;
        dim.setAlphaF(m_color.alphaF() * 0.35f);
        return dim;
    }

    QString m_path;
    QColor m_color;
};

} // namespace

QIcon SymbolIcon::icon(const QString &symbolName, const QColor &color)
{
    const QString path = Icons::resourcePath(symbolName);
    if (path.isEmpty())
        return {};
    return QIcon(new SymbolIconEngine(path, color));
}

QPixmap SymbolIcon::pixmap(const QString &symbolName, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    const QString path = Icons::resourcePath(symbolName);
    if (path.isEmpty())
        return {};
    const int pixels = int(std::ceil(logicalSize * devicePixelRatio));
    QPixmap pixmap = QPixmap::fromImage(renderTinted(path, color, QSize(pixels, pixels)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
