#pragma once

#include "Tesmora/analysis/GeminiResult.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/TesmoraError.h"
#include "Tesmora/platform/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// A failed HTTP exchange as the AI clients hand it on: domain "HttpClient", a negative code per
// kind of failure (time-out -1001, no connection -1004, answer too large -1103, ...) and the client's own text, which
// never names the URL.
TesmoraError transportError(const HttpError &error);

// The body of a failure answer as the clients quote it: its UTF-8 text, or "Unknown error" when
// it is not UTF-8.
QString failureBodyText(const QByteArray &body);

// The whole file, or nothing when it cannot be opened or read to its end.
std::optional<QByteArray> readImageFile(const QString &path);

// `baseUrl` without its trailing slashes, then `path`; nothing unless that is a valid URL with a
// scheme and a host.
std::optional<QUrl> serviceUrl(const QString &baseUrl, const QString &path);

// Sends `request` and answers the response only when its status is 200. Otherwise: a transport
// failure as `transportError`, a status below 100 as `noAnswerCode` of `domain`, and any other
// status as itself, quoting the body after "<service> API Error (<status>): " with `secret`
// masked (a service's error body may echo the key).
Outcome<HttpResponse> sendExpectingOk(const HttpRequest &request, const char *domain, int noAnswerCode,
    const char *service, const QString &secret = QString());
