/*
 * Turns a symbol name into an SVG path and a fill flag, renders that SVG to an image and recolours
 * it. Both entry points share this route: icon() wraps it in an engine that renders again for the
 * size and mode asked for, while pixmap() renders one square and keeps it in the application-wide
 * QPixmapCache.
 */
#include "Tesmora/style/SymbolIcon.h"

#include "Tesmora/platform/Icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <optional>

namespace {

struct Symbol {
    QString path;
    bool filled = false;
};

std::optional<Symbol> symbolFor(const QString &symbolName)
{
    const QString path = Icons::resourcePath(symbolName);
    if (path.isEmpty())
        return std::nullopt;
    return Symbol { path, Icons::isFilled(symbolName) };
}

QImage renderTinted(const Symbol &symbol, const QColor &color, QSize pixelSize)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QFile file(symbol.path);
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A filled symbol is made from outline artwork by rewriting its attributes before parsing.
    // Only this exact text matches, so a fill given in another notation stays as it is.
    if (symbol.filled)
        svg.replace("fill=\"none\"", "fill=\"currentColor\"");
    QSvgRenderer renderer(svg);
    // A file that could not be opened gives empty data and ends here too, as a fully transparent
    // image of the requested size.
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
    SymbolIconEngine(Symbol symbol, QColor color)
        : m_symbol(std::move(symbol))
        , m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Rounded up so a fractional size is still covered: 15 units at a ratio of 1.5 make 22.5,
        // hence 23 pixels.
        const QSize pixels(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
        QImage image = renderTinted(m_symbol, colorFor(mode), pixels);
        image.setDevicePixelRatio(dpr);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(renderTinted(m_symbol, colorFor(mode), size));
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return m_color;
        QColor dim = m_color;
        // Scales the colour's own alpha, so a translucent colour dims further: 0.8 becomes 0.28.
        dim.setAlphaF(m_color.alphaF() * 0.35f);
        return dim;
    }

    Symbol m_symbol;
    QColor m_color;
};

} // namespace

QIcon SymbolIcon::icon(const QString &symbolName, const QColor &color)
{
    const std::optional<Symbol> symbol = symbolFor(symbolName);
    if (!symbol)
        return {};
    return QIcon(new SymbolIconEngine(*symbol, color));
}

QPixmap SymbolIcon::pixmap(const QString &symbolName, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    // Rows and pins repaint their symbols on every scroll step; drawing the SVG each time would
    // cost more than the rest of them.
    const QString key =
        QStringLiteral("symbol:%1:%2:%3:%4").arg(symbolName).arg(color.rgba()).arg(logicalSize).arg(devicePixelRatio);
    QPixmap pixmap;
    // The key holds the name, the colour with its alpha, the size and the ratio, so changing one
    // of them renders a new entry.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const std::optional<Symbol> symbol = symbolFor(symbolName);
    if (!symbol)
        return {};
    const int pixels = int(std::ceil(logicalSize * devicePixelRatio));
    pixmap = QPixmap::fromImage(renderTinted(*symbol, color, QSize(pixels, pixels)));
    // Set before the insert, so a cached copy also draws at its logical size.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}
