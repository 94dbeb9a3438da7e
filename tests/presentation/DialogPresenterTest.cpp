/*
 * Drives message boxes, file choosers, popovers and sheets through real widgets and checks what
 * reaches the caller's callback. The tests share one shape: ask, look at the open dialog, click or
 * reject, call settle(), then compare the answers. Tests on DialogPresenterTest use the real
 * dialogs, while the plain ScreenTest case queues its answers beforehand and reads back the
 * recorded requests. Popover placement is tested separately as pure geometry, with no window.
 */
#include "Tesmora/presentation/DialogPresenter.h"
#include "Tesmora/presentation/Popover.h"
#include "Tesmora/presentation/Sheet.h"
#include "tests/support/ScreenTest.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class DialogPresenterTest : public ScreenTest {
protected:
    DialogPresenterTest()
    {
        // The window has to be on screen first, because the dialogs opened over it are later found
        // by their visibility.
        showOnScreen(window, { 600, 400 });
        // The tests here face the real dialogs.
        DialogPresenter::setInstance(nullptr);
    }

    // Returns the first visible top-level widget of the type asked for, or nullptr. Checking
    // visibility skips a dialog that is closed but not yet deleted, so the same call also serves
    // to show that a box has gone.
    template <typename Dialog> Dialog *openDialog() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Matches the whole button text exactly and gives nullptr when no button has it, so callers
    // must pass the label just as it was requested.
    QPushButton *button(QMessageBox *box, const QString &text) const
    {
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == text)
                return qobject_cast<QPushButton *>(b);
        }
        return nullptr;
    }

    QWidget window;
};

} // namespace

TEST_F(DialogPresenterTest, ConfirmationOpensWithoutBlockingAndAnswersOnce)
{
    struct Case {
        const char *click; // the button pressed, or nullptr for Escape
        bool expected;
    };
    for (const Case c : { Case { "Overwrite", true }, Case { "Cancel", false }, Case { nullptr, false } }) {
        SCOPED_TRACE(c.click ? c.click : "Escape");
        // Answers are collected in a list rather than a bool so that a missing or a repeated
        // callback shows up: only a list of exactly one entry passes.
        QList<bool> answers;
        // The markup in both texts is deliberate: with automatic text detection Qt would render
        // it, which the plain text checks below rule out. The closing true goes with the
        // destructive role expected of the accept button.
        DialogPresenter::instance().confirm(&window,
            { QStringLiteral("Overwrite <b>3</b> originals?"), QStringLiteral("<i>a.jpg</i> and 2 more"),
                QStringLiteral("Overwrite"), QStringLiteral("Cancel"), true },
            [&](bool confirmed) { answers.append(confirmed); });
        // The call has returned with the box open: nothing waited in a nested loop.
        QMessageBox *box = openDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(answers.isEmpty());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), &window);
        // Outside texts are never rich text.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The label is found by the object name Qt gives it inside QMessageBox. That name is not
        // part of Qt's public interface, so a null result here may mean a changed Qt rather than a
        // missing text.
        auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        // The destructive button is marked and is not the default.
        QPushButton *overwrite = button(box, QStringLiteral("Overwrite"));
        ASSERT_NE(overwrite, nullptr);
        EXPECT_EQ(box->buttonRole(overwrite), QMessageBox::DestructiveRole);
        EXPECT_EQ(box->defaultButton(), button(box, QStringLiteral("Cancel")));

        if (c.click)
            QTest::mouseClick(button(box, QString::fromLatin1(c.click)), Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Escape);
        // The answer and the disappearance of the box are both checked only after settle(), since
        // neither has to be complete when the click returns.
        settle();
        EXPECT_EQ(answers, QList<bool> { c.expected });
        EXPECT_EQ(openDialog<QMessageBox>(), nullptr);
    }
}

