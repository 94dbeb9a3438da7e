/*
 * Drives a queue list and its toolbar in a window on screen by clicks, key strokes, menus and
 * scrolling, then checks both the row widgets and the items held by the manager. A test fills the
 * manager first and then calls makeList(), which builds toolbar and list on that manager and the
 * fixture's settings. Input goes through the widgets and comes back out of manager.imageItems(),
 * while outside changes go into the manager and are looked for in the rows. The helpers settle the
 * window after they act, so a test can read the widgets right away. Row pointers belong to the
 * list and are looked up by item id, so a queue position means another item once one is removed.
 */
#include "Tesmora/queue/QueueListView.h"

#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/presentation/FileReveal.h"
#include "Tesmora/presentation/QueueModel.h"
#include "Tesmora/presentation/ThumbnailLoader.h"
#include "Tesmora/queue/ExplanationWhyButton.h"
#include "Tesmora/queue/ImagePreviewPopover.h"
#include "Tesmora/queue/QueueRowView.h"
#include "Tesmora/queue/QueueToolbar.h"
#include "Tesmora/queue/RowButton.h"
#include "tests/support/FakeThumbnailSource.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LocaleScope.h"
#include "tests/support/ScreenTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <memory>

namespace {

// The window owns the toolbar and the list through Qt's parent-child tree. The two raw pointers to
// them are therefore valid only between makeList() and the moment the window is reset.
class QueueListTest : public ScreenTest {
protected:
    ~QueueListTest() override
    {
        // A test may have closed the thumbnail source while decodes were running. Opening it lets
        // them go on before the list that asked for them is destroyed.
        thumbnails->open();
        window.reset();
    }

    // Builds the window afresh from whatever the manager holds at the time. A second call would
    // destroy the earlier window with its list and toolbar, so references from the first call must
    // not be kept. The default size is wide enough for the row's buttons to be clicked in the
    // tests below.
    QueueListView &makeList(QSize size = { 1000, 600 }, CacheManager *cache = nullptr)
    {
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        // The list is created without a parent and handed over by addWidget() below, which makes
        // it a child of the window. From then on it must not be deleted by hand.
        list = new QueueListView(manager, settings, thumbnails);
        if (cache)
            list->useResultCache(*cache);
        // A cache passed in is set before the toolbar is built and the window shown, so the very
        // first rows already ask that cache. Without one the list keeps the cache it uses by
        // itself.
        toolbar = new QueueToolbar(*list, manager);
        column->addWidget(toolbar);
        // The stretch factor gives the spare height to the list, and the toolbar keeps its own.
        // How many rows are on screen therefore follows from the window size.
        column->addWidget(list, 1);
        showOnScreen(*window, size);
        settle();
        return *list;
    }

    // Goes from queue position to item id to widget, so it finds the row even when widgets have
    // been handed to other items. Call it again after a change instead of keeping the pointer,
    // unless the test is about that very widget.
    QueueRowView *row(qsizetype index) const { return list->rowView(manager.imageItems().at(index).id()); }
    const ImageItem &item(qsizetype index) const { return manager.imageItems().at(index); }

    // Edits a copy and sets the whole list back, so the edit arrives as a new list and not as a
    // change to one item. The item keeps its id, which is how its row is found again afterwards.
    void change(qsizetype index, const std::function<void(ImageItem &)> &edit)
    {
        QList<ImageItem> items = manager.imageItems();
        edit(items[index]);
        manager.setImageItems(items);
        settle();
    }

    static void click(QAbstractButton *button)
    {
        // ASSERT leaves only this helper, not the calling test, which goes on with the click
        // undone. Checking both states first makes the failure name the button's state rather than
        // some later effect that did not come.
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    // The one action of the context menu that `button` opens.
    static void triggerContextMenu(QWidget *button, const QString &action)
    {
        // The signal is emitted directly, without a right click, and the popup is looked up in the
        // very next line. That works only while the handler opens its menu without blocking; a
        // menu run with exec() would not return here until it was closed.
        Q_EMIT button->customContextMenuRequested(button->rect().center());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), action);
        menu->actions().first()->trigger();
        // Triggering an action from code does not close its menu, so it is closed by hand. Left
        // open, it would stay the active popup and take the input meant for the window.
        menu->close();
        settle();
    }

    // Shared rather than owned by one list, because a test can build a second list on the same
    // source and the fixture still has to open it at the end.
    std::shared_ptr<FakeThumbnailSource> thumbnails = std::make_shared<FakeThumbnailSource>();
    std::unique_ptr<QWidget> window;
    QueueListView *list = nullptr;
    QueueToolbar *toolbar = nullptr;
};

// An item with both halves filled in: a parsed date with its text, and a place with coordinates.
// Date saving is switched on here, and the location's save flag is left as queuedItem() made it.
// Tests change single fields from this state, so a new value here reaches many expectations.
ImageItem reviewed(const QString &name, ProcessStatus status = ProcessStatus::analyzed)
{
    ImageItem item = queuedItem(name, status);
    item.detectedDateString = QStringLiteral("1991-05-01");
    item.detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
    // The tags are deliberate. A label that took the text for rich text would swallow them, and
    // the comparisons with the full string would still pass, which is why tests also check the
    // text format.
    item.dateExplanation = QStringLiteral("The <b>poster</b> says 1991");
    item.dateCertainty = 90;
    item.saveDate = true;
    item.detectedPlace = QStringLiteral("Rome <i>centre</i>");
    item.locationExplanation = QStringLiteral("domes");
    item.locationCertainty = 40;
    item.latitude = 41.9;
    item.longitude = 12.5;
    return item;
}

} // namespace

