/*
 * Decodes an image file at a bounded size and encodes it again for upload. Both entry points hand
 * ImageDecoder a function that maps the picture's own size to the wanted one, then pass the result
 * to `encode`. `resizeImage` ends in a JPEG, while `convertImage` looks at the pixels first to
 * choose between PNG and JPEG. A failure to decode or encode comes back as an empty optional.
 */
#include "Tesmora/analysis/ImageResizer.h"

#include "Tesmora/platform/ImageDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace {

// A bare view of the pixels is written: the writers would otherwise store the image's texts
// (from PNG text chunks or comments) and its colour profile.
std::optional<QByteArray> encode(const QImage &image, const char *format, int quality)
{
    // This constructor wraps the pixel memory without copying it, so `image` must outlive
    // `pixels`. The view carries no colour table, so callers must pass a direct-colour format, as
    // both here do.
    const QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(pixels))
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> jpeg(QImage image)
{
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32);
    return encode(image, "jpeg", ImageResizer::jpegQuality);
}

bool hasTransparentPixels(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    // Premultiplied or not, the alpha is the top byte: only other formats are copied.
    const bool direct =
        image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage argb = direct ? image : image.convertedTo(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // An alpha channel alone is not enough: a picture whose alpha is 255 throughout counts
            // as opaque.
            if (qAlpha(row[x]) != 255)
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> ImageResizer::resizeImage(const QString &filePath, double maxDimension)
{
    // The negated comparison also refuses NaN, which `maxDimension < 1` would let through.
    if (!(maxDimension >= 1))
        return std::nullopt;
    const QImage image =
        ImageDecoder::decode(filePath, [maxDimension](QSize size) { return ImageDecoder::fitted(size, maxDimension); });
    if (image.isNull())
        return std::nullopt;
    return jpeg(image);
}

QSize ImageResizer::convertedSize(QSize size)
{
    // Four bytes a pixel, as the decoder's readers count them.
    const double limitPixels = double(QImageReader::allocationLimit()) * 1024 * 1024 / 4;
    const double pixels = double(size.width()) * size.height();
    // A limit of 0 means no limit in Qt.
    if (limitPixels <= 0 || pixels <= limitPixels)
        return size;
    // The square root spreads the reduction over both sides. At a limit of 256 MB, 67108864 pixels
    // fit; a 16384 by 16384 picture has four times that, so the scale is 0.5 and the result 8192
    // by 8192.
    const double scale = std::sqrt(limitPixels / pixels);
    return { qMax(1, int(size.width() * scale)), qMax(1, int(size.height() * scale)) };
}

std::optional<ImageResizer::Encoded> ImageResizer::convertImage(const QString &filePath)
{
    QImage image = ImageDecoder::decode(filePath, &ImageResizer::convertedSize);
    if (image.isNull())
        return std::nullopt;
    if (hasTransparentPixels(image)) {
        image.convertTo(QImage::Format_ARGB32);
        std::optional<QByteArray> png = encode(image, "png", -1);
        if (!png)
            return std::nullopt;
        return Encoded { std::move(*png), QStringLiteral("image/png") };
    }
    std::optional<QByteArray> bytes = jpeg(std::move(image));
    if (!bytes)
        return std::nullopt;
    return Encoded { std::move(*bytes), QStringLiteral("image/jpeg") };
}
