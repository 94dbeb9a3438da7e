/*
 * Runs GeminiManager::analyzeImage against a fake service and checks both ends of the exchange:
 * the Outcome it returns and the HTTP request the fake recorded. A test queues a reply with
 * enqueue, calls through analyze or analyzeBilled, then reads fake.calls() or the result, so the
 * reply has to be queued before the call. Many tests run a table of cases through one fixture,
 * which means the fake's recorded requests add up across the cases unless they are cleared. The
 * expected error domains tell which layer failed: transport, JSON decoding or the manager itself.
 */
#include "Tesmora/analysis/GeminiManager.h"
#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/platform/HttpClient.h"

#include "tests/support/FakeGeminiService.h"
#include "tests/support/ImageFixtures.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// Searched for in request targets and error texts, so it has to be a string that would not turn up
// there by chance. The 403 case in FailureStatusBecomesTheCodeWithTheBodyText spells out the same
// characters; change both together or that case no longer exercises redaction.
const QString kKey = QStringLiteral("AIzaSECRET-key_123");
// Also written out in the target path that SendsTheRequestWithTheKeyInTheHeaderOnly expects.
const QString kModel = QStringLiteral("gemini-3.1-flash-lite");

// Text that does not parse gives a null document and so an empty object, without any failure here.
// A typo in a literal therefore shows up only as an answer with no fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Keeps the order of the JSON array, so comparisons with the result depend on order. A schema
// without the entry gives an empty list.
QStringList requiredList(const QJsonObject &schema)
{
    QStringList out;
    for (const QJsonValue &v : schema.value(QStringLiteral("required")).toArray())
        out << v.toString();
    return out;
}

// GoogleTest builds a new fixture for each test, so queued replies, recorded requests and files do
// not carry over from one test to the next.
class GeminiManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        photo = dir.filePath(QStringLiteral("IMG_0042.PNG"));
        // A fatal failure here keeps the test body from running on a photo that does not exist.
        // The 64 by 48 size is expected again where the downscaled image is checked.
        ASSERT_TRUE(ImageFixtures::writeWithQt(photo, ImageFixtures::quadrants(64, 48), "png"));
    }

    // The defaults describe an ordinary successful request, so a test names only what it varies.
    // Arguments are positional: to set the timeout or the key, a caller has to repeat the ones
    // before it.
    Outcome<GeminiManager::AnalysisResponse> analyze(const QString &path, bool reduceSize = false,
        ProcessingMode mode = ProcessingMode::both, const QString &model = kModel, int timeoutMs = 60000,
        const QString &key = kKey)
    {
        // The prompt is fixed at 15 characters, and the schema test skips exactly that many to
        // reach the mode note.
        return GeminiManager::analyzeImage(fake.endpoint(timeoutMs), QUrl::fromLocalFile(path), key, model,
            QStringLiteral("Where and when?"), mode, reduceSize);
    }

    // As `analyze` of the photo, with the counts billed for an answer that could not be used.
    Outcome<GeminiManager::AnalysisResponse> analyzeBilled(std::optional<GeminiManager::TokenCounts> &billed)
    {
        // The `{}` fills the parameter in front of the billing output with an empty value, so that
        // the address of `billed` can be passed last.
        return GeminiManager::analyzeImage(fake.endpoint(), QUrl::fromLocalFile(photo), kKey, kModel,
            QStringLiteral("Where and when?"), ProcessingMode::both, false, {}, &billed);
    }

    // Compares presence first, then the numbers. ASSERT_EQ returns only from this helper, not from
    // the calling test, but it does guarantee that `expected` holds a value by the time `billed`
    // is found to hold one.
    static void expectBilled(const std::optional<GeminiManager::TokenCounts> &billed,
        const std::optional<GeminiManager::TokenCounts> &expected)
    {
        ASSERT_EQ(billed.has_value(), expected.has_value());
        if (billed) {
            EXPECT_EQ(billed->inputTokens, expected->inputTokens);
            EXPECT_EQ(billed->outputTokens, expected->outputTokens);
        }
    }

    // No error text may ever carry the key or an address.
    static void expectClean(const TesmoraError &error)
    {
        // Looks for kKey alone, so a call made with a different key is not covered by this check.
        EXPECT_FALSE(error.description.contains(kKey)) << error.description.toStdString();
        EXPECT_FALSE(error.description.contains(QStringLiteral("127.0.0.1"))) << error.description.toStdString();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. If the file does not
    // open, the failure is recorded and an empty array comes back.
    QByteArray fileBytes(const QString &path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Members are destroyed in reverse order, so the fake goes away before the directory and its
    // files are removed.
    QTemporaryDir dir;
    QString photo;
    // With nothing queued it still gives a usable answer, which
    // SchemaAndNoteFollowTheProcessingMode relies on.
    FakeGeminiService fake;
};

} // namespace

