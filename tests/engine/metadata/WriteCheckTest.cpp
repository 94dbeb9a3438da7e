// The checks a write passes before it replaces anything, and the choice of writer: exiftool's
// listing of what it wrote is refused while it holds any old copy of the date or the position
// and taken where only what the request changes differs; our own reading of the written bytes
// falls back to the metadata library and sees a coordinate left alone; files whose copies our
// in-place edit cannot reach go to exiftool, and a grown IFD0 that leaves room after it does not.
#include "Tesmora/engine/metadata/ExiftoolReadBack.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataReader.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "tests/support/ExiftoolStandIn.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TiffFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

const QString kDateText = QStringLiteral("2019:11:24 23:30:15");
const QDateTime kDate(QDate(2019, 11, 24), QTime(23, 30, 15), Qt::UTC);
// South and west: both reference letters differ from the old position's.
constexpr double kLatitude = -33.86;
constexpr double kLongitude = -70.5;
const QByteArray kOldDate("2004:05:06 07:08:09");
const QString kStale = QStringLiteral("The written file did not read back with the new date and position");

MetadataRequest writing()
{
    MetadataRequest request;
    request.dateText = kDateText;
    request.position = MetadataWriter::Coordinates { kLatitude, kLongitude };
    return request;
}

MetadataRequest positionOnly()
{
    MetadataRequest request;
    request.position = MetadataWriter::Coordinates { kLatitude, kLongitude };
    return request;
}

MetadataRequest removingTheDate()
{
    MetadataRequest request;
    request.removeDate = true;
    return request;
}

MetadataRequest removingThePosition()
{
    MetadataRequest request;
    request.removeLocation = true;
    return request;
}

// The request through the writer's own entry point.
bool write(const QString &source, const QString &destination, const MetadataRequest &request, QString *error)
{
    const std::optional<MetadataWriter::Coordinates> at = request.position;
    bool written = false;
    StdoutCapture::run([&] {
        written = MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
            request.dateText ? std::optional(kDate) : std::nullopt, request.removeDate,
            at ? std::optional(at->latitude) : std::nullopt, at ? std::optional(at->longitude) : std::nullopt,
            request.removeLocation, error);
    });
    return written;
}

QJsonObject listing(std::initializer_list<std::pair<const char *, QJsonValue>> tags)
{
    QJsonObject file;
    for (const auto &[key, value] : tags)
        file.insert(QLatin1String(key), value);
    return file;
}

// Blocks with their entries as given, so that a test can make a directory our reader refuses.
using namespace TiffFixtures;

// A picture of Qt's with `block` as its EXIF segment, right after the start-of-image marker.
QByteArray jpegWith(const QString &folder, const QByteArray &block)
{
    const QString path = QDir(folder).filePath(QStringLiteral("plain.jpg"));
    if (!ImageFixtures::writeJpeg(path, ImageFixtures::picture(48, 32)))
        return {};
    const QByteArray jpeg = ImageFixtures::readAll(path);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + block;
    const QByteArray length = QByteArray(1, char((payload.size() + 2) >> 8)) + char((payload.size() + 2) & 0xFF);
    return jpeg.first(2) + QByteArray("\xFF\xE1", 2) + length + payload + jpeg.sliced(2);
}

// A HEIC whose Exif item is `block`. The metadata library leaves IPTC and XMP out of the EXIF it
// encodes, so the encoder is given a block of the same size to replace.
QByteArray heicWith(const QString &folder, const QByteArray &block)
{
    Exiv2::ExifData placeholder;
    placeholder["Exif.Image.ImageDescription"] = std::string(size_t(block.size()), 'Z');
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, placeholder);
    const QString path = QDir(folder).filePath(QStringLiteral("placeholder.heic"));
    if (!ImageFixtures::write(path, ImageFixtures::Kind::heic, placeholder))
        return {};
    QByteArray heic = ImageFixtures::readAll(path);
    const QByteArray encoded(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
    const qsizetype at = heic.indexOf(encoded);
    if (at < 0 || heic.indexOf(encoded, at + 1) >= 0 || encoded.size() < block.size())
        return {};
    return heic.replace(at, encoded.size(), block + QByteArray(encoded.size() - block.size(), '\0'));
}