// One item with results and one still waiting are compared first. The waiting one then goes
// through a running and a failed state, while the list's model is watched for which row it reports
// as changed.
TEST_F(QueueListTest, RowShowsTheItemAndFollowsItsStatusAlone)
{
    manager.setImageItems(
        { reviewed(QStringLiteral("a.jpg")), queuedItem(QStringLiteral("b.jpg"), ProcessStatus::pending) });
    makeList();
    QueueRowView *a = row(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fileNameLabel()->label(), QStringLiteral("a.jpg"));
    EXPECT_EQ(a->statusBadge()->label(), QStringLiteral("AI Analysis Done"));
    EXPECT_EQ(a->dateButton()->label(), QStringLiteral("1991-05-01"));
    EXPECT_TRUE(a->dateWhyButton()->isVisible());
    EXPECT_EQ(a->dateCertaintyBadge()->label(), QStringLiteral("90%"));
    EXPECT_TRUE(a->saveDateSwitch()->isVisible());
    EXPECT_FALSE(a->restoreDateButton()->isVisible());
    EXPECT_EQ(a->placeButton()->label(), QStringLiteral("Rome <i>centre</i>"));
    EXPECT_FALSE(a->inheritedBadge()->isVisible());
    // The item has no coordinates of its own from before, so there is nothing to compare with and
    // one line is enough. The values are padded to four decimals: 41.9 becomes 41.9000.
    EXPECT_EQ(a->coordinateLineCount(), 1);
    EXPECT_EQ(a->coordinateLabel(0)->label(), QStringLiteral("Coords:"));
    EXPECT_EQ(a->coordinateButton(0)->label(), QStringLiteral("41.9000, 12.5000"));

    QueueRowView *b = row(1);
    EXPECT_EQ(b->dateButton()->label(), QStringLiteral("Pending..."));
    EXPECT_FALSE(b->saveDateSwitch()->isVisible());
    EXPECT_TRUE(b->placeText()->isVisible());
    EXPECT_FALSE(b->placeButton()->isVisible());
    EXPECT_EQ(b->placeText()->textFormat(), Qt::PlainText);

    // A status change reaches its own row only.
    QSignalSpy aChanged(&list->model(), &QAbstractItemModel::dataChanged);
    manager.updateItemStatus(1, ProcessStatus::callingAPI);
    settle();
    // The first argument of dataChanged is the top-left index. One signal with row 1 in it means
    // that row 0 was not reported along with it.
    ASSERT_EQ(aChanged.count(), 1);
    EXPECT_EQ(aChanged.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(b->statusBadge()->label(), QStringLiteral("Analyzing with AI"));
    EXPECT_FALSE(b->actionBar()->isVisible());
    EXPECT_FALSE(b->dateButton()->isEnabled());

    // A failure shows its text as plain, selectable text and makes the row taller.
    const int before = list->rowTop(1) + 0;
    // Taken while the row has no error text yet, so the growth measured below comes from the error
    // label.
    const int heightBefore = list->contentHeight();
    // The status goes first because change() starts from a copy of the manager's list, which by
    // then holds the failed status. Its settle() covers both steps.
    manager.updateItemStatus(1, ProcessStatus::failed);
    change(1, [](ImageItem &it) { it.errorMessage = QStringLiteral("<b>HTTP 500</b>: server said no"); });
    b = row(1);
    EXPECT_TRUE(b->errorLabel()->isVisible());
    EXPECT_EQ(b->errorLabel()->text(), QStringLiteral("<b>HTTP 500</b>: server said no"));
    EXPECT_EQ(b->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(b->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The row grows downwards: its top stays where it was, and only the content below it is pushed
    // on.
    EXPECT_EQ(list->rowTop(1), before);
    EXPECT_GT(list->contentHeight(), heightBefore);
}

TEST_F(QueueListTest, ARowShownBeforeTheCacheIsOpenLearnsItsAnswerOnceItIs)
{
    // The store's opening is held up: it takes an earlier cache file over, for which it waits
    // on another program's transaction.
    const QString store = dir.filePath(QStringLiteral("data/metadata_cache.sqlite"));
    const QString legacy = dir.filePath(QStringLiteral("data/metadata_cache.json"));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    {
        // Opened and closed in its own scope, so that the database file exists before the second
        // connection below locks it.
        CacheManager create(store);
    }
    {
        QFile file(legacy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The old file maps a cache hash to its result. The key is the hash given to the first
        // item below, so that item's answer can only come from taking this file over.
        file.write(R"({"hash-b":{"place":"Rome"}})");
    }
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(store).constData(), &other), SQLITE_OK);
    // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would take no lock until its
    // first statement, and the cache could open before the rows are checked.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto cache = std::make_unique<CacheManager>(store, legacy);

    ImageItem cached = reviewed(QStringLiteral("b.jpg"));
    cached.cacheHash = QStringLiteral("hash-b");
    // The second item gets no cache hash here and serves as the counter-check: its row must go on
    // offering removal after the cache has opened.
    manager.setImageItems({ cached, reviewed(QStringLiteral("c.jpg")) });
    makeList({ 1000, 600 }, cache.get());
    // The lock is still held, so the row has no answer yet. It then offers removal, as it does for
    // an item without a cached result.
    EXPECT_FALSE(cache->isOpen());
    EXPECT_FALSE(row(0)->clearCacheButton()->isVisible());
    EXPECT_TRUE(row(0)->removeButton()->isVisible());

    // Ending the transaction frees the lock, and the waiting cache can go on opening.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Nothing in the test tells the row to look again; the cache's opening has to reach it. The
    // condition is polled for up to ten seconds and finds the row anew each time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row(0)->clearCacheButton()->isVisible(); }, 10000));
    EXPECT_FALSE(row(0)->removeButton()->isVisible());
    EXPECT_FALSE(row(1)->clearCacheButton()->isVisible());
    // The cache is a local variable and is destroyed when this function ends, before the fixture's
    // destructor runs. The list that uses it must go first, or it would be left pointing at a dead
    // cache.
    window.reset();
}

// The three items differ in the one thing that decides their buttons: a finished file, a cached
// result, or a write in progress. The modes are then switched with the finished item still in
// place.
TEST_F(QueueListTest, ActionButtonsFollowTheStatusTheModeAndTheCache)
{
    ImageItem done = reviewed(QStringLiteral("a.jpg"), ProcessStatus::completed);
    done.outputURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/a.jpg")));
    ImageItem cached = reviewed(QStringLiteral("b.jpg"));
    cached.cacheHash = QStringLiteral("hash-b");
    // A default result is enough, since the buttons depend on whether an entry exists and not on
    // what it says.
    CacheManager::shared().set(cached.cacheHash, GeminiResult {});
    // Open, so the rows find the answer as they come on screen.
    CacheManager::shared().flush();
    ImageItem writing = reviewed(QStringLiteral("c.jpg"), ProcessStatus::writing);
    manager.setImageItems({ done, cached, writing });
    makeList();

    EXPECT_TRUE(row(0)->revealButton()->isVisible());
    EXPECT_EQ(row(0)->revealButton()->toolTip(), QStringLiteral("Show in File Manager"));
    EXPECT_TRUE(row(0)->editButton()->isVisible());
    EXPECT_TRUE(row(0)->mapButton()->isVisible());
    EXPECT_TRUE(row(0)->removeButton()->isVisible());
    EXPECT_FALSE(row(0)->clearCacheButton()->isVisible());
    EXPECT_FALSE(row(1)->revealButton()->isVisible());
    EXPECT_TRUE(row(1)->clearCacheButton()->isVisible());
    EXPECT_FALSE(row(1)->removeButton()->isVisible());
    // While a file is being written the whole bar is hidden, so the test does not look at its
    // single buttons.
    EXPECT_FALSE(row(2)->actionBar()->isVisible());

    // Dropping the cached result offers removal in its place.
    click(row(1)->clearCacheButton());
    EXPECT_FALSE(CacheManager::shared().hasCache(QStringLiteral("hash-b")));
    EXPECT_FALSE(row(1)->clearCacheButton()->isVisible());
    EXPECT_TRUE(row(1)->removeButton()->isVisible());
    // The id is copied before the click, because afterwards position 1 belongs to the item that
    // stood behind it.
    const QUuid removed = item(1).id();
    click(row(1)->removeButton());
    ASSERT_EQ(manager.imageItems().size(), 2);
    EXPECT_LT(manager.indexOf(removed), 0);

    // The mode changes while the row is on screen, so the row has to follow the setting without
    // the list being built again. Date-only takes away the location line, its coordinates and the
    // map button together.
    settings.setProcessingMode(ProcessingMode::dateOnly);
    settle();
    EXPECT_FALSE(row(0)->mapButton()->isVisible());
    EXPECT_EQ(row(0)->coordinateLineCount(), 0);
    EXPECT_FALSE(row(0)->locationLine()->isVisible());
    settings.setProcessingMode(ProcessingMode::locationOnly);
    settle();
    EXPECT_FALSE(row(0)->dateLine()->isVisible());
    EXPECT_TRUE(row(0)->locationLine()->isVisible());
}

TEST_F(QueueListTest, EditPinAndDateButtonsAskTheScreenWithTheRowsItem)
{
    manager.setImageItems(
        { reviewed(QStringLiteral("a.jpg")), reviewed(QStringLiteral("b.jpg"), ProcessStatus::geocoding) });
    makeList();
    QSignalSpy edits(list, &QueueListView::editMetadataRequested);
    QSignalSpy pins(list, &QueueListView::editLocationRequested);

    click(row(0)->editButton());
    click(row(0)->dateButton());
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits.at(1).at(0).toUuid(), item(0).id());
    // The second argument is a widget of the same row. It is the edit button even though this
    // request came from a click on the date.
    EXPECT_EQ(edits.at(1).at(1).value<QWidget *>(), row(0)->editButton());

    click(row(0)->mapButton());
    click(row(0)->placeButton());
    click(row(0)->coordinateButton(0));
    // The map button, the place name and the coordinates are three ways to the same request, each
    // carrying the id of its row's item.
    ASSERT_EQ(pins.count(), 3);
    for (const auto &call : pins)
        EXPECT_EQ(call.at(0).toUuid(), item(0).id());

    // While busy the date does nothing, even when called past its disabled look.
    Q_EMIT row(1)->dateButton()->clicked();
    EXPECT_EQ(edits.count(), 2);
}

// Both halves start out marked for deletion. Each is restored by itself, and after each click the
// other half's fields are checked as well, so a handler that resets too much is noticed.
TEST_F(QueueListTest, SwitchesAndRestoreChangeOnlyTheirOwnHalf)
{
    ImageItem item0 = reviewed(QStringLiteral("a.jpg"));
    item0.removeDate = true;
    // With the parsed date gone and only free text left, the item has something to show but
    // nothing to save. That is the state the disabled switch is checked with further down.
    item0.detectedDate.reset();
    item0.detectedDateString = QStringLiteral("spring 1991");
    item0.removeLocation = true;
    item0.saveLocation = false;
    manager.setImageItems({ item0 });
    makeList();
    QueueRowView *r = row(0);
    EXPECT_TRUE(r->restoreDateButton()->isVisible());
    EXPECT_FALSE(r->saveDateSwitch()->isVisible());
    EXPECT_EQ(r->dateButton()->label(), QStringLiteral("Date will be deleted from image EXIF"));
    EXPECT_FALSE(r->dateCertaintyBadge()->isVisible());

    click(r->restoreDateButton());
    EXPECT_FALSE(item(0).removeDate);
    // Restoring takes back the deletion but does not turn saving on: reviewed() had set this flag
    // to true, and it is false now.
    EXPECT_FALSE(item(0).saveDate);
    EXPECT_EQ(item(0).dateCertainty, 90);
    EXPECT_EQ(item(0).detectedDateString, QStringLiteral("spring 1991"));
    EXPECT_EQ(item(0).dateExplanation, QStringLiteral("The <b>poster</b> says 1991"));
    EXPECT_TRUE(item(0).removeLocation);
    EXPECT_EQ(item(0).locationCertainty, 40);
    EXPECT_TRUE(r->saveDateSwitch()->isVisible());
    // The unparsed text cannot be saved.
    EXPECT_FALSE(r->saveDateSwitch()->isEnabled());

    click(r->restoreLocationButton());
    EXPECT_FALSE(item(0).removeLocation);
    EXPECT_FALSE(item(0).saveLocation);
    EXPECT_EQ(item(0).locationExplanation, QStringLiteral("domes"));
    // This switch can be used, unlike the date's, because the item still has its coordinates. The
    // click helper itself asserts that it is enabled.
    click(r->saveLocationSwitch());
    EXPECT_TRUE(item(0).saveLocation);
    EXPECT_FALSE(item(0).saveDate);
}

TEST_F(QueueListTest, CopyCoordinatesGivesSixDecimalsWithAPointUnderAGermanLocale)
{
    // German writes a decimal comma, so a number formatted by the default locale would read
    // 45,123457 and run into the comma between the two values. The scope object has to live as
    // long as the test.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    ImageItem moved = reviewed(QStringLiteral("a.jpg"));
    moved.latitude = 45.1234567;
    moved.longitude = 7.6543210;
    moved.existingLatitude = 45.0;
    moved.existingLongitude = 7.0;
    // With no detected place, and with existing coordinates being skipped as set below, the row
    // falls back to the geocoded name.
    moved.detectedPlace.reset();
    moved.geocodedPlace = QStringLiteral("Torino");
    manager.setImageItems({ moved });
    settings.setSkipExistingCoordinates(true);
    makeList();
    QueueRowView *r = row(0);
    // The suggested position is about 0.12 degrees of latitude from the original one, far enough
    // for the row to list both, the original first.
    ASSERT_EQ(r->coordinateLineCount(), 2);
    EXPECT_EQ(r->coordinateLabel(0)->label(), QStringLiteral("Original:"));
    EXPECT_EQ(r->coordinateButton(0)->label(), QStringLiteral("45.0000, 7.0000"));
    EXPECT_EQ(r->coordinateLabel(1)->label(), QStringLiteral("Suggested:"));
    EXPECT_EQ(r->coordinateButton(1)->label(), QStringLiteral("45.1235, 7.6543"));

    triggerContextMenu(r->coordinateButton(1), QStringLiteral("Copy Coordinates"));
    // The copy is made from the item's values, not from the button's text. 45.1234567 is shown as
    // 45.1235 but copied as 45.123457, so the clipboard keeps two more decimals.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("45.123457, 7.654321"));
    // The geocoded place is what the row shows, so that is what is copied.
    triggerContextMenu(r->placeButton(), QStringLiteral("Copy Place Name"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Torino"));
}

// Types into the field and reads the hint from the manager after each step, without pressing Enter
// or leaving the field.
TEST_F(QueueListTest, HintReachesTheEngineAtEveryKeystrokeAndReprocessFollowsIt)
{
    manager.setImageItems({ reviewed(QStringLiteral("a.jpg")) });
    makeList();
    QueueRowView *r = row(0);
    EXPECT_FALSE(r->reprocessButton()->isVisible());
    r->hintField()->setFocus();
    QTest::keyClicks(r->hintField(), QStringLiteral("la"));
    settle();
    EXPECT_EQ(item(0).hint, QStringLiteral("la"));
    // Sent as a single key event that carries its text, with no key code of its own, because the
    // letter lies outside ASCII. The field inserts the text of the event.
    QTest::sendKeyEvent(QTest::KeyAction::Click, r->hintField(), Qt::Key_unknown, QStringLiteral("ü"), {});
    settle();
    EXPECT_EQ(item(0).hint, QStringLiteral("laü"));
    // The cursor stands behind the third character. Had the changed item been written back into
    // the field as new text in the middle of typing, the place could have been lost.
    EXPECT_EQ(r->hintField()->cursorPosition(), 3);
    EXPECT_TRUE(r->reprocessButton()->isVisible());
    r->hintField()->selectAll();
    QTest::keyClicks(r->hintField(), QStringLiteral("  "));
    settle();
    // Blank text is stored exactly as typed and not trimmed. Only the decision to offer
    // reprocessing ignores the spaces.
    EXPECT_EQ(item(0).hint, QStringLiteral("  "));
    EXPECT_FALSE(r->reprocessButton()->isVisible());

    // The hint is now two spaces and an x, which is not blank, so the reprocess button is there to
    // be disabled and enabled below.
    QTest::keyClicks(r->hintField(), QStringLiteral("x"));
    settle();
    manager.setIsProcessing(true);
    settle();
    EXPECT_FALSE(r->hintField()->isEnabled());
    EXPECT_FALSE(r->reprocessButton()->isEnabled());
    manager.setIsProcessing(false);
    settle();
    EXPECT_TRUE(r->reprocessButton()->isEnabled());
}

// Selection is held as a set of ids, and the toolbar derives its checkbox and its count from it.
// The test ticks rows one by one, removes an item, adds one, and finally uses the toolbar's own
// controls.
TEST_F(QueueListTest, SelectionFollowsTheQueueAndTheToolbarComparesSets)
{
    manager.setImageItems(
        { reviewed(QStringLiteral("a.jpg")), reviewed(QStringLiteral("b.jpg")), reviewed(QStringLiteral("c.jpg")) });
    makeList();
    EXPECT_FALSE(toolbar->selectAllBox()->isChecked());
    EXPECT_FALSE(toolbar->batchEditButton()->isVisible());

    click(row(0)->selectionBox());
    click(row(2)->selectionBox());
    EXPECT_EQ(list->selectedIds(), (QSet<QUuid> { item(0).id(), item(2).id() }));
    EXPECT_EQ(toolbar->batchEditButton()->text(), QStringLiteral("Batch Edit (2)"));
    click(row(2)->selectionBox());
    EXPECT_EQ(list->selectedIds(), QSet<QUuid> { item(0).id() });
    click(row(1)->selectionBox());
    click(row(2)->selectionBox());
    // Ticking the last missing row by hand is enough to turn the box on, without it being clicked.
    EXPECT_TRUE(toolbar->selectAllBox()->isChecked());

    // A removed item leaves the selection; "Select All" stays on for the rest.
    const QUuid gone = item(1).id();
    // Three were selected and one is removed, so the count falls to two. Those two are again the
    // whole queue, and the box stays on.
    click(row(1)->removeButton());
    EXPECT_FALSE(list->selectedIds().contains(gone));
    EXPECT_EQ(toolbar->batchEditButton()->text(), QStringLiteral("Batch Edit (2)"));
    EXPECT_TRUE(toolbar->selectAllBox()->isChecked());

    // A new item is not selected: the counts are equal in size no more, and the sets differ.
    ImageItem added = reviewed(QStringLiteral("d.jpg"));
    QList<ImageItem> items = manager.imageItems();
    items.append(added);
    manager.setImageItems(items);
    settle();
    EXPECT_FALSE(toolbar->selectAllBox()->isChecked());

    QSignalSpy batch(toolbar, &QueueToolbar::batchEditRequested);
    click(toolbar->batchEditButton());
    ASSERT_EQ(batch.count(), 1);
    // The request carries the selected ids and, as its second argument, the button that was
    // clicked.
    EXPECT_EQ(batch.at(0).at(0).value<QSet<QUuid>>(), list->selectedIds());
    EXPECT_EQ(batch.at(0).at(1).value<QWidget *>(), toolbar->batchEditButton());

    // Two of three are selected at this point. The first click fills the set up to three and does
    // not clear it; only the next click, made with all selected, empties it.
    click(toolbar->selectAllBox());
    EXPECT_EQ(list->selectedIds().size(), 3);
    EXPECT_TRUE(row(2)->selectionBox()->isChecked());
    click(toolbar->selectAllBox());
    EXPECT_TRUE(list->selectedIds().isEmpty());
    EXPECT_FALSE(row(0)->selectionBox()->isChecked());
    EXPECT_FALSE(toolbar->batchEditButton()->isVisible());

    // Everything is selected again before clearing, so the test can tell that the ids go together
    // with their items.
    click(toolbar->selectAllBox());
    click(toolbar->clearQueueButton());
    EXPECT_TRUE(manager.imageItems().isEmpty());
    EXPECT_TRUE(list->selectedIds().isEmpty());
}

TEST_F(QueueListTest, WhyPopoverShowsTheHeadingAndTheReasoningAsPlainText)
{
    manager.setImageItems({ reviewed(QStringLiteral("a.jpg")) });
    makeList();
    ExplanationWhyButton *why = row(0)->dateWhyButton();
    EXPECT_EQ(why->toolTip(), QStringLiteral("Show AI reasoning"));
    click(why);
    ASSERT_NE(why->popover(), nullptr);
    // Children are found in the order they were added, so the heading comes first and the
    // reasoning second. A further label in the popover would shift these positions.
    const QList<QLabel *> labels = why->popover()->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(0)->text(), QStringLiteral("Date Explanation"));
    EXPECT_EQ(labels.at(1)->text(), QStringLiteral("The <b>poster</b> says 1991"));
    for (QLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labels.at(1)->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(labels.at(0)->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LE(labels.at(1)->width(), ExplanationWhyButton::kMaxWidth);
    why->popover()->close();
    settle();
    // After closing, popover() gives null, so a pointer taken earlier must not be used any more.
    EXPECT_EQ(why->popover(), nullptr);

    ExplanationWhyButton location(QStringLiteral("Location Explanation"), QString());
    // This button has no parent and is not on screen, so its popover is opened by calling the
    // method and not by a click.
    location.showPopover();
    ASSERT_NE(location.popover(), nullptr);
    EXPECT_EQ(location.popover()->findChildren<QLabel *>().at(1)->text(), QString());
    location.popover()->close();
}

TEST_F(QueueListTest, PreviewZoomsInQuarterStepsWithinItsBoundsAndSizesItsBoxOnce)
{
    ImageItem picture = photo(QStringLiteral("wide.jpg"), ProcessStatus::callingAPI, { 800, 600 });
    manager.setImageItems({ picture });
    makeList();
    // Even while the item is being analysed.
    click(row(0)->thumbnailButton());
    ImagePreviewPopover *preview = list->previewPopover();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->fileNameLabel()->text(), QStringLiteral("wide.jpg"));
    // The image is decoded while events go on running, so the state is waited for. Size and zoom
    // are read only after it has left loading.
    ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
    ASSERT_EQ(preview->state(), ImagePreviewPopover::State::shown);
    EXPECT_EQ(preview->imageSize(), QSize(800, 600));
    EXPECT_EQ(preview->zoomText(), QStringLiteral("100%"));
    EXPECT_EQ(preview->boxSize(), QSize(800, 600));

    // Each step is a quarter: 1.0 goes to 0.75, 0.5 and 0.25, and the fourth call stays at the
    // lower bound.
    for (int i = 0; i < 4; ++i)
        preview->zoomOut();
    EXPECT_EQ(preview->zoomScale(), 0.25);
    EXPECT_EQ(preview->zoomLabel()->text(), QStringLiteral("25%"));
    preview->resetZoom();
    QTest::mouseClick(static_cast<QAbstractButton *>(preview->zoomInButton()), Qt::LeftButton);
    EXPECT_EQ(preview->zoomText(), QStringLiteral("125%"));
    // From 1.25 twenty steps would lead to 6.25, but the scale stops at 5.0.
    for (int i = 0; i < 20; ++i)
        preview->zoomIn();
    EXPECT_EQ(preview->zoomScale(), 5.0);
    EXPECT_EQ(preview->zoomText(), QStringLiteral("500%"));
    preview->resetZoom();
    preview->zoomIn();
    preview->zoomIn();
    preview->zoomIn();
    preview->zoomIn();
    // Twice the box, not four times: the drawing is fitted into the box, never magnified again.
    EXPECT_EQ(preview->boxSize(), QSize(1600, 1200));
    EXPECT_EQ(preview->scrollArea()->widget()->size(), QSize(1600, 1200));
    // At a scale of 2.0 the drawing is 1600 x 1200, while the area that shows it stops at 1200 x
    // 900. The rest is reached by scrolling.
    EXPECT_EQ(preview->scrollAreaMaximum(), QSize(1200, 900));

    struct Case {
        QSize image;
        double zoom;
        QSize box;
        QSize area;
    };
    // The box is the image shrunk to fit 1200 x 900, not enlarged, and then multiplied by the
    // zoom: 3000 x 2000 fits at 0.4 as 1200 x 800, and a quarter of that is 300 x 200. The area
    // follows the image's own size times the zoom, 750 x 500 in the last case, held between 400 x
    // 300 and 1200 x 900.
    const Case cases[] = {
        { { 100, 80 }, 1.0, { 100, 80 }, { 400, 300 } },
        { { 3000, 2000 }, 1.0, { 1200, 800 }, { 1200, 900 } },
        { { 3000, 2000 }, 0.25, { 300, 200 }, { 750, 500 } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImagePreviewPopover::boxSize(c.image, c.zoom), c.box);
        EXPECT_EQ(ImagePreviewPopover::scrollAreaMaximum(c.image, c.zoom), c.area);
    }
}

TEST_F(QueueListTest, PreviewOfAFileThatCannotBeReadSaysSo)
{
    // The item names a picture that was not written to disk, so its decode has to fail.
    ImageItem missing = queuedItem(QStringLiteral("gone.jpg"));
    manager.setImageItems({ missing });
    makeList();
    click(row(0)->thumbnailButton());
    ImagePreviewPopover *preview = list->previewPopover();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
    EXPECT_EQ(preview->state(), ImagePreviewPopover::State::unavailable);
    EXPECT_EQ(preview->messageLabel()->text(), QStringLiteral("Preview unavailable"));
    // Closed before its decode ends, a preview is simply gone.
    click(row(0)->thumbnailButton());
    // Closed right after the click, without waiting for the state to change. The list must then
    // hold no preview, even if the decode finishes later.
    list->previewPopover()->close();
    settle();
    EXPECT_EQ(list->previewPopover(), nullptr);
}

TEST_F(QueueListTest, PreviewOfAScanPastTheImageReadersLimitShowsIt)
{
    // Decoded whole, 8000 x 6000 passes the 128 MB Qt's readers allow.
    const QString path = dir.filePath(QStringLiteral("album-page.webp"));
    // At four bytes a pixel the picture takes 192,000,000 bytes, about 183 MB, although the file
    // itself is far smaller.
    ASSERT_TRUE(ImageFixtures::writeWebp(path, ImageFixtures::quadrants(8000, 6000)));
    manager.setImageItems({ ImageItem(QUrl::fromLocalFile(path)) });
    makeList();
    click(row(0)->thumbnailButton());
    ImagePreviewPopover *preview = list->previewPopover();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return preview->state() != ImagePreviewPopover::State::loading; }));
    ASSERT_EQ(preview->state(), ImagePreviewPopover::State::shown);
    // 8000 x 6000 has the shape of the largest box, so it fills it exactly: both sides are scaled
    // by 0.15.
    EXPECT_EQ(preview->boxSize(), QSize(1200, 900));
    preview->close();
}

