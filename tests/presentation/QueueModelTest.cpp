/*
 * Checks that a QueueModel stays row for row equal to the manager's image queue, and that it
 * announces each change as narrowly as it should: one-row dataChanged signals, insert or remove
 * ranges, or a single reset. The tests drive the manager, record the model's signals with spies or
 * lambdas, and then compare both sides through rows(), queued() and expectInStep(). A
 * QAbstractItemModelTester in Fatal mode watches the fixture's model, so an inconsistent signal
 * sequence ends the program at once. Where a run must overlap a change, the fake service's
 * responder waits on an atomic flag until the test sets it.
 */
#include "Tesmora/presentation/QueueModel.h"

#include "tests/support/AnalysisFixture.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class QueueModelTest : public AnalysisFixture {
protected:
    QueueModelTest()
    {
        // A dated answer for every call lets a run finish without further setup. Tests that must
        // hold a run open replace this responder before starting it.
        gemini.setResponder([](const FakeGeminiService::Call &) {
            return FakeGeminiService::answer(verdict("1994-07-12", 90, "", 0));
        });
    }

    // The rows as the model shows them, to compare with the engine's queue.
    QStringList rows() const
    {
        // The names are read through index() and data(), the way a view reads them, so a wrong row
        // mapping shows up here.
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.index(row).data(QueueModel::FileNameRole).toString();
        return names;
    }

    QStringList queued() const
    {
        QStringList names;
        for (const ImageItem &item : manager.imageItems())
            names << item.fileName();
        return names;
    }

    // Every row holds the engine's item of the same position, field for field as the rows read them.
    void expectInStep() const
    {
        // The sizes come first because at(row) below needs a valid position. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_EQ(model.rowCount(), manager.imageItems().size());
        for (int row = 0; row < model.rowCount(); ++row) {
            const ImageItem &item = manager.imageItems().at(row);
            const QModelIndex index = model.index(row);
            EXPECT_EQ(index.data(QueueModel::IdRole).toUuid(), item.id());
            EXPECT_EQ(index.data(QueueModel::StatusRole).value<ProcessStatus>(), item.status);
            // An item without a date is compared as an invalid QDateTime, which is also what
            // toDateTime() gives for an empty variant.
            EXPECT_EQ(index.data(QueueModel::DetectedDateRole).toDateTime(), item.detectedDate.value_or(QDateTime()));
            // The way back from id to row is checked too, since a stale look-up would go unnoticed
            // when rows are only read by position.
            EXPECT_EQ(model.rowOf(item.id()), row);
        }
    }

    // Writes one small file per name into the fixture's directory, then imports them all in one
    // addImages() call. It returns only once the import has ended, so callers can compare the rows
    // right away.
    void importFiles(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("bytes of " + name.toUtf8());
            urls << QUrl::fromLocalFile(file.fileName());
        }
        manager.addImages(urls);
        ASSERT_TRUE(processEventsUntil([this] { return !manager.isImporting(); }));
    }

    // The order matters: the model reads the manager inherited from the base class, and the tester
    // watches the model, so each must be built after the one it uses and destroyed before it.
    QueueModel model { manager };
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
};

} // namespace

TEST_F(QueueModelTest, StatusChangesDuringARunAreOneRowEachAndNeverARebuild)
{
    // The queue is filled before the spies are attached, so the signals of filling it are not
    // counted.
    manager.setImageItems(files(6));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QList<QPair<int, int>> changed;
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged, &model, [&](const QModelIndex &from, const QModelIndex &to) {
            changed.append({ from.row(), to.row() });
        });
    QList<qsizetype> engineRows;
    QObject::connect(&manager, &TesmoraManager::itemChanged, &manager, [&](qsizetype position, const QUuid &id) {
        // The position must already be right when the signal goes out, because the receiver looks
        // the item up by it.
        EXPECT_EQ(manager.imageItems().at(position).id(), id);
        engineRows.append(position);
    });

    runToEnd();

    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    // An empty list would let the pairwise loop below pass without checking anything.
    ASSERT_FALSE(changed.isEmpty());
    // Each engine change reached the model as exactly that one row.
    ASSERT_EQ(changed.size(), engineRows.size());
    for (qsizetype k = 0; k < changed.size(); ++k) {
        EXPECT_EQ(changed[k].first, changed[k].second);
        // The k-th model signal belongs to the k-th engine signal, so the order is checked as well
        // as the rows.
        EXPECT_EQ(changed[k].first, engineRows[k]);
    }
    // A row may change several times during a run. What counts here is that each of the six was
    // announced at least once.
    for (int row = 0; row < 6; ++row)
        EXPECT_TRUE(engineRows.contains(row)) << row;
    expectInStep();
    for (const ImageItem &item : manager.imageItems())
        EXPECT_EQ(item.status, ProcessStatus::analyzed);
}

