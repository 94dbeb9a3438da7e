#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>

// Fetches the bytes of one tile over HTTP. Blocking: the tile loader calls it on its worker
// threads, at most two at a time, so implementations must be safe to call concurrently.
class TileFetcher {
public:
    struct Request {
        QUrl url;
        QByteArray userAgent;
        // Validators of a cached copy, sent as If-None-Match / If-Modified-Since when set.
        QByteArray etag;
        QByteArray lastModified;
    };
    struct Response {
        int status = 0; // 0: no answer (offline, time-out, refused)
        QByteArray body;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> headers;
    };

    virtual ~TileFetcher() = default;
    virtual Response fetch(const Request &request) = 0;
};
