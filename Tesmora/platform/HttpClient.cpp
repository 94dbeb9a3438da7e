/*
 * Runs one blocking HTTP request on the calling thread's curl handle and turns the outcome into
 * either a response or an error with a user-readable text. HttpClient::send checks the request,
 * sets every option afresh and calls curl_easy_perform, which calls onHeader, onBody and
 * onProgress on that same thread. These share one Transfer local to the call, so no lock is
 * needed. A callback can only stop a transfer by its return value, so it leaves the reason in the
 * Transfer for send to read afterwards.
 */
#include "Tesmora/platform/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace {

void initCurlOnce()
{
    // curl_global_init must finish before any handle is made; call_once holds back other threads
    // until it has.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: curl keeps its connection cache in the handle.
struct ThreadHandle {
    // Stays null when curl_easy_init fails; send checks for that before each use.
    CURL *curl = nullptr;
    ThreadHandle()
    {
        initCurlOnce();
        curl = curl_easy_init();
    }
    ~ThreadHandle()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

struct Transfer {
    HttpResponse response;
    const std::stop_token *stop = nullptr;
    // The limit on the decoded body; send raises a negative value to 0, which refuses any body
    // that is not empty.
    qint64 maxBodyBytes = 0;
    bool tooLarge = false;
    bool badEncoding = false;
};

// curl hands the body over decoded, so the count is what would be kept: a small compressed
// body that inflates past the limit ends as soon as it gets there.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qint64 n = qint64(size * count);
    // A body of exactly the limit passes. With a limit of 1048576 and 1040000 bytes held, a chunk
    // of 16384 would make 1056384, so it is refused whole.
    if (t->response.body.size() + n > t->maxBodyBytes) {
        t->tooLarge = true;
        // Returning a count other than the one given makes curl end the transfer with a write
        // error; the flag set above tells send the real cause.
        return 0;
    }
    t->response.body.append(data, qsizetype(n));
    return size * count;
}

bool acceptedEncoding(const QByteArray &value)
{
    const QByteArray v = value.trimmed().toLower();
    // The whole value must match one name, so a list such as "gzip, deflate" is refused just as
    // "br" is. An empty value counts as no encoding.
    return v.isEmpty() || v == "identity" || v == "gzip" || v == "x-gzip" || v == "deflate";
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // A new status line (after a redirect or a 100 Continue) starts a fresh header list.
    if (line.startsWith("HTTP/")) {
        t->response.headers.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A declared length over the limit is refused before any of the body arrives.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            // This length is of the body as sent, possibly compressed, so passing here is not
            // enough and onBody still counts. A value that is not a number is passed over.
            if (const qint64 length = value.toLongLong(&ok); ok && length > t->maxBodyBytes) {
                t->tooLarge = true;
                return 0;
            }
        }
        // Only the encodings we ask for; each further one curl can decode is one more way to
        // inflate a small body.
        if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0 && !acceptedEncoding(value)) {
            t->badEncoding = true;
            return 0;
        }
        t->response.headers.append({ name, value });
    }
    return size * count;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    // Any result but 0 makes curl end with CURLE_ABORTED_BY_CALLBACK, which errorFor turns into
    // `cancelled`.
    return (t->stop && t->stop->stop_requested()) ? 1 : 0;
}

HttpError tooLargeError(qint64 limit)
{
    // Whole megabytes, rounded down: 8388608 gives "8 MB", while 500000 stays "500000 bytes".
    const QString size =
        limit >= (1 << 20) ? QStringLiteral("%1 MB").arg(limit >> 20) : QStringLiteral("%1 bytes").arg(limit);
    return { HttpError::Kind::tooLarge,
        QStringLiteral("The server's answer was refused: it is larger than %1, the most taken for this request.")
            .arg(size) };
}