// A camera's entries with the old date: IFD0's (without its pointers) and the EXIF directory's;
// and a GPS directory at 51° 28' 40.5" N, 0° 0' 5.6" W.
QList<TiffField> cameraIfd0()
{
    return { ascii(0x010F, "Camera"), ascii(0x0110, "Model 1"), shortField(0x0112, 1), ascii(0x0132, kOldDate) };
}
QList<TiffField> cameraExif()
{
    return { { 0x9000, 7, 4, "0230" }, ascii(0x9003, kOldDate), ascii(0x9004, kOldDate), shortField(0xA001, 1) };
}
QList<TiffField> oldGps()
{
    return { { 0x0000, 1, 4, QByteArray("\2\3\0\0", 4) }, ascii(0x0001, "N"), degrees(0x0002, 51, 28, 405),
        ascii(0x0003, "W"), degrees(0x0004, 0, 0, 56) };
}

const char *const kXmpPacket = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                               "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
                               " xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                               " exif:DateTimeOriginal='2004-05-06T07:08:09' tiff:DateTime='2004-05-06T07:08:09'"
                               " exif:GPSLatitude='51,28.675N' exif:GPSLongitude='0,0.0933W'>"
                               "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Garden</rdf:li></rdf:Alt></dc:title>"
                               "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// exiftool's own run over `path` with `arguments`; false when it fails.
bool exiftool(const QStringList &arguments, const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        QStringList { QStringLiteral("-q"), QStringLiteral("-overwrite_original") } + arguments + QStringList { path });
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The value of the group's tag in exiftool's reading, whatever copy number "-G4" gave it.
QJsonValue valueOf(const QJsonObject &tags, const char *group, const char *name)
{
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().section(u':', 0, 0) == QLatin1String(group) && it.key().section(u':', -1) == QLatin1String(name))
            return it.value();
    }
    return {};
}

// Every value of exiftool's reading that is a copy of the old date or position.
QStringList oldCopiesIn(const QJsonObject &tags)
{
    QStringList found;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString name = it.key().section(u':', -1);
        const QString value = it.value().toVariant().toString();
        const bool oldDate = value.contains(QLatin1String("2004:05:06")) || value.contains(QLatin1String("2004-05-06"));
        // 51.478 N and 0.00156 W, however exiftool prints them.
        const bool oldPosition = name.startsWith(QLatin1String("GPS"))
            && (value.startsWith(QLatin1String("51")) || value.contains(QLatin1String("N"))
                || (it.value().isDouble() && std::fabs(it.value().toDouble()) < 0.01));
        if (oldDate || oldPosition)
            found << it.key() + u' ' + value;
    }
    return found;
}

