#include "tests/support/ImageFixtures.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>

QImage ImageFixtures::quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    return image;
}

bool ImageFixtures::writeWithQt(const QString &path, const QImage &image, const char *format)
{
    QImageWriter writer(path, format);
    writer.setQuality(90);
    return writer.write(image);
}

bool ImageFixtures::writeJpeg(const QString &path, const QImage &image, int exifOrientation)
{
    if (!writeWithQt(path, image, "jpeg"))
        return false;
    if (exifOrientation == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray jpeg = file.readAll();
    file.close();

    // Big-endian TIFF with one IFD: Orientation (0x0112, SHORT) and ImageDescription (0x010E).
    const QByteArray description("GPS 48.85 2.35 secret\0", 22);
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    auto u16 = [&](int v) { tiff.append(char((v >> 8) & 0xff)).append(char(v & 0xff)); };
    auto u32 = [&](int v) {
        u16((v >> 16) & 0xffff);
        u16(v & 0xffff);
    };
    u16(2);
    u16(0x010E);
    u16(2);
    u32(int(description.size()));
    u32(8 + 2 + 2 * 12 + 4);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(exifOrientation);
    u16(0);
    u32(0);
    tiff.append(description);
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    QByteArray segment("\xff\xe1", 2);
    const int length = int(app1.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
    jpeg.insert(2, segment);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(jpeg) == jpeg.size();
}

bool ImageFixtures::writeHeic(const QString &path, const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_image *image = nullptr;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, 80);
        ok = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
            == heif_error_Ok;
    }
    if (ok)
        ok = heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width() * 3));
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    }
    if (ok)
        ok = heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

QList<int> ImageFixtures::jpegMarkers(const QByteArray &jpeg)
{
    QList<int> markers;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        markers.append(marker);
        if (marker == 0xda)
            break;
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        at += 2 + length;
    }
    return markers;
}

bool ImageFixtures::near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) < 40 && std::abs(qGreen(actual) - expected.green()) < 40
        && std::abs(qBlue(actual) - expected.blue()) < 40;
}
