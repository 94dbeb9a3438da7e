/*
 * Draws a sidebar tab by hand around one number, m_selection, which runs from 0 to 1. setSelected
 * moves it, either at once or through an animation that stores each step and asks for a repaint,
 * and paintEvent derives the fill, the ink colour and the dot from it. The checked state flips
 * immediately, so the title's weight changes at once while the colours ease.
 */
#include "Tesmora/workspace/SidebarTabButton.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QPainter>
#include <QRadialGradient>
#include "Tesmora/style/Animations.h"

#include <QVariantAnimation>

namespace {
constexpr int kPaddingH = 12;
constexpr int kPaddingV = 10;
constexpr int kSpacing = 12;
constexpr int kIconFrame = 20;
constexpr int kIconSize = 16;
constexpr qreal kDot = 5;
constexpr qreal kGlow = 3;
constexpr qreal kCornerRadius = 8;
// Stands in for the tab change's spring (response 0.3 s, well damped).
constexpr int kSelectMilliseconds = 300;

QColor blend(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
        float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QFont titleFont(bool selected)
{
    return Typography::font(Typography::kBody, selected ? QFont::DemiBold : QFont::Normal);
}
} // namespace

SidebarTabButton::SidebarTabButton(ActiveTab tab, QWidget *parent)
    : QAbstractButton(parent)
    , m_tab(tab)
    , m_animation(new QVariantAnimation(this))
{
    setText(rawValue(tab));
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_selection = v.toReal();
        update();
    });
}

void SidebarTabButton::setSelected(bool selected, bool animated)
{
    setChecked(selected);
    const qreal target = selected ? 1.0 : 0.0;
    // Ends an earlier run so it cannot overwrite the value set below. m_selection stays where that
    // run left it, and a new run starts from there: a tab deselected at 0.4 eases down from 0.4
    // without a jump.
    m_animation->stop();
    if (!animated || !isVisible()) {
        m_selection = target;
        update();
        return;
    }
    m_animation->setDuration(Animations::duration(kSelectMilliseconds));
    m_animation->setStartValue(m_selection);
    m_animation->setEndValue(target);
    m_animation->start();
}

QSize SidebarTabButton::sizeHint() const
{
    // Measured with the heavier font also while unselected, so selecting a tab does not change its
    // size. Apart from the title the width is 24 + 20 + 12 + 12 + 5 = 73 pixels.
    const QFontMetrics fm(titleFont(true));
    const int height = kPaddingV * 2 + std::max(kIconFrame, fm.height());
    const int width = kPaddingH * 2 + kIconFrame + kSpacing + fm.horizontalAdvance(text()) + kSpacing + int(kDot);
    return { width, height };
}

QSize SidebarTabButton::minimumSizeHint() const
{
    return sizeHint();
}

void SidebarTabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const bool selected = isChecked();

    if (m_selection > 0)
        painter.fillPath(continuousRoundedRect(box, kCornerRadius), Color::withOpacity(Qt::white, 0.08 * m_selection));

    const QColor ink = blend(Color::secondary(), Color::white(), m_selection);
    // In a button 40 pixels high the frame spans 10 to 30 and the icon, centred in it, 12 to 28.
    const QRectF iconFrame(kPaddingH, (box.height() - kIconFrame) / 2, kIconFrame, kIconFrame);
    const QRectF iconRect(
        iconFrame.center().x() - kIconSize / 2.0, iconFrame.center().y() - kIconSize / 2.0, kIconSize, kIconSize);
    SymbolIcon::icon(iconName(m_tab), ink).paint(&painter, iconRect.toAlignedRect());

    painter.setFont(titleFont(selected));
    painter.setPen(ink);
    const qreal textLeft = iconFrame.right() + kSpacing;
    // The dot's room stays reserved while no dot is drawn, so the title's box does not move. At a
    // width of 216 the dot starts at 199 and the title has 44 to 187.
    const qreal dotLeft = box.width() - kPaddingH - kDot;
    painter.drawText(QRectF(textLeft, 0, dotLeft - kSpacing - textLeft, box.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());

    if (m_selection > 0) {
        const QPointF c(dotLeft + kDot / 2, box.height() / 2);
        QColor glow = Color::cyan();
        glow.setAlphaF(float(0.55 * m_selection));
        // The halo reaches 2.5 + 3 = 5.5 pixels from the centre and fades to fully transparent
        // cyan; the solid dot then covers its middle.
        QRadialGradient halo(c, kDot / 2 + kGlow);
        halo.setColorAt(0, glow);
        halo.setColorAt(1, Color::withOpacity(Color::cyan(), 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(c, kDot / 2 + kGlow, kDot / 2 + kGlow);
        painter.setBrush(Color::withOpacity(Color::cyan(), m_selection));
        painter.drawEllipse(c, kDot / 2, kDot / 2);
    }

    if (hasFocus()) {
        painter.setPen(QPen(Color::withOpacity(Color::emerald(), 0.7), 1));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the path, so the half-pixel inset keeps the whole outline inside
        // the widget.
        painter.drawPath(continuousRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius));
    }
}
