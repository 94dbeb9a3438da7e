#pragma once

#include "Tesmora/analysis/GeminiManager.h"
#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/analysis/OllamaManager.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/TesmoraError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the AI clients make of the body of a 200 answer: bytes in, verdict or error out, nothing
// sent or read besides, so the decoding can be fed any bytes on its own.
namespace AnswerDecoding {

// The verdict a model answered as text, or `notUtf8` when that text has no UTF-8 form.
Outcome<GeminiResult> verdictFromText(const QString &text, const TesmoraError &notUtf8);

// A generateContent answer: the verdict and its token counts (thoughts count as output), or the
// error (4 nothing returned, 5 no UTF-8 text, 6 a blocked prompt, 7 an answer stopped early,
// 8 out of output tokens, or the JSON reader's). `billedTokens`, when given, receives the counts
// of an answer that was delivered but could not be used, when they can be read.
Outcome<AnalysisResponse> geminiAnswer(
    const QByteArray &bytes, bool reduceSize, std::optional<GeminiManager::TokenCounts> *billedTokens);

// A generate answer: the verdict with no tokens, or the error (7 the server's own, 8 no UTF-8
// text, 9 an answer cut off at the model's token limit, or the JSON reader's).
Outcome<AnalysisResponse> ollamaAnswer(const QByteArray &bytes);

} // namespace AnswerDecoding
