#pragma once

#include <QGradientStops>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The hover outline of a card: a rounded outline stroked with a diagonal gradient that brightens
// and takes on the accent colour while the pointer is over the card, fading in 0.25 s. Nothing
// else changes on hover. The outline is drawn by a sibling above the card, one pixel larger on
// every side, so that the outer half of the line shows beyond the card's edge.
class CardHoverModifier : public QObject {
    Q_OBJECT

public:
    static constexpr qreal kDefaultCornerRadius = 16;
    static constexpr qreal kLineWidth = 1.2;
    static constexpr int kFadeMilliseconds = 250;

    // Attaches to `target`, which also becomes the modifier's parent.
    explicit CardHoverModifier(QWidget *target, qreal cornerRadius = kDefaultCornerRadius);
    ~CardHoverModifier() override;

    qreal cornerRadius() const { return m_cornerRadius; }
    bool isHovering() const { return m_isHovering; }
    // 0 while the pointer is outside, 1 while it is over the card, in between during the fade.
    qreal progress() const { return m_progress; }
    // The gradient stops drawn at a given progress.
    static QGradientStops gradientStops(qreal progress);

    QWidget *target() const { return m_target; }
    QWidget *outline() const { return m_outline; }

Q_SIGNALS:
    void hoveringChanged(bool hovering);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovering(bool hovering);
    void placeOutline();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_outline;
    QVariantAnimation *m_fade = nullptr;
    qreal m_cornerRadius;
    bool m_isHovering = false;
    qreal m_progress = 0;
};

// Adds the hover outline to any widget; the radius should equal the card's own.
CardHoverModifier *glassCardHoverEffect(QWidget *target, qreal cornerRadius = CardHoverModifier::kDefaultCornerRadius);
