#pragma once

#include "Tesmora/analysis/GeminiResult.h"

// A decoded answer with the token counts of the call, fixed at construction. Both clients
// return it (as `GeminiManager::AnalysisResponse` and `OllamaManager::AnalysisResponse`); the
// engine prices the tokens.
class AnalysisResponse {
public:
    AnalysisResponse(GeminiResult result, qint64 inputTokens, qint64 outputTokens)
        : m_result(std::move(result))
        , m_inputTokens(inputTokens)
        , m_outputTokens(outputTokens)
    {
    }

    const GeminiResult &result() const { return m_result; }
    qint64 inputTokens() const { return m_inputTokens; }
    qint64 outputTokens() const { return m_outputTokens; }

private:
    GeminiResult m_result;
    qint64 m_inputTokens = 0;
    qint64 m_outputTokens = 0;
};
