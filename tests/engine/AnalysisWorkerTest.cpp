/*
 * Tests how an image is analysed against fake services: prompt, attempts, price, cache and the
 * choice of coordinates. Tests through runOne() put one image in the manager, run it to the end
 * and read the item, the spends, the log and the status line; those through runWorker() call the
 * worker directly and look at the update it returns. Model replies are queued beforehand and used
 * in order, one per attempt. A manual clock records the waits between attempts. Fakes keep their
 * records between runs, so loops over cases note the counts before each run.
 */
#include "tests/support/AnalysisFixture.h"

#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/engine/AnalysisWorker.h"
#include "tests/support/StdoutCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Adds to the shared fixture a record of the status texts and two ways to run: through the
// manager, or on the worker alone.
class Worker : public AnalysisFixture {
protected:
    // Every text the status line showed, in order.
    QStringList statusLines;

    void SetUp() override
    {
        // The text is read from the manager when the signal arrives, so each change adds one line
        // and the order is kept.
        QObject::connect(&manager, &TesmoraManager::currentProcessingFileChanged, &manager,
            [this] { statusLines.append(manager.currentProcessingFile()); });
    }

    // Replaces the queue with this one image, so item(0) is its result. Returns what was printed
    // to stdout during the run, which is where failed attempts are logged.
    QString runOne(const ImageItem &image)
    {
        manager.setImageItems({ image });
        return StdoutCapture::run([this] { runToEnd(); });
    }

    // The worker alone, with a host that records and never stops.
    AnalysisUpdate runWorker(AnalysisWorker::Job job)
    {
        AnalysisWorker::Host host;
        host.updateStatus = [this](ProcessStatus status, std::optional<QString>, std::optional<QString>) {
            // Both recording callbacks take the same lock, so they may be called from a thread
            // other than the test's.
            std::lock_guard lock(m_mutex);
            m_statuses.push_back(status);
        };
        host.isProcessing = [] { return true; };
        host.addSpend = [this](double cost) {
            std::lock_guard lock(m_mutex);
            m_spend += cost;
        };
        // The services are the production ones. Requests still reach the fake, because the jobs
        // given to this helper carry the fake's endpoint in job.gemini.
        return AnalysisWorker::run(job, AnalysisWorker::Services::production(EngineServices::production()), host);
    }

    std::mutex m_mutex;
    std::vector<ProcessStatus> m_statuses;
    double m_spend = 0;
};

} // namespace

TEST(AnalysisPricing, FollowsTheModelFamily)
{
    // 1000 input tokens at 1.25 and 200 output tokens at 5.00, per million: 0.00125 + 0.001 =
    // 0.00225.
    EXPECT_DOUBLE_EQ(AnalysisWorker::cost(AIProvider::gemini, QStringLiteral("gemini-2.5-pro"), 1000, 200), 0.00225);
    EXPECT_DOUBLE_EQ(
        AnalysisWorker::cost(AIProvider::gemini, QStringLiteral("gemini-3.1-flash-lite"), 1000, 200), 0.000135);
    // Upper-case PRO is not taken as the pro family and gets the lower price: 1000 × 0.075 + 200 ×
    // 0.30, per million, is 0.000135.
    EXPECT_DOUBLE_EQ(AnalysisWorker::cost(AIProvider::gemini, QStringLiteral("GEMINI-PRO"), 1000, 200), 0.000135);
    // The provider decides before the name does: an Ollama model costs nothing even with "pro" in
    // it.
    EXPECT_EQ(AnalysisWorker::cost(AIProvider::ollama, QStringLiteral("pro-model"), 1000, 200), 0);
}

TEST_F(Worker, AnswerIsPricedAddedToBothSpendsAndCached)
{
    settings.setModelName(QStringLiteral("gemini-2.5-pro"));
    // Starting at 1.0 shows that the cumulative spend is added to, while the session spend begins
    // at zero with the run.
    settings.setCumulativeSpend(1.0);
    gemini.enqueue(
        FakeGeminiService::answer(verdict("1990-05-06", 90, "null", 0), FakeGeminiService::Usage { 1000, 200, 1200 }));
    const ImageItem image = file(QStringLiteral("IMG_0042.jpg"));
    runOne(image);
    EXPECT_DOUBLE_EQ(manager.sessionSpend(), 0.00225);
    EXPECT_DOUBLE_EQ(settings.cumulativeSpend(), 1.00225);
    // The entry is found under the image's cacheHash. Its two flags tell later runs which halves
    // of the verdict were asked for.
    const auto cached = CacheManager::shared().get(image.cacheHash);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->date, QStringLiteral("1990-05-06"));
    EXPECT_EQ(cached->dateAnalyzed, true);
    EXPECT_EQ(cached->locationAnalyzed, true);
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    EXPECT_EQ(statusLines.first(), QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(statusLines.last(), QStringLiteral("Done"));
}

