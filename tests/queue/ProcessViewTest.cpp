/*
 * Checks the queue screen from outside: a test puts the manager and the settings into some state,
 * or sends clicks, keys and drops, and then reads the texts, visibility and enabled state of the
 * widgets. The queue and counters usually go straight into the manager, without an engine run; the
 * tests that import or save work on real files in the temporary folder. A change travels from
 * manager or settings to the screen, in part through posted events, so settle() stands between a
 * change and the checks that depend on such events. While the manager is busy the header lags
 * behind by its refresh interval, and tests wait for the expected state instead. Elapsed time
 * comes from a clock that the tests advance by hand.
 */
#include "Tesmora/queue/ProcessView.h"

#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/queue/CertaintyThresholdPanel.h"
#include "Tesmora/queue/ClickableArea.h"
#include "Tesmora/queue/ProcessingOptionsCard.h"
#include "Tesmora/queue/ProgressStrip.h"
#include "Tesmora/queue/QueueDropArea.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/presentation/QueueModel.h"
#include "tests/support/Gate.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LocaleScope.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

class ProcessViewTest : public ScreenTest {
protected:
    // The total cost line shows the cumulative spend, and the empty-queue test expects that line
    // to be absent. Tests that want it set an amount themselves.
    ProcessViewTest() { settings.setCumulativeSpend(0); }

    // Shows a new screen over the current state of the manager and settings. Tests set the state
    // first when they check what a screen shows on being built, and afterwards when they check
    // that it follows a change. The reference is good until the next makeView().
    ProcessView &makeView()
    {
        // The old screen goes before the new one is built, so two screens do not react to the same
        // manager at once. A reference from an earlier call dangles from here on.
        view.reset();
        // The callback records the tab that the screen asks for instead of switching to it, so a
        // test can check the request without a main window.
        view = std::make_unique<ProcessView>(manager, settings, [this](ActiveTab tab) { tabs.append(tab); });
        showOnScreen(*view);
        settle();
        return *view;
    }

    // Items in `status`, named IMG_0000.jpg ... (no files behind them).
    static QList<ImageItem> items(int count, ProcessStatus status)
    {
        QList<ImageItem> list;
        // The number is padded to four digits: i = 7 gives IMG_0007.jpg. Names therefore sort in
        // the order of the queue.
        for (int i = 0; i < count; ++i)
            list.append(queuedItem(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), status));
        return list;
    }

    // isVisible() is false as well when a parent is hidden, so this means visible on the screen,
    // not merely "not hidden itself". It needs a view that has been shown.
    static bool shown(QWidget *widget) { return widget->isVisible(); }

    // Analysed photos with a position to save, saved as copies into the folder "out".
    void queuePhotosToSave(int count)
    {
        QList<ImageItem> queue = photos(count, ProcessStatus::analyzed);
        // The loop takes references because it edits the list in place. No date is set, so the
        // position is what these items have to save.
        for (ImageItem &item : queue) {
            item.latitude = 41.9;
            item.longitude = 12.5;
            item.locationCertainty = 90;
            item.saveLocation = true;
        }
        manager.setImageItems(queue);
        // With overwriting off the save asks for no confirmation, and the originals stay as they
        // are.
        settings.setOverwriteOriginals(false);
        settings.setOutputFolderPath(dir.filePath(QStringLiteral("out")));
        QDir(dir.path()).mkdir(QStringLiteral("out"));
    }

    // The file's EXIF capture date as exiftool reads it.
    static QString dateTimeOriginal(const QString &path)
    {
        // The keys carry a group before the tag name, so the search compares the end of the key,
        // colon included. The colon keeps a longer tag name that merely ends in the same letters
        // from matching.
        const QJsonObject tags = ImageFixtures::exiftoolTags(path);
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (it.key().endsWith(QLatin1String(":DateTimeOriginal")))
                return it.value().toString();
        }
        // A file without the tag gives an empty text, which fails a comparison with an expected
        // date instead of stopping the test.
        return {};
    }

    // Stands still between calls to advance(), as the exact elapsed texts need. Declared before
    // the view, so it outlives the screen that reads the time.
    ManualClock clock;
    // The tabs asked for, in order. The view's callback appends here, so this list has to outlive
    // the view.
    QList<ActiveTab> tabs;
    // Declared last and so destroyed first, while the clock, the tabs and the inherited manager
    // and settings still exist.
    std::unique_ptr<ProcessView> view;
};

} // namespace

// No run is started here. The setters put the manager into the state a run would have, so the
// counts stay fixed while the texts are compared.
TEST_F(ProcessViewTest, BusyHeaderShowsTheFileTheCountsTheCostAndTheTimeSinceThePassBegan)
{
    // Amounts are formatted by the current locale, so the expected "$0.0123" holds under this one.
    // The object has to live as long as the checks do.
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    manager.setImageItems(items(20, ProcessStatus::pending));
    // The start equals the current time of the manual clock, so the first elapsed text is "0s".
    manager.setPassStartTime(clock.currentDateTime());
    manager.setIsProcessing(true);
    manager.setCurrentProcessingFile(QStringLiteral("IMG_0007.jpg"));
    // The three counters agree: 7 processed are 6 successful and 1 failed, out of 20 queued.
    manager.setTotalProcessedCount(7);
    manager.setSuccessfulCount(6);
    manager.setFailedCount(1);
    ProcessView &screen = makeView();

    EXPECT_EQ(screen.titleLabel()->text(), QStringLiteral("Import & Queue"));
    EXPECT_TRUE(shown(screen.statusBlock()));
    EXPECT_FALSE(shown(screen.summaryBlock()));
    EXPECT_EQ(screen.processingFileLabel()->text(), QStringLiteral("Processing: IMG_0007.jpg"));
    EXPECT_EQ(screen.progressCountLabel()->text(), QStringLiteral("7 / 20 files | 6 OK, 1 failed"));
    EXPECT_FALSE(shown(screen.busyCostLabel())); // nothing spent yet
    manager.setSessionSpend(0.0123);
    // While busy the header follows within its refresh interval, not on the next turn.
    EXPECT_TRUE(processEventsUntil([&] { return shown(screen.busyCostLabel()); }));
    EXPECT_EQ(screen.busyCostLabel()->text(), QStringLiteral("Cost: $0.0123"));

    // The one-second timer runs while busy; each tick reads the time since the start.
    EXPECT_TRUE(screen.elapsedTimer()->isActive());
    EXPECT_EQ(screen.elapsedTimer()->interval(), 1000);
    EXPECT_EQ(screen.elapsedLabel()->text(), QStringLiteral("0s"));
    // `after` is the time since the start of the pass, not the step from the row before. Fractions
    // are cut off, so 59.9 seconds still read "59s"; 125 seconds are 2 * 60 + 5, or "2m 5s".
    const struct {
        std::chrono::milliseconds after;
        const char *text;
    } ticks[] = { { 42s, "42s" }, { 59900ms, "59s" }, { 60s, "1m 0s" }, { 125s, "2m 5s" } };
    auto elapsedSoFar = 0ms;
    for (const auto &tick : ticks) {
        SCOPED_TRACE(tick.text);
        // Advances by the difference to the previous row: for the second one 59900 - 42000 = 17900
        // ms.
        clock.advance(tick.after - elapsedSoFar);
        elapsedSoFar = tick.after;
        // Does the work of a timer tick directly. The real timer runs on real time and would not
        // fire because the manual clock moved.
        screen.updateElapsedTime();
        EXPECT_EQ(screen.elapsedLabel()->text(), QString::fromLatin1(tick.text));
    }

    // Busy hides the cards and the idle controls; the bar replaces the divider.
    EXPECT_TRUE(shown(screen.pauseButton()));
    EXPECT_TRUE(shown(screen.cancelButton()));
    EXPECT_FALSE(shown(screen.addButton()));
    EXPECT_FALSE(shown(screen.runButton()));
    EXPECT_TRUE(shown(screen.progressStrip()));
    EXPECT_FALSE(shown(screen.idleDivider()));
    EXPECT_FALSE(shown(screen.optionsCard()));
    EXPECT_FALSE(shown(screen.certaintyPanel()));

    // A new pass restarts the counter at 0; idle stops the timer.
    manager.setIsProcessing(false);
    // The manager changed state, and the screen needs a turn of the event loop before its timer is
    // checked.
    settle();
    EXPECT_FALSE(screen.elapsedTimer()->isActive());
    manager.setIsProcessing(true);
    // The stored pass start still lies 125 seconds back, so a 0 here comes from the restart at the
    // switch to busy, not from that start time. No settle() stands before the check: the restart
    // happens within the setter.
    EXPECT_EQ(screen.elapsedTime(), 0);
}