TEST_F(GeminiManagerTest, SendsTheRequestWithTheKeyInTheHeaderOnly)
{
    // The answer carries only three fields, so the checks below also cover how absent optional
    // fields are decoded.
    fake.enqueue(FakeGeminiService::answer(object(R"({"date":"2000-07-23","dateCertainty":95,"place":"Oslo"})")));
    const auto response = analyze(photo);
    ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
    EXPECT_EQ(response->result().date, QStringLiteral("2000-07-23"));
    EXPECT_EQ(response->result().place, QStringLiteral("Oslo"));
    // A flag the answer leaves out stays empty instead of turning into false.
    EXPECT_FALSE(response->result().dateAnalyzed.has_value());

    const auto calls = fake.calls();
    // Has to be fatal, because calls[0] is read next. It also shows that one analysis makes one
    // request.
    ASSERT_EQ(calls.size(), 1u);
    const auto &call = calls[0];
    EXPECT_EQ(call.method, "POST");
    // The model name becomes part of the path, which is why analyzeImage has to refuse names that
    // would break a URL.
    EXPECT_EQ(call.target, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
    EXPECT_EQ(call.apiKey, kKey.toStdString());
    // Covers the target as it was received, so a key passed as a query parameter would be caught
    // too.
    EXPECT_EQ(call.raw.target.find(kKey.toStdString()), std::string::npos);
    EXPECT_EQ(call.contentType, "application/json");
    // QJsonObject::keys() returns sorted names, so the expected lists here and below are
    // alphabetical. Comparing the whole list also rejects additional fields.
    EXPECT_EQ(call.body.keys(), (QStringList { QStringLiteral("contents"), QStringLiteral("generationConfig") }));
    const QJsonArray contents = call.body.value(QStringLiteral("contents")).toArray();
    ASSERT_EQ(contents.size(), 1);
    const QJsonArray parts = contents[0].toObject().value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 2);
    // The order of the parts matters here: the prompt comes first and the image second.
    EXPECT_EQ(parts[0].toObject().keys(), QStringList { QStringLiteral("text") });
    EXPECT_EQ(parts[1].toObject().keys(), QStringList { QStringLiteral("inlineData") });
    EXPECT_EQ(parts[1].toObject().value(QStringLiteral("inlineData")).toObject().keys(),
        (QStringList { QStringLiteral("data"), QStringLiteral("mimeType") }));
    // Without size reduction the file travels byte for byte and is not encoded again.
    EXPECT_EQ(call.image, fileBytes(photo));
    EXPECT_EQ(call.mimeType, QStringLiteral("image/png"));
    // In the `both` mode nothing is appended to the prompt.
    EXPECT_EQ(call.prompt, QStringLiteral("Where and when?"));
    const QJsonObject config = call.body.value(QStringLiteral("generationConfig")).toObject();
    EXPECT_EQ(config.keys(), (QStringList { QStringLiteral("responseMimeType"), QStringLiteral("responseSchema") }));
    EXPECT_EQ(config.value(QStringLiteral("responseMimeType")).toString(), QStringLiteral("application/json"));
}

