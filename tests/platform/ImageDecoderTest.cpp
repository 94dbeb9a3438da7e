#include "Tesmora/platform/ImageDecoder.h"

#include "tests/support/ImageFixtures.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

QSize asStored(QSize size)
{
    return size;
}

// A half-transparent band across the middle of the quadrants, so alpha shows.
QImage withAlphaBand(int width, int height)
{
    QImage image = ImageFixtures::quadrants(width, height).convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, height * 3 / 8, width, height / 4, QColor(255, 255, 0, 128));
    return image;
}

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    }
    return largest;
}

// An animated WebP of plain frames, a tenth of a second each.
bool writeAnimatedWebp(const QString &path, const QList<QColor> &frames, QSize size)
{
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        return false;
    std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(size.width(), size.height(), &options), WebPAnimEncoderDelete);
    WebPConfig config;
    if (!encoder || !WebPConfigInit(&config))
        return false;
    config.lossless = 1;
    int timestamp = 0;
    for (const QColor &colour : frames) {
        QImage frame(size, QImage::Format_ARGB32);
        frame.fill(colour);
        WebPPicture picture;
        if (!WebPPictureInit(&picture))
            return false;
        picture.use_argb = 1;
        picture.width = size.width();
        picture.height = size.height();
        const bool added = WebPPictureImportBGRA(&picture, frame.constBits(), int(frame.bytesPerLine()))
            && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added)
            return false;
        timestamp += 100;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)
        || !WebPAnimEncoderAssemble(encoder.get(), &assembled))
        return false;
    const QByteArray bytes(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return ImageFixtures::writeAll(path, bytes);
}

} // namespace

TEST(ImageDecoder, ReadsStillWebpAndDeepOrInterlacedPngAsQtsOwnReaderDoesAtFullSize)
{
    QTemporaryDir dir;
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const auto webp = [](bool lossless, QByteArray profile = {}) {
        return [lossless, profile](const QString &path, const QImage &image) {
            return ImageFixtures::writeWebp(path, image, lossless, profile);
        };
    };
    const auto png = [](QImage::Format format, std::optional<QColorSpace> space = {}, bool interlaced = false) {
        return [format, space, interlaced](const QString &path, const QImage &image) {
            QImage converted = image.convertToFormat(format);
            if (space)
                converted.setColorSpace(*space);
            return interlaced ? ImageFixtures::writeInterlacedPng(path, converted)
                              : ImageFixtures::writeWithQt(path, converted, "png");
        };
    };
    struct Case {
        const char *name;
        QImage image;
        std::function<bool(const QString &, const QImage &)> write;
    };
    const Case cases[] = {
        { "photo.webp", ImageFixtures::picture(300, 200), webp(false) },
        { "cutout.webp", withAlphaBand(240, 160), webp(true) },
        { "wide-gamut.webp", ImageFixtures::picture(200, 300), webp(false, adobe) },
        { "film.png", ImageFixtures::picture(300, 200), png(QImage::Format_RGBX64) },
        { "cutout.png", withAlphaBand(240, 160), png(QImage::Format_RGBA64) },
        { "print.png", ImageFixtures::picture(200, 300), png(QImage::Format_Grayscale16) },
        { "wide-gamut.png", ImageFixtures::picture(200, 300), png(QImage::Format_RGBX64, QColorSpace::AdobeRgb) },
        { "linear.png", ImageFixtures::picture(200, 300),
            png(QImage::Format_RGBX64, QColorSpace(QColorSpace::Primaries::SRgb, 1.8f)) },
        // Odd sizes, so that the last columns and rows of each pass are partial.
        { "adam7.png", ImageFixtures::picture(301, 203), png(QImage::Format_RGB32, {}, true) },
        { "adam7-cutout.png", withAlphaBand(241, 161), png(QImage::Format_ARGB32, {}, true) },
        { "adam7-film.png", ImageFixtures::picture(203, 301), png(QImage::Format_RGBX64, {}, true) },
        { "adam7-wide-gamut.png", ImageFixtures::picture(203, 301),
            png(QImage::Format_RGB32, QColorSpace::AdobeRgb, true) },
        { "adam7-tiny.png", ImageFixtures::picture(3, 2), png(QImage::Format_RGB32, {}, true) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.write(path, c.image));
        QImage qt = QImageReader(path).read();
        ASSERT_FALSE(qt.isNull());
        if (qt.colorSpace().isValid())
            qt.convertToColorSpace(QColorSpace::SRgb);

        const QImage ours = ImageDecoder::decode(path, asStored);
        ASSERT_EQ(ours.size(), c.image.size());
        EXPECT_EQ(ours.hasAlphaChannel(), qt.hasAlphaChannel());
        EXPECT_LE(largestDifference(ours, qt), 2);
    }
}