// This is the case of a user who comes back from another tab in the middle of a run.
TEST_F(ProcessViewTest, AScreenBuiltDuringARunShowsTheTimeSinceThePassBeganNotZero)
{
    manager.setImageItems(items(3, ProcessStatus::pending));
    manager.setPassStartTime(clock.currentDateTime());
    manager.setIsProcessing(true);
    // The time passes before the screen exists, so the screen cannot have counted it itself and
    // has to take it from the pass start: 95 seconds are 60 + 35.
    clock.advance(95s);
    ProcessView &screen = makeView();
    // updateElapsedTime() is not called first: the label has to be right from the start, not after
    // the first tick.
    EXPECT_EQ(screen.elapsedLabel()->text(), QStringLiteral("1m 35s"));
}

TEST_F(ProcessViewTest, IdleSummaryShowsCountsCheckResultsAndTheCostLine)
{
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    QList<ImageItem> queue = items(19, ProcessStatus::completed);
    // The failed item makes the twentieth file. It also counts as work left to do, which is why
    // the estimate below speaks of 1 pending and the run button is enabled.
    queue.append(queuedItem(QStringLiteral("IMG_0019.jpg"), ProcessStatus::failed));
    manager.setImageItems(queue);
    manager.setSuccessfulCount(19);
    manager.setFailedCount(1);
    // The session's spend feeds the "Actual" line, while the cumulative spend set below feeds
    // "Total". The two amounts differ so that a mix-up would show.
    manager.setSessionSpend(0.25);
    // Below a minute the time has one decimal, 12.34 giving "12.3s". From a minute on it has whole
    // seconds, so the 125.4 set later gives "2m 5s".
    manager.setBatchDuration(12.34);
    settings.setCumulativeSpend(1.5);
    settings.setProvider(AIProvider::gemini);
    settings.setModelName(QStringLiteral("gemini-3.1-flash-lite"));
    ProcessView &screen = makeView();

    EXPECT_TRUE(shown(screen.summaryBlock()));
    EXPECT_FALSE(shown(screen.statusBlock()));
    EXPECT_EQ(screen.summaryLabel()->text(), QStringLiteral("20 files in queue | 19 completed, 1 failed"));
    EXPECT_TRUE(shown(screen.checkResultsButton()));
    EXPECT_EQ(screen.estimateLabel()->text(), QStringLiteral("Estimated: less than $0.01 (1 pending)"));
    EXPECT_EQ(screen.actualLabel()->text(), QStringLiteral("Actual: $0.25"));
    EXPECT_EQ(screen.totalLabel()->text(), QStringLiteral("Total: $1.50"));
    EXPECT_EQ(screen.timeLabel()->text(), QStringLiteral("Time: 12.3s"));
    manager.setBatchDuration(125.4);
    // The screen already exists when the duration changes, so this checks the update and not the
    // first display.
    settle();
    EXPECT_EQ(screen.timeLabel()->text(), QStringLiteral("Time: 2m 5s"));
    EXPECT_TRUE(shown(screen.runButton()));
    EXPECT_TRUE(screen.runButton()->isEnabled()); // the failed item

    QTest::mouseClick(screen.checkResultsButton(), Qt::LeftButton);
    // The click reaches the callback directly, and exactly one tab was asked for.
    EXPECT_EQ(tabs, QList<ActiveTab> { ActiveTab::dashboard });
}

TEST_F(ProcessViewTest, EmptyIdleQueueShowsOnlyTheHeaderTheDividerAndTheDropZone)
{
    ProcessView &screen = makeView();
    EXPECT_EQ(screen.summaryLabel()->text(), QStringLiteral("0 files in queue | 0 completed, 0 failed"));
    // The casts give the list one element type, without which the loop could not deduce it.
    // timePart() needs none. The object name in the message tells which widget failed.
    for (QWidget *absent :
        { static_cast<QWidget *>(screen.checkResultsButton()), static_cast<QWidget *>(screen.estimateLabel()),
            static_cast<QWidget *>(screen.actualLabel()), static_cast<QWidget *>(screen.totalLabel()),
            screen.timePart(), static_cast<QWidget *>(screen.optionsCard()),
            static_cast<QWidget *>(screen.certaintyPanel()), static_cast<QWidget *>(screen.progressStrip()),
            static_cast<QWidget *>(screen.pauseButton()), static_cast<QWidget *>(screen.cancelButton()) })
        EXPECT_FALSE(shown(absent)) << absent->objectName().toStdString();
    EXPECT_TRUE(shown(screen.idleDivider()));
    EXPECT_TRUE(screen.dropArea()->showsDropZone());
    EXPECT_TRUE(screen.addButton()->isEnabled());
    // Adding files is possible with an empty queue, but there is nothing to run.
    EXPECT_FALSE(screen.runButton()->isEnabled());
    EXPECT_EQ(screen.runButton()->text(), QStringLiteral("Process"));
}

