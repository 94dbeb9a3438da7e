#include "Tesmora/style/SwitchToggle.h"

#include "Tesmora/style/Animations.h"
#include "Tesmora/style/ToggleStyle.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kSlideMilliseconds = 160;
// Between the track and the label, as a check box spaces its indicator.
constexpr int kSpacing = 8;

} // namespace

SwitchToggle::SwitchToggle(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
    , m_slide(new QVariantAnimation(this))
{
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        m_position = m_slide->endValue().toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &SwitchToggle::slideTo);
}

void SwitchToggle::checkStateSet()
{
    // Also for a change made with the button's signals blocked, as the settings bindings do.
    QCheckBox::checkStateSet();
    slideTo(isChecked());
}

void SwitchToggle::slideTo(bool on)
{
    const qreal target = on ? 1.0 : 0.0;
    const bool sliding = m_slide->state() == QAbstractAnimation::Running;
    if (sliding ? m_slide->endValue().toReal() == target : m_position == target)
        return;
    const qreal from = m_position;
    m_slide->stop();
    // From where the knob stands, so a quick second click turns it around.
    const int duration = Animations::duration(int(kSlideMilliseconds * std::abs(target - from)));
    if (!isVisible() || duration == 0) {
        m_position = target;
        update();
        return;
    }
    {
        // Reconfiguring a finished animation re-emits its old values; the knob stays where it is.
        const QSignalBlocker quiet(m_slide);
        m_slide->setDuration(duration);
        m_slide->setStartValue(from);
        m_slide->setEndValue(target);
    }
    m_position = from;
    m_slide->start();
}

QRect SwitchToggle::trackRect() const
{
    const int top = (height() - ToggleLook::kSwitchHeight) / 2;
    return QRect(2, top, ToggleLook::kSwitchWidth, ToggleLook::kSwitchHeight);
}

QSize SwitchToggle::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = 2 + ToggleLook::kSwitchWidth + 2;
    if (!text().isEmpty())
        width += kSpacing + metrics.horizontalAdvance(text());
    return QSize(width, std::max(ToggleLook::kSwitchHeight + 4, metrics.height()));
}

QSize SwitchToggle::minimumSizeHint() const
{
    return sizeHint();
}

bool SwitchToggle::hitButton(const QPoint &pos) const
{
    // The label takes clicks too, as a check box's does.
    return rect().contains(pos);
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The focus ring only when the focus came from the keyboard, as with the other controls.
    const bool focusRing =
        (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
    QPainter painter(this);
    const QRect track = trackRect();
    ToggleLook::paintSwitch(painter, QRectF(track), m_position, isEnabled(), focusRing, palette());
    if (text().isEmpty())
        return;
    const QRect label(track.right() + 1 + kSpacing, 0, width() - track.right() - 1 - kSpacing, height());
    style()->drawItemText(&painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, palette(),
        isEnabled(), text(), foregroundRole());
}
