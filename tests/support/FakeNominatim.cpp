#include "tests/support/FakeNominatim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FakeNominatim::FakeNominatim()
{
    m_server.setHandler([this](const LoopbackServer::Request &request) {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_answers.find(request.param("q"));
            answer = it == m_answers.end() ? m_default : it->second;
        }
        LoopbackServer::Reply reply;
        reply.status = answer.status;
        reply.body = answer.body;
        reply.delayMs = answer.delayMs;
        return reply;
    });
}

void FakeNominatim::addPlace(const QString &query, const QString &lat, const QString &lon, const QString &displayName)
{
    QJsonObject place { { "place_id", 1234 }, { "lat", lat }, { "lon", lon }, { "display_name", displayName },
        { "importance", 0.9 } };
    Answer answer;
    answer.body = QJsonDocument(QJsonArray { place }).toJson(QJsonDocument::Compact).toStdString();
    setAnswer(query, answer);
}

void FakeNominatim::setAnswer(const QString &query, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[query.toStdString()] = std::move(answer);
}

void FakeNominatim::setDefaultAnswer(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(answer);
}

std::vector<QString> FakeNominatim::queries() const
{
    std::vector<QString> result;
    for (const auto &request : m_server.requests())
        result.push_back(QString::fromStdString(request.param("q")));
    return result;
}
