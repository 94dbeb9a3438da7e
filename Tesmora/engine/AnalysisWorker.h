#pragma once

#include "Tesmora/analysis/GeminiManager.h"
#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/analysis/OllamaManager.h"
#include "Tesmora/engine/AnalysisUpdate.h"
#include "Tesmora/engine/EngineServices.h"
#include "Tesmora/engine/GeocodingManager.h"
#include "Tesmora/model/AIProvider.h"
#include "Tesmora/model/ProcessStatus.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

// The straight-line analysis of one image, for a worker thread: hash, cache look-up, prompt,
// the AI call with retries and doubling waits, pricing, cache store, coordinates. It blocks
// and touches no engine state; everything it reports goes through its `Host`.
class AnalysisWorker {
public:
    // Everything fixed when the worker starts.
    struct Job {
        qsizetype index = -1;
        QUrl itemURL;
        QString fileName;
        AIProvider provider = AIProvider::gemini;
        QString apiKey;
        QString modelName;
        QString customPrompt;
        bool reduceImageSize = false;
        bool skipExistingCoordinates = false;
        std::optional<double> existingLatitude;
        std::optional<double> existingLongitude;
        QString locationHint;
        QString imageHint;
        ProcessingMode processingMode = ProcessingMode::both;
        GeminiManager::Endpoint gemini;
        OllamaManager::Endpoint ollama;
    };

    // The outside work, each entry safe to call from several workers at once.
    struct Services {
        std::function<std::optional<QString>(const QUrl &)> computeHash;
        std::function<std::optional<GeminiResult>(const QString &hash)> cachedResult;
        std::function<void(const QString &hash, const GeminiResult &)> storeResult;
        std::function<GeocodingManager::Result(const QString &address, std::stop_token)> geocode;
        std::function<std::optional<EngineServices::Place>(double latitude, double longitude, std::stop_token)>
            reverseGeocode;

        // The result cache, the geocoder and the hash of `engine`.
        static Services production(const EngineServices &engine);
    };

    // How the worker reaches its engine. Each call returns at once (the status and the spend are
    // posted to the GUI thread; the run flag is read from a mirror).
    struct Host {
        std::function<void(ProcessStatus, std::optional<QString> fileName, std::optional<QString> place)> updateStatus;
        std::function<bool()> isProcessing;
        std::function<void(double cost)> addSpend;
        // Ends waits early (the engine is going away); a pause or stop does not.
        std::stop_token stop;
    };

    static constexpr int maxAttempts = 5;
    static constexpr std::chrono::nanoseconds firstDelay = std::chrono::seconds(3);
    static constexpr std::chrono::nanoseconds overloadDelayCap = std::chrono::seconds(60);

    // Never fails: every failure is a failure update.
    static AnalysisUpdate run(const Job &job, const Services &services, const Host &host);

    // The prompt sent for one image (the client adds the mode note).
    static QString prompt(
        const QString &customPrompt, const QString &fileName, const QString &locationHint, const QString &imageHint);
    // US dollars for one answer.
    static double cost(AIProvider provider, const QString &modelName, qint64 inputTokens, qint64 outputTokens);
    // Whether a stored verdict answers everything the mode asks for.
    static bool covers(const GeminiResult &stored, ProcessingMode processingMode);
    // The entry to store for a fresh answer under the mode: the answer's halves the mode asked
    // for, and the stored entry's other half when it had one.
    static GeminiResult cacheEntry(
        const GeminiResult &answer, const std::optional<GeminiResult> &stored, ProcessingMode processingMode);
    // `text` with every occurrence of a non-empty `secret` masked.
    static QString redacted(QString text, const QString &secret);
};
