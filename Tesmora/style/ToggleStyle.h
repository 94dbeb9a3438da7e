#pragma once

#include <QPalette>
#include <QProxyStyle>
#include <QRectF>

class QPainter;

// How the application draws its two kinds of toggle, in one place so that check boxes and
// switches read alike: on and off differ in shape (a tick, the knob's side), never in colour
// alone, and the marks come out crisp at any scale.
namespace ToggleLook {

// The side of a check box's square, in logical pixels.
constexpr int kIndicatorSize = 16;
// A switch's track, in logical pixels.
constexpr int kSwitchWidth = 30;
constexpr int kSwitchHeight = 18;

// The colour that reads best on `fill`: white or the window's near-black.
QColor markColorOn(const QColor &fill);

// A check box's square in `box`: an outline when off; filled with the palette's highlight and
// carrying the "checkmark" symbol when on; a bar across when partly on.
void paintCheckIndicator(
    QPainter &painter, const QRectF &box, Qt::CheckState state, bool enabled, const QPalette &palette);
// A switch in `track`: a rounded track and a round knob, `position` 0 (off, knob left) to 1 (on,
// knob right, track filled with the highlight).
void paintSwitch(
    QPainter &painter, const QRectF &track, qreal position, bool enabled, bool focused, const QPalette &palette);

} // namespace ToggleLook

// The application's style: Fusion, with check box indicators drawn by `ToggleLook`. The style
// sheet leaves the indicator to it.
class ToggleStyle : public QProxyStyle {
public:
    ToggleStyle();

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
};
