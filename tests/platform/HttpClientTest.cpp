/*
 * Runs HttpClient::send against servers on the local machine and checks both the HttpResult that
 * comes back and, where it matters, what the server recorded. A reply is queued on a
 * LoopbackServer before the request that consumes it, so the order of enqueue and send pairs them
 * up. The failure cases compare HttpError::Kind and, in places, the description, which must not
 * repeat parts of the URL. Two tests step outside that pattern: the memory test sends from a child
 * process and parses its output, and the certificate test talks to an openssl server.
 */
#include "Tesmora/platform/HttpClient.h"

#include "tests/support/LoopbackServer.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

namespace {

// `size` zero bytes as one gzip member: about a thousandth of the size.
std::string gzippedZeros(size_t size)
{
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own, to match the Content-Encoding that gzipReply states.
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[65536];
    size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        // One 1 MiB block of zeros is fed again and again, so the input is never held whole. For
        // 200 MiB that is 200 rounds; for 800 bytes the first round takes n = 800, leaves 0 and
        // already runs with Z_FINISH.
        const size_t n = std::min(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        z.avail_in = uInt(n);
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean deflate has more to hand over, so it is called again until
        // it leaves room. In the last round that also means the gzip trailer has been written
        // before deflateEnd.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// The argument is the size after inflating, while the body sent is the much smaller compressed
// form. The header is set by hand because the body is already compressed here.
LoopbackServer::Reply gzipReply(size_t inflatedSize)
{
    LoopbackServer::Reply reply;
    reply.body = gzippedZeros(inflatedSize);
    reply.headers = { { "Content-Encoding", "gzip" } };
    return reply;
}

} // namespace

TEST(HttpClient, PostsBodyAndHeadersAndReadsTheAnswer)
{
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.status = 201;
    reply.body = "{\"ok\":true}";
    reply.headers = { { "Cache-Control", "max-age=60" } };
    server.enqueue(reply);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.baseUrl() + QStringLiteral("/v1/thing?x=1"));
    request.headers = { { "Content-Type", "application/json" }, { "User-Agent", "TesmoraTest/1.0" },
        { "x-test", "abc" } };
    // Large enough that the body is unlikely to pass in a single write; the server must still
    // count all 200000 bytes.
    request.body = QByteArray(200000, 'a');
    const HttpResult result = HttpClient::send(request);
    ASSERT_TRUE(result.ok()) << result.error.description.toStdString();
    EXPECT_EQ(result.response->status, 201);
    EXPECT_EQ(result.response->body, QByteArray("{\"ok\":true}"));
    // The reply spelled the name Cache-Control, so this lookup also holds header names to being
    // found whatever their case.
    EXPECT_EQ(result.response->header("cache-control"), QByteArray("max-age=60"));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/thing");
    EXPECT_EQ(seen[0].param("x"), "1");
    EXPECT_EQ(seen[0].header("User-Agent"), "TesmoraTest/1.0");
    EXPECT_EQ(seen[0].header("x-test"), "abc");
    EXPECT_EQ(seen[0].body.size(), 200000u);
}

TEST(HttpClient, FailuresGiveKindsAndTextsWithoutTheUrl)
{
    LoopbackServer server;
    const QString secretUrl = server.baseUrl() + QStringLiteral("/x?key=SECRET-KEY-123");

    LoopbackServer::Reply slow;
    // The reply is held back far longer than the 200 ms the request allows, so the timeout comes
    // first even on a slow machine.
    slow.delayMs = 1500;
    server.enqueue(slow);
    HttpRequest timed;
    timed.url = QUrl(secretUrl);
    timed.timeoutMs = 200;
    const HttpResult timeout = HttpClient::send(timed);
    ASSERT_FALSE(timeout.ok());
    EXPECT_EQ(timeout.error.kind, HttpError::Kind::timedOut);

    LoopbackServer::Reply drop;
    drop.dropConnection = true;
    server.enqueue(drop);
    HttpRequest dropped;
    dropped.url = QUrl(secretUrl);
    const HttpResult lost = HttpClient::send(dropped);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error.kind, HttpError::Kind::connectionLost);

    // The port is read while the server still runs; once it is stopped nothing listens there, and
    // connecting fails before any HTTP is exchanged.
    const int port = server.port();
    server.stop();
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x?key=SECRET-KEY-123").arg(port));
    const HttpResult noServer = HttpClient::send(refused);
    ASSERT_FALSE(noServer.ok());
    EXPECT_EQ(noServer.error.kind, HttpError::Kind::cannotConnect);

    // The key stands in the query of all three URLs and the address in their host, so a
    // description that quoted the URL would show at least one of them.
    for (const HttpResult *r : { &timeout, &lost, &noServer }) {
        EXPECT_FALSE(r->error.description.contains(QStringLiteral("SECRET")));
        EXPECT_FALSE(r->error.description.contains(QStringLiteral("127.0.0.1")));
    }
}