TEST_F(QueueListTest, RevealAsksTheFileManagerAndFallsBackToTheFolder)
{
    QStringList shown;
    QList<QUrl> opened;
    bool answer = true;
    // The functions passed in hold references to the three locals above. The earlier seam must be
    // put back before this test returns, so an early return from the body would leave later
    // callers with dangling references.
    const FileReveal::Seam previous = FileReveal::setSeam({
        [&](const QStringList &uris, std::function<void(bool)> done) {
            shown << uris;
            done(answer);
        },
        [&](const QUrl &url) {
            opened << url;
            return true;
        },
    });
    ImageItem done = reviewed(QStringLiteral("a.jpg"), ProcessStatus::completed);
    done.outputURL = QUrl::fromLocalFile(QStringLiteral("/out/my photos/a.jpg"));
    manager.setImageItems({ done });
    makeList();
    click(row(0)->revealButton());
    // The file manager is given an encoded address, in which the space of the folder name is
    // written as %20.
    EXPECT_EQ(shown, QStringList { QStringLiteral("file:///out/my%20photos/a.jpg") });
    EXPECT_TRUE(opened.isEmpty());
    // The function reads this variable at each call, so from here on the file manager reports
    // failure. The folder that holds the file is then opened instead.
    answer = false;
    click(row(0)->revealButton());
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/out/my photos")) });

    // A folder whose name is no UTF-8 is opened by its own bytes, never by a look-alike.
    shown.clear();
    opened.clear();
    // %E9 is a single byte that does not form valid UTF-8. Building the address from its encoded
    // form keeps that byte, where a detour through a string could replace it.
    done.outputURL = QUrl::fromEncoded("file:///out/caf%E9/a.jpg");
    manager.setImageItems({ done });
    click(row(0)->revealButton());
    // The answer is still false, so one click checks both ways: the file's address for the file
    // manager and the folder's address for the fallback.
    EXPECT_EQ(shown, QStringList { QStringLiteral("file:///out/caf%E9/a.jpg") });
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromEncoded("file:///out/caf%E9") });
    FileReveal::setSeam(previous);
}