TEST_F(QueueModelTest, OneStatusUpdateIsOneRowChange)
{
    manager.setImageItems(files(4));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy whole(&manager, &TesmoraManager::imageItemsChanged);
    manager.updateItemStatus(2, ProcessStatus::geocoding, QStringLiteral("IMG_0002.jpg"), QStringLiteral("Lyon"));
    ASSERT_EQ(changed.count(), 1);
    // Arguments 0 and 1 of dataChanged are the first and last index of the changed block. Both
    // being row 2 means that neither neighbour was announced.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
    EXPECT_EQ(model.index(2).data(QueueModel::DetectedPlaceRole).toString(), QStringLiteral("Lyon"));
    EXPECT_EQ(model.index(2).data(QueueModel::StatusTextRole).toString(), QStringLiteral("Geocoding Location"));
    // The whole-queue signal stays for those who want it.
    EXPECT_EQ(whole.count(), 1);
}

TEST_F(QueueModelTest, ImportsInsertOnlyTheirRowsInQueueOrderAlsoDuringARun)
{
    // These two files form the starting queue. They are imported before the lambda is connected,
    // so their own insertions are not recorded.
    importFiles({ "b.jpg", "d.jpg" });
    QList<QPair<int, int>> inserted;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&](const QModelIndex &, int first, int last) {
        inserted.append({ first, last });
    });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Answers wait, so the import lands while the run is going.
    std::atomic<bool> release = false;
    // The responder spins until this test sets release, so it has to run on another thread than
    // the test. It refers to a local flag, so the run must be over before the function returns.
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        while (!release)
            std::this_thread::sleep_for(1ms);
        return FakeGeminiService::answer(verdict("1994-07-12", 90, "", 0));
    });
    manager.startAnalysis(settings);
    importFiles({ "a.jpg", "c.jpg", "c2.jpg", "e.jpg" });
    EXPECT_EQ(rows(), queued());
    EXPECT_EQ(rows(), (QStringList { "a.jpg", "b.jpg", "c.jpg", "c2.jpg", "d.jpg", "e.jpg" }));
    // Runs of neighbours are one insertion each.
    EXPECT_EQ(inserted, (QList<QPair<int, int>> { { 0, 0 }, { 2, 3 }, { 5, 5 } }));
    release = true;
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(resets.count(), 0);
    expectInStep();
}

TEST_F(QueueModelTest, AnImportScatteredAllOverTheQueueIsOneReset)
{
    // Two cameras' numbering merged by name: every new file lands between two queued ones.
    QStringList first;
    QStringList second;
    for (int i = 0; i < 40; ++i) {
        // The number is padded to three digits, so name order is also number order and the two
        // lists alternate: IMG_000a, IMG_000b, IMG_001a, IMG_001b and so on.
        first << QStringLiteral("IMG_%1a.jpg").arg(i, 3, 10, QLatin1Char('0'));
        second << QStringLiteral("IMG_%1b.jpg").arg(i, 3, 10, QLatin1Char('0'));
    }
    importFiles(first);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    importFiles(second);
    // Announced run by run, this import would take 40 insertions of one row each. The model is
    // expected to replace them all with a single reset, unlike the three runs of the test above.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rows(), queued());
    expectInStep();
}