TEST_F(ProcessViewTest, CheckResultsNeedsAQueueToShowOnTheDashboard)
{
    // Counters of a pass whose queue was cleared since: there is no dashboard to switch to.
    manager.setSuccessfulCount(4);
    // The queue is empty while the success counter says 4: a count alone must not bring up the
    // button.
    ProcessView &screen = makeView();
    EXPECT_FALSE(shown(screen.checkResultsButton()));
    // An analysed item is a result even before anything was counted.
    manager.setSuccessfulCount(0);
    manager.setImageItems(items(1, ProcessStatus::analyzed));
    // Now the counter is 0 and the queue holds an analysed item, so the button has to come from
    // the status of the item.
    settle();
    EXPECT_TRUE(shown(screen.checkResultsButton()));
    manager.setImageItems(items(2, ProcessStatus::pending));
    settle();
    // A queue of pending items with nothing counted has no results yet.
    EXPECT_FALSE(shown(screen.checkResultsButton()));
}

TEST_F(ProcessViewTest, EstimatePricesEachModelFamilyAndOllamaIsFree)
{
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    // The amount is the number of pending items times a price per image: 200 images at 0.0009125
    // dollars make 0.1825, and 2000 at 0.00005475 make 0.1095. Four decimals are the limit and a
    // trailing zero is dropped, so 0.01095 reads "$0.011". Below a cent the text gives no figure.
    const struct {
        AIProvider provider;
        const char *model;
        int pending;
        const char *estimate;
    } cases[] = {
        { AIProvider::gemini, "gemini-2.5-pro", 200, "Estimated: $0.1825 (200 pending)" },
        { AIProvider::gemini, "gemini-3.1-flash-lite", 10, "Estimated: less than $0.01 (10 pending)" },
        // Only the lower-case "pro" takes the higher rates: 0.01095 dollars.
        { AIProvider::gemini, "Gemini-PRO", 200, "Estimated: $0.011 (200 pending)" },
        { AIProvider::gemini, "gemini-2.5-flash", 2000, "Estimated: $0.1095 (2000 pending)" },
        { AIProvider::ollama, "gemini-2.5-pro", 3, "Estimated: Free (Local) (3 pending)" },
    };
    // One screen serves all the rows, so each row also checks that the estimate follows a change
    // of provider, model and queue.
    ProcessView &screen = makeView();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.estimate);
        settings.setProvider(c.provider);
        settings.setModelName(QString::fromLatin1(c.model));
        manager.setImageItems(items(c.pending, ProcessStatus::pending));
        settle();
        EXPECT_TRUE(shown(screen.estimateLabel()));
        EXPECT_EQ(screen.estimateLabel()->text(), QString::fromLatin1(c.estimate));
    }
    // The formatter is called directly for amounts that the rows above do not reach: zero and a
    // negative one take the same wording as a sum below a cent.
    EXPECT_EQ(TextFormats::queueCost(0), QStringLiteral("less than $0.01"));
    EXPECT_EQ(TextFormats::queueCost(-1), QStringLiteral("less than $0.01"));
    // Nothing pending (all analysed): no estimate.
    manager.setImageItems(items(3, ProcessStatus::analyzed));
    settle();
    EXPECT_FALSE(shown(screen.estimateLabel()));
}

TEST_F(ProcessViewTest, MoneyShowsDollarsInEveryLocaleAndTimesKeepTheirCFormat)
{
    // German formatting would choose the euro sign by itself. The costs are in dollars, so the
    // sign has to be passed to the formatter, while separators and the place of the sign may still
    // follow the locale.
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    manager.setImageItems(items(1, ProcessStatus::completed));
    manager.setSessionSpend(1.23456);
    manager.setBatchDuration(12.34);
    settings.setCumulativeSpend(2.5);
    ProcessView &screen = makeView();
    for (QLabel *money : { screen.actualLabel(), screen.totalLabel() }) {
        SCOPED_TRACE(money->text().toStdString());
        EXPECT_TRUE(money->text().contains(QLatin1Char('$')));
        // The character is the euro sign.
        EXPECT_FALSE(money->text().contains(QChar(0x20AC)));
    }
    // The spend of 1.23456 is rounded to four decimals, 1.2346. The expected text is built with
    // the current locale, because the point here is the dollar sign and not how German places it.
    EXPECT_EQ(screen.actualLabel()->text(), QStringLiteral("Actual: ") + QLocale().toCurrencyString(1.2346, "$", 4));
    // A point and not the German comma: durations do not go through the locale.
    EXPECT_EQ(screen.timeLabel()->text(), QStringLiteral("Time: 12.3s"));
}

TEST_F(ProcessViewTest, RunButtonIsEnabledByAnythingLeftToAnalyse)
{
    // What matters is the status of the items, not whether a run was paused. An item left in
    // callingAPI while nothing is running was not finished, so it counts as work to do, just like
    // a failed one.
    const struct {
        const char *name;
        QList<ProcessStatus> statuses;
        bool enabled;
    } cases[] = {
        { "empty", {}, false },
        { "all analysed or completed", { ProcessStatus::analyzed, ProcessStatus::completed }, false },
        { "one failed", { ProcessStatus::analyzed, ProcessStatus::failed }, true },
        { "one pending", { ProcessStatus::completed, ProcessStatus::pending }, true },
        { "left working by a stop", { ProcessStatus::analyzed, ProcessStatus::callingAPI }, true },
    };
    ProcessView &screen = makeView();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A list that is still growing names its items by its size, so they become 0.jpg, 1.jpg
        // and so on.
        QList<ImageItem> queue;
        for (ProcessStatus status : c.statuses)
            queue.append(queuedItem(QStringLiteral("%1.jpg").arg(queue.size()), status));
        manager.setImageItems(queue);
        settle();
        EXPECT_EQ(screen.runButton()->isEnabled(), c.enabled);
        // Adding files stays possible in each of these queues, whatever the run button does.
        EXPECT_TRUE(screen.addButton()->isEnabled());
    }
}

TEST_F(ProcessViewTest, PauseAndCancelSwitchTheRunButtonBetweenResumeAndProcess)
{
    manager.setImageItems(items(3, ProcessStatus::pending));
    // Busy in name only: there is no run behind this, so a pause has nothing to wind down here.
    // The run tests cover pausing a real one.
    manager.setIsProcessing(true);
    ProcessView &screen = makeView();
    QTest::mouseClick(screen.pauseButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(manager.isPaused());
    EXPECT_TRUE(shown(screen.runButton()));
    EXPECT_TRUE(shown(screen.addButton()));
    EXPECT_FALSE(shown(screen.pauseButton()));
    EXPECT_EQ(screen.runButton()->text(), QStringLiteral("Resume"));

    // Sets the busy state directly instead of clicking Resume, which would start the engine on
    // items that have no files.
    manager.setIsProcessing(true);
    settle();
    QTest::mouseClick(screen.cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(manager.isPaused());
    // Cancel gives up the rest of the pass, so the next start is a new one and the button no
    // longer offers to resume.
    EXPECT_EQ(screen.runButton()->text(), QStringLiteral("Process"));
}

TEST_F(ProcessViewTest, ProgressStripIsAsWideAsTheFractionDone)
{
    manager.setImageItems(items(2, ProcessStatus::pending));
    manager.setIsProcessing(true);
    ProcessView &screen = makeView();
    ProgressStrip *strip = screen.progressStrip();
    EXPECT_EQ(strip->height(), ProgressStrip::kHeight);
    // The strip spans the full width of the screen, so the fraction done is a fraction of this
    // width.
    EXPECT_EQ(strip->width(), screen.width());
    EXPECT_EQ(strip->barWidth(), 0);
    manager.setCurrentProgress(0.5);
    // No settle() is needed: the bar width follows the progress within the setter.
    EXPECT_EQ(strip->barWidth(), strip->width() / 2);
    manager.setCurrentProgress(1.0);
    EXPECT_EQ(strip->barWidth(), strip->width());
}

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // An event filter sees the events of the widget before the widget does. Qt removes the filter
    // by itself when this object is destroyed.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    // Counts from the moment the filter is installed; what was painted before is not in it.
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false passes the event on, so the widget still paints. Returning true would
        // swallow the paint event and change what is being measured.
        return false;
    }
};

} // namespace

