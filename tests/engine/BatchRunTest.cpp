/*
 * Runs whole batches through the manager against fake services and checks which images are taken,
 * how many requests run at once, what progress shows and how a run ends. Responders are called on
 * worker threads, so they share atomics and semaphores with the test, while the test thread has to
 * keep processing events for updates to reach the manager. Tests that act in the middle of a run
 * hold answers back at a semaphore, wait until the wanted state is reached, act, and then let the
 * answers go. Answers are cached across runs, so rounds that count requests clear the cache first.
 */
#include "tests/support/AnalysisFixture.h"

#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/engine/AnalysisWorker.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;

namespace {

class BatchRun : public AnalysisFixture {
protected:
    // Reads the manager's live list, so it can also serve as a condition to wait for while events
    // are processed.
    int countStatus(ProcessStatus status) const
    {
        return int(std::count_if(manager.imageItems().cbegin(), manager.imageItems().cend(),
            [status](const ImageItem &i) { return i.status == status; }));
    }
};

} // namespace

TEST_F(BatchRun, MissingKeyFailsOnlyPendingItems)
{
    ImageItem failed = file(QStringLiteral("b.jpg"), ProcessStatus::failed);
    failed.errorMessage = QStringLiteral("earlier error");
    manager.setImageItems(
        { file(QStringLiteral("a.jpg")), failed, file(QStringLiteral("c.jpg"), ProcessStatus::analyzed) });
    manager.setSessionSpend(2.5);
    // Without a key the start is refused within the call itself, which is why the expectations
    // follow without waiting for an end.
    settings.setApiKey(QString());
    manager.startAnalysis(settings);
    EXPECT_FALSE(manager.isProcessing() || manager.isPassActive());
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    EXPECT_EQ(item(0).errorMessage, QStringLiteral("API Key is missing. Please set it in Settings."));
    // The image that had already failed keeps its own message, since the missing key is reported
    // only on images still waiting.
    EXPECT_EQ(item(1).errorMessage, QStringLiteral("earlier error"));
    EXPECT_EQ(item(2).status, ProcessStatus::analyzed);
    // A refused start leaves the amount spent so far alone.
    EXPECT_EQ(manager.sessionSpend(), 2.5);
    EXPECT_EQ(gemini.callCount(), 0u);

    // A key of blanks is a key; the local provider needs none.
    settings.setProvider(AIProvider::ollama);
    runToEnd();
    // Two calls: the image that failed for want of a key and the one that had failed earlier are
    // both taken, the analysed one isn't.
    EXPECT_EQ(ollama.generateCalls().size(), 2u);
    EXPECT_EQ(countStatus(ProcessStatus::analyzed), 3);
}

