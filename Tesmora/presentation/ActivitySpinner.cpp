/*
 * Paints a faint ring with an arc over it and turns the arc with a looping animation. Each
 * animation step stores the angle and requests a repaint, and painting only reads that angle.
 * Showing the widget starts the animation and hiding it stops it.
 */
#include "Tesmora/presentation/ActivitySpinner.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/Animations.h"

#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kTurnMilliseconds = 1000;
}

ActivitySpinner::ActivitySpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(size, size);
    m_turn->setStartValue(0.0);
    // 360 degrees looks the same as 0, so the restart of the loop shows no jump.
    m_turn->setEndValue(360.0);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toDouble();
        update();
    });
}

void ActivitySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A turn of no time would loop for ever.
    const int duration = Animations::duration(kTurnMilliseconds);
    if (duration > 0) {
        m_turn->setDuration(duration);
        m_turn->start();
    }
}

void ActivitySpinner::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void ActivitySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = width() / 8.0;
    // The pen is centred on the outline, so the box is inset to keep the stroke inside: at size 16
    // the line is 2 wide and the box 12.
    const QRectF box = QRectF(rect()).adjusted(line, line, -line, -line);
    painter.setPen(QPen(QColor(255, 255, 255, 40), line));
    painter.drawEllipse(box);
    QPen arc(Color::secondary(), line);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree, anticlockwise: the arc turns clockwise.
    painter.drawArc(box, int((90 - m_angle) * 16), -100 * 16);
}