TEST_F(QueueListTest, ThumbnailsAreDecodedForRowsOnScreenAndNeverReachAnItemThatLeft)
{
    QList<ImageItem> items;
    for (int i = 0; i < 200; ++i)
        items.append(queuedItem(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), ProcessStatus::pending));
    manager.setImageItems(items);
    // Closed before the list exists, so the first decodes start and then stay held. That gives the
    // test time to remove an item in the middle of one.
    thumbnails->close();
    makeList();
    const int onScreen = int(list->visibleRows().size());
    ASSERT_GT(onScreen, 2);
    EXPECT_LT(onScreen, 20);
    // Widgets exist for the rows on screen and at most two more, however long the queue is.
    EXPECT_LE(list->rowWidgetCount(), onScreen + 2);
    // There are more rows waiting than threads, so each thread is busy with a held decode.
    EXPECT_EQ(list->thumbnailLoader().decodesRunning(), ThumbnailLoader::threadCount);

    // The first row's decode is running; its item leaves the queue before it ends.
    const QUuid first = item(0).id();
    // Kept across the removal on purpose, to see what becomes of this very widget. It may be
    // hidden or show another item, but must not go on showing the removed one.
    QueueRowView *firstRow = row(0);
    manager.removeImage(first);
    settle();
    thumbnails->open();
    ASSERT_TRUE(processEventsUntil([&] { return list->thumbnailLoader().decodesRunning() == 0; }));
    settle();
    for (QueueRowView *view : list->visibleRows()) {
        EXPECT_NE(view->itemId(), first);
        EXPECT_FALSE(view->thumbnailButton()->image().isNull()) << view->itemId().toString().toStdString();
    }
    // The late result is dropped altogether: it reaches no row and is not stored under the removed
    // id either.
    EXPECT_TRUE(list->thumbnailLoader().cached(first, QStringLiteral("/photos/IMG_0000.jpg")).isNull());
    EXPECT_TRUE(firstRow->itemId() != first || !firstRow->isVisible());
    // Rows far below were never asked for.
    EXPECT_EQ(thumbnails->callsFor(QStringLiteral("/photos/IMG_0150.jpg")), 0);
}

