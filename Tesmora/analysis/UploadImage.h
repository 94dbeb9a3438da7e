#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The image as an AI client uploads it, in a format the service takes. With `reduceSize` it is
// the resizer's JPEG when that works. Otherwise the file goes as it is when the service takes
// its format, else converted at its full size (see ImageResizer::convertImage); a file that
// cannot be decoded goes as it is whatever its format, so the service's refusal names it. The
// MIME type comes from the bytes; only bytes of no format known here fall back to the name's.
struct UploadImage {
    QByteArray bytes;
    QString mimeType;

    // `path` as LocalPath::Readable gives it, `fileName` the name the user sees (for bytes of
    // no known format), `accepted` the MIME types the service takes. Absent when the file
    // cannot be read.
    static std::optional<UploadImage> make(const QString &path, const QString &fileName, bool reduceSize,
        double maxDimension, const QStringList &accepted);

    // The format the bytes are in ("image/jpeg", "image/png", "image/webp", "image/gif",
    // "image/heic" for HEVC-coded HEIF, "image/avif", else "image/heif" for other HEIF files);
    // absent for bytes of no format known here. The first 256 bytes suffice.
    static std::optional<QString> mimeTypeOf(QByteArrayView head);

    // From the file name's extension; "image/jpeg" for anything not known.
    static QString mimeTypeForName(const QString &fileName);
};
