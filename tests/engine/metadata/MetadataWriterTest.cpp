/*
 * Writes a date and a GPS position into JPEG, PNG, WebP and HEIC files, or removes them, and
 * checks that those values change while pixels and other tags stay, and that a refused or failed
 * write leaves source and destination as they were. Helpers assemble image bytes from segments,
 * chunks, boxes and TIFF directories. A test usually builds a source in its temporary folder, runs
 * the writer, and then reads the output back through exiftool, the writer's own reader and an
 * image decoder. Several tests first ask the JPEG or HEIF edit whether it takes the file, because
 * that decides whether exiftool does the writing. Hooks, the time zone, the file-size limit and
 * signal handling belong to the whole process, so a test that changes one has to restore it.
 */
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "Tesmora/engine/metadata/ExiftoolReadBack.h"
#include "Tesmora/engine/metadata/ExiftoolSession.h"
#include "Tesmora/engine/metadata/ExiftoolWrite.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataReader.h"
#include "tests/support/ExiftoolStandIn.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/StdoutCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <signal.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <vector>

using Kind = ImageFixtures::Kind;

inline void PrintTo(Kind kind, std::ostream *os)
{
    *os << ImageFixtures::name(kind);
}

// gtest looks for PrintTo by argument-dependent lookup, and in a default Qt build QString lives in
// the global namespace, so this must stay outside the anonymous namespace below. The quotes make
// an empty string or trailing blanks visible in a failure message.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The path goes through fromLocalFile and is not parsed as URL text, so names with line breaks or
// leading dashes, which a test below uses, come back out as the same path.
QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// The time spec is UTC, so the expected tag text is the same on a machine in any zone. Minutes and
// seconds are zero: utcDate(1987, 3, 2, 9) is expected in a tag as "1987:03:02 09:00:00".
QDateTime utcDate(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// The suffix is a convenience for names and proves nothing about the content; one test below gives
// files the wrong one on purpose. The switch has no default case, so a compiler that warns about
// unhandled enumerators points here when a kind is added.
const char *extension(Kind kind)
{
    switch (kind) {
    case Kind::jpeg: return ".jpg";
    case Kind::png: return ".png";
    case Kind::webp: return ".webp";
    case Kind::heic: return ".heic";
    }
    return "";
}

// EXIF a camera would have written: exposure, altitude, an old date and an old position.
Exiv2::ExifData cameraExif()
{
    // The exposure time, the maker and the altitude are the controls: a date or position write has
    // to leave them alone, and 1/250 is what the tests later read as 0.004. The three dates share
    // one old value, so a tag that was missed stands out against the new one.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("TestCam");
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2001:01:01 10:00:00");
    exif["Exif.Photo.DateTimeDigitized"] = std::string("2001:01:01 10:00:00");
    exif["Exif.Image.DateTime"] = std::string("2001:01:01 10:00:00");
    // Degrees, minutes and seconds are three rationals: 48 + 51/60 + 24/3600 = 48.856666..., the
    // number a later test expects when the position is left alone. The longitude works out as 2 +
    // 21/60 = 2.35.
    Exiv2::URationalValue latitude;
    latitude.read("48/1 51/1 24/1");
    exif["Exif.GPSInfo.GPSLatitude"].setValue(&latitude);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    Exiv2::URationalValue longitude;
    longitude.read("2/1 21/1 0/1");
    exif["Exif.GPSInfo.GPSLongitude"].setValue(&longitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(35, 1);
    // In EXIF a reference of 0 means above sea level, so the altitude reads back as plus 35.
    exif["Exif.GPSInfo.GPSAltitudeRef"] = uint8_t(0);
    return exif;
}

// XMP copies of the values in cameraExif, with the dates spread over three namespaces. "48,51.4N"
// is degrees and decimal minutes: 48 + 51.4/60 = 48.8567, the same place as the EXIF rationals.
// The creator is the control that must survive each edit. A file that carries this XMP is not
// taken by the writer's own whole-file edits, which matters to tests that care which route a write
// goes.
Exiv2::XmpData cameraXmp()
{
    Exiv2::XmpData xmp;
    xmp["Xmp.exif.DateTimeOriginal"] = std::string("2001-01-01T10:00:00");
    xmp["Xmp.xmp.CreateDate"] = std::string("2001-01-01T10:00:00");
    xmp["Xmp.photoshop.DateCreated"] = std::string("2001-01-01");
    xmp["Xmp.exif.GPSLatitude"] = std::string("48,51.4N");
    xmp["Xmp.exif.GPSLongitude"] = std::string("2,21.0E");
    xmp["Xmp.dc.creator"] = std::string("Someone");
    return xmp;
}

// Hidden and system files are listed too, so a temporary file left behind with a leading dot would
// show up. Subfolders are not listed. QDir sorts by name by default, which lets tests compare two
// listings with a plain equality.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The entropy-coded data from the first start-of-scan marker to the end of the file.
QByteArray jpegScanData(const QByteArray &jpeg)
{
    // The length is passed along with the two marker bytes, and a file without the marker gives an
    // empty array. Two empty arrays compare equal, so a caller has to check the size before
    // comparing.
    const qsizetype start = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return start < 0 ? QByteArray() : jpeg.mid(start);
}

// PNG's CRC-32 of a chunk's type and data.
quint32 pngCrc(const QByteArray &bytes)
{
    // The register starts as all ones and is complemented at the end, as PNG prescribes. Bits are
    // taken lowest first.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        // One shift per bit. The expression 0 - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so it masks the polynomial in or out without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A JPEG APP1 segment around the payload.
QByteArray app1(const QByteArray &payload)
{
    // The length field counts its own two bytes but not the marker, hence the 2. It has 16 bits,
    // so a payload may hold at most 65,533 bytes. For a full extended XMP chunk the payload is 35
    // + 32 + 4 + 4 + 60,000 = 60,075 bytes, and the field holds 60,077, stored as EA AD with the
    // high byte first.
    const qsizetype length = payload.size() + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

// Shifts the bytes out explicitly, so the result does not depend on the machine's byte order:
// 60,000 becomes 00 00 EA 60. The length of 4 is given to QByteArray because the bytes often
// include zeros, which would end a C string.
QByteArray bigEndian32(quint32 value)
{
    const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    return QByteArray(bytes, 4);
}

// Leaves out the xpacket processing instructions around the XML, so the result begins at the XMP
// element itself and can be placed straight after a segment signature.
std::string xmpPacket(const Exiv2::XmpData &xmp)
{
    std::string packet;
    Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::omitPacketWrapper);
    return packet;
}

// The fixture picture as a JPEG whose XMP packet points at an extended one holding `extended`,
// in chunks of at most 60,000 bytes, as phones that keep large XMP write it (XMP part 3, 1.1.3.1).
QByteArray jpegWithExtendedXmp(const Exiv2::XmpData &main, const Exiv2::XmpData &extended)
{
    // The identifier is the MD5 of the whole serialized extension in 32 upper-case hex digits. It
    // stands both in the main packet's pointer and in the header of each chunk, so it has to be
    // computed from exactly the bytes that are cut up below.
    const QByteArray extension = QByteArray::fromStdString(xmpPacket(extended));
    const QByteArray guid = QCryptographicHash::hash(extension, QCryptographicHash::Md5).toHex().toUpper();
    // Exiv2 knows the pointer's namespace only once it has read it in a packet.
    Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
    // Works on a copy, so the caller's XMP does not gain the pointer property. Without the
    // namespace registration just above, Exiv2 would not accept the key on the next line.
    Exiv2::XmpData pointing = main;
    pointing["Xmp.xmpNote.HasExtendedXMP"] = guid.toStdString();
    // The signature's terminating zero belongs to the segment, so its length is spelled out: 28
    // characters plus the zero make 29, and 35 for the extension signature below. A plain C-string
    // conversion would drop the zero.
    QByteArray segments =
        app1(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + QByteArray::fromStdString(xmpPacket(pointing)));
    // Each chunk repeats the identifier and the full extension length and then gives its own
    // offset. An extension of a little over 100,000 bytes gives two chunks, at offsets 0 and
    // 60,000, the second one shorter; mid() stops at the end by itself.
    for (qsizetype offset = 0; offset < extension.size(); offset += 60000) {
        segments += app1(QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + guid
            + bigEndian32(quint32(extension.size())) + bigEndian32(quint32(offset)) + extension.mid(offset, 60000));
    }
    // Offset 2 is just behind the start-of-image marker, ahead of whatever segment the fixture
    // picture begins with.
    return ImageFixtures::jpegBytes().insert(2, segments);
}

// A JPEG's XMP segments (packet and extension) before its first scan, as they lie.
QList<QByteArray> xmpSegments(const QByteArray &jpeg)
{
    QList<QByteArray> segments;
    // Walks marker by marker from behind the start-of-image marker. It stops at the start of scan,
    // at a byte that is not FF, or when fewer than four bytes are left for a marker and its
    // length, so a file without a scan still ends the loop.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA;) {
        const qsizetype length = (qsizetype(uchar(jpeg[at + 2])) << 8) | uchar(jpeg[at + 3]);
        // The length field counts itself but not the two marker bytes, so the whole segment is
        // length + 2 bytes, which is also the step to the next one.
        const QByteArray segment = jpeg.mid(at, 2 + length);
        // The payload starts four bytes in, after marker and length. The common prefix matches the
        // packet's signature and the extension's alike, while an EXIF segment, which shares the
        // APP1 marker, is passed over.
        if (uchar(jpeg[at + 1]) == 0xE1 && segment.mid(4).startsWith("http://ns.adobe.com/"))
            segments << segment;
        at += 2 + length;
    }
    return segments;
}

// The XMP tags as "group:tag value", sorted.
QStringList xmpTags(const QJsonObject &tags)
{
    QStringList found;
    // The keys carry the group name, such as "XMP-dc:Creator", so the prefix takes in each XMP
    // namespace. Values go through QVariant, because exiftool's JSON holds some of them as numbers
    // and others as strings.
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().startsWith(QLatin1String("XMP")))
            found << it.key() + u' ' + it.value().toVariant().toString();
    }
    found.sort();
    return found;
}

// Gives each test a temporary folder and builds source images in it. gtest constructs a new object
// per test, so neither files nor folder carry over from one test to the next.
class MetadataWriterTest : public ::testing::Test {
protected:
    // The hook is static state of the writer and would outlive the test. The one set below
    // captures local variables by reference, so a later write would call it on dead objects.
    // TearDown also runs when an ASSERT leaves the test early.
    void TearDown() override { MetadataWriter::setBeforeReplaceHookForTesting({}); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Without further arguments the file holds the full camera EXIF and XMP; passing {} for either
    // leaves that kind out, which several tests need in order to steer the writer down a certain
    // route. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    QString fixture(Kind kind, const QString &base = QStringLiteral("source"),
        const Exiv2::ExifData &exif = cameraExif(), const Exiv2::XmpData &xmp = cameraXmp()) const
    {
        const QString file = path(base + QLatin1String(extension(kind)));
        EXPECT_TRUE(ImageFixtures::write(file, kind, exif, xmp)) << ImageFixtures::name(kind);
        return file;
    }

    // The folder and its content are deleted with the fixture object. Tests that count files in it
    // rely on nothing else being put there.
    QTemporaryDir m_dir;
};

// Runs each TEST_P of this class once per image kind in the instantiation further down; GetParam()
// gives the kind.
class MetadataWriterFormatTest : public MetadataWriterTest, public ::testing::WithParamInterface<Kind> { };

// The basic case, through every layer: a file with old values in both EXIF and XMP gets new ones.
// A new date of 1987 cannot be mistaken for the old one of 2001, and a southern latitude shows
// whether the reference letter is rewritten along with the number.
TEST_P(MetadataWriterFormatTest, WritesDateAndPositionAndKeepsEverythingElse)
{
    const QString source = fixture(GetParam());
    const QString output = path(QStringLiteral("output") + QLatin1String(extension(GetParam())));
    // Kept to prove at the end that a write to a separate output does not touch its source.
    const QByteArray sourceBytes = ImageFixtures::readAll(source);

    QString error;
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, -33.86, 151.21, false, &error))
        << error.toStdString();

    // The writer's own reader joins number and letter into a signed value, -33.86. exiftool lists
    // them apart below, as 33.86 and "S"; checking both views catches a reader and a writer that
    // share the same mistake.
    const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(read->latitude, -33.86, 1e-6);
    EXPECT_NEAR(read->longitude, 151.21, 1e-6);

    // In exiftool's naming, CreateDate is EXIF's DateTimeDigitized and IFD0:ModifyDate is its
    // DateTime, so these are the same three tags that cameraExif fills in.
    const QJsonObject tags = ImageFixtures::exiftoolTags(output);
    for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate" })
        EXPECT_EQ(tags.value(QLatin1String(key)).toString(), QStringLiteral("1987:03:02 00:00:00")) << key;
    EXPECT_NEAR(tags.value(QStringLiteral("GPS:GPSLatitude")).toDouble(), 33.86, 1e-6);
    EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
    EXPECT_NEAR(tags.value(QStringLiteral("GPS:GPSLongitude")).toDouble(), 151.21, 1e-6);
    EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSLongitudeRef")).toString(), QStringLiteral("E"));

    // Other EXIF and XMP pass through; stale XMP copies of the replaced values do not.
    EXPECT_DOUBLE_EQ(tags.value(QStringLiteral("ExifIFD:ExposureTime")).toDouble(), 0.004);
    // The altitude belongs to the same GPS directory as the position. It proves that the directory
    // was edited and not replaced as a whole.
    EXPECT_DOUBLE_EQ(tags.value(QStringLiteral("GPS:GPSAltitude")).toDouble(), 35);
    EXPECT_EQ(tags.value(QStringLiteral("IFD0:Make")).toString(), QStringLiteral("TestCam"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Creator")).toString(), QStringLiteral("Someone"));
    EXPECT_FALSE(tags.contains(QStringLiteral("XMP-exif:DateTimeOriginal")));
    EXPECT_FALSE(tags.contains(QStringLiteral("XMP-exif:GPSLatitude")));

    // Two null images compare equal, so the source has to be proved decodable before the
    // comparison means anything.
    const QImage before = ImageFixtures::decode(source);
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(ImageFixtures::decode(output), before);
    EXPECT_EQ(ImageFixtures::readAll(source), sourceBytes);
    // Source and output make two; a temporary file left behind would be a third, and the message
    // lists the names.
    EXPECT_EQ(filesIn(m_dir.path()).size(), 2) << filesIn(m_dir.path()).join(u' ').toStdString();
}

// The opposite of the test above: with both removal flags set, the old values must leave EXIF and
// XMP while the exposure time and the creator remain.
TEST_P(MetadataWriterFormatTest, RemovesDatesAndPositionFromExifAndXmp)
{
    const QString source = fixture(GetParam());
    const QString output = path(QStringLiteral("output") + QLatin1String(extension(GetParam())));
    // Proves first that the source holds each value that is to go. Without this, a fixture that
    // failed to write one of them would make its absence in the output prove nothing.
    const QJsonObject before = ImageFixtures::exiftoolTags(source);
    for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate", "GPS:GPSLatitude",
             "XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate", "XMP-photoshop:DateCreated", "XMP-exif:GPSLatitude",
             "XMP-exif:GPSLongitude" })
        ASSERT_TRUE(before.contains(QLatin1String(key))) << key;

    // A removal wins over a value given with it.
    QString error;
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1990, 1, 1), true, 10.0, 20.0, true, &error))
        << error.toStdString();

    EXPECT_FALSE(MetadataWriter::readExistingCoordinates(fileUrl(output)).has_value());
    const QJsonObject tags = ImageFixtures::exiftoolTags(output);
    // An empty listing would let the loop below pass without checking a single key.
    ASSERT_FALSE(tags.isEmpty());
    // Goes over what the output holds and not over a list of expected names, so a date in any
    // group is found: the comparison by ending matches "ExifIFD:DateTimeOriginal" as well as
    // "XMP-exif:DateTimeOriginal".
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString key = it.key();
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(key.endsWith(QStringLiteral(":DateTimeOriginal")));
        EXPECT_FALSE(key.endsWith(QStringLiteral(":CreateDate")) && !key.startsWith(QStringLiteral("File")));
        EXPECT_FALSE(key == QStringLiteral("IFD0:ModifyDate"));
        // A removal clears the whole GPS directory, the altitude included. That differs from
        // writing a position, which keeps the altitude.
        EXPECT_FALSE(key.startsWith(QStringLiteral("GPS:")));
        EXPECT_FALSE(key.startsWith(QStringLiteral("XMP-exif:GPS")));
        EXPECT_FALSE(key == QStringLiteral("XMP-photoshop:DateCreated"));
    }
    EXPECT_DOUBLE_EQ(tags.value(QStringLiteral("ExifIFD:ExposureTime")).toDouble(), 0.004);
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Creator")).toString(), QStringLiteral("Someone"));
    EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
}

