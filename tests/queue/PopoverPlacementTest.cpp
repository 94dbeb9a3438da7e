#include "Tesmora/presentation/SegmentedControl.h"
#include "Tesmora/queue/BatchEditPopover.h"
#include "Tesmora/queue/EditMetadataPopover.h"
#include "Tesmora/queue/ExplanationWhyButton.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "tests/support/ScreenTest.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

// Each popover of the queue screen opened from a button at the top and at the bottom of a window
// that fills the screen, then made to grow as a user makes it grow. Run by ctest on offscreen
// screens of 1600 × 1000, 1024 × 700 and 800 × 600 (tests/support/screens).
class PopoverPlacementTest : public ScreenTest {
protected:
    PopoverPlacementTest()
    {
        available = QGuiApplication::primaryScreen()->availableGeometry();
        host.setWindowFlag(Qt::FramelessWindowHint);
        host.move(available.topLeft());
        showOnScreen(host, available.size());
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        settle();
    }

    // Where a row's button stands: near the window's top or its bottom edge.
    QRect anchorGeometry(bool bottom) const
    {
        const QSize size(60, 24);
        return { QPoint(host.width() / 3, bottom ? host.height() - size.height() - 8 : 8), size };
    }

    QPushButton *button(bool bottom)
    {
        auto *anchor = new QPushButton(QStringLiteral("Edit"), &host);
        anchor->setGeometry(anchorGeometry(bottom));
        anchor->show();
        lastAnchor = anchor;
        return anchor;
    }

    static QRect globalRect(const QWidget *widget) { return { widget->mapToGlobal(QPoint(0, 0)), widget->size() }; }

    // Inside the screen's available area, and clear of its anchor whenever one side has room.
    void expectPlaced(const Popover &popover, const QWidget &anchor, const std::string &what) const
    {
        const QRect placed = popover.geometry();
        const QRect at = globalRect(&anchor);
        EXPECT_TRUE(available.contains(placed)) << what << ": " << describe(placed) << " on " << describe(available);
        const bool roomBelow = available.bottom() - at.bottom() > placed.height();
        const bool roomAbove = at.top() - available.top() > placed.height();
        if (roomBelow || roomAbove) {
            EXPECT_FALSE(placed.intersects(at)) << what << ": " << describe(placed) << " covers " << describe(at);
        }
        // What the popover had no room for scrolls, with its bar on the screen.
        for (const QScrollArea *area : popover.findChildren<QScrollArea *>()) {
            if (!area->isVisible() || !area->widget())
                continue;
            const bool taller = area->widget()->height() > area->viewport()->height();
            EXPECT_EQ(area->verticalScrollBar()->isVisible(), taller) << what;
            if (taller) {
                EXPECT_TRUE(available.contains(globalRect(area->verticalScrollBar()))) << what;
            }
        }
    }

    static std::string describe(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }

    QWidget host;
    QRect available;
    QPointer<QWidget> lastAnchor;
};

TEST_F(PopoverPlacementTest, EveryPopoverStaysOnScreenBesideItsAnchorAfterItGrows)
{
    ImageItem item = queuedItem(QStringLiteral("IMG_0001.jpg"));
    manager.setImageItems({ item });
    const QSet<QUuid> ids { item.id() };
    QString reasoning;
    for (int i = 0; i < 12; ++i)
        reasoning += QStringLiteral("The poster on the wall announces a concert in the spring of 1991. ");
    // A model that writes pages: taller than any screen.
    const QString pages = QString(reasoning).repeated(20);
    const auto explain = [&](bool bottom, const QString &text) {
        auto *why = new ExplanationWhyButton(QStringLiteral("Date Explanation"), text, &host);
        why->move(anchorGeometry(bottom).topLeft());
        why->show();
        lastAnchor = why;
        why->showPopover();
        return why->popover();
    };

    struct Case {
        const char *name;
        // Opens the popover from a button near the bottom or the top; then makes it grow.
        std::function<Popover *(bool bottom)> open;
        std::function<void(Popover *)> grow;
    };
    const Case cases[] = {
        { "edit",
            [&](bool bottom) { return EditMetadataPopover::open(button(bottom), manager, settings, item.id()); },
            [](Popover *popover) {
                auto *edit = static_cast<EditMetadataPopover *>(popover);
                edit->dateActionPicker()->segment(EditMetadataPopover::saveDate)->click();
                edit->locationActionPicker()->segment(EditMetadataPopover::saveCoords)->click();
            } },
        { "batch edit",
            [&](bool bottom) { return BatchEditPopover::open(button(bottom), manager, settings, ids); },
            [](Popover *popover) {
                auto *batch = static_cast<BatchEditPopover *>(popover);
                batch->dateActionPicker()->segment(BatchEditPopover::setDate)->click();
                batch->locationActionPicker()->segment(BatchEditPopover::setCoordinates)->click();
            } },
        { "explanation", [&](bool bottom) { return explain(bottom, reasoning); }, [](Popover *) {} },
        { "explanation of pages", [&](bool bottom) { return explain(bottom, pages); }, [](Popover *) {} },
    };
    for (const Case &c : cases) {
        for (const bool bottom : { false, true }) {
            const std::string what = std::string(c.name) + (bottom ? " at the bottom" : " at the top");
            QPointer<Popover> popover = c.open(bottom);
            ASSERT_NE(popover, nullptr) << what;
            settle();
            const QSize before = popover->size();
            c.grow(popover);
            settle();
            ASSERT_TRUE(popover) << what;
            if (!std::string(c.name).starts_with("explanation")) {
                EXPECT_GT(popover->height(), before.height()) << what << " did not grow";
            }
            ASSERT_TRUE(lastAnchor);
            expectPlaced(*popover, *lastAnchor, what);
            popover->close();
            settle();
        }
    }
}