// exiftool's listing as the check reads it: a file holding the new date with the offset kept
// beside it, and the new position in two GPS directories (IFD0's and IFD1's own).
TEST(WriteCheck, ExiftoolsListingHoldingAnyOldCopyIsRefused)
{
    MetadataRequest request = writing();
    request.offsetText = QStringLiteral("+09:30");
    const QJsonObject written =
        listing({ { "EXIF:IFD0:ModifyDate", kDateText }, { "EXIF:ExifIFD:DateTimeOriginal", kDateText },
            { "EXIF:ExifIFD:CreateDate", kDateText }, { "EXIF:ExifIFD:OffsetTime", "+09:30" },
            { "EXIF:ExifIFD:OffsetTimeOriginal", "+09:30" }, { "EXIF:ExifIFD:OffsetTimeDigitized", "+09:30" },
            { "EXIF:GPS:GPSVersionID", "2 3 0 0" }, { "EXIF:GPS:GPSLatitudeRef", "S" },
            { "EXIF:GPS:GPSLatitude", 33.86 }, { "EXIF:GPS:GPSLongitudeRef", "W" }, { "EXIF:GPS:GPSLongitude", 70.5 },
            { "EXIF:GPS:Copy1:GPSVersionID", "2 3 0 0" }, { "EXIF:GPS:Copy1:GPSLatitudeRef", "S" },
            { "EXIF:GPS:Copy1:GPSLatitude", 33.86 }, { "EXIF:GPS:Copy1:GPSLongitudeRef", "W" },
            { "EXIF:GPS:Copy1:GPSLongitude", 70.5 }, { "XMP:XMP-dc:Title", "Garden" } });
    ASSERT_TRUE(ExiftoolReadBack::holdsOnlyTheNewCopies(written, request));

    const struct {
        const char *what;
        const char *key;
        QJsonValue value;
    } stale[] = {
        { "an offset other than the one kept", "EXIF:ExifIFD:OffsetTimeOriginal", "+01:00" },
        { "OffsetTime other than the one kept", "EXIF:ExifIFD:OffsetTime", "-05:00" },
        { "the XMP latitude left beside the new position", "XMP:XMP-exif:GPSLatitude", 51.4779 },
        { "the wrong hemisphere in the second GPS directory", "EXIF:GPS:Copy1:GPSLatitudeRef", "N" },
        { "the wrong hemisphere in the first GPS directory", "EXIF:GPS:GPSLatitudeRef", "N" },
        { "a stale XMP-tiff date", "XMP:XMP-tiff:DateTime", "2004:05:06 07:08:09" },
    };
    for (const auto &copy : stale) {
        SCOPED_TRACE(copy.what);
        QJsonObject file = written;
        file.insert(QLatin1String(copy.key), copy.value);
        EXPECT_FALSE(ExiftoolReadBack::holdsOnlyTheNewCopies(file, request));
    }
}

// On the path with -m: what exiftool changes along with the request is no loss, what it drops
// beside it is.
TEST(WriteCheck, ADigestRecomputedOrADeletedXmpDateIsNoLoss)
{
    const QJsonObject before = listing({ { "EXIF:IFD0:ModifyDate", "2004:05:06 07:08:09" },
        { "EXIF:ExifIFD:DateTimeOriginal", "2004:05:06 07:08:09" }, { "IPTC:Keywords", "garden" },
        { "IPTC:DateCreated", "2004:05:06" }, { "Photoshop:IPTCDigest", "853d3e4545fc51eddfa9a7386f7ed56f" },
        { "File:CurrentIPTCDigest", "853d3e4545fc51eddfa9a7386f7ed56f" },
        { "XMP:XMP-tiff:DateTime", "2004:05:06 07:08:09" }, { "XMP:XMP-dc:Title", "Garden" } });
    const QJsonObject dated =
        listing({ { "EXIF:IFD0:ModifyDate", kDateText }, { "EXIF:ExifIFD:DateTimeOriginal", kDateText },
            { "IPTC:Keywords", "garden" }, { "Photoshop:IPTCDigest", "7c1e0e3bd1f5e1e6a9b1bcde1a1f3a44" },
            { "File:CurrentIPTCDigest", "7c1e0e3bd1f5e1e6a9b1bcde1a1f3a44" }, { "XMP:XMP-dc:Title", "Garden" } });
    QJsonObject undated = dated;
    undated.remove(QStringLiteral("EXIF:IFD0:ModifyDate"));
    undated.remove(QStringLiteral("EXIF:ExifIFD:DateTimeOriginal"));
    MetadataRequest dating;
    dating.dateText = kDateText;

    const struct {
        const char *what;
        QJsonObject after;
        MetadataRequest request;
        std::optional<QString> lost;
    } cases[] = {
        { "a new date", dated, dating, std::nullopt },
        { "the date removed", undated, removingTheDate(), std::nullopt },
        { "a new date losing the keywords",
            [&] {
                QJsonObject after = dated;
                after.remove(QStringLiteral("IPTC:Keywords"));
                return after;
            }(),
            dating, QStringLiteral("IPTC") },
        { "a new date losing the title",
            [&] {
                QJsonObject after = dated;
                after.remove(QStringLiteral("XMP:XMP-dc:Title"));
                return after;
            }(),
            dating, QStringLiteral("XMP") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExiftoolReadBack::lostPart(before, c.after, c.request), c.lost);
    }
}

