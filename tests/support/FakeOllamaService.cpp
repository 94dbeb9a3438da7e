#include "tests/support/FakeOllamaService.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject generateAnswer(const QString &responseText, bool done)
{
    return { { QStringLiteral("model"), QStringLiteral("llava:latest") },
        { QStringLiteral("created_at"), QStringLiteral("2024-01-01T00:00:00Z") },
        { QStringLiteral("response"), responseText }, { QStringLiteral("done"), done } };
}

} // namespace

FakeOllamaService::Reply FakeOllamaService::answerText(const QString &responseText, bool done)
{
    QJsonObject body = generateAnswer(responseText, done);
    if (done)
        body.insert(QStringLiteral("done_reason"), QStringLiteral("stop"));
    return rawBody(compact(body));
}

FakeOllamaService::Reply FakeOllamaService::cutOff(const QString &responseText)
{
    QJsonObject body = generateAnswer(responseText, true);
    body.insert(QStringLiteral("done_reason"), QStringLiteral("length"));
    body.insert(QStringLiteral("eval_count"), 4096);
    return rawBody(compact(body));
}

FakeOllamaService::Reply FakeOllamaService::answer(const QJsonObject &verdict)
{
    return answerText(QString::fromUtf8(QJsonDocument(verdict).toJson(QJsonDocument::Compact)));
}

FakeOllamaService::Reply FakeOllamaService::malformedBody()
{
    return rawBody("{\"response\": \"{\\\"date");
}

FakeOllamaService::Reply FakeOllamaService::modelList(const QStringList &names)
{
    QJsonArray models;
    for (const QString &name : names)
        models.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("model"), name },
            { QStringLiteral("size"), 4733363377LL },
            { QStringLiteral("details"), QJsonObject { { QStringLiteral("family"), QStringLiteral("llama") } } } });
    return rawBody(compact({ { QStringLiteral("models"), models } }));
}

FakeOllamaService::Reply FakeOllamaService::invalidImageType()
{
    return failure(400, "{\"error\":\"invalid image type\"}");
}

bool FakeOllamaService::readsImage(const QByteArray &bytes)
{
    return bytes.startsWith("\xff\xd8\xff") || bytes.startsWith("\x89PNG\r\n\x1a\n");
}

FakeOllamaService::FakeOllamaService()
    : m_tags(modelList({ QStringLiteral("llava:latest") }))
    , m_defaultGenerate(answer(QJsonObject()))
{
    m_server.setHandler([this](const LoopbackServer::Request &request) { return replyFor(request); });
}

void FakeOllamaService::setModels(const QStringList &names)
{
    std::lock_guard lock(m_mutex);
    m_tags = modelList(names);
}

void FakeOllamaService::enqueueTags(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_tagsQueue.push_back(std::move(reply));
}

void FakeOllamaService::enqueueGenerate(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_generateQueue.push_back(std::move(reply));
}

void FakeOllamaService::setResponder(std::function<Reply(const Call &)> responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

FakeOllamaService::Reply FakeOllamaService::replyFor(const LoopbackServer::Request &request)
{
    std::optional<Call> generate;
    if (request.method == "POST" && request.path == "/api/generate") {
        generate = parse(request);
        for (const QByteArray &image : generate->images) {
            if (!readsImage(image))
                return invalidImageType();
        }
    }
    std::function<Reply(const Call &)> responder;
    {
        std::lock_guard lock(m_mutex);
        if (request.method == "GET" && request.path == "/api/tags") {
            if (m_tagsQueue.empty())
                return m_tags;
            Reply reply = std::move(m_tagsQueue.front());
            m_tagsQueue.pop_front();
            return reply;
        }
        if (request.method != "POST" || request.path != "/api/generate")
            return failure(404, "404 page not found");
        if (!m_generateQueue.empty()) {
            Reply reply = std::move(m_generateQueue.front());
            m_generateQueue.pop_front();
            return reply;
        }
        if (!m_responder)
            return m_defaultGenerate;
        responder = m_responder;
    }
    return responder(*generate);
}

FakeOllamaService::Call FakeOllamaService::parse(const LoopbackServer::Request &request)
{
    Call call;
    call.method = request.method;
    call.path = request.path;
    call.contentType = request.header("Content-Type");
    call.raw = request;
    call.body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    call.model = call.body.value(QStringLiteral("model")).toString();
    call.prompt = call.body.value(QStringLiteral("prompt")).toString();
    for (const QJsonValue &image : call.body.value(QStringLiteral("images")).toArray())
        call.images.append(QByteArray::fromBase64(image.toString().toLatin1()));
    call.format = call.body.value(QStringLiteral("format")).toObject();
    return call;
}

std::vector<FakeOllamaService::Call> FakeOllamaService::calls() const
{
    std::vector<Call> out;
    for (const auto &request : m_server.requests())
        out.push_back(parse(request));
    return out;
}

std::vector<FakeOllamaService::Call> FakeOllamaService::generateCalls() const
{
    std::vector<Call> out;
    for (const auto &request : m_server.requests()) {
        if (request.path == "/api/generate")
            out.push_back(parse(request));
    }
    return out;
}
