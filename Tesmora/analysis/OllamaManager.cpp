/*
 * Talks to an Ollama server through independent static calls that keep no state between them.
 * `isRunning` and `fetchModels` ask the same address with different timeouts; the first reduces
 * the answer to a yes or no, the second keeps the kinds of failure apart. `analyzeImage` runs in
 * three steps, each of which can end it with an error: `generateRequest` reads the image and
 * builds the request, `sendExpectingOk` sends it, and AnswerDecoding interprets the body.
 */
#include "Tesmora/analysis/OllamaManager.h"

#include "Tesmora/analysis/AnswerDecoding.h"
#include "Tesmora/analysis/AnswerSchema.h"
#include "Tesmora/analysis/JsonReader.h"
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
    return { QString::fromLatin1(OllamaManager::domain), code, description };
}

// Errors 3, 4 and 5 of the domain.
Outcome<HttpRequest> generateRequest(const OllamaManager::Endpoint &endpoint, const QUrl &fileURL,
    const QString &modelName, const QString &prompt, ProcessingMode processingMode, bool reduceSize,
    std::stop_token stop)
{
    std::optional<UploadImage> image = UploadImage::make(LocalPath::Readable(fileURL).path(), fileURL.fileName(),
        reduceSize, OllamaManager::maxUploadDimension, OllamaManager::acceptedMimeTypes());
    if (!image)
        return error(reduceSize ? 3 : 4, QStringLiteral("Failed to read image data from ") + fileURL.fileName());

    // The bytes alone: the server tells the format from them.
    const QJsonObject requestBody { { QStringLiteral("model"), modelName },
        { QStringLiteral("prompt"), AnswerSchema::withModeNote(prompt, processingMode) },
        { QStringLiteral("images"), QJsonArray { QString::fromLatin1(image->bytes.toBase64()) } },
        { QStringLiteral("stream"), false },
        { QStringLiteral("format"), AnswerSchema::build(processingMode, AnswerSchema::Flavor::ollama) } };
    // `requestBody` already holds the image as base64 text, four characters for every three bytes.
    // Dropping the raw bytes here keeps them out of memory while the body is serialized into yet
    // another copy.
    image.reset();

    // The address is checked after the image, so when both are unusable the caller gets error 3 or
    // 4, not 5.
    const auto url = serviceUrl(endpoint.baseUrl, QStringLiteral("/api/generate"));
    if (!url)
        return error(5, QStringLiteral("Invalid Ollama URL"));
    HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers = { { "Content-Type", "application/json" } };
    request.body = QJsonDocument(requestBody).toJson(QJsonDocument::Compact);
    request.timeoutMs = endpoint.generateTimeoutMs;
    request.maxBodyBytes = HttpLimits::aiAnswer;
    request.stop = std::move(stop);
    return request;
}

} // namespace

const QStringList &OllamaManager::acceptedMimeTypes()
{
    // What the server's vision models read; WebP, HEIC and GIF are answered "invalid image type".
    static const QStringList types { QStringLiteral("image/png"), QStringLiteral("image/jpeg") };
    return types;
}

OllamaManager::Endpoint OllamaManager::Endpoint::fromSettings(const AppSettings &settings)
{
    Endpoint endpoint;
    // Only the address comes from the settings; the timeouts keep their defaults of 3, 60 and 120
    // seconds.
    endpoint.baseUrl = settings.ollamaBaseUrl();
    return endpoint;
}

bool OllamaManager::isRunning(const Endpoint &endpoint, std::stop_token stop)
{
    const auto url = serviceUrl(endpoint.baseUrl, QStringLiteral("/api/tags"));
    if (!url)
        return false;
    HttpRequest request;
    request.url = *url;
    request.timeoutMs = endpoint.probeTimeoutMs;
    request.maxBodyBytes = HttpLimits::aiAnswer;
    request.stop = std::move(stop);
    const HttpResult result = HttpClient::send(request);
    // The order matters: `response` is read only once `ok()` has held.
    return result.ok() && result.response->status == 200;
}

Outcome<QList<OllamaManager::OllamaModelInfo>> OllamaManager::fetchModels(
    const Endpoint &endpoint, std::stop_token stop)
{
    const auto url = serviceUrl(endpoint.baseUrl, QStringLiteral("/api/tags"));
    if (!url)
        return error(1, QStringLiteral("Invalid Ollama URL"));
    HttpRequest request;
    // No method is set here, so the default of HttpRequest applies; the analysis request sets POST
    // itself.
    request.url = *url;
    request.timeoutMs = endpoint.listTimeoutMs;
    request.maxBodyBytes = HttpLimits::aiAnswer;
    request.stop = std::move(stop);
    const HttpResult result = HttpClient::send(request);
    // A call that failed in transport has to leave here, before the status and body of `response`
    // are read.
    if (!result.ok())
        return transportError(result.error);
    if (result.response->status != 200)
        return error(2, QStringLiteral("Ollama is not running or unreachable"));
    const Outcome<QJsonObject> body = JsonReader::parseObject(result.response->body);
    if (!body)
        return body.error();
    // The list is taken whole or not at all: one entry that is not an object, or has no string
    // `name`, throws and turns the result into an error. An empty `models` array gives an empty
    // list, whereas a missing or null one is an error.
    return JsonReader::decode([&] {
        QList<OllamaModelInfo> models;
        for (const QJsonValue &entry : JsonReader::requiredArray(body.value(), QStringLiteral("models")))
            models.append({ JsonReader::requiredString(JsonReader::object(entry), QStringLiteral("name")) });
        return models;
    });
}

Outcome<AnalysisResponse> OllamaManager::analyzeImage(const Endpoint &endpoint, const QUrl &fileURL,
    const QString &modelName, const QString &prompt, ProcessingMode processingMode, bool reduceSize,
    std::stop_token stop)
{
    const Outcome<HttpRequest> request =
        generateRequest(endpoint, fileURL, modelName, prompt, processingMode, reduceSize, std::move(stop));
    if (!request)
        return request.error();
    // The 6 is the code reported when no HTTP answer arrives; a failure status is reported under
    // its own number, such as 404.
    const Outcome<HttpResponse> response = sendExpectingOk(request.value(), domain, 6, "Ollama");
    if (!response)
        return response.error();
    return AnswerDecoding::ollamaAnswer(response->body);
}