// The bar is drawn in whole pixels, so progress that does not move its edge by one needs no
// repaint. In a pass over many files that is the usual case.
TEST_F(ProcessViewTest, ProgressStripRepaintsOnlyWhenItsBarChangesWidth)
{
    manager.setImageItems(items(2, ProcessStatus::pending));
    manager.setIsProcessing(true);
    ProcessView &screen = makeView();
    ProgressStrip *strip = screen.progressStrip();
    manager.setCurrentProgress(0.5);
    // Lets the repaint for the half-full bar happen before the counter is installed, or it would
    // be counted as well.
    settle();
    const int half = strip->barWidth();
    const PaintCounter paints(strip);
    // A pass of many files: each moves the bar by a small part of a pixel.
    const double pixel = 1.0 / strip->width();
    // Ten steps of 1/25 pixel add up to 0.4 pixel. On a strip 1000 pixels wide the bar would go
    // from 500 to 500.4, which still draws as 500.
    for (int file = 1; file <= 10; ++file) {
        manager.setCurrentProgress(0.5 + file * pixel / 25);
        // Runs the event loop after each step, so that a repaint asked for by one step is
        // delivered and counted rather than merged with later ones.
        settle();
    }
    EXPECT_EQ(strip->barWidth(), half);
    EXPECT_EQ(paints.count, 0);
    // Two whole pixels past the half, so the edge does move.
    manager.setCurrentProgress(0.5 + 2 * pixel);
    settle();
    EXPECT_EQ(strip->barWidth(), half + 2);
    // At least one, since Qt decides how many paint events a change leads to.
    EXPECT_GE(paints.count, 1);
}

TEST_F(ProcessViewTest, PreviewAndSaveCountOnlyWhatTheWritePassWrites)
{
    // Two analysed items with dates to save, one analysed position to save, one analysed date to
    // delete in the second case; completed items with their switches on count for nothing.
    auto item = [](const char *name, ProcessStatus status, bool saveDate, bool saveLocation, bool removeDate) {
        ImageItem i = queuedItem(QString::fromLatin1(name), status);
        i.saveDate = saveDate;
        i.saveLocation = saveLocation;
        i.removeDate = removeDate;
        return i;
    };
    // The completed c.jpg has its three switches on and still adds nothing: the dates are a and b,
    // the position is that of b.
    const QList<ImageItem> selections { item("a.jpg", ProcessStatus::analyzed, true, false, false),
        item("b.jpg", ProcessStatus::analyzed, true, true, false),
        item("c.jpg", ProcessStatus::completed, true, true, true) };
    // In date-only mode the position of a.jpg is not written, and c.jpg is completed, so the
    // button has to be disabled although one switch is on for an analysed item.
    const QList<ImageItem> positionOnly { item("a.jpg", ProcessStatus::analyzed, false, true, false),
        item("c.jpg", ProcessStatus::completed, true, false, true) };
    // A deletion changes the file too, so it enables the save with 0 dates and 0 positions to
    // save.
    const QList<ImageItem> deletionOnly { item("a.jpg", ProcessStatus::analyzed, false, false, true) };
    const QList<ImageItem> nothing { item("a.jpg", ProcessStatus::analyzed, false, false, false),
        item("c.jpg", ProcessStatus::completed, true, true, true) };

    // A line to save is hidden when the mode leaves its kind out, and otherwise shows even a 0.
    // The line for deletions is hidden when there are none.
    const struct {
        const char *name;
        QList<ImageItem> queue;
        ProcessingMode mode;
        const char *datesToSave; // nullptr: hidden
        const char *datesToDelete;
        const char *locationsToSave;
        bool enabled;
    } cases[] = {
        { "both", selections, ProcessingMode::both, "2 dates to save", nullptr, "1 locations to save", true },
        { "date only", selections, ProcessingMode::dateOnly, "2 dates to save", nullptr, nullptr, true },
        { "location only", selections, ProcessingMode::locationOnly, nullptr, nullptr, "1 locations to save", true },
        { "date only, position selected", positionOnly, ProcessingMode::dateOnly, "0 dates to save", nullptr, nullptr,
            false },
        { "a deletion alone", deletionOnly, ProcessingMode::both, "0 dates to save", "1 dates to delete",
            "0 locations to save", true },
        { "nothing the pass would write", nothing, ProcessingMode::both, "0 dates to save", nullptr,
            "0 locations to save", false },
    };
    ProcessView &screen = makeView();
    CertaintyThresholdPanel *panel = screen.certaintyPanel();
    // The count lines sit in the body of the panel, which is closed at first; unless it is opened
    // they would be invisible in each row.
    QTest::mouseClick(panel->titleGroup(), Qt::LeftButton);
    ASSERT_TRUE(panel->isExpanded());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setProcessingMode(c.mode);
        manager.setImageItems(c.queue);
        settle();
        // Each queue here has an analysed item, so the panel stays up even where there is nothing
        // to write.
        ASSERT_TRUE(shown(panel));
        const auto expectLine = [](QLabel *line, const char *text) {
            EXPECT_EQ(line->isVisible(), text != nullptr);
            // A hidden line may keep an old text, so the text is compared just for lines that
            // should show.
            if (text) {
                EXPECT_EQ(line->text(), QString::fromLatin1(text));
            }
        };
        expectLine(panel->datesToSaveLabel(), c.datesToSave);
        expectLine(panel->datesToDeleteLabel(), c.datesToDelete);
        expectLine(panel->locationsToSaveLabel(), c.locationsToSave);
        // No item in these queues asks for its position to be deleted.
        EXPECT_FALSE(panel->locationsToDeleteLabel()->isVisible());
        EXPECT_EQ(panel->saveButton()->isEnabled(), c.enabled);
        // The open panel hides the compact button, but its enabled state can still be read and has
        // to agree with that of the full one.
        EXPECT_EQ(panel->compactSaveButton()->isEnabled(), c.enabled);
    }
}

