#include "Tesmora/style/VisualEffectView.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

struct Tone {
    QColor top;
    QColor bottom;
};

// Each material's colour as it would look over a dark desktop; a faint vertical fall-off stands
// in for the light a real blur picks up from above.
Tone toneOf(VisualEffectView::Material material)
{
    using M = VisualEffectView::Material;
    switch (material) {
    case M::sidebar: return { QColor(38, 38, 43), QColor(30, 30, 34) };
    case M::underWindowBackground: return { QColor(24, 24, 28), QColor(17, 17, 20) };
    case M::hudWindow: return { QColor(52, 52, 58), QColor(44, 44, 50) };
    case M::popover: return { QColor(46, 46, 50), QColor(40, 40, 44) };
    case M::windowBackground: return { QColor(30, 30, 32), QColor(30, 30, 32) };
    }
    return { QColor(30, 30, 32), QColor(30, 30, 32) };
}

} // namespace

VisualEffectView::VisualEffectView(QWidget *parent)
    : QWidget(parent)
{
}

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, State state, QWidget *parent)
    : QWidget(parent)
    , m_material(material)
    , m_blendingMode(blendingMode)
    , m_state(state)
{
}

void VisualEffectView::setMaterial(Material material, BlendingMode blendingMode, State state)
{
    m_material = material;
    m_blendingMode = blendingMode;
    m_state = state;
    update();
}

void VisualEffectView::paintMaterial(
    QPainter &painter, const QPainterPath &shape, Material material, BlendingMode blendingMode, bool drawnActive)
{
    Tone tone = toneOf(material);
    if (!drawnActive) {
        // An inactive material loses its lift and reads flatter.
        tone.top = tone.top.darker(108);
        tone.bottom = tone.top;
    }
    // Within the window the material lets the content beneath show through; behind the window
    // there is nothing of ours beneath it, so it is opaque.
    const float alpha = blendingMode == BlendingMode::withinWindow ? 0.72f : 1.0f;
    tone.top.setAlphaF(alpha);
    tone.bottom.setAlphaF(alpha);

    const QRectF box = shape.boundingRect();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, tone.top);
    gradient.setColorAt(1, tone.bottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, gradient);
    painter.restore();
}

bool VisualEffectView::drawnActive() const
{
    switch (m_state) {
    case State::active: return true;
    case State::inactive: return false;
    case State::followsWindowActiveState: return isActiveWindow();
    }
    return true;
}

void VisualEffectView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    paintMaterial(painter, shape, m_material, m_blendingMode, drawnActive());
}

void VisualEffectView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && m_state == State::followsWindowActiveState)
        update();
    QWidget::changeEvent(event);
}
