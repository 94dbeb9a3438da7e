#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include <QString>

#include <optional>

// What image files hold, for MetadataWriter. The type is found from the content, never from the
// extension; HEIC/HEIF is read through its Exif block, everything else through the metadata
// library.
class MetadataReader {
public:
    enum class Format { unknown, jpeg, png, webp, heif, gif, other };

    MetadataReader() = delete;

    static Format detectFormat(const char *data, qint64 size);

    // Signed decimal degrees as the file holds them; absent when it holds no GPS latitude and
    // longitude or cannot be read.
    static std::optional<MetadataWriter::Coordinates> readCoordinates(const QString &path);

    // When the file was taken, as its EXIF says: DateTimeOriginal, or else CreateDate, each with
    // its own sub-seconds and offset; absent when neither holds a valid date and time. Texts
    // that are no sub-seconds or no offset are left out.
    static std::optional<CaptureTime> captureTime(const QByteArray &bytes, Format format);

    // True when the EXIF block our edits would take holds blocks of its own in IFD0 (IPTC-NAA,
    // XMP), which exiftool reads as IPTC and XMP with their own copies of the date, or when that
    // block cannot be read; false without an EXIF block.
    static bool exifHoldsIptcOrXmp(const QByteArray &bytes, Format format);

    // True when the bytes just written hold what was asked: the date in all three tags (with
    // the sub-seconds and offset asked beside them), or none of them; the position within the
    // format's precision, or none. A JPEG's or HEIF's EXIF block is read where it lies by the
    // in-place editor's reader, which reads only the three directories and never the maker
    // note; other files, and blocks that reader does not take (SubIFDs, a dated directory after
    // IFD1, whose dates the library's reading compares), go through the library. A JPEG's XMP
    // segment of the old signature "XMP\0" must hold no copy the request replaces.
    static bool holds(const QByteArray &written, Format format, const MetadataRequest &request);
};