TEST_F(DialogPresenterTest, AnAnswerForAWidgetThatHasGoneIsDropped)
{
    // The asker is a child of the window, so it can be deleted while the window stays. The box has
    // to outlive it: the test still clicks a button in the box afterwards, which would use a
    // dangling pointer if the asker owned the box.
    auto *asker = new QWidget(&window);
    bool answered = false;
    DialogPresenter::instance().confirm(
        asker, { QStringLiteral("Clear?"), {}, QStringLiteral("Clear") }, [&](bool) { answered = true; });
    QMessageBox *box = openDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    delete asker;
    QTest::mouseClick(button(box, QStringLiteral("Clear")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(answered);
}

TEST_F(DialogPresenterTest, FilesAndFoldersAreChosenTogether)
{
    // The album ends up with three visible entries, a.jpg, b.jpg and inner, plus one hidden file
    // that the dialog's filter must leave out.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("album/inner")));
    photo(QStringLiteral("album/a.jpg"));
    photo(QStringLiteral("album/b.jpg"));
    photo(QStringLiteral("album/.hidden.jpg"));
    const QString album = dir.filePath(QStringLiteral("album"));

    QList<QList<QUrl>> answers;
    DialogPresenter::ChooserRequest request;
    request.title = QStringLiteral("Choose Images or Folders");
    request.acceptLabel = QStringLiteral("Add");
    request.kind = DialogPresenter::ChooserKind::filesAndFolders;
    request.directory = album;
    DialogPresenter::instance().choose(&window, request, [&](const QList<QUrl> &urls) { answers.append(urls); });
    auto *dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), request.title);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Add"));
    EXPECT_FALSE(dialog->filter() & QDir::Hidden);

    // Select a file and a folder in the list the user sees.
    auto *model = dialog->findChild<QFileSystemModel *>();
    ASSERT_NE(model, nullptr);
    // The folder shows in the list or in the detail view, whichever the dialog uses.
    QAbstractItemView *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    if (!list || !list->isVisible())
        list = dialog->findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    // QFileSystemModel reads a directory in the background, so the rows arrive some time after the
    // dialog opens. Selecting before the three visible entries are there could fail, hence the
    // wait of up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(album)) >= 3; }, 5000));
    // Anything the dialog had selected by itself would otherwise be added to the two entries
    // chosen here and spoil the final comparison.
    list->clearSelection();
    for (const QString &name : { QStringLiteral("a.jpg"), QStringLiteral("inner") }) {
        QModelIndex index = model->index(album + QLatin1Char('/') + name);
        ASSERT_TRUE(index.isValid());
        // The views show the model through the dialog's own proxy, if it has one.
        if (list->model() != model) {
            // A selection model accepts only indexes of the model its view shows. An index taken
            // straight from the file system model has to be mapped through the proxy first, or the
            // selection would not take effect.
            const auto *proxy = qobject_cast<const QAbstractProxyModel *>(list->model());
            ASSERT_NE(proxy, nullptr);
            index = proxy->mapFromSource(index);
        }
        // Rows extends the selection over all columns, which matters in the detail view, where one
        // entry spans several cells.
        list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    // The accept button is looked up by role, so the search does not depend on the label that the
    // request replaced.
    QPushButton *add = nullptr;
    for (QAbstractButton *b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
            add = qobject_cast<QPushButton *>(b);
    }
    ASSERT_NE(add, nullptr);
    // A disabled button would ignore the click. Being enabled also shows that the dialog accepts a
    // file and a folder selected together.
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    // Both entries must arrive in a single answer, not one callback for each.
    ASSERT_EQ(answers.size(), 1);
    QStringList chosen;
    for (const QUrl &url : answers[0])
        chosen << url.toLocalFile();
    // Sorting makes the comparison independent of the order in which the dialog reports the
    // selection.
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList { album + QStringLiteral("/a.jpg"), album + QStringLiteral("/inner") }));
}

TEST_F(DialogPresenterTest, CancellingAChooserAnswersNothingChosen)
{
    QList<QList<QUrl>> answers;
    DialogPresenter::ChooserRequest request;
    request.kind = DialogPresenter::ChooserKind::folder;
    request.directory = dir.path();
    DialogPresenter::instance().choose(&window, request, [&](const QList<QUrl> &urls) { answers.append(urls); });
    auto *dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(answers.isEmpty());
    dialog->reject();
    settle();
    // Cancelling still calls back once, with an empty list. The expected value is therefore a list
    // holding one empty list, which differs from no answer at all.
    EXPECT_EQ(answers, QList<QList<QUrl>> { {} });
}

