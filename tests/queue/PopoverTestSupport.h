#pragma once

#include "Tesmora/presentation/SegmentedControl.h"
#include "tests/support/ScreenTest.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// A popover's test: a shown window with a button to anchor it to, over the screen fixture.
class PopoverTest : public ScreenTest {
protected:
    PopoverTest()
        : anchor(new QPushButton(QStringLiteral("Edit"), &host))
    {
        auto *layout = new QVBoxLayout(&host);
        layout->addWidget(anchor);
        layout->addStretch();
        showOnScreen(host, { 500, 400 });
        // Active before any popup opens: a late activation change would close it again.
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        settle();
    }

    static void click(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    static void choose(SegmentedControl *picker, int code) { click(picker->segment(code)); }

    static QStringList segments(const SegmentedControl *picker)
    {
        QStringList texts;
        for (int i = 0; i < picker->count(); ++i)
            texts << picker->segment(i)->text();
        return texts;
    }

    QWidget host;
    QPushButton *anchor;
};
