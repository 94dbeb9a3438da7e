#include "Tesmora/analysis/GeminiManager.h"

#include "Tesmora/analysis/AnswerDecoding.h"
#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/analysis/TransportError.h"
#include "Tesmora/analysis/UploadImage.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/HttpClient.h"
#include "Tesmora/platform/LocalPath.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

TesmoraError error(int code, const QString &description)
{
    return { QString::fromLatin1(GeminiManager::domain), code, description };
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
    std::optional<UploadImage> image = UploadImage::make(LocalPath::Readable(fileURL).path(), fileURL.fileName(),
        reduceSize, GeminiManager::maxUploadDimension, GeminiManager::acceptedMimeTypes());
    if (!image)
        return error(1, QStringLiteral("Failed to read image data from ") + fileURL.fileName());
    const QJsonObject body = requestBody(prompt, processingMode, std::move(image->bytes), image->mimeType);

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

} // namespace

GeminiManager::Endpoint GeminiManager::Endpoint::fromSettings(const AppSettings &settings)
{
    return { settings.geminiBaseUrl() };
}

const QStringList &GeminiManager::acceptedMimeTypes()
{
    // The image types of the service's documentation; GIF is refused as an invalid argument.
    static const QStringList types { QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
        QStringLiteral("image/webp"), QStringLiteral("image/heic"), QStringLiteral("image/heif") };
    return types;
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
    return AnswerDecoding::geminiAnswer(response->body, reduceSize, billedTokens);
}
