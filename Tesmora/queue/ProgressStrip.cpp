#include "Tesmora/queue/ProgressStrip.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/Animations.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {
// A critically damped spring of 0.5 s response settles in about this time.
constexpr int kMoveMilliseconds = 500;
const QColor kIndigo(94, 92, 230);
} // namespace

ProgressStrip::ProgressStrip(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Out-cubic stands in for the spring: it eases in without passing its end.
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { showFraction(value.toDouble()); });
}

void ProgressStrip::setProgress(double fraction)
{
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (fraction == m_target)
        return;
    m_target = fraction;
    m_animation->stop();
    const int duration = Animations::duration(kMoveMilliseconds);
    if (duration <= 0 || !isVisible()) {
        showFraction(fraction);
        return;
    }
    m_animation->setDuration(duration);
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(fraction);
    m_animation->start();
}

void ProgressStrip::showFraction(double fraction)
{
    // A pass of many files moves the bar by less than a pixel per file: only a new width repaints.
    const int before = barWidth();
    m_shown = fraction;
    if (barWidth() != before)
        update();
}

int ProgressStrip::barWidth() const
{
    return int(std::lround(width() * m_shown));
}

void ProgressStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, int(0.1 * 255)));
    const int bar = barWidth();
    if (bar <= 0)
        return;
    // The gradient spans the bar, so its trailing end is cyan at any width.
    QLinearGradient gradient(0, 0, bar, 0);
    gradient.setColorAt(0, kIndigo);
    gradient.setColorAt(1, Color::cyan());
    painter.fillRect(QRect(0, 0, bar, height()), gradient);
}
