/*
 * Fades a gradient outline in and out around a widget as the pointer enters and leaves it. The
 * modifier filters the target's events: enter and leave start the fade, which stores its value in
 * m_progress and repaints the outline, and the outline reads that value back to blend its colours.
 * Changes of position, size, stacking or parent put the outline back in place. It is normally the
 * target's sibling, so the modifier has to delete it itself.
 */
#include "Tesmora/style/CardHoverModifier.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/style/ContinuousRoundedRect.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include "Tesmora/style/Animations.h"

#include <QVariantAnimation>

namespace {

// Outer reach of the outline beyond the card: half the line width, rounded up to whole pixels.
constexpr int kOverhang = 1;

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t),
        float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

class HoverOutline : public QWidget {
public:
    HoverOutline(CardHoverModifier *modifier, QWidget *parent)
        : QWidget(parent)
        , m_modifier(modifier)
    {
        // The outline lies over the card and would otherwise take the mouse events meant for it
        // and its children.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Takes back the overhang placeOutline() adds for a sibling, so the path runs along the
        // card's edge with 0.6 of the 1.2 line on either side.
        const QRectF card = QRectF(rect()).adjusted(kOverhang, kOverhang, -kOverhang, -kOverhang);
        QLinearGradient gradient(card.topLeft(), card.bottomRight());
        gradient.setStops(CardHoverModifier::gradientStops(m_modifier->progress()));
        QPen pen(QBrush(gradient), CardHoverModifier::kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(continuousRoundedRect(card, m_modifier->cornerRadius()), pen);
    }

private:
    // Valid for the outline's whole life, since the modifier deletes the outline in its
    // destructor.
    CardHoverModifier *m_modifier;
};

} // namespace

CardHoverModifier::CardHoverModifier(QWidget *target, qreal cornerRadius)
    : QObject(target)
    , m_target(target)
    , m_fade(new QVariantAnimation(this))
    , m_cornerRadius(cornerRadius)
{
    // The platform's ease-in-out timing curve.
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_fade->setEasingCurve(easeInOut);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        if (m_outline)
            m_outline->update();
    });

    // A target without a parent has nothing to hold a sibling, so the outline becomes its child
    // and stays within its bounds.
    m_outline = new HoverOutline(this, target->parentWidget() ? target->parentWidget() : target);
    target->installEventFilter(this);
    placeOutline();
}

// m_outline is a QPointer: if a parent has already destroyed the outline it is null, and deleting
// null does nothing.
CardHoverModifier::~CardHoverModifier()
{
    // The outline lives beside the card, not in it.
    delete m_outline;
}

QGradientStops CardHoverModifier::gradientStops(qreal progress)
{
    const QColor white = Qt::white;
    const QColor emerald = Color::emerald();
    const QGradientStops outside { { 0.0, Color::withOpacity(white, 0.07) }, { 0.5, Color::withOpacity(white, 0.01) },
        { 1.0, Color::withOpacity(emerald, 0.0) } };
    const QGradientStops inside { { 0.0, Color::withOpacity(white, 0.25) }, { 0.5, Color::withOpacity(white, 0.05) },
        { 1.0, Color::withOpacity(emerald, 0.25) } };
    QGradientStops stops;
    // Both lists use the same positions, so only the colours blend; at progress 0.5 the middle
    // stop has alpha 0.03.
    for (int i = 0; i < 3; ++i)
        stops.append({ outside[i].first, mix(outside[i].second, inside[i].second, progress) });
    return stops;
}

void CardHoverModifier::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    // Starting from the value reached so far turns a fade around where it stands.
    m_fade->stop();
    // The full time applies however little is left to fade: leaving at progress 0.4 still takes
    // 250 ms at scale 1.
    m_fade->setDuration(Animations::duration(kFadeMilliseconds));
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(hovering ? 1.0 : 0.0);
    m_fade->start();
    Q_EMIT hoveringChanged(hovering);
}

void CardHoverModifier::placeOutline()
{
    if (!m_target || !m_outline)
        return;
    if (m_outline->parentWidget() == m_target) {
        m_outline->setGeometry(m_target->rect());
    } else {
        m_outline->setGeometry(m_target->geometry().adjusted(-kOverhang, -kOverhang, kOverhang, kOverhang));
    }
    m_outline->setVisible(!m_target->isHidden());
    // Raised each time because a card that was itself raised would cover the outer line.
    m_outline->raise();
}

bool CardHoverModifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Enter: setHovering(true); break;
        case QEvent::Leave: setHovering(false); break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ZOrderChange: placeOutline(); break;
        case QEvent::ParentChange:
            // setParent() hides the widget it moves, so placeOutline() has to follow to show it
            // again.
            if (m_outline)
                m_outline->setParent(m_target->parentWidget() ? m_target->parentWidget() : m_target.data());
            placeOutline();
            break;
        case QEvent::Hide:
            // Shown anew, the card starts without hover.
            m_fade->stop();
            m_isHovering = false;
            m_progress = 0;
            placeOutline();
            break;
        default: break;
        }
    }
    // The base returns false, so the card still handles its events itself.
    return QObject::eventFilter(watched, event);
}

CardHoverModifier *glassCardHoverEffect(QWidget *target, qreal cornerRadius)
{
    return new CardHoverModifier(target, cornerRadius);
}
