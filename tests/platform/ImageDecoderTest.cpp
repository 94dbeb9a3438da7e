/*
 * Writes WebP, PNG and HEIC pictures to a temporary directory, decodes them with
 * ImageDecoder::decode and compares the result with Qt's reader, a plain twin, the source picture
 * or known colours. A sizing callback runs through the tests: decode hands it the picture's
 * upright size and returns an image of the size it answers, or a null image on refusal. HEIC files
 * and PNGs with oversized chunks also go through the thumbnail, the preview, and either the
 * resizer or an upload to a fake service. Two tests lower QImageReader's process-wide allocation
 * limit and restore it through a scope guard.
 */
#include "Tesmora/platform/ImageDecoder.h"

#include "Tesmora/analysis/GeminiManager.h"
#include "Tesmora/analysis/ImageResizer.h"
#include "Tesmora/engine/metadata/MetadataReader.h"
#include "Tesmora/presentation/ImageThumbnailSource.h"
#include "Tesmora/queue/ImagePreviewPopover.h"

#include "tests/support/FakeGeminiService.h"
#include "tests/support/HeifFixtures.h"
#include "tests/support/ImageFixtures.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// A sizing callback that answers with the size it is given, so nothing is reduced. The tests use
// it to compare whole pictures, and to show that a file is refused at its own size.
QSize asStored(QSize size)
{
    return size;
}

// A half-transparent band across the middle of the quadrants, so alpha shows.
QImage withAlphaBand(int width, int height)
{
    QImage image = ImageFixtures::quadrants(width, height).convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    // Source mode replaces the pixels, alpha included. The default mode would blend the yellow
    // over the opaque quadrants and leave an alpha of 255, so the picture would no longer test
    // transparency.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // At 240 x 160 the band starts at row 60 and is 40 rows high: rows 60 to 99, centred on row
    // 80.
    painter.fillRect(0, height * 3 / 8, width, height / 4, QColor(255, 255, 0, 128));
    return image;
}

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // One common format lets 16-bit, grey and opaque pictures be compared in 8-bit channels that
    // are not premultiplied. The loops run over the first picture's size, so the caller settles
    // first that the sizes agree; a null first picture gives 0, which reads as a perfect match.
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

// An animated WebP of the frames (of one size), a tenth of a second each; `exif`, when given,
// in an EXIF chunk.
bool writeAnimatedWebp(const QString &path, const QList<QImage> &frames, const QByteArray &exif = {})
{
    if (frames.isEmpty())
        return false;
    const QSize size = frames.front().size();
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        return false;
    // Held with its own deleter, so that the early returns below release the encoder. A failed
    // creation leaves it null, which the next check catches.
    std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(size.width(), size.height(), &options), WebPAnimEncoderDelete);
    WebPConfig config;
    if (!encoder || !WebPConfigInit(&config))
        return false;
    // Lossless, so that the colours of opaque frames come back unchanged and a test can hold them
    // to a difference of 1.
    config.lossless = 1;
    int timestamp = 0;
    for (const QImage &image : frames) {
        const QImage frame = image.convertToFormat(QImage::Format_ARGB32);
        WebPPicture picture;
        if (frame.size() != size || !WebPPictureInit(&picture))
            return false;
        // Set ahead of the import, which then fills the ARGB buffer that lossless coding works
        // from, instead of converting to YUV.
        picture.use_argb = 1;
        picture.width = size.width();
        picture.height = size.height();
        // Format_ARGB32 keeps a pixel as one 32-bit number, which a little-endian machine lays out
        // as blue, green, red, alpha: the order this import reads.
        const bool added = WebPPictureImportBGRA(&picture, frame.constBits(), int(frame.bytesPerLine()))
            && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        // Freed before the outcome is looked at, so a frame that fails to import or to be added
        // leaks nothing.
        WebPPictureFree(&picture);
        if (!added)
            return false;
        timestamp += 100;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    // Captures the variable and not the buffer, so it clears whatever `assembled` holds on
    // leaving: the encoder's output, or the version with EXIF that replaces it.
    const auto clear = qScopeGuard([&] { WebPDataClear(&assembled); });
    // The call without a frame ends the animation and gives the last frame its length: three
    // frames start at 0, 100 and 200 ms, and the closing timestamp of 300 makes the third last 100
    // ms like the others.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)
        || !WebPAnimEncoderAssemble(encoder.get(), &assembled))
        return false;
    if (!exif.isEmpty()) {
        // The 1 makes the mux keep its own copy of the bytes, so it does not depend on `assembled`
        // staying as it is.
        std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&assembled, 1), WebPMuxDelete);
        const WebPData chunk { reinterpret_cast<const uint8_t *>(exif.constData()), size_t(exif.size()) };
        WebPData withExif;
        WebPDataInit(&withExif);
        if (!mux || WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 1) != WEBP_MUX_OK
            || WebPMuxAssemble(mux.get(), &withExif) != WEBP_MUX_OK)
            return false;
        // The old buffer goes first, then `assembled` takes over the new one. `withExif` must not
        // be cleared as well, or the guard would free the same bytes a second time.
        WebPDataClear(&assembled);
        assembled = withExif;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
    return ImageFixtures::writeAll(path, bytes);
}

