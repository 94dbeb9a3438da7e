#include "Tesmora/platform/HttpClient.h"

#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <thread>

TEST(HttpClient, PostsBodyAndHeadersAndReadsTheAnswer)
{
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.status = 201;
    reply.body = "{\"ok\":true}";
    reply.headers = {{"Cache-Control", "max-age=60"}};
    server.enqueue(reply);

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.baseUrl() + QStringLiteral("/v1/thing?x=1"));
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "TesmoraTest/1.0"}, {"x-test", "abc"}};
    request.body = QByteArray(200000, 'a');
    const HttpResult result = HttpClient::send(request);
    ASSERT_TRUE(result.ok()) << result.error.description.toStdString();
    EXPECT_EQ(result.response->status, 201);
    EXPECT_EQ(result.response->body, QByteArray("{\"ok\":true}"));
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

    const int port = server.port();
    server.stop();
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x?key=SECRET-KEY-123").arg(port));
    const HttpResult noServer = HttpClient::send(refused);
    ASSERT_FALSE(noServer.ok());
    EXPECT_EQ(noServer.error.kind, HttpError::Kind::cannotConnect);

    for (const HttpResult *r : {&timeout, &lost, &noServer}) {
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
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    const HttpResult result = HttpClient::send(request);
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
    request.headers = {{"x-goog-api-key", "abc\r\nX-Injected: yes"}, {"User-Agent", "App/1.0\r\nX-Other: 1"}};
    ASSERT_TRUE(HttpClient::send(request).ok());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].header("X-Injected").empty());
    EXPECT_TRUE(seen[0].header("X-Other").empty());
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "abcX-Injected: yes");
}

TEST(HttpClient, RefusesSchemesOtherThanHttp)
{
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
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
    const std::string target = QStringLiteral("http://localhost:%1/collect").arg(elsewhere.port()).toStdString();
    for (int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        LoopbackServer::Reply redirect;
        redirect.status = status;
        redirect.headers = {{"Location", target}};
        server.enqueue(redirect);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.baseUrl() + QStringLiteral("/v1beta/models/m:generateContent"));
        request.headers = {{"x-goog-api-key", "AIza-secret"}};
        request.body = "{}";
        const HttpResult result = HttpClient::send(request);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.response->status, status);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}
