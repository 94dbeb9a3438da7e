#pragma once

#include <QCheckBox>

class QVariantAnimation;

// A switch-style toggle: a rounded track whose round knob slides right, over the highlight
// colour, when it is on, with its label beside it. Underneath a check box, so bindings,
// signals, keyboard use and accessibility stay those of one. The slide runs through the
// animation scale; a change made while hidden is shown at once.
class SwitchToggle : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchToggle(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the knob stands: 0 off, 1 on, between while it slides.
    qreal knobPosition() const { return m_position; }
    // The track, in the widget's coordinates.
    QRect trackRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void checkStateSet() override;

private:
    void slideTo(bool on);

    QVariantAnimation *m_slide;
    qreal m_position = 0;
};
