#include "tests/support/ImageFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>

#include <libheif/heif.h>

const char *ImageFixtures::name(Kind kind)
{
    switch (kind) {
    case Kind::jpeg: return "jpeg";
    case Kind::png: return "png";
    case Kind::webp: return "webp";
    case Kind::heic: return "heic";
    }
    return "";
}

QImage ImageFixtures::picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) * 37) & 0xff));
    return image;
}

static bool writeHeic(const QString &path, const QImage &source, const Exiv2::ExifData &exif, const Exiv2::XmpData &xmp)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        return false;
    const auto releaseEncoder = qScopeGuard([&] { heif_encoder_release(encoder); });
    heif_encoder_set_lossy_quality(encoder, 80);

    heif_image *image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
        != heif_error_Ok)
        return false;
    const auto releaseImage = qScopeGuard([&] { heif_image_release(image); });
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);

    heif_image_handle *handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code != heif_error_Ok)
        return false;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        if (heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size())).code != heif_error_Ok)
            return false;
    }
    if (!xmp.empty()) {
        std::string packet;
        Exiv2::XmpParser::encode(packet, xmp);
        if (heif_context_add_XMP_metadata(context, handle, packet.data(), int(packet.size())).code != heif_error_Ok)
            return false;
    }
    return heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
}

bool ImageFixtures::write(const QString &path, Kind kind, const Exiv2::ExifData &exif, const Exiv2::XmpData &xmp)
{
    if (kind == Kind::heic)
        return writeHeic(path, picture(), exif, xmp);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, name(kind));
    writer.setQuality(kind == Kind::webp ? 100 : 90);
    if (!writer.write(picture()) || !writeAll(path, bytes))
        return false;
    if (exif.empty() && xmp.empty())
        return true;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        image->readMetadata();
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

QByteArray ImageFixtures::gif()
{
    return QByteArray::fromHex(
        "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
}

static QImage decodeHeic(const QString &path)
{
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    heif_image_handle *handle = nullptr;
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok
        || heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return {};
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    heif_image *image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return {};
    const auto releaseImage = qScopeGuard([&] { heif_image_release(image); });
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    QImage decoded(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        memcpy(decoded.scanLine(y), plane + y * stride, size_t(width) * 3);
    return decoded;
}

QImage ImageFixtures::decode(const QString &path)
{
    const QByteArray head = readAll(path).left(12);
    if (head.mid(4, 4) == "ftyp")
        return decodeHeic(path);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

QJsonObject ImageFixtures::exiftoolTags(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-G1"), QStringLiteral("-a"), QStringLiteral("--"),
            path });
    if (!process.waitForFinished(60000))
        return {};
    const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

QByteArray ImageFixtures::readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ImageFixtures::writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
