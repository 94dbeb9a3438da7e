#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// Shrinks an image file before upload: a JPEG whose longer side is at most the limit, made
// from the full image (never an embedded preview) with its orientation applied, and carrying
// none of the source's metadata. Nothing on any failure; the callers then send the file as it
// is. The picture is read by ImageDecoder, which picks the reader for each format and reduces
// while it decodes where the reader can (JPEG, WebP, PNG).
class ImageResizer {
public:
    static std::optional<QByteArray> resizeImage(const QString &filePath, double maxDimension);

    struct Encoded {
        QByteArray bytes;
        QString mimeType;
    };
    // The whole picture, upright and without metadata, for a service that does not take the
    // file's format: a PNG where it has transparent pixels (JPEG has no alpha), else a JPEG at
    // `jpegQuality` (a fraction of a PNG's size for a photograph). Unscaled unless the picture
    // would pass the decoder's allocation limit, which it is then scaled down just to fit.
    // Nothing when it cannot be decoded.
    static std::optional<Encoded> convertImage(const QString &filePath);
    // The size `convertImage` decodes a picture of `size` at.
    static QSize convertedSize(QSize size);

    static constexpr int jpegQuality = 95;
};
