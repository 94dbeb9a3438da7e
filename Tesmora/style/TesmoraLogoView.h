#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// The product logo: a navy rounded square holding a cyan map pin whose head carries the aperture
// mark. While animating, the mark turns clockwise once every 3 s; when stopped it eases back to
// its resting angle in half a second.
class TesmoraLogoView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kDefaultSize = 34;
    static constexpr int kTurnMilliseconds = 3000;
    static constexpr int kSettleMilliseconds = 500;
    static QColor navyColor();
    static QColor cyanColor();

    struct Geometry {
        QRectF square; // the navy background
        qreal cornerRadius = 0;
        QRectF pinBox; // the pin fills it; its cap circle is centred in it
        QRectF apertureFrame; // before the turn, already shifted up
        QPointF turnCentre; // centre of the pin box and of the pin's cap
    };
    static Geometry geometry(qreal size);
    // Draws the logo with its top-left corner at the origin of the painter.
    static void paintLogo(QPainter &painter, qreal size, qreal rotationAngle);

    explicit TesmoraLogoView(bool isAnimating = false, qreal size = kDefaultSize, QWidget *parent = nullptr);

    bool isAnimating() const { return m_isAnimating; }
    void setAnimating(bool animating);
    qreal logoSize() const { return m_size; }
    qreal rotationAngle() const { return m_rotationAngle; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startTurning();
    void stopTurning();

    bool m_isAnimating;
    qreal m_size;
    qreal m_rotationAngle = 0;
    bool m_shownOnce = false;
    QVariantAnimation *m_turn = nullptr;
    QVariantAnimation *m_settle = nullptr;
};
