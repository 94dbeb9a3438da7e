#pragma once

#include "Tesmora/analysis/OllamaManager.h"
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

// A local Ollama server on loopback. GET /api/tags answers with the next queued tags reply,
// else the model list (initially one model, "llava:latest"); POST /api/generate answers with
// the next queued generate reply, else the responder, else the default reply (a done answer
// holding an empty verdict). As the server's vision models do, it refuses an image that is
// neither PNG nor JPEG by its bytes (invalidImageType), consuming nothing. Other paths get 404.
// Every request is recorded.
class FakeOllamaService : public LoopbackReplies {
public:

    // A done answer whose `response` is the verdict as compact JSON.
    static Reply answer(const QJsonObject &verdict);
    // A done answer whose `response` is `responseText` as it stands (malformed JSON too).
    static Reply answerText(const QString &responseText, bool done = true);
    // A done answer the model stopped at its token limit (`done_reason` "length"), its
    // `response` as far as it got.
    static Reply cutOff(const QString &responseText);
    static Reply malformedBody();
    static Reply modelList(const QStringList &names);
    // The server's answer to an image its models cannot read.
    static Reply invalidImageType();
    // Whether the models read an image of these bytes: PNG and JPEG only.
    static bool readsImage(const QByteArray &bytes);

    struct Call {
        std::string method;
        std::string path;
        std::string contentType;
        QJsonObject body;
        QString model;
        QString prompt;
        QList<QByteArray> images; // Base64-decoded
        QJsonObject format;
        LoopbackServer::Request raw;
    };

    FakeOllamaService();

    QString baseUrl() const { return m_server.baseUrl(); }
    // Time-outs in milliseconds for the probe, the list and the analysis.
    OllamaManager::Endpoint endpoint(int probeMs = 3000, int listMs = 60000, int generateMs = 120000) const
    {
        return { baseUrl(), probeMs, listMs, generateMs };
    }

    void setModels(const QStringList &names);
    void enqueueTags(Reply reply);
    void enqueueGenerate(Reply reply);
    // Answers every generate call that finds the queue empty; runs on the server's threads.
    void setResponder(std::function<Reply(const Call &)> responder);

    // Every request, tags included, in arrival order.
    std::vector<Call> calls() const;
    std::vector<Call> generateCalls() const;
    LoopbackServer &server() { return m_server; }

    static Call parse(const LoopbackServer::Request &request);

private:
    Reply replyFor(const LoopbackServer::Request &request);

    mutable std::mutex m_mutex;
    std::deque<Reply> m_tagsQueue;
    std::deque<Reply> m_generateQueue;
    Reply m_tags;
    Reply m_defaultGenerate;
    std::function<Reply(const Call &)> m_responder;
    // Last: its threads call back into the members above until it is destroyed.
    LoopbackServer m_server;
};
