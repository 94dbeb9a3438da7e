#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A real HTTP server on 127.0.0.1 and a free port, for fakes of outside services. Replies are
// scripted: queued replies are served first, in order, then the handler answers. Every request
// is recorded.
class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> params;
        std::multimap<std::string, std::string> headers;
        std::string body;
        std::string target; // path with its raw query, as sent

        std::string header(const std::string &name) const;
        std::string param(const std::string &name) const;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        int delayMs = 0;
        // Sends the headers, then drops the connection before the body.
        bool dropConnection = false;
        // The body is streamed this many times over (chunked, no length declared), so a huge
        // answer costs the server no memory.
        size_t bodyRepeats = 1;
    };

    using Handler = std::function<Reply(const Request &)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    void setHandler(Handler handler);
    void enqueue(Reply reply);

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    std::vector<Request> requests() const;
    size_t requestCount() const;
    void clearRequests();
    // Off, requests are answered and counted but not kept (benchmarks sending 100,000 images).
    void keepRequests(bool keep);

    void stop();

    // Body bytes handed to the connection so far for streamed replies, before the compression
    // the server applies to text and JSON when the client accepts gzip.
    size_t streamedBytes() const { return m_streamedBytes; }

private:
    Reply replyFor(const Request &request);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<Reply> m_queue;
    Handler m_handler;
    std::vector<Request> m_requests;
    bool m_keepRequests = true;
    size_t m_requestCount = 0;
    std::atomic<size_t> m_streamedBytes = 0;
};

// Reply builders shared by the fakes of the outside services.
struct LoopbackReplies {
    using Reply = LoopbackServer::Reply;

    // A 200 answer with this exact body.
    static Reply rawBody(std::string body);
    static Reply failure(int status, std::string body = {});
    static Reply delayed(Reply reply, int delayMs);
};
