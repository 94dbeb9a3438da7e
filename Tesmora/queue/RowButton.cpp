/*
 * Measures and paints a button made of a background, a symbol and one line of text, without child
 * widgets. Setters store a value, then ask for a new layout and a repaint, or for a repaint alone
 * when the size cannot change. The size hint and the painting add up padding, symbol, spacing and
 * text alike, so the two must be changed together.
 */
#include "Tesmora/queue/RowButton.h"

#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/SymbolIcon.h"

#include <QPainter>

RowButton::RowButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RowButton::setSymbol(const QString &symbolName, int logicalSize)
{
    if (symbolName == m_symbol && logicalSize == m_symbolSize)
        return;
    m_symbol = symbolName;
    m_symbolSize = logicalSize;
    changed();
}

// Colours leave the size hint alone, so a repaint is enough and the row is not laid out again.
void RowButton::setSymbolColor(const QColor &color)
{
    if (color == m_symbolColor)
        return;
    m_symbolColor = color;
    update();
}

void RowButton::setLabel(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    changed();
}

void RowButton::setTextColor(const QColor &color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    update();
}

void RowButton::setTextFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    changed();
}

void RowButton::setBackground(const QColor &color, qreal radius)
{
    if (color == m_background && radius == m_radius)
        return;
    m_background = color;
    m_radius = radius;
    update();
}

void RowButton::setPadding(const QMargins &padding)
{
    if (padding == m_padding)
        return;
    m_padding = padding;
    changed();
}

void RowButton::setSpacing(int spacing)
{
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    changed();
}

void RowButton::setElides(bool elides)
{
    if (elides == m_elides)
        return;
    m_elides = elides;
    // Fixed would hold the width at the size hint; Preferred lets the layout shrink it down to
    // minimumSizeHint().
    setSizePolicy(elides ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    changed();
}

void RowButton::setInteractive(bool interactive)
{
    // Mouse events pass to the widget beneath while the button stays enabled, so a badge is not
    // dimmed like a disabled button.
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RowButton::changed()
{
    updateGeometry();
    update();
}

QSize RowButton::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    int width = m_padding.left() + m_padding.right();
    int height = 0;
    if (!m_symbol.isEmpty()) {
        width += m_symbolSize;
        height = m_symbolSize;
    }
    if (!m_text.isEmpty()) {
        if (!m_symbol.isEmpty())
            width += m_spacing;
        // With padding 6 on both sides, a symbol of 12, spacing 4 and a text 40 wide, the width is
        // 12 + 12 + 4 + 41 = 69; paintEvent() then has 41 for the text and does not elide it.
        width += metrics.horizontalAdvance(m_text) + 1;
        height = std::max(height, metrics.height());
    }
    return { width, height + m_padding.top() + m_padding.bottom() };
}

QSize RowButton::minimumSizeHint() const
{
    if (!m_elides)
        return sizeHint();
    QSize size = sizeHint();
    // Leaves 24 pixels for spacing and text; a button naturally narrower than that keeps its
    // natural width as the minimum.
    size.setWidth(std::min(size.width(), m_padding.left() + m_padding.right() + m_symbolSize + 24));
    return size;
}

void RowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_background.alpha() > 0)
        painter.fillPath(continuousRoundedRect(QRectF(rect()), m_radius), m_background);
    const QRect inner = rect().marginsRemoved(m_padding);
    int x = inner.left();
    const qreal dim = isEnabled() ? 1.0 : 0.45;
    // Set after the background is filled, so disabling fades the symbol and the text alone.
    painter.setOpacity(dim);
    if (!m_symbol.isEmpty()) {
        const QPixmap pixmap = SymbolIcon::pixmap(m_symbol, m_symbolColor, m_symbolSize, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, inner.top() + (inner.height() - m_symbolSize) / 2), pixmap);
        x += m_symbolSize + m_spacing;
    }
    if (m_text.isEmpty())
        return;
    painter.setFont(m_font);
    painter.setPen(m_textColor);
    // QRect::right() is the last column inside the rectangle, hence the + 1.
    const QRect textRect(x, inner.top(), inner.right() + 1 - x, inner.height());
    const QString shown = QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, textRect.width());
    // drawText never reads markup: outside texts stay plain.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