// A removal that leaves the EXIF directory or the IPTC record with nothing but what any such one
// holds drops it whole; while anything else stays, those tags must stay too.
TEST(WriteCheck, ADirectoryEmptiedByTheRemovalMayGoWithItsOwnTags)
{
    const QJsonObject before = listing({ { "EXIF:IFD0:Make", "TestCam" },
        { "EXIF:ExifIFD:DateTimeOriginal", "2004:05:06 07:08:09" }, { "EXIF:ExifIFD:ExifVersion", "0232" },
        { "EXIF:ExifIFD:ColorSpace", "1" }, { "IPTC:DateCreated", "2004:05:06" },
        { "IPTC:ApplicationRecordVersion", "4" } });
    const QJsonObject emptied = listing({ { "EXIF:IFD0:Make", "TestCam" } });
    const struct {
        const char *what;
        QJsonObject after;
        std::optional<QString> lost;
    } cases[] = {
        { "both emptied and gone", emptied, std::nullopt },
        { "the EXIF directory left with its colour space only",
            [&] {
                QJsonObject after = emptied;
                after.insert(QStringLiteral("EXIF:ExifIFD:ColorSpace"), QStringLiteral("1"));
                return after;
            }(),
            QStringLiteral("EXIF") },
        { "IFD0's own tag gone", listing({}), QStringLiteral("EXIF") },
    };
    // A block of nothing but what exiftool writes into any goes whole, IFD0's part included.
    const QJsonObject defaults = listing({ { "File:ExifByteOrder", "MM" }, { "EXIF:IFD0:XResolution", 72 },
        { "EXIF:IFD0:ResolutionUnit", 2 }, { "EXIF:ExifIFD:DateTimeOriginal", "2004:05:06 07:08:09" },
        { "EXIF:ExifIFD:ExifVersion", "0232" } });
    EXPECT_EQ(ExiftoolReadBack::lostPart(defaults, listing({}), removingTheDate()), std::nullopt);
    EXPECT_EQ(ExiftoolReadBack::lostPart(defaults, listing({ { "EXIF:IFD0:XResolution", 72 } }), removingTheDate()),
        QStringLiteral("EXIF"))
        << "IFD0 kept without its unit";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExiftoolReadBack::lostPart(before, c.after, removingTheDate()), c.lost);
    }
    QJsonObject withKeywords = before;
    withKeywords.insert(QStringLiteral("IPTC:Keywords"), QStringLiteral("garden"));
    QJsonObject keptKeywords = emptied;
    keptKeywords.insert(QStringLiteral("IPTC:Keywords"), QStringLiteral("garden"));
    EXPECT_EQ(ExiftoolReadBack::lostPart(withKeywords, keptKeywords, removingTheDate()), QStringLiteral("IPTC"))
        << "the IPTC record kept without its version";
}

