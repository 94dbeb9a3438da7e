#include "Tesmora/style/TesmoraLogoView.h"
#include "Tesmora/style/SymbolIcon.h"
#include "tests/support/ManualAnimationDriver.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(TesmoraLogoView, DefaultLogoIs34SquareAndDoesNotTurn)
{
    TesmoraLogoView logo;
    EXPECT_FALSE(logo.isAnimating());
    EXPECT_EQ(logo.logoSize(), 34);
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    EXPECT_EQ(logo.size(), QSize(34, 34));
    ManualAnimationDriver time;
    time.advance(100);
    EXPECT_EQ(logo.rotationAngle(), 0);
}

TEST(TesmoraLogoView, TurnsOnScreenEasesBackWhenStoppedAndRestarts)
{
    ManualAnimationDriver time;
    TesmoraLogoView logo(true, 64);
    EXPECT_EQ(logo.rotationAngle(), 0);
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    // 3 s per turn: a quarter turn after 750 ms.
    time.advance(750);
    EXPECT_NEAR(logo.rotationAngle(), 90, 1);

    logo.setAnimating(false);
    EXPECT_FALSE(logo.isAnimating());
    time.advance(TesmoraLogoView::kSettleMilliseconds / 2);
    EXPECT_GT(logo.rotationAngle(), 0);
    EXPECT_LT(logo.rotationAngle(), 90);
    time.advance(TesmoraLogoView::kSettleMilliseconds);
    EXPECT_EQ(logo.rotationAngle(), 0);
    time.advance(1000);
    EXPECT_EQ(logo.rotationAngle(), 0);

    logo.setAnimating(true);
    time.advance(300);
    EXPECT_NEAR(logo.rotationAngle(), 36, 1);
}

TEST(TesmoraLogoView, WithoutAnimationsHoldsStill)
{
    TesmoraLogoView logo(true, 64);
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    QCoreApplication::processEvents();
    EXPECT_TRUE(logo.isAnimating());
    EXPECT_EQ(logo.rotationAngle(), 0);
    logo.setAnimating(false);
    logo.setAnimating(true);
    EXPECT_EQ(logo.rotationAngle(), 0);
}

TEST(TesmoraLogoView, PaintsNavySquareWithCyanPin)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    TesmoraLogoView::paintLogo(painter, 64, 0);
    painter.end();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // rounded corner stays clear
    EXPECT_EQ(image.pixelColor(5, 32), TesmoraLogoView::navyColor()); // background
    EXPECT_EQ(image.pixelColor(32, 50), TesmoraLogoView::cyanColor()); // the pin's cone
}

TEST(SymbolIcon, DrawsTheNamedIconInTheGivenColourAtThePixelRatio)
{
    const QPixmap pixmap = SymbolIcon::pixmap(QStringLiteral("sparkles"), Qt::red, 16, 2);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2);
    const QImage image = pixmap.toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                ++inked;
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
            }
        }
    }
    EXPECT_GT(inked, 20);
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
    EXPECT_FALSE(SymbolIcon::icon(QStringLiteral("globe"), Qt::red).isNull());
}

TEST(SymbolIcon, AFilledHeartIsToldApartFromItsOutline)
{
    // The middle of the heart: clear in the outline, ink in the filled one.
    const auto middle = [](const QString &name) {
        return SymbolIcon::pixmap(name, Qt::red, 24, 1).toImage().pixelColor(12, 12);
    };
    EXPECT_EQ(middle(QStringLiteral("heart")).alpha(), 0);
    EXPECT_EQ(middle(QStringLiteral("heart.fill")).rgba(), QColor(Qt::red).rgba());
    const QIcon icon = SymbolIcon::icon(QStringLiteral("heart.fill"), Qt::red);
    EXPECT_EQ(icon.pixmap(24, 24).toImage().pixelColor(12, 12).rgba(), QColor(Qt::red).rgba());
}

} // namespace
