/*
 * Converts file paths between URLs, text and raw bytes without losing bytes that do not decode as
 * text. The test in roundTrips() decides the route in url(), text() and Readable: a path that
 * passes goes through Qt's ordinary conversions, one that fails is percent-encoded or opened here
 * as a descriptor. The functions that split or clean a path work on its characters alone, so the
 * path need not exist.
 */
#include "Tesmora/platform/LocalPath.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace LocalPath {

QByteArray native(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    // Fully encoded, the path is ASCII whatever bytes it stands for.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty())
        path = "//" + host.toLatin1() + path;
    return path;
}

QUrl url(const QByteArray &native)
{
    if (roundTrips(native))
        return QUrl::fromLocalFile(QFile::decodeName(native));
    // The slashes are exempt from encoding, so /tmp/caf\xE9.jpg becomes the URL path
    // /tmp/caf%E9.jpg.
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Only undecodable bytes stay percent-encoded inside the URL; the rest reads as text.
    url.setPath(QString::fromLatin1(native.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString text(const QUrl &url)
{
    const QByteArray path = native(url);
    // The encoded form begins with "file:", the mark by which nativeOf() tells it from a plain
    // path. A URL that is not local gives an empty text, since an empty path round-trips.
    return roundTrips(path) ? QFile::decodeName(path) : QString::fromLatin1(url.toEncoded());
}

QByteArray nativeOf(const QString &text)
{
    if (text.startsWith(QLatin1String("file:")))
        return native(QUrl::fromEncoded(text.toLatin1()));
    return QFile::encodeName(text);
}

bool roundTrips(const QByteArray &native)
{
    // An invalid byte decodes to U+FFFD, which encodes as three other bytes, so the comparison
    // fails.
    return QFile::encodeName(QFile::decodeName(native)) == native;
}

QString display(const QByteArray &native)
{
    return QFile::decodeName(native);
}

QByteArray fileName(const QByteArray &native)
{
    const qsizetype slash = native.lastIndexOf('/');
    return slash < 0 ? native : native.mid(slash + 1);
}

QByteArray folder(const QByteArray &native)
{
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    // The root keeps its slash: "/a" gives "/", where cutting at index 0 would give nothing.
    return slash == 0 ? QByteArrayLiteral("/") : native.left(slash);
}

QByteArray absolute(const QByteArray &native)
{
    if (native.startsWith('/'))
        return native;
    // With a null buffer getcwd() allocates the result itself, hence the free() below; freeing
    // null after a failure does nothing.
    char *cwd = ::getcwd(nullptr, 0);
    QByteArray folder = cwd ? QByteArray(cwd) : QByteArray();
    std::free(cwd);
    if (!folder.endsWith('/'))
        folder += '/';
    return folder + native;
}

QByteArray cleanPath(const QByteArray &native)
{
    // Latin-1 maps every byte to one character and back; cleaning looks only at '/' and '.'.
    return QDir::cleanPath(QString::fromLatin1(native)).toLatin1();
}

Readable::Readable(const QByteArray &native)
{
    if (native.isEmpty())
        return;
    if (roundTrips(native)) {
        m_path = QFile::decodeName(native);
        return;
    }
    // Non-blocking: a pipe given by that name never holds the caller.
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // If the open failed, the path stays empty and the negative descriptor tells the destructor
    // there is nothing to close.
    if (m_fd >= 0)
        m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

Readable::~Readable()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace LocalPath