TEST_F(BatchRun, WorkersInFlightNeverExceedTheConcurrencyAndProgressCountsUpdates)
{
    // More images than workers, more workers than images, and a single worker. The second case can
    // reach only 2 in flight, although 5 are allowed.
    const struct {
        int concurrency;
        int images;
    } cases[] = { { 3, 10 }, { 5, 2 }, { 1, 4 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.concurrency * 100 + c.images);
        std::atomic<int> inFlight = 0;
        std::atomic<int> most = 0;
        std::atomic<int> started = 0;
        const int peak = std::min(c.concurrency, c.images);
        gemini.setResponder([&](const FakeGeminiService::Call &) {
            ++started;
            const int now = ++inFlight;
            int seen = most.load();
            // Raises the recorded maximum without a lock. When another thread gets in between, the
            // failed exchange loads the newer maximum into seen, and the loop ends once that is at
            // least as high as now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) { }
            // Each answer waits until the workers could all be in flight (or every image has
            // started), so the peak is reached however busy the machine is.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // With 3 workers and 10 images, the last calls can't see three in flight again once
            // others have left, so the count of started images releases them. The deadline keeps a
            // run with too few workers from hanging; it then fails on the recorded maximum.
            while (inFlight.load() < peak && started.load() < c.images && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            --inFlight;
            return FakeGeminiService::answer(verdict("2000-01-02", 90, "", 0));
        });
        settings.setMaxConcurrentRequests(c.concurrency);
        manager.setImageItems(files(c.images));
        // Otherwise a round could be served from the answers of an earlier one and never reach the
        // responder.
        CacheManager::shared().clearCache();
        QList<double> progress;
        const auto connection = QObject::connect(&manager, &TesmoraManager::currentProgressChanged, &manager,
            [&] { progress.append(manager.currentProgress()); });
        runToEnd();
        // The slot writes to a list that lives only for this round, so it must be cut off before
        // the list goes away.
        QObject::disconnect(connection);
        EXPECT_EQ(most.load(), std::min(c.concurrency, c.images));
        // One step for the start, one for each update and one for the end, which is signalled even
        // though the value is already 1. Two images give 0, 0.5, 1, 1. The steps are divided just
        // as the expected values are, so comparing them exactly works.
        QList<double> expected { 0 };
        for (int k = 1; k <= c.images; ++k)
            expected.append(double(k) / c.images);
        expected.append(1);
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
        EXPECT_EQ(manager.totalProcessedCount(), c.images);
        EXPECT_EQ(manager.successfulCount(), c.images);
        EXPECT_EQ(manager.failedCount(), 0);
        EXPECT_TRUE(manager.batchDuration());
    }
}

TEST_F(BatchRun, NothingToDoEndsAtOnceWithoutForwardFill)
{
    // A dated image in front of an undated one would be filled forward if the end of a run were
    // reached. Since neither status calls for work, no run begins: there is no duration, and the
    // second image stays undated.
    ImageItem dated = file(QStringLiteral("a.jpg"), ProcessStatus::analyzed);
    dated.detectedDate = QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC);
    manager.setImageItems({ dated, file(QStringLiteral("b.jpg"), ProcessStatus::completed) });
    settings.setExtrapolateDates(true);
    manager.startAnalysis(settings);
    EXPECT_FALSE(manager.isProcessing() || manager.isPassActive());
    EXPECT_EQ(manager.currentProgress(), 1);
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
    EXPECT_FALSE(manager.batchDuration());
    EXPECT_FALSE(item(1).detectedDate);
    EXPECT_EQ(manager.totalProcessedCount(), 0);
}

TEST_F(BatchRun, NoConcurrencyStartsNoWorkerButStillEnds)
{
    ImageItem dated = file(QStringLiteral("a.jpg"), ProcessStatus::analyzed);
    dated.detectedDate = QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC);
    manager.setImageItems(
        { dated, file(QStringLiteral("b.jpg"), ProcessStatus::analyzed), file(QStringLiteral("c.jpg")) });
    settings.setExtrapolateDates(true);
    // Unlike a list with nothing to do, "c.jpg" is waiting here, so a run does begin. It has no
    // worker to take the image, but it must still end and not wait forever. The image stays
    // pending, while the duration is set and dates are filled forward.
    settings.setMaxConcurrentRequests(0);
    manager.startAnalysis(settings);
    EXPECT_FALSE(manager.isProcessing() || manager.isPassActive());
    EXPECT_EQ(gemini.callCount(), 0u);
    EXPECT_EQ(item(2).status, ProcessStatus::pending);
    EXPECT_EQ(manager.currentProgress(), 1);
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
    EXPECT_TRUE(manager.batchDuration());
    EXPECT_TRUE(item(1).dateIsInherited);
}

TEST_F(BatchRun, FailedItemsAreTakenAgainAndAnalysedOnesNever)
{
    // An image left in the middle of its work, here at geocoding, is taken again just like a
    // failed one.
    manager.setImageItems(
        { file(QStringLiteral("a.jpg"), ProcessStatus::failed), file(QStringLiteral("b.jpg"), ProcessStatus::analyzed),
            file(QStringLiteral("c.jpg"), ProcessStatus::geocoding) });
    runToEnd();
    EXPECT_EQ(gemini.callCount(), 2u);
    // The prompt carries the file name, which is how the calls can be told apart.
    for (const auto &call : gemini.calls())
        EXPECT_FALSE(call.prompt.contains(QStringLiteral("named \"b.jpg\"")));
    // Includes "b.jpg", which was analysed from the start; the count of processed images below
    // covers only the two taken in this run.
    EXPECT_EQ(countStatus(ProcessStatus::analyzed), 3);
    EXPECT_EQ(manager.totalProcessedCount(), 2);
}