TEST_F(QueueModelTest, RemovalsDuringARunAndAClearKeepTheModelInStep)
{
    manager.setImageItems(files(8));
    std::atomic<bool> release = false;
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        while (!release)
            std::this_thread::sleep_for(1ms);
        return FakeGeminiService::answer(verdict("1994-07-12", 90, "", 0));
    });
    settings.setMaxConcurrentRequests(2);
    manager.startAnalysis(settings);
    // With two requests allowed at once and both held in the responder, two of the eight items are
    // in flight and six wait when the removals begin.
    ASSERT_TRUE(processEventsUntil([this] { return gemini.callCount() == 2; }));

    QList<QPair<int, int>> removed;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [&](const QModelIndex &, int first, int last) {
        removed.append({ first, last });
    });
    // One in flight, one waiting, the last.
    manager.removeImage(item(0).id());
    // Positions refer to the queue as it has shrunk. After the first removal item(3) is the one
    // that began at 4, and with six left item(5) is the last, the one that began at 7.
    manager.removeImage(item(3).id());
    manager.removeImage(item(5).id());
    EXPECT_EQ(removed, (QList<QPair<int, int>> { { 0, 0 }, { 3, 3 }, { 5, 5 } }));
    expectInStep();

    release = true;
    // The answer for the item removed in flight comes back during this wait and must not disturb
    // the remaining rows.
    ASSERT_TRUE(waitForEnd());
    expectInStep();

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    manager.clearAll();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    // An id that was never queued gives -1, as a removed one does.
    EXPECT_EQ(model.rowOf(QUuid::createUuid()), -1);
}

// The engine and the model keep their look-ups by id across a removal instead of building them
// again: every position after the removed one must move, and the removed id must be gone.
TEST_F(QueueModelTest, LookUpsByIdFollowRemovalsAtTheStartTheMiddleAndTheEnd)
{
    manager.setImageItems(files(8));
    // The ids are taken before anything is removed. When their turn comes, these items stand at
    // positions 0, 2, 3 and 2, so each removal leaves other rows to shift.
    const QList<QUuid> order { item(0).id(), item(3).id(), item(5).id(), item(4).id() };
    QList<QUuid> removed;
    for (const QUuid &id : order) {
        // Both look-ups are built before each removal.
        ASSERT_GE(model.rowOf(id), 0);
        ASSERT_GE(manager.indexOf(id), 0);
        manager.removeImage(id);
        removed << id;
        expectInStep();
        for (qsizetype i = 0; i < manager.imageItems().size(); ++i)
            EXPECT_EQ(manager.indexOf(item(i).id()), i);
        // All ids removed so far are checked again, because shifting positions for a later removal
        // must not bring an earlier id back.
        for (const QUuid &gone : std::as_const(removed)) {
            EXPECT_EQ(model.rowOf(gone), -1);
            EXPECT_EQ(manager.indexOf(gone), -1);
        }
    }
    EXPECT_EQ(queued(), rows());
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(QueueModelTest, BulkChangesAnnounceTheRowsTheyTouched)
{
    QList<ImageItem> items = files(5);
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i].status = ProcessStatus::analyzed;
        // The certainties become 50, 60, 70, 80 and 90. Item 2 then loses both its 70 and its
        // date.
        items[i].dateCertainty = int(50 + 10 * i);
        items[i].detectedDate = QDateTime(QDate(2001, 2, 3), QTime(12, 0), Qt::UTC);
    }
    items[2].detectedDate.reset();
    items[2].dateCertainty.reset();
    manager.setImageItems(items);
    QList<int> rowsChanged;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
        [&](const QModelIndex &from, const QModelIndex &) { rowsChanged.append(from.row()); });

    // Only rows whose switch really flips: 80 and 90 reach 70; 50 and 60 stay off, the undated one
    // has no certainty.
    manager.updateCheckboxes(70);
    EXPECT_EQ(rowsChanged, (QList<int> { 3, 4 }));
    rowsChanged.clear();
    // Row 2 is the only one without a date, so it alone can take one over from the dated items,
    // and it alone may be announced.
    manager.applyDateExtrapolation(70);
    EXPECT_EQ(rowsChanged, (QList<int> { 2 }));
    EXPECT_TRUE(model.index(2).data(QueueModel::DateIsInheritedRole).toBool());
    rowsChanged.clear();
    manager.batchUpdateMetadata(
        { item(0).id(), item(4).id() }, std::nullopt, false, true, std::nullopt, std::nullopt, false, false);
    // The two rows are not neighbours, so each is announced on its own instead of as one block
    // from 0 to 4 that would include unchanged rows.
    EXPECT_EQ(rowsChanged, (QList<int> { 0, 4 }));
    expectInStep();
    // The variant itself must be invalid. expectInStep() cannot tell this from a variant holding
    // an invalid date, since both convert to the same QDateTime.
    EXPECT_FALSE(model.index(0).data(QueueModel::DetectedDateRole).isValid());
    EXPECT_TRUE(model.index(4).data(QueueModel::RemoveDateRole).toBool());
    EXPECT_TRUE(model.item(4).removeDate);
}

