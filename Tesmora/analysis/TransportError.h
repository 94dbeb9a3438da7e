#pragma once

#include "Tesmora/model/TesmoraError.h"
#include "Tesmora/platform/HttpClient.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A failed HTTP exchange as the AI clients hand it on: domain "HttpClient", a negative code per
// kind of failure (time-out -1001, no connection -1004, ...) and the client's own text, which
// never names the URL.
TesmoraError transportError(const HttpError &error);

// The body of a failure answer as the clients quote it: its UTF-8 text, or "Unknown error" when
// it is not UTF-8.
QString failureBodyText(const QByteArray &body);

// The whole file, or nothing when it cannot be opened or read to its end.
std::optional<QByteArray> readImageFile(const QString &path);
