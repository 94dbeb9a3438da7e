#include "Tesmora/analysis/AnswerDecoding.h"

#include "Tesmora/analysis/JsonReader.h"

#include <QJsonArray>

namespace {

TesmoraError geminiError(int code, const QString &description)
{
    return { QString::fromLatin1(GeminiManager::domain), code, description };
}

TesmoraError ollamaError(int code, const QString &description)
{
    return { QString::fromLatin1(OllamaManager::domain), code, description };
}

struct Envelope {
    QString text;
    std::optional<std::pair<qint64, qint64>> usage;
    bool empty = false;
};

// Every candidate and part must be well formed, although only the first is used.
Envelope decodeEnvelope(const QJsonObject &body)
{
    using R = JsonReader;
    Envelope envelope;
    const QJsonArray candidates = R::requiredArray(body, QStringLiteral("candidates"));
    std::optional<QString> first;
    bool firstHadParts = false;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QJsonObject content = R::requiredObject(R::object(candidates[i]), QStringLiteral("content"));
        const QJsonArray parts = R::requiredArray(content, QStringLiteral("parts"));
        for (qsizetype j = 0; j < parts.size(); ++j) {
            const QString text = R::requiredString(R::object(parts[j]), QStringLiteral("text"));
            if (i == 0 && j == 0)
                first = text;
        }
        if (i == 0)
            firstHadParts = !parts.isEmpty();
    }
    if (const auto usage = R::optionalObject(body, QStringLiteral("usageMetadata"))) {
        const qint64 prompt = R::requiredCount(*usage, QStringLiteral("promptTokenCount"));
        const qint64 candidatesCount = R::requiredCount(*usage, QStringLiteral("candidatesTokenCount"));
        R::requiredCount(*usage, QStringLiteral("totalTokenCount"));
        envelope.usage = std::make_pair(prompt, candidatesCount);
    }
    envelope.empty = candidates.isEmpty() || !firstHadParts;
    envelope.text = first.value_or(QString());
    return envelope;
}

// The usage of an answer whose envelope could not be decoded, when it is still readable beside
// a malformed candidate list.
std::optional<GeminiManager::TokenCounts> usageBesideBadEnvelope(const QJsonObject &body)
{
    const QJsonObject usage = body.value(QStringLiteral("usageMetadata")).toObject();
    const auto prompt = JsonReader::count(usage.value(QStringLiteral("promptTokenCount")));
    const auto candidates = JsonReader::count(usage.value(QStringLiteral("candidatesTokenCount")));
    if (prompt && candidates)
        return GeminiManager::TokenCounts { *prompt, *candidates };
    return std::nullopt;
}

struct GenerateAnswer {
    QString response;
    std::optional<QString> error;
};

} // namespace

Outcome<GeminiResult> AnswerDecoding::verdictFromText(const QString &text, const TesmoraError &notUtf8)
{
    if (JsonReader::hasLoneSurrogate(text))
        return notUtf8;
    return GeminiResult::fromJsonText(text.toUtf8());
}

Outcome<AnalysisResponse> AnswerDecoding::geminiAnswer(
    const QByteArray &bytes, bool reduceSize, std::optional<GeminiManager::TokenCounts> *billedTokens)
{
    const Outcome<QJsonObject> body = JsonReader::parseObject(bytes);
    if (!body)
        return body.error();
    const Outcome<Envelope> envelope = JsonReader::decode([&] { return decodeEnvelope(body.value()); });
    if (!envelope) {
        if (billedTokens)
            *billedTokens = usageBesideBadEnvelope(body.value());
        return envelope.error();
    }
    GeminiManager::TokenCounts tokens { reduceSize ? 258 : 410, 80 };
    if (envelope->usage)
        tokens = { envelope->usage->first, envelope->usage->second };
    const auto billedFailure = [&](TesmoraError failure) {
        if (billedTokens)
            *billedTokens = tokens;
        return failure;
    };
    if (envelope->empty)
        return billedFailure(geminiError(4, QStringLiteral("No content returned from Gemini API")));
    Outcome<GeminiResult> verdict =
        verdictFromText(envelope->text, geminiError(5, QStringLiteral("Failed to decode response text as UTF-8")));
    if (!verdict)
        return billedFailure(verdict.error());
    return AnalysisResponse(std::move(verdict).value(), tokens.inputTokens, tokens.outputTokens);
}

Outcome<AnalysisResponse> AnswerDecoding::ollamaAnswer(const QByteArray &bytes)
{
    const Outcome<QJsonObject> body = JsonReader::parseObject(bytes);
    if (!body)
        return body.error();
    const Outcome<GenerateAnswer> answer = JsonReader::decode([&] {
        GenerateAnswer a;
        a.response = JsonReader::requiredString(body.value(), QStringLiteral("response"));
        JsonReader::requiredBool(body.value(), QStringLiteral("done"));
        a.error = JsonReader::optionalString(body.value(), QStringLiteral("error"));
        return a;
    });
    if (!answer)
        return answer.error();
    if (answer->error)
        return ollamaError(7, QStringLiteral("Ollama error: ") + *answer->error);
    Outcome<GeminiResult> verdict =
        verdictFromText(answer->response, ollamaError(8, QStringLiteral("Failed to decode response text as UTF-8")));
    if (!verdict)
        return verdict.error();
    return AnalysisResponse(std::move(verdict).value(), 0, 0);
}
