#include "Tesmora/analysis/AnswerDecoding.h"

#include "Tesmora/analysis/JsonReader.h"

#include <QJsonArray>

namespace {

using TokenCounts = GeminiManager::TokenCounts;

TesmoraError geminiError(int code, const QString &description)
{
    return { QString::fromLatin1(GeminiManager::domain), code, description };
}

TesmoraError ollamaError(int code, const QString &description)
{
    return { QString::fromLatin1(OllamaManager::domain), code, description };
}

bool hasValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

TokenCounts fallbackTokens(bool reduceSize)
{
    return { reduceSize ? 258 : 410, 80 };
}

// The counts of a usage block (throws `JsonReader::Failure`). A thinking model's thoughts are
// billed at the output price beside its answer; a block without them had none. An answer's own
// block has all of promptTokenCount, candidatesTokenCount and totalTokenCount (`complete`);
// beside an answer that cannot be used only the billed counts are read, and one the service held
// back before answering has no candidatesTokenCount at all (`answered` false).
TokenCounts usageCounts(const QJsonObject &usage, bool complete, bool answered)
{
    using R = JsonReader;
    const QString candidatesKey = QStringLiteral("candidatesTokenCount");
    const QString thoughtsKey = QStringLiteral("thoughtsTokenCount");
    const qint64 prompt = R::requiredCount(usage, QStringLiteral("promptTokenCount"));
    const qint64 candidates = answered || hasValue(usage, candidatesKey) ? R::requiredCount(usage, candidatesKey) : 0;
    const qint64 thoughts = hasValue(usage, thoughtsKey) ? R::requiredCount(usage, thoughtsKey) : 0;
    if (complete)
        R::requiredCount(usage, QStringLiteral("totalTokenCount"));
    // Two counts in range can still add up to no count.
    if (candidates + thoughts > R::largestCount)
        throw R::Failure { R::keyMissingError() };
    return { prompt, candidates + thoughts };
}

// The reasons the service gives are names such as "PROHIBITED_CONTENT"; anything else is not
// shown, so an answer cannot put text of its choosing, or of any length, into an error.
constexpr qsizetype kLongestReason = 48;

bool isPlainToken(const QString &text)
{
    if (text.isEmpty() || text.size() > kLongestReason)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

QString withReason(const QString &text, const QString &reason)
{
    if (!isPlainToken(reason))
        return text;
    return text + QStringLiteral(" (") + reason + QStringLiteral(")");
}

// 8 out of tokens (with or without a part of the answer written), 7 any other early stop.
TesmoraError stopError(const QString &finishReason, bool partlyAnswered)
{
    if (finishReason == QLatin1String("MAX_TOKENS")) {
        return geminiError(8,
            partlyAnswered ? QStringLiteral("Gemini ran out of output tokens before finishing the answer (MAX_TOKENS)")
                           : QStringLiteral("Gemini ran out of output tokens before answering (MAX_TOKENS)"));
    }
    return geminiError(7, withReason(QStringLiteral("Gemini stopped the answer"), finishReason));
}

// The first candidate's finishReason when it ended the answer early: any reason but STOP.
std::optional<QString> earlyFinish(const QJsonObject &body)
{
    const QJsonArray candidates = body.value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty())
        return std::nullopt;
    const QJsonValue reason = candidates.first().toObject().value(QStringLiteral("finishReason"));
    if (!reason.isString() || reason.toString().isEmpty() || reason.toString() == QLatin1String("STOP"))
        return std::nullopt;
    return reason.toString();
}

// A candidate stopped before it wrote anything: no content, or a content without parts.
bool hasNoParts(const QJsonObject &candidate)
{
    const QJsonValue content = candidate.value(QStringLiteral("content"));
    if (content.isUndefined() || content.isNull())
        return true;
    if (!content.isObject())
        return false;
    const QJsonValue parts = content.toObject().value(QStringLiteral("parts"));
    return parts.isUndefined() || parts.isNull() || (parts.isArray() && parts.toArray().isEmpty());
}

// The error for an answer the service held back and said why: a prompt it blocked (no
// candidates, a promptFeedback.blockReason), or a first candidate it stopped before any part.
std::optional<TesmoraError> heldBack(const QJsonObject &body)
{
    const QJsonValue candidates = body.value(QStringLiteral("candidates"));
    if (candidates.isUndefined() || candidates.isNull() || (candidates.isArray() && candidates.toArray().isEmpty())) {
        const QJsonValue reason =
            body.value(QStringLiteral("promptFeedback")).toObject().value(QStringLiteral("blockReason"));
        if (!reason.isString() || reason.toString().isEmpty())
            return std::nullopt;
        return geminiError(6, withReason(QStringLiteral("Gemini blocked the image"), reason.toString()));
    }
    const std::optional<QString> finish = earlyFinish(body);
    if (!finish || !hasNoParts(candidates.toArray().first().toObject()))
        return std::nullopt;
    return stopError(*finish, false);
}

// What a held-back answer bills: its usage when it has one (nothing when that is unreadable),
// else the same fallback counts as an answer without usage.
std::optional<TokenCounts> heldBackTokens(const QJsonObject &body, bool reduceSize)
{
    const Outcome<std::optional<TokenCounts>> usage = JsonReader::decode([&]() -> std::optional<TokenCounts> {
        const auto block = JsonReader::optionalObject(body, QStringLiteral("usageMetadata"));
        if (!block)
            return std::nullopt;
        return usageCounts(*block, false, false);
    });
    if (!usage)
        return std::nullopt;
    return usage.value().value_or(fallbackTokens(reduceSize));
}

struct Envelope {
    QString text;
    std::optional<TokenCounts> usage;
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
    if (const auto usage = R::optionalObject(body, QStringLiteral("usageMetadata")))
        envelope.usage = usageCounts(*usage, true, true);
    envelope.empty = candidates.isEmpty() || !firstHadParts;
    envelope.text = first.value_or(QString());
    return envelope;
}

// The usage of an answer whose envelope could not be decoded, when it is still readable beside
// a malformed candidate list.
std::optional<TokenCounts> usageBesideBadEnvelope(const QJsonObject &body)
{
    const Outcome<TokenCounts> usage = JsonReader::decode(
        [&] { return usageCounts(body.value(QStringLiteral("usageMetadata")).toObject(), false, true); });
    if (!usage)
        return std::nullopt;
    return usage.value();
}

struct GenerateAnswer {
    QString response;
    std::optional<QString> error;
    QString doneReason;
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
    if (std::optional<TesmoraError> refusal = heldBack(body.value())) {
        if (billedTokens)
            *billedTokens = heldBackTokens(body.value(), reduceSize);
        return *refusal;
    }
    const Outcome<Envelope> envelope = JsonReader::decode([&] { return decodeEnvelope(body.value()); });
    if (!envelope) {
        if (billedTokens)
            *billedTokens = usageBesideBadEnvelope(body.value());
        return envelope.error();
    }
    const TokenCounts tokens = envelope->usage.value_or(fallbackTokens(reduceSize));
    const auto billedFailure = [&](TesmoraError failure) {
        if (billedTokens)
            *billedTokens = tokens;
        return failure;
    };
    if (envelope->empty)
        return billedFailure(geminiError(4, QStringLiteral("No content returned from Gemini API")));
    Outcome<GeminiResult> verdict =
        verdictFromText(envelope->text, geminiError(5, QStringLiteral("Failed to decode response text as UTF-8")));
    if (!verdict) {
        // A text cut short is the stop's doing, not a fault of the model's JSON.
        if (const std::optional<QString> finish = earlyFinish(body.value()))
            return billedFailure(stopError(*finish, true));
        return billedFailure(verdict.error());
    }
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
        // Read leniently: it only explains an answer that cannot be used.
        a.doneReason = body.value().value(QStringLiteral("done_reason")).toString();
        return a;
    });
    if (!answer)
        return answer.error();
    if (answer->error)
        return ollamaError(7, QStringLiteral("Ollama error: ") + *answer->error);
    Outcome<GeminiResult> verdict =
        verdictFromText(answer->response, ollamaError(8, QStringLiteral("Failed to decode response text as UTF-8")));
    if (!verdict) {
        if (answer->doneReason == QLatin1String("length"))
            return ollamaError(9, QStringLiteral("The model's answer was cut off at its token limit (length)"));
        return verdict.error();
    }
    return AnalysisResponse(std::move(verdict).value(), 0, 0);
}
