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
    case K::other: code = -1; break;
    }
    return { QStringLiteral("HttpClient"), code, error.description };
}

QString failureBodyText(const QByteArray &body)
{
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