TEST_F(Worker, OllamaAnswersCostNothingButAreStillCounted)
{
    settings.setProvider(AIProvider::ollama);
    // Ollama must run with no key set, so a check for a missing key may not stop it.
    settings.setApiKey(QString());
    settings.setModelName(QStringLiteral("llava:latest"));
    // The spy has to be in place before the run, as the reset at the start is one of the two
    // signals it counts.
    QSignalSpy spend(&manager, &TesmoraManager::sessionSpendChanged);
    runOne(file(QStringLiteral("a.jpg")));
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    EXPECT_EQ(ollama.generateCalls().size(), 1u);
    // Reset at the start, then the one answer's zero cost.
    EXPECT_EQ(spend.count(), 2);
    EXPECT_EQ(manager.sessionSpend(), 0);
}

TEST_F(Worker, PromptCarriesTheFileNameTheHintsAndTheModeNote)
{
    // The quotes inside this hint go into the prompt unescaped, and the spaces around the image's
    // hint below are kept.
    settings.setLocationHint(QStringLiteral("Trip to \"Rome\" 1998"));
    settings.setProcessingMode(ProcessingMode::dateOnly);
    ImageItem image = file(QStringLiteral("IMG_0042.jpg"));
    image.hint = QStringLiteral(" Grandma's 80th ");
    runOne(image);
    ASSERT_EQ(gemini.callCount(), 1u);
    const QString sent = gemini.calls().front().prompt;
    // The expected text comes from prompt() itself. Comparing it with what was sent proves that
    // the run passes the right parts; the checks that follow prove the wording.
    const QString expected = AnalysisWorker::prompt(
        QStringLiteral("BASE PROMPT"), QStringLiteral("IMG_0042.jpg"), settings.locationHint(), image.hint);
    // The mode note is applied to the finished prompt, since prompt() is not told the mode.
    EXPECT_EQ(sent, AnswerSchema::withModeNote(expected, ProcessingMode::dateOnly));
    EXPECT_TRUE(expected.startsWith(QStringLiteral(
        "BASE PROMPT\n\nThe image file is named \"IMG_0042.jpg\". The filename may contain date or location hints — "
        "use it as additional context if relevant.")));
    EXPECT_TRUE(expected.contains(QStringLiteral(
        "\n\nThe user provided the following context about this batch of images: \"Trip to \"Rome\" 1998\"")));
    EXPECT_TRUE(expected.contains(QStringLiteral("but only where it aligns with the visual evidence in each image")));
    EXPECT_TRUE(expected.contains(QStringLiteral("\n\nThe user provided a hint specific to this image: \" Grandma's "
                                                 "80th \". Use this as a strong signal for identifying the date and "
                                                 "location.")));
    EXPECT_TRUE(expected.contains(QStringLiteral("\n\nIMPORTANT:")));
    EXPECT_TRUE(expected.contains(QStringLiteral("\"Eiffel Tower, Paris, France\"")));
    EXPECT_TRUE(expected.contains(QStringLiteral("\n\nCRITICAL —")));
    EXPECT_TRUE(expected.contains(QStringLiteral("500, 1000 or 0.95")));

    // Empty hints drop their paragraphs altogether, so the model is not shown an empty quotation.
    const QString bare = AnalysisWorker::prompt(QStringLiteral("B"), QStringLiteral("x.jpg"), {}, {});
    EXPECT_FALSE(bare.contains(QStringLiteral("context about this batch")));
    EXPECT_FALSE(bare.contains(QStringLiteral("hint specific to this image")));
}

TEST_F(Worker, OverloadIsRetriedWithDoublingWaitsAndShownOnTheStatusLine)
{
    // Four overloads and one good answer use up exactly the five attempts.
    for (int i = 0; i < 4; ++i)
        gemini.enqueue(FakeGeminiService::failure(503, R"({"error":{"message":"overloaded"}})"));
    gemini.enqueue(FakeGeminiService::answer(verdict("2001-02-03", 90, "", 0)));
    const QString log = runOne(file(QStringLiteral("IMG_0042.jpg")));

    EXPECT_EQ(gemini.callCount(), 5u);
    // The wait is 6 s after the first failure and doubles each time. Five attempts have four waits
    // between them.
    EXPECT_EQ(newSleeps(), (std::vector<Clock::Duration> { 6s, 12s, 24s, 48s }));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("Attempt %1 failed for IMG_0042.jpg: Gemini API Error (503): ").arg(attempt)))
            << log.toStdString();
    }
    // Failures are logged per attempt, and the fifth one succeeded.
    EXPECT_FALSE(log.contains(QStringLiteral("Attempt 5")));
    // The count shows from the fourth attempt on, so a short overload leaves the status line
    // alone. indexOf gives -1 for a missing text, so the first position is checked to be 0 or more
    // before the order is compared.
    const qsizetype retry4 = statusLines.indexOf(QStringLiteral("IMG_0042.jpg (retry 4/5)"));
    const qsizetype retry5 = statusLines.indexOf(QStringLiteral("IMG_0042.jpg (retry 5/5)"));
    EXPECT_GE(retry4, 0);
    EXPECT_GT(retry5, retry4);
    EXPECT_FALSE(statusLines.contains(QStringLiteral("IMG_0042.jpg (retry 3/5)")));
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    EXPECT_EQ(item(0).detectedDateString, QStringLiteral("2001-02-03"));
}