TEST_F(GeminiManagerTest, SchemaAndNoteFollowTheProcessingMode)
{
    struct Case {
        ProcessingMode mode;
        // In alphabetical order, since it is compared with QJsonObject::keys().
        QStringList properties;
        // In the order of the schema's own array, which is not alphabetical: `place` comes before
        // `locationCertainty`.
        QStringList required;
        // Null where the mode has no note whose wording needs checking.
        const char *noteStart;
    };
    const Case cases[] = {
        { ProcessingMode::both,
            { "date", "dateCertainty", "dateExplanation", "latitude", "locationCertainty", "locationExplanation",
                "longitude", "place" },
            { "date", "dateCertainty", "place", "locationCertainty" }, nullptr },
        { ProcessingMode::dateOnly, { "date", "dateCertainty", "dateExplanation" }, { "date", "dateCertainty" },
            "\n\nIMPORTANT: You only need to determine the date" },
        { ProcessingMode::locationOnly,
            { "latitude", "locationCertainty", "locationExplanation", "longitude", "place" },
            { "place", "locationCertainty" }, "\n\nIMPORTANT: You only need to determine the location/place" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        // Without this, calls().at(0) would keep returning the request of the first case, and the
        // later modes would be compared with the wrong schema.
        fake.server().clearRequests();
        ASSERT_TRUE(analyze(photo, false, c.mode).ok());
        const auto call = fake.calls().at(0);
        EXPECT_EQ(call.schema.value(QStringLiteral("type")).toString(), QStringLiteral("OBJECT"));
        const QJsonObject properties = call.schema.value(QStringLiteral("properties")).toObject();
        EXPECT_EQ(properties.keys(), c.properties);
        EXPECT_EQ(requiredList(call.schema), c.required);
        for (const QString &name : properties.keys()) {
            const QJsonObject p = properties.value(name).toObject();
            // The type follows from the field name: `locationCertainty` has to be INTEGER,
            // `latitude` NUMBER, and what remains, such as `place` or `dateExplanation`, STRING.
            const QString expectedType = name.endsWith(QLatin1String("Certainty"))          ? QStringLiteral("INTEGER")
                : (name == QLatin1String("latitude") || name == QLatin1String("longitude")) ? QStringLiteral("NUMBER")
                                                                                            : QStringLiteral("STRING");
            EXPECT_EQ(p.value(QStringLiteral("type")).toString(), expectedType) << name.toStdString();
            EXPECT_FALSE(p.value(QStringLiteral("description")).toString().isEmpty()) << name.toStdString();
        }
        // The note is taken from AnswerSchema itself, so this comparison shows that it is appended
        // but would not notice changed wording. The literal in noteStart pins how the text begins.
        const QString expectedPrompt = QStringLiteral("Where and when?") + AnswerSchema::modeNote(c.mode);
        EXPECT_EQ(call.prompt, expectedPrompt);
        if (c.noteStart) {
            // 15 is the length of "Where and when?". Changing the prompt in `analyze` means
            // changing this number.
            EXPECT_TRUE(call.prompt.mid(15).startsWith(QString::fromUtf8(c.noteStart)));
        }
    }
}

TEST_F(GeminiManagerTest, MimeTypeFollowsTheBytesUnlessTheImageWasDownscaled)
{
    const QByteArray png = fileBytes(photo);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool reduce;
        const char *mime;
        // True when the request has to carry the file's exact bytes, false when it has to carry a
        // newly encoded JPEG.
        bool sentAsIs;
        // Input tokens assumed when the reply has no usage block: 410 for a whole image, 258 once
        // a reduction was asked for. The request for it decides, not whether it worked.
        qint64 fallbackInput;
    };
    const Case cases[] = {
        { "A.PNG", png, false, "image/png", true, 410 },
        // The bytes decide, not the name.
        { "b.jpg", png, false, "image/png", true, 410 },
        { "noextension", png, false, "image/png", true, 410 },
        { "c.HEIF", png, false, "image/png", true, 410 },
        { "d.gif", png, false, "image/png", true, 410 },
        { "e.png", png, true, "image/jpeg", false, 258 },
        // The downscale fails, so the file goes as it is; bytes of no known format take the
        // name's type. Still 258.
        { "f.webp", QByteArray("not an image"), true, "image/webp", true, 258 },
        { "g.jpg", QByteArray("not an image"), false, "image/jpeg", true, 410 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing flushes the buffered bytes to disk before analyzeImage opens the same path.
        f.close();
        fake.server().clearRequests();
        // Passing nullopt leaves the usage block out of the reply, which is what makes the
        // fallback counts visible below.
        fake.enqueue(FakeGeminiService::answer(QJsonObject(), std::nullopt));
        const auto response = analyze(path, c.reduce);
        ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
        EXPECT_EQ(response->inputTokens(), c.fallbackInput);
        // The fallback for output does not depend on the size reduction, unlike the one for input.
        EXPECT_EQ(response->outputTokens(), 80);
        const auto call = fake.calls().at(0);
        EXPECT_EQ(call.mimeType, QString::fromLatin1(c.mime));
        if (c.sentAsIs) {
            EXPECT_EQ(call.image, c.bytes);
        } else {
            // FF D8 are the first two bytes of a JPEG stream, so this proves that the PNG was
            // encoded anew and not merely relabelled.
            EXPECT_TRUE(call.image.startsWith("\xff\xd8"));
            // The photo is small enough to keep its dimensions, so reducing it changes only the
            // encoding.
            EXPECT_EQ(QImage::fromData(call.image).size(), QSize(64, 48));
        }
    }
}

TEST_F(GeminiManagerTest, AnswerShapesGiveTheResultOrTheRightError)
{
    struct Case {
        const char *what;
        FakeGeminiService::Reply reply;
        QString domain; // empty: success
        int code;
        // Both counts are compared only on success; the zeros in the failure rows are
        // placeholders.
        qint64 inputTokens;
        qint64 outputTokens;
    };
    const QString gemini = QStringLiteral("GeminiManager");
    // In the table below, JsonReader reports 1 for text that is not JSON, 2 for a required value
    // that is absent and 3 for a value of the wrong kind, such as 0.95 where a whole number is
    // needed. GeminiManager reports 4 for an answer without content and 5 for text with a lone
    // surrogate.
    const QString json = QStringLiteral("JsonReader");
    // Usage lists prompt, candidates, total and thoughts. Output is candidates plus thoughts, so {
    // 1000, 80, 3080, 2000 } gives 80 + 2000 = 2080. The total is not used: 5 beside 1000 and 200
    // does no harm. Only the first candidate supplies the answer, and an empty one is not replaced
    // by the second, yet a malformed later candidate still fails the whole body. The 2 MB row pads
    // valid JSON with spaces, while the row over the cap is one byte too long and fails in
    // HttpClient before any parsing.
    const Case cases[] = {
        { "usage counts",
            FakeGeminiService::answer(object(R"({"place":"x"})"), FakeGeminiService::Usage { 1000, 200, 5 }), {}, 0,
            1000, 200 },
        { "first part of first candidate",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{\"place\":\"first\"}"},
            {"text":"{\"place\":\"second\"}"}]}},{"content":{"parts":[{"text":"{}"}]}}]})"),
            {}, 0, 410, 80 },
        { "a thinking model's thoughts count as output",
            FakeGeminiService::answer(object(R"({"place":"x"})"), FakeGeminiService::Usage { 1000, 80, 3080, 2000 }),
            {}, 0, 1000, 2080 },
        { "finished answer under MAX_TOKENS is used",
            FakeGeminiService::answerText(
                QStringLiteral(R"({"place":"x"})"), FakeGeminiService::defaultUsage(), QStringLiteral("MAX_TOKENS")),
            {}, 0, 120, 30 },
        { "finished without parts",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})"), json,
            2, 0, 0 },
        { "usage without candidates count",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{}"}]}}],
            "usageMetadata":{"promptTokenCount":3,"totalTokenCount":3}})"),
            json, 2, 0, 0 },
        { "null usage block counts as none",
            FakeGeminiService::rawBody(
                R"({"candidates":[{"content":{"parts":[{"text":"{}"}]}}],"usageMetadata":null})"),
            {}, 0, 410, 80 },
        { "empty candidates", FakeGeminiService::rawBody(R"({"candidates":[]})"), gemini, 4, 0, 0 },
        { "first candidate without parts",
            FakeGeminiService::rawBody(
                R"({"candidates":[{"content":{"parts":[]}},{"content":{"parts":[{"text":"{}"}]}}]})"),
            gemini, 4, 0, 0 },
        { "no candidates key", FakeGeminiService::rawBody(R"({"promptFeedback":{}})"), json, 2, 0, 0 },
        { "later candidate malformed",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{}"}]}},{"content":{}}]})"),
            json, 2, 0, 0 },
        { "body is no JSON", FakeGeminiService::malformedBody(), json, 1, 0, 0 },
        { "answer text is no JSON", FakeGeminiService::answerText(QStringLiteral("The photo shows Paris.")), json, 1, 0,
            0 },
        { "certainty not whole", FakeGeminiService::answer(object(R"({"dateCertainty":0.95})")), json, 3, 0, 0 },
        { "flag of the wrong type", FakeGeminiService::answer(object(R"({"dateAnalyzed":"yes"})")), json, 3, 0, 0 },
        // AI answers have a cap of their own, above the default.
        { "answer of 2 MB",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{}"}]}}],"usageMetadata":null})"
                + std::string(2 << 20, ' ')),
            {}, 0, 410, 80 },
        { "answer over the cap", FakeGeminiService::rawBody(std::string(HttpLimits::aiAnswer + 1, ' ')),
            QStringLiteral("HttpClient"), -1103, 0, 0 },
        { "answer text with a lone surrogate",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{\"place\":\"\ud800\"}"}]}}]})"),
            gemini, 5, 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.enqueue(c.reply);
        const auto response = analyze(photo);
        // An empty domain selects the success checks, and `continue` skips the error checks that
        // follow.
        if (c.domain.isEmpty()) {
            ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
            EXPECT_EQ(response->inputTokens(), c.inputTokens);
            EXPECT_EQ(response->outputTokens(), c.outputTokens);
            continue;
        }
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().domain, c.domain);
        EXPECT_EQ(response.error().code, c.code);
        expectClean(response.error());
    }
    // The table compares only token counts, so which of two parts supplied the place is checked
    // separately here.
    fake.enqueue(FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[{"text":"{\"place\":\"first\"}"},
            {"text":"{\"place\":\"second\"}"}]}}]})"));
    EXPECT_EQ(analyze(photo)->result().place, QStringLiteral("first"));
    fake.enqueue(FakeGeminiService::rawBody(R"({"candidates":[]})"));
    EXPECT_EQ(analyze(photo).error().description, QStringLiteral("No content returned from Gemini API"));
}

