/*
 * Checks that requests signalled by a ProcessView open the matching editor as a top-level window.
 * The tests emit the view's signals directly, in place of a click on a row or the toolbar, let the
 * event loop settle, then search the application's top-level widgets for a visible editor of the
 * expected type. The fixture queues three analyzed photos, the middle one with a position, and
 * closes leftover windows when a test ends.
 */
#include "Tesmora/mapeditors/InteractiveMapEditorView.h"
#include "Tesmora/queue/BatchEditPopover.h"
#include "Tesmora/queue/EditMetadataPopover.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "Tesmora/queue/ProcessView.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace {

// The queue screen answers its rows' and toolbar's requests with the editors themselves.
class QueueScreenEditorsTest : public ScreenTest {
protected:
    QueueScreenEditorsTest()
    {
        QList<ImageItem> queue = photos(3, ProcessStatus::analyzed);
        queue[1].latitude = 45.764;
        queue[1].longitude = 4.8357;
        queue[1].detectedPlace = QStringLiteral("Lyon");
        manager.setImageItems(queue);
        view = std::make_unique<ProcessView>(manager, settings, [](ActiveTab) {});
        showOnScreen(*view);
        settle();
        // Popover requests take a widget to attach to; the first button found in the view serves,
        // and the tests stop early if there is none.
        anchor = view->findChild<QPushButton *>();
    }

    ~QueueScreenEditorsTest() override
    {
        // An editor left open could turn up in the next test's search. It is closed here, in the
        // destructor's body, while the view and its manager still exist.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget != view.get())
                widget->close();
        }
        settle();
    }

    template <typename Shown> QList<Shown *> shown() const
    {
        QList<Shown *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // A closed editor can stay in the top-level list until it is deleted, so matching the
            // type alone could count it; the visibility test leaves it out.
            if (auto *typed = qobject_cast<Shown *>(widget); typed && typed->isVisible())
                found << typed;
        }
        return found;
    }

    const ImageItem &item(int i) const { return manager.imageItems().at(i); }

    std::unique_ptr<ProcessView> view;
    QPushButton *anchor = nullptr;
};

} // namespace

TEST_F(QueueScreenEditorsTest, EachRequestOpensItsEditorForTheRightItems)
{
    ASSERT_NE(anchor, nullptr);
    Q_EMIT view->editMetadataRequested(item(1).id(), anchor);
    settle();
    ASSERT_EQ(shown<EditMetadataPopover>().size(), 1);
    shown<EditMetadataPopover>().first()->close();
    settle();

    Q_EMIT view->editLocationRequested(item(1).id());
    settle();
    const QList<InteractiveMapEditorView *> sheets = shown<InteractiveMapEditorView>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.first()->item().id(), item(1).id());
    EXPECT_EQ(sheets.first()->windowModality(), Qt::WindowModal);
    // The sheet's thumbnail opens the preview of its photo.
    Q_EMIT sheets.first()->previewRequested(item(1).fileURL());
    settle();
    EXPECT_EQ(shown<ImagePreviewPopover>().size(), 1);
    sheets.first()->close();
    settle();

    Q_EMIT view->batchEditRequested({ item(0).id(), item(2).id() }, anchor);
    settle();
    EXPECT_EQ(shown<BatchEditPopover>().size(), 1);

    // An id no longer queued opens nothing.
    const QUuid gone = QUuid::createUuid();
    // Clears away the editors opened so far, so that the empty results below speak for the two
    // requests with the unknown id.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != view.get())
            widget->close();
    }
    settle();
    Q_EMIT view->editMetadataRequested(gone, anchor);
    Q_EMIT view->editLocationRequested(gone);
    settle();
    EXPECT_TRUE(shown<EditMetadataPopover>().isEmpty());
    EXPECT_TRUE(shown<InteractiveMapEditorView>().isEmpty());
}

TEST_F(QueueScreenEditorsTest, TheEditPopoversMapButtonOpensThePinEditor)
{
    ASSERT_NE(anchor, nullptr);
    Q_EMIT view->editMetadataRequested(item(1).id(), anchor);
    settle();
    ASSERT_EQ(shown<EditMetadataPopover>().size(), 1);
    // Emitted by the popover, not the view: this covers the second route to the map editor, which
    // must arrive at the same item.
    Q_EMIT shown<EditMetadataPopover>().first()->openMapRequested(item(1).id());
    settle();
    const QList<InteractiveMapEditorView *> sheets = shown<InteractiveMapEditorView>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.first()->item().id(), item(1).id());
}
