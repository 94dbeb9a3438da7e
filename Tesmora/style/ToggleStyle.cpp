/*
 * Paints check box indicators and switches from palette colours, and puts the first of these in
 * place of Fusion's own indicator. ToggleStyle steps in at two points, the indicator's size and
 * its drawing, and passes other requests to the base style. Both paint functions take their state
 * from their arguments alone, halve the opacity when disabled, and save and restore the painter,
 * so the caller gets its pen, brush and opacity back.
 */
#include "Tesmora/style/ToggleStyle.h"

#include "Tesmora/style/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace ToggleLook {

namespace {

// The window's near-black, as the application's palette has it.
const QColor kDark(22, 22, 24);

// Relative luminance as WCAG defines it: each sRGB channel is made linear before it is weighted.
// The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Dividing the lighter by the darker makes the order of the arguments irrelevant. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor markColorOn(const QColor &fill)
{
    const QColor white(Qt::white);
    // White wins ties. The choice flips at a fill luminance of about 0.2: darker fills get white,
    // lighter ones the dark mark.
    return contrast(white, fill) >= contrast(kDark, fill) ? white : kDark;
}

void paintCheckIndicator(
    QPainter &painter, const QRectF &box, Qt::CheckState state, bool enabled, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter.setOpacity(0.5);
    const QColor text = palette.color(QPalette::WindowText);
    // Naming the Active group keeps the highlight the same in an inactive window or a disabled
    // control; its dimming comes from the opacity alone.
    const QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    // The 1 unit pen straddles the outline, so half a unit of inset keeps the stroke inside the
    // box.
    const QRectF square = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.width() * 0.2;
    if (state == Qt::Unchecked) {
        painter.setPen(QPen(withAlpha(text, 0.5), 1));
        painter.setBrush(withAlpha(text, 0.08));
        painter.drawRoundedRect(square, radius, radius);
        painter.restore();
        return;
    }
    painter.setPen(QPen(fill, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(square, radius, radius);
    const QColor mark = markColorOn(fill);
    if (state == Qt::PartiallyChecked) {
        // In a 16 unit box the bar runs from 4 to 12 and is 2.24 thick, with the round caps
        // reaching slightly further.
        const qreal inset = box.width() * 0.25;
        painter.setPen(QPen(mark, std::max<qreal>(1.5, box.height() * 0.14), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(box.left() + inset, box.center().y()), QPointF(box.right() - inset, box.center().y()));
    } else {
        // The symbol's own square, a little inside the box, drawn at the device's pixel ratio.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // A 16 unit box gives 13.6, rounded to 14, which leaves 1 unit on each side. This is a
        // logical size; the pixmap has more pixels at a higher ratio.
        const int side = std::max(1, int(std::round(box.width() * 0.85)));
        const QPixmap tick = SymbolIcon::pixmap(QStringLiteral("checkmark"), mark, side, dpr);
        const QRectF target(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
        painter.drawPixmap(target, tick, QRectF(tick.rect()));
    }
    painter.restore();
}

void paintSwitch(
    QPainter &painter, const QRectF &track, qreal position, bool enabled, bool focused, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter.setOpacity(0.5);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    const qreal radius = track.height() / 2;
    const QRectF body = track.adjusted(0.5, 0.5, -0.5, -0.5);

    // The off track, then the on colour over it as the knob travels, so the fill fades in.
    painter.setPen(QPen(withAlpha(text, 0.5), 1));
    painter.setBrush(withAlpha(text, 0.12));
    painter.drawRoundedRect(body, radius, radius);
    if (position > 0) {
        // Multiplied into the opacity already set, so a disabled switch halfway along gets 0.5 *
        // 0.5 = 0.25.
        painter.setOpacity(painter.opacity() * position);
        painter.setPen(QPen(fill, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(body, radius, radius);
        // Put back so that the ring and the knob do not fade with the position.
        painter.setOpacity(enabled ? 1.0 : 0.5);
    }
    if (focused) {
        painter.setPen(QPen(palette.color(QPalette::Link), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The radius grows by the same 2 units as the rectangle, which keeps the ring parallel to
        // the track.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }

    // The knob: white, with a dark rim so it stands out on a light highlight too.
    const qreal inset = 2;
    const qreal diameter = track.height() - 2 * inset;
    // A 30 by 18 track gives a 14 unit knob and 12 units of travel, so its left edge moves from 2
    // to 14 and the gap at either end is 2.
    const qreal travel = track.width() - 2 * inset - diameter;
    const QRectF knob(track.left() + inset + travel * position, track.top() + inset, diameter, diameter);
    painter.setPen(QPen(withAlpha(kDark, 0.35), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

} // namespace ToggleLook

// The proxy takes ownership of the Fusion style created here.
ToggleStyle::ToggleStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void ToggleStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (element == PE_IndicatorCheckBox && option && painter) {
        // NoChange is tested before On, so a partly checked box gets the bar even if both flags
        // are set.
        const Qt::CheckState state = (option->state & State_NoChange) ? Qt::PartiallyChecked
            : (option->state & State_On)                              ? Qt::Checked
                                                                      : Qt::Unchecked;
        ToggleLook::paintCheckIndicator(
            *painter, QRectF(option->rect), state, option->state & State_Enabled, option->palette);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int ToggleStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // One value for both metrics keeps the indicator square, and the rectangle that
    // drawPrimitive() receives is laid out from it.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
        return ToggleLook::kIndicatorSize;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
