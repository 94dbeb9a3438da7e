/*
 * Exercises re-analysis of a single image through the manager, with a fake Gemini client in place
 * of the service. Tests queue files, call reprocessSingleItem() and pump events until the work
 * ends, then check the image, the counters, the spend and the status line. Where something has to
 * happen during a request, the fake's responder blocks on a semaphore: the test waits for the call
 * to arrive, acts, and then releases it. The semaphore is captured by reference, so the work must
 * end before it goes out of scope.
 */
#include "tests/support/AnalysisFixture.h"

#include "Tesmora/engine/AnalysisWorker.h"

#include <gtest/gtest.h>

#include <semaphore>

using namespace std::chrono_literals;

namespace {

class Reprocess : public AnalysisFixture {
protected:
    // Compares for equality with the total number of calls so far, not the number since the last
    // wait. Callers must therefore make sure the count cannot run past the value they wait for.
    bool waitForCalls(size_t count)
    {
        return processEventsUntil([&] { return gemini.callCount() == count; });
    }
};

} // namespace

// An unknown id must not even start a pass. While a run is busy, a request for an image in its
// queue is dropped and not queued up: two images end with two calls, where a third would betray
// the extra request.
TEST_F(Reprocess, UnknownIdOrABusyEngineChangesNothing)
{
    manager.setImageItems(files(2));
    manager.reprocessSingleItem(QUuid::createUuid(), settings);
    EXPECT_FALSE(manager.isProcessing() || manager.isPassActive());

    std::binary_semaphore gate(0);
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        gate.acquire();
        return FakeGeminiService::answer(verdict("1970", 90, "", 0));
    });
    // With one request at a time the second image cannot start while the first is held, so the
    // call count stays at one.
    settings.setMaxConcurrentRequests(1);
    manager.startAnalysis(settings);
    ASSERT_TRUE(waitForCalls(1));
    manager.reprocessSingleItem(item(1).id(), settings);
    gate.release();
    gate.release();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(gemini.callCount(), 2u);
    EXPECT_EQ(manager.totalProcessedCount(), 2);
}

// A re-analysis starts a new session but not a new tally. Progress and session spend cover the one
// image, while the processed counts stay those of the run and the cumulative spend grows.
TEST_F(Reprocess, AsksTheModelAgainAndReplacesTheImagesCount)
{
    settings.setCumulativeSpend(0);
    manager.setImageItems(files(3));
    runToEnd();
    const double runSpend = manager.sessionSpend();
    ASSERT_GT(runSpend, 0);
    EXPECT_EQ(manager.totalProcessedCount(), 3);

    gemini.enqueue(
        FakeGeminiService::answer(verdict("1999-12-31", 95, "", 0), FakeGeminiService::Usage { 1000, 200, 1200 }));
    manager.reprocessSingleItem(item(1).id(), settings);
    EXPECT_TRUE(manager.isProcessing());
    ASSERT_TRUE(waitForEnd());
    // Three calls came from the run. The fourth shows that the model was asked again and no stored
    // answer was used.
    EXPECT_EQ(gemini.callCount(), 4u);
    EXPECT_EQ(item(1).detectedDateString, QStringLiteral("1999-12-31"));
    // The new date must reach the cache as well as the item, or a later lookup by this hash would
    // bring back the old verdict.
    EXPECT_EQ(CacheManager::shared().get(item(1).cacheHash)->date, QStringLiteral("1999-12-31"));
    // Counted in the run already: its new result takes the place of the old one.
    EXPECT_EQ(manager.totalProcessedCount(), 3);
    EXPECT_EQ(manager.successfulCount(), 3);
    EXPECT_EQ(manager.failedCount(), 0);
    EXPECT_EQ(manager.currentProgress(), 1);
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
    EXPECT_DOUBLE_EQ(manager.sessionSpend(), 0.000135);
    EXPECT_DOUBLE_EQ(settings.cumulativeSpend(), runSpend + 0.000135);
}

// A missing key is not caught before the request; the client's error reaches the image. The first
// call and four retries make five, and the waits between them double from 6 to 48 seconds.
TEST_F(Reprocess, EmptyGeminiKeyIsSentAndFailsWithTheClientsText)
{
    settings.setApiKey(QString());
    gemini.setResponder([](const FakeGeminiService::Call &call) {
        if (call.apiKey.empty())
            return FakeGeminiService::failure(403, R"({"error":"API key missing"})");
        return FakeGeminiService::answer(QJsonObject {});
    });
    manager.setImageItems(files(1));
    manager.reprocessSingleItem(item(0).id(), settings);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(gemini.callCount(), 5u);
    EXPECT_EQ(newSleeps(), (std::vector<Clock::Duration> { 6s, 12s, 24s, 48s }));
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    EXPECT_EQ(item(0).errorMessage, QStringLiteral("Gemini API Error (403): {\"error\":\"API key missing\"}"));
    EXPECT_EQ(manager.failedCount(), 1);
}