TEST(ImageDecoder, AppliesAWebpColourProfile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide-gamut.webp"));
    const QColor stored(40, 170, 60);
    QImage plain(64, 64, QImage::Format_RGB32);
    plain.fill(stored);
    ASSERT_TRUE(ImageFixtures::writeWebp(path, plain, true, QColorSpace(QColorSpace::AdobeRgb).iccProfile()));
    const QColor expected =
        QColorSpace(QColorSpace::AdobeRgb).transformationToColorSpace(QColorSpace::SRgb).map(stored);
    ASSERT_GT(std::abs(expected.red() - stored.red()) + std::abs(expected.green() - stored.green()), 20)
        << "the profile changes the colour visibly";

    for (const QSize size : { QSize(64, 64), QSize(16, 16) }) {
        const QImage image = ImageDecoder::decode(path, [size](QSize) { return size; });
        ASSERT_EQ(image.size(), size);
        const QColor got = image.pixelColor(size.width() / 2, size.height() / 2);
        EXPECT_LE(std::abs(got.red() - expected.red()), 2) << qPrintable(got.name());
        EXPECT_LE(std::abs(got.green() - expected.green()), 2) << qPrintable(got.name());
        EXPECT_LE(std::abs(got.blue() - expected.blue()), 2) << qPrintable(got.name());
    }
}

TEST(ImageDecoder, ScalesWebpAndDeepPngWhileDecodingYetKeepsTheAllocationLimitForTheResult)
{
    QTemporaryDir dir;
    const QString webp = dir.filePath(QStringLiteral("scan.webp"));
    ASSERT_TRUE(ImageFixtures::writeWebp(webp, ImageFixtures::quadrants(3000, 2000)));
    const QString png = dir.filePath(QStringLiteral("scan.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(
        png, ImageFixtures::quadrants(3000, 2000).convertToFormat(QImage::Format_RGBX64), "png"));
    const int limit = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
    // In MB: the full picture needs about 23 at 4 bytes a pixel; 2400 x 1600 fits.
    QImageReader::setAllocationLimit(16);

    for (const QString &path : { webp, png }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(ImageDecoder::decode(path, asStored).isNull());
        for (const int side : { 1500, 2400 }) {
            const QImage reduced =
                ImageDecoder::decode(path, [side](QSize size) { return ImageDecoder::fitted(size, side); });
            ASSERT_EQ(reduced.size(), QSize(side, side * 2 / 3));
            const int x = side / 2;
            const int y = side / 3;
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x - 10, y - 10), Qt::red));
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x + 10, y - 10), Qt::blue));
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x - 10, y + 10), Qt::blue));
        }
    }
}

TEST(ImageDecoder, ReducesAnInterlacedPngPastTheAllocationLimitAsItsPlainTwin)
{
    QTemporaryDir dir;
    // The plain 16-bit file takes the row reader that sums blocks as it goes; the interlaced ones
    // must come out the same, whichever sums they keep (16 bits for small blocks, 32 for large).
    const QImage pattern = ImageFixtures::picture(3001, 2003);
    const QImage cutout = withAlphaBand(3001, 2003);
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    const QString plainCutout = dir.filePath(QStringLiteral("plain-cutout.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(plain, pattern.convertToFormat(QImage::Format_RGBX64), "png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(plainCutout, cutout.convertToFormat(QImage::Format_RGBA64), "png"));
    struct Case {
        const char *name;
        QImage image;
        const QString &twin;
    };
    const Case cases[] = {
        { "adam7.png", pattern, plain },
        { "adam7-deep.png", pattern.convertToFormat(QImage::Format_RGBX64), plain },
        { "adam7-cutout.png", cutout, plainCutout },
        { "adam7-deep-cutout.png", cutout.convertToFormat(QImage::Format_RGBA64), plainCutout },
    };
    const int limit = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
    // In MB: the whole picture needs 24 at 4 bytes a pixel.
    QImageReader::setAllocationLimit(16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(ImageFixtures::writeInterlacedPng(path, c.image));
        EXPECT_TRUE(ImageDecoder::decode(path, asStored).isNull());
        for (const int side : { 2400, 1500, 700, 100 }) {
            SCOPED_TRACE(side);
            const auto sizing = [side](QSize size) { return ImageDecoder::fitted(size, side); };
            const QImage ours = ImageDecoder::decode(path, sizing);
            const QImage reference = ImageDecoder::decode(c.twin, sizing);
            ASSERT_FALSE(reference.isNull());
            ASSERT_EQ(ours.size(), reference.size());
            EXPECT_EQ(ours.hasAlphaChannel(), reference.hasAlphaChannel());
            EXPECT_LE(largestDifference(ours, reference), 1);
        }
    }
}

TEST(ImageDecoder, ReadsTheFirstFrameOfAnAnimatedWebp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("moving.webp"));
    ASSERT_TRUE(writeAnimatedWebp(path, { Qt::red, Qt::blue, Qt::green }, { 120, 80 }));
    const QImage image = ImageDecoder::decode(path, [](QSize size) { return ImageDecoder::fitted(size, 60); });
    ASSERT_EQ(image.size(), QSize(60, 40));
    EXPECT_TRUE(ImageFixtures::near(image.pixel(30, 20), Qt::red));
}
