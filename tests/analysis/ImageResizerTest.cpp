/*
 * Checks that ImageResizer turns a picture file into a JPEG whose longer side fits a limit, with
 * no metadata, and gives nothing when it can't. Each test writes its fixtures to a temporary
 * folder, resizes them, then decodes the result to compare size and colours. The colours come from
 * a picture with a red top-left quadrant, which shows up a wrong rotation or a wrong source image.
 * Large scans are also resized in a child process, so that peak memory can be bounded.
 */
#include "Tesmora/analysis/ImageResizer.h"

#include "tests/support/ImageFixtures.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Bytes that can't be decoded give a null image, whose size matches none of the expected ones.
QImage decode(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPEG");
}

// The output format's own markers: JFIF, tables, frame, scan. No EXIF (APP1), colour profile
// (APP2), Photoshop block (APP13) or comment.
void expectNoMetadata(const QByteArray &jpeg)
{
    const QList<int> markers = ImageFixtures::jpegMarkers(jpeg);
    // In a helper this leaves only the helper and the calling test goes on. It also guards last(),
    // which needs a list that isn't empty.
    ASSERT_FALSE(markers.isEmpty());
    // 0xda is the start of scan, so the listing got through the header segments up to the picture
    // data.
    EXPECT_EQ(markers.last(), 0xda);
    for (int marker : markers) {
        // 0xe0, the JFIF segment, is left out of the range on purpose; 0xfe is the comment
        // segment.
        const bool metadata = (marker >= 0xe1 && marker <= 0xef) || marker == 0xfe;
        EXPECT_FALSE(metadata) << "marker 0x" << std::hex << marker;
    }
    EXPECT_FALSE(jpeg.contains("Exif"));
    // The fixtures plant this word in the EXIF block and in the PNG text, so finding it means that
    // source metadata leaked through.
    EXPECT_FALSE(jpeg.contains("secret"));
}

} // namespace

TEST(ImageResizer, FitsTheLongerSideAndKeepsSmallerImagesAsJpeg)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        const char *format;
        QSize size;
        double limit;
        QSize expected;
    };
    // The shorter side is rounded to the nearest pixel: 1000 * 2048 / 3000 = 682.67 gives 683, and
    // 900 * 2048 / 3000 = 614.4 gives 614. A fractional limit is cut, not rounded: 250.7 counts as
    // 250, so 500 x 400 becomes 250 x 200. Pictures already within the limit keep their size but
    // still come out as JPEG.
    const Case cases[] = {
        { "photo.jpg", "jpeg", { 4000, 3000 }, 2048, { 2048, 1536 } },
        { "small.png", "png", { 1000, 800 }, 2048, { 1000, 800 } },
        { "wide.webp", "webp", { 3000, 1000 }, 2048, { 2048, 683 } },
        { "tall.png", "png", { 900, 3000 }, 2048, { 614, 2048 } },
        { "fraction.png", "png", { 500, 400 }, 250.7, { 250, 200 } },
        { "shot.heic", "heic", { 1280, 960 }, 640, { 640, 480 } },
        { "small.heic", "heic", { 320, 240 }, 2048, { 320, 240 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        const QImage source = ImageFixtures::quadrants(c.size.width(), c.size.height());
        // HEIC and JPEG have fixture writers of their own; the other formats go to Qt's writer by
        // name.
        const bool written = QByteArray(c.format) == "heic" ? ImageFixtures::writeHeic(path, source)
            : QByteArray(c.format) == "jpeg"                ? ImageFixtures::writeJpeg(path, source)
                                                            : ImageFixtures::writeWithQt(path, source, c.format);
        ASSERT_TRUE(written);
        const auto jpeg = ImageResizer::resizeImage(path, c.limit);
        ASSERT_TRUE(jpeg);
        EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
        const QImage out = decode(*jpeg);
        EXPECT_EQ(out.size(), c.expected);
        // The points lie an eighth in from the corners, well away from the quadrant borders, where
        // scaling and JPEG compression blend the colours. The comparison is approximate for the
        // same reason.
        EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() / 8, out.height() / 8), Qt::red));
        EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() * 7 / 8, out.height() * 7 / 8), Qt::blue));
        expectNoMetadata(*jpeg);
    }
}