TEST(HttpClient, StopTokenCancelsARunningRequest)
{
    LoopbackServer server;
    LoopbackServer::Reply slow;
    slow.delayMs = 2000;
    server.enqueue(slow);
    std::stop_source source;
    HttpRequest request;
    request.url = QUrl(server.baseUrl() + QStringLiteral("/slow"));
    request.stop = source.get_token();
    // The stop comes 100 ms in, while the reply is held back for 2000 ms, so send is normally
    // already waiting when it is asked to give up.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    const HttpResult result = HttpClient::send(request);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error.kind, HttpError::Kind::cancelled);
}

TEST(HttpClient, LineBreaksInHeaderValuesCannotAddHeaders)
{
    LoopbackServer server;
    server.enqueue({});
    HttpRequest request;
    request.url = QUrl(server.baseUrl() + QStringLiteral("/h"));
    request.headers = { { "x-goog-api-key", "abc\r\nX-Injected: yes" }, { "User-Agent", "App/1.0\r\nX-Other: 1" } };
    ASSERT_TRUE(HttpClient::send(request).ok());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].header("X-Injected").empty());
    EXPECT_TRUE(seen[0].header("X-Other").empty());
    // Only the line break is dropped and the rest of the value is kept, so the text after it stays
    // part of the same header.
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "abcX-Injected: yes");
}

TEST(HttpClient, RefusesSchemesOtherThanHttp)
{
    // The last entry has no scheme at all and must fail with the same kind as a scheme that is
    // known but not accepted. No server is needed.
    for (const char *url : { "file:///etc/passwd", "ftp://127.0.0.1/x", "not a url" }) {
        SCOPED_TRACE(url);
        HttpRequest request;
        request.url = QUrl(QString::fromLatin1(url));
        const HttpResult r = HttpClient::send(request);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error.kind, HttpError::Kind::badURL);
    }
}

TEST(HttpClient, RedirectsAreNotFollowedSoHeadersStayWithTheirHost)
{
    // A redirect would carry every request header, the API key among them, to wherever it
    // points; the caller sees the redirect as the answer instead.
    LoopbackServer elsewhere;
    LoopbackServer server;
    // This names another port and another host name than the first server, so a followed redirect
    // would show up in the request count of elsewhere.
    const std::string target = QStringLiteral("http://localhost:%1/collect").arg(elsewhere.port()).toStdString();
    for (int status : { 301, 302, 307, 308 }) {
        SCOPED_TRACE(status);
        LoopbackServer::Reply redirect;
        redirect.status = status;
        redirect.headers = { { "Location", target } };
        server.enqueue(redirect);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.baseUrl() + QStringLiteral("/v1beta/models/m:generateContent"));
        request.headers = { { "x-goog-api-key", "AIza-secret" } };
        request.body = "{}";
        const HttpResult result = HttpClient::send(request);
        // ok() means that an answer arrived, not that its status is a success, so callers have to
        // look at the status themselves.
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.response->status, status);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(HttpClient, AnswersLargerThanTheLimitAreRefusedAfterDecoding)
{
    constexpr qint64 limit = 1000;
    LoopbackServer::Reply streamed;
    streamed.body = std::string(100, 'x');
    // 20 pieces of 100 bytes make 2000, so the limit of 1000 is passed midway through the body.
    streamed.bodyRepeats = 20;
    LoopbackServer::Reply unasked;
    unasked.body = "x";
    // The body is one byte, so size cannot be the reason for the refusal; that is why this case
    // expects the kind other instead of tooLarge.
    unasked.headers = { { "Content-Encoding", "br" } };
    const struct {
        const char *name;
        LoopbackServer::Reply reply;
        std::optional<qsizetype> bodySize; // absent: refused as too large
        HttpError::Kind kind = HttpError::Kind::tooLarge;
    } cases[] = {
        { "exactly the limit", LoopbackReplies::rawBody(std::string(limit, 'x')), limit },
        { "declared length over the limit", LoopbackReplies::rawBody(std::string(limit + 1, 'x')), std::nullopt },
        { "streamed without a length past the limit", streamed, std::nullopt },
        { "gzip within the limit once inflated", gzipReply(800), 800 },
        { "gzip that inflates past the limit", gzipReply(5000), std::nullopt },
        { "an encoding not asked for", unasked, std::nullopt, HttpError::Kind::other },
    };
    LoopbackServer server;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        HttpRequest request;
        request.url = QUrl(server.baseUrl() + QStringLiteral("/x?key=SECRET"));
        request.maxBodyBytes = limit;
        const HttpResult result = HttpClient::send(request);
        // A size in the table means success is expected. The gzip case of 800 compares the
        // inflated length, and the one of 5000 is refused although its compressed body is far
        // below 1000 bytes.
        if (c.bodySize) {
            ASSERT_TRUE(result.ok()) << result.error.description.toStdString();
            EXPECT_EQ(result.response->body.size(), *c.bodySize);
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error.kind, c.kind);
        if (c.kind == HttpError::Kind::tooLarge) {
            EXPECT_TRUE(result.error.description.contains(QStringLiteral("larger than 1000 bytes")))
                << result.error.description.toStdString();
        }
        EXPECT_FALSE(result.error.description.contains(QStringLiteral("SECRET")));
    }
}