// exiftool stands in without its XMP deletions: each run, with -m or without, leaves the old XMP
// date and loses nothing, so only the check of the second run's copies can refuse it.
TEST(WriteCheck, AnOutputOfTheRunWithMinorErrorsIgnoredThatHoldsAnOldCopyIsRefused)
{
    QTemporaryDir dir;
    Exiv2::XmpData xmp;
    xmp["Xmp.exif.DateTimeOriginal"] = std::string("2004-05-06T07:08:09");
    xmp["Xmp.photoshop.Instructions"] = std::string("Keep the frame");
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    ASSERT_TRUE(ImageFixtures::write(source, ImageFixtures::Kind::jpeg, {}, xmp));
    const QByteArray original = ImageFixtures::readAll(source);
    const QString destination = dir.filePath(QStringLiteral("earlier-output.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));

    MetadataRequest dating;
    dating.dateText = kDateText;
    const ExiftoolStandIn standIn("keeps-xmp");
    QString error;
    bool written = true;
    std::thread([&] { written = write(source, destination, dating, &error); }).join();
    ASSERT_FALSE(standIn.processes().isEmpty()) << "exiftool wrote the file";
    EXPECT_FALSE(written);
    EXPECT_EQ(error, kStale);
    EXPECT_EQ(ImageFixtures::readAll(destination), QByteArray("an earlier output"));
    EXPECT_EQ(ImageFixtures::readAll(source), original);
}

TEST(WriteCheck, RemovingTheDateLeavesACurrentIptcDigestCurrent)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    ASSERT_TRUE(ImageFixtures::writeJpeg(source, ImageFixtures::picture(48, 32)));
    ASSERT_TRUE(
        exiftool({ QStringLiteral("-IPTC:Keywords=garden"), QStringLiteral("-IPTC:DateCreated=2004:05:06"),
                     QStringLiteral("-IPTC:TimeCreated=07:08:09"), QStringLiteral("-Photoshop:IPTCDigest=new") },
            source));
    const QJsonObject before = ImageFixtures::exiftoolTags(source);
    ASSERT_FALSE(before.value(QStringLiteral("Photoshop:IPTCDigest")).toString().isEmpty());
    ASSERT_EQ(
        before.value(QStringLiteral("Photoshop:IPTCDigest")), before.value(QStringLiteral("File:CurrentIPTCDigest")));

    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    QString error;
    ASSERT_TRUE(write(source, output, removingTheDate(), &error)) << error.toStdString();
    const QJsonObject after = ImageFixtures::exiftoolTags(output);
    EXPECT_FALSE(after.contains(QStringLiteral("IPTC:DateCreated")));
    EXPECT_EQ(after.value(QStringLiteral("IPTC:Keywords")), QJsonValue(QStringLiteral("garden")));
    EXPECT_NE(
        after.value(QStringLiteral("File:CurrentIPTCDigest")), before.value(QStringLiteral("File:CurrentIPTCDigest")));
    EXPECT_EQ(
        after.value(QStringLiteral("Photoshop:IPTCDigest")), after.value(QStringLiteral("File:CurrentIPTCDigest")));
}

struct ExiftoolsFile {
    const char *what;
    QByteArray bytes;
    // How exiftool's listing starts an old copy our edit would not change.
    const char *copy;
    const char *extension;
    MetadataRequest request;
};

// Files holding copies of the date or the position that our in-place edit would leave: exiftool
// writes them (the stand-in shows it is asked), and its output holds no old copy.
TEST(WriteCheck, FilesWithCopiesOurEditCannotReachGoToExiftool)
{
    MetadataWriter::initialize();
    QTemporaryDir dir;
    const QByteArray packet(kXmpPacket);
    const TiffField xmpInIfd0 { 0x02bc, 1, quint32(packet.size()), packet };
    // IFD0 with the old dates and the XMP packet or the IPTC, and the EXIF directory.
    const auto withOldDates = [](const TiffField &block) {
        return tiffBlock(
            { cameraIfd0() << block << pointer(0x8769, 1), cameraExif() }, { -1, -1 }, {}, Entries::asGiven);
    };
    // One IPTC dataset: record 2, DateCreated (55), eight bytes.
    const QByteArray iptc = QByteArray("\x1C\x02\x37\x00\x08", 5) + "20040506";
    const TiffField iptcInIfd0 { 0x83bb, 7, quint32(iptc.size()), iptc };
    const ExiftoolsFile files[] = {
        { "a JPEG whose IFD1 points at a GPS directory of its own",
            jpegWith(dir.path(),
                tiffBlock({ cameraIfd0() << pointer(0x8769, 1) << pointer(0x8825, 2), cameraExif(), oldGps(),
                              { shortField(0x0103, 6), pointer(0x8825, 4) }, oldGps() },
                    { 3, -1, -1, -1, -1 }, {}, Entries::asGiven)),
            "GPS:Copy", ".jpg", writing() },
        { "a JPEG with an XMP packet in IFD0", jpegWith(dir.path(), withOldDates(xmpInIfd0)), "XMP-exif:", ".jpg",
            writing() },
        { "a HEIC with an XMP packet in IFD0", heicWith(dir.path(), withOldDates(xmpInIfd0)), "XMP-tiff:", ".heic",
            writing() },
        { "a HEIC with IPTC in IFD0", heicWith(dir.path(), withOldDates(iptcInIfd0)), "IPTC:", ".heic", writing() },
    };
    QStringList outputs;
    for (const ExiftoolsFile &file : files) {
        SCOPED_TRACE(file.what);
        ASSERT_FALSE(file.bytes.isEmpty());
        const QString source =
            dir.filePath(QStringLiteral("source-%1%2").arg(outputs.size()).arg(QLatin1String(file.extension)));
        ASSERT_TRUE(ImageFixtures::writeAll(source, file.bytes));
        const QStringList old = oldCopiesIn(ImageFixtures::exiftoolAllTags({ source }).value(0));
        ASSERT_TRUE(std::any_of(old.begin(), old.end(), [&](const QString &copy) {
            return copy.startsWith(QLatin1String(file.copy));
        })) << old.join(u'\n').toStdString();
        {
            // An exiftool that writes nothing: the write fails, but it was asked.
            const ExiftoolStandIn standIn("unchanged");
            QString error;
            std::thread([&] {
                write(source, dir.filePath(QStringLiteral("stand-in-output")), file.request, &error);
            }).join();
            EXPECT_FALSE(standIn.processes().isEmpty()) << "exiftool was asked to write it";
        }
        outputs << dir.filePath(QStringLiteral("written-%1%2").arg(outputs.size()).arg(QLatin1String(file.extension)));
        QString error;
        ASSERT_TRUE(write(source, outputs.last(), file.request, &error)) << error.toStdString();
    }
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags(outputs);
    ASSERT_EQ(read.size(), outputs.size());
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(files[i].what);
        EXPECT_EQ(oldCopiesIn(read[i]).join(u'\n').toStdString(), "");
    }
}

