/*
 * Checks the card's look, its hover outline and the painting of dark materials. CardFixture puts a
 * card with content of 200 by 100 in a shown window and attaches the hover effect. The hover tests
 * send enter and leave events straight to the card and read the effect's progress, which runs from
 * 0 to 1. Tests that look at the fade itself create a ManualAnimationDriver before the first event
 * and step its time with advance(), while those without one expect the end value at once.
 */
#include "Tesmora/style/GlassCard.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/style/CardHoverModifier.h"
#include "Tesmora/style/VisualEffectView.h"
#include "tests/support/ManualAnimationDriver.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

void expectColor(const QColor &actual, const QColor &expected)
{
    // rgb() leaves out the alpha, which is compared apart. Its tolerance is a little over one
    // 8-bit step (1/255 is about 0.0039), so 0.07 stored as 18/255 still passes.
    EXPECT_EQ(actual.rgb(), expected.rgb()) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.005);
}

void enter(QWidget *w)
{
    // sendEvent() delivers the event before it returns, so a test can check the hover state on its
    // next line, without moving the real pointer.
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &event);
}

void leave(QWidget *w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

// A card of fixed content inside a shown window, as screens use it.
class CardFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window.resize(400, 300);
        auto *layout = new QVBoxLayout(&m_window);
        auto *content = new QWidget;
        content->setFixedSize(200, 100);
        m_card = new GlassCard(content, nullptr);
        layout->addWidget(m_card, 0, Qt::AlignCenter);
        // Attached once the layout has given the card its parent, which the outline shares.
        m_hover = glassCardHoverEffect(m_card);
        m_window.show();
        // A failed assertion in SetUp() keeps the test body from running, so the tests can rely on
        // a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    QWidget m_window;
    GlassCard *m_card = nullptr;
    CardHoverModifier *m_hover = nullptr;
};

TEST(GlassCard, DefaultsAndShadow)
{
    GlassCard card;
    EXPECT_EQ(card.cornerRadius(), 16);
    EXPECT_EQ(card.shadowRadius(), 12);
    expectColor(card.borderColor(), Color::withOpacity(Qt::white, 0.07));
    expectColor(card.backgroundColor(), Color::withOpacity(Qt::black, 0.15));
    ASSERT_NE(card.shadow(), nullptr);
    EXPECT_EQ(card.graphicsEffect(), card.shadow());
    EXPECT_EQ(card.shadow()->offset(), QPointF(0, 6));
    EXPECT_EQ(card.shadow()->blurRadius(), 12);
    expectColor(card.shadow()->color(), Color::withOpacity(Qt::black, 0.3));
    card.setShadowRadius(20);
    EXPECT_EQ(card.shadow()->blurRadius(), 20);
}

TEST_F(CardFixture, CardIsExactlyAsLargeAsItsContent)
{
    EXPECT_EQ(m_card->size(), QSize(200, 100));
}

TEST_F(CardFixture, SquareCardHasSquareCornersAndRoundedOneDoesNot)
{
    // (1, 1) is about 21 away from (16, 16), the centre of a corner of radius 16, and so falls
    // outside it. With radius 0 even (0.5, 0.5) belongs to the card.
    EXPECT_FALSE(m_card->shape().contains(QPointF(1, 1)));
    m_card->setCornerRadius(0);
    EXPECT_TRUE(m_card->shape().contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(m_card->shape().contains(QPointF(199.5, 99.5)));
}

TEST(CardHoverModifier, GradientColumnsForOutsideAndInside)
{
    const QGradientStops outside = CardHoverModifier::gradientStops(0);
    const QGradientStops inside = CardHoverModifier::gradientStops(1);
    ASSERT_EQ(outside.size(), 3);
    ASSERT_EQ(inside.size(), 3);
    const double positions[] = { 0, 0.5, 1 };
    const QColor expectedOutside[] = { Color::withOpacity(Qt::white, 0.07), Color::withOpacity(Qt::white, 0.01),
        Color::withOpacity(Color::emerald(), 0) };
    const QColor expectedInside[] = { Color::withOpacity(Qt::white, 0.25), Color::withOpacity(Qt::white, 0.05),
        Color::withOpacity(Color::emerald(), 0.25) };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outside[i].first, positions[i]);
        EXPECT_EQ(inside[i].first, positions[i]);
        EXPECT_NEAR(outside[i].second.alphaF(), expectedOutside[i].alphaF(), 0.005);
        EXPECT_NEAR(inside[i].second.alphaF(), expectedInside[i].alphaF(), 0.005);
        // The first two stops are white; the third is emerald and is checked after the loop.
        if (i < 2) {
            EXPECT_EQ(inside[i].second.rgb(), QColor(Qt::white).rgb());
        }
    }
    EXPECT_EQ(inside[2].second.rgb(), Color::emerald().rgb());
}

TEST_F(CardFixture, OutlineSitsOverTheCardAndReachesPastItsEdge)
{
    EXPECT_EQ(m_hover->cornerRadius(), 16);
    QWidget *outline = m_hover->outline();
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(outline->isVisible());
    // As a sibling of the card, not a child, the outline isn't clipped at the card's edge: around
    // 200 by 100 it measures 202 by 102. Qt doesn't move, resize or hide a sibling along with the
    // card, so the effect has to do it, as the checks below require.
    EXPECT_EQ(outline->parentWidget(), m_card->parentWidget());
    EXPECT_EQ(outline->geometry(), m_card->geometry().adjusted(-1, -1, 1, 1));
    // Without this attribute the outline, lying on top, would take the mouse events meant for the
    // card.
    EXPECT_TRUE(outline->testAttribute(Qt::WA_TransparentForMouseEvents));

    m_card->setFixedSize(250, 120);
    // Lets the event loop run the layout, which centres the resized card anew, before the
    // geometries are compared.
    QTest::qWait(10);
    EXPECT_EQ(outline->geometry(), m_card->geometry().adjusted(-1, -1, 1, 1));
    m_card->hide();
    EXPECT_FALSE(outline->isVisible());
}