TEST_F(ProcessViewTest, CertaintyPanelShowsOnlyWithAnAnalysedItemAndTogglesItsBody)
{
    // Completed items have been written already, so there is nothing for a threshold to decide and
    // no panel.
    manager.setImageItems(items(3, ProcessStatus::completed));
    ProcessView &screen = makeView();
    CertaintyThresholdPanel *panel = screen.certaintyPanel();
    EXPECT_FALSE(shown(panel));
    // A copy of the queue: the edit below reaches the manager through setImageItems().
    QList<ImageItem> queue = manager.imageItems();
    queue[1].status = ProcessStatus::analyzed;
    manager.setImageItems(queue);
    settle();
    EXPECT_TRUE(shown(panel));
    EXPECT_FALSE(panel->isExpanded());
    // The two save buttons take turns: the compact one belongs to the closed panel, the full one
    // to the open body.
    EXPECT_TRUE(shown(panel->compactSaveButton()));
    EXPECT_FALSE(shown(panel->saveButton()));
    QTest::mouseClick(panel->chevronButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->isExpanded());
    EXPECT_FALSE(shown(panel->compactSaveButton()));
    EXPECT_TRUE(shown(panel->saveButton()));
    // The title group's gap between symbol and text takes the click too.
    QTest::mouseClick(panel->titleGroup(), Qt::LeftButton, {}, QPoint(13, panel->titleGroup()->height() / 2));
    // The chevron opened the panel and the title group closes it, so both work the same toggle.
    EXPECT_FALSE(panel->isExpanded());
}

TEST_F(ProcessViewTest, ThresholdSliderStoresMultiplesOfFiveAndRecomputesTheSwitches)
{
    QList<ImageItem> queue = items(3, ProcessStatus::analyzed);
    // One certainty between the old threshold of 80 and the new one of 85, one above both and one
    // below both. The save switches start as a threshold of 80 would set them: on, on, off.
    const int certainties[] = { 82, 90, 60 };
    for (int i = 0; i < 3; ++i) {
        queue[i].detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
        queue[i].dateCertainty = certainties[i];
        queue[i].saveDate = certainties[i] >= 80;
    }
    manager.setImageItems(queue);
    settings.setCertaintyThreshold(80);
    ProcessView &screen = makeView();
    CertaintyThresholdPanel *panel = screen.certaintyPanel();
    QTest::mouseClick(panel->titleGroup(), Qt::LeftButton);
    EXPECT_EQ(panel->thresholdLabel()->text(), QStringLiteral("80%"));
    EXPECT_EQ(panel->slider()->value(), 80);

    // One arrow key moves the slider a whole step of 5, from 80 to 85.
    QTest::keyClick(panel->slider(), Qt::Key_Right);
    EXPECT_EQ(settings.certaintyThreshold(), 85);
    // The new value is in the persistent store at once, written as text.
    EXPECT_EQ(store.value(QStringLiteral("tesmora_certainty_threshold")).toString(), QStringLiteral("85"));
    EXPECT_EQ(panel->thresholdLabel()->text(), QStringLiteral("85%"));
    // 82 lies below 85, so the switch goes off, while 90 stays on. The items change within the key
    // press; the count in the label further down needs settle().
    EXPECT_FALSE(manager.imageItems()[0].saveDate);
    EXPECT_TRUE(manager.imageItems()[1].saveDate);
    settle();
    EXPECT_EQ(panel->datesToSaveLabel()->text(), QStringLiteral("1 dates to save"));

    // A drag that lands between steps stores the nearest multiple of 5.
    panel->slider()->setSliderDown(true);
    // 58 is 2 away from 60 and 3 away from 55, so 60 is stored.
    panel->slider()->setValue(58);
    panel->slider()->setSliderDown(false);
    EXPECT_EQ(settings.certaintyThreshold(), 60);
    // An item with a certainty of exactly 60 is switched on: the threshold itself counts as
    // certain enough.
    EXPECT_TRUE(manager.imageItems()[2].saveDate);
}

// A switch or slider also changes when the screen loads the settings into it. If that were taken
// for the user's own action, opening the tab would fill in dates or reset the save switches in the
// queue.
TEST_F(ProcessViewTest, ControlsSetFromCodeNeverCallTheEngine)
{
    // An analysed item without a date after one with a date, and a position likewise; switches
    // that a threshold of 50 would turn on.
    QList<ImageItem> queue = items(2, ProcessStatus::analyzed);
    queue[0].detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
    queue[0].dateCertainty = 70;
    queue[0].latitude = 45.0;
    queue[0].longitude = 9.0;
    queue[0].locationCertainty = 70;
    manager.setImageItems(queue);
    settings.setCertaintyThreshold(80);
    settings.setExtrapolateDates(true);
    settings.setExtrapolateCoordinates(true);
    // Created after the queue is set, so that setting it is not counted.
    QSignalSpy changes(&manager, &TesmoraManager::imageItemsChanged);

    // Built, rebuilt (a return from another tab), and changed from elsewhere: nothing moves.
    ProcessView &screen = makeView();
    QTest::mouseClick(screen.optionsCard()->headerRow(), Qt::LeftButton);
    QTest::mouseClick(screen.certaintyPanel()->titleGroup(), Qt::LeftButton);
    // Replaces the first screen, so `screen` may not be used after this. The checks below go
    // through `view`.
    makeView();
    settings.setCertaintyThreshold(50);
    // Off and on again: taken for the user's clicks, the first would clear inherited values and
    // the second would fill the second item.
    settings.setExtrapolateDates(false);
    settings.setExtrapolateDates(true);
    settle();
    EXPECT_EQ(changes.count(), 0);
    // The controls do follow the settings. It is the queue that stays untouched.
    EXPECT_EQ(view->certaintyPanel()->slider()->value(), 50);
    EXPECT_TRUE(view->optionsCard()->dateFillSwitch()->isChecked());
    EXPECT_FALSE(manager.imageItems()[1].detectedDate.has_value());
    // The certainty of 70 is above the new threshold of 50, so a recomputation would have turned
    // this switch on.
    EXPECT_FALSE(manager.imageItems()[0].saveDate);
}

