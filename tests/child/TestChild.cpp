// A separate process for the tests that need one: a peak of memory measured apart from the test
// program's own, or a second program working on the same files at the same time.
//
//   tesmora_test_child fetch URL LIMIT      one GET with that body limit; prints the outcome,
//                                           "peak-kib N", the process's peak resident memory, and
//                                           "received N", the bytes it read from its sockets
//   tesmora_test_child cache-add STORE PREFIX COUNT
//                                           adds COUNT entries, one at a time, to the result
//                                           cache over STORE, and waits for their commits
//   tesmora_test_child resize FILE LIMIT    downscales FILE for upload; prints "ok WIDTH HEIGHT"
//                                           of the JPEG or "nothing", then "peak-kib N"
#include "Tesmora/analysis/CacheManager.h"
#include "Tesmora/analysis/ImageResizer.h"
#include "Tesmora/platform/HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::atomic<long long> receivedBytes = 0;

} // namespace

// Every read from a socket goes through here, so the count is what the client itself took in
// (whatever the kernels still buffered when it stopped is not).
extern "C" ssize_t recv(int socket, void *buffer, size_t length, int flags)
{
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto next = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t got = next(socket, buffer, length, flags);
    if (got > 0)
        receivedBytes += got;
    return got;
}

namespace {

// VmHWM is kept per address space, so unlike getrusage's figure it starts afresh at exec.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int fetch(const QString &url, qint64 limit)
{
    HttpRequest request;
    request.url = QUrl(url);
    request.maxBodyBytes = limit;
    const HttpResult result = HttpClient::send(request);
    if (result.ok())
        std::printf("ok %d %lld\n", result.response->status, static_cast<long long>(result.response->body.size()));
    else
        std::printf("error %d %s\n", int(result.error.kind), qPrintable(result.error.description));
    std::printf("peak-kib %ld\n", peakKib());
    std::printf("received %lld\n", receivedBytes.load());
    return 0;
}

int cacheAdd(const QString &file, const QString &prefix, int count)
{
    CacheManager cache(file);
    for (int i = 0; i < count; ++i) {
        GeminiResult entry;
        entry.place = prefix + QString::number(i);
        entry.locationAnalyzed = true;
        cache.set(prefix + QString::number(i), entry);
        // Spread the additions so that the two programs' saves interleave.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    cache.flush();
    return 0;
}

int resize(const QString &file, double limit)
{
    const auto jpeg = ImageResizer::resizeImage(file, limit);
    if (jpeg) {
        const QImage image = QImage::fromData(*jpeg, "JPEG");
        std::printf("ok %d %d\n", image.width(), image.height());
    } else {
        std::printf("nothing\n");
    }
    std::printf("peak-kib %ld\n", peakKib());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("fetch"))
        return fetch(args[2], args[3].toLongLong());
    if (args.size() == 5 && args[1] == QLatin1String("cache-add"))
        return cacheAdd(args[2], args[3], args[4].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("resize"))
        return resize(args[2], args[3].toDouble());
    std::fprintf(
        stderr, "usage: tesmora_test_child fetch URL LIMIT | cache-add STORE PREFIX COUNT | resize FILE LIMIT\n");
    return 2;
}