// Answers the service held back come with status 200 and its reason, and stay failures that
// say what it said. They bill what their usage counts (a thinking model's thoughts included;
// there is no candidatesTokenCount, nothing was answered), or the fallback counts without one.
TEST_F(GeminiManagerTest, HeldBackAnswersSayWhatTheServiceSaid)
{
    using Counts = GeminiManager::TokenCounts;
    using Usage = FakeGeminiService::Usage;
    // Prompt, candidates and total; no thoughts are given, so the output billed is 0.
    const Usage prompt { 1000, 0, 1000 };
    // The fourth number is thoughts: 0 answered plus 8000 thought gives 8000 billed as output, and
    // 1000 + 8000 makes the total of 9000.
    const Usage thinking { 1000, 0, 9000, 8000 };
    const struct {
        const char *what;
        FakeGeminiService::Reply reply;
        // 6 means the prompt was blocked, 7 that the answer was stopped, 8 that the output tokens
        // ran out. MAX_TOKENS leads to 8 only if no complete answer arrived;
        // AnswerShapesGiveTheResultOrTheRightError accepts a finished answer with the same reason.
        int code;
        QString description;
        // An absent usage block and an unusable one differ: without a block the fallback of 410
        // and 80 is billed, whereas a count out of range, such as thoughts of -8000, leaves this
        // empty.
        std::optional<Counts> billed;
    } cases[] = {
        { "blocked prompt", FakeGeminiService::blockedPrompt(QStringLiteral("PROHIBITED_CONTENT"), prompt), 6,
            QStringLiteral("Gemini blocked the image (PROHIBITED_CONTENT)"), Counts { 1000, 0 } },
        { "blocked beside an empty candidate list",
            FakeGeminiService::rawBody(R"({"candidates":[],"promptFeedback":{"blockReason":"OTHER"}})"), 6,
            QStringLiteral("Gemini blocked the image (OTHER)"), Counts { 410, 80 } },
        { "stopped for safety", FakeGeminiService::stoppedAnswer(QStringLiteral("SAFETY"), prompt), 7,
            QStringLiteral("Gemini stopped the answer (SAFETY)"), Counts { 1000, 0 } },
        { "stopped for recitation, no usage", FakeGeminiService::stoppedAnswer(QStringLiteral("RECITATION"), {}), 7,
            QStringLiteral("Gemini stopped the answer (RECITATION)"), Counts { 410, 80 } },
        { "stopped by the block list", FakeGeminiService::stoppedAnswer(QStringLiteral("BLOCKLIST"), prompt), 7,
            QStringLiteral("Gemini stopped the answer (BLOCKLIST)"), Counts { 1000, 0 } },
        { "stopped for the image", FakeGeminiService::stoppedAnswer(QStringLiteral("IMAGE_SAFETY"), prompt), 7,
            QStringLiteral("Gemini stopped the answer (IMAGE_SAFETY)"), Counts { 1000, 0 } },
        { "tokens spent thinking", FakeGeminiService::stoppedAnswer(QStringLiteral("MAX_TOKENS"), thinking), 8,
            QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"), Counts { 1000, 8000 } },
        // A content whose parts are an empty list is as empty as one without them.
        { "stopped for safety with no parts",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"role":"model","parts":[]},
            "finishReason":"SAFETY"}],
            "usageMetadata":{"promptTokenCount":1000,"totalTokenCount":1000}})"),
            7, QStringLiteral("Gemini stopped the answer (SAFETY)"), Counts { 1000, 0 } },
        { "tokens spent thinking, no parts",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"role":"model","parts":[]},
            "finishReason":"MAX_TOKENS"}],
            "usageMetadata":{"promptTokenCount":1000,"totalTokenCount":9000,"thoughtsTokenCount":8000}})"),
            8, QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"), Counts { 1000, 8000 } },
        { "out of tokens with no parts and no usage",
            FakeGeminiService::rawBody(R"({"candidates":[{"content":{"parts":[]},"finishReason":"MAX_TOKENS"}]})"), 8,
            QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"), Counts { 410, 80 } },
        { "answer cut short",
            FakeGeminiService::answerText(
                QStringLiteral(R"({"date":"1990-05-)"), Usage { 1000, 8192, 9192 }, QStringLiteral("MAX_TOKENS")),
            8, QStringLiteral("Gemini ran out of output tokens before finishing the answer (MAX_TOKENS)"),
            Counts { 1000, 8192 } },
        // The reason is the service's text: shown only as a short plain name.
        { "reason too long to show", FakeGeminiService::stoppedAnswer(QString(10000, QLatin1Char('A')), prompt), 7,
            QStringLiteral("Gemini stopped the answer"), Counts { 1000, 0 } },
        { "reason that is no plain name",
            FakeGeminiService::blockedPrompt(QStringLiteral("SAFETY <b>now</b>\nretry"), prompt), 6,
            QStringLiteral("Gemini blocked the image"), Counts { 1000, 0 } },
        { "count out of range beside a stop",
            FakeGeminiService::stoppedAnswer(QStringLiteral("MAX_TOKENS"), Usage { 1000, 0, 1, -8000 }), 8,
            QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.enqueue(c.reply);
        // Declared inside the loop so that counts from the previous case cannot satisfy the check
        // of this one.
        std::optional<Counts> billed;
        const auto response = analyzeBilled(billed);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().domain, QStringLiteral("GeminiManager"));
        EXPECT_EQ(response.error().code, c.code);
        // Exact equality shows that an unsuitable reason is dropped along with its parentheses,
        // not shortened: 10000 letters leave just "Gemini stopped the answer".
        EXPECT_EQ(response.error().description, c.description);
        expectBilled(billed, c.billed);
    }
}

