/*
 * Runs OllamaManager's calls against a fake HTTP service on the local machine: the probe, the
 * model list and image analysis. Tests queue the replies they need, make the call, then check the
 * outcome and often the request the fake recorded. An error's domain tells which layer failed:
 * HttpClient for transport, JsonReader for the shape of a body, OllamaManager for the rest. With
 * nothing queued, the fake answers by itself. Every test gets a fresh fixture, so neither replies
 * nor recorded calls carry over.
 */
#include "Tesmora/analysis/OllamaManager.h"
#include "Tesmora/analysis/AnswerSchema.h"

#include "tests/support/FakeOllamaService.h"
#include "tests/support/ImageFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives an empty object for text that is not a JSON object.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The address is copied out before the server is destroyed on return, so it names a port where
// nothing listens any more and a connection is refused.
QString refusedBaseUrl()
{
    LoopbackServer gone;
    return gone.baseUrl();
}

class OllamaManagerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on the photo being
    // there.
    void SetUp() override
    {
        photo = dir.filePath(QStringLiteral("IMG_0042.png"));
        ASSERT_TRUE(ImageFixtures::writeWithQt(photo, ImageFixtures::quadrants(80, 60), "png"));
    }

    // Runs an analysis with a fixed model and prompt, so that a test states only what it varies.
    // generateMs is the time-out that applies to the analysis request; the default is long enough
    // not to matter.
    Outcome<OllamaManager::AnalysisResponse> analyze(const QString &path, bool reduceSize = false,
        ProcessingMode mode = ProcessingMode::both, int generateMs = 120000)
    {
        return OllamaManager::analyzeImage(fake.endpoint(3000, 60000, generateMs), QUrl::fromLocalFile(path),
            QStringLiteral("llava:13b"), QStringLiteral("Look closely."), mode, reduceSize);
    }

    QByteArray fileBytes(const QString &path)
    {
        QFile f(path);
        // An ASSERT can't be used in a function that returns a value. If opening fails, the bytes
        // come back empty and the comparison in the caller fails as well.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QString photo;
    FakeOllamaService fake;
};

} // namespace

TEST_F(OllamaManagerTest, ProbeIsTrueOnlyForStatus200)
{
    // Nothing is queued yet, so this is the fake's own answer, a 200.
    EXPECT_TRUE(OllamaManager::isRunning(fake.endpoint()));
    fake.enqueueTags(FakeOllamaService::failure(404));
    EXPECT_FALSE(OllamaManager::isRunning(fake.endpoint()));
    fake.enqueueTags(FakeOllamaService::failure(500, "{}"));
    EXPECT_FALSE(OllamaManager::isRunning(fake.endpoint()));
    EXPECT_FALSE(OllamaManager::isRunning({ refusedBaseUrl() }));
    // An address that can't be used gives false too, just like a server that is down.
    EXPECT_FALSE(OllamaManager::isRunning({ QStringLiteral("not an address") }));

    // The reply would be a good one, but it comes after 5000 ms while the probe waits 200 ms. The
    // 4000 ms bound leaves room for a slow machine and still shows that the probe did not wait for
    // the reply.
    fake.enqueueTags(FakeOllamaService::delayed(FakeOllamaService::modelList({}), 5000));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(OllamaManager::isRunning(fake.endpoint(200)));
    EXPECT_LT(timer.elapsed(), 4000) << "the probe gives up at its time-out";
    EXPECT_EQ(fake.calls().at(0).method, "GET");
}