QImage plain(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Each picture is written once and read twice, by Qt and by ImageDecoder, and the two results are
// compared in sRGB. Both must agree on having an alpha channel too, so an opaque picture may not
// come back with one merely because it was stored deep.
TEST(ImageDecoder, ReadsStillWebpAndDeepOrInterlacedPngAsQtsOwnReaderDoesAtFullSize)
{
    QTemporaryDir dir;
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // A factory for writers, so that the table can call all formats alike. The settings are
    // captured by value because the outer lambda's parameters are gone by the time the writer
    // runs.
    const auto webp = [](bool lossless, QByteArray profile = {}) {
        return [lossless, profile](const QString &path, const QImage &image) {
            return ImageFixtures::writeWebp(path, image, lossless, profile);
        };
    };
    const auto png = [](QImage::Format format, std::optional<QColorSpace> space = {}, bool interlaced = false) {
        return [format, space, interlaced](const QString &path, const QImage &image) {
            QImage converted = image.convertToFormat(format);
            // Attaching a colour space leaves the numbers alone and changes what they mean, so the
            // file carries a profile that the reader has to apply to get the right sRGB colours.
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
    // The 3 x 2 picture leaves Adam7 passes empty: passes 1, 4 and 6 bring one pixel each and pass
    // 7 the whole second row, while passes 2, 3 and 5 start beyond the edge and bring none. A
    // reader that expects data in all seven would lose its place.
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
        // A picture without a colour space stays as Qt read it, as there is nothing to convert
        // from.
        if (qt.colorSpace().isValid())
            qt.convertToColorSpace(QColorSpace::SRgb);

        const QImage ours = ImageDecoder::decode(path, asStored);
        ASSERT_EQ(ours.size(), c.image.size());
        EXPECT_EQ(ours.hasAlphaChannel(), qt.hasAlphaChannel());
        // Two levels leave room for different rounding in the profile conversion and in the step
        // from 16 to 8 bits.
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
    // Lossless and of one flat colour, so neither coding loss nor scaling moves the value: what
    // differs from the stored colour comes from the profile.
    ASSERT_TRUE(ImageFixtures::writeWebp(path, plain, true, QColorSpace(QColorSpace::AdobeRgb).iccProfile()));
    const QColor expected =
        QColorSpace(QColorSpace::AdobeRgb).transformationToColorSpace(QColorSpace::SRgb).map(stored);
    // Without this margin the test could pass for a decoder that ignores the profile, as the
    // checks below tolerate 2 levels in each channel.
    ASSERT_GT(std::abs(expected.red() - stored.red()) + std::abs(expected.green() - stored.green()), 20)
        << "the profile changes the colour visibly";

    // Once whole and once at a quarter of each side, because the profile has to be applied whether
    // or not the picture is reduced. A flat colour averages to itself, so the same value is
    // expected both times.
    for (const QSize size : { QSize(64, 64), QSize(16, 16) }) {
        const QImage image = ImageDecoder::decode(path, [size](QSize) { return size; });
        ASSERT_EQ(image.size(), size);
        const QColor got = image.pixelColor(size.width() / 2, size.height() / 2);
        EXPECT_LE(std::abs(got.red() - expected.red()), 2) << qPrintable(got.name());
        EXPECT_LE(std::abs(got.green() - expected.green()), 2) << qPrintable(got.name());
        EXPECT_LE(std::abs(got.blue() - expected.blue()), 2) << qPrintable(got.name());
    }
}

// Under a limit of 16, the full 3000 x 2000 must fail while both reductions succeed, the larger
// taking 2400 x 1600 x 4 bytes, about 14.6 MiB. The limit thus counts for the picture handed back,
// not for the size stated in the file.
TEST(ImageDecoder, ScalesWebpAndDeepPngWhileDecodingYetKeepsTheAllocationLimitForTheResult)
{
    QTemporaryDir dir;
    const QString webp = dir.filePath(QStringLiteral("scan.webp"));
    ASSERT_TRUE(ImageFixtures::writeWebp(webp, ImageFixtures::quadrants(3000, 2000)));
    const QString png = dir.filePath(QStringLiteral("scan.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(
        png, ImageFixtures::quadrants(3000, 2000).convertToFormat(QImage::Format_RGBX64), "png"));
    // The limit belongs to the process, not to one reader. The guard restores it even when an
    // ASSERT leaves the test early; otherwise later tests in the same run would decode under the
    // small limit.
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
            // The centre of the reduced picture, where the quadrants meet: (750, 500) at 1500 x
            // 1000. Samples 10 pixels away from it catch a mirrored or displaced picture, yet stay
            // clear of the edge that scaling blurs.
            const int x = side / 2;
            const int y = side / 3;
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x - 10, y - 10), Qt::red));
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x + 10, y - 10), Qt::blue));
            EXPECT_TRUE(ImageFixtures::near(reduced.pixel(x - 10, y + 10), Qt::blue));
        }
    }
}

// Adam7 spreads the pixels of one area over up to seven passes, so a reduced pixel may be complete
// only after the last of them, while the plain twin has it once its few rows are read. Both ways
// must come to the same averages, give or take 1 for rounding.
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
        // Refers to one of the two paths above, which are declared before the table and so outlive
        // it.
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
        // From a width of 3001 these are reductions by about 1.25, 2, 4.3 and 30, so both hardly
        // reduced pictures and large blocks are covered.
        for (const int side : { 2400, 1500, 700, 100 }) {
            SCOPED_TRACE(side);
            const auto sizing = [side](QSize size) { return ImageDecoder::fitted(size, side); };
            const QImage ours = ImageDecoder::decode(path, sizing);
            const QImage reference = ImageDecoder::decode(c.twin, sizing);
            // Needed ahead of the comparisons: two null pictures have equal sizes and a difference
            // of 0, so the case would pass if both decodes failed.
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
    const QSize size(120, 80);
    // The frames differ over their whole area, so a later frame, or a mix of several, would show
    // at the one pixel tested. Fitting 120 x 80 into 60 gives 60 x 40, whose centre is (30, 20).
    ASSERT_TRUE(writeAnimatedWebp(path, { plain(Qt::red, size), plain(Qt::blue, size), plain(Qt::green, size) }));
    const QImage image = ImageDecoder::decode(path, [](QSize size) { return ImageDecoder::fitted(size, 60); });
    ASSERT_EQ(image.size(), QSize(60, 40));
    EXPECT_TRUE(ImageFixtures::near(image.pixel(30, 20), Qt::red));
}

