#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Shrinks an image file before upload: a JPEG whose longer side is at most the limit, made
// from the full image (never an embedded preview) with its orientation applied, and carrying
// none of the source's metadata. Nothing on any failure; the callers then send the file as it
// is. HEIC and HEIF go through libheif, everything else through Qt's image readers, which
// decode JPEG at a reduced scale directly.
class ImageResizer {
public:
    static std::optional<QByteArray> resizeImage(const QString &filePath, double maxDimension);

    static constexpr int jpegQuality = 95;
};
