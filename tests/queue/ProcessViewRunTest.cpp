#include "Tesmora/queue/ProcessView.h"

#include "Tesmora/queue/CertaintyThresholdPanel.h"
#include "Tesmora/queue/ProcessingOptionsCard.h"
#include "Tesmora/queue/ProgressStrip.h"
#include "Tesmora/queue/QueueListView.h"
#include "Tesmora/queue/QueueRowView.h"
#include "Tesmora/queue/RowButton.h"
#include "Tesmora/workspace/MainView.h"
#include "Tesmora/workspace/TesmoraApp.h"
#include "tests/support/AnalysisFixture.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <semaphore>

namespace {

// The screen over the engine running against the loopback services. Every Gemini request
// waits at a gate that the test opens one request at a time, so a run stands still, busy,
// exactly where the test wants it.
class ProcessViewRunTest : public AnalysisFixture {
protected:
    ProcessViewRunTest()
    {
        settings.setMaxConcurrentRequests(1);
        gemini.setResponder([this](const FakeGeminiService::Call &) {
            gate.acquire();
            return FakeGeminiService::answer(verdict(QStringLiteral("1991-05-01"), 90, QStringLiteral("Rome"), 40));
        });
    }

    ~ProcessViewRunTest() override
    {
        // Nothing may stay waiting at the gate while the server stops.
        gate.release(64);
        screen.reset();
        window.reset();
        waitForEnd();
    }

    // Real JPEG photos, queued as pending.
    void queuePhotos(int count)
    {
        QList<ImageItem> items;
        for (int i = 0; i < count; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            // Each its own content, or the result cache would answer for the others.
            QImage image = ImageFixtures::picture(320, 240);
            image.setPixelColor(i, 0, QColor::fromHsv(i * 29 % 360, 255, 255));
            EXPECT_TRUE(ImageFixtures::writeJpeg(path, image));
            ImageItem item(QUrl::fromLocalFile(path));
            item.cacheHash = CacheManager::computeHash(path).value_or(QString());
            items.append(item);
        }
        manager.setImageItems(items);
    }

    ProcessView &makeScreen()
    {
        screen = std::make_unique<ProcessView>(manager, settings, ProcessView::TabSetter {});
        screen->resize(1000, 700);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        settle();
        return *screen;
    }

    // The window as a user sees it, for the screenshots.
    MainView &makeWindow()
    {
        TesmoraApp::applyAppearance(*qApp);
        window = std::make_unique<MainView>(manager, settings);
        window->resize(1200, 780);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *window;
    }

    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Lets one request through and waits until the engine has applied its answer.
    void answerOne()
    {
        const int before = manager.totalProcessedCount();
        gate.release();
        EXPECT_TRUE(processEventsUntil([&] { return manager.totalProcessedCount() > before; }));
        settle();
    }