namespace {

// The stored pixels of a picture whose EXIF orientation turns them into `upright`, by the tag's
// own definition of where the stored first row and column are seen.
QImage storedFrom(const QImage &upright, int orientation)
{
    // Orientations 5 to 8 exchange the sides. For an upright 48 x 30 and orientation 6 the stored
    // picture is 30 x 48: its first pixel (0, 0) is seen at (47, 0), the top right, and its last,
    // (29, 47), at (0, 29), the bottom left.
    const bool across = orientation >= 5;
    const int w = across ? upright.height() : upright.width();
    const int h = across ? upright.width() : upright.height();
    QImage stored(w, h, upright.format());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int W = upright.width();
            const int H = upright.height();
            QPoint seen;
            switch (orientation) {
            case 2: seen = { W - 1 - x, y }; break;     // row 0 at the top, column 0 at the right
            case 3: seen = { W - 1 - x, H - 1 - y }; break; // bottom, right
            case 4: seen = { x, H - 1 - y }; break;     // bottom, left
            case 5: seen = { y, x }; break;             // row 0 on the left, column 0 at the top
            case 6: seen = { W - 1 - y, x }; break;     // right, top
            case 7: seen = { W - 1 - y, H - 1 - x }; break; // right, bottom
            case 8: seen = { y, H - 1 - x }; break;     // left, bottom
            default: seen = { x, y }; break;
            }
            // A new QImage is not initialised. Each orientation maps the stored pixels one to one
            // onto the upright ones, so the loops fill all of it and lose nothing.
            stored.setPixelColor(x, y, upright.pixelColor(seen));
        }
    }
    return stored;
}

} // namespace

// A round trip: storedFrom lays the pixels out as a turned camera would, the EXIF block says how,
// and decoding has to arrive at `upright` again for all eight values. Orientation 1 is the
// control, where nothing may be turned.
TEST(ImageDecoder, TurnsPngAndStillOrAnimatedWebpByTheOrientationOfTheirExif)
{
    QTemporaryDir dir;
    // Asymmetric every way: red grows to the right, green downwards.
    const QImage upright = ImageFixtures::picture(48, 30);
    const auto png = [](QImage::Format format, bool interlaced) {
        return [format, interlaced](const QString &path, const QImage &image, const QByteArray &exif) {
            ImageFixtures::PngOptions options;
            options.interlaced = interlaced;
            options.exif = exif;
            return ImageFixtures::writePng(path, image.convertToFormat(format), options);
        };
    };
    // Lossless, as the decoded picture is held to a difference of 1 and lossy coding would hide
    // small errors of position in its own noise.
    const auto webp = [](const QString &path, const QImage &image, const QByteArray &exif) {
        return ImageFixtures::writeWebp(path, image, true, {}, exif);
    };
    // Its first frame is the picture; Qt's reader decodes it, the orientation is still ours.
    const auto animated = [](const QString &path, const QImage &image, const QByteArray &exif) {
        return writeAnimatedWebp(path, { image, plain(Qt::green, image.size()) }, exif);
    };
    struct Case {
        const char *name;
        std::function<bool(const QString &, const QImage &, const QByteArray &)> write;
        bool littleEndian;
        // Some writers put a WebP's block behind the JPEG segment's "Exif\0\0".
        bool prefixed;
    };
    // Both byte orders occur among the PNGs and among the WebPs, because an EXIF block declares
    // its own order and the orientation has to be read correctly from either.
    const Case cases[] = {
        { "8-bit.png", png(QImage::Format_RGB32, false), false, false },
        { "16-bit.png", png(QImage::Format_RGBX64, false), true, false },
        { "interlaced.png", png(QImage::Format_RGB32, true), false, false },
        { "lossless.webp", webp, true, false },
        { "prefixed.webp", webp, false, true },
        { "animated.webp", animated, true, false },
    };
    for (const Case &c : cases) {
        for (const int orientation : { 1, 2, 3, 4, 5, 6, 7, 8 }) {
            SCOPED_TRACE(std::string(c.name) + " turned " + std::to_string(orientation));
            const QString path = dir.filePath(QString::number(orientation) + QLatin1Char('-') + QLatin1String(c.name));
            QByteArray exif = ImageFixtures::exifOrientationBlock(orientation, c.littleEndian);
            // The length of 6 is spelled out because the prefix ends in two null bytes, which a
            // conversion from a plain C string would drop.
            if (c.prefixed)
                exif.prepend(QByteArray("Exif\0\0", 6));
            ASSERT_TRUE(c.write(path, storedFrom(upright, orientation), exif));

            const QImage whole = ImageDecoder::decode(path, asStored);
            ASSERT_EQ(whole.size(), upright.size());
            EXPECT_LE(largestDifference(whole, upright), 1);
            // The size asked is the upright one's.
            const QImage reduced =
                ImageDecoder::decode(path, [](QSize size) { return ImageDecoder::fitted(size, 24); });
            // Had decode offered the stored size for orientations 5 to 8, the callback would have
            // seen 30 x 48 and answered 15 x 24.
            EXPECT_EQ(reduced.size(), QSize(24, 15));
        }
    }
}

