/*
 * Runs an httplib server on its own thread and answers GET, POST, PUT and DELETE through one
 * lambda. That lambda copies the request into a Request, gets a Reply from replyFor() and turns it
 * into a delayed, broken, streamed or plain response. The test's thread and the server's threads
 * share the queue, handler, records and stop flag under m_mutex.
 */
#include "tests/support/LoopbackServer.h"

#include <httplib.h>

#include <chrono>

std::string LoopbackServer::Request::header(const std::string &name) const
{
    // Names match whatever their case, and the first match wins. Comparing sizes first keeps
    // std::equal from reading past the end of name.
    for (const auto &[k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(a) == std::tolower(b);
            }))
            return v;
    }
    return {};
}

std::string LoopbackServer::Request::param(const std::string &name) const
{
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer()
    : m_server(std::make_unique<httplib::Server>())
{
    auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.body = req.body;
        r.target = req.target;
        for (const auto &[k, v] : req.params)
            r.params.emplace(k, v);
        for (const auto &[k, v] : req.headers)
            r.headers.emplace(k, v);
        const Reply reply = replyFor(r);
        if (reply.delayMs > 0) {
            // The wait releases m_mutex, so other requests go on meanwhile, and stop() can cut it
            // short.
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return m_stopping; });
        }
        res.status = reply.status;
        for (const auto &[k, v] : reply.headers)
            res.set_header(k, v);
        if (reply.dropConnection) {
            // A declared length that is never delivered: the client sees the connection close.
            res.set_content_provider(
                reply.body.size() + 1024, reply.contentType, [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        // Counts of 0 and 1 both fall through to the plain body, sent once.
        if (reply.bodyRepeats > 1) {
            res.set_chunked_content_provider(reply.contentType,
                [this, body = reply.body, left = reply.bodyRepeats](size_t, httplib::DataSink &sink) mutable {
                    // The lambda's own countdown: with bodyRepeats 3, three calls write the body
                    // and the fourth finds 0 and ends the stream.
                    if (left-- == 0) {
                        sink.done();
                        return true;
                    }
                    if (!sink.write(body.data(), body.size()))
                        return false;
                    m_streamedBytes += body.size();
                    return true;
                });
            return;
        }
        res.set_content(reply.body, reply.contentType);
    };
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    m_server->Put(".*", handle);
    m_server->Delete(".*", handle);
    // One request per connection: a kept-alive client connection would hold stop() for seconds.
    m_server->set_keep_alive_max_count(1);
    // Binding before the thread starts means the port is known by the time the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::stop()
{
    {
        // Setting the flag under the mutex keeps a delayed reply from missing the wake-up between
        // its check and its sleep. Delays must end before the join below, which would otherwise
        // wait them out.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_server)
        m_server->stop();
    // False after an earlier stop(), so the destructor's call skips the join.
    if (m_thread.joinable())
        m_thread.join();
}

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void LoopbackServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void LoopbackServer::enqueue(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

LoopbackServer::Reply LoopbackServer::replyFor(const Request &request)
{
    // Copied under the lock but called outside it, so a handler may itself call enqueue() or
    // requests() without deadlock. Requests served at the same time can run it concurrently.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCount;
        if (m_keepRequests)
            m_requests.push_back(request);
        // A queued reply is used once and takes precedence over the handler; with neither, the
        // answer is a 404.
        if (!m_queue.empty()) {
            Reply r = std::move(m_queue.front());
            m_queue.pop_front();
            return r;
        }
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    Reply notFound;
    notFound.status = 404;
    notFound.body = "{\"error\":\"not found\"}";
    return notFound;
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t LoopbackServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requestCount;
}

// Queued replies, the handler and the streamed byte count stay as they are.
void LoopbackServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_requestCount = 0;
}

// Affects later requests only; those already recorded remain.
void LoopbackServer::keepRequests(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_keepRequests = keep;
}

LoopbackServer::Reply LoopbackReplies::rawBody(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

LoopbackServer::Reply LoopbackReplies::failure(int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

LoopbackServer::Reply LoopbackReplies::delayed(Reply reply, int delayMs)
{
    reply.delayMs = delayMs;
    return reply;
}