TEST_F(PopoverPlacementTest, PreviewOfATallPictureStaysOnScreenWithItsScrollBarsInReach)
{
    // Taller than any of the screens: its area asks for 1200 × 900 once the picture is there.
    const ImageItem tall = photo(QStringLiteral("tall.jpg"), ProcessStatus::analyzed, { 1500, 3000 });
    for (const bool bottom : { false, true }) {
        const std::string what = bottom ? "preview at the bottom" : "preview at the top";
        QPushButton *anchor = button(bottom);
        QPointer<ImagePreviewPopover> preview = new ImagePreviewPopover(tall.fileURL(), anchor);
        preview->popup();
        // Placed first with its small loading view; the picture arrives after it is shown.
        ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
        ASSERT_EQ(preview->state(), ImagePreviewPopover::State::shown) << what;
        settle();
        expectPlaced(*preview, *anchor, what);

        // Zoomed in, it asks for more again; zoomed out, it gives the room back.
        for (int i = 0; i < 4; ++i)
            preview->zoomIn();
        settle();
        expectPlaced(*preview, *anchor, what + " zoomed in");
        QScrollArea *area = preview->scrollArea();
        const QSize box = area->widget()->size();
        // Twice 450 × 900: taller than the area on every screen.
        ASSERT_GT(box.height(), area->viewport()->height()) << what;
        EXPECT_TRUE(area->verticalScrollBar()->isVisible()) << what;
        EXPECT_TRUE(available.contains(globalRect(area->verticalScrollBar()))) << what;
        if (area->horizontalScrollBar()->isVisible()) {
            EXPECT_TRUE(available.contains(globalRect(area->horizontalScrollBar()))) << what;
        }

        preview->resetZoom();
        for (int i = 0; i < 3; ++i)
            preview->zoomOut();
        settle();
        expectPlaced(*preview, *anchor, what + " zoomed out");
        // 25% of 1500 × 3000 asks for 400 × 750 (the least width): only a short screen bounds it.
        const QSize wanted = ImagePreviewPopover::scrollAreaMaximum(QSize(1500, 3000), 0.25);
        EXPECT_EQ(area->width(), wanted.width()) << what;
        EXPECT_LE(area->height(), wanted.height()) << what;
        preview->close();
        settle();
        EXPECT_FALSE(preview);
    }
}

// A change the layout makes reaches the popover as a layout request, a resize by code only as a
// resize: either way it ends where `placement` puts its new size, with a layout of fixed size and
// without.
TEST_F(PopoverPlacementTest, APopoverWhoseSizeChangesWhileShownStandsWhereItsNewSizeBelongs)
{
    // The content: a part of fixed size, a wrapped text, and a part shown only on request.
    struct Content {
        QWidget *part;
        QLabel *text;
        QWidget *extra;
    };
    struct Change {
        const char *name;
        std::function<void(Popover *, const Content &)> apply;
        // Only a layout that leaves the popover's size free lets its owner resize it.
        bool freeLayoutOnly = false;
    };
    const Change changes[] = {
        { "a part grows", [](Popover *, const Content &c) { c.part->setFixedHeight(260); } },
        { "a part shrinks", [](Popover *, const Content &c) { c.part->setFixedHeight(40); } },
        { "a part grows wider", [](Popover *, const Content &c) { c.part->setFixedWidth(420); } },
        { "a hidden part shows", [](Popover *, const Content &c) { c.extra->show(); } },
        { "a wrapped text grows",
            [](Popover *, const Content &c) { c.text->setText(QStringLiteral("A longer text. ").repeated(60)); } },
        { "its owner resizes it",
            [](Popover *popover, const Content &) { popover->resize(popover->size() + QSize(80, 120)); }, true },
    };
    for (const bool fixed : { true, false }) {
        for (const Change &change : changes) {
            if (fixed && change.freeLayoutOnly)
                continue;
            for (const bool bottom : { false, true }) {
                const std::string what = std::string(change.name) + (fixed ? " in a layout of fixed size" : "")
                    + (bottom ? " at the bottom" : " at the top");
                QPushButton *anchor = button(bottom);
                QPointer<Popover> popover = new Popover(anchor);
                auto *layout = new QVBoxLayout(popover);
                if (fixed)
                    layout->setSizeConstraint(QLayout::SetFixedSize);
                const Content content { new QWidget(popover), new QLabel(QStringLiteral("Inside"), popover),
                    new QWidget(popover) };
                content.part->setFixedSize(240, 120);
                content.text->setWordWrap(true);
                content.extra->setFixedSize(200, 90);
                content.extra->hide();
                layout->addWidget(content.part);
                layout->addWidget(content.text);
                layout->addWidget(content.extra);
                popover->popup();
                settle();
                const QSize before = popover->size();

                change.apply(popover, content);
                settle();
                ASSERT_TRUE(popover) << what;
                EXPECT_NE(popover->size(), before) << what;
                EXPECT_EQ(describe(popover->geometry()),
                    describe(Popover::placement(globalRect(anchor), popover->size(), available)))
                    << what;
                expectPlaced(*popover, *anchor, what);
                popover->close();
                settle();
            }
        }
    }
}

} // namespace