// A reader may shrink by whole blocks while it reads and scale the rest afterwards. This test
// bounds the first step: blocks larger than the ratio asked for would lose detail that the later
// scaling cannot bring back.
TEST(ImageDecoder, ReducesADeepOrInterlacedPngNoFurtherThanTheSizeAsked)
{
    QTemporaryDir dir;
    const auto write = [](QImage::Format format, bool interlaced) {
        return [format, interlaced](const QString &path, const QImage &image) {
            ImageFixtures::PngOptions options;
            options.interlaced = interlaced;
            return ImageFixtures::writePng(path, image.convertToFormat(format), options);
        };
    };
    struct Kind {
        const char *name;
        std::function<bool(const QString &, const QImage &)> write;
    };
    const Kind kinds[] = {
        { "16-bit.png", write(QImage::Format_RGBX64, false) },
        { "interlaced.png", write(QImage::Format_RGB32, true) },
        { "16-bit-interlaced.png", write(QImage::Format_RGBX64, true) },
    };
    struct Size {
        int cell;
        ImageDecoder::Sizing sizing;
        QSize expected;
    };
    // A checkerboard whose cells are as wide as the reduction, so that each pixel asked for is one
    // cell: reduced any further and scaled back up, black and white turn grey. For a ratio that is
    // not whole (2.4), cells that a block of 2 keeps whole and one of 3 would cut through.
    const Size sizes[] = {
        { 2, [](QSize size) { return ImageDecoder::fitted(size, 600); }, { 600, 420 } },
        { 3, [](QSize size) { return ImageDecoder::fitted(size, 400); }, { 400, 280 } },
        { 4, [](QSize size) { return ImageDecoder::covering(size, 210); }, { 300, 210 } },
        { 4, [](QSize size) { return ImageDecoder::fitted(size, 500); }, { 500, 350 } },
        { 6, [](QSize size) { return ImageDecoder::fitted(size, 500); }, { 500, 350 } },
    };
    for (const Kind &kind : kinds) {
        for (const Size &size : sizes) {
            SCOPED_TRACE(std::string(kind.name) + " in cells of " + std::to_string(size.cell) + " to "
                + std::to_string(size.expected.width()));
            QImage board(1200, 840, QImage::Format_RGB32);
            // The parity of the cell's column plus its row picks the colour. With cells of 4,
            // pixel (5, 1) lies in cell (1, 0) and is white, (5, 5) in cell (1, 1) and is black. A
            // block of 3 over columns 3 to 5 would mix two cells, while blocks of 2 stay within
            // one.
            for (int y = 0; y < board.height(); ++y)
                for (int x = 0; x < board.width(); ++x)
                    board.setPixel(x, y, (x / size.cell + y / size.cell) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            // Cell and width both go into the name, since cells of 4 are used twice, for widths of
            // 300 and 500.
            const QString path = dir.filePath(QString::number(size.cell) + QLatin1Char('-')
                + QString::number(size.expected.width()) + QLatin1Char('-') + QLatin1String(kind.name));
            ASSERT_TRUE(kind.write(path, board));

            const QImage ours = ImageDecoder::decode(path, size.sizing);
            ASSERT_EQ(ours.size(), size.expected);
            // The reference is scaled from the full board in one step, so detail lost in an
            // intermediate picture shows as a difference.
            const QImage sharp =
                board.scaled(size.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LE(largestDifference(ours, sharp), 2);
            // Holds when one result pixel stands for one cell, as with 1200 / 4 = 300; the two
            // cases at 500 are left out. Neighbours must then be pure black and white: 0 ^ 255 is
            // 255, while two equal greys give 0.
            if (board.width() / size.cell == size.expected.width()) {
                EXPECT_EQ(qRed(ours.pixel(10, 10)) ^ qRed(ours.pixel(11, 10)), 255);
            }
        }
    }
}

// A colour key names one colour that counts as transparent in a file without an alpha channel. The
// decoded picture must therefore gain alpha although the format written has none.
TEST(ImageDecoder, KeepsATransparentColourKeyOfADeepOrInterlacedPng)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QImage::Format format;
        bool interlaced;
    };
    const Case cases[] = {
        { "16-bit.png", QImage::Format_RGBX64, false },
        { "interlaced.png", QImage::Format_RGB32, true },
        { "16-bit-interlaced.png", QImage::Format_RGBX64, true },
    };
    // The red quadrant is the key. (Qt's own reader gets a 16-bit file's colours wrong beside a
    // key, so the reference is the picture itself.)
    const QImage picture = ImageFixtures::quadrants(301, 201);
    QImage expected = picture.convertToFormat(QImage::Format_ARGB32);
    // Builds the reference by hand: pixels of exactly the key's red become fully transparent, the
    // others stay opaque.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (expected.pixel(x, y) == qRgb(255, 0, 0))
                expected.setPixel(x, y, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        ImageFixtures::PngOptions options;
        options.interlaced = c.interlaced;
        options.transparent = QColor(255, 0, 0);
        ASSERT_TRUE(ImageFixtures::writePng(path, picture.convertToFormat(c.format), options));

        const QImage whole = ImageDecoder::decode(path, asStored);
        ASSERT_EQ(whole.size(), picture.size());
        EXPECT_TRUE(whole.hasAlphaChannel());
        // Premultiplied, so that the colour of a transparent pixel does not count.
        EXPECT_LE(largestDifference(whole.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      expected.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
            1);
        // The key has to be matched before pixels are averaged, because a mean seldom equals the
        // key. At a width of 60 the samples lie at x = 15, inside the keyed quadrant, and x = 45,
        // in the opaque one opposite.
        for (const int side : { 150, 60 }) {
            SCOPED_TRACE(side);
            const QImage reduced =
                ImageDecoder::decode(path, [side](QSize size) { return ImageDecoder::fitted(size, side); });
            ASSERT_FALSE(reduced.isNull());
            EXPECT_TRUE(reduced.hasAlphaChannel());
            EXPECT_EQ(qAlpha(reduced.pixel(reduced.width() / 4, reduced.height() / 4)), 0);
            EXPECT_EQ(qAlpha(reduced.pixel(reduced.width() * 3 / 4, reduced.height() * 3 / 4)), 255);
        }
    }
}

namespace {

// The preview's state once its decode has ended.
ImagePreviewPopover::State previewState(const QString &path, QSize *imageSize = nullptr)
{
    // Declared before the preview, so that it is destroyed after it: the preview holds a pointer
    // to this widget.
    QWidget anchor;
    ImagePreviewPopover preview(QUrl::fromLocalFile(path), &anchor);
    QSignalSpy loaded(&preview, &ImagePreviewPopover::loaded);
    // Waits only while a decode is under way. A preview that settled in its constructor may send
    // no further signal, and the wait would then last its full 20 seconds. After a timeout the
    // state is still `loading`, which matches none of the states the tests expect.
    if (preview.state() == ImagePreviewPopover::State::loading)
        loaded.wait(20000);
    if (imageSize)
        *imageSize = preview.imageSize();
    return preview.state();
}

} // namespace

namespace {

// What the analysis of the file at `path` uploads to a Gemini stand-in; absent, with a failure
// reported, when it did not upload it once.
std::optional<FakeGeminiService::Call> uploadOf(const QString &path)
{
    FakeGeminiService fake;
    // The answer is queued before the request, because analyzeImage returns with the response and
    // leaves no moment in between to supply one.
    fake.enqueue(FakeGeminiService::answer(QJsonObject()));
    const auto response = GeminiManager::analyzeImage(fake.endpoint(), QUrl::fromLocalFile(path), QStringLiteral("key"),
        QStringLiteral("gemini-3.1-flash-lite"), QStringLiteral("Where and when?"), ProcessingMode::both, true);
    // EXPECT and not ASSERT, as a fatal assertion can be used only in a function returning void.
    // The early return below does its work, and the callers assert that there is a value.
    EXPECT_TRUE(response.ok()) << (response.ok() ? std::string() : response.error().description.toStdString());
    const std::vector<FakeGeminiService::Call> calls = fake.calls();
    EXPECT_EQ(calls.size(), 1u);
    if (!response.ok() || calls.size() != 1)
        return std::nullopt;
    return calls.front();
}

} // namespace

// All five files hold the same coded picture and differ in the brands they name, so all must give
// the same date, thumbnail, preview and upload. A reader that went by the first brand alone would
// part them.
TEST(ImageDecoder, AHeifNamingStructuralBrandsFirstOrAloneIsReadShownAndUploaded)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own.heic"));
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = "2019:07:14 10:30:00";
    ASSERT_TRUE(ImageFixtures::writeHeic(own, ImageFixtures::quadrants(640, 428), {}, exif));
    const QByteArray heic = ImageFixtures::readAll(own);
    // The file starts with its type box: four bytes of length, the four letters `ftyp`, then the
    // major brand at offset 8. This settles that the unaltered file names `heic` first, so that
    // the other cases really change something.
    ASSERT_EQ(heic.mid(8, 4), "heic");
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Other writers put "mif1" (a still picture) or "msf1" (a sequence) first, "heic" behind it,
    // or name no coding at all: libheif's own answer for those is only "maybe".
    const Case cases[] = {
        { "heic", heic },
        { "mif1", ImageFixtures::withMajorBrand(heic, "mif1") },
        { "msf1", ImageFixtures::withMajorBrand(heic, "msf1") },
        { "only mif1 and msf1", ImageFixtures::withBrands(heic, "mif1", { "mif1", "msf1", "miaf" }) },
        { "only msf1 and mif1", ImageFixtures::withBrands(heic, "msf1", { "msf1", "mif1", "miaf" }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = dir.filePath(
            QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".heic"));
        ASSERT_TRUE(ImageFixtures::writeAll(path, c.bytes));
        // Its metadata is read as a HEIF's, and so is its picture.
        const MetadataReader::Format format = MetadataReader::detectFormat(c.bytes.constData(), c.bytes.size());
        EXPECT_EQ(format, MetadataReader::Format::heif);
        const std::optional<CaptureTime> taken = MetadataReader::captureTime(c.bytes, format);
        EXPECT_EQ(taken ? taken->dateTime.toStdString() : "none", "2019:07:14 10:30:00");

        // The thumbnail is a square whatever the picture's proportions, so its size alone proves
        // little; the two opposite corners show that it holds the picture.
        const QImage thumbnail = ImageThumbnailSource().thumbnail(path, 100);
        ASSERT_EQ(thumbnail.size(), QSize(100, 100));
        EXPECT_TRUE(ImageFixtures::near(thumbnail.pixel(10, 10), Qt::red));
        EXPECT_TRUE(ImageFixtures::near(thumbnail.pixel(90, 90), Qt::blue));

        QSize shown;
        // The preview reports the dimensions of the picture itself, not those it is drawn at.
        EXPECT_EQ(previewState(path, &shown), ImagePreviewPopover::State::shown);
        EXPECT_EQ(shown, QSize(640, 428));

        const std::optional<FakeGeminiService::Call> call = uploadOf(path);
        ASSERT_TRUE(call);
        // JPEG shows that the file was decoded here and coded anew. A HEIC that cannot be decoded
        // goes out under its own type, which another test below relies on.
        EXPECT_EQ(call->mimeType, QStringLiteral("image/jpeg"));
        EXPECT_EQ(QImage::fromData(call->image, "jpeg").size(), QSize(640, 428));
    }
}

// The refusal has to come before the allocation. A null image alone does not show that, since
// reading on and failing late gives one too; the peak memory of the child process tells the two
// apart.
TEST(ImageDecoder, APngWhoseChunkClaimsMoreThanTheFileHoldsIsNotDecoded)
{
    QTemporaryDir dir;
    // Each would have libpng allocate a gigabyte before it finds the file too short; 8-bit files
    // go to Qt's reader, 16-bit ones to ours.
    for (const char *type : { "tEXt", "zTXt", "iTXt", "sPLT", "sCAL", "pCAL", "eXIf", "iCCP", "abCd" }) {
        for (const int depth : { 8, 16 }) {
            SCOPED_TRACE(std::string(type) + " at " + std::to_string(depth) + " bits");
            const QString path = dir.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(type)).arg(depth));
            const QByteArray bytes = ImageFixtures::pngClaimingHugeChunk(type, depth);
            // After the 8 bytes of signature and the 25 of the header chunk only 24 are left, far
            // fewer than the length claimed. The claim is thus contradicted by the file's size
            // alone.
            ASSERT_EQ(bytes.size(), 57);
            ASSERT_TRUE(ImageFixtures::writeAll(path, bytes));
            EXPECT_TRUE(ImageDecoder::decode(path, asStored).isNull());
            EXPECT_TRUE(ImageThumbnailSource().thumbnail(path, 100).isNull());
            EXPECT_EQ(previewState(path), ImagePreviewPopover::State::unavailable);
            EXPECT_FALSE(ImageResizer::resizeImage(path, 2048).has_value());

            // In a process of its own, to read the peak apart from this one's.
            QProcess child;
            // The child resizes the same file and prints two lines: what came of it, `nothing`
            // when there is no result, and then its peak memory in KiB.
            child.start(QStringLiteral(TESMORA_TEST_CHILD), { QStringLiteral("resize"), path, QStringLiteral("2048") });
            ASSERT_TRUE(child.waitForFinished(60000));
            const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
            ASSERT_EQ(lines.size(), 2) << child.readAllStandardError().toStdString();
            EXPECT_EQ(lines[0], "nothing");
            // The prefix is nine characters long, which is what mid(9) skips below. The division
            // rounds down, so 32767 KiB counts as 31 MiB and passes, while 32768 gives 32 and
            // fails.
            ASSERT_TRUE(lines[1].startsWith("peak-kib "));
#ifndef __SANITIZE_ADDRESS__
            // AddressSanitizer's shadow and allocator add to every peak: the plain build holds it.
            EXPECT_LT(lines[1].mid(9).toLong() / 1024, 32) << "peak resident memory of the child in MiB";
#endif
        }
    }
}

