#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// File paths byte for byte. Linux file names are bytes; Qt reads them as UTF-8, so a name with
// an invalid byte (an old archive's "caf\xE9.jpg") does not survive a trip through QString. A
// file URL keeps such bytes percent-encoded, so items hold their URL, and everything that reaches
// the file system goes through these functions; QUrl::toLocalFile() and fileName() are for the
// screen only, where such a byte shows as U+FFFD.
namespace LocalPath {

// The path of a local file URL as the file system knows it; empty for any other URL.
QByteArray native(const QUrl &url);

// The URL of a path given as bytes: for a valid UTF-8 path the very URL QUrl::fromLocalFile()
// gives, so URLs of ordinary names compare as before.
QUrl url(const QByteArray &native);

// The path as one text that keeps its bytes, for code that carries paths as text (thumbnail
// jobs): toLocalFile() when the path round-trips, else the URL's encoded form, which names no
// local path. nativeOf() gives the bytes back.
QString text(const QUrl &url);
QByteArray nativeOf(const QString &text);

// Whether Qt's own file functions reach the path through its text.
bool roundTrips(const QByteArray &native);

// The path for the screen and for logs.
QString display(const QByteArray &native);

// The last path component.
QByteArray fileName(const QByteArray &native);
// The folder part: everything before the last "/", or "." for a bare name.
QByteArray folder(const QByteArray &native);

// The path made absolute against the working folder, as bytes.
QByteArray absolute(const QByteArray &native);

// QDir::cleanPath() on bytes: redundant separators, "." and ".." taken out as text.
QByteArray cleanPath(const QByteArray &native);

// A path Qt's file functions (and libraries taking a path) can open for reading: the path's text
// when it round-trips, else a descriptor of the file opened here, as "/proc/self/fd/N", for as
// long as this object lives.
class Readable {
public:
    explicit Readable(const QByteArray &native);
    explicit Readable(const QUrl &url)
        : Readable(native(url))
    {
    }
    ~Readable();

    Readable(const Readable &) = delete;
    Readable &operator=(const Readable &) = delete;

    // Empty when the file could not be opened.
    const QString &path() const { return m_path; }

private:
    int m_fd = -1;
    QString m_path;
};

} // namespace LocalPath