// Pausing or stopping does not discard a request already under way: an answer is still applied and
// an error still marks the image as failed. The status line then tells the two apart.
TEST_F(Reprocess, PauseOrStopDuringTheCallStillAppliesItsOutcome)
{
    const struct {
        bool pause;
        bool answerArrives;
        ProcessStatus status;
        const char *line;
    } cases[] = {
        { true, true, ProcessStatus::analyzed, "Paused" },
        { true, false, ProcessStatus::failed, "Paused" },
        { false, false, ProcessStatus::failed, "Done" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.pause) * 10 + int(c.answerArrives));
        CacheManager::shared().clearCache();
        std::binary_semaphore gate(0);
        gemini.setResponder([&](const FakeGeminiService::Call &) {
            gate.acquire();
            return c.answerArrives ? FakeGeminiService::answer(verdict("1970", 90, "", 0))
                                   : FakeGeminiService::failure(500, "broken");
        });
        manager.setImageItems(files(1));
        // The client and the manager live through all the cases, so call and failure counts are
        // checked as differences from the values read here.
        const size_t before = gemini.callCount();
        const int failedBefore = manager.failedCount();
        manager.reprocessSingleItem(item(0).id(), settings);
        ASSERT_TRUE(waitForCalls(before + 1));
        // The responder is still blocked at this point, so the request is certain to be in flight
        // when the pause or stop arrives.
        c.pause ? manager.pauseProcessing() : manager.stopProcessing();
        gate.release();
        ASSERT_TRUE(waitForEnd());
        // No retry follows the failed call, unlike the four in the test with the empty key.
        EXPECT_EQ(gemini.callCount(), before + 1);
        EXPECT_EQ(item(0).status, c.status);
        if (!c.answerArrives) {
            EXPECT_EQ(item(0).errorMessage, QStringLiteral("Gemini API Error (500): broken"));
            EXPECT_EQ(manager.failedCount(), failedBefore + 1);
        }
        EXPECT_EQ(manager.currentProcessingFile(), QString::fromLatin1(c.line));
    }
}

TEST_F(Reprocess, AppliesTheModeItStartedWith)
{
    std::binary_semaphore gate(0);
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        gate.acquire();
        return FakeGeminiService::answer(verdict("1970-01-02", 90, "", 90));
    });
    manager.setImageItems(files(1));
    manager.reprocessSingleItem(item(0).id(), settings);
    ASSERT_TRUE(waitForCalls(1));
    // The mode changes after the request has left and before its answer is handled. The date is
    // still applied, so the mode has to be fixed at the start and not read again from the
    // settings.
    settings.setProcessingMode(ProcessingMode::locationOnly);
    gate.release();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(item(0).detectedDateString, QStringLiteral("1970-01-02"));
}

TEST_F(Reprocess, RemovedImageDropsTheUpdateAndStillEnds)
{
    std::binary_semaphore gate(0);
    gemini.setResponder([&](const FakeGeminiService::Call &) {
        gate.acquire();
        return FakeGeminiService::answer(verdict("1970", 90, "", 0));
    });
    manager.setImageItems(files(2));
    const QUuid id = item(0).id();
    manager.reprocessSingleItem(id, settings);
    ASSERT_TRUE(waitForCalls(1));
    manager.removeImage(id);
    gate.release();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(manager.imageItems().size(), 1);
    // After the removal, index 0 is the second file. Its untouched status shows that the result is
    // matched by id; matching by position would have given it to the wrong image.
    EXPECT_EQ(item(0).status, ProcessStatus::pending);
    EXPECT_EQ(manager.totalProcessedCount(), 0);
    EXPECT_FALSE(manager.isProcessing());
    EXPECT_EQ(manager.currentProcessingFile(), QStringLiteral("Done"));
}

TEST_F(Reprocess, CompletedNeverExceedsTheQueue)
{
    // A run over three images, one of which fails; then re-analyses that change an image's
    // outcome, repeat one, and add an image the run never counted.
    gemini.setResponder([](const FakeGeminiService::Call &call) {
        if (call.image.contains("IMG_0001"))
            return FakeGeminiService::failure(400, "bad image");
        return FakeGeminiService::answer(verdict("1970", 90, "", 0));
    });
    manager.setImageItems(files(3));
    runToEnd();
    ASSERT_EQ(manager.successfulCount(), 2);
    ASSERT_EQ(manager.failedCount(), 1);

    gemini.setResponder([](const FakeGeminiService::Call &call) {
        if (call.image.contains("IMG_0000"))
            return FakeGeminiService::failure(400, "bad image");
        return FakeGeminiService::answer(verdict("1971", 90, "", 0));
    });
    // A repeated result first takes back the image's old outcome, then counts the new one. From 2
    // successes and 1 failure, image 1 succeeding gives 3 and 0; image 0 failing then gives 2 and
    // 1. Plain adding would reach a total of 4 at the first step.
    const struct {
        qsizetype image;
        int total, successful, failed;
    } steps[] = {
        { 1, 3, 3, 0 }, // the failed one now succeeds
        { 1, 3, 3, 0 }, // and again
        { 0, 3, 2, 1 }, // a success now fails
        { 2, 3, 2, 1 },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.image);
        manager.reprocessSingleItem(item(step.image).id(), settings);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(manager.totalProcessedCount(), step.total);
        EXPECT_EQ(manager.successfulCount(), step.successful);
        EXPECT_EQ(manager.failedCount(), step.failed);
        EXPECT_LE(manager.successfulCount() + manager.failedCount(), manager.imageItems().size());
    }

    // An image queued after the run was not counted in it: its result adds one.
    QList<ImageItem> queue = manager.imageItems();
    queue.append(files(4).last());
    manager.setImageItems(queue);
    manager.reprocessSingleItem(item(3).id(), settings);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(manager.totalProcessedCount(), 4);
    EXPECT_EQ(manager.successfulCount(), 3);
    EXPECT_EQ(manager.failedCount(), 1);
}