TEST_F(ScreenTest, ScriptedDialogsAnswerAfterTheCallReturnsAndRecordTheRequests)
{
    // Scripted answers are queued before the requests that use them. Both differ from the initial
    // values of chosen and confirmed, so the checks before settle() show that no callback has run
    // yet, and those after it that both have.
    dialogs.nextChosen({ QStringLiteral("/photos/a.jpg") });
    dialogs.nextAnswer(true);
    QWidget asker;
    QList<QUrl> chosen;
    bool confirmed = false;
    DialogPresenter::ChooserRequest request;
    request.title = QStringLiteral("Choose");
    DialogPresenter::Confirmation question;
    question.title = QStringLiteral("Sure?");
    DialogPresenter::instance().choose(&asker, request, [&](const QList<QUrl> &urls) { chosen = urls; });
    DialogPresenter::instance().confirm(&asker, question, [&](bool answer) { confirmed = answer; });
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_FALSE(confirmed);
    settle();
    EXPECT_EQ(chosen, QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")) });
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(dialogs.chooserRequests().size(), 1);
    EXPECT_EQ(dialogs.chooserRequests()[0].title, QStringLiteral("Choose"));
    ASSERT_EQ(dialogs.confirmations().size(), 1);
    EXPECT_EQ(dialogs.confirmations()[0].title, QStringLiteral("Sure?"));
    // Nothing may be left in the queue: each scripted answer was used by a request.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

// The popover is centred on its anchor with a gap of 6, then pushed inside the screen. In the
// first case x is 400 + 50 - 150 = 300 and y is 100 + 30 + 6 = 136. In the second, 736 + 200 would
// pass the bottom at 800, so y becomes 700 - 6 - 200 = 494. In the last, x would be 830 and is
// held at 1000 - 300 = 700.
TEST(Popover, SitsBelowItsAnchorOrAboveWhenThereIsNoRoomAndStaysOnScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(300, 200);
    struct Case {
        QRect anchor;
        QPoint expected;
    } cases[] = {
        { { 400, 100, 100, 30 }, { 300, 136 } }, // centred below
        { { 400, 700, 100, 30 }, { 300, 494 } }, // above: no room below
        { { 0, 100, 40, 30 }, { 0, 136 } }, // pushed in from the left edge
        { { 960, 100, 40, 30 }, { 700, 136 } }, // and from the right
    };
    for (const Case &c : cases)
        EXPECT_EQ(Popover::placement(c.anchor, size, screen), QRect(c.expected, size));
}

// The size is first cut to the available area, then below is tried, then above. When neither side
// has room, the popover ends at the area's bottom edge: for the 340 by 660 case on the small
// screen, the area ends at 27 + 673 = 700, so y is 700 - 660 = 40, although this covers the
// anchor.
TEST(Popover, IsNeverLargerThanTheAvailableAreaAndKeepsToItsSideOfTheAnchor)
{
    const QRect large(0, 0, 1600, 1000);
    // A small screen with a panel along its top.
    const QRect small(0, 27, 1024, 673);
    const QSize preview(1200, 950);
    const QSize edit(340, 420);
    struct Case {
        QRect available;
        QRect anchor;
        QSize size;
        QRect expected;
    } cases[] = {
        // A big picture's preview from a bottom row and from the third row: it fits on neither
        // side, so it stands inside the area, over its anchor.
        { large, { 20, 900, 50, 50 }, preview, { 0, 50, 1200, 950 } },
        { large, { 20, 300, 50, 50 }, preview, { 0, 50, 1200, 950 } },
        { large, { 1400, 960, 24, 24 }, edit, { 1242, 534, 340, 420 } }, // above a bottom row
        // On the small screen the preview takes the whole area, below the panel.
        { small, { 20, 600, 50, 50 }, preview, { 0, 27, 1024, 673 } },
        { small, { 500, 40, 24, 24 }, edit, { 342, 70, 340, 420 } }, // below a top row
        { small, { 500, 660, 24, 24 }, edit, { 342, 234, 340, 420 } }, // above a bottom row
        { small, { 500, 300, 24, 24 }, { 340, 660 }, { 342, 40, 340, 660 } }, // room on neither side
    };
    for (const Case &c : cases) {
        const QRect placed = Popover::placement(c.anchor, c.size, c.available);
        EXPECT_EQ(placed, c.expected) << c.anchor.y() << " on " << c.available.height();
        // Checked apart from the exact rectangle, so that an expected value mistyped in the table
        // cannot let a popover leave the area.
        EXPECT_TRUE(c.available.contains(placed));
    }
}

TEST_F(ScreenTest, PopoverIsAPopupDeletedOnceClosed)
{
    QWidget window;
    showOnScreen(window, { 400, 300 });
    auto *anchor = new QPushButton(QStringLiteral("Edit"), &window);
    anchor->show();
    // A QPointer becomes null when its object is destroyed, which is how the test sees the
    // deletion after closing. A plain pointer would be left dangling.
    QPointer<Popover> popover = new Popover(anchor);
    new QLabel(QStringLiteral("Inside"), popover);
    bool closed = false;
    QObject::connect(popover, &Popover::closed, [&] { closed = true; });
    popover->popup();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags() & Qt::Popup);
    // Both values are global coordinates, since a popup is a window of its own; the anchor's lower
    // edge must be mapped before they can be compared.
    EXPECT_GE(popover->y(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    QTest::keyClick(popover, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(popover);

    // The sheet is given the button but must attach to the button's top-level window, because
    // window modality blocks a whole window and not a single control.
    QPointer<Sheet> sheet = new Sheet(anchor);
    EXPECT_EQ(sheet->parentWidget(), &window);
    sheet->open();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    settle();
    EXPECT_FALSE(sheet);
}
