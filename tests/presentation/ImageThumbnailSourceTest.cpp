/*
 * Writes small pictures with known colours in many formats, asks ImageThumbnailSource for a
 * square, and samples pixels to see which part of the picture came back and which way up. framed()
 * builds the picture, write() stores it in the requested format and expectQuadrants() reads the
 * result. Further tests cover decoding under a tight memory limit, the use of embedded HEIC
 * thumbnails, and input that must give a null image.
 */
#include "Tesmora/presentation/ImageThumbnailSource.h"

#include "tests/support/ImageFixtures.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Names the quadrant where the red one is expected after orientation is applied; its position
// alone tells the turns apart.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

// A square of quadrants (the top-left one red, the others blue) in the middle, with green bands
// beyond it on the longer side: a square cut from the centre shows no green.
QImage framed(int width, int height)
{
    // For 400 by 200 the side is 200 and the square starts at x = 100, leaving a green band 100
    // wide at either end. A crop that is off centre, or a whole picture squeezed into the square,
    // brings green into the result.
    const int side = qMin(width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 255, 0));
    QPainter painter(&image);
    painter.drawImage((width - side) / 2, (height - side) / 2, ImageFixtures::quadrants(side, side));
    return image;
}

// Picks the fixture writer by format and returns whether writing succeeded. An orientation of 0
// means none: PNG and WebP then fall through to Qt's own writer, as TIFF does. The HEIC branch
// does not use the orientation, and the HEIC cases leave it at 0.
bool write(const QString &path, const QImage &image, const char *format, int exifOrientation = 0)
{
    const QByteArray kind(format);
    if (kind == "jpeg")
        return ImageFixtures::writeJpeg(path, image, exifOrientation);
    if (kind == "heic")
        return ImageFixtures::writeHeic(path, image);
    // PNG and WebP state an orientation in an EXIF chunk of their own.
    const QByteArray exif = exifOrientation ? ImageFixtures::exifOrientationBlock(exifOrientation) : QByteArray();
    if (kind == "webp" && exifOrientation)
        return ImageFixtures::writeWebp(path, image, false, {}, exif);
    if (kind == "png" && exifOrientation) {
        ImageFixtures::PngOptions options;
        options.exif = exif;
        return ImageFixtures::writePng(path, image, options);
    }
    return ImageFixtures::writeWithQt(path, image, format);
}

// Red in the quadrant at `red` and blue in the others, out to their outer corners.
void expectQuadrants(const QImage &image, Corner red)
{
    // Each quadrant is sampled at its middle and near its outer corner. For a side of 100 these
    // are 25 and 75, and 6 and 93. The outer points catch a thin green edge that the middles would
    // miss, while staying clear of the borders between colours, where scaling and lossy
    // compression blend them.
    const int w = image.width();
    const int h = image.height();
    const struct {
        Corner corner;
        QPoint centre;
        QPoint outer;
    } quadrants[] = {
        { Corner::topLeft, { w / 4, h / 4 }, { w / 16, h / 16 } },
        { Corner::topRight, { w * 3 / 4, h / 4 }, { w * 15 / 16, h / 16 } },
        { Corner::bottomLeft, { w / 4, h * 3 / 4 }, { w / 16, h * 15 / 16 } },
        { Corner::bottomRight, { w * 3 / 4, h * 3 / 4 }, { w * 15 / 16, h * 15 / 16 } },
    };
    for (const auto &q : quadrants) {
        const QColor expected = q.corner == red ? QColor(Qt::red) : QColor(Qt::blue);
        for (const QPoint point : { q.centre, q.outer }) {
            EXPECT_TRUE(ImageFixtures::near(image.pixel(point), expected))
                << "at " << point.x() << "," << point.y() << ": " << qPrintable(image.pixelColor(point).name());
        }
    }
}

} // namespace

TEST(ImageThumbnailSource, FillsTheSquareFromTheCentreUprightAtTheSizeAsked)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        const char *format;
        QSize stored;
        int exifOrientation;
        int side;
        Corner red;
    };
    // Orientation 6 needs a quarter turn clockwise, 3 a half turn and 8 a quarter turn
    // anticlockwise, so the red corner goes from top left to top right, bottom right and bottom
    // left. The tiny case is smaller than the square and has to be enlarged: 40 by 30 still gives
    // 100 by 100.
    const Case cases[] = {
        { "landscape.jpg", "jpeg", { 400, 200 }, 0, 100, Corner::topLeft },
        { "portrait.jpg", "jpeg", { 200, 400 }, 0, 100, Corner::topLeft },
        // Stored landscape, shown turned a quarter clockwise: the red corner moves to the right.
        { "turned-right.jpg", "jpeg", { 400, 200 }, 6, 100, Corner::topRight },
        { "upside-down.jpg", "jpeg", { 400, 200 }, 3, 100, Corner::bottomRight },
        { "turned-left.jpg", "jpeg", { 200, 400 }, 8, 100, Corner::bottomLeft },
        { "turned-right.png", "png", { 400, 200 }, 6, 100, Corner::topRight },
        { "upside-down.webp", "webp", { 400, 200 }, 3, 100, Corner::bottomRight },
        { "turned-left.webp", "webp", { 200, 400 }, 8, 100, Corner::bottomLeft },
        { "hidpi.jpg", "jpeg", { 3000, 2000 }, 0, 200, Corner::topLeft },
        { "wide.png", "png", { 600, 200 }, 0, 100, Corner::topLeft },
        { "tall.webp", "webp", { 200, 500 }, 0, 100, Corner::topLeft },
        { "scan.tiff", "tiff", { 300, 500 }, 0, 100, Corner::topLeft },
        { "tiny.png", "png", { 40, 30 }, 0, 100, Corner::topLeft },
        { "shot.heic", "heic", { 480, 320 }, 0, 100, Corner::topLeft },
        { "tall.heic", "heic", { 320, 640 }, 0, 200, Corner::topLeft },
    };
    // One source serves all the cases, so a result must not depend on the format or orientation
    // handled before it.
    ImageThumbnailSource source;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(write(path, framed(c.stored.width(), c.stored.height()), c.format, c.exifOrientation));
        const QImage thumbnail = source.thumbnail(path, c.side);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.size(), QSize(c.side, c.side));
        EXPECT_EQ(thumbnail.format(), QImage::Format_RGB32);
        expectQuadrants(thumbnail, c.red);
    }
}