// A token count is a whole number from 0 to 2^53; any other number counts as absent, which
// fails the usage block, and nothing is billed from it beside a malformed answer either.
TEST_F(GeminiManagerTest, TokenCountsOutsideTheirRangeCountAsAbsent)
{
    // Counts are passed as text and pasted into the JSON unchanged, so spellings such as 200.0,
    // 1E29, null or a quoted number reach the decoder as written. Empty `thoughts` leaves that
    // field out altogether.
    const auto body = [](const std::string &prompt, const std::string &candidates, bool goodEnvelope = true,
                          const std::string &thoughts = {}) {
        // With goodEnvelope false, a second candidate whose content has no parts is added. That
        // makes the answer fail to decode while the usage block stays readable, which separates
        // billing from decoding.
        return FakeGeminiService::rawBody(std::string(R"({"candidates":[{"content":{"parts":[{"text":"{}"}]}})")
            + (goodEnvelope ? "" : R"(,{"content":{}})") + R"(],"usageMetadata":{"promptTokenCount":)" + prompt
            + R"(,"candidatesTokenCount":)" + candidates
            + (thoughts.empty() ? "" : R"(,"thoughtsTokenCount":)" + thoughts) + R"(,"totalTokenCount":1}})");
    };
    using Counts = GeminiManager::TokenCounts;
    // The limit is checked exactly: 9007199254740992 is accepted and 9007199254740993 is not,
    // although a double would round the second to the first. It holds for the sum as well, so 2^53
    // candidates plus 1 thought fails even though each number alone is in range.
    const struct {
        const char *what;
        FakeGeminiService::Reply reply;
        std::optional<Counts> tokens; // absent: the answer fails to decode
        // Stays empty on success, where the response itself carries the counts. On failure it is
        // filled only if the usage block was valid: 200 + 2000 gives 2200 beside a malformed
        // answer.
        std::optional<Counts> billed;
    } cases[] = {
        { "whole numbers", body("1000", "200.0"), Counts { 1000, 200 }, std::nullopt },
        { "2^53", body("9007199254740992", "0"), Counts { qint64(1) << 53, 0 }, std::nullopt },
        { "negative", body("-1000", "200"), std::nullopt, std::nullopt },
        { "past 2^53", body("9007199254740993", "200"), std::nullopt, std::nullopt },
        { "past 64 bits", body("1000", "1E29"), std::nullopt, std::nullopt },
        { "fraction", body("3.5", "200"), std::nullopt, std::nullopt },
        { "malformed answer, counts billed", body("1000", "200", false), std::nullopt, Counts { 1000, 200 } },
        { "malformed answer, negative count", body("1000", "-200", false), std::nullopt, std::nullopt },
        { "malformed answer, huge count", body("1E29", "200", false), std::nullopt, std::nullopt },
        { "malformed answer, fraction", body("1000", "0.5", false), std::nullopt, std::nullopt },
        { "thoughts", body("1000", "80", true, "2000"), Counts { 1000, 2080 }, std::nullopt },
        { "null thoughts", body("1000", "80", true, "null"), Counts { 1000, 80 }, std::nullopt },
        { "negative thoughts", body("1000", "80", true, "-2000"), std::nullopt, std::nullopt },
        { "thoughts past 64 bits", body("1000", "80", true, "1E29"), std::nullopt, std::nullopt },
        { "thoughts as text", body("1000", "80", true, R"("2000")"), std::nullopt, std::nullopt },
        { "answer and thoughts past 2^53 together", body("1000", "9007199254740992", true, "1"), std::nullopt,
            std::nullopt },
        { "malformed answer, thoughts billed", body("1000", "200", false, "2000"), std::nullopt,
            Counts { 1000, 2200 } },
        { "malformed answer, huge thoughts", body("1000", "200", false, "1E29"), std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.enqueue(c.reply);
        std::optional<Counts> billed;
        const auto response = analyzeBilled(billed);
        ASSERT_EQ(response.ok(), c.tokens.has_value());
        if (c.tokens) {
            EXPECT_EQ(response->inputTokens(), c.tokens->inputTokens);
            EXPECT_EQ(response->outputTokens(), c.tokens->outputTokens);
        } else {
            // Both a bad count and a bad envelope are decoding errors, so one domain fits all
            // failing rows.
            EXPECT_EQ(response.error().domain, QStringLiteral("JsonReader"));
        }
        // Also runs after a success, to check that nothing was reported as billed a second time.
        expectBilled(billed, c.billed);
    }
}

TEST_F(GeminiManagerTest, FailureStatusBecomesTheCodeWithTheBodyText)
{
    struct Case {
        int status;
        std::string body;
        QString description;
    };
    // The body follows the status unchanged, so an empty one leaves the text ending in a colon and
    // a space. FF and FE cannot occur in UTF-8, and such a body is replaced as a whole by "Unknown
    // error", including its readable part.
    const Case cases[] = {
        { 503, "", QStringLiteral("Gemini API Error (503): ") },
        { 400, R"({"error":{"code":400,"message":"Bad request"}})",
            QStringLiteral(R"(Gemini API Error (400): {"error":{"code":400,"message":"Bad request"}})") },
        { 500, "\xff\xfe broken", QStringLiteral("Gemini API Error (500): Unknown error") },
        // A body echoing the key does not carry it on.
        { 403, "API key AIzaSECRET-key_123 not valid",
            QStringLiteral("Gemini API Error (403): API key [redacted] not valid") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        fake.enqueue(FakeGeminiService::failure(c.status, c.body));
        const auto response = analyze(photo);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().domain, QStringLiteral("GeminiManager"));
        // The HTTP status serves as the code in the same domain as the manager's own codes 1 to 8.
        // They cannot collide, since HTTP statuses start at 100.
        EXPECT_EQ(response.error().code, c.status);
        EXPECT_EQ(response.error().description, c.description);
        expectClean(response.error());
    }
}

TEST_F(GeminiManagerTest, UnreadableImageFailsBeforeTheModelNameIsLookedAt)
{
    const QString missing = dir.filePath(QStringLiteral("gone.jpg"));
    for (bool reduce : { false, true }) {
        // Both the file and the model name are bad here, so code 1 shows which check comes first.
        // Asking for a reduction must not change that.
        const auto response = analyze(missing, reduce, ProcessingMode::both, QStringLiteral("bad model"));
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().domain, QStringLiteral("GeminiManager"));
        EXPECT_EQ(response.error().code, 1);
        // Only the file name appears in the message, not the directory it is in.
        EXPECT_EQ(response.error().description, QStringLiteral("Failed to read image data from gone.jpg"));
    }
    // `?` and `#` would begin a query or a fragment and cut the path short, and a space is not
    // allowed in a URL.
    for (const QString &model : { QStringLiteral("bad model"), QStringLiteral("m?x"), QStringLiteral("m#x") }) {
        SCOPED_TRACE(model.toStdString());
        const auto response = analyze(photo, false, ProcessingMode::both, model);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().code, 2);
        EXPECT_EQ(response.error().description, QStringLiteral("Invalid API URL for model ") + model);
    }
    // Covers both loops: neither kind of bad input may lead to a request.
    EXPECT_EQ(fake.callCount(), 0u);
}

