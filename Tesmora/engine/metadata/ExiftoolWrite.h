#pragma once

#include "Tesmora/engine/metadata/MetadataReader.h"
#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What our in-place editors leave is written by exiftool, the reference for keeping maker notes
// intact: it fixes their offsets when the EXIF block is laid out anew, keeps every tag it is not
// told to change, creates a valid EXIF block where there was none, and writes PNG's EXIF into an
// eXIf chunk. It runs in the kept-open session, reads the source through our open descriptor, and writes
// into a folder of this process's own, so it never makes a file in the user's folders.
class ExiftoolWrite {
public:
    ExiftoolWrite() = delete;

    // Removes what exiftool sessions of crashed processes left in the temporary folder; once
    // per process, at its first write, whether or not that write needs exiftool.
    static void removeLeftovers();

    // The tag assignments for a file with these bytes: a date also clears the tags that would
    // contradict it (offsets and sub-seconds but those the request keeps, IPTC and XMP copies,
    // a current IPTC digest made current again), goes into the copies of SubIFDs and directories
    // after IFD1 and into a PNG's Creation Time text, and gives an EXIF directory it makes in a
    // JPEG the image's size. A position deletes its XMP copies in every namespace exiftool writes
    // and in IPTC's LocationCreated. Deletions in IPTC are only sent when the file holds that kind of block,
    // since they cost exiftool much of its time, and in XMP only for the tags the file holds, so
    // that a packet with nothing to change is not rewritten.
    static QStringList tagArguments(
        const MetadataRequest &request, const QByteArray &source, MetadataReader::Format format);
    // Those of `tagArguments` that exiftool is sent where our own edit writes the EXIF: the IPTC,
    // XMP and digest ones.
    static QStringList withoutExif(const QStringList &tagArguments);

    // How long exiftool may take over a file of this size and format, all its commands together
    // (writes and listings): its pace for the format with a wide margin, growing without a cap,
    // so only a hung exiftool is ended.
    static qint64 timeoutMsFor(qint64 bytes, MetadataReader::Format format);
    // Test seam: every file's limit instead of timeoutMsFor's; absent restores it.
    static void setTimeLimitForTesting(std::optional<qint64> ms);

    // The image at `sourcePath` (which exiftool opens; it must be absolute) with the request
    // applied, `source` being its bytes. A JPEG whose EXIF our edit takes (JpegExifEdit) has it
    // edited where it lies while exiftool writes only its IPTC and XMP; where that output is not
    // taken, exiftool writes the whole file. Every output is listed by exiftool (the source beside
    // the first write, in the session's side lane) and taken only when
    // it holds no other copy of the old date and position and nothing but the changed tags
    // differs from the source (ExiftoolReadBack). Where a copy is left, or exiftool stops at a
    // minor error, it writes again ignoring minor errors; never past an error over the maker
    // note. Where exiftool speaks of the maker note, its output is taken only when the note and
    // what it points at lie as they lay; otherwise a JPEG's EXIF is edited where it lies
    // (JpegExifEdit) and exiftool writes only its IPTC and XMP. A PNG's EXIF kept as hex text is
    // edited by PngExifEdit. Absent on failure, with `failure` saying why.
    static std::optional<QByteArray> write(const QString &sourcePath, const QByteArray &source,
        MetadataReader::Format format, const MetadataRequest &request, MetadataFailure &failure);
};