TEST_F(ProcessViewTest, ForwardFillSwitchesFillAndClearOnlyWhenTheUserSwitchesThem)
{
    // The first item alone has a date and a position. The two after it have neither and are there
    // to be filled.
    QList<ImageItem> queue = items(3, ProcessStatus::analyzed);
    queue[0].detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
    queue[0].latitude = 45.0;
    queue[0].longitude = 9.0;
    manager.setImageItems(queue);
    // Both settings start off, so that the clicks below are what turns them on.
    settings.setExtrapolateDates(false);
    settings.setExtrapolateCoordinates(false);
    ProcessView &screen = makeView();
    ProcessingOptionsCard *card = screen.optionsCard();
    QTest::mouseClick(card->headerRow(), Qt::LeftButton);
    ASSERT_TRUE(card->isExpanded());
    EXPECT_FALSE(shown(card->dateApplyButton()));

    QTest::mouseClick(card->dateFillSwitch(), Qt::LeftButton);
    EXPECT_TRUE(settings.extrapolateDates());
    // The fill reaches the last item, across the second one that had no date of its own, and marks
    // the value as inherited.
    EXPECT_TRUE(manager.imageItems()[2].dateIsInherited);
    EXPECT_TRUE(shown(card->dateApplyButton()));
    // Dates and positions are filled separately: the date switch leaves positions alone.
    EXPECT_FALSE(manager.imageItems()[2].locationIsInherited);

    QTest::mouseClick(card->locationFillSwitch(), Qt::LeftButton);
    EXPECT_TRUE(manager.imageItems()[2].locationIsInherited);
    EXPECT_EQ(manager.imageItems()[2].latitude, 45.0);

    // "Apply Now" fills what a later edit left without a date.
    manager.updateItemMetadata(manager.imageItems()[1].id(), std::nullopt, false, false, std::nullopt, false, false,
        std::nullopt, std::nullopt, std::nullopt);
    // The edit above took the date of the second item away while the switch stayed on, and nothing
    // filled it again by itself. The button repeats the fill from the first item.
    QTest::mouseClick(card->dateApplyButton(), Qt::LeftButton);
    EXPECT_TRUE(manager.imageItems()[1].dateIsInherited);

    QTest::mouseClick(card->dateFillSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings.extrapolateDates());
    // Switching off takes away what was inherited. The first item has a date of its own, which is
    // not marked as inherited and stays.
    EXPECT_FALSE(manager.imageItems()[2].detectedDate.has_value());
    EXPECT_TRUE(manager.imageItems()[0].detectedDate.has_value());
    EXPECT_FALSE(shown(card->dateApplyButton()));
}

TEST_F(ProcessViewTest, OptionsCardRowsFollowTheQueue)
{
    QList<ImageItem> queue = items(3, ProcessStatus::pending);
    // On from the start, to show that the setting alone does not bring up the row.
    settings.setExtrapolateDates(true);
    manager.setImageItems(queue);
    ProcessView &screen = makeView();
    ProcessingOptionsCard *card = screen.optionsCard();
    EXPECT_TRUE(shown(card));
    EXPECT_FALSE(card->isExpanded());
    // The whole header row takes the click, its empty middle too.
    QTest::mouseClick(card->headerRow(), Qt::LeftButton, {}, card->headerRow()->rect().center());
    EXPECT_TRUE(card->isExpanded());
    EXPECT_EQ(card->modePicker()->count(), 3);
    EXPECT_EQ(card->modePicker()->itemText(1), QStringLiteral("Date Only"));
    // No item has a position in its file yet, so there is no existing GPS to keep.
    EXPECT_FALSE(shown(card->keepExistingSwitch()));
    // Before anything is analysed there is nothing to fill, whatever the settings say.
    EXPECT_FALSE(shown(card->dateFillSwitch()));
    EXPECT_FALSE(shown(card->locationFillSwitch()));

    // One item gets a position from its file and another becomes analysed, so each of the two
    // conditions is met by a different item.
    queue[1].existingLatitude = 48.85;
    queue[1].existingLongitude = 2.35;
    queue[2].status = ProcessStatus::analyzed;
    manager.setImageItems(queue);
    settle();
    EXPECT_TRUE(shown(card->keepExistingSwitch()));
    EXPECT_EQ(card->keepExistingSwitch()->text(),
        QStringLiteral("Keep existing GPS for 1 image(s) \u2014 disable to allow AI overwrite"));
    EXPECT_TRUE(shown(card->dateFillSwitch()));
    EXPECT_TRUE(shown(card->dateApplyButton()));
    EXPECT_FALSE(shown(card->locationApplyButton()));

    // Qt sends this signal for a choice by the user. Setting the index from code would not send
    // it, and the setting would stay as it was. Index 1 is "Date Only".
    card->modePicker()->activated(1); // what a choice in the list sends
    EXPECT_EQ(settings.processingMode(), ProcessingMode::dateOnly);

    QTest::mouseClick(card->headerRow(), Qt::LeftButton);
    EXPECT_FALSE(card->isExpanded());
    // The options cannot be changed during a run, so the whole card goes, and not just its body.
    manager.setIsProcessing(true);
    settle();
    EXPECT_FALSE(shown(card));
}

TEST_F(ProcessViewTest, HintIsStoredAndClearedByItsButton)
{
    manager.setImageItems(items(1, ProcessStatus::pending));
    // Starts without a hint, so that the typed characters are the whole text and the clear button
    // has a reason to be hidden.
    settings.setLocationHint(QString());
    ProcessView &screen = makeView();
    ProcessingOptionsCard *card = screen.optionsCard();
    QTest::mouseClick(card->headerRow(), Qt::LeftButton);
    EXPECT_FALSE(shown(card->clearHintButton()));
    card->hintField()->setFocus();
    QTest::keyClicks(card->hintField(), QStringLiteral("Trip to"));
    // Every edit is stored at once, while the field still has the focus.
    EXPECT_EQ(settings.locationHint(), QStringLiteral("Trip to"));
    EXPECT_TRUE(shown(card->clearHintButton()));
    // Typing goes on where it stopped. Storing the first part must not have moved the cursor,
    // selected the text or taken the focus away.
    QTest::keyClicks(card->hintField(), QStringLiteral(" Italy, 1991"));
    EXPECT_TRUE(card->hintField()->hasFocus());
    EXPECT_EQ(settings.locationHint(), QStringLiteral("Trip to Italy, 1991"));
    // "Trip to" has 7 characters and " Italy, 1991" has 12, so the cursor stands at the end, at
    // 19.
    EXPECT_EQ(card->hintField()->cursorPosition(), 19);
    // A change from elsewhere shows in the field.
    settings.setLocationHint(QStringLiteral("Honeymoon"));
    // The field follows the setting although it has the focus.
    EXPECT_EQ(card->hintField()->text(), QStringLiteral("Honeymoon"));

    QTest::mouseClick(card->clearHintButton(), Qt::LeftButton);
    EXPECT_EQ(settings.locationHint(), QString());
    EXPECT_EQ(card->hintField()->text(), QString());
    EXPECT_FALSE(shown(card->clearHintButton()));
}