// Date and position are independent requests. Two outputs are made from one source, each asking
// for one of them, and each is checked for the new value it asked for and the old value it did
// not.
TEST_P(MetadataWriterFormatTest, LeavesDateOrPositionAloneWhenNeitherIsAsked)
{
    const QString source = fixture(GetParam());
    const QString datedOnly = path(QStringLiteral("dated") + QLatin1String(extension(GetParam())));
    const QString placedOnly = path(QStringLiteral("placed") + QLatin1String(extension(GetParam())));

    // A latitude without a longitude is no position: the old one stays.
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(datedOnly), utcDate(1999, 12, 31), false, 12.5, std::nullopt, false));
    // The date argument is empty and its removal flag is false, which means leave it alone and not
    // delete it.
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(placedOnly), std::nullopt, false, 1.5, 2.5, false));

    const QJsonObject dated = ImageFixtures::exiftoolTags(datedOnly);
    EXPECT_EQ(
        dated.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("1999:12:31 00:00:00"));
    // The camera's own position, 48 + 51/60 + 24/3600, and not the 12.5 that was passed without a
    // longitude. Its XMP copy stays as well, since no position was replaced.
    EXPECT_NEAR(dated.value(QStringLiteral("GPS:GPSLatitude")).toDouble(), 48.856666, 1e-5);
    EXPECT_TRUE(dated.contains(QStringLiteral("XMP-exif:GPSLatitude")));

    const QJsonObject placed = ImageFixtures::exiftoolTags(placedOnly);
    EXPECT_EQ(
        placed.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("2001:01:01 10:00:00"));
    EXPECT_EQ(placed.value(QStringLiteral("IFD0:ModifyDate")).toString(), QStringLiteral("2001:01:01 10:00:00"));
    // The XMP date would be stale only if the EXIF date had changed. With a position alone it
    // stays where it was.
    EXPECT_TRUE(placed.contains(QStringLiteral("XMP-exif:DateTimeOriginal")));
    EXPECT_NEAR(placed.value(QStringLiteral("GPS:GPSLatitude")).toDouble(), 1.5, 1e-6);
    EXPECT_DOUBLE_EQ(placed.value(QStringLiteral("GPS:GPSAltitude")).toDouble(), 35);
}

// The writer prepares a temporary file and then moves it over the destination. The test stops it
// between those two steps and expects both files and the folder listing to be as they were, for a
// separate destination and for the source itself.
TEST_P(MetadataWriterFormatTest, FailureBeforeReplacingLeavesDestinationAndSourceAsTheyWere)
{
    for (const bool overwrite : { false, true }) {
        SCOPED_TRACE(overwrite ? "destination is the source" : "separate destination");
        // A folder of its own for each pass, so the second pass starts from a clean listing and
        // the source written in the first does not count.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source") + QLatin1String(extension(GetParam())));
        ASSERT_TRUE(ImageFixtures::write(source, GetParam(), cameraExif()));
        const QString destination = overwrite ? source : dir.filePath(QStringLiteral("earlier-output.jpg"));
        if (!overwrite) {
            // Plain text and not an image, which also shows that the destination's old content
            // needs no reading.
            ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));
        }
        const QByteArray sourceBefore = ImageFixtures::readAll(source);
        const QByteArray destinationBefore = ImageFixtures::readAll(destination);
        const QStringList filesBefore = filesIn(dir.path());

        QString seenTemporary;
        // Returning false makes the writer fail at the last moment before the replacement. The
        // path is recorded so the test can check that the temporary file lay in the destination's
        // folder, hence on the same file system, where a rename can replace a file in one step.
        MetadataWriter::setBeforeReplaceHookForTesting([&](const QString &temporary) {
            seenTemporary = temporary;
            return false;
        });
        QString error;
        // The writer reports failure in two ways, a line on standard output and a text in the
        // error argument; the capture lets the printed line be compared exactly.
        const QString printed = StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(destination), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
        });
        EXPECT_EQ(printed, QStringLiteral("Failed to finalize image destination\n"));
        EXPECT_FALSE(error.isEmpty());
        // The hook saw a complete temporary file in the destination's folder.
        EXPECT_EQ(QFileInfo(seenTemporary).absolutePath(), QFileInfo(destination).absolutePath());
        EXPECT_EQ(ImageFixtures::readAll(source), sourceBefore);
        EXPECT_EQ(ImageFixtures::readAll(destination), destinationBefore);
        EXPECT_EQ(filesIn(dir.path()), filesBefore);
    }
}

// Names the runs by image kind and not by index, so a failure says which format broke. gtest
// requires these names to be unique and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, MetadataWriterFormatTest,
    ::testing::Values(Kind::jpeg, Kind::png, Kind::webp, Kind::heic),
    [](const auto &info) { return std::string(ImageFixtures::name(info.param)); });

// Removing is defined by its result: a file that never held a date or a position already satisfies
// the request, so the call succeeds and still writes an output that decodes to the same picture.
TEST_F(MetadataWriterTest, RemovingWhatAFileDoesNotHoldSucceeds)
{
    for (const Kind kind : { Kind::jpeg, Kind::png, Kind::webp, Kind::heic }) {
        SCOPED_TRACE(ImageFixtures::name(kind));
        const QString source = fixture(kind, QStringLiteral("bare"), {}, {});
        const QString output = path(QStringLiteral("bare-out") + QLatin1String(extension(kind)));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), std::nullopt, true, std::nullopt, std::nullopt, true, &error))
            << error.toStdString();
        EXPECT_FALSE(MetadataWriter::readExistingCoordinates(fileUrl(output)).has_value());
        EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
    }
}

// Equal pixels could also come from a lossless re-encoding; equal bytes from the scan marker
// onward show that the compressed data was copied and not made again.
TEST_F(MetadataWriterTest, JpegScanDataStaysByteIdentical)
{
    const QString source = fixture(Kind::jpeg);
    const QString output = path(QStringLiteral("output.jpg"));
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 40.71, -74.0, false));
    const QByteArray scan = jpegScanData(ImageFixtures::readAll(source));
    // Guards the comparison below: if no scan marker were found, both sides would be empty and
    // equal.
    ASSERT_GT(scan.size(), 100);
    EXPECT_EQ(jpegScanData(ImageFixtures::readAll(output)), scan);
}

// The tag has to hold the date's UTC day and time, whatever the process's zone. Each case sets TZ,
// writes, and compares all three tags with fixed text.
TEST_F(MetadataWriterTest, WritesTheUtcCalendarDayWhateverTheLocalZone)
{
    // qgetenv returns a null array when the variable is unset and an empty one when it is set to
    // nothing, so isNull() below can restore either state exactly.
    const QByteArray savedZone = qgetenv("TZ");
    // A scope guard, since an ASSERT returns from the middle of the test and would otherwise leave
    // later tests in a foreign time zone.
    const auto restoreZone = qScopeGuard([&] {
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        // The C library caches the zone, so it has to be told to read the variable again, here as
        // after each change in the loop.
        tzset();
    });
    const QString source = fixture(Kind::jpeg);
    struct Case {
        const char *zone;
        QDateTime date;
        const char *text;
    };
    // Midnight UTC on 14 July 1985 is 17:00 on the 13th in Los Angeles, so a conversion to local
    // time would give the wrong day. The last case goes the other way: the date is given in Tokyo
    // time, nine hours ahead, so 08:30 on 1 January 2000 must be written as 23:30 on 31 December
    // 1999.
    const Case cases[] = {
        { "America/Los_Angeles", utcDate(1985, 7, 14), "1985:07:14 00:00:00" },
        { "Pacific/Kiritimati", utcDate(1985, 7, 14, 12), "1985:07:14 12:00:00" },
        { "Asia/Tokyo", QDateTime(QDate(2000, 1, 1), QTime(8, 30), QTimeZone("Asia/Tokyo")), "1999:12:31 23:30:00" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        qputenv("TZ", c.zone);
        tzset();
        const QString output = path(QStringLiteral("zone.jpg"));
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), c.date, false, std::nullopt, std::nullopt, false));
        const QJsonObject tags = ImageFixtures::exiftoolTags(output);
        for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate" })
            EXPECT_EQ(tags.value(QLatin1String(key)).toString(), QLatin1String(c.text)) << key;
    }
}