// IFD0 grows by the entries the request adds and moves after the block's end; IFD1, larger than
// IFD0 was, still lies within what exiftool reads after IFD0's new place, so the edit is ours.
TEST(WriteCheck, AGrownIfd0ThatLeavesRoomForIfd1IsEditedInPlace)
{
    QTemporaryDir dir;
    const QList<TiffField> thumbnail = { shortField(0x0103, 6), ascii(0x010E, "Thumbnail of the garden"),
        ascii(0x010F, "Camera"), ascii(0x0110, "Model 1"), shortField(0x0112, 1), shortField(0x0128, 2),
        ascii(0x0131, "Firmware 1.0"), ascii(0x013B, "Someone"), shortField(0x0213, 1),
        ascii(0x8298, "Copyright holder") };
    QList<TiffField> withoutModifyDate = cameraIfd0();
    withoutModifyDate.removeLast();
    const struct {
        const char *what;
        QList<TiffField> ifd0;
        MetadataRequest request;
    } cases[] = {
        { "a position: IFD0 gains the GPS pointer", cameraIfd0(), positionOnly() },
        { "a date and a position: IFD0 gains the date and the GPS pointer", withoutModifyDate, writing() },
    };
    QStringList outputs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray jpeg = jpegWith(dir.path(),
            tiffBlock({ QList<TiffField>(c.ifd0) << pointer(0x8769, 1), cameraExif(), thumbnail }, { 2, -1, -1 }, {},
                Entries::asGiven));
        ASSERT_FALSE(jpeg.isEmpty());
        const std::optional<QByteArray> edited = JpegExifEdit::apply(jpeg, c.request);
        ASSERT_TRUE(edited.has_value()) << "the edit is ours";
        outputs << dir.filePath(QStringLiteral("edited-%1.jpg").arg(outputs.size()));
        ASSERT_TRUE(ImageFixtures::writeAll(outputs.last(), *edited));
    }
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags(outputs);
    ASSERT_EQ(read.size(), outputs.size());
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QJsonObject &tags = read[i];
        EXPECT_FALSE(tags.contains(QStringLiteral("ExifTool:Warning")))
            << tags.value(QStringLiteral("ExifTool:Warning")).toString().toStdString();
        EXPECT_EQ(valueOf(tags, "IFD1", "Copyright"), QJsonValue(QStringLiteral("Copyright holder")));
        EXPECT_EQ(valueOf(tags, "GPS", "GPSLatitudeRef"), QJsonValue(QStringLiteral("S")));
        EXPECT_NEAR(valueOf(tags, "GPS", "GPSLatitude").toDouble(), -kLatitude, 1e-6);
        if (cases[i].request.dateText) {
            EXPECT_EQ(valueOf(tags, "IFD0", "ModifyDate"), QJsonValue(kDateText));
        }
    }
}

