#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Reads image files upright and no larger than needed. HEIC and HEIF go through libheif, which
// applies the file's rotation and mirroring itself; still WebP through libwebp, which scales
// while it decodes; 16-bit and interlaced PNG through libpng a row at a time; everything else
// through Qt's image readers with Qt's allocation limit left on, asked for the reduced size
// directly (JPEG is then decoded at a reduced DCT scale, 8-bit PNG a row at a time into the
// reduced size, never at full size). The EXIF orientation is applied to all but HEIF: by Qt's
// readers for JPEG and TIFF, here for PNG (its eXIf chunk) and WebP (its EXIF chunk). A PNG with a
// chunk that claims more than the file holds is not read at all, nor a HEIF whose pictures code
// more than their headers state (HeifCodedSize). Whatever reads it, the result
// stays within Qt's allocation limit. The result is in sRGB. Safe to call from several threads at
// once.
class ImageDecoder {
public:
    // The size to deliver for a picture of the given size. It must treat both sides alike (the
    // turned size gives the turned result): Qt's readers are asked with the stored size, before
    // the orientation is applied.
    using Sizing = std::function<QSize(QSize)>;

    enum class Source {
        fullImage,
        // A HEIF file's embedded thumbnail instead, when it has the picture's proportions and
        // is at least as large as the sizing asks.
        thumbnailWhenLargeEnough,
    };

    // The picture at exactly `sizing(its size)`; null when the file cannot be read.
    // `path` as LocalPath::text() gives it.
    static QImage decode(const QString &path, const Sizing &sizing, Source source = Source::fullImage);

    // The size whose longer side is `limit` (rounded down), keeping the proportions; a size
    // within the limit stays as it is.
    static QSize fitted(QSize size, double limit);
    // The smallest size with the same proportions that covers a square of `side`.
    static QSize covering(QSize size, int side);
};