// A date request names a day. When it is the day the camera recorded, the camera's finer time is
// kept; otherwise the given time is written and the offsets and sub-seconds beside it go. Each row
// builds a source from its first columns, checks which route will write it, and compares nine tags
// with its last ones.
TEST_F(MetadataWriterTest, ADateOnTheDayTheCameraRecordedKeepsItsTimeOfDay)
{
    // The camera's time, sub-seconds and offset were true: a date on the day its tag states
    // keeps them in all three dates, which then agree; another day is written as asked, with
    // nothing beside it that says otherwise. Our own edits and exiftool alike.
    const struct {
        const char *what;
        Kind kind;
        bool xmp;
        // Goes into DateTimeDigitized in each row, and into DateTimeOriginal too unless the row
        // has CreateDate only.
        const char *cameraTime;
        // Null leaves the offset tag out of the source.
        const char *cameraOffset;
        // Its calendar day is compared with the day in the camera's text, not with the instant
        // that the offset implies. At +14:00, 08:00 on 2 March is 18:00 on 1 March in UTC, and at
        // -12:00, 23:30 on 2 March is 11:30 on 3 March in UTC; both still count as 2 March.
        QDateTime given;
        // The text expected in DateTimeOriginal, CreateDate and ModifyDate alike: the camera's
        // time on the same day, the given time on another.
        const char *written;
        // The offset and sub-seconds expected beside each date; none when null.
        const char *offset;
        // Rows that expect an offset expect sub-seconds too; the check of the composite tag below
        // joins both without testing this one for null.
        const char *subSeconds;
        // The camera wrote CreateDate (with its own sub-seconds and offset) but no DateTimeOriginal.
        bool createDateOnly = false;
    } cases[] = {
        { "JPEG, same day", Kind::jpeg, false, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 2),
            "1987:03:02 14:35:10", "+02:00", "25" },
        { "JPEG, same day given at noon", Kind::jpeg, false, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 2, 12),
            "1987:03:02 14:35:10", "+02:00", "25" },
        // The day the tag states, though the offset puts the instant on the day before in UTC.
        { "JPEG, same day by the camera's clock", Kind::jpeg, false, "1987:03:02 01:00:00", "+05:00",
            utcDate(1987, 3, 2), "1987:03:02 01:00:00", "+05:00", "25" },
        // The later edit's offset goes: it would contradict the kept time.
        { "JPEG, same day, the camera gave no offset", Kind::jpeg, false, "1987:03:02 14:35:10", nullptr,
            utcDate(1987, 3, 2), "1987:03:02 14:35:10", nullptr, "25" },
        { "JPEG, the next day", Kind::jpeg, false, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 3),
            "1987:03:03 00:00:00", nullptr, nullptr },
        { "HEIC, same day", Kind::heic, false, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 2),
            "1987:03:02 14:35:10", "+02:00", "25" },
        { "PNG with XMP, same day", Kind::png, true, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 2),
            "1987:03:02 14:35:10", "+02:00", "25" },
        { "PNG with XMP, another year", Kind::png, true, "1987:03:02 14:35:10", "+02:00", utcDate(1988, 3, 2),
            "1988:03:02 00:00:00", nullptr, nullptr },
        { "HEIC with XMP, same day", Kind::heic, true, "1987:03:02 14:35:10", "+02:00", utcDate(1987, 3, 2),
            "1987:03:02 14:35:10", "+02:00", "25" },
        // The edges of the offsets in use (New Zealand's summer, the Chatham Islands', the Line
        // Islands, and the lowest), at times when the camera's day is not UTC's.
        { "JPEG, same day at +13:00", Kind::jpeg, false, "1987:03:02 09:00:00", "+13:00", utcDate(1987, 3, 2),
            "1987:03:02 09:00:00", "+13:00", "25" },
        { "JPEG, same day at +13:45", Kind::jpeg, false, "1987:03:02 06:10:00", "+13:45", utcDate(1987, 3, 2),
            "1987:03:02 06:10:00", "+13:45", "25" },
        { "JPEG, same day at +14:00", Kind::jpeg, false, "1987:03:02 08:00:00", "+14:00", utcDate(1987, 3, 2),
            "1987:03:02 08:00:00", "+14:00", "25" },
        { "JPEG, same day at -12:00", Kind::jpeg, false, "1987:03:02 23:30:00", "-12:00", utcDate(1987, 3, 2),
            "1987:03:02 23:30:00", "-12:00", "25" },
        { "HEIC, same day at +14:00", Kind::heic, false, "1987:03:02 08:00:00", "+14:00", utcDate(1987, 3, 2),
            "1987:03:02 08:00:00", "+14:00", "25" },
        { "PNG with XMP, same day at +13:45", Kind::png, true, "1987:03:02 06:10:00", "+13:45", utcDate(1987, 3, 2),
            "1987:03:02 06:10:00", "+13:45", "25" },
        { "HEIC with XMP, same day at -12:00", Kind::heic, true, "1987:03:02 23:30:00", "-12:00", utcDate(1987, 3, 2),
            "1987:03:02 23:30:00", "-12:00", "25" },
        // CreateDate stands for the capture time where DateTimeOriginal is missing.
        { "JPEG with CreateDate only, same day", Kind::jpeg, false, "1987:03:02 14:35:10", "+02:00",
            utcDate(1987, 3, 2), "1987:03:02 14:35:10", "+02:00", "25", true },
        { "JPEG with CreateDate only, the next day", Kind::jpeg, false, "1987:03:02 14:35:10", "+02:00",
            utcDate(1987, 3, 3), "1987:03:03 00:00:00", nullptr, nullptr, true },
        { "HEIC with CreateDate only, same day", Kind::heic, false, "1987:03:02 14:35:10", "+02:00",
            utcDate(1987, 3, 2), "1987:03:02 14:35:10", "+02:00", "25", true },
        { "PNG with XMP and CreateDate only, same day", Kind::png, true, "1987:03:02 14:35:10", "+02:00",
            utcDate(1987, 3, 2), "1987:03:02 14:35:10", "+02:00", "25", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = std::string("TestCam");
        // Outside the CreateDate-only rows this tag has neither offset nor sub-seconds in the
        // source. The output must nevertheless show both beside it, which proves that they are
        // taken from the original date and spread over the three.
        exif["Exif.Photo.DateTimeDigitized"] = std::string(c.cameraTime);
        if (c.createDateOnly) {
            if (c.cameraOffset)
                exif["Exif.Photo.OffsetTimeDigitized"] = std::string(c.cameraOffset);
            exif["Exif.Photo.SubSecTimeDigitized"] = std::string("25");
        } else {
            exif["Exif.Photo.DateTimeOriginal"] = std::string(c.cameraTime);
            if (c.cameraOffset)
                exif["Exif.Photo.OffsetTimeOriginal"] = std::string(c.cameraOffset);
            exif["Exif.Photo.SubSecTimeOriginal"] = std::string("25");
        }
        // A later edit's time, which the written date replaces.
        exif["Exif.Image.DateTime"] = std::string("2004:05:06 07:08:09");
        // Belongs to the later edit's time just above. Left in place beside the camera's 14:35:10
        // it would claim +01:00 for a time recorded at +02:00.
        exif["Exif.Photo.OffsetTime"] = std::string("+01:00");
        Exiv2::XmpData xmp;
        // The XMP copy of the date is what sends a file to exiftool; the creator shows that the
        // rest of the packet survives. The value is the same in each row, since the output may not
        // keep it anyway.
        if (c.xmp) {
            xmp["Xmp.xmp.CreateDate"] = std::string("1987-03-02T14:35:10+02:00");
            xmp["Xmp.dc.creator"] = std::string("Someone");
        }
        const QString source = fixture(c.kind, QStringLiteral("camera"), exif, xmp);
        // Whose write this is: our own edit takes the files without XMP.
        MetadataRequest request;
        // This request is a probe: it asks whether the writer's own edit accepts the file, and the
        // edited bytes are thrown away. The real write below uses the row's own date.
        request.dateText = QStringLiteral("1987:03:02 00:00:00");
        const QByteArray bytes = ImageFixtures::readAll(source);
        // PNG files are put to the HEIF edit, which declines them. The expectation that XMP alone
        // decides still holds, because the PNG rows in the table all carry XMP; a PNG row without
        // it would need its own rule here.
        const bool ours = c.kind == Kind::jpeg ? JpegExifEdit::apply(bytes, request).has_value()
                                               : HeifExifEdit::apply(bytes, request).has_value();
        EXPECT_EQ(ours, !c.xmp);

        const QString output = path(QStringLiteral("dated") + QLatin1String(extension(c.kind)));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), c.given, false, std::nullopt, std::nullopt, false, &error))
            << error.toStdString();
        const QJsonObject tags = ImageFixtures::exiftoolTags(output);
        ASSERT_FALSE(tags.isEmpty());
        for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate" })
            EXPECT_EQ(tags.value(QLatin1String(key)).toString(), QString::fromLatin1(c.written)) << key;
        // Offsets must be present beside all three dates or beside none, so that the dates never
        // disagree among themselves. The sub-seconds below follow the same rule.
        for (const char *key : { "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized", "ExifIFD:OffsetTime" }) {
            EXPECT_EQ(tags.contains(QLatin1String(key)), c.offset != nullptr) << key;
            if (c.offset) {
                EXPECT_EQ(tags.value(QLatin1String(key)).toString(), QString::fromLatin1(c.offset)) << key;
            }
        }
        for (const char *key : { "ExifIFD:SubSecTimeOriginal", "ExifIFD:SubSecTimeDigitized", "ExifIFD:SubSecTime" }) {
            EXPECT_EQ(tags.contains(QLatin1String(key)), c.subSeconds != nullptr) << key;
            if (c.subSeconds) {
                // Goes through QVariant because exiftool's JSON may give "25" as a number, for
                // which QJsonValue::toString() returns an empty string.
                EXPECT_EQ(tags.value(QLatin1String(key)).toVariant().toString(), QString::fromLatin1(c.subSeconds)) << key;
            }
        }
        if (c.offset) {
            // exiftool builds this tag from date, sub-seconds and offset together, so it shows
            // whether the three still fit: "1987:03:02 14:35:10.25+02:00" for the first row.
            EXPECT_EQ(tags.value(QStringLiteral("Composite:SubSecDateTimeOriginal")).toString(),
                QString::fromLatin1(c.written) + u'.' + QLatin1String(c.subSeconds) + QLatin1String(c.offset));
        }
        // The copy goes even when the day matches and the EXIF time is kept.
        EXPECT_FALSE(tags.contains(QStringLiteral("XMP-xmp:CreateDate")));
        if (c.xmp) {
            EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Creator")).toString(), QStringLiteral("Someone"));
        }
    }
}

// EXIF stores an unsigned angle and a letter, so the sign of each coordinate has to become N or S,
// E or W, and turn back into a sign when read. The cases run over three sources so that both
// exiftool and the writer's own edits are held to the same results.
TEST_F(MetadataWriterTest, StoresAbsoluteDegreesWithReferenceLetters)
{
    // exiftool makes the EXIF block of the first; the others' are edited where they lie.
    const QStringList sources = { fixture(Kind::jpeg, QStringLiteral("bare"), {}, {}),
        fixture(Kind::jpeg, QStringLiteral("camera"), cameraExif(), {}),
        fixture(Kind::heic, QStringLiteral("camera"), cameraExif(), {}) };
    // Checks the route of each source before the cases run: the edit must decline the bare JPEG
    // and accept the other two. If that ever changed, the cases could all pass on one route and
    // leave the other untested.
    MetadataRequest request;
    request.position = MetadataWriter::Coordinates { 1, 2 };
    ASSERT_FALSE(JpegExifEdit::apply(ImageFixtures::readAll(sources[0]), request).has_value());
    ASSERT_TRUE(JpegExifEdit::apply(ImageFixtures::readAll(sources[1]), request).has_value());
    ASSERT_TRUE(HeifExifEdit::apply(ImageFixtures::readAll(sources[2]), request).has_value());
    struct Case {
        double latitude, longitude;
        const char *latitudeRef, *longitudeRef;
    };
    // Zero in both signs must give N and E, because a test of the sign bit alone would turn -0.0
    // into S or W. 90 and -180 are the limits and still allowed; a test further down refuses 90.5
    // and -180.5. The long fractions show how much precision the rationals keep.
    const Case cases[] = {
        { -33.86, 151.21, "S", "E" },
        { 40.71, -74.0, "N", "W" },
        { 0.0, -0.0, "N", "E" },
        { -0.0, 0.0, "N", "E" },
        { -89.999999, -179.999999, "S", "W" },
        { 12.3456789, 98.7654321, "N", "E" },
        { 90.0, -180.0, "N", "W" },
    };
    for (const QString &source : sources)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << source.toStdString() << ": " << c.latitude << ", " << c.longitude);
            // One output name per file type, overwritten by each case, so most of these writes
            // also replace an earlier output.
            const QString output = path(QStringLiteral("position.") + QFileInfo(source).suffix());
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(output), std::nullopt, false, c.latitude, c.longitude, false));
            const QJsonObject tags = ImageFixtures::exiftoolTags(output);
            // 1e-7 of a degree of latitude is about one centimetre on the ground.
            EXPECT_NEAR(tags.value(QStringLiteral("GPS:GPSLatitude")).toDouble(), std::fabs(c.latitude), 1e-7);
            EXPECT_NEAR(tags.value(QStringLiteral("GPS:GPSLongitude")).toDouble(), std::fabs(c.longitude), 1e-7);
            EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QLatin1String(c.latitudeRef));
            EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSLongitudeRef")).toString(), QLatin1String(c.longitudeRef));
            const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
            ASSERT_TRUE(read.has_value());
            EXPECT_NEAR(read->latitude, c.latitude, 1e-7);
            EXPECT_NEAR(read->longitude, c.longitude, 1e-7);
        }
}

// Source and destination are the same file. The write swaps in a new file, which would start with
// permissions of its own, so the old mode has to be carried over by the writer.
TEST_F(MetadataWriterTest, OverwritesTheSourceInPlaceKeepingItsPermissions)
{
    for (const Kind kind : { Kind::jpeg, Kind::heic }) {
        SCOPED_TRACE(ImageFixtures::name(kind));
        const QString source = fixture(kind, QStringLiteral("original"));
        // 0640 is unlikely to be what a new file gets by default, so finding it afterwards means
        // that it was copied.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
        // Decoded before the call, because afterwards the original no longer exists to compare
        // with.
        const QImage pixels = ImageFixtures::decode(source);

        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(source), utcDate(1970, 6, 1), false, 51.5, -0.12, false));
        const auto read = MetadataWriter::readExistingCoordinates(fileUrl(source));
        ASSERT_TRUE(read.has_value());
        EXPECT_NEAR(read->longitude, -0.12, 1e-6);
        EXPECT_EQ(ImageFixtures::exiftoolTags(source).value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(),
            QStringLiteral("1970:06:01 00:00:00"));
        EXPECT_EQ(ImageFixtures::decode(source), pixels);
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &info), 0);
        // st_mode also holds the file type; the mask keeps the permission bits together with
        // set-uid, set-gid and sticky.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    // One file per kind from the two passes, so nothing was left beside them.
    EXPECT_EQ(filesIn(m_dir.path()).size(), 2) << filesIn(m_dir.path()).join(u' ').toStdString();
}

// A rename onto the link itself would replace the link by a regular file and leave the target with
// its old content. The writer has to resolve the link first and replace what it points at.
TEST_F(MetadataWriterTest, WritingThroughASymbolicLinkReplacesItsTarget)
{
    const QString source = fixture(Kind::jpeg);
    const QString target = path(QStringLiteral("target.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(target, "old output"));
    const QString link = path(QStringLiteral("link.jpg"));
    // The link is relative, so it has to be resolved against the folder it lies in and not against
    // the working directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("target.jpg"), link));

    ASSERT_TRUE(
        MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(link), std::nullopt, false, 3.0, 4.0, false));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Reads the target by its own name. Reading through the link would also succeed if the link
    // had been overwritten.
    const auto read = MetadataWriter::readExistingCoordinates(fileUrl(target));
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(read->latitude, 3.0, 1e-6);
}

// "-overwrite_original" and "-o" are options of exiftool, and "-execute" on a line of its own ends
// a command when arguments are read one per line. The names hold these texts, and a line break in
// the second folder, so a path sent without care would be split into commands.
TEST_F(MetadataWriterTest, HeicNamesThatLookLikeOptionsOrHoldLineBreaksAreOnlyFileNames)
{
    const QString folders[] = { QStringLiteral("-plain"), QStringLiteral("line\nbreak\n-execute") };
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(folder));
        const QString source = path(folder + QStringLiteral("/-overwrite_original.heic"));
        ASSERT_TRUE(ImageFixtures::write(source, Kind::heic, cameraExif()));
        const QByteArray sourceBytes = ImageFixtures::readAll(source);
        const QString output = path(folder + QStringLiteral("/-o.heic"));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(2005, 8, 9), false, 64.1, -21.9, false, &error))
            << error.toStdString();
        const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
        ASSERT_TRUE(read.has_value());
        EXPECT_NEAR(read->longitude, -21.9, 1e-6);
        EXPECT_EQ(ImageFixtures::readAll(source), sourceBytes);
        // An option taken seriously could have renamed a file or left a backup; source and output
        // must be the only files.
        EXPECT_EQ(filesIn(path(folder)).size(), 2);
    }
}

// Four threads each write both sources, so eight writes run against shared input files and
// whatever state the writer keeps. Each thread has its own date, position and output names.
TEST_F(MetadataWriterTest, WritesFromSeveralThreadsAtOnce)
{
    const QString jpeg = fixture(Kind::jpeg);
    const QString heic = fixture(Kind::heic);
    std::atomic<int> written { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures t by value, because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            for (const QString &source : { jpeg, heic }) {
                // The suffix comes after the real extension, giving names such as
                // "source.jpg.thread2". The kind of file is found from its content, so this does
                // no harm.
                const QString output = source + QStringLiteral(".thread%1").arg(t);
                const bool ok = MetadataWriter::updateImageMetadata(
                    fileUrl(source), fileUrl(output), utcDate(2000 + t, 1, 1), false, t * 10.0, -t * 10.0, false);
                const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
                // The value read must be this thread's own: thread 3 writes longitude -30, and the
                // sum with 30 has to be zero. A result swapped between threads does not count. The
                // checks only feed a counter, and the test asserts once after all threads are
                // joined.
                if (ok && read && std::fabs(read->longitude + t * 10.0) < 1e-6)
                    ++written;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Four threads times two sources.
    EXPECT_EQ(written, 8);
}

// GIF is recognised and refused with a reason of its own, before any output file comes into being.
// Reading a position from one gives no value and is not an error.
TEST_F(MetadataWriterTest, GifFailsClearlyAndHoldsNoPosition)
{
    const QString source = path(QStringLiteral("animation.gif"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, ImageFixtures::gif()));
    const QString output = path(QStringLiteral("animation-out.gif"));

    QString error;
    const QString printed = StdoutCapture::run([&] {
        EXPECT_FALSE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
    });
    // The printed line names the destination, while the error text gives the cause; both are
    // compared in full.
    EXPECT_EQ(printed, QStringLiteral("Failed to create image destination at: ") + fileUrl(output).toString() + u'\n');
    EXPECT_EQ(error, QStringLiteral("GIF images cannot hold a date or a GPS position"));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(ImageFixtures::readAll(source), ImageFixtures::gif());
    EXPECT_FALSE(MetadataWriter::readExistingCoordinates(fileUrl(source)).has_value());
}

// Each file bears the extension of another format. The route through the writer must be chosen
// from the leading bytes, and the output stays in the source's real format whatever its name says.
TEST_F(MetadataWriterTest, DetectsTheTypeByContentNotByName)
{
    struct Case {
        Kind kind;
        const char *misleadingName;
    };
    const Case cases[] = { { Kind::png, "really-png.jpg" }, { Kind::jpeg, "really-jpeg.png" },
        { Kind::heic, "really-heic.jpg" }, { Kind::webp, "really-webp.heic" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.misleadingName);
        const QString source = path(QLatin1String(c.misleadingName));
        ASSERT_TRUE(ImageFixtures::write(source, c.kind, cameraExif()));
        const QString output = path(QStringLiteral("out-") + QLatin1String(c.misleadingName));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(2010, 5, 5), false, -1.0, -2.0, false, &error))
            << error.toStdString();
        // Written as what it is: the same leading bytes, and the same pixels.
        EXPECT_EQ(ImageFixtures::readAll(output).left(4), ImageFixtures::readAll(source).left(4));
        EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
        const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
        ASSERT_TRUE(read.has_value());
        EXPECT_NEAR(read->latitude, -1.0, 1e-6);
    }
}

