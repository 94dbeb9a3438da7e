#pragma once

#include "Tesmora/model/TesmoraError.h"
#include "Tesmora/platform/HttpClient.h"

// A failed HTTP exchange as the AI clients hand it on: domain "HttpClient", a negative code per
// kind of failure (time-out -1001, no connection -1004, ...) and the client's own text, which
// never names the URL.
TesmoraError transportError(const HttpError &error);