TEST_F(Worker, BadAnswersEndAnalysedOrFailedAndTheRunGoesOn)
{
    nominatim.addPlace(QStringLiteral("Paris"), "48.8566", "2.3522", "Paris, France");
    // Each row ties a file name to its reply, and the name is how the responder and the checks
    // find the row. The error is compared as a prefix, so an empty one accepts any text that is
    // not itself empty. A certainty of 0.95 makes the whole answer unreadable, while keys the
    // schema does not know are passed over.
    const struct {
        const char *name;
        std::function<FakeGeminiService::Reply()> reply;
        ProcessStatus status;
        const char *error; // the start of the failure text
    } cases[] = {
        { "certainties.jpg", [] { return FakeGeminiService::answer(verdict("1999-09-09", 500, "Paris", -20)); },
            ProcessStatus::analyzed, "" },
        { "nullplace.jpg",
            [] {
                // Null with a capital still means no place: it is not looked up, and the model's
                // coordinates beside it are not used either.
                QJsonObject v = verdict("1999-09-09", 90, "Null", 90);
                v["latitude"] = 48.85;
                v["longitude"] = 2.29;
                return FakeGeminiService::answer(v);
            },
            ProcessStatus::analyzed, "" },
        { "zero.jpg",
            [] {
                // (0, 0) from the model counts as no position, so with a place that cannot be
                // found the image is analysed but ends without coordinates.
                QJsonObject v = verdict("1999", 90, "Nowhere Known", 90);
                v["latitude"] = 0;
                v["longitude"] = 0;
                return FakeGeminiService::answer(v);
            },
            ProcessStatus::analyzed, "" },
        { "huge.jpg",
            [] {
                // 1e999 is beyond the range of a double. The answer is refused as unreadable, so
                // no infinite latitude gets through.
                return FakeGeminiService::answerText(
                    R"({"date":"1999","place":"Nowhere Known","latitude":1e999,"longitude":2})");
            },
            ProcessStatus::failed, "The data couldn" },
        { "unknown.jpg",
            [] { return FakeGeminiService::answerText(R"({"date":"1999","mood":"happy","extra":{"a":1}})"); },
            ProcessStatus::analyzed, "" },
        { "empty.jpg", [] { return FakeGeminiService::answerText(QString()); }, ProcessStatus::failed,
            "The data couldn" },
        { "fraction.jpg", [] { return FakeGeminiService::answerText(R"({"dateCertainty":0.95})"); },
            ProcessStatus::failed, "The data couldn" },
        { "busy429.jpg", [] { return FakeGeminiService::failure(429, R"({"error":"quota"})"); }, ProcessStatus::failed,
            "Gemini API Error (429): {\"error\":\"quota\"}" },
        { "bare429.jpg", [] { return FakeGeminiService::failure(429); }, ProcessStatus::failed,
            "Gemini API Error (429): " },
        { "bare503.jpg", [] { return FakeGeminiService::failure(503); }, ProcessStatus::failed,
            "Gemini API Error (503): " },
        { "dropped.jpg",
            [] {
                // The answer itself is well formed; it is the lost connection that fails the
                // attempt. The row leaves the error text open and asks just for some text.
                FakeGeminiService::Reply r = FakeGeminiService::answer(verdict("1999", 1, "", 1));
                r.dropConnection = true;
                return r;
            },
            ProcessStatus::failed, "" },
        { "nocontent.jpg", [] { return FakeGeminiService::rawBody(R"({"candidates":[]})"); }, ProcessStatus::failed,
            "No content returned from Gemini API" },
    };
    QList<ImageItem> images;
    for (const auto &c : cases)
        images.append(file(QString::fromLatin1(c.name)));
    // The queue order now differs from the table's, so results are found by file name below and
    // not by row number.
    std::sort(images.begin(), images.end(),
        [](const ImageItem &a, const ImageItem &b) { return a.fileName() < b.fileName(); });
    manager.setImageItems(images);
    // Replies are chosen by the name in the prompt, not by arrival, so the order of requests and
    // retries does not matter. A row gives the same reply on each attempt, so a failing row fails
    // all five times. The responder refers to cases, which must outlive the run.
    gemini.setResponder([&cases](const FakeGeminiService::Call &call) {
        for (const auto &c : cases) {
            // The quotes are part of the match, so a name cannot match inside a longer one.
            if (call.prompt.contains(QStringLiteral("named \"%1\"").arg(QString::fromLatin1(c.name))))
                return c.reply();
        }
        // Reached when a prompt names no row; the failure would then show in that image's status.
        return FakeGeminiService::failure(418);
    });
    StdoutCapture::run([this] { runToEnd(); });

    // Failed images count as processed too, and the run goes on past them.
    EXPECT_EQ(manager.totalProcessedCount(), int(std::size(cases)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = std::find_if(manager.imageItems().cbegin(), manager.imageItems().cend(),
            [&c](const ImageItem &i) { return i.fileName() == QString::fromLatin1(c.name); });
        ASSERT_NE(it, manager.imageItems().cend());
        EXPECT_EQ(it->status, c.status);
        if (c.status == ProcessStatus::failed) {
            ASSERT_TRUE(it->errorMessage);
            EXPECT_FALSE(it->errorMessage->isEmpty());
            EXPECT_TRUE(it->errorMessage->startsWith(QString::fromUtf8(c.error))) << it->errorMessage->toStdString();
        } else {
            // These read the values without a guard, so an analysed item must have both
            // certainties. That includes unknown.jpg, whose answer gave neither.
            EXPECT_GE(*it->dateCertainty, 0);
            EXPECT_LE(*it->dateCertainty, 100);
            EXPECT_GE(*it->locationCertainty, 0);
            EXPECT_LE(*it->locationCertainty, 100);
        }
    }
    // Returns a copy and expects the name to exist. The ASSERT in the loop above has already made
    // sure of that for the rows used here.
    const auto named = [this](const char *name) {
        return *std::find_if(manager.imageItems().cbegin(), manager.imageItems().cend(),
            [name](const ImageItem &i) { return i.fileName() == QString::fromLatin1(name); });
    };
    // Certainties outside the range are clamped, 500 to 100 and -20 to 0. The low certainty does
    // not keep Paris from being looked up, so the latitude below is still set.
    EXPECT_EQ(named("certainties.jpg").dateCertainty, 100);
    EXPECT_EQ(named("certainties.jpg").locationCertainty, 0);
    EXPECT_EQ(named("certainties.jpg").latitude, 48.8566);
    EXPECT_FALSE(named("nullplace.jpg").latitude);
    EXPECT_FALSE(named("zero.jpg").latitude);
    // "null" is never looked up.
    for (const QString &query : nominatim.queries())
        EXPECT_NE(query.toLower(), QStringLiteral("null"));
}

TEST_F(Worker, TimeOutsAndDroppedConnectionsAreRetriedLikeAnyError)
{
    const ImageItem image = file(QStringLiteral("slow.jpg"));
    AnalysisWorker::Job job;
    job.itemURL = image.fileURL();
    job.fileName = image.fileName();
    job.apiKey = QString::fromLatin1(apiKey);
    job.modelName = QStringLiteral("gemini-3.1-flash-lite");
    job.customPrompt = QStringLiteral("P");
    // The client gives up at 150 while the first four replies are held back for 1500, so those
    // attempts run out of time. The fifth reply comes on a connection that drops.
    job.gemini = gemini.endpoint(150);
    for (int i = 0; i < 4; ++i)
        gemini.enqueue(FakeGeminiService::delayed(FakeGeminiService::answer(verdict("1999", 1, "", 1)), 1500));
    FakeGeminiService::Reply dropped = FakeGeminiService::answer(verdict("1999", 1, "", 1));
    dropped.dropConnection = true;
    gemini.enqueue(dropped);
    const AnalysisUpdate update = runWorker(job);
    EXPECT_FALSE(update.success);
    EXPECT_EQ(gemini.callCount(), 5u);
    ASSERT_TRUE(update.errorDescription);
    EXPECT_FALSE(update.errorDescription->isEmpty());
    // This general text would hide what went wrong; the error of the attempt itself must come
    // through.
    EXPECT_NE(*update.errorDescription, QStringLiteral("AI analysis failed"));
    // These are the same waits as for an overload, so the schedule does not depend on the kind of
    // failure.
    EXPECT_EQ(newSleeps(), (std::vector<Clock::Duration> { 6s, 12s, 24s, 48s }));
}

TEST_F(Worker, FiveFailuresFailWithTheLastErrorAndNeverShowTheKey)
{
    // The service repeats the key in its error body, so the text has to be cleared of it before it
    // reaches the log or the item.
    const std::string echo = std::string(R"({"error":"API key )") + apiKey + R"( not valid"})";
    for (int i = 0; i < 4; ++i)
        gemini.enqueue(FakeGeminiService::failure(500, "first " + echo));
    // Another status and wording on the fifth reply show which error is kept: the 400, not the
    // 500s before it.
    gemini.enqueue(FakeGeminiService::failure(400, "last " + echo));
    const QString log = runOne(file(QStringLiteral("IMG_0042.jpg")));
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    ASSERT_TRUE(item(0).errorMessage);
    EXPECT_TRUE(item(0).errorMessage->startsWith(QStringLiteral("Gemini API Error (400): last")));
    EXPECT_TRUE(log.contains(QStringLiteral("Attempt 5 failed for IMG_0042.jpg: Gemini API Error (400): last")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(apiKey)));
    EXPECT_FALSE(item(0).errorMessage->contains(QString::fromLatin1(apiKey)));
    // A plain failure is not an overload: no retry count on the status line.
    EXPECT_FALSE(statusLines.filter(QStringLiteral("(retry")).size());
}

TEST_F(Worker, UnreadableFileFailsAfterFiveAttemptsWithTheClientsText)
{
    // The path lies in the test folder, but no file is made there.
    ImageItem missing(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.jpg"))));
    runOne(missing);
    // Reading fails before a request is sent, and is retried all the same: the four waits below
    // mean five attempts. The message names the file without its folder.
    EXPECT_EQ(gemini.callCount(), 0u);
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    EXPECT_EQ(item(0).errorMessage, QStringLiteral("Failed to read image data from gone.jpg"));
    EXPECT_EQ(newSleeps().size(), 4u);
}

TEST_F(Worker, BilledAnswerThatCannotBeReadStillCosts)
{
    // The text begins with prose and breaks off, so no JSON can be read from it, yet each reply
    // reports its usage. Five attempts at 0.000135 make 0.000675.
    for (int i = 0; i < 5; ++i)
        gemini.enqueue(FakeGeminiService::answerText(
            QStringLiteral("Sure! Here is JSON: {"), FakeGeminiService::Usage { 1000, 200, 1200 }));
    runOne(file(QStringLiteral("a.jpg")));
    EXPECT_EQ(item(0).status, ProcessStatus::failed);
    // A tolerance is needed because five additions need not round the same way as one
    // multiplication.
    EXPECT_NEAR(manager.sessionSpend(), 5 * 0.000135, 1e-12);
    EXPECT_NEAR(settings.cumulativeSpend(), 5 * 0.000135, 1e-12);
}

// A thinking model's thoughts are billed at the output price beside its answer.
TEST_F(Worker, ThoughtsArePricedAsOutputInBothSpends)
{
    settings.setModelName(QStringLiteral("gemini-2.5-pro"));
    settings.setCumulativeSpend(1.0);
    // The usage holds prompt, answer, total and thoughts: 1000 + 200 + 2000 = 3200. Pricing the
    // answer's 200 alone would give 0.00225.
    gemini.enqueue(FakeGeminiService::answer(
        verdict("1990-05-06", 90, "", 0), FakeGeminiService::Usage { 1000, 200, 3200, 2000 }));
    runOne(file(QStringLiteral("a.jpg")));
    EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
    // 1000 × 1.25 + (200 + 2000) × 5.00, per million.
    EXPECT_DOUBLE_EQ(manager.sessionSpend(), 0.01225);
    EXPECT_DOUBLE_EQ(settings.cumulativeSpend(), 1.01225);
}

// An answer the service held back is retried like any failure; the image then shows what the
// service said, and every attempt costs what its usage counts.
TEST_F(Worker, HeldBackAnswersFailWithTheServicesReason)
{
    using Usage = FakeGeminiService::Usage;
    // The cost is for a single attempt. The blocked and the stopped answer have 1000 input tokens
    // and no output: 1000 × 0.075, per million, is 0.000075.
    const struct {
        const char *what;
        FakeGeminiService::Reply reply;
        QString error;
        double attemptCost;
    } cases[] = {
        { "blocked", FakeGeminiService::blockedPrompt(QStringLiteral("PROHIBITED_CONTENT"), Usage { 1000, 0, 1000 }),
            QStringLiteral("Gemini blocked the image (PROHIBITED_CONTENT)"), 0.000075 },
        { "stopped", FakeGeminiService::stoppedAnswer(QStringLiteral("SAFETY"), Usage { 1000, 0, 1000 }),
            QStringLiteral("Gemini stopped the answer (SAFETY)"), 0.000075 },
        // 1000 × 0.075 + 8000 × 0.30, per million: the thinking is billed though nothing came of it.
        { "thought too long",
            FakeGeminiService::stoppedAnswer(QStringLiteral("MAX_TOKENS"), Usage { 1000, 0, 9000, 8000 }),
            QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"), 0.002475 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cumulative spend lasts from run to run and must be cleared by hand; the session
        // spend is reset when a run starts.
        settings.setCumulativeSpend(0);
        // With nothing queued, the default reply serves all five attempts.
        gemini.setDefaultReply(c.reply);
        // The fakes keep counting from row to row, so each row is measured from these two figures.
        const size_t callsBefore = gemini.callCount();
        const size_t sleepsBefore = clock.sleeps().size();
        const QString log = runOne(file(QStringLiteral("a.jpg")));
        EXPECT_EQ(item(0).status, ProcessStatus::failed);
        EXPECT_EQ(item(0).errorMessage, c.error);
        EXPECT_TRUE(log.contains(QStringLiteral("Attempt 5 failed for a.jpg: ") + c.error)) << log.toStdString();
        EXPECT_EQ(gemini.callCount() - callsBefore, size_t(AnalysisWorker::maxAttempts));
        // Kept in a local so that begin() and end() belong to the same container even if sleeps()
        // returns a copy.
        const auto sleeps = clock.sleeps();
        EXPECT_EQ(std::vector<Clock::Duration>(sleeps.begin() + std::ptrdiff_t(sleepsBefore), sleeps.end()),
            (std::vector<Clock::Duration> { 6s, 12s, 24s, 48s }));
        // For the third row this is 5 × 0.002475 = 0.012375.
        EXPECT_NEAR(manager.sessionSpend(), 5 * c.attemptCost, 1e-12);
        EXPECT_NEAR(settings.cumulativeSpend(), 5 * c.attemptCost, 1e-12);
    }
}

TEST_F(Worker, CachedVerdictIsUsedOnlyWhenItCoversTheMode)
{
    // A flag tells whether that half of the verdict was analysed when the entry was stored, and
    // asks whether the model must be called. Two absent flags count as covering both halves, while
    // two false ones cover neither. One covered half is not enough for the mode that wants both.
    const struct {
        std::optional<bool> dateAnalyzed;
        std::optional<bool> locationAnalyzed;
        ProcessingMode mode;
        bool asks;
    } cases[] = {
        { true, false, ProcessingMode::dateOnly, false },
        { true, false, ProcessingMode::both, true },
        { true, false, ProcessingMode::locationOnly, true },
        { false, true, ProcessingMode::locationOnly, false },
        { std::nullopt, std::nullopt, ProcessingMode::both, false },
        { std::nullopt, std::nullopt, ProcessingMode::dateOnly, false },
        { false, false, ProcessingMode::dateOnly, true },
    };
    for (const auto &c : cases) {
        // Packs the mode and both flags into one number for the failure text, with 2 for an absent
        // flag: true and false add 10 to the mode's hundreds, two absent flags add 22.
        SCOPED_TRACE(int(c.mode) * 100 + c.dateAnalyzed.value_or(2) * 10 + c.locationAnalyzed.value_or(2));
        const ImageItem image = file(QStringLiteral("cached.jpg"));
        GeminiResult stored;
        stored.dateCertainty = 60;
        stored.dateAnalyzed = c.dateAnalyzed;
        stored.locationAnalyzed = c.locationAnalyzed;
        // Stored before the run, since the entry is looked for during it.
        CacheManager::shared().set(image.cacheHash, stored);
        const size_t before = gemini.callCount();
        statusLines.clear();
        QSignalSpy spend(&manager, &TesmoraManager::sessionSpendChanged);
        settings.setProcessingMode(c.mode);
        manager.setImageItems({ image });
        runToEnd();
        EXPECT_EQ(gemini.callCount() - before, c.asks ? 1u : 0u);
        EXPECT_EQ(item(0).status, ProcessStatus::analyzed);
        // Reset at the start, plus one per answer from the model.
        EXPECT_EQ(spend.count(), c.asks ? 2 : 1);
        const auto after = CacheManager::shared().get(image.cacheHash);
        ASSERT_TRUE(after);
        if (!c.asks) {
            // An entry that is used stays as it was stored: an absent flag remains absent and is
            // not filled in.
            EXPECT_EQ(after->dateAnalyzed, c.dateAnalyzed);
            // A location-only run leaves the date half of the item alone although the entry holds
            // a certainty. The stored 60 shows in the other modes and stays out here.
            EXPECT_EQ(item(0).dateCertainty, c.mode == ProcessingMode::locationOnly ? std::nullopt : std::optional(60));
        } else if (c.mode == ProcessingMode::both) {
            EXPECT_EQ(after->dateAnalyzed, true);
            EXPECT_EQ(after->locationAnalyzed, true);
        }
    }
}

TEST_F(Worker, OneHalfAnswerKeepsTheOtherHalfOfTheCachedEntry)
{
    const ImageItem image = file(QStringLiteral("half.jpg"));
    GeminiResult located;
    located.place = QStringLiteral("Rome, Italy");
    located.locationCertainty = 88;
    located.latitude = 41.9;
    located.longitude = 12.5;
    // The location half is marked as done and the date half is not, so the date-only run below
    // finds no cover and asks the model.
    located.dateAnalyzed = false;
    located.locationAnalyzed = true;
    CacheManager::shared().set(image.cacheHash, located);
    settings.setProcessingMode(ProcessingMode::dateOnly);
    // The answer has no location keys; merging it must not wipe the stored place.
    QJsonObject dated { { "date", "1977-03-04" }, { "dateCertainty", 90 } };
    gemini.enqueue(FakeGeminiService::answer(dated));
    runOne(image);

    auto entry = CacheManager::shared().get(image.cacheHash);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->date, QStringLiteral("1977-03-04"));
    EXPECT_EQ(entry->place, QStringLiteral("Rome, Italy"));
    EXPECT_EQ(entry->locationCertainty, 88);
    EXPECT_EQ(entry->latitude, 41.9);
    EXPECT_EQ(entry->dateAnalyzed, true);
    EXPECT_EQ(entry->locationAnalyzed, true);

    // And the other way round: a location answer keeps the stored date.
    settings.setProcessingMode(ProcessingMode::locationOnly);
    // Replaces the merged entry with one that holds just a date, built by a lambda called on the
    // spot. The place from the first half of the test is gone.
    CacheManager::shared().set(image.cacheHash, [] {
        GeminiResult d;
        d.date = QStringLiteral("1977-03-04");
        d.dateCertainty = 90;
        d.dateAnalyzed = true;
        d.locationAnalyzed = false;
        return d;
    }());
    // Here "null" is the model saying that it found no place. The word is stored as given and the
    // location counts as analysed, so a missing place is told apart from one that was not asked
    // for.
    gemini.enqueue(FakeGeminiService::answer(QJsonObject { { "place", "null" }, { "locationCertainty", 5 } }));
    runOne(image);
    entry = CacheManager::shared().get(image.cacheHash);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->date, QStringLiteral("1977-03-04"));
    EXPECT_EQ(entry->place, QStringLiteral("null"));
    EXPECT_EQ(entry->dateAnalyzed, true);
    EXPECT_EQ(entry->locationAnalyzed, true);
}

TEST_F(Worker, CoordinatesComeFromTheFileThenThePlaceThenTheModel)
{
    // The three sources give values that can be told apart: 45.5 comes from the file, 48.8583 from
    // the place look-up and 48.8584 from the model.
    nominatim.addPlace(QStringLiteral("Eiffel Tower, Paris, France"), "48.8583", "2.2944", "Tour Eiffel, Paris");
    platform.setHandler([](const FakePlatformGeocoder::Call &call) -> std::optional<GeocoderReply> {
        // One latitude gets a name in a reverse look-up. Other calls get an empty list, which
        // means that nothing was found.
        if (call.reverse && call.latitude == 45.5)
            return GeocoderReply::found(
                { FakePlatformGeocoder::item(QStringLiteral("Turin"), QStringLiteral("Piedmont, Italy"), 45.5, 7.5) });
        return GeocoderReply::found({});
    });
    // Takes each coordinate on its own, so that a row can have a latitude without a longitude.
    const auto withCoordinates = [](const char *place, std::optional<double> lat, std::optional<double> lon) {
        QJsonObject v = verdict("1999", 90, QString::fromLatin1(place), 90);
        if (lat)
            v["latitude"] = *lat;
        if (lon)
            v["longitude"] = *lon;
        return v;
    };
    // With keepOwn the file's position wins, (0, 0) included, and its name comes from a reverse
    // look-up if there is one. Without it the place is looked up. The model's pair is the last
    // choice: it is refused at (0, 0), at latitude 95, with one half missing or with no place
    // name. A date-only run fills in no position at all.
    const struct {
        const char *label;
        bool keepOwn;
        std::optional<double> ownLat, ownLon;
        QJsonObject answer;
        ProcessingMode mode;
        std::optional<double> lat, lon;
        // The name the geocoder gave. It stays empty for the model's own coordinates, since no
        // look-up confirmed them.
        std::optional<QString> name;
        bool logsFallback;
    } cases[] = {
        { "own position kept", true, 45.5, 7.5, withCoordinates("Eiffel Tower, Paris, France", 1, 1),
            ProcessingMode::both, 45.5, 7.5, QStringLiteral("Turin, Piedmont, Italy"), false },
        { "own position, nothing found", true, 10.0, 10.0, withCoordinates("x", {}, {}), ProcessingMode::both, 10.0,
            10.0, std::nullopt, false },
        { "own position (0, 0)", true, 0.0, 0.0, withCoordinates("x", {}, {}), ProcessingMode::locationOnly, 0.0, 0.0,
            std::nullopt, false },
        { "switch off: place geocoded", false, 45.5, 7.5, withCoordinates("Eiffel Tower, Paris, France", 1, 1),
            ProcessingMode::both, 48.8583, 2.2944, QStringLiteral("Tour Eiffel, Paris"), false },
        { "model's coordinates", false, {}, {}, withCoordinates("Atlantis", 48.8584, 2.2945), ProcessingMode::both,
            48.8584, 2.2945, std::nullopt, true },
        { "model's (0, 0)", false, {}, {}, withCoordinates("Atlantis", 0, 0), ProcessingMode::both, {}, {},
            std::nullopt, false },
        { "model's latitude 95", false, {}, {}, withCoordinates("Atlantis", 95, 2), ProcessingMode::both, {}, {},
            std::nullopt, false },
        { "model's latitude only", false, {}, {}, withCoordinates("Atlantis", 48.8, {}), ProcessingMode::both, {}, {},
            std::nullopt, false },
        { "empty place", false, {}, {}, withCoordinates("", 48.8, 2.2), ProcessingMode::both, {}, {}, std::nullopt,
            false },
        { "date only", true, 45.5, 7.5, withCoordinates("Eiffel Tower, Paris, France", 1, 1), ProcessingMode::dateOnly,
            {}, {}, std::nullopt, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        settings.setSkipExistingCoordinates(c.keepOwn);
        settings.setProcessingMode(c.mode);
        ImageItem image = file(QStringLiteral("place.jpg"));
        // Without this, a verdict cached by an earlier row could be used, and the reply queued
        // below would be left over for the next row.
        CacheManager::shared().invalidateCache(image.cacheHash);
        image.existingLatitude = c.ownLat;
        image.existingLongitude = c.ownLon;
        gemini.enqueue(FakeGeminiService::answer(c.answer));
        // Both geocoders keep their calls from earlier rows, so the checks below compare with
        // these counts.
        const size_t queriesBefore = nominatim.queries().size();
        const size_t platformBefore = platform.calls().size();
        const QString log = runOne(image);
        EXPECT_EQ(item(0).latitude, c.lat);
        EXPECT_EQ(item(0).longitude, c.lon);
        EXPECT_EQ(item(0).geocodedPlace, c.name);
        // A position taken from the model must be told apart in the log, so the line has to appear
        // in that one row and be missing from the others.
        EXPECT_EQ(log.contains(QStringLiteral(
                      "Using AI-provided coordinates as last-resort fallback for 'Atlantis': (48.8584, 2.2945)")),
            c.logsFallback)
            << log.toStdString();
        // A date-only run may send no look-up to either geocoder, even when the file has a
        // position.
        if (c.mode == ProcessingMode::dateOnly) {
            EXPECT_EQ(nominatim.queries().size(), queriesBefore);
            EXPECT_EQ(platform.calls().size(), platformBefore);
        }
        // A position from the file needs no search by place name. This holds for (10, 10) and (0,
        // 0) too, where the reverse look-up finds no name.
        if (c.keepOwn && c.ownLat) {
            EXPECT_EQ(nominatim.queries().size(), queriesBefore);
        }
    }
}

// An answer's texts may be megabytes long: the worker reads the date, so applying the update
// on the GUI thread does not.
TEST_F(Worker, UpdateArrivesWithItsDateAlreadyRead)
{
    const ImageItem image = file(QStringLiteral("long.jpg"));
    AnalysisWorker::Job job;
    job.itemURL = image.fileURL();
    job.fileName = image.fileName();
    job.apiKey = QString::fromLatin1(apiKey);
    job.modelName = QStringLiteral("gemini-3.1-flash-lite");
    job.customPrompt = QStringLiteral("P");
    job.processingMode = ProcessingMode::dateOnly;
    job.gemini = gemini.endpoint();
    // The date field below holds just the year; day and month are found in this text, with 40000
    // spaces between them and the year.
    const QString explanation =
        QStringLiteral("stamped 3 jan") + QString(40000, QLatin1Char(' ')) + QStringLiteral("1971");
    QJsonObject answer = verdict("1971 (stamp)", 90, "", 0);
    answer.insert(QStringLiteral("dateExplanation"), explanation);
    gemini.enqueue(FakeGeminiService::answer(answer));
    const AnalysisUpdate update = runWorker(job);
    ASSERT_TRUE(update.success);
    ASSERT_TRUE(update.dateReading);
    // A full date is set at noon UTC, which keeps the day the same in time zones less than twelve
    // hours away.
    EXPECT_EQ(update.dateReading->date, QDateTime(QDate(1971, 1, 3), QTime(12, 0), Qt::UTC));
    EXPECT_FALSE(update.dateReading->partial);
    EXPECT_EQ(update.dateReading->dateText, QStringLiteral("1971-01-03"));
    // The explanation is handed on whole, all 40017 characters of it; reading the date must not
    // shorten it.
    EXPECT_EQ(update.dateReading->explanation, explanation);

    // What the screen then shows is that reading.
    ImageItem shown = image;
    ASSERT_TRUE(update.applyTo(shown, ProcessingMode::dateOnly, 80));
    EXPECT_EQ(shown.detectedDate, update.dateReading->date);
    EXPECT_EQ(shown.detectedDateString, QStringLiteral("1971-01-03"));
}

// A count that is no whole number from 0 to 2^53 is no count: the answer is not priced from it,
// so the spend never goes down nor takes an absurd figure.
TEST_F(Worker, TokenCountsOutsideTheirRangeAddNoSpend)
{
    // A negative prompt count, a negative answer count, and 2^53 + 1, the first whole number a
    // double cannot hold. At the lower price the second row would come to 0.000075 - 0.3, a spend
    // below zero.
    const struct {
        qint64 prompt;
        qint64 candidates;
    } cases[] = { { -1000000, 200 }, { 1000, -1000000 }, { (qint64(1) << 53) + 1, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prompt);
        settings.setCumulativeSpend(0);
        // The verdict is well formed, but the bad count fails the attempt, so a reply is queued
        // for each of the attempts.
        for (int i = 0; i < AnalysisWorker::maxAttempts; ++i)
            gemini.enqueue(FakeGeminiService::answer(
                verdict("1990-05-06", 90, "", 0), FakeGeminiService::Usage { c.prompt, c.candidates, 1 }));
        runOne(file(QStringLiteral("a.jpg")));
        EXPECT_EQ(item(0).status, ProcessStatus::failed);
        // Exactly zero is expected, with no tolerance, as none of the attempts may add anything.
        EXPECT_EQ(manager.sessionSpend(), 0);
        EXPECT_EQ(settings.cumulativeSpend(), 0);
    }
}
