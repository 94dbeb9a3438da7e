#include "Tesmora/analysis/ImageResizer.h"

#include "Tesmora/platform/ImageDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

std::optional<QByteArray> ImageResizer::resizeImage(const QString &filePath, double maxDimension)
{
    if (!(maxDimension >= 1))
        return std::nullopt;
    QImage image =
        ImageDecoder::decode(filePath, [maxDimension](QSize size) { return ImageDecoder::fitted(size, maxDimension); });
    if (image.isNull())
        return std::nullopt;
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32);

    // A bare view of the pixels: the JPEG writer would otherwise store the image's texts (from
    // PNG text chunks or comments) and its colour profile.
    const QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(pixels))
        return std::nullopt;
    return bytes;
}