TEST_F(ProcessViewTest, ChooserAsksForImagesAndFoldersTogetherAndAddsWhatWasChosen)
{
    // Three photos exist but one of them is chosen below, so the others show that neighbours of a
    // chosen file are not picked up.
    const QList<ImageItem> files = photos(3);
    QDir(dir.path()).mkdir(QStringLiteral("album"));
    photo(QStringLiteral("album/IMG_0100.jpg"));
    ProcessView &screen = makeView();

    // The answer has to be lined up before the click that opens the chooser. An empty choice
    // stands for cancelling, and no import may start from it.
    dialogs.nextChosen({}); // cancelled
    QTest::mouseClick(screen.dropArea()->browseButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(manager.isImporting());
    EXPECT_TRUE(manager.imageItems().isEmpty());

    // One file and one folder holding one photo, so the queue ends with two items.
    dialogs.nextChosen({ files[0].fileURL().toLocalFile(), dir.filePath(QStringLiteral("album")) });
    QTest::mouseClick(screen.addButton(), Qt::LeftButton);
    // Gives the import the chance to begin. Without it the wait below could find no import running
    // and end too early.
    settle();
    ASSERT_TRUE(processEventsUntil([this] { return !manager.isImporting(); }));
    // Two requests, one from each button: Browse in the drop area and Add in the header open the
    // same chooser.
    ASSERT_EQ(dialogs.chooserRequests().size(), 2);
    const auto &request = dialogs.chooserRequests().last();
    EXPECT_EQ(request.title, QStringLiteral("Choose Images or Folders"));
    EXPECT_EQ(request.kind, DialogPresenter::ChooserKind::filesAndFolders);
    EXPECT_TRUE(request.multiple);
    ASSERT_EQ(request.nameFilters.size(), 1);
    // Both spellings are listed, since *.jpg does not match IMG_1.JPG where file names are
    // compared by case.
    EXPECT_TRUE(request.nameFilters[0].contains(QStringLiteral("*.jpg")));
    EXPECT_TRUE(request.nameFilters[0].contains(QStringLiteral("*.JPG")));
    ASSERT_EQ(manager.imageItems().size(), 2);
    EXPECT_EQ(manager.imageItems()[0].fileName(), QStringLiteral("IMG_0000.jpg"));
    EXPECT_EQ(manager.imageItems()[1].fileName(), QStringLiteral("IMG_0100.jpg"));
    settle();
    EXPECT_FALSE(screen.dropArea()->showsDropZone());
    EXPECT_EQ(screen.queueList()->model().rowCount(), 2);
}

// A plain test without the fixture: localFiles() is static and needs no screen, and the paths do
// not have to exist.
TEST(QueueDropArea, TakesOnlyLocalFilesFromADrag)
{
    QMimeData data;
    // Three of the five addresses are local, and they keep their order. The text file passes as
    // well, because this step looks at where an address points and not at the type of the file.
    data.setUrls({ QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")),
        QUrl(QStringLiteral("https://example.org/b.jpg")), QUrl::fromLocalFile(QStringLiteral("/photos/album")),
        QUrl(QStringLiteral("mailto:someone@example.org")), QUrl::fromLocalFile(QStringLiteral("/photos/notes.txt")) });
    EXPECT_EQ(QueueDropArea::localFiles(&data),
        (QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")),
            QUrl::fromLocalFile(QStringLiteral("/photos/album")),
            QUrl::fromLocalFile(QStringLiteral("/photos/notes.txt")) }));
    QMimeData text;
    // A text that looks like a path is not a list of addresses and gives nothing.
    text.setText(QStringLiteral("/photos/a.jpg"));
    EXPECT_TRUE(QueueDropArea::localFiles(&text).isEmpty());
    // Null is allowed and gives an empty list.
    EXPECT_TRUE(QueueDropArea::localFiles(nullptr).isEmpty());
}

TEST_F(ProcessViewTest, ADropOfFilesAndFoldersIsOneImportOfItsLocalFiles)
{
    const QList<ImageItem> loose = photos(2);
    // Creates the folder and one inside it; the photo in the inner one shows that folders are
    // searched in depth.
    QDir(dir.path()).mkpath(QStringLiteral("album/older"));
    photo(QStringLiteral("album/IMG_0200.jpg"));
    photo(QStringLiteral("album/older/IMG_0300.jpg"));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(ImageFixtures::writeAll(notes, "not an image"));
    ProcessView &screen = makeView();
    QueueDropArea *area = screen.dropArea();

    QMimeData data;
    // The loose files are dropped in reverse order, to show below that the import sorts them. The
    // text file and the web address should both drop out, one as no image and the other as not
    // local.
    data.setUrls({ loose[1].fileURL(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("album"))),
        QUrl::fromLocalFile(notes), QUrl(QStringLiteral("https://example.org/IMG_9999.jpg")), loose[0].fileURL() });
    const QPoint at = area->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    // The events are built by hand and delivered directly, so their effect can be checked on the
    // next line. They point to `data`, which has to stay alive meanwhile.
    QCoreApplication::sendEvent(area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(screen.isDraggingOver());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(area, &leave);
    EXPECT_FALSE(screen.isDraggingOver());

    // Both spies start after the enter and leave above and before the drop, so they record the
    // import alone.
    QSignalSpy published(&manager, &TesmoraManager::itemsInserted);
    QSignalSpy importing(&manager, &TesmoraManager::isImportingChanged);
    // The leave ended the first drag, so a new enter comes before the drop, as in a real one.
    QCoreApplication::sendEvent(area, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // No leave event follows a drop, so the drop has to end the dragging state itself.
    EXPECT_FALSE(screen.isDraggingOver());
    ASSERT_TRUE(processEventsUntil([this] { return !manager.isImporting(); }));
    // The four files arrive in a single insertion, not one for each address dropped.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(importing.count(), 2); // on, then off: one import
    QStringList names;
    for (const ImageItem &item : manager.imageItems())
        names << item.fileName();
    // Two loose photos, one from the folder and one from its inner folder, in the order of their
    // names.
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("IMG_0000.jpg"), QStringLiteral("IMG_0001.jpg"), QStringLiteral("IMG_0200.jpg"),
            QStringLiteral("IMG_0300.jpg") }));

    // A drag of web addresses alone is not taken.
    QMimeData web;
    web.setUrls({ QUrl(QStringLiteral("https://example.org/IMG_9999.jpg")) });
    QDragEnterEvent webEnter(at, Qt::CopyAction, &web, Qt::LeftButton, {});
    QCoreApplication::sendEvent(area, &webEnter);
    EXPECT_FALSE(webEnter.isAccepted());
    EXPECT_FALSE(screen.isDraggingOver());
}