TEST_F(QueueModelTest, StartsFromTheQueueItFindsAndSurvivesItsEngine)
{
    // The engine is on the heap so that it can be destroyed before the model. Its two items are
    // queued before the model exists, so no signal ever told the model of them.
    auto engine = std::make_unique<TestableManager>();
    engine->setImageItems({ queuedItem("x.jpg"), queuedItem("y.jpg") });
    QueueModel late(*engine);
    QAbstractItemModelTester lateTester(&late, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(late.rowCount(), 2);
    EXPECT_EQ(late.index(1).data().toString(), QStringLiteral("y.jpg"));
    // From here on the engine's items are gone, and the model must report no rows instead of
    // reading them.
    engine.reset();
    EXPECT_EQ(late.rowCount(), 0);
}

// The model reads the engine's items: while a change is being announced, its views must still
// see the rows they were told of, never the engine's queue as it already stands.
TEST_F(QueueModelTest, ViewsSeeTheRowsTheyWereToldOfWhileAChangeIsAnnounced)
{
    importFiles({ "b.jpg", "d.jpg" });
    QList<QStringList> seen;
    QList<int> rowsOfLast;
    // The slots run directly inside the model's signals, so each snapshot shows what a view would
    // read at that moment.
    const auto look = [&] { seen << rows(); };
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model, look);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&] {
        look();
        // e.jpg comes in the last run: it is no row until then.
        const qsizetype e = queued().indexOf(QStringLiteral("e.jpg"));
        // The engine already holds all six items at this point, so the id can be found there while
        // the model must still answer -1.
        rowsOfLast << model.rowOf(manager.imageItems().at(e).id());
    });
    importFiles({ "a.jpg", "c.jpg", "c2.jpg", "e.jpg" });
    const QStringList before { "b.jpg", "d.jpg" };
    const QStringList first { "a.jpg", "b.jpg", "d.jpg" };
    const QStringList second { "a.jpg", "b.jpg", "c.jpg", "c2.jpg", "d.jpg" };
    // Three runs are inserted, each seen once before and once after: a.jpg, then c.jpg with
    // c2.jpg, then e.jpg. The state after one run is the state before the next.
    EXPECT_EQ(seen, (QList<QStringList> { before, first, first, second, second, queued() }));
    EXPECT_EQ(rowsOfLast, (QList<int> { -1, -1, 5 }));
    expectInStep();

    // A removal is announced while the row still reads as the item that goes.
    const ImageItem going = item(2);
    // The queue is now a, b, c, c2, d, e, so row 2 is c.jpg. All six rows must still be readable
    // inside this signal.
    QObject::connect(
        &model, &QAbstractItemModel::rowsAboutToBeRemoved, &model, [&](const QModelIndex &, int from, int to) {
            EXPECT_EQ(from, 2);
            EXPECT_EQ(to, 2);
            EXPECT_EQ(model.rowCount(), 6);
            EXPECT_EQ(model.item(from).id(), going.id());
            EXPECT_EQ(model.index(from).data(QueueModel::IdRole).toUuid(), going.id());
            EXPECT_EQ(model.rowOf(going.id()), 2);
        });
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // going is a copy, so its id can still be used once the queue has dropped the item.
    manager.removeImage(going.id());
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(model.rowOf(going.id()), -1);
    expectInStep();

    // So is a reset: before it the rows are still the old queue's.
    const QStringList old = queued();
    QStringList atReset;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, &model, [&] { atReset = rows(); });
    // The names were copied before this call, because queued() gives the new queue afterwards.
    manager.setImageItems({ queuedItem("x.jpg") });
    EXPECT_EQ(atReset, old);
    EXPECT_EQ(rows(), (QStringList { "x.jpg" }));
    expectInStep();
}