TEST_F(QueueListTest, RowsLieWhereAFreshListPutsThemAfterManyChangeAtOnceOrOneGoes)
{
    QList<ImageItem> items;
    for (int i = 0; i < 40; ++i)
        items.append(
            queuedItem(QStringLiteral("IMG_%1.jpg").arg(i), i % 3 ? ProcessStatus::pending : ProcessStatus::analyzed));
    manager.setImageItems(items);
    makeList();
    // Builds a second list on the same manager, settings and thumbnails and compares positions.
    // The new list has no history, so a difference means that the first one went wrong while
    // updating its heights step by step. Both windows have the same size, since the width decides
    // how texts wrap.
    const auto expectLikeAFreshList = [&] {
        QWidget other;
        auto *column = new QVBoxLayout(&other);
        auto *fresh = new QueueListView(manager, settings, thumbnails);
        column->addWidget(new QueueToolbar(*fresh, manager));
        column->addWidget(fresh, 1);
        showOnScreen(other, { 1000, 600 });
        settle();
        ASSERT_EQ(list->contentHeight(), fresh->contentHeight());
        for (int row = 0; row < manager.imageItems().size(); ++row)
            EXPECT_EQ(list->rowTop(row), fresh->rowTop(row)) << row;
    };

    // Every waiting item fails at once (no API key), each row taller by its error text.
    const int before = list->contentHeight();
    manager.startAnalysis(settings);
    // Item 1 is one of those that waited, as every third from 0 on was already analysed.
    ASSERT_TRUE(item(1).errorMessage.has_value());
    EXPECT_GT(list->contentHeight(), before);
    expectLikeAFreshList();
    settle();
    for (QueueRowView *view : list->visibleRows()) {
        const int row = int(manager.indexOf(view->itemId()));
        // Row tops are counted from the start of the content, widgets from the top of the
        // viewport. The scroll position is the difference between the two.
        EXPECT_EQ(view->geometry().top(), list->rowTop(row) - list->verticalScrollBar()->value()) << row;
    }

    // One goes, and the rows below it move up by its height.
    manager.removeImage(item(4).id());
    settle();
    expectLikeAFreshList();
}