// Runs the same click twice, first refused and then confirmed, on real files whose bytes are
// compared with a copy taken before.
TEST_F(ProcessViewTest, OverwriteIsConfirmedFirstAndCancelLeavesTheFilesAsTheyWere)
{
    QList<ImageItem> queue = photos(2, ProcessStatus::analyzed);
    for (ImageItem &item : queue) {
        item.detectedDate = QDateTime(QDate(1991, 5, 1), QTime(0, 0), Qt::UTC);
        item.detectedDateString = QStringLiteral("1991-05-01");
        item.dateCertainty = 95;
        item.saveDate = true;
    }
    manager.setImageItems(queue);
    settings.setOverwriteOriginals(true);
    // The full contents, so that even a rewrite with the same picture and tags would be noticed
    // after a refusal.
    QList<QByteArray> before;
    for (const ImageItem &item : queue)
        before << ImageFixtures::readAll(item.fileURL().toLocalFile());
    ProcessView &screen = makeView();
    CertaintyThresholdPanel *panel = screen.certaintyPanel();

    // Lined up before the click, as the question takes its answer from the script.
    dialogs.nextAnswer(false);
    QTest::mouseClick(panel->compactSaveButton(), Qt::LeftButton);
    EXPECT_FALSE(manager.isProcessing()); // nothing starts before the answer
    // The question comes up on a later turn of the event loop.
    settle();
    ASSERT_EQ(dialogs.confirmations().size(), 1);
    const auto &question = dialogs.confirmations()[0];
    EXPECT_EQ(question.title, QStringLiteral("Overwrite Original Files?"));
    EXPECT_EQ(question.message,
        QStringLiteral("WARNING: Proceeding will replace the source images on your disk with the new date and "
                       "location metadata. This action cannot be undone. Make sure you have backups!"));
    EXPECT_EQ(question.confirmLabel, QStringLiteral("Overwrite Files"));
    EXPECT_TRUE(question.destructive);
    // Checks the whole pass, which can outlast isProcessing() while it winds down.
    EXPECT_FALSE(manager.isPassActive());
    for (int i = 0; i < queue.size(); ++i) {
        EXPECT_EQ(ImageFixtures::readAll(queue[i].fileURL().toLocalFile()), before[i]);
        // A refusal leaves the items analysed, so the same save can be tried again, as happens
        // next.
        EXPECT_EQ(manager.imageItems()[i].status, ProcessStatus::analyzed);
    }

    dialogs.nextAnswer(true);
    QTest::mouseClick(panel->compactSaveButton(), Qt::LeftButton);
    // The answer arrives through the event loop and starts the pass. Without this turn the wait
    // below could see no active pass and end before the writing began.
    settle();
    ASSERT_TRUE(processEventsUntil([this] { return !manager.isPassActive(); }));
    for (int i = 0; i < queue.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager.imageItems()[i].status, ProcessStatus::completed);
        // Overwriting makes the original its own output.
        EXPECT_EQ(manager.imageItems()[i].outputURL, queue[i].fileURL());
        EXPECT_NE(ImageFixtures::readAll(queue[i].fileURL().toLocalFile()), before[i]);
        // EXIF writes dates with colons. The time is midnight because the detected date was set
        // that way.
        EXPECT_EQ(dateTimeOriginal(queue[i].fileURL().toLocalFile()), QStringLiteral("1991:05:01 00:00:00"));
    }
    settle();
    EXPECT_FALSE(shown(panel)); // nothing analysed is left
}

TEST_F(ProcessViewTest, SavingWithoutOverwritingStartsAtOnceAndOffersNoPause)
{
    queuePhotosToSave(3);
    ProcessView &screen = makeView();
    // Files wait before they replace their destination until the test has looked at the
    // screen, so the pass is still writing then however fast the machine is.
    Gate looked;
    // The writer calls this for a file just before replacing its destination, so the files are
    // held back at that point until the gate opens.
    MetadataWriter::setBeforeReplaceHookForTesting([&looked](const QString &) { return looked.wait(); });
    // A failed ASSERT leaves the test early, and the writers would then wait at a closed gate.
    // Declared after the gate, the guard runs before the gate is destroyed and also removes the
    // hook, which refers to it.
    const auto release = qScopeGuard([&looked] {
        looked.open();
        MetadataWriter::setBeforeReplaceHookForTesting({});
    });
    QTest::mouseClick(screen.certaintyPanel()->compactSaveButton(), Qt::LeftButton);
    // Checked straight after the click: without overwriting there is no question to wait for, and
    // the pass starts within the click.
    EXPECT_TRUE(dialogs.confirmations().isEmpty());
    ASSERT_TRUE(manager.isProcessing());
    EXPECT_TRUE(manager.isWriting());
    settle();
    // A write pass can be cancelled but not paused.
    EXPECT_FALSE(shown(screen.pauseButton()));
    EXPECT_TRUE(shown(screen.cancelButton()));
    looked.open();
    ASSERT_TRUE(processEventsUntil([this] { return !manager.isPassActive(); }));
    EXPECT_FALSE(manager.isWriting());
    settle();
    EXPECT_EQ(manager.imageItems()[2].status, ProcessStatus::completed);
    EXPECT_EQ(screen.summaryLabel()->text(), QStringLiteral("3 files in queue | 3 completed, 0 failed"));
}

TEST_F(ProcessViewTest, ABusyHeaderFollowsAWritePassAtItsOwnRateAndShowsItsEndAtOnce)
{
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    // Enough files that a header following each of them would go well beyond the number of texts
    // allowed below.
    constexpr int kFiles = 100;
    queuePhotosToSave(kFiles);
    ProcessView &screen = makeView();
    EXPECT_TRUE(screen.certaintyPanel()->isVisible());

    // Every text the busy header's count line shows, read on every turn of the event loop.
    QStringList shown;
    // Keeps a text when it differs from the last one, so the length of the list is the number of
    // changes a user could have seen.
    const auto look = [&] {
        const QString text = screen.progressCountLabel()->text();
        if (shown.isEmpty() || shown.last() != text)
            shown.append(text);
    };
    QTimer everyTurn;
    // A timer with interval 0 fires whenever the event loop has handled its pending events, so
    // short-lived texts are caught too.
    everyTurn.setInterval(0);
    QObject::connect(&everyTurn, &QTimer::timeout, look);
    everyTurn.start();
    // The number of texts allowed grows with the time the pass takes and not with its number of
    // files, so a slow machine does not fail the test.
    QElapsedTimer busy;
    busy.start();
    // Started directly and not through the button, so the measured time covers the pass alone.
    manager.startWriting(settings);
    ASSERT_TRUE(processEventsUntil([this] { return !manager.isPassActive(); }, 60000));
    const qint64 busyMs = busy.elapsed();
    everyTurn.stop();
    settle();
    // The timer is stopped by now, so the final text is picked up by hand.
    look();

    // The text before the pass, the pass's start at once, then at most one per interval.
    EXPECT_LE(shown.size(), busyMs / ProcessView::kBusyRefreshMilliseconds + 3)
        << shown.join(QLatin1Char('\n')).toStdString();
    // The end shows whole as soon as the pass is over.
    EXPECT_EQ(shown.last(), QStringLiteral("100 / 100 files | 100 OK, 0 failed"));
    // The label keeps its last text although its block is hidden again, which is why the final
    // count can still be read.
    EXPECT_FALSE(screen.statusBlock()->isVisible());
    EXPECT_EQ(screen.summaryLabel()->text(), QStringLiteral("100 files in queue | 100 completed, 0 failed"));
    // Counted over the queue again: nothing is left to save, the queue is there to work on.
    EXPECT_FALSE(screen.certaintyPanel()->isVisible());
    EXPECT_TRUE(screen.optionsCard()->isVisible());
    EXPECT_TRUE(screen.checkResultsButton()->isVisible());
    EXPECT_EQ(manager.successfulCount(), kFiles);
}