TEST_F(OllamaManagerTest, ModelListKeepsTheServersOrderAndNamesOnly)
{
    fake.setModels({ QStringLiteral("llava:latest"), QStringLiteral("bakllava:7b"), QStringLiteral("moondream") });
    const auto models = OllamaManager::fetchModels(fake.endpoint());
    ASSERT_TRUE(models.ok());
    ASSERT_EQ(models->size(), 3);
    EXPECT_EQ(models->at(1).name, QStringLiteral("bakllava:7b"));
    // A model has no identifier apart from its name.
    EXPECT_EQ(models->at(2).id(), QStringLiteral("moondream"));
    EXPECT_TRUE((OllamaManager::OllamaModelInfo { QStringLiteral("a") }
        == OllamaManager::OllamaModelInfo { QStringLiteral("a") }));

    // A server without models is a success with an empty list, not an error.
    fake.enqueueTags(FakeOllamaService::rawBody(R"({"models":[]})"));
    const auto empty = OllamaManager::fetchModels(fake.endpoint());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(OllamaManagerTest, ModelListFailures)
{
    struct Case {
        const char *what;
        // Left empty when the case never reaches the fake. Queuing a reply there would leave it
        // over for a later call.
        std::optional<FakeOllamaService::Reply> reply;
        QString baseUrl; // empty: the fake
        QString domain;
        int code;
        QString description;
    };
    const QString ollama = QStringLiteral("OllamaManager");
    const QString json = QStringLiteral("JsonReader");
    // The last two cases differ in where they fail: a refused connection is reported by the HTTP
    // layer as -1004, while an address that is no URL is turned down by OllamaManager itself. One
    // entry without a name fails the whole list, even though the entry before it is good.
    const Case cases[] = {
        { "status 404", FakeOllamaService::failure(404, "nope"), {}, ollama, 2,
            QStringLiteral("Ollama is not running or unreachable") },
        { "entry without name", FakeOllamaService::rawBody(R"({"models":[{"name":"a"},{"model":"b"}]})"), {}, json, 2,
            {} },
        { "body without models", FakeOllamaService::rawBody(R"({"tags":[]})"), {}, json, 2, {} },
        { "body no JSON", FakeOllamaService::malformedBody(), {}, json, 1, {} },
        { "no server", std::nullopt, refusedBaseUrl(), QStringLiteral("HttpClient"), -1004, {} },
        { "bad address", std::nullopt, QStringLiteral("::"), ollama, 1, QStringLiteral("Invalid Ollama URL") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply)
            fake.enqueueTags(*c.reply);
        OllamaManager::Endpoint endpoint = fake.endpoint();
        if (!c.baseUrl.isEmpty())
            endpoint.baseUrl = c.baseUrl;
        const auto models = OllamaManager::fetchModels(endpoint);
        ASSERT_FALSE(models.ok());
        EXPECT_EQ(models.error().domain, c.domain);
        EXPECT_EQ(models.error().code, c.code);
        // An empty description means that the text is not checked, only domain and code.
        if (!c.description.isEmpty()) {
            EXPECT_EQ(models.error().description, c.description);
        }
    }
}

TEST_F(OllamaManagerTest, GenerateRequestCarriesModelPromptImageAndSchema)
{
    struct Case {
        ProcessingMode mode;
        int properties;
        QStringList required;
    };
    // The properties of the two narrow modes, 3 and 5, add up to the 8 of the full one. The
    // explanations and coordinates are never required.
    const Case cases[] = {
        { ProcessingMode::both, 8, { "date", "dateCertainty", "place", "locationCertainty" } },
        { ProcessingMode::dateOnly, 3, { "date", "dateCertainty" } },
        { ProcessingMode::locationOnly, 5, { "place", "locationCertainty" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        // Drops the calls of the previous case, so that at(0) below is the one just made.
        fake.server().clearRequests();
        fake.enqueueGenerate(FakeOllamaService::answer(object(R"({"place":"Quito, Ecuador","locationCertainty":60})")));
        const auto response = analyze(photo, false, c.mode);
        ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
        // The reply is the same in every mode, and the place comes back even for dateOnly: the
        // mode shapes the request but does not filter the answer.
        EXPECT_EQ(response->result().place, QStringLiteral("Quito, Ecuador"));
        EXPECT_EQ(response->inputTokens(), 0);
        EXPECT_EQ(response->outputTokens(), 0);

        const auto call = fake.generateCalls().at(0);
        EXPECT_EQ(call.method, "POST");
        EXPECT_EQ(call.contentType, "application/json");
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list also catches a member that should not be sent.
        EXPECT_EQ(call.body.keys(),
            (QStringList { QStringLiteral("format"), QStringLiteral("images"), QStringLiteral("model"),
                QStringLiteral("prompt"), QStringLiteral("stream") }));
        EXPECT_EQ(call.model, QStringLiteral("llava:13b"));
        // The note follows the prompt directly, with no separator added between them.
        EXPECT_EQ(call.prompt, QStringLiteral("Look closely.") + AnswerSchema::modeNote(c.mode));
        // Compared as a JSON value because toBool() would also give false if the member were
        // missing.
        EXPECT_EQ(call.body.value(QStringLiteral("stream")), QJsonValue(false));
        ASSERT_EQ(call.images.size(), 1);
        // Without downscaling the file is sent byte for byte, here still as a PNG.
        EXPECT_EQ(call.images[0], fileBytes(photo));
        // This comparison alone would pass if the schema builder itself were wrong, so the checks
        // below look at its content on their own.
        EXPECT_EQ(call.format, AnswerSchema::build(c.mode, AnswerSchema::Flavor::ollama));
        EXPECT_EQ(call.format.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
        EXPECT_EQ(call.format.value(QStringLiteral("properties")).toObject().size(), c.properties);
        QStringList required;
        for (const QJsonValue &v : call.format.value(QStringLiteral("required")).toArray())
            required << v.toString();
        EXPECT_EQ(required, c.required);
    }
}

TEST_F(OllamaManagerTest, DownscaledImageIsSentWhenAsked)
{
    const QString big = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(big, ImageFixtures::quadrants(3000, 1500), "png"));
    // No reply is queued: the fake accepts this picture by its own rules and turns down the text
    // file further down.
    ASSERT_TRUE(analyze(big, true).ok());
    const QByteArray sent = fake.generateCalls().at(0).images.at(0);
    // The source is a PNG, so a JPEG start marker shows that the resized copy was sent.
    EXPECT_TRUE(sent.startsWith("\xff\xd8"));
    EXPECT_EQ(QImage::fromData(sent).size(), QSize(2048, 1024));

    // Not an image: the file goes as it is, and the server's refusal is the error.
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("words");
    f.close();
    const auto refused = analyze(text, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description, QStringLiteral(R"(Ollama API Error (400): {"error":"invalid image type"})"));
    // at(1), since the call for the big picture is still recorded as the first.
    EXPECT_EQ(fake.generateCalls().at(1).images.at(0), QByteArray("words"));
}

TEST_F(OllamaManagerTest, AnswerShapesGiveTheResultOrTheRightError)
{
    struct Case {
        const char *what;
        FakeOllamaService::Reply reply;
        QString domain; // empty: success
        int code;
        QString description;
    };
    const QString ollama = QStringLiteral("OllamaManager");
    const QString json = QStringLiteral("JsonReader");
    // The order of the checks shows in pairs of cases. A reply's required members are read before
    // its error text, so an error without a response gives JsonReader 2 and not OllamaManager 7.
    // The token limit is reported only if the answer can't be used: a complete answer that ended
    // at the limit still counts. An unfinished reply, with done false, is used as well, but done
    // has to be present.
    const Case cases[] = {
        { "done false is used", FakeOllamaService::answerText(QStringLiteral("{\"date\":\"1970\"}"), false), {}, 0,
            {} },
        { "error null is a normal answer",
            FakeOllamaService::rawBody(R"({"response":"{\"date\":\"1970\"}","done":true,"error":null})"), {}, 0, {} },
        { "error with response", FakeOllamaService::rawBody(R"({"response":"{}","done":true,"error":"model crashed"})"),
            ollama, 7, QStringLiteral("Ollama error: model crashed") },
        { "error without response", FakeOllamaService::rawBody(R"({"done":true,"error":"model crashed"})"), json, 2,
            {} },
        { "cut off at the token limit", FakeOllamaService::cutOff(QStringLiteral(R"({"date":"19)")), ollama, 9,
            QStringLiteral("The model's answer was cut off at its token limit (length)") },
        { "complete answer at the token limit is used", FakeOllamaService::cutOff(QStringLiteral(R"({"date":"1970"})")),
            {}, 0, {} },
        // Only "length" says the token limit cut the answer: a model loaded or unloaded answers
        // nothing, and an answer that stopped on its own is the model's fault.
        { "loaded with no answer",
            FakeOllamaService::rawBody(R"({"model":"llava","response":"","done":true,"done_reason":"load"})"), json, 1,
            {} },
        { "unloaded with no answer",
            FakeOllamaService::rawBody(R"({"model":"llava","response":"","done":true,"done_reason":"unload"})"), json,
            1, {} },
        { "stopped with a broken answer",
            FakeOllamaService::rawBody(R"({"response":"{\"date\":\"19","done":true,"done_reason":"stop"})"), json, 1,
            {} },
        { "done_reason of another type is ignored",
            FakeOllamaService::rawBody(R"({"response":"{\"date\":\"1970\"}","done":true,"done_reason":5})"), {}, 0,
            {} },
        { "done missing", FakeOllamaService::rawBody(R"({"response":"{}"})"), json, 2, {} },
        { "body no JSON", FakeOllamaService::malformedBody(), json, 1, {} },
        { "response no JSON", FakeOllamaService::answerText(QStringLiteral("It is 1970.")), json, 1, {} },
        { "certainty not whole", FakeOllamaService::answer(object(R"({"dateCertainty":87.5})")), json, 3, {} },
        { "latitude as text", FakeOllamaService::answer(object(R"({"latitude":"48.8"})")), json, 3, {} },
        { "lone surrogate", FakeOllamaService::rawBody(R"({"response":"{\"place\":\"\udc00\"}","done":true})"), ollama,
            8, QStringLiteral("Failed to decode response text as UTF-8") },
        { "status 404", FakeOllamaService::failure(404, R"({"error":"model 'llava:13b' not found"})"), ollama, 404,
            QStringLiteral(R"(Ollama API Error (404): {"error":"model 'llava:13b' not found"})") },
        { "status 500 not UTF-8", FakeOllamaService::failure(500, "\xc3\x28"), ollama, 500,
            QStringLiteral("Ollama API Error (500): Unknown error") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.enqueueGenerate(c.reply);
        const auto response = analyze(photo);
        if (c.domain.isEmpty()) {
            ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
            // Each success case answers with this same date, which proves that the answer was read
            // and not just accepted.
            EXPECT_EQ(response->result().date, QStringLiteral("1970"));
            continue;
        }
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().domain, c.domain);
        // For an HTTP failure the status itself is the code, such as 404. Its text quotes the body
        // if that is valid UTF-8; in \xc3\x28 the second byte can't continue the first, so the
        // text says "Unknown error".
        EXPECT_EQ(response.error().code, c.code);
        if (!c.description.isEmpty()) {
            EXPECT_EQ(response.error().description, c.description);
        }
    }
}

TEST_F(OllamaManagerTest, UnreadableImageCodeDependsOnDownscaling)
{
    const QString missing = dir.filePath(QStringLiteral("gone.heic"));
    const auto reduced = analyze(missing, true);
    ASSERT_FALSE(reduced.ok());
    // The two paths give the same text and differ only in the code: 3 when the image was to be
    // downscaled, 4 when it was to be sent as it is. The text names the file without its folder.
    EXPECT_EQ(reduced.error().code, 3);
    EXPECT_EQ(reduced.error().description, QStringLiteral("Failed to read image data from gone.heic"));
    const auto plain = analyze(missing, false);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().code, 4);
    EXPECT_EQ(plain.error().description, reduced.error().description);
    // The image is read before anything is sent, so a missing file costs no request.
    EXPECT_EQ(fake.calls().size(), 0u);

    // The photo is readable, which leaves the address as the only cause. The code is 5 here, while
    // fetching models reports the same text with code 1.
    const auto badAddress = OllamaManager::analyzeImage({ QStringLiteral("::") }, QUrl::fromLocalFile(photo),
        QStringLiteral("m"), QString(), ProcessingMode::both, false);
    ASSERT_FALSE(badAddress.ok());
    EXPECT_EQ(badAddress.error().code, 5);
    EXPECT_EQ(badAddress.error().description, QStringLiteral("Invalid Ollama URL"));
}

TEST_F(OllamaManagerTest, SilentServerAndRefusedConnectionAreTransportErrors)
{
    // The answer would come after 5000 ms, but the analysis below allows only 300.
    fake.enqueueGenerate(FakeOllamaService::delayed(FakeOllamaService::answer(QJsonObject()), 5000));
    const auto timedOut = analyze(photo, false, ProcessingMode::both, 300);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error().domain, QStringLiteral("HttpClient"));
    EXPECT_EQ(timedOut.error().code, -1001);

    const auto refused = OllamaManager::analyzeImage(
        { refusedBaseUrl() }, QUrl::fromLocalFile(photo), QStringLiteral("m"), QString(), ProcessingMode::both, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, -1004);
    // The text of the error must not show the address that was tried.
    EXPECT_FALSE(refused.error().description.contains(QStringLiteral("127.0.0.1")));
}