TEST(ImageResizer, ShrinksScansPastTheImageReadersAllocationLimit)
{
    // Each decodes to more than the 128 MB Qt's readers allow, so only a decoder that scales as
    // it goes makes them.
    QTemporaryDir dir;
    using Write = bool (*)(const QString &, const QImage &);
    struct Case {
        const char *name;
        QSize size;
        Write write;
        QSize expected;
    };
    // At 4 bytes a pixel, 5000 x 7000 takes 140,000,000 bytes, about 133.5 MiB and the smallest
    // here; 8000 x 6000 takes 183 MiB, as does 6000 x 4000 at 8 bytes a pixel. The expected sides
    // round as before: 5000 * 2048 / 7000 = 1462.86 gives 1463, and 4000 * 2048 / 6000 = 1365.33
    // gives 1365.
    const Case cases[] = {
        { "album-page.webp", { 8000, 6000 },
            [](const QString &path, const QImage &image) { return ImageFixtures::writeWebp(path, image); },
            { 2048, 1536 } },
        { "drawing.webp", { 5000, 7000 },
            [](const QString &path, const QImage &image) { return ImageFixtures::writeWebp(path, image, true); },
            { 1463, 2048 } },
        // 48-bit colour: 8 bytes a pixel in Qt's reader.
        { "film-scan.png", { 6000, 4000 },
            [](const QString &path, const QImage &image) {
                return ImageFixtures::writeWithQt(path, image.convertToFormat(QImage::Format_RGBX64), "png");
            },
            { 2048, 1365 } },
        // Qt's reader holds the whole picture of an interlaced file, at any depth.
        { "interlaced-scan.png", { 8000, 6000 },
            [](const QString &path, const QImage &image) { return ImageFixtures::writeInterlacedPng(path, image); },
            { 2048, 1536 } },
        { "interlaced-film.png", { 6000, 4000 },
            [](const QString &path, const QImage &image) {
                return ImageFixtures::writeInterlacedPng(path, image.convertToFormat(QImage::Format_RGBX64));
            },
            { 2048, 1365 } },
        // Qt's own reader gets under the limit here, reading a row at a time.
        { "page-scan.png", { 8000, 6000 },
            [](const QString &path, const QImage &image) { return ImageFixtures::writeWithQt(path, image, "png"); },
            { 2048, 1536 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.write(path, ImageFixtures::quadrants(c.size.width(), c.size.height())));
        const auto jpeg = ImageResizer::resizeImage(path, 2048);
        // Not an ASSERT, so one format that fails doesn't keep the others from running; the skip
        // below avoids reading an empty result.
        EXPECT_TRUE(jpeg);
        if (!jpeg)
            continue;
        const QImage out = decode(*jpeg);
        EXPECT_EQ(out.size(), c.expected);
        EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() / 8, out.height() / 8), Qt::red));
        EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() * 7 / 8, out.height() / 8), Qt::blue));
        EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() * 7 / 8, out.height() * 7 / 8), Qt::blue));
        expectNoMetadata(*jpeg);

        // In a process of its own, to read the peak apart from this one's: each whole picture,
        // decoded, would take 134 MiB or more.
        QProcess child;
        // The child gets the same file and limit, and reports the size it made and its peak memory
        // on standard output.
        child.start(QStringLiteral(TESMORA_TEST_CHILD), { QStringLiteral("resize"), path, QStringLiteral("2048") });
        ASSERT_TRUE(child.waitForFinished(60000));
        // Trimming drops the final line break, which would otherwise add an empty third entry to
        // the split.
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << child.readAllStandardError().toStdString();
        EXPECT_EQ(
            lines[0], "ok " + QByteArray::number(c.expected.width()) + ' ' + QByteArray::number(c.expected.height()));
        ASSERT_TRUE(lines[1].startsWith("peak-kib "));
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer's shadow, quarantine and allocator add to every peak: the plain build
        // holds the bound.
        EXPECT_LT(lines[1].mid(9).toLong() / 1024, 100) << "peak resident memory of the child in MiB";
#endif
    }
}

TEST(ImageResizer, AppliesTheOrientationAndDropsTheExifBlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rotated.jpg"));
    // Stored landscape, to be shown turned a quarter clockwise.
    ASSERT_TRUE(ImageFixtures::writeJpeg(path, ImageFixtures::quadrants(4000, 3000), 6));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Without this check, a fixture written with no EXIF block would let the test pass without
    // proving anything.
    ASSERT_TRUE(file.readAll().contains("secret")) << "the fixture carries its EXIF block";

    const auto jpeg = ImageResizer::resizeImage(path, 2048);
    ASSERT_TRUE(jpeg);
    const QImage out = decode(*jpeg);
    // Turned, 4000 x 3000 is 3000 x 4000, and the limit then applies to the height: 3000 * 2048 /
    // 4000 = 1536.
    EXPECT_EQ(out.size(), QSize(1536, 2048));
    // The red top-left quadrant of the stored picture is now top-right.
    EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() * 7 / 8, out.height() / 8), Qt::red));
    // The top-left now shows the stored picture's bottom-left quadrant.
    EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() / 8, out.height() / 8), Qt::blue));
    expectNoMetadata(*jpeg);
    // The source file must still carry its own orientation: resizing leaves it as it was.
    QImageReader reread(path);
    EXPECT_EQ(reread.transformation(), QImageIOHandler::TransformationRotate90);
}