// Input that is empty, foreign or cut short must give an error and a printed line, and leave the
// file alone. Source and destination are the same here, so any early write would destroy the only
// copy.
TEST_F(MetadataWriterTest, DamagedOrNonImageSourcesFailClearly)
{
    // The whole picture is needed just for its first bytes. The block removes the file again, so
    // it does not appear in the listings below.
    QByteArray jpeg;
    {
        const QString whole = fixture(Kind::jpeg, QStringLiteral("whole"));
        jpeg = ImageFixtures::readAll(whole);
        QFile::remove(whole);
    }
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The last entry is a complete ftyp box and nothing after it: its size field says 0x18, which
    // is 24, the full length of the file. The literal is split behind \x18 because a hex escape
    // takes as many digits as follow, and the f of "ftyp" is one. The explicit lengths keep the
    // zero bytes.
    const Case cases[] = {
        { "empty.jpg", QByteArray() },
        { "text.jpg", QByteArray("this is not an image at all\n") },
        { "random.png", QByteArray(5000, '\x5a') },
        { "cut-in-header.jpg", jpeg.left(40) },
        { "png-signature-only.png", QByteArray("\x89PNG\r\n\x1a\n", 8) },
        { "ftyp-only.heic",
            QByteArray("\0\0\0\x18"
                       "ftypheic\0\0\0\0mif1heic",
                24) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(QLatin1String(c.name));
        ASSERT_TRUE(ImageFixtures::writeAll(source, c.bytes));
        // Taken after the source is written, so it includes the files of earlier cases and any
        // difference comes from this call.
        const QStringList filesBefore = filesIn(m_dir.path());
        QString error;
        const QString printed = StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(source), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
        });
        // Only that something was printed is checked, since the cases may fail at different stages
        // with different words.
        EXPECT_FALSE(printed.isEmpty());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ImageFixtures::readAll(source), c.bytes);
        EXPECT_EQ(filesIn(m_dir.path()), filesBefore);
        EXPECT_FALSE(MetadataWriter::readExistingCoordinates(fileUrl(source)).has_value());
    }

    // A source that does not exist fails at the first step, even for a removal, which would
    // succeed on a file with nothing to remove. The error argument is left out here, so the call
    // must work without it.
    const QString missing = path(QStringLiteral("missing.jpg"));
    const QString printed = StdoutCapture::run([&] {
        EXPECT_FALSE(MetadataWriter::updateImageMetadata(fileUrl(missing), fileUrl(path(QStringLiteral("out.jpg"))),
            std::nullopt, true, std::nullopt, std::nullopt, true));
    });
    EXPECT_EQ(printed, QStringLiteral("Failed to create image source from: ") + fileUrl(missing).toString() + u'\n');
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.jpg"))));
}

// HEIF files whose item table says where nothing lies, as the fuzzer found them: exiftool spins
// over them for minutes, so they are refused on our own reading, before it is asked.
TEST_F(MetadataWriterTest, HeifWhoseItemTableContradictsItselfIsRefusedWithoutExiftool)
{
    // An ISO media box: a four-byte size that counts its own eight header bytes, a four-character
    // type, then the payload.
    const auto box = [](const char *type, const QByteArray &payload) {
        return bigEndian32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
    };
    // Version 1 item locations with the given field sizes (offset and length, then base and
    // index); every item lists `extents` extents of `extentBytes` bytes each.
    const auto big16 = [](int value) { return QByteArray(1, char(value >> 8)) + char(value & 0xFF); };
    // Builds the smallest file that reaches the item table: ftyp, then a meta box with an empty
    // item list and the location table. Each argument byte packs two field sizes, one per half:
    // 0x34 means offsets of three bytes and lengths of four, and 0x40 means a base of four bytes
    // and no index.
    const auto heif = [&](uchar sizes, uchar moreSizes, int items, int extents, int extentBytes) {
        QByteArray iloc = QByteArray::fromHex("01000000") + char(sizes) + char(moreSizes) + big16(items);
        // Item id, construction method, data reference, base, extent count, extents.
        for (int i = 0; i < items; ++i)
            iloc += big16(i + 1) + QByteArray(4 + (moreSizes >> 4), '\0') + big16(extents)
                + QByteArray(qsizetype(extents) * extentBytes, '\0');
        // Six zero bytes are version, flags and an entry count of zero, so the location table
        // speaks of items that the list does not contain.
        const QByteArray iinf = box("iinf", QByteArray(6, '\0'));
        const QByteArray meta = box("meta", QByteArray(4, '\0') + iinf + box("iloc", iloc));
        return box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16)) + meta;
    };
    QFile reproducer(QStringLiteral(TESMORA_TEST_DATA_DIR "/../fuzz/corpus/repro-heif-iloc-without-field-sizes"));
    ASSERT_TRUE(reproducer.open(QIODevice::ReadOnly));
    // The second file claims 50 x 65,535 = 3,276,750 extents of zero bytes each, in a table of
    // about 600 bytes, so the work a reader would do bears no relation to the file's size. The
    // third uses a three-byte offset, where the format allows 0, 4 or 8, and its extents take 3 +
    // 4 = 7 bytes.
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        // The fuzz input's first two bytes choose the edit and the request.
        { "no field at all, many extents", reproducer.readAll().mid(2) },
        { "only a base, many extents", heif(0x00, 0x40, 50, 65535, 0) },
        { "offsets of three bytes", heif(0x34, 0x00, 1, 1, 7) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MetadataRequest request;
        request.dateText = QStringLiteral("1987:03:02 00:00:00");
        // Asks the writer's own HEIF edit directly first, so a failure further down can be told
        // apart from a table that was not recognised as damaged.
        ASSERT_TRUE(HeifExifEdit::edit(c.bytes, request).damaged);
        const QString source = path(QStringLiteral("damaged.heic"));
        ASSERT_TRUE(ImageFixtures::writeAll(source, c.bytes));
        const QString output = path(QStringLiteral("out.heic"));
        QString error;
        const QString printed = StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
        });
        EXPECT_EQ(error, QStringLiteral("The HEIF image is damaged: its table of contents contradicts itself"));
        // The printed line blames the source, because the damage is found while it is read and
        // before a destination is opened.
        EXPECT_TRUE(printed.startsWith(QStringLiteral("Failed to create image source from: "))) << printed.toStdString();
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(ImageFixtures::readAll(source), c.bytes);
    }
}

// 60,000 x 60,000 is 3.6 billion pixels, more than 14 GB at four bytes each. A writer that decoded
// the picture would fail or exhaust memory; one that edits chunks does not notice.
TEST_F(MetadataWriterTest, HugeDimensionsNeedNoDecoding)
{
    // A PNG whose header claims 60000 x 60000 pixels: only its chunks are edited.
    const QString source = fixture(Kind::png, QStringLiteral("huge"), {}, {});
    QByteArray bytes = ImageFixtures::readAll(source);
    const QByteArray ihdr("IHDR");
    // Skips the chunk type, so the position is that of the width, with the height in the four
    // bytes after it.
    const qsizetype at = bytes.indexOf(ihdr) + 4;
    // 60,000 is 0x0000EA60, stored with the high byte first, once for the width and once for the
    // height.
    const unsigned char size[] = { 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60 };
    bytes.replace(at, 8, QByteArray(reinterpret_cast<const char *>(size), 8));
    // With its checksum made anew: the writer refuses a damaged chunk.
    const quint32 crc = pngCrc(bytes.mid(at - 4, 17));
    // The checksum covers the type and the 13 data bytes, which is why 17 bytes are taken from
    // four before the width. It is stored with the high byte first directly after the data, 13
    // bytes past the width.
    const unsigned char crcBytes[] = { uchar(crc >> 24), uchar(crc >> 16), uchar(crc >> 8), uchar(crc) };
    bytes.replace(at + 13, 4, QByteArray(reinterpret_cast<const char *>(crcBytes), 4));
    ASSERT_TRUE(ImageFixtures::writeAll(source, bytes));

    const QString output = path(QStringLiteral("huge-out.png"));
    QString error;
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 5.0, 6.0, false, &error))
        << error.toStdString();
    EXPECT_TRUE(MetadataWriter::readExistingCoordinates(fileUrl(output)).has_value());
    EXPECT_EQ(ImageFixtures::readAll(source), bytes);
}

// The failure comes from the file system, so the error must carry the system's own reason, and the
// printed line must name the destination.
TEST_F(MetadataWriterTest, UnwritableDestinationsFailClearly)
{
    const QString source = fixture(Kind::jpeg);
    const QByteArray sourceBytes = ImageFixtures::readAll(source);
    struct Case {
        QString destination;
        const char *reason;
    };
    const Case cases[] = {
        { path(QStringLiteral("no/such/folder/out.jpg")), "No such file or directory" },
        { QStringLiteral("/proc/tesmora-out.jpg"), "No such file or directory" }, // not even root may make it
    };
    for (const auto &[destination, reason] : cases) {
        SCOPED_TRACE(destination.toStdString());
        QString error;
        const QString printed = StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(destination), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
        });
        EXPECT_EQ(printed,
            QStringLiteral("Failed to create image destination at: ") + fileUrl(destination).toString() + u'\n');
        // The system's reason after our own words.
        EXPECT_EQ(error, QStringLiteral("The output file could not be created: ") + QLatin1String(reason));
        EXPECT_FALSE(QFile::exists(destination));
    }
    EXPECT_EQ(ImageFixtures::readAll(source), sourceBytes);
}

// Checks the failure in the middle of writing the temporary file: the partial file must be
// removed, and since the destination is the source, the original must still be whole.
TEST_F(MetadataWriterTest, FullDiskFailsWithoutLeavingATemporaryFile)
{
    const QString source = fixture(Kind::jpeg);
    const QByteArray sourceBytes = ImageFixtures::readAll(source);
    const QStringList filesBefore = filesIn(m_dir.path());

    // A file-size limit makes the write fail part-way as a full destination disk would. It
    // would also bind an exiftool started under it, which writes elsewhere: the session is
    // started first.
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(path(QStringLiteral("warm-up.jpg"))), std::nullopt, false, 1.0, 2.0, false));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("warm-up.jpg"))));
    struct rlimit saved;
    // The saved limits are put back after the write. Between the change and its undoing no ASSERT
    // may stand, as it would return and leave the whole process under the small limit.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file grows past the limit. Ignored, the write
    // call fails with EFBIG instead, whose text is the "File too large" expected below.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again without special rights. 512 bytes is less than the JPEG needs, so the write gets
    // started and then fails.
    tiny.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QString error;
    // The result is kept in a variable and checked after the limit is lifted, so no test output
    // has to be written under it.
    const bool written = MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(source), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, QStringLiteral("The output file could not be written: File too large"));
    EXPECT_EQ(ImageFixtures::readAll(source), sourceBytes);
    EXPECT_EQ(filesIn(m_dir.path()), filesBefore);
}

// Values that EXIF cannot express are refused before any output exists. In the position rows one
// coordinate is good, so each of the two must be checked on its own.
TEST_F(MetadataWriterTest, RefusesPositionsAndDatesThatCannotBeWritten)
{
    const QString source = fixture(Kind::jpeg);
    const QString output = path(QStringLiteral("out.jpg"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<QDateTime> date;
        double latitude, longitude;
    };
    // An empty optional means no date was asked for, while one that holds an invalid QDateTime is
    // a request that cannot be met. The year 12000 is a valid QDateTime but does not fit the four
    // digits of an EXIF date. The two good coordinates in those rows leave the date as the sole
    // cause.
    const Case cases[] = {
        { std::nullopt, nan, 1.0 },
        { std::nullopt, 1.0, INFINITY },
        { std::nullopt, 90.5, 1.0 },
        { std::nullopt, 1.0, -180.5 },
        { QDateTime(), 1.0, 2.0 },
        { utcDate(12000, 1, 1), 1.0, 2.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        QString error;
        StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(output), c.date, false, c.latitude, c.longitude, false, &error));
        });
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(output));
    }
}

// Covers the reader alone, on files whose GPS tags are put together by hand. A null column leaves
// its tag out of the file.
TEST_F(MetadataWriterTest, ReadsCoordinatesAsTheFileHoldsThem)
{
    struct Case {
        const char *name;
        const char *latitude;
        const char *latitudeRef;
        const char *longitude;
        const char *longitudeRef;
        std::optional<MetadataWriter::Coordinates> expected;
    };
    // The first row is 33 + 51/60 + 36/3600 = 33.86, negative because of "S". Only the capital
    // letters S and W change the sign: with "s" and "w" the values stay positive, as they do with
    // no letter at all. A single rational counts as decimal degrees, so 4885/100 is 48.85. Zero on
    // both axes is a position, whereas a missing longitude or a zero denominator gives none.
    const Case cases[] = {
        { "south-west", "33/1 51/1 36/1", "S", "74/1 0/1 0/1", "W", MetadataWriter::Coordinates { -33.86, -74.0 } },
        { "lower-case refs", "10/1 30/1 0/1", "s", "20/1 0/1 0/1", "w", MetadataWriter::Coordinates { 10.5, 20.0 } },
        { "no refs", "1/2 0/1 0/1", nullptr, "3/4 0/1 0/1", nullptr, MetadataWriter::Coordinates { 0.5, 0.75 } },
        { "zero", "0/1 0/1 0/1", "N", "0/1 0/1 0/1", "E", MetadataWriter::Coordinates { 0.0, 0.0 } },
        { "decimal degrees", "4885/100", "N", "235/100", "E", MetadataWriter::Coordinates { 48.85, 2.35 } },
        { "no longitude", "10/1 0/1 0/1", "N", nullptr, "E", std::nullopt },
        { "zero denominator", "10/0 0/1 0/1", "N", "1/1 0/1 0/1", "E", std::nullopt },
        { "no GPS", nullptr, nullptr, nullptr, nullptr, std::nullopt },
    };
    for (const Kind kind : { Kind::jpeg, Kind::heic }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << ImageFixtures::name(kind) << " " << c.name);
            Exiv2::ExifData exif;
            exif["Exif.Image.Make"] = std::string("TestCam");
            // Parses the text into as many rationals as it contains, so the same helper makes
            // three-part and one-part angles.
            const auto setRational = [&](const char *key, const char *text) {
                Exiv2::URationalValue value;
                value.read(text);
                exif[key].setValue(&value);
            };
            if (c.latitude)
                setRational("Exif.GPSInfo.GPSLatitude", c.latitude);
            if (c.longitude)
                setRational("Exif.GPSInfo.GPSLongitude", c.longitude);
            if (c.latitudeRef)
                exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string(c.latitudeRef);
            if (c.longitudeRef)
                exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string(c.longitudeRef);
            const QString file = fixture(kind, QStringLiteral("read"), exif, {});
            const auto read = MetadataWriter::readExistingCoordinates(fileUrl(file));
            // An ASSERT and not an EXPECT, because the lines below dereference both optionals once
            // the first is known to hold a value.
            ASSERT_EQ(read.has_value(), c.expected.has_value());
            if (read) {
                EXPECT_NEAR(read->latitude, c.expected->latitude, 1e-9);
                EXPECT_NEAR(read->longitude, c.expected->longitude, 1e-9);
            }
        }
    }
    // A missing file gives no position, the same answer as a file without GPS tags.
    EXPECT_FALSE(MetadataWriter::readExistingCoordinates(fileUrl(path(QStringLiteral("missing.jpg")))).has_value());
}

