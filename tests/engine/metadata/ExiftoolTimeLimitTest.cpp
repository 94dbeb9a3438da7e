#include "Tesmora/engine/metadata/ExiftoolWrite.h"

#include "tests/support/ExiftoolStandIn.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/StdoutCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using Format = MetadataReader::Format;

constexpr qint64 kMB = 1000 * 1000;

} // namespace

// exiftool's measured pace on the slower of two machines (PNG 4 MB of CPU a second, JPEG 95),
// three times slower again on a loaded machine: a valid file must have at least twice that,
// however large, while a hung exiftool over a small file is still ended within seconds.
TEST(ExiftoolTimeLimit, GivesEveryValidFileTheTimeItsFormatNeedsAndEndsAHangOverASmallOneSoon)
{
    struct Case {
        const char *what;
        Format format;
        qint64 bytes;
        double megabytesPerSecond;
    };
    const Case cases[] = {
        { "a 143 MP album-page scan", Format::png, 331 * kMB, 4 },
        { "a 250 MP scan", Format::png, 590 * kMB, 4 },
        { "a 16-bit 250 MP scan", Format::png, 1500 * kMB, 4 },
        { "a 200 MP JPEG", Format::jpeg, 138 * kMB, 95 },
        { "a JPEG of 4 GB", Format::jpeg, 4000 * kMB, 95 },
        { "a 48 MP WebP", Format::webp, 45 * kMB, 95 },
        { "a 48 MP HEIC", Format::heif, 20 * kMB, 95 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double neededMs = double(c.bytes) / kMB / c.megabytesPerSecond * 1000 * 3;
        EXPECT_GE(double(ExiftoolWrite::timeoutMsFor(c.bytes, c.format)), 2 * neededMs);
    }
    for (const Format format : { Format::png, Format::jpeg, Format::webp, Format::heif }) {
        EXPECT_LE(ExiftoolWrite::timeoutMsFor(100 * 1000, format), 20000);
        // Never less than the first rule gave: 15 s and 2 s a MiB, at most 60 s.
        for (const qint64 bytes : { qint64(0), 5 * kMB, 30 * kMB, 300 * kMB }) {
            SCOPED_TRACE(std::to_string(bytes));
            EXPECT_GE(ExiftoolWrite::timeoutMsFor(bytes, format),
                std::min<qint64>(60000, 15000 + bytes * 2000 / (1024 * 1024)));
        }
    }
    // The session takes an int: a file of any size still gets a limit that ends.
    EXPECT_EQ(ExiftoolWrite::timeoutMsFor(qint64(1) << 50, Format::png), INT_MAX);
}

// Only PNG is copied slowly; a hang over a large file of another format is ended at that
// format's pace, the first rule's minute while that is longer.
TEST(ExiftoolTimeLimit, EndsAHangOverALargeFileOfAnotherFormatThanPngAtItsOwnPace)
{
    struct Case {
        const char *what;
        Format format;
        qint64 bytes;
        qint64 atMostMs;
    };
    const Case cases[] = {
        { "a 48 MP WebP", Format::webp, 45 * kMB, 60000 },
        { "a HEIC burst of 45 MB", Format::heif, 45 * kMB, 60000 },
        { "a 200 MP JPEG", Format::jpeg, 138 * kMB, 60000 },
        { "a WebP of 400 MB", Format::webp, 400 * kMB, 120000 },
        { "a HEIF of 400 MB", Format::heif, 400 * kMB, 120000 },
        { "a JPEG of 4 GB", Format::jpeg, 4000 * kMB, 20 * 60000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LE(ExiftoolWrite::timeoutMsFor(c.bytes, c.format), c.atMostMs);
    }
}

// A file takes up to several commands (writes and listings); the limit is the file's, so a slow
// exiftool cannot take it once for each of them.
TEST(ExiftoolTimeLimit, IsTheWholeFilesAcrossItsCommands)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = std::string("Someone");
    ASSERT_TRUE(ImageFixtures::write(source, ImageFixtures::Kind::jpeg, {}, xmp));
    // Each command takes two seconds of three: the write fits, the listing after it does not.
    const ExiftoolStandIn standIn("slow-2");
    ExiftoolWrite::setTimeLimitForTesting(3000);
    QString error;
    std::thread([&] {
        StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(source),
                QUrl::fromLocalFile(dir.filePath(QStringLiteral("out.jpg"))), std::nullopt, false, 1.0, 2.0, false,
                &error));
        });
    }).join();
    ExiftoolWrite::setTimeLimitForTesting(std::nullopt);
    EXPECT_EQ(error.toStdString(), "exiftool did not finish writing the image in time");
    // The writing lane's and the side lane's, neither started again for a command of its own.
    EXPECT_EQ(standIn.processes().size(), 2);
}