// Also serves send's own early refusals, which pass the curl code that fits, so both kinds of
// failure share one set of texts.
HttpError errorFor(CURLcode code)
{
    using K = HttpError::Kind;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return { K::timedOut, QStringLiteral("The request timed out.") };
    case CURLE_COULDNT_CONNECT: return { K::cannotConnect, QStringLiteral("Could not connect to the server.") };
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return { K::hostNotFound, QStringLiteral("A server with the specified hostname could not be found.") };
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return { K::connectionLost, QStringLiteral("The network connection was lost.") };
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return { K::secureConnectionFailed,
            QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.") };
    case CURLE_ABORTED_BY_CALLBACK: return { K::cancelled, QStringLiteral("cancelled") };
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return { K::badURL, QStringLiteral("unsupported URL") };
    default: break;
    }
    return { K::other, QStringLiteral("A network error occurred (code %1).").arg(int(code)) };
}

} // namespace

// With repeated headers the earliest received wins. A header that is present but empty gives an
// empty value, not nullopt.
std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpResult HttpClient::send(const HttpRequest &request)
{
    HttpResult result;
    if (request.stop.stop_requested()) {
        result.error = errorFor(CURLE_ABORTED_BY_CALLBACK);
        return result;
    }
    // QUrl gives the scheme in lower case, so two exact comparisons are enough.
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        result.error = errorFor(CURLE_URL_MALFORMAT);
        return result;
    }

    thread_local ThreadHandle handle;
    CURL *curl = handle.curl;
    if (!curl) {
        result.error = errorFor(CURLE_FAILED_INIT);
        return result;
    }
    // Clears the options of the previous request but keeps the handle's open connections.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.stop = &request.stop;
    transfer.maxBodyBytes = qMax<qint64>(0, request.maxBodyBytes);
    const QByteArray url = request.url.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Keeps curl from using signals for time-outs, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A followed redirect would take every header, the API key among them, to another host.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // Lets curl refuse a declared size by itself. To curl 0 means no limit, so for a limit of 0
    // the callbacks do the refusing.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeoutMs.value_or(defaultTimeoutMs)));
    // Connecting gets at most 30 seconds of the whole: the default 60000 gives 30000, a time-out
    // of 5000 stays 5000.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMin(request.timeoutMs.value_or(defaultTimeoutMs), 30000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // This changes only the verb; the body is set separately below. A POST sets one even when
        // empty, so that curl sends it as a post of length 0.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        if (request.method == "POST" || !request.body.isEmpty()) {
            // curl keeps this pointer without copying, so request.body must stay unchanged until
            // the transfer ends. The explicit size lets the body hold zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
    }

    curl_slist *headers = nullptr;
    for (const auto &[name, rawValue] : request.headers) {
        // curl sends header texts as given: a line break in a value (a pasted key, a contact
        // address) would start a header of its own.
        QByteArray value = rawValue;
        // The parts are joined: "abc\r\nX: 1" goes out as "abcX: 1".
        value.replace('\r', "").replace('\n', "");
        if (name.compare("User-Agent", Qt::CaseInsensitive) == 0)
            curl_easy_setopt(curl, CURLOPT_USERAGENT, value.constData());
        else
            headers = curl_slist_append(headers, (name + ": " + value).constData());
    }
    // curl would otherwise wait a second for "100 Continue" before sending large bodies.
    headers = curl_slist_append(headers, "Expect:");
    // curl does not copy the list, so it is freed only after curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // The flags come before the code, because a refusal by a callback reaches this point as a
    // plain write error.
    if (code != CURLE_OK) {
        if (transfer.tooLarge)
            result.error = tooLargeError(transfer.maxBodyBytes);
        else if (transfer.badEncoding)
            result.error = { HttpError::Kind::other,
                QStringLiteral("The server answered in an encoding that is not accepted.") };
        else if (code == CURLE_FILESIZE_EXCEEDED)
            result.error = tooLargeError(transfer.maxBodyBytes);
        else
            result.error = errorFor(code);
        // The handle outlives this call, so it must not keep pointers to the local Transfer or the
        // freed header list.
        curl_easy_reset(curl);
        return result;
    }
    long status = 0;
    // Any HTTP status counts as a response, 404 and unfollowed redirects included, so ok() says
    // only that an answer arrived and callers must check the status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = int(status);
    result.response = std::move(transfer.response);
    curl_easy_reset(curl);
    return result;
}
