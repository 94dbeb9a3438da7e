#include "tests/support/FakeGeminiService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <regex>

namespace {

const std::regex kPath("^/v1beta/models/(.+):generateContent$");

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject usageBlock(const FakeGeminiService::Usage &usage, bool answered)
{
    QJsonObject block { { QStringLiteral("promptTokenCount"), usage.promptTokenCount },
        { QStringLiteral("totalTokenCount"), usage.totalTokenCount } };
    if (answered)
        block.insert(QStringLiteral("candidatesTokenCount"), usage.candidatesTokenCount);
    if (usage.thoughtsTokenCount)
        block.insert(QStringLiteral("thoughtsTokenCount"), *usage.thoughtsTokenCount);
    return block;
}

FakeGeminiService::Reply envelopeReply(
    QJsonObject envelope, const std::optional<FakeGeminiService::Usage> &usage, bool answered)
{
    if (usage)
        envelope.insert(QStringLiteral("usageMetadata"), usageBlock(*usage, answered));
    envelope.insert(QStringLiteral("modelVersion"), QStringLiteral("gemini-2.5-flash"));
    return FakeGeminiService::rawBody(compact(envelope));
}

QJsonArray blockedRatings()
{
    return { QJsonObject { { QStringLiteral("category"), QStringLiteral("HARM_CATEGORY_DANGEROUS_CONTENT") },
        { QStringLiteral("probability"), QStringLiteral("HIGH") }, { QStringLiteral("blocked"), true } } };
}

} // namespace

FakeGeminiService::Usage FakeGeminiService::defaultUsage()
{
    return {};
}

FakeGeminiService::Reply FakeGeminiService::answerText(
    const QString &modelText, std::optional<Usage> usage, const QString &finishReason)
{
    QJsonObject envelope { { QStringLiteral("candidates"),
        QJsonArray { QJsonObject {
            { QStringLiteral("content"),
                QJsonObject {
                    { QStringLiteral("parts"), QJsonArray { QJsonObject { { QStringLiteral("text"), modelText } } } },
                    { QStringLiteral("role"), QStringLiteral("model") } } },
            { QStringLiteral("finishReason"), finishReason } } } } };
    return envelopeReply(envelope, usage, true);
}

FakeGeminiService::Reply FakeGeminiService::blockedPrompt(const QString &blockReason, std::optional<Usage> usage)
{
    return envelopeReply({ { QStringLiteral("promptFeedback"),
                             QJsonObject { { QStringLiteral("blockReason"), blockReason },
                                 { QStringLiteral("safetyRatings"), blockedRatings() } } } },
        usage, false);
}

FakeGeminiService::Reply FakeGeminiService::stoppedAnswer(const QString &finishReason, std::optional<Usage> usage)
{
    QJsonObject candidate { { QStringLiteral("finishReason"), finishReason }, { QStringLiteral("index"), 0 } };
    if (finishReason == QLatin1String("MAX_TOKENS"))
        candidate.insert(
            QStringLiteral("content"), QJsonObject { { QStringLiteral("role"), QStringLiteral("model") } });
    else
        candidate.insert(QStringLiteral("safetyRatings"), blockedRatings());
    return envelopeReply({ { QStringLiteral("candidates"), QJsonArray { candidate } } }, usage, false);
}

FakeGeminiService::Reply FakeGeminiService::answer(const QJsonObject &verdict, std::optional<Usage> usage)
{
    return answerText(QString::fromUtf8(QJsonDocument(verdict).toJson(QJsonDocument::Compact)), usage);
}

FakeGeminiService::Reply FakeGeminiService::malformedBody()
{
    return rawBody("{\"candidates\": [ {\"content\": ");
}

FakeGeminiService::Reply FakeGeminiService::unsupportedMimeType(const QString &mimeType)
{
    return failure(400,
        compact({ { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("code"), 400 },
                { QStringLiteral("message"), QStringLiteral("Unsupported MIME type: ") + mimeType },
                { QStringLiteral("status"), QStringLiteral("INVALID_ARGUMENT") } } } }));
}

const QStringList &FakeGeminiService::acceptedMimeTypes()
{
    static const QStringList types { QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
        QStringLiteral("image/webp"), QStringLiteral("image/heic"), QStringLiteral("image/heif") };
    return types;
}

FakeGeminiService::FakeGeminiService()
    : m_default(answer(QJsonObject()))
{
    m_server.setHandler([this](const LoopbackServer::Request &request) { return replyFor(request); });
}

void FakeGeminiService::enqueue(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void FakeGeminiService::setDefaultReply(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

void FakeGeminiService::setResponder(std::function<Reply(const Call &)> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

FakeGeminiService::Reply FakeGeminiService::replyFor(const LoopbackServer::Request &request)
{
    if (request.method != "POST" || !std::regex_match(request.path, kPath))
        return failure(404, "{\"error\":{\"code\":404,\"message\":\"not found\",\"status\":\"NOT_FOUND\"}}");
    Call call = parse(request);
    if (call.hasImage && !acceptedMimeTypes().contains(call.mimeType))
        return unsupportedMimeType(call.mimeType);
    std::function<Reply(const Call &)> responder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            Reply reply = std::move(m_queue.front());
            m_queue.pop_front();
            return reply;
        }
        if (!m_responder)
            return m_default;
        responder = m_responder;
    }
    return responder(call);
}

FakeGeminiService::Call FakeGeminiService::parse(const LoopbackServer::Request &request)
{
    Call call;
    call.method = request.method;
    call.path = request.path;
    call.target = request.target;
    call.apiKey = request.header("x-goog-api-key");
    call.contentType = request.header("Content-Type");
    call.raw = request;
    std::smatch match;
    if (std::regex_match(request.path, match, kPath))
        call.model = match[1];
    call.body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const QJsonArray parts =
        call.body.value(QStringLiteral("contents")).toArray().at(0).toObject().value(QStringLiteral("parts")).toArray();
    for (const QJsonValue &part : parts) {
        const QJsonObject p = part.toObject();
        if (p.contains(QStringLiteral("text")))
            call.prompt = p.value(QStringLiteral("text")).toString();
        if (p.contains(QStringLiteral("inlineData"))) {
            const QJsonObject data = p.value(QStringLiteral("inlineData")).toObject();
            call.hasImage = true;
            call.mimeType = data.value(QStringLiteral("mimeType")).toString();
            call.image = QByteArray::fromBase64(data.value(QStringLiteral("data")).toString().toLatin1());
        }
    }
    call.schema = call.body.value(QStringLiteral("generationConfig"))
                      .toObject()
                      .value(QStringLiteral("responseSchema"))
                      .toObject();
    return call;
}

std::vector<FakeGeminiService::Call> FakeGeminiService::calls() const
{
    std::vector<Call> out;
    for (const auto &request : m_server.requests())
        out.push_back(parse(request));
    return out;
}

size_t FakeGeminiService::callCount() const
{
    return m_server.requestCount();
}
