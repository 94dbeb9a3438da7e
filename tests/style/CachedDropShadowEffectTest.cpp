/*
 * Compares CachedDropShadowEffect with Qt's own drop shadow by painting the same widget under each
 * and requiring the two images to match. Pair builds the two windows, and its render() draws
 * either of them into an image. The shadowsMade() counter then tells whether a paint blurred again
 * or reused the shadow it had. Both sides have to get the same change and the same update() before
 * a comparison, or the images would differ for reasons that have nothing to do with the effect.
 */
#include "Tesmora/style/CachedDropShadowEffect.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A card-like widget: a translucent rounded body with translucent text, and an opaque square.
class Sample : public QWidget {
public:
    QString text = QStringLiteral("12 items");
    QColor square = Qt::red;
    qreal bodyAlpha = 0.4;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor body(30, 60, 90);
        body.setAlphaF(float(bodyAlpha));
        painter.setBrush(body);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        painter.fillRect(QRect(20, 50, 60, 40), square);
        // Being translucent, the text alters the alpha beneath it: over a body of 0.4 it gives
        // about 1 - 0.6 * (1 - 140/255) = 0.73. Another text therefore means another shadow,
        // unlike a new colour for the opaque square, whose alpha is 255 either way.
        painter.setPen(QColor(255, 255, 255, 140));
        painter.drawText(QRect(100, 10, 100, 30), Qt::AlignLeft, text);
    }
};

// The same sample under Qt's shadow and under the kept one, side by side.
struct Pair {
    Pair()
    {
        for (QWidget *window : { &qtWindow, &keptWindow }) {
            window->resize(280, 200);
            auto *layout = new QVBoxLayout(window);
            layout->setContentsMargins(30, 30, 30, 30);
        }
        qtSample = new Sample;
        keptSample = new Sample;
        // The layouts hand the samples to their windows, and each sample takes ownership of its
        // effect below, so nothing here is deleted by hand.
        qtWindow.layout()->addWidget(qtSample);
        keptWindow.layout()->addWidget(keptSample);
        qtEffect = new QGraphicsDropShadowEffect;
        keptEffect = new CachedDropShadowEffect;
        for (QGraphicsDropShadowEffect *effect : { qtEffect, static_cast<QGraphicsDropShadowEffect *>(keptEffect) }) {
            effect->setColor(QColor(0, 0, 0, 77));
            effect->setBlurRadius(12);
            effect->setOffset(0, 6);
        }
        qtSample->setGraphicsEffect(qtEffect);
        keptSample->setGraphicsEffect(keptEffect);
        qtWindow.show();
        keptWindow.show();
    }

    static QImage render(QWidget &window, qreal ratio)
    {
        QPixmap pixmap(window.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(QColor(200, 220, 240));
        // DrawChildren alone leaves out the window's own background, so the fill above stays as
        // the backdrop that the translucent shadow blends with.
        window.render(&pixmap, {}, {}, QWidget::DrawChildren);
        return pixmap.toImage();
    }

    QWidget qtWindow;
    QWidget keptWindow;
    Sample *qtSample = nullptr;
    Sample *keptSample = nullptr;
    QGraphicsDropShadowEffect *qtEffect = nullptr;
    CachedDropShadowEffect *keptEffect = nullptr;
};

TEST(CachedDropShadowEffect, DrawsQtsShadowAndBlursAgainOnlyWhenItWouldDiffer)
{
    struct Step {
        const char *what;
        std::function<void(Sample &, QGraphicsDropShadowEffect &)> change;
        bool blursAgain;
    };
    const Step steps[] = {
        { "nothing changed", [](Sample &, QGraphicsDropShadowEffect &) {}, false },
        { "an opaque part recoloured", [](Sample &s, QGraphicsDropShadowEffect &) { s.square = Qt::blue; }, false },
        { "translucent text changed",
            [](Sample &s, QGraphicsDropShadowEffect &) { s.text = QStringLiteral("13 items"); }, true },
        { "the body made more opaque", [](Sample &s, QGraphicsDropShadowEffect &) { s.bodyAlpha = 0.7; }, true },
        { "the offset changed", [](Sample &, QGraphicsDropShadowEffect &e) { e.setOffset(3, 9); }, true },
        { "the radius changed", [](Sample &, QGraphicsDropShadowEffect &e) { e.setBlurRadius(20); }, true },
        { "the colour changed",
            [](Sample &, QGraphicsDropShadowEffect &e) { e.setColor(QColor(40, 0, 90, 120)); }, true },
        { "the widget resized", [](Sample &s, QGraphicsDropShadowEffect &) { s.setFixedSize(210, 120); }, true },
        // An offset alone still casts a shadow, a hard one.
        { "the radius made 0, the offset kept", [](Sample &, QGraphicsDropShadowEffect &e) { e.setBlurRadius(0); },
            true },
    };
    for (const qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        Pair pair;
        // The shadow is kept from the second paint on.
        for (int paint = 0; paint < 2; ++paint) {
            pair.keptSample->update();
            ASSERT_EQ(Pair::render(pair.keptWindow, ratio), Pair::render(pair.qtWindow, ratio));
        }
        ASSERT_EQ(pair.keptEffect->shadowsMade(), 2);
        // The changes add up, since one pair serves all the steps: at the last one the offset is
        // still (3, 9), which is why a radius of 0 leaves a shadow to make.
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            step.change(*pair.qtSample, *pair.qtEffect);
            step.change(*pair.keptSample, *pair.keptEffect);
            // Sample's fields are plain members, so changing one asks for no repaint by itself.
            pair.qtSample->update();
            pair.keptSample->update();
            // Read before rendering: the kept window is rendered once per step, so the count is
            // expected to grow by one at most.
            const int made = pair.keptEffect->shadowsMade();
            EXPECT_EQ(Pair::render(pair.keptWindow, ratio), Pair::render(pair.qtWindow, ratio));
            EXPECT_EQ(pair.keptEffect->shadowsMade(), made + (step.blursAgain ? 1 : 0));
        }
    }
}

TEST(CachedDropShadowEffect, WithoutRadiusOrOffsetDrawsTheSourceAlone)
{
    Pair pair;
    // Set before the first render, so the count of 0 below covers the whole life of the effect.
    pair.keptEffect->setBlurRadius(0);
    pair.keptEffect->setOffset(0, 0);
    pair.qtEffect->setBlurRadius(0);
    pair.qtEffect->setOffset(0, 0);
    EXPECT_EQ(Pair::render(pair.keptWindow, 1), Pair::render(pair.qtWindow, 1));
    EXPECT_EQ(pair.keptEffect->shadowsMade(), 0);
}

} // namespace