// Changes the major brand of a normal HEIC file and expects it to be written and read like any
// other HEIC, so detection has to look at the compatible brands too.
TEST_F(MetadataWriterTest, HeifWithTheGeneralMajorBrandIsWrittenAndReadBack)
{
    // Major brand "mif1", "heic" among the compatible ones: libheif alone gives no definite answer.
    const QString source = fixture(Kind::heic, QStringLiteral("general"));
    QByteArray bytes = ImageFixtures::readAll(source);
    // The first four bytes are the box size, then comes the type at 4 and the major brand at 8.
    // The replacement below depends on this layout, and as the brands are equally long nothing
    // else moves.
    ASSERT_EQ(bytes.mid(4, 8), QByteArray("ftypheic"));
    bytes.replace(8, 4, "mif1");
    // The compatible brands start at 16, after size, type, major brand and minor version. The box
    // is shorter than 256 bytes, so its last size byte is the whole size.
    ASSERT_TRUE(bytes.mid(16, uchar(bytes[3]) - 16).contains("heic"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, bytes));
    const heif_filetype_result check =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
    // Proves the premise: if libheif alone answered yes, the test would say nothing about the
    // extra detection.
    ASSERT_NE(check, heif_filetype_yes_supported);

    const QString output = path(QStringLiteral("general-out.heic"));
    QString error;
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1987, 3, 2, 9), false, -12.5, -77.0, false, &error))
        << error.toStdString();
    const auto read = MetadataWriter::readExistingCoordinates(fileUrl(output));
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(read->latitude, -12.5, 1e-7);
    EXPECT_NEAR(read->longitude, -77.0, 1e-7);
    const QJsonObject tags = ImageFixtures::exiftoolTags(output);
    EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("1987:03:02 09:00:00"));
    EXPECT_EQ(tags.value(QStringLiteral("IFD0:Make")).toString(), QStringLiteral("TestCam"));
    EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
}

// The writer reads its result back before the rename. Here exiftool reports its work as usual but
// changes nothing, and the earlier output must survive with no temporary file beside it.
TEST_F(MetadataWriterTest, ARewriteThatDoesNotReadBackNeverReplacesTheDestination)
{
    const QString source = fixture(Kind::jpeg);
    const QString destination = path(QStringLiteral("earlier-output.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));
    const QStringList filesBefore = filesIn(m_dir.path());

    // An exiftool that leaves every tag as it was: the check must come before the rename.
    const ExiftoolStandIn standIn("unchanged");
    QString error;
    std::thread([&] {
        StdoutCapture::run([&] {
            EXPECT_FALSE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(destination), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error));
        });
    }).join();
    // One process writes, the other lists the source beside it.
    ASSERT_EQ(standIn.processes().size(), 2) << "the stand-in did the write";
    EXPECT_EQ(error, QStringLiteral("The written file did not read back with the new date and position"));
    EXPECT_EQ(ImageFixtures::readAll(destination), QByteArray("an earlier output"));
    EXPECT_EQ(filesIn(m_dir.path()), filesBefore);
}

// The same guarantee for the writer's own edits. A hook replaces the finished bytes by a version
// with one specific fault, and the write must be refused for each fault; without the hook the same
// call must succeed.
TEST_F(MetadataWriterTest, AWrittenFileWhoseTagsDidNotLandNeverReplacesTheDestination)
{
    // A camera's JPEG with its maker note and a HEIF, both of the kind our own edits take.
    const QString jpeg = path(QStringLiteral("Canon.jpg"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples/Canon.jpg"), jpeg));
    const QString heif = fixture(Kind::heic, QStringLiteral("plain"), cameraExif(), {});

    MetadataRequest placed;
    placed.dateText = QStringLiteral("1987:03:02 00:00:00");
    placed.position = MetadataWriter::Coordinates { -33.86, 151.21 };
    // Returns an empty array when the edit declines the file. The hook below treats empty as a
    // fault that could not be made, so such a case fails loudly.
    const auto editedAs = [](const QByteArray &file, bool isJpeg, const MetadataRequest &request) {
        const std::optional<QByteArray> edited =
            isJpeg ? JpegExifEdit::apply(file, request) : HeifExifEdit::apply(file, request);
        return edited.value_or(QByteArray());
    };
    // Copies the request, lets the caller spoil one detail and returns the copy. The edit then
    // produces a well-formed file that is wrong in just that detail.
    const auto another = [&](auto change) {
        MetadataRequest request = placed;
        change(request);
        return request;
    };
    using Fault = std::function<QByteArray(const QByteArray &source, const QByteArray &written, bool isJpeg)>;
    const struct {
        const char *what;
        bool removal;
        Fault fault;
    } cases[] = {
        { "one of the three date tags on another day", false,
            [](const QByteArray &, QByteArray written, bool) {
                // Finds the first of the three dates and changes the last digit of its day, ten
                // characters in: "1987:03:02" becomes "1987:03:03". The other two stay right, so a
                // check that looked at one tag alone could miss it.
                const qsizetype at = written.indexOf("1987:03:02 00:00:00");
                return at < 0 ? QByteArray() : written.replace(at + 9, 1, "3");
            } },
        { "the position in the other hemisphere", false,
            [&](const QByteArray &source, const QByteArray &, bool isJpeg) {
                // The same number with the sign turned, so the stored angle is right and only the
                // letter is wrong.
                return editedAs(source, isJpeg, another([](MetadataRequest &r) { r.position->latitude = 33.86; }));
            } },
        { "the position a few metres off", false,
            [&](const QByteArray &source, const QByteArray &, bool isJpeg) {
                // 1e-4 of a degree of longitude is about nine metres at this latitude, so the
                // check must compare more finely than that.
                return editedAs(source, isJpeg, another([](MetadataRequest &r) { r.position->longitude += 1e-4; }));
            } },
        { "no position", false,
            [&](const QByteArray &source, const QByteArray &, bool isJpeg) {
                return editedAs(source, isJpeg, another([](MetadataRequest &r) { r.position.reset(); }));
            } },
        { "nothing: the source as it was", false, [](const QByteArray &source, const QByteArray &, bool) { return source; } },
        { "an EXIF block no reader takes", false,
            [](const QByteArray &, QByteArray written, bool isJpeg) {
                // Its TIFF header.
                const std::optional<QByteArray> block =
                    isJpeg ? JpegExifEdit::exifBlock(written) : HeifExifEdit::exifBlock(written);
                // The block is located by its first 16 bytes, and the four overwritten ones are
                // the byte order mark and the magic number, without which a reader cannot begin to
                // parse.
                const qsizetype at = block ? written.indexOf(block->first(16)) : -1;
                return at < 0 ? QByteArray() : written.replace(at, 4, "XXXX");
            } },
        { "the removed date still there", true,
            [](const QByteArray &source, const QByteArray &, bool) { return source; } },
        { "a position where it was to be removed", true,
            [&](const QByteArray &, const QByteArray &written, bool isJpeg) {
                // Starts from the written file, from which date and position are already gone, and
                // puts the position back, so the missing date alone cannot satisfy the check.
                MetadataRequest request;
                request.position = placed.position;
                return editedAs(written, isJpeg, request);
            } },
    };
    for (const QString &source : { jpeg, heif }) {
        const bool isJpeg = source == jpeg;
        const QByteArray sourceBytes = ImageFixtures::readAll(source);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (isJpeg ? " (JPEG)" : " (HEIF)"));
            const QString destination = path(QStringLiteral("earlier-output") + QLatin1String(isJpeg ? ".jpg" : ".heic"));
            // Reset for each fault, because the successful write at the end of the previous pass
            // replaced it.
            ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));
            const QStringList filesBefore = filesIn(m_dir.path());
            // Used twice per case, with the hook and without it, so both runs make exactly the
            // same request.
            const auto write = [&](QString *error) {
                return c.removal
                    ? MetadataWriter::updateImageMetadata(
                          fileUrl(source), fileUrl(destination), std::nullopt, true, std::nullopt, std::nullopt, true, error)
                    : MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(destination), utcDate(1987, 3, 2),
                          false, -33.86, 151.21, false, error);
            };
            bool faulted = false;
            MetadataWriter::setWrittenBytesHookForTesting([&](QByteArray &written) {
                const QByteArray changed = c.fault(sourceBytes, written, isJpeg);
                // An empty or unchanged result is no fault. The flag also stays false if the hook
                // is not called at all, so the test cannot pass by refusing a write for some other
                // reason.
                faulted = !changed.isEmpty() && changed != written;
                written = changed;
            });
            QString error;
            const QString printed = StdoutCapture::run([&] { EXPECT_FALSE(write(&error)); });
            // Cleared here and not in TearDown, which resets the other hook. No ASSERT may stand
            // between setting and clearing, since the lambda refers to variables of this loop.
            MetadataWriter::setWrittenBytesHookForTesting({});
            ASSERT_TRUE(faulted) << "the fault was made";
            EXPECT_EQ(printed, QStringLiteral("Failed to finalize image destination\n"));
            EXPECT_EQ(error, QStringLiteral("The written file did not read back with the new date and position"));
            EXPECT_EQ(ImageFixtures::readAll(destination), QByteArray("an earlier output"));
            EXPECT_EQ(filesIn(m_dir.path()), filesBefore);
            EXPECT_EQ(ImageFixtures::readAll(source), sourceBytes);

            // Unchanged, the same write goes through: the check is what stopped it.
            QString fine;
            EXPECT_TRUE(write(&fine)) << fine.toStdString();
        }
    }
}

// Compares the exact argument text, order included, so an argument too many shows as well as one
// too few. It depends on what the file holds: nothing for a file without the tags concerned, and
// one deletion for each tag found.
TEST_F(MetadataWriterTest, ExiftoolIsAskedToDeleteOnlyTheXmpTagsAFileHolds)
{
    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    request.position = MetadataWriter::Coordinates { 1.0, 2.0 };
    // The XMP assignments, one a line (not the exclusions of a PNG's EXIF copy, "--XMP-...").
    const auto xmpArguments = [&](const QString &file, MetadataReader::Format format) {
        static const QRegularExpression assignment(QStringLiteral("^-XMP"));
        return ExiftoolWrite::tagArguments(request, ImageFixtures::readAll(file), format)
            .filter(assignment)
            .join(u'\n')
            .toStdString();
    };
    // XMP that has neither a date nor a position, to tell "has XMP" apart from "has XMP that must
    // change".
    Exiv2::XmpData creatorOnly;
    creatorOnly["Xmp.dc.creator"] = std::string("Someone");
    const struct {
        Kind kind;
        MetadataReader::Format format;
    } kinds[] = { { Kind::jpeg, MetadataReader::Format::jpeg }, { Kind::png, MetadataReader::Format::png },
        { Kind::webp, MetadataReader::Format::webp }, { Kind::heic, MetadataReader::Format::heif } };
    for (const auto &[kind, format] : kinds) {
        SCOPED_TRACE(ImageFixtures::name(kind));
        // No XMP, or none of its date and position tags: the packet is not touched.
        EXPECT_EQ(xmpArguments(fixture(kind, QStringLiteral("bare"), cameraExif(), {}), format), "");
        if (format == MetadataReader::Format::heif) {
            // Exiv2 cannot read HEIF: every deletion, and the toolkit kept.
            EXPECT_EQ(xmpArguments(fixture(kind, QStringLiteral("creator"), cameraExif(), creatorOnly), format),
                "-XMP-exif:DateTimeOriginal=\n-XMP-exif:DateTimeDigitized=\n-XMP-tiff:DateTime=\n-XMP-xmp:CreateDate=\n"
                "-XMP-xmp:ModifyDate=\n-XMP-photoshop:DateCreated=\n-XMP:GPSLatitude=\n-XMP:GPSLongitude=\n"
                "-XMP:GPSLongtitude=\n-XMP-iptcExt:LocationCreatedGPSLatitude=\n"
                "-XMP-iptcExt:LocationCreatedGPSLongitude=\n-XMP-x:XMPToolkit<XMP-x:XMPToolkit");
            // The arguments for HEIF do not depend on the packet's content, so the remaining
            // comparisons do not apply.
            continue;
        }
        EXPECT_EQ(xmpArguments(fixture(kind, QStringLiteral("creator"), cameraExif(), creatorOnly), format), "");
        // The ones it holds, and the toolkit kept in the packet rewritten for them (a JPEG's
        // plain one as its value).
        const QString source = fixture(kind);
        // "-TAG=value" assigns a literal and "-TAG<SOURCE" copies from the source file. exiftool
        // would otherwise put its own name into a packet that it rewrites.
        const std::string toolkit = format == MetadataReader::Format::jpeg
            ? "-XMP-x:XMPToolkit=" + ImageFixtures::exiftoolTags(source).value(QStringLiteral("XMP-x:XMPToolkit")).toString().toStdString()
            : "-XMP-x:XMPToolkit<XMP-x:XMPToolkit";
        EXPECT_EQ(xmpArguments(source, format),
            "-XMP-exif:DateTimeOriginal=\n-XMP-xmp:CreateDate=\n-XMP-photoshop:DateCreated=\n-XMP:GPSLatitude=\n"
            "-XMP:GPSLongitude=\n" + toolkit);
    }
}