TEST_F(CardFixture, HoverFadesInOnEnterAndOutOnLeave)
{
    ManualAnimationDriver time;
    EXPECT_FALSE(m_hover->isHovering());
    EXPECT_EQ(m_hover->progress(), 0);

    enter(m_card);
    EXPECT_TRUE(m_hover->isHovering());
    time.advance(CardHoverModifier::kFadeMilliseconds / 2);
    EXPECT_GT(m_hover->progress(), 0);
    EXPECT_LT(m_hover->progress(), 1);
    // Half a fade has gone by already, so this step runs past the end, and progress must stop at
    // exactly 1.
    time.advance(CardHoverModifier::kFadeMilliseconds);
    EXPECT_EQ(m_hover->progress(), 1.0);

    leave(m_card);
    EXPECT_FALSE(m_hover->isHovering());
    time.advance(CardHoverModifier::kFadeMilliseconds + 1);
    EXPECT_EQ(m_hover->progress(), 0.0);
    // Nothing but the outline changes on hover.
    EXPECT_EQ(m_card->size(), QSize(200, 100));
    EXPECT_EQ(m_card->shadow()->blurRadius(), 12);
}

TEST_F(CardFixture, LeavingDuringTheFadeTurnsItAroundWhereItStands)
{
    ManualAnimationDriver time;
    enter(m_card);
    // Leave while the fade is under way, well before its 250 ms are over.
    time.advance(80);
    const qreal reached = m_hover->progress();
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, 1);
    leave(m_card);
    time.advance(1);
    const qreal afterTurn = m_hover->progress();
    // A fade out that started from 1 would jump above the value reached, and one that dropped
    // straight to 0 would fail the next check. The 0.02 leaves room for a small step at the turn.
    EXPECT_LE(afterTurn, reached + 0.02);
    EXPECT_GT(afterTurn, 0);
    qreal previous = afterTurn;
    // 30 steps of 10 ms make 300 ms, more than a whole fade, so progress has had time to reach 0
    // when the loop ends.
    for (int step = 0; step < 30 && m_hover->progress() > 0; ++step) {
        time.advance(10);
        EXPECT_LE(m_hover->progress(), previous);
        previous = m_hover->progress();
    }
    EXPECT_EQ(m_hover->progress(), 0);
}

TEST_F(CardFixture, WithoutAnimationsTheHoverShowsAtOnce)
{
    enter(m_card);
    EXPECT_EQ(m_hover->progress(), 1.0);
    leave(m_card);
    EXPECT_EQ(m_hover->progress(), 0.0);
}

TEST_F(CardFixture, HidingTheCardForgetsTheHover)
{
    enter(m_card);
    // No leave event is sent here: hiding alone must clear the hover, and showing the card again
    // must not bring it back.
    m_card->hide();
    EXPECT_FALSE(m_hover->isHovering());
    EXPECT_EQ(m_hover->progress(), 0);
    m_card->show();
    EXPECT_FALSE(m_hover->isHovering());
}

TEST(VisualEffectView, DefaultsAndSettingTheSameValuesAgain)
{
    VisualEffectView view;
    EXPECT_EQ(view.material(), VisualEffectView::Material::hudWindow);
    EXPECT_EQ(view.blendingMode(), VisualEffectView::BlendingMode::withinWindow);
    EXPECT_EQ(view.state(), VisualEffectView::State::active);
    view.setMaterial(VisualEffectView::Material::sidebar, VisualEffectView::BlendingMode::behindWindow,
        VisualEffectView::State::active);
    EXPECT_EQ(view.material(), VisualEffectView::Material::sidebar);
    EXPECT_EQ(view.blendingMode(), VisualEffectView::BlendingMode::behindWindow);
}

TEST(VisualEffectView, BehindWindowIsOpaqueWithinWindowLetsContentThrough)
{
    using M = VisualEffectView::Material;
    using B = VisualEffectView::BlendingMode;
    for (M material : { M::sidebar, M::hudWindow, M::underWindowBackground, M::popover }) {
        SCOPED_TRACE(int(material));
        for (B blending : { B::behindWindow, B::withinWindow }) {
            QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels. The alpha read below is the material's own only
            // because it is painted on full transparency.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QPainterPath shape;
            shape.addRect(0, 0, 20, 20);
            VisualEffectView::paintMaterial(painter, shape, material, blending, true);
            painter.end();
            const QColor c = image.pixelColor(10, 10);
            if (blending == B::behindWindow)
                EXPECT_EQ(c.alpha(), 255);
            else
                EXPECT_LT(c.alpha(), 255);
            // pixelColor() undoes the premultiplication, so a translucent material is judged by
            // its own colour and not by one darkened by its alpha. Lightness runs from 0 to 255.
            EXPECT_LT(c.lightness(), 80); // a dark material
        }
    }
}

} // namespace
