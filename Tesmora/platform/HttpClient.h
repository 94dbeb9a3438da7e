#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

// Largest answers taken, by kind, counted after decoding: a broken or hostile server at a
// user-set address must not fill the memory.
struct HttpLimits {
    static constexpr qint64 aiAnswer = 8 << 20;
    static constexpr qint64 geocodingAnswer = 1 << 20;
    static constexpr qint64 mapTile = 2 << 20;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Whole-request time-out; absent means the client's default of 60 seconds.
    std::optional<int> timeoutMs;
    // Ends the transfer early (as `cancelled`) when triggered.
    std::stop_token stop;
    // A body larger than this, after decoding, ends the transfer as `tooLarge`.
    qint64 maxBodyBytes = HttpLimits::geocodingAnswer;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // First header of that name, compared without letter case.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

struct HttpError {
    enum class Kind {
        timedOut,
        cannotConnect,
        hostNotFound,
        connectionLost,
        secureConnectionFailed,
        cancelled,
        badURL,
        tooLarge,
        other
    };
    Kind kind = Kind::other;
    // An English text for the user. Built from the failure's kind only, so it never carries the
    // request's URL, its query or a key.
    QString description;
};

struct HttpResult {
    std::optional<HttpResponse> response;
    HttpError error;

    bool ok() const { return response.has_value(); }
};

// Blocking HTTP over libcurl, for worker threads. Each thread reuses one connection cache, so
// successive requests to one host keep their connection. TLS peers are verified.
class HttpClient {
public:
    static HttpResult send(const HttpRequest &request);

    static constexpr int defaultTimeoutMs = 60000;
};
