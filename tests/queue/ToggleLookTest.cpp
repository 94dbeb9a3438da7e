#include "Tesmora/queue/ProcessView.h"
#include "Tesmora/queue/ProcessingOptionsCard.h"
#include "Tesmora/queue/QueueToolbar.h"
#include "Tesmora/style/SwitchToggle.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/AppearanceScope.h"
#include "tests/support/ManualAnimationDriver.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What a toggle shows, rendered at a device pixel ratio.
QImage render(QWidget *widget, qreal dpr)
{
    QImage image(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(QColor(30, 30, 32));
    widget->render(&image);
    return image;
}

double lightness(QRgb pixel)
{
    return (0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel)) / 255.0;
}

// Inside a check box's square, in device pixels: the pixels whose lightness stands apart from
// the square's own (its median) by more than a quarter of the range. A plain square, of any
// colour, has none; a square with a mark in it has the mark's.
struct Inside {
    qsizetype pixels = 0;
    qsizetype marked = 0;
};

Inside inside(const QCheckBox *box, const QImage &image)
{
    QStyleOptionButton option;
    option.initFrom(box);
    QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // The border and its antialiasing are not the inside.
    square.adjust(3, 3, -3, -3);
    const qreal dpr = image.devicePixelRatio();
    const QRect pixels(square.topLeft() * dpr, square.size() * dpr);
    std::vector<double> values;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            values.push_back(lightness(image.pixel(x, y)));
    Inside result;
    result.pixels = qsizetype(values.size());
    if (values.empty())
        return result;
    std::vector<double> sorted = values;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    result.marked = std::count_if(values.begin(), values.end(), [&](double v) { return std::abs(v - median) > 0.25; });
    return result;
}

// The centre of the knob (the lightest pixels of the track) as a fraction of the track's width.
double knobAt(const SwitchToggle *toggle, const QImage &image)
{
    const qreal dpr = image.devicePixelRatio();
    const QRect track = toggle->trackRect();
    const QRect pixels(track.topLeft() * dpr, track.size() * dpr);
    double sum = 0;
    int count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (lightness(image.pixel(x, y)) > 0.9) {
                sum += x;
                ++count;
            }
        }
    }
    return count ? (sum / count - pixels.left()) / pixels.width() : -1;
}

class ToggleLookTest : public ScreenTest {
protected:
    ToggleLookTest()
    {
        TesmoraApp::applyAppearance(*qApp);
        QList<ImageItem> items = photos(3, ProcessStatus::analyzed);
        items[1].existingLatitude = 41.9;
        items[1].existingLongitude = 12.5;
        manager.setImageItems(items);
        view = std::make_unique<ProcessView>(manager, settings, ProcessView::TabSetter {});
        view->optionsCard()->setExpanded(true);
        showOnScreen(*view, { 1100, 800 });
        settle();
    }

    ~ToggleLookTest() override { view.reset(); }

    // The process-wide appearance goes back as it was once the screen has gone.
    AppearanceScope appearance;
    std::unique_ptr<ProcessView> view;
};

} // namespace

TEST_F(ToggleLookTest, ACheckedBoxCarriesATickNotJustAnotherColour)
{
    QCheckBox *selectAll = view->queueToolbar()->selectAllBox();
    QCheckBox *plain = new QCheckBox(QStringLiteral("Plain"), view.get());
    plain->show();
    settle();
    QPalette highContrast;
    highContrast.setColor(QPalette::Window, Qt::black);
    highContrast.setColor(QPalette::WindowText, Qt::white);
    highContrast.setColor(QPalette::Base, Qt::black);
    highContrast.setColor(QPalette::Text, Qt::white);
    highContrast.setColor(QPalette::Highlight, Qt::white);
    highContrast.setColor(QPalette::HighlightedText, Qt::black);
    const QPalette appPalette = QApplication::palette();

    for (const bool contrast : { false, true }) {
        if (contrast)
            QApplication::setPalette(highContrast);
        for (QCheckBox *box : { selectAll, plain }) {
            for (const qreal dpr : { 1.0, 2.0 }) {
                SCOPED_TRACE(
                    box->text().toStdString() + " at " + std::to_string(dpr) + (contrast ? " high contrast" : ""));
                box->setChecked(false);
                const Inside off = inside(box, render(box, dpr));
                box->setChecked(true);
                const Inside on = inside(box, render(box, dpr));
                ASSERT_GT(off.pixels, 0);
                EXPECT_EQ(off.marked, 0) << "an unticked box is plain inside";
                // A tick: a stroke across the square, neither a dot nor a filled square.
                EXPECT_GT(on.marked, on.pixels / 10) << on.marked << " of " << on.pixels;
                EXPECT_LT(on.marked, on.pixels / 2) << on.marked << " of " << on.pixels;
            }
        }
    }
    QApplication::setPalette(appPalette);
}

TEST_F(ToggleLookTest, TheOptionsSwitchesAreSwitchesWhoseKnobSlidesOver)
{
    ProcessingOptionsCard *card = view->optionsCard();
    for (QCheckBox *option : { card->keepExistingSwitch(), card->dateFillSwitch(), card->locationFillSwitch() }) {
        SCOPED_TRACE(option->text().toStdString());
        auto *toggle = qobject_cast<SwitchToggle *>(option);
        ASSERT_NE(toggle, nullptr) << "a switch-style toggle, not a check box";
        ASSERT_TRUE(toggle->isVisible());
        EXPECT_GT(toggle->trackRect().width(), toggle->trackRect().height() * 3 / 2);
        for (const qreal dpr : { 1.0, 2.0 }) {
            SCOPED_TRACE(dpr);
            toggle->setChecked(false);
            EXPECT_LT(knobAt(toggle, render(toggle, dpr)), 0.4);
            toggle->setChecked(true);
            const double on = knobAt(toggle, render(toggle, dpr));
            EXPECT_GT(on, 0.6);
        }
    }

    // The list's own boxes stay check boxes.
    EXPECT_EQ(qobject_cast<SwitchToggle *>(view->queueToolbar()->selectAllBox()), nullptr);
}

TEST_F(ToggleLookTest, ASwitchFollowsItsSettingAndSlidesAtTheAnimationsPace)
{
    auto *toggle = qobject_cast<SwitchToggle *>(view->optionsCard()->keepExistingSwitch());
    ASSERT_NE(toggle, nullptr);
    // The setting shows at once, also when it is changed elsewhere (signals blocked there).
    settings.setSkipExistingCoordinates(true);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->knobPosition(), 1.0);
    settings.setSkipExistingCoordinates(false);
    EXPECT_EQ(toggle->knobPosition(), 0.0);

    // A click slides the knob over in steps of real time, and stores the setting at once.
    ManualAnimationDriver driver;
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
    EXPECT_TRUE(settings.skipExistingCoordinates());
    EXPECT_LT(toggle->knobPosition(), 0.2);
    driver.advance(80);
    EXPECT_GT(toggle->knobPosition(), 0.2);
    EXPECT_LT(toggle->knobPosition(), 0.8);
    driver.advance(400);
    EXPECT_EQ(toggle->knobPosition(), 1.0);
    // The label takes clicks too.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, toggle->height() / 2));
    driver.advance(400);
    EXPECT_FALSE(settings.skipExistingCoordinates());
    EXPECT_EQ(toggle->knobPosition(), 0.0);
}
