#pragma once

#include "tests/support/LoopbackServer.h"

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// A Nominatim search service on loopback. Each query text (the decoded q) gets its scripted
// answer; other queries get the default answer, an empty result list. Every request is recorded.
class FakeNominatim {
public:
    struct Answer {
        int status = 200;
        std::string body = "[]";
        int delayMs = 0;
    };

    FakeNominatim();

    QString baseUrl() const { return m_server.baseUrl(); }

    // Answers `query` with one place.
    void addPlace(const QString &query, const QString &lat, const QString &lon, const QString &displayName);
    void setAnswer(const QString &query, Answer answer);
    void setDefaultAnswer(Answer answer);

    std::vector<LoopbackServer::Request> requests() const { return m_server.requests(); }
    // The q of every request, in arrival order.
    std::vector<QString> queries() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    Answer m_default;
    LoopbackServer m_server;
};