// Each deletion costs exiftool time of its own: a JPEG, whose IPTC lies as it is, is sent those
// of the date datasets it holds, and the digest's only where it holds a digest.
TEST_F(MetadataWriterTest, ExiftoolIsAskedToDeleteOnlyTheIptcDatesAJpegHolds)
{
    // Built without XMP and then given IPTC below, so the two sets of arguments cannot be
    // confused.
    const QString dated = fixture(Kind::jpeg, QStringLiteral("iptc-dated"), cameraExif(), {});
    {
        // The block closes the image before anything else opens the file. readMetadata comes first
        // because writeMetadata stores the whole set, and without it the camera's EXIF would be
        // lost.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(dated).toStdString());
        image->readMetadata();
        image->iptcData()["Iptc.Application2.DateCreated"] = std::string("2003-12-14");
        image->iptcData()["Iptc.Application2.TimeCreated"] = std::string("12:01:44+00:00");
        image->iptcData()["Iptc.Application2.Caption"] = std::string("The garden in June");
        image->writeMetadata();
    }
    const QString sample = path(QStringLiteral("iptc-sample.jpg"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples/IPTC.jpg"), sample));
    // The two files differ in one way that matters: the sample has a digest of its IPTC data, the
    // file made here has none. Both facts are asserted, since the expected arguments rest on them.
    const QJsonObject sampleTags = ImageFixtures::exiftoolTags(sample);
    ASSERT_TRUE(sampleTags.contains(QStringLiteral("Photoshop:IPTCDigest")));
    ASSERT_FALSE(ImageFixtures::exiftoolTags(dated).contains(QStringLiteral("Photoshop:IPTCDigest")));

    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    MetadataRequest removal;
    removal.removeDate = true;
    // The filter takes both groups, because the digest lies among the Photoshop resources and not
    // in the IPTC block.
    const auto iptcArguments = [](const QString &file, const MetadataRequest &asked) {
        static const QRegularExpression assignment(QStringLiteral("^-(IPTC|Photoshop):"));
        return ExiftoolWrite::tagArguments(asked, ImageFixtures::readAll(file), MetadataReader::Format::jpeg)
            .filter(assignment)
            .join(u'\n')
            .toStdString();
    };
    // Writing a date and removing it must send the same IPTC deletions: in both cases the old
    // copies are wrong.
    for (const MetadataRequest &asked : { request, removal }) {
        SCOPED_TRACE(asked.removeDate ? "removing" : "writing");
        EXPECT_EQ(iptcArguments(dated, asked), "-IPTC:DateCreated=\n-IPTC:TimeCreated=");
        // The sample has a creation date but no creation time, so one deletion is enough. In
        // exiftool the pair "-=old" and "=new" replaces a value conditionally: the digest is
        // renewed where it matched the old IPTC data, and a digest that was already out of step
        // stays so.
        EXPECT_EQ(
            iptcArguments(sample, asked), "-IPTC:DateCreated=\n-Photoshop:IPTCDigest-=old\n-Photoshop:IPTCDigest=new");
        for (const QString &source : { dated, sample }) {
            const QString output = path(QStringLiteral("iptc-out.jpg"));
            QString error;
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output),
                asked.removeDate ? std::nullopt : std::optional(utcDate(1987, 3, 2)), asked.removeDate, std::nullopt,
                std::nullopt, false, &error))
                << error.toStdString();
            const QJsonObject tags = ImageFixtures::exiftoolTags(output);
            for (const char *copy : { "IPTC:DateCreated", "IPTC:TimeCreated" })
                EXPECT_FALSE(tags.contains(QLatin1String(copy))) << copy;
            // The caption is compared with the source's own, which shows that deleting the dates
            // left the rest of the IPTC block alone.
            EXPECT_EQ(tags.value(QStringLiteral("IPTC:Caption-Abstract")),
                ImageFixtures::exiftoolTags(source).value(QStringLiteral("IPTC:Caption-Abstract")));
        }
    }
}

// Sending the toolkit as a literal is possible when the text can be taken from the packet as it
// stands; otherwise exiftool is told to copy it. Each row checks the argument chosen, then does
// the write and checks the toolkit in the output.
TEST_F(MetadataWriterTest, AJpegsPlainToolkitIsSentAsItsValueAndEveryToolkitIsKept)
{
    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    const QByteArray copy = "-XMP-x:XMPToolkit<XMP-x:XMPToolkit";
    // The xmpmeta element's opening tag, and the toolkit argument sent for it.
    const struct {
        // A literal is expected when the attribute is xmptk, bound to the namespace
        // "adobe:ns:meta/", not empty, and free of entities, control characters and a leading
        // space. Either kind of quote may enclose it, and the other kind may occur inside, as in
        // the second row. The remaining rows break one condition each and expect the copy.
        const char *element;
        QByteArray argument;
    } cases[] = {
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Tool Core 1.0">)", "-XMP-x:XMPToolkit=Tool Core 1.0" },
        { "<x:xmpmeta xmlns:x='adobe:ns:meta/'\n x:xmptk='Tool \"Core\" 2'>", "-XMP-x:XMPToolkit=Tool \"Core\" 2" },
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Tool &amp; Core">)", copy },
        { "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tool\tCore\">", copy },
        // Padded at the end, as one maker pads it; at the start exiftool would drop the space.
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Tool Core 3    ">)", "-XMP-x:XMPToolkit=Tool Core 3    " },
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk=" Tool Core 3">)", copy },
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="">)", copy },
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">)", copy },
        { R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xaptk="Tool Core 4">)", copy },
        { R"(<x:xmpmeta xmlns:x="urn:other" x:xmptk="Tool Core 5">)", copy },
    };
    const QByteArray jpeg = ImageFixtures::jpegBytes();
    int number = 0;
    for (const auto &[element, argument] : cases) {
        SCOPED_TRACE(element);
        // The date forces the packet to be rewritten; without something to delete no toolkit
        // argument would be sent at all. The rating is a tag that is not concerned.
        const QByteArray packet = QByteArray(element)
            + R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" )"
              R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:CreateDate="2001-01-01T10:00:00" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>)";
        // insert() changes the array it is called on, so it works on a copy and leaves the picture
        // for the next row.
        const QByteArray bytes = QByteArray(jpeg).insert(2, app1(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet));
        const QStringList arguments = ExiftoolWrite::tagArguments(request, bytes, MetadataReader::Format::jpeg);
        EXPECT_TRUE(arguments.contains(QString::fromUtf8(argument))) << arguments.join(u'\n').toStdString();

        // Either way exiftool reads the source's toolkit, where it has one, in the output.
        const QString source = path(QStringLiteral("toolkit-%1.jpg").arg(number));
        const QString output = path(QStringLiteral("toolkit-%1-out.jpg").arg(number++));
        ASSERT_TRUE(ImageFixtures::writeAll(source, bytes));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, std::nullopt, std::nullopt, false, &error))
            << error.toStdString();
        const QJsonObject before = ImageFixtures::exiftoolTags(source);
        const QJsonObject after = ImageFixtures::exiftoolTags(output);
        EXPECT_FALSE(after.contains(QStringLiteral("XMP-xmp:CreateDate")));
        // Rows whose packet has no toolkit that exiftool recognises have nothing to preserve and
        // skip this comparison.
        if (before.contains(QStringLiteral("XMP-x:XMPToolkit"))) {
            EXPECT_EQ(after.value(QStringLiteral("XMP-x:XMPToolkit")), before.value(QStringLiteral("XMP-x:XMPToolkit")));
        }
        // Byte for byte, padding included, where it went as a value (quotes escaped as exiftool
        // writes them).
        if (argument != copy) {
            // The value is what follows the first equals sign of the argument. For the second row,
            // Tool "Core" 2 has to appear in the file with both quotes written as entities.
            const QByteArray value = argument.mid(argument.indexOf('=') + 1).replace("\"", "&quot;");
            EXPECT_TRUE(ImageFixtures::readAll(output).contains("x:xmptk='" + value + '\''));
        }
    }
}

// exiftool writes only the IPTC and XMP of a JPEG whose EXIF our edit takes: the EXIF block is
// our edit's, maker note and all where it lay, and no copy is left anywhere.
TEST_F(MetadataWriterTest, AJpegWithXmpOrIptcHasItsExifEditedWhereItLies)
{
    // A camera's file given XMP and IPTC copies of the date, as a photo manager leaves them.
    const QString canon = path(QStringLiteral("canon-managed.jpg"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples/Canon.jpg"), canon));
    {
        // Adds copies of the date and position in XMP and of the date in IPTC, plus a caption.
        // Metadata is read first so that the camera's EXIF, maker note included, is written back
        // with them.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(canon).toStdString());
        image->readMetadata();
        image->xmpData()["Xmp.xmp.CreateDate"] = std::string("2003-12-14T12:01:44");
        image->xmpData()["Xmp.exif.GPSLatitude"] = std::string("48,51.0N");
        image->iptcData()["Iptc.Application2.DateCreated"] = std::string("2003-12-14");
        image->iptcData()["Iptc.Application2.Caption"] = std::string("The garden in June");
        image->writeMetadata();
    }
    const QString xmpSample = path(QStringLiteral("xmp-sample.jpg"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples/XMP.jpg"), xmpSample));

    // One request that writes and one that removes; the calls below derive the writer's arguments
    // from them, so the direct edit and the full write are asked for the same thing.
    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    request.position = MetadataWriter::Coordinates { -33.86, 151.21 };
    MetadataRequest removal;
    removal.removeDate = true;
    removal.removeLocation = true;
    for (const QString &source : { canon, xmpSample }) {
        for (const MetadataRequest &asked : { request, removal }) {
            SCOPED_TRACE(QFileInfo(source).fileName().toStdString() + (asked.removeDate ? ", removing" : ", writing"));
            const QByteArray before = ImageFixtures::readAll(source);
            ASSERT_TRUE(JpegExifEdit::exifBlockIn(before)) << "a file with EXIF";
            // apply() is for files without further copies of the date or position; this variant
            // edits the EXIF and leaves the other copies to exiftool. Its result is the reference
            // for the comparison below.
            const std::optional<QByteArray> ours = JpegExifEdit::applyBesideOtherCopies(before, asked);
            ASSERT_TRUE(ours) << "a file our edit takes";
            const QString output = path(QStringLiteral("managed-out.jpg"));
            QString error;
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output),
                asked.removeDate ? std::nullopt : std::optional(utcDate(1987, 3, 2)), asked.removeDate,
                asked.position ? std::optional(asked.position->latitude) : std::nullopt,
                asked.position ? std::optional(asked.position->longitude) : std::nullopt, asked.removeLocation, &error))
                << error.toStdString();
            const QByteArray after = ImageFixtures::readAll(output);
            // Byte equality of the whole EXIF block shows that exiftool did not rebuild it. A
            // rebuilt block could list the same tags and still have moved the maker note, whose
            // internal offsets may depend on its place.
            EXPECT_EQ(JpegExifEdit::exifBlock(after), JpegExifEdit::exifBlock(*ours));
            const QJsonObject tags = ImageFixtures::exiftoolTags(output);
            for (const char *copy :
                { "XMP-xmp:CreateDate", "XMP-photoshop:DateCreated", "XMP-exif:GPSLatitude", "IPTC:DateCreated" })
                EXPECT_FALSE(tags.contains(QLatin1String(copy))) << copy;
            // Uses the reader's own check as well, so the copies that the list above does not name
            // are covered by a second opinion.
            EXPECT_TRUE(MetadataReader::holds(after, MetadataReader::Format::jpeg, asked));
        }
    }
}

// When the write has to create the EXIF directory, the image's width and height go in with the
// date. A directory that is already there is left without them, because filling it in was not
// asked for.
TEST_F(MetadataWriterTest, ANewExifDirectoryInAJpegHoldsTheImageSize)
{
    // The fixture picture is 96 x 64. No EXIF at all, EXIF without an EXIF directory, and one
    // with an EXIF directory that lacks the size (which stays without it).
    Exiv2::ExifData makeOnly;
    makeOnly["Exif.Image.Make"] = std::string("TestCam");
    Exiv2::ExifData withDirectory = makeOnly;
    withDirectory["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    const struct {
        const char *name;
        Exiv2::ExifData exif;
        // Whether the size is expected: true for the two sources whose EXIF directory is new in
        // the output.
        bool sized;
    } cases[] = { { "none", {}, true }, { "make-only", makeOnly, true }, { "directory", withDirectory, false } };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        const QString source = fixture(Kind::jpeg, QLatin1String(item.name), item.exif, {});
        const QString output = path(QLatin1String(item.name) + QLatin1String("-out.jpg"));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error))
            << error.toStdString();
        const QJsonObject tags = ImageFixtures::exiftoolTags(output);
        EXPECT_EQ(
            tags.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), QStringLiteral("1987:03:02 00:00:00"));
        if (item.sized) {
            EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:ExifImageWidth")).toInt(), 96);
            EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:ExifImageHeight")).toInt(), 64);
        } else {
            EXPECT_FALSE(tags.contains(QStringLiteral("ExifIFD:ExifImageWidth")));
            EXPECT_FALSE(tags.contains(QStringLiteral("ExifIFD:ExifImageHeight")));
        }
    }

    // A position alone makes no EXIF directory, so no size either.
    const QString source = fixture(Kind::jpeg, QStringLiteral("position-only"), {}, {});
    const QString output = path(QStringLiteral("position-only-out.jpg"));
    ASSERT_TRUE(
        MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output), std::nullopt, false, 1.0, 2.0, false));
    const QJsonObject tags = ImageFixtures::exiftoolTags(output);
    EXPECT_TRUE(tags.contains(QStringLiteral("GPS:GPSLatitude")));
    EXPECT_FALSE(tags.contains(QStringLiteral("ExifIFD:ExifImageWidth")));
}

// Every frame type exiftool reads the size from, not only baseline: extended sequential,
// progressive, lossless and the arithmetic-coded ones. (The frame marker alone is changed; the
// pixels are not decoded.)
TEST_F(MetadataWriterTest, ANewExifDirectoryHoldsTheSizeOfEveryKindOfFrame)
{
    // Without EXIF, so that each write has to create the directory and look up the size.
    const QByteArray baseline = ImageFixtures::readAll(fixture(Kind::jpeg, QStringLiteral("baseline"), {}, {}));
    // The marker of a baseline frame. The size stands at the same place after each of the other
    // frame markers, so swapping the second byte makes a file of another kind with the same
    // dimensions.
    const qsizetype frame = baseline.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    // The list leaves out C4, C8 and CC, which lie in the same range but do not start a frame.
    for (const uchar marker : { 0xC1, 0xC2, 0xC3, 0xC9, 0xCA, 0xCB }) {
        SCOPED_TRACE(marker);
        QByteArray bytes = baseline;
        bytes[frame + 1] = char(marker);
        const QString source = path(QStringLiteral("frame-%1.jpg").arg(marker, 0, 16));
        const QString output = path(QStringLiteral("frame-%1-out.jpg").arg(marker, 0, 16));
        ASSERT_TRUE(ImageFixtures::writeAll(source, bytes));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(
            fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error))
            << error.toStdString();
        const QJsonObject tags = ImageFixtures::exiftoolTags(output);
        EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:ExifImageWidth")).toInt(), 96);
        EXPECT_EQ(tags.value(QStringLiteral("ExifIFD:ExifImageHeight")).toInt(), 64);
    }
}

// Rewriting a packet that points to an extended one risks losing the pointer or the extension.
// When neither holds a date or a position there is no reason to touch them, so tags and raw
// segments must both come out the same.
TEST_F(MetadataWriterTest, ExtendedXmpWithNothingToChangeKeepsItsPointer)
{
    Exiv2::XmpData main;
    main["Xmp.dc.creator"] = std::string("Someone");
    Exiv2::XmpData extended;
    // 100,000 characters do not fit in one JPEG segment, which holds less than 64 KB, so this
    // needs the extended form.
    extended["Xmp.photoshop.Instructions"] = std::string(100000, 'x');
    const QString source = path(QStringLiteral("extended.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, jpegWithExtendedXmp(main, extended)));
    const QStringList before = xmpTags(ImageFixtures::exiftoolTags(source));
    // Proves that exiftool joined both chunks into one value; with a wrong offset or identifier in
    // the fixture the long text would be missing or cut.
    ASSERT_TRUE(before.contains(QStringLiteral("XMP-photoshop:Instructions ") + QString(100000, u'x')));
    ASSERT_EQ(before.filter(QStringLiteral("XMP-xmpNote:HasExtendedXMP ")).size(), 1);
    const QList<QByteArray> segments = xmpSegments(ImageFixtures::readAll(source));
    // One main packet and two chunks, of 60,000 bytes and the rest.
    ASSERT_EQ(segments.size(), 3);

    // Position values are passed in both passes. In the removing pass the flag wins over them.
    for (const bool removing : { false, true }) {
        SCOPED_TRACE(removing ? "removing" : "writing");
        const QString output = path(QStringLiteral("extended-out.jpg"));
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output),
            removing ? std::nullopt : std::optional(utcDate(1987, 3, 2)), removing, 1.0, 2.0, removing, &error))
            << error.toStdString();
        EXPECT_EQ(xmpTags(ImageFixtures::exiftoolTags(output)), before);
        // Not rewritten at all.
        EXPECT_EQ(xmpSegments(ImageFixtures::readAll(output)), segments);
    }
}