// Our reading of the written bytes: the in-place editor's block reader where it takes the
// block, the metadata library where it does not (here, IFD0's entries out of order).
TEST(WriteCheck, OurReadingFallsBackToTheLibraryAndSeesACoordinateLeftAlone)
{
    MetadataWriter::initialize();
    QTemporaryDir dir;
    const auto jpeg = [&](bool sorted, const QList<TiffField> &gps, const QByteArray &date) {
        QList<TiffField> ifd0 = { ascii(0x010F, "Camera"), ascii(0x0132, date), pointer(0x8769, 1) };
        if (!sorted)
            std::swap(ifd0[0], ifd0[1]);
        if (!gps.isEmpty())
            ifd0 << pointer(0x8825, 2);
        const QList<TiffField> exif = { ascii(0x9003, date), ascii(0x9004, date) };
        return jpegWith(dir.path(), tiffBlock({ ifd0, exif, gps }, { -1, -1, -1 }, {}, Entries::asGiven));
    };
    // 33° 51' 36" S, 70° 30' W.
    const QList<TiffField> written = { ascii(0x0001, "S"), degrees(0x0002, 33, 51, 360), ascii(0x0003, "W"),
        degrees(0x0004, 70, 30, 0) };
    const QList<TiffField> longitudeOnly = { ascii(0x0003, "W"), degrees(0x0004, 0, 0, 56) };
    const QList<TiffField> latitudeOnly = { ascii(0x0001, "N"), degrees(0x0002, 51, 28, 405) };
    const QList<TiffField> none;
    const QByteArray newDate = kDateText.toLatin1();
    const struct {
        const char *what;
        QList<TiffField> gps;
        QByteArray date;
        MetadataRequest request;
        bool holds;
    } cases[] = {
        { "the new date and position", written, newDate, writing(), true },
        { "the old date", written, kOldDate, writing(), false },
        { "the old position", oldGps(), newDate, writing(), false },
        { "a longitude left after a removal", longitudeOnly, kOldDate, removingThePosition(), false },
        { "a latitude left after a removal", latitudeOnly, kOldDate, removingThePosition(), false },
        { "no position after a removal", none, kOldDate, removingThePosition(), true },
    };
    for (const bool sorted : { true, false }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (sorted ? " (our reader)" : " (the library)"));
            const QByteArray bytes = jpeg(sorted, c.gps, c.date);
            ASSERT_FALSE(bytes.isEmpty());
            // Out of order, the in-place edit does not take it either.
            EXPECT_EQ(JpegExifEdit::apply(bytes, writing()).has_value(), sorted);
            EXPECT_EQ(MetadataReader::holds(bytes, MetadataReader::Format::jpeg, c.request), c.holds);
        }
    }
}

} // namespace
