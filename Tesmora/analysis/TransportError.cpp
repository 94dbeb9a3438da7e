/*
 * Supplies the plumbing for talking to a service: checked URLs, image bytes read from disk, and
 * HTTP exchanges reduced to a response or a single error. sendExpectingOk ties the error helpers
 * together: a transport failure goes through transportError, while a refused request quotes its
 * body through failureBodyText. No state is kept between calls.
 */
#include "Tesmora/analysis/TransportError.h"

#include <QFile>
#include <QStringDecoder>

TesmoraError transportError(const HttpError &error)
{
    using K = HttpError::Kind;
    int code = -1;
    switch (error.kind) {
    case K::timedOut: code = -1001; break;
    case K::cannotConnect: code = -1004; break;
    case K::hostNotFound: code = -1003; break;
    case K::connectionLost: code = -1005; break;
    case K::secureConnectionFailed: code = -1200; break;
    case K::cancelled: code = -999; break;
    case K::badURL: code = -1000; break;
    case K::tooLarge: code = -1103; break;
    case K::other: code = -1; break;
    }
    return { QStringLiteral("HttpClient"), code, error.description };
}

QString failureBodyText(const QByteArray &body)
{
    // Stateless decoding reports a sequence cut off at the end as an error instead of holding it
    // for a next call. hasError() is meaningful only after the decoded result has been turned into
    // a string.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    return decoder.hasError() ? QStringLiteral("Unknown error") : text;
}

std::optional<QByteArray> readImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QUrl> serviceUrl(const QString &baseUrl, const QString &path)
{
    QString base = baseUrl;
    // `path` has to bring its own leading slash: "host//" with "/v1" gives "host/v1", but with
    // "v1" it would give "hostv1".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

Outcome<HttpResponse> sendExpectingOk(
    const HttpRequest &request, const char *domain, int noAnswerCode, const char *service, const QString &secret)
{
    const HttpResult result = HttpClient::send(request);
    if (!result.ok())
        return transportError(result.error);
    const HttpResponse &response = *result.response;
    if (response.status < 100)
        return TesmoraError { QString::fromLatin1(domain), noAnswerCode, QStringLiteral("Invalid server response") };
    if (response.status != 200) {
        QString bodyText = failureBodyText(response.body);
        // Replacing an empty string would insert the mask between all characters, so masking runs
        // only when there is a secret.
        if (!secret.isEmpty())
            bodyText.replace(secret, QStringLiteral("[redacted]"));
        return TesmoraError { QString::fromLatin1(domain), response.status,
            QLatin1String(service) + QStringLiteral(" API Error (%1): ").arg(response.status) + bodyText };
    }
    return response;
}