TEST(ImageResizer, DecodesTheWholeHeicPictureNeverItsEmbeddedThumbnail)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("phone.heic"));
    // Plain yellow, and large enough for the limit: it would show if it were taken.
    QImage thumbnail(160, 120, QImage::Format_RGB32);
    thumbnail.fill(Qt::yellow);
    ASSERT_TRUE(ImageFixtures::writeHeic(path, ImageFixtures::quadrants(640, 480), thumbnail));
    const auto jpeg = ImageResizer::resizeImage(path, 100);
    ASSERT_TRUE(jpeg);
    const QImage out = decode(*jpeg);
    // Size alone can't tell the two apart, because 160 x 120 would also shrink to 100 x 75. The
    // colours below decide.
    EXPECT_EQ(out.size(), QSize(100, 75));
    EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() / 8, out.height() / 8), Qt::red));
    EXPECT_TRUE(ImageFixtures::near(out.pixel(out.width() * 7 / 8, out.height() * 7 / 8), Qt::blue));
}

TEST(ImageResizer, PngTextChunksDoNotReachTheOutput)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagged.png"));
    QImage image = ImageFixtures::quadrants(300, 200);
    // The picture is already within the limit, so this also covers the path where nothing is
    // scaled: the text must be lost there too.
    image.setText(QStringLiteral("Description"), QStringLiteral("secret place"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(path, image, "png"));
    const auto jpeg = ImageResizer::resizeImage(path, 2048);
    ASSERT_TRUE(jpeg);
    expectNoMetadata(*jpeg);
}

TEST(ImageResizer, GivesNothingForWhatIsNoImage)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some words, not a picture");
    file.close();
    // The file cut to a part of its length.
    const auto cut = [](const QString &path, int part) {
        // The whole-number division shortens the file in place. A false return means that it could
        // not be opened or resized.
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.resize(file.size() / part);
    };
    const QString truncatedHeic = dir.filePath(QStringLiteral("cut.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(truncatedHeic, ImageFixtures::quadrants(64, 64)));
    ASSERT_TRUE(cut(truncatedHeic, 3));
    const QString truncatedWebp = dir.filePath(QStringLiteral("cut.webp"));
    ASSERT_TRUE(ImageFixtures::writeWebp(truncatedWebp, ImageFixtures::picture(640, 480)));
    ASSERT_TRUE(cut(truncatedWebp, 2));
    const QString truncatedDeepPng = dir.filePath(QStringLiteral("cut.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(
        truncatedDeepPng, ImageFixtures::picture(640, 480).convertToFormat(QImage::Format_RGBX64), "png"));
    ASSERT_TRUE(cut(truncatedDeepPng, 2));
    // Cut in its last pass, every block already holding some of its pixels.
    const QString truncatedInterlacedPng = dir.filePath(QStringLiteral("cut-adam7.png"));
    ASSERT_TRUE(ImageFixtures::writeInterlacedPng(truncatedInterlacedPng, ImageFixtures::picture(640, 480)));
    ASSERT_TRUE(cut(truncatedInterlacedPng, 2));
    const QString riffOnly = dir.filePath(QStringLiteral("header.webp"));
    // The explicit length keeps the zero bytes, where a plain C string would end at the first. The
    // file names a VP8 chunk but stops before its size and data.
    ASSERT_TRUE(ImageFixtures::writeAll(riffOnly, QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)));

    const QString paths[] = { text, dir.filePath(QStringLiteral("missing.jpg")), dir.path(), truncatedHeic,
        truncatedWebp, riffOnly, truncatedDeepPng, truncatedInterlacedPng };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A decoder may hand over the part of a cut file that it could read; such a partial
        // picture must count as a failure.
        EXPECT_FALSE(ImageResizer::resizeImage(path, 2048));
    }
    const QString good = dir.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(good, ImageFixtures::quadrants(10, 10), "png"));
    // The file itself is good here, so the limit of 0 is what makes it fail.
    EXPECT_FALSE(ImageResizer::resizeImage(good, 0));
}