TEST(ImageThumbnailSource, DecodesJpegAndWebpAtAReducedScaleWithinTheAllocationLimit)
{
    QTemporaryDir dir;
    const int limit = QImageReader::allocationLimit();
    // The limit is a setting for the whole process. The guard puts it back even when an ASSERT
    // leaves the test early, so later tests do not inherit the small value.
    const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
    const struct {
        const char *name;
        bool (*write)(const QString &, const QImage &);
    } cases[] = {
        { "large.jpg", [](const QString &path, const QImage &image) { return ImageFixtures::writeJpeg(path, image); } },
        { "large.webp",
            [](const QString &path, const QImage &image) { return ImageFixtures::writeWebp(path, image); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.write(path, framed(6000, 4000)));
        // In MB: the full picture needs about 92.
        QImageReader::setAllocationLimit(16);
        // This makes sure that the limit really bites: 6000 x 4000 pixels at 4 bytes are
        // 96,000,000 bytes. A picture reduced to 300 by 200, enough for the square, takes only
        // 240,000.
        ASSERT_TRUE(QImageReader(path).read().isNull()) << "the limit refuses a full-size decode";

        const QImage thumbnail = ImageThumbnailSource().thumbnail(path, 200);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.size(), QSize(200, 200));
        expectQuadrants(thumbnail, Corner::topLeft);
    }
}

TEST(ImageThumbnailSource, TakesAnEmbeddedHeicThumbnailOnlyWhenItCoversTheSquareWithTheSameProportions)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QSize thumbnail;
        int side;
        bool fromThumbnail;
    };
    // The picture is 640 by 480, or 4:3. A 160 by 120 thumbnail has that shape and its shorter
    // side covers 100 but not 200. The 200 by 200 one is large enough but square, so it would show
    // a different crop.
    const Case cases[] = {
        { "covers.heic", { 160, 120 }, 100, true },
        { "too-small.heic", { 160, 120 }, 200, false },
        { "other-shape.heic", { 200, 200 }, 100, false },
    };
    ImageThumbnailSource source;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // The embedded thumbnail is plain yellow, so it shows whether it was used.
        QImage yellow(c.thumbnail, QImage::Format_RGB32);
        yellow.fill(Qt::yellow);
        ASSERT_TRUE(ImageFixtures::writeHeic(path, framed(640, 480), yellow));
        const QImage thumbnail = source.thumbnail(path, c.side);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.size(), QSize(c.side, c.side));
        // The centre is enough to recognise the thumbnail, because the main picture has no yellow.
        // When the thumbnail must be passed over, the quadrants prove that the main picture was
        // decoded instead.
        if (c.fromThumbnail)
            EXPECT_TRUE(ImageFixtures::near(thumbnail.pixel(c.side / 2, c.side / 2), Qt::yellow));
        else
            expectQuadrants(thumbnail, Corner::topLeft);
    }
}

TEST(ImageThumbnailSource, GivesNothingForWhatIsNoImage)
{
    QTemporaryDir dir;
    // The names end in image suffixes although the contents are no images, so a suffix alone must
    // not be enough to get a result.
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(text, "just some words, not a picture"));
    const QString empty = dir.filePath(QStringLiteral("empty.png"));
    ASSERT_TRUE(ImageFixtures::writeAll(empty, {}));
    const QString truncatedHeic = dir.filePath(QStringLiteral("cut.heic"));
    ASSERT_TRUE(ImageFixtures::writeHeic(truncatedHeic, ImageFixtures::quadrants(64, 64)));
    QFile heic(truncatedHeic);
    // Keeping the first third leaves the start of a genuine HEIC file, so the failure comes from
    // missing data and not from an unknown format.
    ASSERT_TRUE(heic.resize(heic.size() / 3));

    ImageThumbnailSource source;
    const QString paths[] = { text, empty, truncatedHeic, dir.filePath(QStringLiteral("missing.jpg")), dir.path() };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(source.thumbnail(path, 100).isNull());
    }
    // A readable picture with a side of 0 shows that the size alone is reason enough for a null
    // result.
    const QString good = dir.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(good, ImageFixtures::quadrants(10, 10), "png"));
    EXPECT_TRUE(source.thumbnail(good, 0).isNull());
}
