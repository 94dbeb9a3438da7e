#pragma once

#include "Tesmora/analysis/AnalysisResponse.h"
#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <stop_token>

class AppSettings;

// A local Ollama server over its HTTP API: the probe, the installed models, and the analysis
// of one image by one model with the answer schema of the processing mode. A local model
// costs nothing, so the analysis reports 0 tokens both ways. Blocking; for worker threads.
class OllamaManager {
public:
    using GeminiResult = ::GeminiResult;
    using AnalysisResponse = ::AnalysisResponse;

    // An installed model; its name is its identity.
    struct OllamaModelInfo {
        QString name;

        const QString &id() const { return name; }
        friend bool operator==(const OllamaModelInfo &a, const OllamaModelInfo &b) { return a.name == b.name; }
    };

    struct Endpoint {
        // Scheme, host and port of the server, such as "http://localhost:11434".
        QString baseUrl;
        int probeTimeoutMs = 3000;
        int listTimeoutMs = 60000;
        int generateTimeoutMs = 120000;

        static Endpoint fromSettings(const AppSettings &settings);
    };

    static constexpr const char *domain = "OllamaManager";
    static constexpr double maxUploadDimension = 2048;
    // The image types the vision models read; a file in another goes converted (UploadImage).
    static const QStringList &acceptedMimeTypes();

    // True only when GET /api/tags answers with status 200; every failure is false.
    static bool isRunning(const Endpoint &endpoint, std::stop_token stop = {});

    // The models in the server's order. Errors of this domain: 1 unusable address, 2 an answer
    // other than 200. Transport failures come as `transportError`, an undecodable list as a
    // JsonReader error.
    static Outcome<QList<OllamaModelInfo>> fetchModels(const Endpoint &endpoint, std::stop_token stop = {});

    // Errors of this domain: 3 (with downscaling) and 4 (without) unreadable image, 5 unusable
    // address, 6 no HTTP answer, the HTTP status for a failure status, 7 the server's own error,
    // 8 answer text not UTF-8, 9 an unusable answer the model stopped at its token limit.
    static Outcome<AnalysisResponse> analyzeImage(const Endpoint &endpoint, const QUrl &fileURL,
        const QString &modelName, const QString &prompt, ProcessingMode processingMode, bool reduceSize,
        std::stop_token stop = {});
};

inline size_t qHash(const OllamaManager::OllamaModelInfo &model, size_t seed = 0)
{
    return qHash(model.name, seed);
}