TEST_F(BatchRun, DatesAreFilledForwardAtTheEndWhenSwitchedOn)
{
    settings.setExtrapolateDates(true);
    settings.setExtrapolateCoordinates(true);
    nominatim.addPlace(QStringLiteral("Oslo"), "59.91", "10.75", "Oslo, Norway");
    // Only the first image gets a date and a place. The others answer with the text "null", which
    // counts as no value, so whatever the last image holds at the end can only have been filled
    // in.
    gemini.setResponder([](const FakeGeminiService::Call &call) {
        if (call.prompt.contains(QStringLiteral("named \"IMG_0000.jpg\"")))
            return FakeGeminiService::answer(verdict("1980-06-07", 95, "Oslo", 95));
        return FakeGeminiService::answer(QJsonObject { { "date", "null" }, { "place", "null" } });
    });
    manager.setImageItems(files(3));
    runToEnd();
    EXPECT_EQ(item(2).detectedDate, QDateTime(QDate(1980, 6, 7), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(item(2).dateIsInherited);
    EXPECT_EQ(item(2).latitude, 59.91);
    EXPECT_TRUE(item(2).locationIsInherited);
}

TEST_F(BatchRun, EachEndOfRunFillFollowsItsOwnSwitch)
{
    nominatim.addPlace(QStringLiteral("Oslo"), "59.91", "10.75", "Oslo, Norway");
    gemini.setResponder([](const FakeGeminiService::Call &call) {
        if (call.prompt.contains(QStringLiteral("named \"IMG_0000.jpg\"")))
            return FakeGeminiService::answer(verdict("1980-06-07", 95, "Oslo", 95));
        return FakeGeminiService::answer(QJsonObject { { "date", "null" }, { "place", "null" } });
    });
    // One switch on and the other off, both ways round, so that a fill tied to the wrong switch
    // shows up.
    const struct {
        bool dates;
        bool coordinates;
    } cases[] = { { true, false }, { false, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dates ? "dates only" : "coordinates only");
        CacheManager::shared().clearCache();
        settings.setExtrapolateDates(c.dates);
        settings.setExtrapolateCoordinates(c.coordinates);
        // Fresh items, so that nothing filled in during the first round can pass for a result of
        // the second.
        manager.setImageItems(files(3));
        runToEnd();
        EXPECT_EQ(item(2).dateIsInherited, c.dates);
        EXPECT_EQ(item(2).detectedDate.has_value(), c.dates);
        EXPECT_EQ(item(2).locationIsInherited, c.coordinates);
        EXPECT_EQ(item(2).latitude.has_value(), c.coordinates);
    }
}

TEST_F(BatchRun, PauseAndStopWindDownWithRequestsInFlight)
{
    for (const bool pause : { true, false }) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        CacheManager::shared().clearCache();
        // Starts without permits: the first four calls pass, and later ones block until the test
        // releases them. It is created anew for each round, so no permit is left over.
        std::counting_semaphore<16> gate(0);
        std::atomic<int> calls = 0;
        gemini.setResponder([&](const FakeGeminiService::Call &) {
            if (++calls > 4)
                gate.acquire();
            return FakeGeminiService::answer(verdict("1970", 90, "", 0));
        });
        // Kept apart from the manager's list, because the ids and cache hashes are needed later.
        const QList<ImageItem> images = files(10);
        manager.setImageItems(images);
        manager.startAnalysis(settings);
        // Four answers applied and three more held back make seven calls, one per worker still
        // busy.
        ASSERT_TRUE(processEventsUntil([&] { return manager.totalProcessedCount() == 4 && calls == 7; }));
        // A worker reports its status through the event loop, so the call may be counted before
        // the manager shows it.
        ASSERT_TRUE(processEventsUntil([&] { return countStatus(ProcessStatus::callingAPI) == 3; }));
        pause ? manager.pauseProcessing() : manager.stopProcessing();

        // The first answer to arrive after the pause or stop is still applied, which brings
        // progress to 5 of 10.
        gate.release(1);
        ASSERT_TRUE(processEventsUntil([&] { return manager.totalProcessedCount() == 5; }));
        EXPECT_DOUBLE_EQ(manager.currentProgress(), 0.5);
        // Still winding down: nothing new may start, and the end is not shown yet.
        EXPECT_TRUE(manager.isPassActive());
        manager.startAnalysis(settings);
        // An image that has not been started yet; the unchanged count of 7 calls below shows that
        // this request was turned away too.
        manager.reprocessSingleItem(images[9].id(), settings);
        EXPECT_FALSE(manager.isProcessing());
        EXPECT_NE(manager.currentProcessingFile(), QStringLiteral("Paused"));

        gate.release(2);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(calls.load(), 7);
        EXPECT_EQ(manager.totalProcessedCount(), 5);
        EXPECT_EQ(countStatus(ProcessStatus::analyzed), 5);
        // The two late answers are paid for and cached, and their images wait for the next run.
        EXPECT_EQ(countStatus(ProcessStatus::pending), 5);
        // Seven calls are charged although only five answers were applied. In the second round
        // this also shows that the calls of the first aren't carried along. The tolerance allows
        // for rounding, since a sum of seven costs may differ slightly from the product.
        EXPECT_NEAR(
            manager.sessionSpend(), 7 * AnalysisWorker::cost(AIProvider::gemini, settings.modelName(), 120, 30), 1e-12);
        int cached = 0;
        for (const ImageItem &image : images)
            cached += CacheManager::shared().hasCache(image.cacheHash);
        EXPECT_EQ(cached, 7);
        EXPECT_EQ(manager.currentProcessingFile(), pause ? QStringLiteral("Paused") : QStringLiteral("Done"));
        // A pause keeps the progress reached, while a stop counts as finished and shows 1.
        EXPECT_DOUBLE_EQ(manager.currentProgress(), pause ? 0.5 : 1.0);
        EXPECT_EQ(manager.isPaused(), pause);

        // Resuming counts the new run only and takes the late answers from the cache.
        gemini.setResponder([&](const FakeGeminiService::Call &) {
            ++calls;
            return FakeGeminiService::answer(verdict("1970", 90, "", 0));
        });
        runToEnd();
        // Five images are left, two of which have cached answers, so only three are asked about.
        EXPECT_EQ(calls.load(), 7 + 3);
        EXPECT_EQ(manager.totalProcessedCount(), 5);
        EXPECT_EQ(countStatus(ProcessStatus::analyzed), 10);
        EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
    }
}

TEST_F(BatchRun, RemovedImagesAreSkippedOrTheirUpdatesDropped)
{
    std::counting_semaphore<4> gate(0);
    gemini.setResponder([&](const FakeGeminiService::Call &call) {
        if (call.prompt.contains(QStringLiteral("named \"IMG_0000.jpg\"")))
            gate.acquire();
        return FakeGeminiService::answer(verdict("1970", 90, "", 0));
    });
    // With a single worker, the second image can't be started while the first is held back.
    settings.setMaxConcurrentRequests(1);
    const QList<ImageItem> images = files(3);
    manager.setImageItems(images);
    manager.startAnalysis(settings);
    // Both removals depend on this wait. The first image is then in flight, so its update has to
    // be dropped, and the second is still waiting, so it has to be skipped.
    ASSERT_TRUE(processEventsUntil([&] { return gemini.callCount() == 1; }));
    manager.removeImage(images[0].id());
    manager.removeImage(images[1].id());
    gate.release(1);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(manager.imageItems().size(), 1);
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    // Images one and three; the removed second one never led to a request.
    EXPECT_EQ(gemini.callCount(), 2u);
    EXPECT_EQ(manager.totalProcessedCount(), 1);
    // Still reaches 1 although only one of the three images was counted.
    EXPECT_EQ(manager.currentProgress(), 1);
}

TEST_F(BatchRun, EachUpdateUsesTheModeInForceWhenItArrives)
{
    std::counting_semaphore<4> gate(0);
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        gate.acquire();
        return FakeGeminiService::answer(verdict("1970-01-02", 90, "", 90));
    });
    manager.setImageItems(files(1));
    manager.startAnalysis(settings);
    // The request has to be out before the mode changes, or it might be built under the new one.
    ASSERT_TRUE(processEventsUntil([&] { return gemini.callCount() == 1; }));
    // Changes the same settings object the run was started with, so the manager sees it when the
    // update comes in.
    settings.setProcessingMode(ProcessingMode::locationOnly);
    gate.release(1);
    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(item(0).detectedDate);
    EXPECT_EQ(item(0).locationCertainty, 90);
    // The model was asked under the mode of the start.
    EXPECT_EQ(gemini.calls().front().schema, AnswerSchema::build(ProcessingMode::both, AnswerSchema::Flavor::gemini));
}