TEST_F(GeminiManagerTest, EmptyKeyIsNotRefused)
{
    fake.enqueue(FakeGeminiService::failure(403, "missing key"));
    const auto response = analyze(photo, false, ProcessingMode::both, kModel, 60000, QString());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code, 403);
    // One recorded call proves that the 403 came from the service and not from a local check of
    // the key.
    EXPECT_EQ(fake.callCount(), 1u);
}

TEST_F(GeminiManagerTest, SilentServerAndRefusedConnectionAreTransportErrors)
{
    // The reply is held back for 5000 ms while the client waits only 300, so the timeout comes
    // first.
    fake.enqueue(FakeGeminiService::delayed(FakeGeminiService::answer(QJsonObject()), 5000));
    const auto timedOut = analyze(photo, false, ProcessingMode::both, kModel, 300);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error().domain, QStringLiteral("HttpClient"));
    EXPECT_EQ(timedOut.error().code, -1001);
    expectClean(timedOut.error());

    // Declared outside the block because the address has to outlive the server it came from.
    QString refusedUrl;
    {
        // Destroyed at the end of the block, which leaves an address where nothing listens any
        // more and the connection is refused.
        LoopbackServer gone;
        refusedUrl = gone.baseUrl();
    }
    // Calls analyzeImage directly because the fixture's helpers send to the running fake. The code
    // separates this failure from the timeout above: -1004 against -1001.
    const auto refused = GeminiManager::analyzeImage(
        { refusedUrl, 2000 }, QUrl::fromLocalFile(photo), kKey, kModel, QString(), ProcessingMode::both, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, QStringLiteral("HttpClient"));
    EXPECT_EQ(refused.error().code, -1004);
    expectClean(refused.error());
}