TEST(HttpClient, AHugeOrInflatingAnswerIsRefusedWithinBoundedMemory)
{
    // The request runs in a child process, so its peak and what it read are its own: without
    // the limit either answer would take more than 200 MB. What the server got out is no
    // measure: the sockets' buffers hold more on a busy machine, and the test server gzips JSON
    // for a client that accepts it, so a few hundred KB in the buffers are a hundred MB of body.
    constexpr size_t huge = size_t(200) << 20;
    LoopbackServer::Reply plain;
    plain.body = std::string(1 << 20, 'x');
    // 200 MiB divided by the 1 MiB body gives 200 repeats, so the test process itself holds only
    // one piece.
    plain.bodyRepeats = huge / plain.body.size();
    // A type the server does not compress, so the body travels as it is.
    plain.contentType = "application/octet-stream";
    // readToTheLimit is false for gzip because its compressed body is much smaller than the limit,
    // so the bytes received stay below it even though the inflated ones pass it.
    const struct {
        const char *name;
        LoopbackServer::Reply reply;
        bool readToTheLimit;
    } cases[] = { { "200 MB streamed", plain, true }, { "200 MB gzip bomb", gzipReply(huge), false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.reply);
        QProcess child;
        child.start(QStringLiteral(TESMORA_TEST_CHILD),
            { QStringLiteral("fetch"), server.baseUrl() + QStringLiteral("/api/generate"),
                QString::number(HttpLimits::aiAnswer) });
        ASSERT_TRUE(child.waitForFinished(60000));
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 3) << child.readAllStandardError().toStdString();
        // The kind is compared as a number with a space behind it, so that 1 could not match the
        // start of 12.
        EXPECT_TRUE(lines[0].startsWith("error " + QByteArray::number(int(HttpError::Kind::tooLarge)) + " "))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains("larger than 8 MB")) << lines[0].toStdString();
        ASSERT_TRUE(lines[1].startsWith("peak-kib "));
        // The prefix is 9 characters long, and the division turns KiB into whole MiB. Text that is
        // not a number would give 0, which the next check catches.
        const long peakMib = lines[1].mid(9).toLong() / 1024;
        EXPECT_GT(peakMib, 0);
        EXPECT_LT(peakMib, 100) << "peak resident memory of the child in MiB";
        // The client stopped reading at the limit: a plain body up to it (and a read's worth
        // more), a compressed one once its inflated bytes got there.
        ASSERT_TRUE(lines[2].startsWith("received "));
        const qint64 received = lines[2].mid(9).toLongLong();
        EXPECT_LT(received, HttpLimits::aiAnswer + (1 << 20));
        if (c.readToTheLimit) {
            // Strictly more than the limit: the client has to see a byte beyond it to know that
            // the body is too large.
            EXPECT_GT(received, HttpLimits::aiAnswer);
        }
    }
}

TEST(HttpClient, RefusesAServerWithASelfSignedCertificate)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess make;
    // The certificate signs itself and carries the loopback address as a subject alternative name,
    // so the host check has something to match.
    make.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1") });
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    // The name matches and the server answers any GET: only the missing trust is wrong.
    QProcess server;
    // Port 0 lets the system pick a free port, which the server then prints on its ACCEPT line.
    server.start(QStringLiteral("openssl"),
        { QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"), QStringLiteral("-cert"),
            cert, QStringLiteral("-key"), key, QStringLiteral("-www") });
    QByteArray out;
    int port = 0;
    while (port == 0 && server.waitForReadyRead(10000)) {
        out += server.readAllStandardOutput();
        if (const qsizetype at = out.indexOf("ACCEPT 127.0.0.1:"); at >= 0 && out.indexOf('\n', at) > at)
            port = out.mid(at + 17, out.indexOf('\n', at) - at - 17).trimmed().toInt();
    }
    ASSERT_GT(port, 0) << out.toStdString();

    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port));
    const HttpResult result = HttpClient::send(request);
    // The server is ended before the assertions, as a failing ASSERT would leave the test with the
    // process still running.
    server.kill();
    server.waitForFinished();
    // The message is evaluated only when the assertion fails, that is when result is ok and a
    // response is there to read.
    ASSERT_FALSE(result.ok()) << "status " << result.response->status;
    EXPECT_EQ(result.error.kind, HttpError::Kind::secureConnectionFailed);
}
