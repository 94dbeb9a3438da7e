#pragma once

#include "Tesmora/analysis/GeminiManager.h"
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The Gemini `generateContent` service on loopback. POST /v1beta/models/<model>:generateContent
// is answered by the next queued reply, else by the responder, else by the default reply (a
// 200 answer holding an empty verdict); every other path gets 404 and consumes nothing. As the
// service does, it refuses an image whose MIME type is not among its image types (PNG, JPEG,
// WebP, HEIC, HEIF) with 400 INVALID_ARGUMENT, consuming nothing. Every request is recorded and
// taken apart into a `Call`.
class FakeGeminiService : public LoopbackReplies {
public:

    struct Usage {
        // A constructor rather than an aggregate, so that the thoughts may be left out of a brace
        // list without a missing-initializer warning.
        Usage(qint64 prompt = 120, qint64 candidates = 30, qint64 total = 150, std::optional<qint64> thoughts = {})
            : promptTokenCount(prompt), candidatesTokenCount(candidates), totalTokenCount(total),
              thoughtsTokenCount(thoughts)
        {
        }
        qint64 promptTokenCount;
        qint64 candidatesTokenCount;
        qint64 totalTokenCount;
        // A thinking model's; left out when absent, as models that do not think leave it out.
        std::optional<qint64> thoughtsTokenCount;
    };

    // 120, 30 and 150, no thoughts.
    static Usage defaultUsage();
    // A 200 answer whose first part's text is the verdict as compact JSON.
    static Reply answer(const QJsonObject &verdict, std::optional<Usage> usage = defaultUsage());
    // A 200 answer whose first part's text is `modelText` as it stands (malformed JSON too), its
    // candidate finished for `finishReason` ("MAX_TOKENS" for a text cut short, say).
    static Reply answerText(const QString &modelText, std::optional<Usage> usage = defaultUsage(),
        const QString &finishReason = QStringLiteral("STOP"));

    // The answers of a request the service held back, as it sends them with status 200. Their
    // usage has no candidatesTokenCount, since nothing was answered (`usage` is written without).
    // A prompt blocked with promptFeedback.blockReason and no candidates:
    static Reply blockedPrompt(const QString &blockReason, std::optional<Usage> usage = defaultUsage());
    // A candidate stopped for `finishReason` ("SAFETY", "RECITATION" and the like) with no
    // content; for "MAX_TOKENS", a thinking model's that spent its tokens thinking: a content
    // without parts.
    static Reply stoppedAnswer(const QString &finishReason, std::optional<Usage> usage = defaultUsage());
    // A 200 answer whose body is no JSON.
    static Reply malformedBody();
    // The service's answer to an image of a type it does not take.
    static Reply unsupportedMimeType(const QString &mimeType);
    // The service's image types, as its documentation lists them.
    static const QStringList &acceptedMimeTypes();

    struct Call {
        std::string method;
        std::string path;
        std::string target; // path with the raw query
        std::string model; // taken from the path
        std::string apiKey; // the x-goog-api-key header
        std::string contentType;
        QJsonObject body;
        QString prompt; // the text part
        bool hasImage = false; // an inlineData part was sent
        QString mimeType; // of the image part
        QByteArray image; // the image part, Base64-decoded
        QJsonObject schema; // generationConfig.responseSchema
        LoopbackServer::Request raw;
    };

    FakeGeminiService();

    QString baseUrl() const { return m_server.baseUrl(); }
    GeminiManager::Endpoint endpoint(int timeoutMs = 60000) const { return { baseUrl(), timeoutMs }; }

    void enqueue(Reply reply);
    void setDefaultReply(Reply reply);
    // Answers every call that finds the queue empty; runs on the server's threads.
    void setResponder(std::function<Reply(const Call &)> responder);

    std::vector<Call> calls() const;
    size_t callCount() const;
    LoopbackServer &server() { return m_server; }

    static Call parse(const LoopbackServer::Request &request);

private:
    Reply replyFor(const LoopbackServer::Request &request);

    mutable std::mutex m_mutex;
    std::deque<Reply> m_queue;
    Reply m_default;
    std::function<Reply(const Call &)> m_responder;
    // Last: its threads call back into the members above until it is destroyed.
    LoopbackServer m_server;
};