// Here the date lies in the extended part, so the packet has to be rewritten after all. The tags
// that stay come from both parts: the creator from the main one, the long text from the extension.
TEST_F(MetadataWriterTest, ADateInExtendedXmpIsDeletedAndTheToolkitKept)
{
    Exiv2::XmpData main;
    main["Xmp.dc.creator"] = std::string("Someone");
    Exiv2::XmpData extended;
    extended["Xmp.xmp.CreateDate"] = std::string("2001-01-01T10:00:00");
    extended["Xmp.photoshop.Instructions"] = std::string(100000, 'x');
    const QString source = path(QStringLiteral("extended.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, jpegWithExtendedXmp(main, extended)));
    const QJsonObject before = ImageFixtures::exiftoolTags(source);
    ASSERT_TRUE(before.contains(QStringLiteral("XMP-xmp:CreateDate")));

    const QString output = path(QStringLiteral("extended-out.jpg"));
    QString error;
    ASSERT_TRUE(MetadataWriter::updateImageMetadata(
        fileUrl(source), fileUrl(output), utcDate(1987, 3, 2), false, 1.0, 2.0, false, &error))
        << error.toStdString();
    const QJsonObject after = ImageFixtures::exiftoolTags(output);
    EXPECT_FALSE(after.contains(QStringLiteral("XMP-xmp:CreateDate")));
    for (const char *key : { "XMP-x:XMPToolkit", "XMP-dc:Creator", "XMP-photoshop:Instructions" })
        EXPECT_EQ(after.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
}

// Every tag of a file as exiftool lists it, repeats apart ("IFD2:ModifyDate",
// "XMP-exif:Copy1:DateTimeOriginal"), each as "key value".
QStringList everyCopy(const QString &file)
{
    // Starts its own exiftool and bypasses the session the writer uses, so the listing is
    // independent of what is being tested. -a keeps repeated tags, -G1:4 puts the location and the
    // copy number before the name, -n gives plain numbers, -e leaves out computed tags, and --
    // ends the options.
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1:4"), QStringLiteral("-n"), QStringLiteral("-e"),
            QStringLiteral("--"), file });
    // An empty list means that exiftool did not finish within a minute or could not be started.
    if (!process.waitForFinished(60000))
        return {};
    const QJsonArray files = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    QStringList copies;
    // The JSON is an array with one object per file, and one file was asked for.
    const QJsonObject tags = files.isEmpty() ? QJsonObject() : files.first().toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        copies << it.key() + u' ' + it.value().toVariant().toString();
    return copies;
}

// The copies whose key ends with one of `names` (":Name"), as everyCopy gives them.
QStringList copiesNamed(const QStringList &copies, std::initializer_list<const char *> names)
{
    QStringList found;
    for (const QString &copy : copies) {
        // Keys contain no space, so the first section is the whole key, even when the value has
        // spaces of its own.
        const QString key = copy.section(u' ', 0, 0);
        for (const char *name : names) {
            // The colon in front makes it a match of the full name: "GPSLatitude" finds
            // "XMP-exif:GPSLatitude" and "XMP-exif:Copy1:GPSLatitude" but not
            // "XMP-iptcExt:LocationCreatedGPSLatitude". Case is ignored, so spellings such as
            // "GpsLatitude" are found too.
            if (key.endsWith(u':' + QLatin1String(name), Qt::CaseInsensitive))
                found << copy;
        }
    }
    return found;
}

// A PNG chunk of this type around the data.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The length counts the data alone, whereas the checksum covers type and data together.
    return bigEndian32(quint32(data.size())) + type + data + bigEndian32(pngCrc(type + data));
}

// The file with `segment` put after its first segment (a JPEG's EXIF) or chunk (a PNG's IHDR).
QByteArray withAfterFirst(const QByteArray &file, const QByteArray &segment)
{
    // A PNG has an 8-byte signature, and a chunk adds 12 bytes of length, type and checksum to its
    // data. The last byte of the first chunk's length is enough here: 8 + 12 + 13 = 33 for an
    // IHDR.
    if (file.startsWith("\x89PNG"))
        return QByteArray(file).insert(8 + 12 + qsizetype(uchar(file[11])), segment);
    // Two bytes of start marker and two of segment marker come before the length, which counts
    // itself, so the next segment begins at 4 + length.
    const qsizetype length = (qsizetype(uchar(file[4])) << 8) | uchar(file[5]);
    return QByteArray(file).insert(4 + length, segment);
}

// A PNG can hold its date as text under the keyword "Creation Time", in three chunk types. Each
// must be replaced when a date is written and be gone after a removal, or it would contradict the
// EXIF date.
TEST_F(MetadataWriterTest, APngsCreationTimeTextIsReplacedOrRemovedWithTheDate)
{
    const QByteArray old("6/16/09");
    // All three begin with the 13-character keyword and a zero. zTXt adds a compression method
    // before its zlib stream, and qCompress puts a four-byte length in front that has to be cut
    // off. iTXt adds a compression flag, a method and two empty strings, each ended by a zero,
    // which makes 18 bytes before the text.
    const struct {
        const char *type;
        QByteArray data;
    } chunks[] = {
        { "tEXt", QByteArray("Creation Time\0", 14) + old },
        { "zTXt", QByteArray("Creation Time\0\0", 15) + qCompress(old).mid(4) },
        { "iTXt", QByteArray("Creation Time\0\0\0\0\0", 18) + old },
    };
    const QString bare = fixture(Kind::png, QStringLiteral("bare"), cameraExif(), {});
    for (const auto &chunk : chunks) {
        const QString source = path(QStringLiteral("scan.png"));
        QFile::remove(source);
        ASSERT_TRUE(ImageFixtures::writeAll(
            source, withAfterFirst(ImageFixtures::readAll(bare), pngChunk(chunk.type, chunk.data))));
        // Shows that exiftool can read the chunk as built, and that there is a single copy to
        // begin with.
        ASSERT_EQ(copiesNamed(everyCopy(source), { "CreationTime" }), QStringList { QStringLiteral("PNG:CreationTime 6/16/09") })
            << chunk.type;
        for (const bool removing : { false, true }) {
            SCOPED_TRACE(std::string(chunk.type) + (removing ? ", removing" : ", writing"));
            const QString output = path(QStringLiteral("scan-out.png"));
            QString error;
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output),
                removing ? std::nullopt : std::optional(utcDate(1987, 3, 2)), removing, std::nullopt, std::nullopt,
                false, &error))
                << error.toStdString();
            const QStringList copies = everyCopy(output);
            // The text chunk takes the date in EXIF's form, so the two places can be compared
            // directly.
            EXPECT_EQ(copiesNamed(copies, { "CreationTime" }),
                removing ? QStringList() : QStringList { QStringLiteral("PNG:CreationTime 1987:03:02 00:00:00") });
            EXPECT_EQ(copiesNamed(copies, { "DateTimeOriginal" }),
                removing ? QStringList() : QStringList { QStringLiteral("ExifIFD:DateTimeOriginal 1987:03:02 00:00:00") });
            EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
        }
    }
}

// XMP may state where a picture was taken in namespaces other than exif. Those latitudes and
// longitudes have to go when a position is written as well as when it is removed, while altitude,
// city and the place shown in the picture stay.
TEST_F(MetadataWriterTest, XmpPositionsInOtherNamespacesAreReplacedOrRemovedWithThePosition)
{
    // Takes the namespace declarations, the attributes and the child elements apart, since the two
    // cases store their position in different ways: one nested inside a list, the other as plain
    // attributes. The creator is added to both as a control.
    const auto packet = [](const char *namespaces, const char *attributes, const char *elements) {
        return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" ")
            + namespaces + ' ' + attributes + '>' + elements
            + "<dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF>"
              "</x:xmpmeta>";
    };
    const struct {
        const char *what;
        QByteArray xmp;
        // Tags of the place that stay, as everyCopy gives them.
        QStringList kept;
    } cases[] = {
        { "IPTC's LocationCreated",
            packet("xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\" "
                   "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"",
                "",
                "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                "<Iptc4xmpExt:City>Paris</Iptc4xmpExt:City><exif:GPSLatitude>48,51.4N</exif:GPSLatitude>"
                "<exif:GPSLongitude>2,21.1E</exif:GPSLongitude><exif:GPSAltitude>35/1</exif:GPSAltitude>"
                "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>"
                "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                "<exif:GPSLatitude>40,0.0N</exif:GPSLatitude><exif:GPSLongitude>3,0.0W</exif:GPSLongitude>"
                "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>"),
            { QStringLiteral("XMP-iptcExt:LocationCreatedCity Paris"),
                QStringLiteral("XMP-iptcExt:LocationCreatedGPSAltitude 35"),
                QStringLiteral("XMP-iptcExt:LocationShownGPSLatitude 40"),
                QStringLiteral("XMP-iptcExt:LocationShownGPSLongitude -3") } },
        { "a drone maker's namespace",
            packet("xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"",
                "drone-dji:GpsLatitude=\"48.8566\" drone-dji:GpsLongitude=\"2.3522\" "
                "drone-dji:AbsoluteAltitude=\"+35.5\"",
                ""),
            { QStringLiteral("XMP-drone-dji:AbsoluteAltitude +35.5") } },
    };
    const QByteArray bare = ImageFixtures::readAll(fixture(Kind::jpeg, QStringLiteral("bare"), cameraExif(), {}));
    for (const auto &c : cases) {
        const QString source = path(QStringLiteral("placed.jpg"));
        QFile::remove(source);
        ASSERT_TRUE(ImageFixtures::writeAll(
            source, withAfterFirst(bare, app1(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + c.xmp))));
        const auto positions = [](const QString &file) {
            return copiesNamed(everyCopy(file),
                { "GPSLatitude", "GPSLongitude", "LocationCreatedGPSLatitude", "LocationCreatedGPSLongitude" })
                .filter(QStringLiteral("XMP-"))
                .filter(QRegularExpression(QStringLiteral("^(?!XMP-iptcExt:LocationShown)")));
        };
        // One latitude and one longitude, proving that each packet parses as intended before
        // anything is edited.
        ASSERT_EQ(positions(source).size(), 2) << c.what;
        for (const bool removing : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (removing ? ", removing" : ", writing"));
            const QString output = path(QStringLiteral("placed-out.jpg"));
            QString error;
            // No date is asked for, so the position alone drives the choice of what to delete.
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(
                fileUrl(source), fileUrl(output), std::nullopt, false, -33.86, 151.21, removing, &error))
                << error.toStdString();
            EXPECT_EQ(positions(output), QStringList());
            const QStringList copies = everyCopy(output);
            for (const QString &kept : c.kept)
                EXPECT_TRUE(copies.contains(kept)) << kept.toStdString();
            EXPECT_TRUE(copies.contains(QStringLiteral("XMP-dc:Creator Someone")));
            // The EXIF position is unsigned in this listing, so -33.86 appears as 33.86. A removal
            // must leave no latitude there either, although the source had one.
            EXPECT_EQ(copiesNamed(copies, { "GPSLatitude" }).filter(QStringLiteral("GPS:")),
                removing ? QStringList() : QStringList { QStringLiteral("GPS:GPSLatitude 33.86") });
        }
    }
}

// A big-endian EXIF block: IFD0 with the date, the EXIF directory with its two, and IFD1 with
// its own date; `subIfd` adds a SubIFD with the date, `ifd2` a directory after IFD1 with it,
// both `otherDate` (by default the same).
QByteArray exifWithOtherDirectories(bool subIfd, bool ifd2, const char *mainDate = "2001:01:01 10:00:00",
    const char *otherDate = nullptr)
{
    // EXIF text ends with a zero that counts toward its length, so a date takes 20 bytes.
    const QByteArray date = QByteArray(mainDate) + '\0';
    const QByteArray other = otherDate ? QByteArray(otherDate) + '\0' : date;
    struct Field {
        quint16 tag;
        quint16 type;
        QByteArray value;
    };
    const auto big16 = [](quint16 value) { return QByteArray(1, char(value >> 8)) + char(value & 0xFF); };
    // A directory at `offset`, its values after its table.
    const auto directory = [&](quint32 offset, QList<Field> fields, quint32 next) {
        QByteArray table = big16(quint16(fields.size()));
        QByteArray data;
        // The values follow the table: two bytes of entry count, twelve per entry and four for the
        // next directory's offset. The EXIF directory at 200 has two entries, so its values start
        // at 200 + 2 + 24 + 4 = 230, and the second date lies at 250.
        const quint32 dataAt = offset + 2 + 12 * quint32(fields.size()) + 4;
        for (const Field &field : fields) {
            // Text is counted in bytes. Each of the other fields used here holds a single value,
            // so its count is 1 whatever its size.
            const quint32 count = field.type == 2 ? quint32(field.value.size()) : 1;
            table += big16(field.tag) + big16(field.type) + bigEndian32(count);
            // TIFF keeps a value of up to four bytes inside the entry itself, padded on the right,
            // and for a longer one puts its offset there instead.
            if (field.value.size() <= 4) {
                table += field.value.leftJustified(4, '\0');
            } else {
                table += bigEndian32(dataAt + quint32(data.size()));
                data += field.value;
            }
        }
        return table + bigEndian32(next) + data;
    };
    // Fixed places with room to spare: the largest directory takes about 70 bytes and the smallest
    // gap is 192. A directory that grew past the next offset would shift the ones behind it and
    // break the pointers to them.
    constexpr quint32 ifd0 = 8, exif = 200, sub = 400, ifd1 = 600, second = 800;
    // TIFF wants entries in ascending tag order, so the SubIFD entry goes between these two and
    // not at the end.
    QList<Field> ifd0Fields = { { 0x0132, 2, date }, { 0x8769, 4, bigEndian32(exif) } };
    if (subIfd)
        ifd0Fields.insert(1, { 0x014A, 4, bigEndian32(sub) });
    // The map sorts by offset, so the loop at the end can append the blocks in file order, padding
    // with zeros up to each one. The SubIFD and the extra directory are added later but still fall
    // into place.
    std::map<quint32, QByteArray> blocks = {
        { ifd0, directory(ifd0, ifd0Fields, ifd1) },
        { exif, directory(exif, { { 0x9003, 2, date }, { 0x9004, 2, date } }, 0) },
        { ifd1, directory(ifd1, { { 0x0103, 3, big16(6) }, { 0x0132, 2, date } }, ifd2 ? second : 0) },
    };
    if (subIfd)
        blocks[sub] = directory(sub, { { 0x0132, 2, other }, { 0x9003, 2, other } }, 0);
    if (ifd2)
        blocks[second] = directory(second, { { 0x0132, 2, other }, { 0x9003, 2, other } }, 0);
    // The header is the byte order mark, the magic number 42 and the offset of the first
    // directory, eight bytes in all, which is why that directory is at 8.
    QByteArray tiff = QByteArray("MM\0\x2a", 4) + bigEndian32(ifd0);
    for (const auto &[offset, block] : blocks)
        tiff = tiff.leftJustified(offset, '\0') + block;
    return tiff;
}

