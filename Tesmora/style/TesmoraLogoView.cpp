/*
 * Draws the logo from proportions of one side length and turns its mark with two animations that
 * write the same m_rotationAngle. m_turn loops through full circles, and m_settle runs from the
 * angle reached down to 0. Starting either one first stops the other, so they do not compete for
 * the angle.
 */
#include "Tesmora/style/TesmoraLogoView.h"

#include "Tesmora/style/AperturePattern.h"
#include "Tesmora/style/ContinuousRoundedRect.h"
#include "Tesmora/style/MapPinShape.h"

#include <QPainter>
#include "Tesmora/style/Animations.h"

#include <QVariantAnimation>
#include <QtMath>

QColor TesmoraLogoView::navyColor()
{
    return QColor(15, 23, 42);
}

QColor TesmoraLogoView::cyanColor()
{
    return QColor(6, 182, 212);
}

TesmoraLogoView::Geometry TesmoraLogoView::geometry(qreal size)
{
    Geometry g;
    g.square = QRectF(0, 0, size, size);
    g.cornerRadius = 0.28 * size;
    const qreal box = 0.72 * size;
    g.pinBox = QRectF((size - box) / 2, (size - box) / 2, box, box);
    g.turnCentre = g.pinBox.center();
    const qreal frame = 0.52 * size;
    // For a size of 100 the pin box spans 14 to 86, the turn centre is (50, 50) and this frame is
    // 52 wide from (24, 18), 6 units above centre.
    g.apertureFrame = QRectF(g.turnCentre.x() - frame / 2, g.turnCentre.y() - frame / 2 - 0.06 * size, frame, frame);
    return g;
}

void TesmoraLogoView::paintLogo(QPainter &painter, qreal size, qreal rotationAngle)
{
    const Geometry g = geometry(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(g.square, g.cornerRadius), navyColor());
    // MapPinShape::path() leaves out the box's origin, so the outline is moved there here.
    painter.fillPath(MapPinShape::path(g.pinBox).translated(g.pinBox.topLeft()), cyanColor());
    // Shifted before it is turned, so the mark circles around the cap's centre as it turns.
    painter.translate(g.turnCentre);
    painter.rotate(rotationAngle);
    painter.translate(-g.turnCentre);
    AperturePattern(navyColor()).paint(painter, g.apertureFrame);
    painter.restore();
}

TesmoraLogoView::TesmoraLogoView(bool isAnimating, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_isAnimating(isAnimating)
    , m_size(size)
    , m_turn(new QVariantAnimation(this))
    , m_settle(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setLoopCount(-1);
    m_turn->setEasingCurve(QEasingCurve::Linear);
    m_settle->setEndValue(0.0);
    m_settle->setEasingCurve(QEasingCurve::OutQuad);
    for (QVariantAnimation *animation : { m_turn, m_settle }) {
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_rotationAngle = value.toReal();
            update();
        });
    }
}

QSize TesmoraLogoView::sizeHint() const
{
    return QSize(qCeil(m_size), qCeil(m_size));
}

void TesmoraLogoView::setAnimating(bool animating)
{
    if (animating == m_isAnimating)
        return;
    m_isAnimating = animating;
    if (animating)
        startTurning();
    else
        stopTurning();
}

void TesmoraLogoView::startTurning()
{
    m_settle->stop();
    // Pick up the turn at the angle reached, so a restart does not jump.
    const qreal from = std::fmod(m_rotationAngle, 360.0);
    m_turn->stop();
    // A turn of no time would loop for ever: without animations the logo holds still.
    const int turn = Animations::duration(kTurnMilliseconds);
    // The settling has already been stopped, so the mark rests at its present angle while
    // isAnimating() still returns true.
    if (turn == 0)
        return;
    m_turn->setDuration(turn);
    m_turn->start();
    // start() begins at time 0, so the jump to the saved angle has to follow it: 90 degrees of a
    // 3000 ms turn is 750 ms. A negative angle starts from 0.
    m_turn->setCurrentTime(int(from < 0 ? 0 : from / 360.0 * turn));
}

void TesmoraLogoView::stopTurning()
{
    m_turn->stop();
    m_settle->setDuration(Animations::duration(kSettleMilliseconds));
    // The end value is 0, not 360, so a mark stopped at 270 degrees turns backwards through all
    // 270.
    m_settle->setStartValue(m_rotationAngle);
    m_settle->start();
}

void TesmoraLogoView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding does not stop the turn here, so only the first show has to start it.
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (m_isAnimating)
            startTurning();
    }
}

void TesmoraLogoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintLogo(painter, m_size, m_rotationAngle);
}