    static void click(QPushButton *button)
    {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    static QString screenshotDir() { return qEnvironmentVariable("TESMORA_SCREENSHOT_DIR"); }

    std::counting_semaphore<256> gate { 0 };
    ScriptedDialogs dialogs;
    std::unique_ptr<MainView> window;
    std::unique_ptr<ProcessView> screen;
};

} // namespace

TEST_F(ProcessViewRunTest, RunButtonReadsResumeAfterPauseAndProcessAfterCancel)
{
    queuePhotos(4);
    ProcessView &view = makeScreen();
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Process"));
    click(view.runButton());
    ASSERT_TRUE(manager.isProcessing());
    EXPECT_TRUE(view.pauseButton()->isVisible());
    EXPECT_TRUE(view.cancelButton()->isVisible());
    EXPECT_FALSE(view.runButton()->isVisible());
    answerOne();
    // While busy the header follows within its refresh interval, not on the next turn.
    const QString oneDone = QStringLiteral("1 / 4 files | 1 OK, 0 failed");
    processEventsUntil([&] { return view.progressCountLabel()->text() == oneDone; });
    EXPECT_EQ(view.progressCountLabel()->text(), oneDone);
    EXPECT_EQ(view.progressStrip()->progress(), 0.25);

    // Paused while the second image waits for its answer: idle at once, but the run is still
    // winding down, so Resume waits for it rather than being refused.
    ASSERT_TRUE(processEventsUntil([this] { return gemini.callCount() == 2; }));
    click(view.pauseButton());
    EXPECT_FALSE(manager.isProcessing());
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Resume"));
    EXPECT_FALSE(view.runButton()->isEnabled());
    gate.release();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_TRUE(view.runButton()->isEnabled());
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Resume"));
    const int analysedBeforeResume = QueueSummary::of(manager.imageItems()).analyzed;
    EXPECT_EQ(analysedBeforeResume, 2);

    click(view.runButton());
    ASSERT_TRUE(manager.isProcessing());
    EXPECT_EQ(view.elapsedTime(), 0);
    ASSERT_TRUE(processEventsUntil([this] { return gemini.callCount() == 3; }));
    click(view.cancelButton());
    EXPECT_FALSE(manager.isPaused());
    EXPECT_EQ(view.runButton()->text(), QStringLiteral("Process"));
    gate.release();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_TRUE(view.runButton()->isEnabled()); // one image is left
    EXPECT_TRUE(view.certaintyPanel()->isVisible());
    EXPECT_TRUE(view.checkResultsButton()->isVisible());
}

TEST_F(ProcessViewRunTest, ScreenshotIdleWithAnalysedPhotos)
{
    if (screenshotDir().isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    queuePhotos(12);
    QList<ImageItem> items = manager.imageItems();
    items[3].existingLatitude = 41.9;
    items[3].existingLongitude = 12.5;
    manager.setImageItems(items);
    settings.setCumulativeSpend(0.4821);
    gate.release(10);
    manager.startAnalysis(settings);
    ASSERT_TRUE(processEventsUntil([this] { return manager.totalProcessedCount() == 10; }));
    manager.stopProcessing();
    gate.release(); // the request in flight when the run stopped
    ASSERT_TRUE(waitForEnd());
    MainView &main = makeWindow();
    auto *view = qobject_cast<ProcessView *>(main.currentScreen());
    ASSERT_NE(view, nullptr);
    view->certaintyPanel()->setExpanded(true);
    view->optionsCard()->setExpanded(true);
    settle();
    QDir().mkpath(screenshotDir());
    ASSERT_TRUE(main.grab().save(screenshotDir() + QStringLiteral("/queue-idle.png")));
}

TEST_F(ProcessViewRunTest, ScreenshotTogglesAndSelection)
{
    // The processing options' switches (keep existing GPS and date forward-fill on, position
    // forward-fill off) and the check boxes of the list, two rows ticked and Select All not.
    if (screenshotDir().isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    queuePhotos(4);
    QList<ImageItem> items = manager.imageItems();
    items[1].existingLatitude = 41.9;
    items[1].existingLongitude = 12.5;
    manager.setImageItems(items);
    gate.release(4);
    manager.startAnalysis(settings);
    ASSERT_TRUE(waitForEnd());
    settings.setSkipExistingCoordinates(true);
    settings.setExtrapolateDates(true);
    settings.setExtrapolateCoordinates(false);
    MainView &main = makeWindow();
    auto *view = qobject_cast<ProcessView *>(main.currentScreen());
    ASSERT_NE(view, nullptr);
    view->optionsCard()->setExpanded(true);
    view->queueList()->setSelectedIds({ manager.imageItems().at(0).id(), manager.imageItems().at(2).id() });
    settle();
    QDir().mkpath(screenshotDir());
    ASSERT_TRUE(main.grab().save(screenshotDir() + QStringLiteral("/toggles.png")));
}

TEST_F(ProcessViewRunTest, ScreenshotBusyDuringARun)
{
    if (screenshotDir().isEmpty())
        GTEST_SKIP() << "TESMORA_SCREENSHOT_DIR not set";
    queuePhotos(12);
    MainView &main = makeWindow();
    auto *view = qobject_cast<ProcessView *>(main.currentScreen());
    ASSERT_NE(view, nullptr);
    click(view->runButton());
    for (int i = 0; i < 5; ++i)
        answerOne();
    clock.advance(std::chrono::seconds(83));
    view->updateElapsedTime();
    settle();
    QDir().mkpath(screenshotDir());
    ASSERT_TRUE(main.grab().save(screenshotDir() + QStringLiteral("/queue-busy.png")));
    manager.stopProcessing();
}

TEST_F(ProcessViewRunTest, AReanalysisCountsItsOwnTimeNotTheTimeSinceTheLastBatchBegan)
{
    using namespace std::chrono_literals;
    queuePhotos(2);
    ProcessView &view = makeScreen();
    click(view.runButton());
    answerOne();
    answerOne();
    ASSERT_TRUE(waitForEnd());
    settle();
    const std::optional<QDateTime> batchStart = manager.batchStartTime();
    const std::optional<double> batchDuration = manager.batchDuration();
    ASSERT_TRUE(batchStart.has_value());

    // Ten minutes later the user asks for one image again.
    clock.advance(10min);
    manager.reprocessSingleItem(manager.imageItems().at(0).id(), settings);
    settle();
    ASSERT_TRUE(manager.isProcessing());
    EXPECT_EQ(view.elapsedLabel()->text(), QStringLiteral("0s"));
    clock.advance(1s);
    view.updateElapsedTime();
    EXPECT_EQ(view.elapsedLabel()->text(), QStringLiteral("1s"));

    // A screen built anew during the re-analysis (a return from another tab) counts from its
    // start too.
    clock.advance(4s);
    ProcessView &again = makeScreen();
    EXPECT_EQ(again.elapsedLabel()->text(), QStringLiteral("5s"));

    // The batch's own start and duration stay as the batch left them.
    gate.release();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(manager.batchStartTime(), batchStart);
    EXPECT_EQ(manager.batchDuration(), batchDuration);
}

TEST_F(ProcessViewRunTest, AHintTypedAndThenARowsReprocessClickedRunsWithThatHint)
{
    queuePhotos(1);
    settings.setLocationHint(QStringLiteral("Old hint"));
    ProcessView &view = makeScreen();
    gate.release();
    click(view.runButton());
    ASSERT_TRUE(waitForEnd());
    settle();
    ASSERT_EQ(gemini.callCount(), 1u);

    // The row's own hint shows its Reprocess button.
    QueueRowView *row = view.queueList()->rowView(manager.imageItems().at(0).id());
    ASSERT_NE(row, nullptr);
    row->hintField()->setFocus();
    QTest::keyClicks(row->hintField(), QStringLiteral("Grandma's garden"));
    settle();

    // The batch hint is typed, and with the focus still in its field the row's button (which
    // takes no focus) is clicked.
    view.optionsCard()->setExpanded(true);
    settle();
    QLineEdit *hint = view.optionsCard()->hintField();
    hint->setFocus();
    hint->selectAll();
    QTest::keyClicks(hint, QStringLiteral("Trip to Italy, 1991"));
    ASSERT_TRUE(hint->hasFocus());
    EXPECT_EQ(settings.locationHint(), QStringLiteral("Trip to Italy, 1991")) << "stored as it is typed";
    ASSERT_TRUE(row->reprocessButton()->isVisible());
    gate.release();
    QTest::mouseClick(row->reprocessButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd());
    settle();

    ASSERT_EQ(gemini.callCount(), 2u);
    const QString prompt = gemini.calls().back().prompt;
    EXPECT_TRUE(prompt.contains(QStringLiteral("Trip to Italy, 1991"))) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(QStringLiteral("Old hint"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Grandma's garden")));
}