// Goes through the whole queue in half pages and keeps the highest number of row widgets seen.
// Memory and layout work must depend on the screen and not on the queue's length.
TEST_F(QueueListTest, TenThousandRowsScrollEndToEndWithAFewRowWidgets)
{
    QList<ImageItem> items;
    items.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        ImageItem it = reviewed(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        // Every 97th row is taller, so a position cannot be had by multiplying the row number by
        // one fixed height.
        if (i % 97 == 0)
            it.errorMessage = QStringLiteral("A long failure text that wraps over more than one line of the row, "
                                             "so that its row is taller than the others around it.");
        items.append(it);
    }
    manager.setImageItems(items);
    makeList({ 1000, 700 });
    QScrollBar *bar = list->verticalScrollBar();
    // Guards the rest of the test: a range above 500,000 means that the rows really take up their
    // height, and the loop has something to scroll through.
    ASSERT_GT(bar->maximum(), 10000 * 50);
    int widgets = 0;
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep() / 2) {
        bar->setValue(value);
        // Now and then, beginning at the very top, the first visible item changes its status, so
        // rows are also updated in between the scrolling.
        if (value % (bar->pageStep() * 200) == 0)
            manager.updateItemStatus(manager.indexOf(list->visibleRows().first()->itemId()), ProcessStatus::writing);
        widgets = std::max(widgets, list->rowWidgetCount());
    }
    // The loop moves in fixed steps and can stop short of the end, so the last position is set
    // explicitly.
    bar->setValue(bar->maximum());
    settle();
    EXPECT_LT(widgets, 20);
    const QList<QueueRowView *> last = list->visibleRows();
    ASSERT_FALSE(last.isEmpty());
    EXPECT_EQ(last.last()->itemId(), manager.imageItems().last().id());
    EXPECT_EQ(last.last()->fileNameLabel()->label(), QStringLiteral("IMG_09999.jpg"));
    // The rows under the screen's bottom edge end where the content ends.
    EXPECT_EQ(last.last()->geometry().bottom() + 1, list->viewport()->height());
}