// An old archive's name, a Latin-1 byte that is no UTF-8: the image is read by its own bytes,
// whole and downscaled alike.
TEST_F(GeminiManagerTest, AnImageNamedByBytesThatAreNotUtf8IsSent)
{
    // Built as bytes, since E9 on its own is not valid UTF-8 and could be lost on the way through
    // a QString.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9.png";
    // Read before the rename, after which `photo` no longer names a file.
    const QByteArray bytes = fileBytes(photo);
    // std::rename takes the raw bytes of both names, so no text conversion touches the new one.
    ASSERT_EQ(std::rename(QFile::encodeName(photo).constData(), raw.constData()), 0);
    // QTemporaryDir cannot remove what QDir does not list.
    const auto cleanUp = qScopeGuard([&] { std::filesystem::remove(raw.toStdString()); });
    // Percent-encoding turns the odd byte into %E9, so the URL carries it unchanged; slashes are
    // exempt to keep the path's structure.
    const QUrl url = QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"));
    for (const bool reduceSize : { false, true }) {
        SCOPED_TRACE(reduceSize ? "downscaled" : "whole");
        fake.enqueue(FakeGeminiService::answer(object(R"({"date":"2000-07-23","dateCertainty":95})")));
        const auto response = GeminiManager::analyzeImage(
            fake.endpoint(60000), url, kKey, kModel, QStringLiteral("When?"), ProcessingMode::both, reduceSize);
        ASSERT_TRUE(response.ok()) << response.error().description.toStdString();
        // Requests are not cleared between the two rounds, so the latest one is at the back.
        const auto calls = fake.calls();
        ASSERT_FALSE(calls.empty());
        // A downscaled image has new bytes, so it is enough that they decode; a whole one has to
        // match the file exactly.
        if (reduceSize)
            EXPECT_FALSE(QImage::fromData(calls.back().image).isNull());
        else
            EXPECT_EQ(calls.back().image, bytes);
    }
}
