#pragma once

#include "Tesmora/model/FilenamePattern.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

// Names of the output copies a write pass makes, and the choice of a destination that replaces
// neither a source nor another image's output.
class OutputNaming {
public:
    // Longest file name in bytes on Linux file systems.
    static constexpr qsizetype kMaxNameBytes = 255;
    // Room left for a suffix a destination may get later ("_processed", "_2", ...).
    static constexpr qsizetype kSuffixReserveBytes = 10;

    // The file name the pattern gives the source, byte for byte: the date as its UTC day
    // "yyyyMMdd" (the day the metadata holds), the place cleaned to alphanumeric words joined by
    // "-" and shortened so that the name, with room for a suffix, fits kMaxNameBytes. When the
    // source's own name leaves no room, the place goes and the name's base is shortened so
    // that the name fits.
    static QByteArray resolveOutputName(const QUrl &fileURL, const std::optional<QDateTime> &date,
        const std::optional<QString> &place, FilenamePattern pattern);
    // The same as text, for the screen.
    static QString resolveOutputFilename(const QUrl &fileURL, const std::optional<QDateTime> &date,
        const std::optional<QString> &place, FilenamePattern pattern);

    // The place as file-name text: split at every character that is not a letter, mark or digit
    // of any script, empty pieces dropped, joined by "-". Empty for "null" in any letter case.
    static QString placePart(const QString &place);

    // At most `maxBytes` of UTF-8, cut between characters, with no "-" left at the end.
    static QString shortenedToBytes(const QString &text, qsizetype maxBytes);

    // At most `maxBytes` of a name's bytes, cut between characters; a byte that is no part of
    // a UTF-8 character counts as one.
    static QByteArray shortenedName(const QByteArray &name, qsizetype maxBytes);

    // "IMG.JPG" with `suffix` "_2" gives "IMG_2.JPG"; a name without extension just gets it. The
    // part before the suffix is shortened when the name would not fit kMaxNameBytes.
    static QByteArray withSuffix(const QByteArray &name, const QByteArray &suffix);
    static QString withSuffix(const QString &name, const QString &suffix);
};

// The destinations of one write pass. Made on the GUI thread from the queue as the pass starts,
// then used by the pass's writer thread only, one image at a time.
//
// Paths are compared as files, not as texts: a folder given as "/photos/." or through a
// symbolic link, or a destination that is a link to a source, is the same file. A destination
// that is the image's own source gets "_processed"; one that is another image's source, another
// image's output of this session or of this pass gets "_2", "_3", ... A file that belongs to no
// queued image (the image's own earlier output, or an unrelated file) is replaced.
class OutputDestinations {
public:
    struct Owner {
        QUuid id;
        QUrl source;
        std::optional<QUrl> output;
    };

    explicit OutputDestinations(QList<Owner> queue);
    ~OutputDestinations();
    OutputDestinations(const OutputDestinations &) = delete;
    OutputDestinations &operator=(const OutputDestinations &) = delete;

    // The destination path for the image `id` with source `source`, in `folder` (which exists),
    // under `name`, all byte for byte; the destination is then taken by that image for the rest
    // of the pass.
    QByteArray choose(const QUuid &id, const QUrl &source, const QByteArray &folder, const QByteArray &name);
    QString choose(const QUuid &id, const QUrl &source, const QString &folder, const QString &name);

    // Whether two paths name the same file: the same inode when both exist, else the same
    // canonical folder and name.
    static bool sameFile(const QByteArray &a, const QByteArray &b);
    static bool sameFile(const QString &a, const QString &b);

private:
    // A file's two keys: its inode while it exists, and its canonical folder with its name.
    struct Keys {
        QByteArray identity;
        QByteArray path;
    };
    class KeyReader;
    static bool sameFile(const Keys &a, const Keys &b);
    // Who holds the file; a null id when nobody does.
    QUuid holder(const Keys &keys) const;
    void take(const Keys &keys, const QUuid &id);

    QList<Owner> m_pending;
    bool m_indexed = false;
    QHash<QByteArray, QUuid> m_holders;
    // For the whole pass: the table's keys were made with the folders resolved as the pass
    // began, so a choice resolves them no more freshly than that.
    std::unique_ptr<KeyReader> m_reader;
};
