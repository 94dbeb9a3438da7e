#pragma once

#include "Tesmora/analysis/AnalysisResponse.h"
#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stop_token>

class AppSettings;

// One image and a prompt to the Gemini `generateContent` operation (v1beta), asking for the
// answer schema of the processing mode. One call makes at most one request: no retries, no
// cache. Blocking; for worker threads. The API key travels in the `x-goog-api-key` header only:
// never in the URL, an error text or a log line.
class GeminiManager {
public:
    using GeminiResult = ::GeminiResult;
    using AnalysisResponse = ::AnalysisResponse;

    struct Endpoint {
        // Scheme and host of the service, such as "https://generativelanguage.googleapis.com".
        QString baseUrl;
        int timeoutMs = 60000;

        static Endpoint fromSettings(const AppSettings &settings);
    };

    static constexpr const char *domain = "GeminiManager";
    static constexpr double maxUploadDimension = 2048;

    struct TokenCounts {
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
    };

    // Errors of this domain: 1 unreadable image, 2 unusable URL for the model name, 3 no HTTP
    // answer, the HTTP status for a failure status, 4 no content, 5 answer text not UTF-8, and
    // for an answer the service held back, with the reason it gave: 6 the prompt blocked, 7 the
    // answer stopped (for safety, recitation and the like), 8 out of output tokens. A thinking
    // model's thoughtsTokenCount is part of `outputTokens`, as the service bills it.
    // Transport failures come as `transportError`, undecodable answers as JsonReader errors.
    // The service bills an answer it delivered even when its content cannot be decoded: for
    // those failures `billedTokens`, when given, receives the call's token counts (the same
    // fallback counts as for an answer without usage); for every other outcome it is reset.
    static Outcome<AnalysisResponse> analyzeImage(const Endpoint &endpoint, const QUrl &fileURL, const QString &apiKey,
        const QString &modelName, const QString &prompt, ProcessingMode processingMode, bool reduceSize,
        std::stop_token stop = {}, std::optional<TokenCounts> *billedTokens = nullptr);

    // The image types the service takes; a file in another goes converted (UploadImage).
    static const QStringList &acceptedMimeTypes();
};
