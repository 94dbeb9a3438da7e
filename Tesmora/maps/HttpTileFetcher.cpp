/*
 * Fetches one map tile with a blocking-style call: builds the HTTP request, sends it and copies
 * status, body and headers into the response.
 */
#include "Tesmora/maps/HttpTileFetcher.h"

#include "Tesmora/platform/HttpClient.h"

TileFetcher::Response HttpTileFetcher::fetch(const Request &request)
{
    HttpRequest http;
    http.url = request.url;
    http.timeoutMs = timeoutMs;
    http.maxBodyBytes = HttpLimits::mapTile;
    http.headers.append({ "User-Agent", request.userAgent });
    // With a validator sent, a server can answer 304 without a body when the tile is unchanged.
    if (!request.etag.isEmpty())
        http.headers.append({ "If-None-Match", request.etag });
    if (!request.lastModified.isEmpty())
        http.headers.append({ "If-Modified-Since", request.lastModified });
    const HttpResult result = HttpClient::send(http);
    Response response;
    if (!result.ok())
        return response;
    response.status = result.response->status;
    response.body = result.response->body;
    // HTTP header names ignore case, so they are stored in lower case for look-up.
    for (const auto &[name, value] : result.response->headers)
        response.headers.insert(name.toLower(), value);
    return response;
}
