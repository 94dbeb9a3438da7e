/*
 * Paints a rounded panel behind the content its layout holds. The constructor sets up the layout
 * and hands the widget a shadow effect, through which Qt then draws the whole card, children
 * included. The setters store a value and either ask for a repaint or pass it on to the effect.
 * paintEvent() lays the material, the tint and the border over one another, following the outline
 * from shape().
 */
#include "Tesmora/style/GlassCard.h"

#include "Tesmora/style/CachedDropShadowEffect.h"
#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/VisualEffectView.h"

#include <QPainter>
#include <QVBoxLayout>

QColor GlassCard::defaultBorderColor()
{
    QColor c = Qt::white;
    c.setAlphaF(0.07f);
    return c;
}

QColor GlassCard::defaultBackgroundColor()
{
    QColor c = Qt::black;
    c.setAlphaF(0.15f);
    return c;
}

GlassCard::GlassCard(QWidget *parent)
    : QWidget(parent)
    , m_borderColor(defaultBorderColor())
    , m_backgroundColor(defaultBackgroundColor())
    , m_layout(new QVBoxLayout(this))
    , m_shadow(new CachedDropShadowEffect(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    QColor shadowColor = Qt::black;
    shadowColor.setAlphaF(0.3f);
    m_shadow->setColor(shadowColor);
    m_shadow->setBlurRadius(m_shadowRadius);
    m_shadow->setOffset(0, kShadowOffsetY);
    // The widget owns the effect from here on, and setting another one would delete it and leave
    // m_shadow dangling.
    setGraphicsEffect(m_shadow);
}

GlassCard::GlassCard(QWidget *content, QWidget *parent)
    : GlassCard(parent)
{
    setContent(content);
}

void GlassCard::setContent(QWidget *content)
{
    // Null adds nothing, and a second call appends below the earlier content instead of replacing
    // it.
    if (content)
        m_layout->addWidget(content);
}

void GlassCard::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void GlassCard::setShadowRadius(qreal radius)
{
    m_shadowRadius = radius;
    m_shadow->setBlurRadius(radius);
}

void GlassCard::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void GlassCard::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

QPainterPath GlassCard::shape() const
{
    return continuousRoundedRect(QRectF(rect()), m_cornerRadius);
}

void GlassCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = shape();
    VisualEffectView::paintMaterial(
        painter, outline, VisualEffectView::Material::hudWindow, VisualEffectView::BlendingMode::withinWindow, true);
    painter.fillPath(outline, m_backgroundColor);
    // The card's clip takes the outer half of the 1-point border away; stroking half the width
    // half a point inside gives the same line without an aliased clip.
    const QRectF inner = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPen pen(m_borderColor, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // The path lies 0.25 inside and the pen reaches 0.25 to either side, so the line covers the
    // outermost 0.5. The radius shrinks by the same inset, 16 to 15.75, and stops at 0 for smaller
    // ones.
    painter.strokePath(continuousRoundedRect(inner, std::max<qreal>(0, m_cornerRadius - 0.25)), pen);
}