// An APP1 payload of the old XMP signature, holding a date, a position and a creator.
QByteArray oldSignatureXmp()
{
    // Four bytes including the zero, in place of the usual namespace signature. The content is
    // ordinary XMP, so a reader that knows only the usual signature misses a date and a position.
    return QByteArray("XMP\0", 4)
        + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" exif:DateTimeOriginal=\"2001-01-01T10:00:00\" "
          "exif:GPSLatitude=\"48,51.4N\" exif:GPSLongitude=\"2,21.1E\">"
          "<dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF>"
          "</x:xmpmeta>";
}

// Some dates lie in places the in-place edit does not write to: a SubIFD, a directory after IFD1,
// or an XMP segment with the older signature. The write must still deal with them, while the
// thumbnail directory IFD1 keeps its own date.
TEST_F(MetadataWriterTest, DatesWhereOurEditDoesNotWriteAreReplacedOrRemovedToo)
{
    const QByteArray picture = ImageFixtures::jpegBytes();
    const QByteArray exif = app1(QByteArray("Exif\0\0", 6) + exifWithOtherDirectories(false, false));
    const QByteArray oldXmp = oldSignatureXmp();
    // The same blocks as a HEIF's Exif item.
    const auto heif = [&](const QByteArray &tiff) {
        // Gives an empty array if the file could not be made. Such a case would then fail at the
        // count of old dates below.
        const QString file = path(QStringLiteral("made.heic"));
        QFile::remove(file);
        return ImageFixtures::writeHeicWithExifBlock(file, ImageFixtures::picture(), tiff) ? ImageFixtures::readAll(file)
                                                                                            : QByteArray();
    };
    // IFD1 describes the thumbnail, and its date is not one of those a request replaces. It is
    // expected unchanged after a write and after a removal.
    const QString thumbnailDate = QStringLiteral("IFD1:ModifyDate 2001:01:01 10:00:00");
    const struct {
        const char *what;
        QByteArray file;
        // What stays of the source's metadata, as everyCopy gives it, repeats numbered or not.
        QString kept;
    } cases[] = {
        { "a SubIFD", QByteArray(picture).insert(2, app1(QByteArray("Exif\0\0", 6) + exifWithOtherDirectories(true, false))),
            thumbnailDate },
        { "a directory after IFD1",
            QByteArray(picture).insert(2, app1(QByteArray("Exif\0\0", 6) + exifWithOtherDirectories(false, true))),
            thumbnailDate },
        { "an XMP segment of the old signature", QByteArray(picture).insert(2, exif + app1(oldXmp)),
            QStringLiteral("XMP-dc:Creator Someone") },
        { "a HEIF's SubIFD", heif(exifWithOtherDirectories(true, false)), thumbnailDate },
        { "a HEIF's directory after IFD1", heif(exifWithOtherDirectories(false, true)), thumbnailDate },
    };
    // Finds old dates by value and not by name, so a leftover in an unexpected directory is
    // caught. IFD1 is left out because its date is supposed to stay.
    const auto dated = [](const QString &file) {
        return everyCopy(file).filter(QStringLiteral(" 2001")).filter(QRegularExpression(QStringLiteral("^(?!IFD1:)")));
    };
    for (const auto &c : cases) {
        const QString extension = c.file.startsWith("\xFF\xD8") ? QStringLiteral(".jpg") : QStringLiteral(".heic");
        const QString source = path(QStringLiteral("dated") + extension);
        QFile::remove(source);
        ASSERT_TRUE(ImageFixtures::writeAll(source, c.file));
        // The main directories hold three old dates, so four or more means that the additional
        // place was read too.
        ASSERT_GE(dated(source).size(), 4) << c.what << ": " << dated(source).join(u',').toStdString();
        for (const bool removing : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (removing ? ", removing" : ", writing"));
            const QString output = path(QStringLiteral("dated-out") + extension);
            QString error;
            ASSERT_TRUE(MetadataWriter::updateImageMetadata(fileUrl(source), fileUrl(output),
                removing ? std::nullopt : std::optional(utcDate(1987, 3, 2)), removing, -33.86, 151.21, removing,
                &error))
                << error.toStdString();
            const QStringList copies = everyCopy(output);
            EXPECT_EQ(dated(output), QStringList()) << copies.join(u',').toStdString();
            EXPECT_EQ(copiesNamed(copies, { "GPSLatitude" }),
                removing ? QStringList() : QStringList { QStringLiteral("GPS:GPSLatitude 33.86") });
            EXPECT_EQ(copiesNamed(copies, { "DateTimeOriginal" }).filter(QStringLiteral("ExifIFD:")),
                removing ? QStringList() : QStringList { QStringLiteral("ExifIFD:DateTimeOriginal 1987:03:02 00:00:00") });
            // The expected line is split at its first colon so that an optional copy number can
            // stand between group and name: "IFD1:ModifyDate" and "IFD1:Copy1:ModifyDate" both
            // match. The count of one also rules out duplicates.
            const QRegularExpression kept(QStringLiteral("^%1:(Copy\\d+:)?%2$").arg(c.kept.section(u':', 0, 0), c.kept.section(u':', 1)));
            EXPECT_EQ(copies.filter(kept).size(), 1) << c.kept.toStdString();
        }
    }
}

// Tests the two checks on their own, without writing a file: one works on exiftool's listing, the
// other on raw bytes. Both must reject a result in which any old copy of the date or position is
// left.
TEST_F(MetadataWriterTest, TheChecksBeforeTheRenameSeeEveryCopyOfTheDateAndPosition)
{
    const QString date = QStringLiteral("1987:03:02 00:00:00");
    MetadataRequest writing;
    writing.dateText = date;
    writing.position = MetadataWriter::Coordinates { -33.86, 151.21 };
    MetadataRequest removing;
    removing.removeDate = true;
    removing.removeLocation = true;

    // exiftool's listing of what it wrote, as the date and position landed, and one more tag.
    QJsonObject written { { QStringLiteral("EXIF:ExifIFD:DateTimeOriginal"), date },
        { QStringLiteral("EXIF:ExifIFD:CreateDate"), date }, { QStringLiteral("EXIF:IFD0:ModifyDate"), date },
        { QStringLiteral("EXIF:GPS:GPSLatitude"), 33.86 }, { QStringLiteral("EXIF:GPS:GPSLatitudeRef"), QStringLiteral("S") },
        { QStringLiteral("EXIF:GPS:GPSLongitude"), 151.21 }, { QStringLiteral("EXIF:GPS:GPSLongitudeRef"), QStringLiteral("E") } };
    // When writing, a further copy of the date is accepted if it equals the new one; when
    // removing, any copy is too many, even one with the new date. Positions in other namespaces
    // are rejected in both cases, and names are matched with the spellings "GpsLatitude" and
    // "GPSLongtitude" too.
    const struct {
        const char *key;
        QJsonValue value;
        bool removing;
        bool held;
    } listed[] = {
        { "PNG:CreationTime", QStringLiteral("6/16/09"), false, false },
        { "PNG:Copy1:CreationTime", QStringLiteral("6/16/09"), true, false },
        { "PNG:CreationTime", date, false, true },
        { "PNG:CreationTime", date, true, false },
        { "EXIF:SubIFD:DateTimeOriginal", QStringLiteral("2001:01:01 10:00:00"), false, false },
        { "EXIF:IFD2:ModifyDate", QStringLiteral("2001:01:01 10:00:00"), false, false },
        { "EXIF:IFD2:ModifyDate", date, true, false },
        { "XMP:XMP-drone-dji:GPSLatitude", 48.8566, false, false },
        { "XMP:XMP-drone-dji:GPSLongtitude", 2.3522, true, false },
        { "XMP:XMP-iptcExt:LocationCreatedGPSLongitude", 2.35, false, false },
        { "XMP:XMP-iptcExt:LocationCreatedGPSLatitude", 48.85, true, false },
        { "XMP:XMP-foo:GpsLatitude", 48.85, false, false },
        // Where a picture's subject is, its altitude: not where it was taken.
        { "XMP:XMP-iptcExt:LocationShownGPSLatitude", 40, false, true },
        { "XMP:XMP-iptcExt:LocationCreatedGPSAltitude", 35, true, true },
        { "XMP:XMP-drone-dji:AbsoluteAltitude", QStringLiteral("+35.5"), true, true },
        { "XMP:XMP-exif:GPSDestLatitude", 40, false, true },
    };
    for (const auto &copy : listed) {
        SCOPED_TRACE(std::string(copy.key) + (copy.removing ? ", removing" : ", writing"));
        // After a removal nothing may be left, so the listing starts out empty; for a write it
        // starts from the correct result.
        QJsonObject file = copy.removing ? QJsonObject() : written;
        file.insert(QLatin1String(copy.key), copy.value);
        EXPECT_EQ(ExiftoolReadBack::holdsOnlyTheNewCopies(file, copy.removing ? removing : writing), copy.held);
    }

    // Our own check, on the bytes of an edit: dates left in other directories, an old-signature
    // XMP packet's copies.
    const QByteArray picture = ImageFixtures::jpegBytes();
    // Puts the EXIF block first and anything further directly behind it, both ahead of the
    // picture's own segments.
    const auto jpeg = [&](const QByteArray &tiff, const QByteArray &more = {}) {
        return QByteArray(picture).insert(2, app1(QByteArray("Exif\0\0", 6) + tiff) + more);
    };
    const char *newDate = "1987:03:02 00:00:00";
    const char *oldDate = "2001:01:01 10:00:00";
    MetadataRequest dated;
    dated.dateText = date;
    // The rows with an old date pass the new one for the main directories and the old one for the
    // additional directory alone, so the usual three tags are right and only a search through the
    // other directories finds the fault. The last two rows show that a file without EXIF satisfies
    // a removal, unless a packet still holds the position.
    const struct {
        const char *what;
        QByteArray file;
        MetadataRequest request;
        bool held;
    } edits[] = {
        { "new dates everywhere", jpeg(exifWithOtherDirectories(true, true, newDate)), dated, true },
        { "a SubIFD's old date", jpeg(exifWithOtherDirectories(true, false, newDate, oldDate)), dated, false },
        { "IFD2's old date", jpeg(exifWithOtherDirectories(false, true, newDate, oldDate)), dated, false },
        { "an old-signature packet's date", jpeg(exifWithOtherDirectories(false, false, newDate), app1(oldSignatureXmp())),
            dated, false },
        { "no EXIF after a removal", picture, removing, true },
        { "an old-signature packet's position after a removal", QByteArray(picture).insert(2, app1(oldSignatureXmp())),
            removing, false },
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit.what);
        EXPECT_EQ(MetadataReader::holds(edit.file, MetadataReader::Format::jpeg, edit.request), edit.held);
    }
}

// Arguments go to the running exiftool as lines of text, so some cannot be sent faithfully.
// canCarry has to say so beforehand: a line break would turn one argument into two, and a leading
// space or # would change or drop it. Trailing spaces are fine, a trailing carriage return is not.
TEST(ExiftoolSessionTest, AnArgumentTravelsWhereExiftoolReadsItUnchanged)
{
    // exiftool drops blank lines, comments and white space at a line's start, and keeps white
    // space at its end.
    const struct {
        const char *argument;
        bool carried;
    } cases[] = { { "-XMP-x:XMPToolkit=Tool Core", true }, { "-XMP-x:XMPToolkit=Tool Core   ", true },
        { " -ver", false }, { "\t-ver", false }, { "", false }, { "#-ver", false }, { "-ver\n-ver", false },
        { "-ver\r", false } };
    for (const auto &[argument, carried] : cases)
        EXPECT_EQ(ExiftoolSession::canCarry(QString::fromUtf8(argument)), carried) << argument;
}

// The session has two lanes that work at the same time. A command sent to the side lane must not
// disturb one run on the main lane, and a reply nobody collected must not be taken for the answer
// to the next command.
TEST(ExiftoolSessionTest, TheSideLaneAnswersBesideTheMainOneAndALeftReplyNeverReachesTheNext)
{
    using Lane = ExiftoolSession::Lane;
    std::thread([] {
        const auto echo = [](const char *text) { return QStringList { QStringLiteral("-echo"), QLatin1String(text) }; };
        // Sent first and collected last, with a complete command on the main lane in between. If
        // the lanes shared a stream, the main command would receive "beside" or wait for it.
        ASSERT_TRUE(ExiftoolSession::send(echo("beside"), Lane::side));
        const std::optional<ExiftoolSession::Reply> main = ExiftoolSession::execute(echo("main"), 30000);
        ASSERT_TRUE(main.has_value());
        EXPECT_EQ(main->output.trimmed(), "main");
        const std::optional<ExiftoolSession::Reply> beside = ExiftoolSession::collect(Lane::side, 30000);
        ASSERT_TRUE(beside.has_value());
        EXPECT_EQ(beside->output.trimmed(), "beside");
        // Collecting a second time gives no value, since the one reply is already taken.
        EXPECT_FALSE(ExiftoolSession::collect(Lane::side, 1000).has_value()) << "nothing is left to collect";

        // Sent and never collected: the next command's reply is its own.
        ASSERT_TRUE(ExiftoolSession::send(echo("left"), Lane::side));
        // The reply to "left" is still outstanding on this lane, so the session has to discard it
        // before it returns the answer to this command.
        const std::optional<ExiftoolSession::Reply> next = ExiftoolSession::execute(echo("next"), 30000, Lane::side);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->output.trimmed(), "next");
    }).join();
}

// After a time-out a reply may still arrive at any moment, and it would be taken for the answer to
// a later command. So the late process is given up and ended, and the next command gets a new one.
TEST(ExiftoolSessionTest, ASessionThatMissedItsTimeOutIsNeverUsedAgain)
{
    // The first process never answers; a later one answers at once.
    const ExiftoolStandIn standIn("hang-first");
    std::thread([&] {
        EXPECT_FALSE(ExiftoolSession::execute({ QStringLiteral("-ver") }, 300).has_value());
        const std::optional<ExiftoolSession::Reply> next = ExiftoolSession::execute({ QStringLiteral("-ver") }, 30000);
        EXPECT_TRUE(next.has_value()) << "the late process was asked again";
        const QList<pid_t> processes = standIn.processes();
        // Two processes, one per command. The ASSERT also guards first() below, which needs a list
        // that is not empty.
        ASSERT_EQ(processes.size(), 2);
        // Signal 0 delivers nothing and only asks whether the process exists. A process that has
        // ended but has not been waited for still counts as existing, so this also requires that
        // the session has collected its exit status.
        EXPECT_EQ(::kill(processes.first(), 0), -1) << "the late process still runs";
    }).join();
}

} // namespace