namespace {

// A HEIC's bytes with its `index`th "ispe" box stating another size.
QByteArray withStatedSize(QByteArray heic, QSize stated, int index = 0)
{
    // Finds the box by its type letters; index 0 is the first one, and index 4 steps over four
    // others. The new size is written over the old, so the length stays the same and offsets
    // stored elsewhere in the file still hold.
    qsizetype at = heic.indexOf("ispe");
    for (int i = 0; i < index && at >= 0; ++i)
        at = heic.indexOf("ispe", at + 4);
    // Too few boxes give an empty array, which the tests turn into a failure by checking that the
    // bytes are not empty.
    if (at < 0)
        return {};
    // Counted from the type letters, four bytes of type and four of version and flags come before
    // the width, and the height follows it. Both are big-endian: 512 is written as 0, 0, 2, 0.
    for (int i = 0; i < 4; ++i) {
        heic[at + 8 + i] = char(quint32(stated.width()) >> (24 - 8 * i));
        heic[at + 12 + i] = char(quint32(stated.height()) >> (24 - 8 * i));
    }
    return heic;
}

} // namespace

// The header promises a small picture while the coded data holds a larger one, so a check of the
// stated size alone would let the large one through. By the allowance below, 67 x 45 permits 192 x
// 128, a tile stated as 64 permits 128, and a canvas stated as 100 permits 192, all of them
// exceeded here.
TEST(ImageDecoder, AHeicCodingMorePixelsThanItsHeaderStatesIsNotDecoded)
{
    QTemporaryDir dir;
    // Coded 640 x 432: whole blocks, the last four rows cropped by the conformance window.
    const QString own = dir.filePath(QStringLiteral("own.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(own, ImageFixtures::quadrants(640, 428)));
    const QByteArray heic = ImageFixtures::readAll(own);
    const QString data = QStringLiteral(TESMORA_TEST_DATA_DIR);
    struct Case {
        const char *name;
        QByteArray bytes;
        // The type follows the brands: a file that names `heic` goes out as that, one with only
        // the structural brands as the general `image/heif`.
        const char *sentAs = "image/heic";
    };
    // Beyond a side rounded up to 64 and one block more: 512 allows 576, 320 allows 384.
    const Case cases[] = {
        { "8192x4320-stated-67x45.heic", ImageFixtures::readAll(data + "/hostile/heic-coded-8192x4320-stated-67x45.heic") },
        // Its configuration states 64 x 64; the sizes that count come in front of its data.
        { "in-band-sps-8192x4320-stated-67x45.heic",
            ImageFixtures::readAll(data + "/hostile/heic-in-band-sps-8192x4320-stated-67x45.heic") },
        { "grid-tile-coded-256-stated-64.heic",
            ImageFixtures::readAll(data + "/hostile/heic-grid-tile-coded-256-stated-64.heic") },
        // The grid's own canvas of 500 x 400, stated as 100 x 100 (its four tiles' come first).
        { "grid-canvas-500x400-stated-100.heic",
            withStatedSize(ImageFixtures::readAll(data + "/made/heic-grid-2x2.heic"), { 100, 100 }, 4) },
        { "640-stated-512.heic", withStatedSize(heic, { 512, 428 }) },
        { "432-stated-320.heic", withStatedSize(heic, { 640, 320 }) },
        // Naming no coding, only the structural brands: still a HEIF, held to its headers.
        { "only-mif1-msf1-640-stated-512.heic",
            ImageFixtures::withBrands(withStatedSize(heic, { 512, 428 }), "mif1", { "mif1", "msf1", "miaf" }),
            "image/heif" },
        { "only-msf1-mif1-640-stated-512.heic",
            ImageFixtures::withBrands(withStatedSize(heic, { 512, 428 }), "msf1", { "msf1", "mif1", "miaf" }),
            "image/heif" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(ImageFixtures::writeAll(path, c.bytes));
        EXPECT_TRUE(ImageDecoder::decode(path, asStored).isNull());
        EXPECT_TRUE(ImageThumbnailSource().thumbnail(path, 100).isNull());
        EXPECT_EQ(previewState(path), ImagePreviewPopover::State::unavailable);
        // Sent as it is, as any file that cannot be decoded here.
        const std::optional<FakeGeminiService::Call> call = uploadOf(path);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->mimeType, QString::fromLatin1(c.sentAs));
        // Compared byte for byte: when decoding is refused, the upload carries the file untouched
        // and not a partial or converted picture.
        EXPECT_EQ(call->image, c.bytes);
    }
}

// The counterpart to the refusals above, approaching the same allowance from inside. Encoders work
// in whole blocks and crop, so coded sizes a little above the stated ones are ordinary and must
// not be taken for a false header.
TEST(ImageDecoder, AHeicWhosePicturesCodeWithinTheirHeadersStillDecodes)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(own, ImageFixtures::quadrants(640, 428)));
    const QByteArray heic = ImageFixtures::readAll(own);
    const QString odd = dir.filePath(QStringLiteral("odd.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(odd, ImageFixtures::quadrants(67, 45)));
    // Coded 640 x 448, whole blocks.
    const QString blocks = dir.filePath(QStringLiteral("blocks.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(blocks, ImageFixtures::quadrants(640, 448)));
    const QString full = dir.filePath(QStringLiteral("full.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(full, ImageFixtures::quadrants(640, 428), { .chroma444 = true }));
    // Skips 8 bytes of box header; byte 16 of the configuration record has the chroma format in
    // its low two bits, and 3 means 4:4:4. If the encoder had reduced the chroma after all, the
    // last case would merely repeat the first.
    ASSERT_EQ(uchar(HeifFixtures::coded(ImageFixtures::readAll(full)).hvcC.at(8 + 16)) & 3, 3) << "chroma_format_idc";
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize shown;
        // The fixture's quadrants are blue at the bottom right; the ready-made grid file is white
        // there and says so in its row.
        QColor bottomRight = Qt::blue;
    };
    // The width of 513 sits on the edge: it rounds up to 576, and one block more makes 640, just
    // what is coded. A comparison that refused equality would reject the file.
    const Case cases[] = {
        { "640x428.heic", heic, { 640, 428 } },
        // Coded 72 x 48.
        { "67x45.heic", ImageFixtures::readAll(odd), { 67, 45 } },
        // Tiles of 256 shown as 500 x 400, as phones write them.
        { "grid-2x2.heic", ImageFixtures::readAll(QStringLiteral(TESMORA_TEST_DATA_DIR "/made/heic-grid-2x2.heic")),
            { 500, 400 }, Qt::white },
        // Within the allowance, the side just past a multiple of 64: decoded at its coded size.
        { "640x432-stated-513x321.heic", withStatedSize(heic, { 513, 321 }), { 640, 428 } },
        // The height's allowance exactly: 321 allows 448.
        { "640x448-stated-640x321.heic", withStatedSize(ImageFixtures::readAll(blocks), { 640, 321 }), { 640, 448 } },
        // Chroma at full resolution: its parameter set has one more flag before the sizes.
        { "640x428-444.heic", ImageFixtures::readAll(full), { 640, 428 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(ImageFixtures::writeAll(path, c.bytes));
        const QImage image = ImageDecoder::decode(path, asStored);
        // Where the header was altered, the size expected is the decoded one, such as 640 x 428,
        // and not the smaller one stated.
        ASSERT_EQ(image.size(), c.shown);
        EXPECT_TRUE(ImageFixtures::near(image.pixel(4, 4), Qt::red));
        EXPECT_TRUE(ImageFixtures::near(image.pixel(image.width() - 4, image.height() - 4), c.bottomRight));
        EXPECT_FALSE(ImageThumbnailSource().thumbnail(path, 40).isNull());
        EXPECT_EQ(previewState(path), ImagePreviewPopover::State::shown);
        EXPECT_TRUE(ImageResizer::resizeImage(path, 2048).has_value());
    }
}

namespace {

// Red top left, green top right, blue bottom left, white bottom right.
QImage corners(QSize size)
{
    // Starts uninitialised, so the four rectangles have to cover it. The right and lower ones take
    // the remainder of an odd size: 1001 splits into 500 and 501.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int x = size.width() / 2;
    const int y = size.height() / 2;
    painter.fillRect(0, 0, x, y, Qt::red);
    painter.fillRect(x, 0, size.width() - x, y, Qt::green);
    painter.fillRect(0, y, x, size.height() - y, Qt::blue);
    painter.fillRect(x, y, size.width() - x, size.height() - y, Qt::white);
    return image;
}

// Whether the picture's corners are these colours: top left, top right, bottom left, bottom right.
::testing::AssertionResult cornersAre(const QImage &image, const QList<QColor> &colours)
{
    // Samples lie a twentieth of the width inside the edges, at least 3 pixels: 5 for a thumbnail
    // of 100, 50 for a width of 1001. That avoids pixels blurred at the border by scaling or JPEG
    // coding.
    const int inset = qMax(3, image.width() / 20);
    const QPoint points[] = { { inset, inset }, { image.width() - 1 - inset, inset },
        { inset, image.height() - 1 - inset }, { image.width() - 1 - inset, image.height() - 1 - inset } };
    // The points are in the order of the colours, so the index links the two lists; `colours` must
    // have four entries.
    for (int i = 0; i < 4; ++i) {
        if (!ImageFixtures::near(image.pixel(points[i]), colours[i]))
            return ::testing::AssertionFailure() << "corner " << i << " is "
                                                 << QColor(image.pixel(points[i])).name().toStdString() << ", not "
                                                 << colours[i].name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Four different corners tell all eight orientations apart, mirrored ones included. Each file is
// followed through the decoder, the thumbnail, the preview as drawn and the upload, as a turn left
// out or applied twice could occur in any of them.
TEST(ImageDecoder, AHeicKeptTurnedByItsTransformIsShownUprightAtItsTurnedSize)
{
    QTemporaryDir dir;
    const QColor red = Qt::red, green = Qt::green, blue = Qt::blue, white = Qt::white;
    // For orientation 6 the stored top row is seen on the right: red, stored top left, appears top
    // right, green bottom right, and blue, stored bottom left, top left. That reads as blue, red,
    // white, green.
    struct Case {
        int orientation;
        // The stored corners where they are seen: top left, top right, bottom left, bottom right.
        QList<QColor> seen;
    };
    const Case cases[] = {
        { 1, { red, green, blue, white } },
        { 2, { green, red, white, blue } },
        { 3, { white, blue, green, red } },
        { 4, { blue, white, red, green } },
        { 5, { red, blue, green, white } },
        { 6, { blue, red, white, green } },
        { 7, { white, green, blue, red } },
        { 8, { green, white, red, blue } },
    };
    // libheif states the turned size in "ispe" and codes the stored one; an odd size it wraps
    // in a grid of one tile, whose canvas is stated turned too.
    for (const QSize stored : { QSize(640, 480), QSize(1001, 667) }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(stored.width()) + " x " + std::to_string(stored.height()) + ", orientation "
                + std::to_string(c.orientation));
            const QString path = dir.filePath(
                QStringLiteral("turned-%1-%2.heic").arg(stored.width()).arg(c.orientation));
            ASSERT_TRUE(ImageFixtures::writeHeic(path, corners(stored), { .orientation = c.orientation }));
            // Orientations 5 to 8 lie on their side, so 640 x 480 is shown as 480 x 640.
            const QSize shown = c.orientation >= 5 ? stored.transposed() : stored;

            const QImage image = ImageDecoder::decode(path, asStored);
            ASSERT_EQ(image.size(), shown);
            EXPECT_TRUE(cornersAre(image, c.seen));

            const QImage thumbnail = ImageThumbnailSource().thumbnail(path, 100);
            ASSERT_EQ(thumbnail.size(), QSize(100, 100));
            EXPECT_TRUE(cornersAre(thumbnail, c.seen));

            // Repeats the steps of previewState because the popover has to stay alive here for its
            // canvas to be grabbed.
            QWidget anchor;
            ImagePreviewPopover preview(QUrl::fromLocalFile(path), &anchor);
            QSignalSpy loaded(&preview, &ImagePreviewPopover::loaded);
            if (preview.state() == ImagePreviewPopover::State::loading)
                loaded.wait(20000);
            ASSERT_EQ(preview.state(), ImagePreviewPopover::State::shown);
            EXPECT_EQ(preview.imageSize(), shown);
            // Grabs the widget inside the scroll area and not the area itself, so that the whole
            // canvas is rendered, including what the viewport might clip.
            const QImage canvas = preview.scrollArea()->widget()->grab().toImage();
            EXPECT_EQ(canvas.size(), preview.boxSize());
            EXPECT_TRUE(cornersAre(canvas, c.seen));

            const std::optional<FakeGeminiService::Call> call = uploadOf(path);
            ASSERT_TRUE(call);
            EXPECT_EQ(call->mimeType, QStringLiteral("image/jpeg"));
            const QImage uploaded = QImage::fromData(call->image, "jpeg");
            // Must be asserted ahead of the corners: a failed JPEG decode gives a null image,
            // which has no pixels to sample.
            ASSERT_EQ(uploaded.size(), shown);
            EXPECT_TRUE(cornersAre(uploaded, c.seen));
        }
    }
}
