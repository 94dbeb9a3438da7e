#include "Tesmora/analysis/GeminiManager.h"

#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/analysis/JsonReader.h"
#include "Tesmora/analysis/TransportError.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/HttpClient.h"
#include "Tesmora/platform/LocalPath.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

TesmoraError error(int code, const QString &description)
{
    return { QString::fromLatin1(GeminiManager::domain), code, description };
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
        const qint64 prompt = R::requiredInteger(*usage, QStringLiteral("promptTokenCount"));
        const qint64 candidatesCount = R::requiredInteger(*usage, QStringLiteral("candidatesTokenCount"));
        R::requiredInteger(*usage, QStringLiteral("totalTokenCount"));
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
    const QJsonValue prompt = usage.value(QStringLiteral("promptTokenCount"));
    const QJsonValue candidates = usage.value(QStringLiteral("candidatesTokenCount"));
    if (prompt.isDouble() && candidates.isDouble())
        return GeminiManager::TokenCounts { qint64(prompt.toDouble()), qint64(candidates.toDouble()) };
    return std::nullopt;
}

// The image goes in by value, so that its bytes are gone before the body is serialized.
QJsonObject requestBody(const QString &prompt, ProcessingMode processingMode, QByteArray image, const QString &mime)
{
    const QJsonObject schema = AnswerSchema::build(processingMode, AnswerSchema::Flavor::gemini);
    const QString text = AnswerSchema::withModeNote(prompt, processingMode);
    const QJsonObject textPart { { QStringLiteral("text"), text } };
    const QJsonObject imagePart { { QStringLiteral("inlineData"),
        QJsonObject { { QStringLiteral("mimeType"), mime },
            { QStringLiteral("data"), QString::fromLatin1(image.toBase64()) } } } };
    return { { QStringLiteral("contents"),
                 QJsonArray { QJsonObject { { QStringLiteral("parts"), QJsonArray { textPart, imagePart } } } } },
        { QStringLiteral("generationConfig"),
            QJsonObject { { QStringLiteral("responseMimeType"), QStringLiteral("application/json") },
                { QStringLiteral("responseSchema"), schema } } } };
}

// Errors 1 and 2 of the domain.
Outcome<HttpRequest> buildRequest(const GeminiManager::Endpoint &endpoint, const QUrl &fileURL, const QString &apiKey,
    const QString &modelName, const QString &prompt, ProcessingMode processingMode, bool reduceSize,
    std::stop_token stop)
{
    bool downscaled = false;
    std::optional<QByteArray> image =
        uploadImage(LocalPath::Readable(fileURL).path(), reduceSize, GeminiManager::maxUploadDimension, &downscaled);
    if (!image)
        return error(1, QStringLiteral("Failed to read image data from ") + fileURL.fileName());
    const QString mime = downscaled ? QStringLiteral("image/jpeg") : GeminiManager::mimeType(fileURL.fileName());
    const QJsonObject body = requestBody(prompt, processingMode, std::move(*image), mime);

    // The name goes in as given; one that the URL cannot carry as a path segment (a space, a
    // '?' or '#' that would cut the path short) is refused rather than addressing something else.
    const std::optional<QUrl> url = serviceUrl(
        endpoint.baseUrl, QStringLiteral("/v1beta/models/") + modelName + QStringLiteral(":generateContent"));
    if (!url || url->hasQuery() || url->hasFragment())
        return error(2, QStringLiteral("Invalid API URL for model ") + modelName);

    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    // An empty key is not refused; libcurl leaves an empty header out, which the service reads
    // as no key and answers accordingly.
    request.headers = { { "Content-Type", "application/json" }, { "x-goog-api-key", apiKey.toUtf8() } };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMs = endpoint.timeoutMs;
    request.maxBodyBytes = HttpLimits::aiAnswer;
    request.stop = std::move(stop);
    return request;
}

// The verdict of a 200 answer; see analyzeImage for what `billedTokens` receives.
Outcome<AnalysisResponse> decodeAnswer(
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
        return billedFailure(error(4, QStringLiteral("No content returned from Gemini API")));
    Outcome<GeminiResult> verdict =
        verdictFromText(envelope->text, error(5, QStringLiteral("Failed to decode response text as UTF-8")));
    if (!verdict)
        return billedFailure(verdict.error());
    return AnalysisResponse(std::move(verdict).value(), tokens.inputTokens, tokens.outputTokens);
}

} // namespace

GeminiManager::Endpoint GeminiManager::Endpoint::fromSettings(const AppSettings &settings)
{
    return { settings.geminiBaseUrl() };
}

QString GeminiManager::mimeType(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("heic"))
        return QStringLiteral("image/heic");
    if (extension == QLatin1String("heif"))
        return QStringLiteral("image/heif");
    return QStringLiteral("image/jpeg");
}

Outcome<AnalysisResponse> GeminiManager::analyzeImage(const Endpoint &endpoint, const QUrl &fileURL,
    const QString &apiKey, const QString &modelName, const QString &prompt, ProcessingMode processingMode,
    bool reduceSize, std::stop_token stop, std::optional<TokenCounts> *billedTokens)
{
    if (billedTokens)
        billedTokens->reset();
    const Outcome<HttpRequest> request =
        buildRequest(endpoint, fileURL, apiKey, modelName, prompt, processingMode, reduceSize, std::move(stop));
    if (!request)
        return request.error();
    const Outcome<HttpResponse> response = sendExpectingOk(request.value(), domain, 3, "Gemini", apiKey);
    if (!response)
        return response.error();
    return decodeAnswer(response->body, reduceSize, billedTokens);
}
