#include "Tesmora/analysis/ImageResizer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace {

// The size whose longer side is `limit` (rounded down), keeping the aspect ratio; a size
// within the limit stays as it is.
QSize fittedSize(QSize size, double limit)
{
    const int longSide = qMax(size.width(), size.height());
    const int target = int(std::floor(limit));
    if (longSide <= target)
        return size;
    const double scale = double(target) / longSide;
    if (size.width() >= size.height())
        return { target, qMax(1, int(std::lround(size.height() * scale))) };
    return { qMax(1, int(std::lround(size.width() * scale))), target };
}

bool isHeif(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(64);
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

QImage readWithQt(const QString &filePath, double limit)
{
    QImageReader reader(filePath);
    // The stored size is the one before the orientation is applied; scaling keeps the aspect
    // ratio, so fitting it fits the upright image too.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const QSize target = fittedSize(stored, limit);
        if (target != stored)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const QSize target = fittedSize(image.size(), limit);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage readWithLibheif(const QString &filePath, double limit)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context)
        return {};
    if (heif_context_read_from_file(context.get(), QFile::encodeName(filePath).constData(), nullptr).code
        != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, heif_image_handle_release);
    // libheif applies the rotation and mirroring of the file unless told otherwise.
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> decoded(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    const QImage view(plane, width, height, stride, QImage::Format_RGB888);
    const QSize target = fittedSize(view.size(), limit);
    // Both make a copy that outlives the decoded plane.
    if (target == view.size())
        return view.copy();
    return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

std::optional<QByteArray> ImageResizer::resizeImage(const QString &filePath, double maxDimension)
{
    if (!(maxDimension >= 1))
        return std::nullopt;
    QImage image = isHeif(filePath) ? readWithLibheif(filePath, maxDimension) : readWithQt(filePath, maxDimension);
    if (image.isNull())
        return std::nullopt;
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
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
