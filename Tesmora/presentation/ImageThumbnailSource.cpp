/*
 * Decodes an image to a size chosen to cover the requested square, then cuts out the centre; a
 * side of zero or less, or a failed decode, gives a null image.
 */
#include "Tesmora/presentation/ImageThumbnailSource.h"

#include "Tesmora/platform/ImageDecoder.h"

QImage ImageThumbnailSource::thumbnail(const QString &filePath, int pixelSide)
{
    if (pixelSide <= 0)
        return {};
    const QImage image = ImageDecoder::decode(
        filePath, [pixelSide](QSize size) { return ImageDecoder::covering(size, pixelSide); },
        ImageDecoder::Source::thumbnailWhenLargeEnough);
    if (image.isNull())
        return {};
    // A 300 by 200 image with side 200 loses 50 columns left and right.
    const QRect square((image.width() - pixelSide) / 2, (image.height() - pixelSide) / 2, pixelSide, pixelSide);
    return image.copy(square).convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}
