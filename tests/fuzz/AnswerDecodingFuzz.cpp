// Feeds outside bytes to the decoding of the AI services' answers. The first byte's low seven
// bits, modulo three, choose the decoder (the Gemini answer, the Ollama answer, the answer record
// alone) and its top bit a downscaled upload; the rest is the body. Token counts that come out must
// be whole numbers from 0 to 2^53, a decoded record must survive its own JSON form, and the error
// of an answer the service held back or cut off must stay one short line of plain ASCII, whatever
// reason the answer gave.

#include "Tesmora/analysis/AnswerDecoding.h"
#include "tests/fuzz/FuzzChoice.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr qint64 kLargestCount = qint64(1) << 53;

void checkCount(qint64 count)
{
    if (count < 0 || count > kLargestCount)
        std::abort();
}

// What the result cache does with a verdict: its JSON form, read back, is the same record.
void checkRecord(const GeminiResult &record)
{
    const QJsonObject json = record.toJson();
    const Outcome<GeminiResult> again = GeminiResult::fromJsonText(QJsonDocument(json).toJson());
    if (!again || again->toJson() != json)
        std::abort();
}

constexpr qsizetype kLongestStopText = 128;

void checkStopText(const TesmoraError &error)
{
    const bool stop = (error.domain == QLatin1String(GeminiManager::domain) && error.code >= 6 && error.code <= 8)
        || (error.domain == QLatin1String(OllamaManager::domain) && error.code == 9);
    if (!stop)
        return;
    if (error.description.size() > kLongestStopText)
        std::abort();
    for (const QChar c : error.description) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('<') || c == QLatin1Char('&'))
            std::abort();
    }
}

void checkResponse(const Outcome<AnalysisResponse> &response)
{
    if (!response) {
        checkStopText(response.error());
        return;
    }
    checkCount(response->inputTokens());
    checkCount(response->outputTokens());
    checkRecord(response->result());
}

void gemini(const QByteArray &body, bool reduceSize)
{
    std::optional<GeminiManager::TokenCounts> billed;
    checkResponse(AnswerDecoding::geminiAnswer(body, reduceSize, &billed));
    if (billed) {
        checkCount(billed->inputTokens);
        checkCount(billed->outputTokens);
    }
}

void ollama(const QByteArray &body, bool)
{
    checkResponse(AnswerDecoding::ollamaAnswer(body));
}

void record(const QByteArray &body, bool)
{
    if (const Outcome<GeminiResult> decoded = GeminiResult::fromJsonText(body))
        checkRecord(decoded.value());
}

using Decoder = void (*)(const QByteArray &, bool);
constexpr Decoder kDecoders[] = { gemini, ollama, record };
constexpr int kDecoderCount = int(sizeof kDecoders / sizeof kDecoders[0]);

// TESMORA_FUZZ_DECODER=gemini|ollama|record keeps a fuzzing run on one decoder; inputs for the
// others are skipped, so they add nothing to the run's corpus.
int onlyDecoder()
{
    static const int only = fuzzChoice("TESMORA_FUZZ_DECODER", { "gemini", "ollama", "record" });
    return only;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int decoder = (data[0] & 0x7F) % kDecoderCount;
    if (onlyDecoder() >= 0 && decoder != onlyDecoder())
        return -1;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    kDecoders[decoder](body, data[0] & 0x80);
    return 0;
}
