// The JPEG and HEIF EXIF edits against exiftool, the reference: on every camera sample they
// take, the file they make reads, tag for tag, as the file exiftool makes from the same request;
// what they remove is gone from the bytes; and they leave to exiftool every file they cannot
// edit in place.
#include "Tesmora/engine/metadata/ExifBlockEdit.h"
#include "Tesmora/engine/metadata/ExiftoolWrite.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "tests/support/ImageFixtures.h"
#include "tests/support/TiffFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace {

const QString kSamples = QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples");
const QString kHostile = QStringLiteral(TESMORA_TEST_DATA_DIR "/hostile");
const QString kOutsideWrites = QStringLiteral(TESMORA_TEST_DATA_DIR "/outside-writes");
const QString kDateText = QStringLiteral("2019:11:24 23:30:15");

MetadataRequest writing()
{
    MetadataRequest request;
    request.dateText = kDateText;
    request.position = MetadataWriter::Coordinates { -34.6037, -58.3816 };
    return request;
}

MetadataRequest removing()
{
    MetadataRequest request;
    request.removeDate = true;
    request.removeLocation = true;
    return request;
}

QByteArray sample(const QString &name)
{
    return ImageFixtures::readAll(QDir(kSamples).filePath(name));
}

// exiftool writing `request` into a copy of `bytes`, with the arguments our writer sends it.
QByteArray exiftoolWrite(const QString &folder, const QByteArray &bytes, const MetadataRequest &request,
    MetadataReader::Format format = MetadataReader::Format::jpeg)
{
    const QString path = QDir(folder).filePath(
        format == MetadataReader::Format::heif ? QStringLiteral("reference.heic") : QStringLiteral("reference.jpg"));
    QFile::remove(path);
    if (!ImageFixtures::writeAll(path, bytes))
        return {};
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
        QStringList { QStringLiteral("-n"), QStringLiteral("-overwrite_original") }
            + ExiftoolWrite::tagArguments(request, bytes, format) + QStringList { path });
    exiftool.waitForFinished(60000);
    return ImageFixtures::readAll(path);
}

// A copy of `bytes` with the EXIF of a camera sample copied in by exiftool, maker notes included.
QByteArray withExifOf(const QString &folder, const QByteArray &bytes, const QString &sample)
{
    const QString path = QDir(folder).filePath(QStringLiteral("camera.heic"));
    QFile::remove(path);
    if (!ImageFixtures::writeAll(path, bytes))
        return {};
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
        { QStringLiteral("-overwrite_original"), QStringLiteral("-tagsFromFile"), QDir(kSamples).filePath(sample),
            QStringLiteral("-EXIF:all"), QStringLiteral("-MakerNotes:all"), path });
    exiftool.waitForFinished(60000);
    return ImageFixtures::readAll(path);
}

// Where data lies moves with a different layout; the tag must still be there.
bool isOffset(const QString &name)
{
    return name.endsWith(QLatin1String("Offset")) || name.endsWith(QLatin1String("Offsets"))
        || name.endsWith(QLatin1String("Start")) || name == QLatin1String("GPSInfo")
        || name == QLatin1String("ExifOffset") || name == QLatin1String("InteropOffset");
}

// Every tag as "key value", offsets without their value, file-system tags left out.
QStringList tagLines(const QJsonObject &tags)
{
    QStringList lines;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString group = it.key().section(u':', 0, 0);
        const QString name = it.key().section(u':', -1);
        if (QStringList { "SourceFile", "System", "File", "Composite" }.contains(group)
            || (group == QLatin1String("ExifTool") && name != QLatin1String("Warning")))
            continue;
        // A HEIF file's media data boxes, laid out by each writer its own way.
        if (group == QLatin1String("QuickTime") && name.startsWith(QLatin1String("MediaData")))
            continue;
        QString line = it.key();
        if (name == QLatin1String("GPSLatitude") || name == QLatin1String("GPSLongitude"))
            line += u' ' + QString::number(it.value().toDouble(), 'f', 7);
        else if (!isOffset(name))
            line += u' ' + QString::fromUtf8(QJsonDocument(QJsonArray { it.value() }).toJson(QJsonDocument::Compact));
        lines << line;
    }
    lines.sort();
    return lines;
}

using Edit = std::optional<QByteArray> (*)(const QByteArray &, const MetadataRequest &);

// Writes a date and a position into `bytes`, then removes both again, with `edit` and with
// exiftool; each step's two files go into `paths`, ours first.
void editBesideExiftool(const QString &folder, const QString &stem, const QByteArray &bytes, Edit edit,
    MetadataReader::Format format, QStringList &paths)
{
    const QString extension = format == MetadataReader::Format::heif ? QStringLiteral(".heic") : QStringLiteral(".jpg");
    QByteArray ours = bytes;
    QByteArray reference = bytes;
    for (const MetadataRequest &request : { writing(), removing() }) {
        const std::optional<QByteArray> edited = edit(ours, request);
        ASSERT_TRUE(edited.has_value()) << stem.toStdString();
        reference = exiftoolWrite(folder, reference, request, format);
        ASSERT_FALSE(reference.isEmpty());
        ours = *edited;
        const QString name = stem + (request.removeDate ? QStringLiteral("-removed") : QString());
        paths << QDir(folder).filePath(name + QStringLiteral("-ours") + extension)
              << QDir(folder).filePath(name + QStringLiteral("-exiftool") + extension);
        ASSERT_TRUE(ImageFixtures::writeAll(paths[paths.size() - 2], ours));
        ASSERT_TRUE(ImageFixtures::writeAll(paths.last(), reference));
    }
}

// exiftool's reading of each pair of `paths`, checked to be the same tag for tag.
QList<QJsonObject> expectSameTags(const QStringList &paths)
{
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags(paths);
    EXPECT_EQ(read.size(), paths.size());
    for (qsizetype i = 0; i + 1 < read.size(); i += 2) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(tagLines(read[i]).join(u'\n').toStdString(), tagLines(read[i + 1]).join(u'\n').toStdString());
    }
    return read;
}

const QStringList kEditedInPlace = { "Apple.jpg", "Canon.jpg", "Casio2.jpg", "FujiFilm.jpg", "Kodak.jpg", "Minolta.jpg",
    "Nikon.jpg", "Panasonic.jpg", "Pentax.jpg", "Ricoh.jpg", "Sanyo.jpg", "Sony.jpg" };

TEST(JpegExifEdit, ReadsAsExiftoolsOwnWriteOnEveryCameraSampleItTakes)
{
    QTemporaryDir dir;
    QStringList paths;
    for (const QString &name : kEditedInPlace) {
        editBesideExiftool(
            dir.path(), name.chopped(4), sample(name), JpegExifEdit::apply, MetadataReader::Format::jpeg, paths);
        if (HasFatalFailure())
            return;
    }
    expectSameTags(paths);
}

// The value as the block's byte order lays it out.
QByteArray rationalsOf(std::initializer_list<std::pair<quint32, quint32>> values, bool little)
{
    QByteArray bytes;
    const auto put = [&](quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char(little ? value >> (8 * i) : value >> (8 * (3 - i))));
    };
    for (const auto &[numerator, denominator] : values) {
        put(numerator);
        put(denominator);
    }
    return bytes;
}

TEST(JpegExifEdit, RemovedAndReplacedValuesLeaveNoTraceInTheFile)
{
    QTemporaryDir dir;
    // A phone's offset and sub-seconds beside the date, and a position, in both byte orders.
    for (const QString &name : { QStringLiteral("Canon.jpg"), QStringLiteral("Kodak.jpg") }) {
        SCOPED_TRACE(name.toStdString());
        const bool little = sample(name).contains("II*");
        MetadataRequest first;
        first.position = MetadataWriter::Coordinates { 51.477928, -0.001545 };
        QByteArray bytes = exiftoolWrite(dir.path(), sample(name), first);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("phone.jpg"));
        ASSERT_TRUE(ImageFixtures::writeAll(path, bytes));
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
            { "-overwrite_original", "-OffsetTimeOriginal=+09:30", "-SubSecTimeOriginal=1234567", path });
        ASSERT_TRUE(exiftool.waitForFinished(60000));
        bytes = ImageFixtures::readAll(path);
        ASSERT_TRUE(bytes.contains("+09:30") && bytes.contains("1234567"));

        // A new date takes the offset along; a new position replaces the old one.
        const std::optional<QByteArray> written = JpegExifEdit::apply(bytes, writing());
        ASSERT_TRUE(written.has_value());
        EXPECT_FALSE(written->contains("+09:30"));
        EXPECT_FALSE(written->contains("1234567"));
        EXPECT_TRUE(written->contains(kDateText.toLatin1()));
        const QJsonObject tags = ImageFixtures::exiftoolTags([&] {
            ImageFixtures::writeAll(path, *written);
            return path;
        }());
        EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
        EXPECT_NEAR(tags.value(QStringLiteral("GPS:GPSLatitude")).toDouble(), 34.6037, 1e-7);
        EXPECT_EQ(tags.value(QStringLiteral("GPS:GPSVersionID")).toString(), QStringLiteral("2 3 0 0"));
        EXPECT_FALSE(tags.contains(QStringLiteral("ExifIFD:OffsetTimeOriginal")));

        // Removing them clears their bytes, not only the entries that pointed at them.
        const std::optional<QByteArray> removed = JpegExifEdit::apply(*written, removing());
        ASSERT_TRUE(removed.has_value());
        EXPECT_FALSE(removed->contains(kDateText.toLatin1()));
        // 34° 36' 13.32" S as written.
        EXPECT_TRUE(written->contains(rationalsOf({ { 34, 1 }, { 36, 1 }, { 133200, 10000 } }, little)));
        EXPECT_FALSE(removed->contains(rationalsOf({ { 34, 1 }, { 36, 1 }, { 133200, 10000 } }, little)));
        EXPECT_FALSE(removed->contains(rationalsOf({ { 58, 1 }, { 22, 1 }, { 537600, 10000 } }, little)));
    }
}

// Puts a segment right after the start-of-image marker.
QByteArray withSegment(const QByteArray &jpeg, uchar marker, const QByteArray &payload)
{
    QByteArray segment("\xFF");
    segment.append(char(marker));
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    return jpeg.first(2) + segment + payload + jpeg.sliced(2);
}

using namespace TiffFixtures;

// The camera's old values, which no copy may keep.
const QByteArray kOldDate("2004:05:06 07:08:09");

struct CameraShape {
    // Beside the make, model, resolution, EXIF pointer and the others every camera writes.
    bool modifyDate = true;
    // IFD1's entries beyond the compression, resolution and thumbnail's.
    int thumbnailExtras = 5;
    // IFD1 points at an EXIF and a GPS directory of its own, copies of IFD0's.
    bool ifd1Tree = false;
    // IFD1 points at IFD0's EXIF directory.
    bool ifd1SharesExif = false;
    bool createDate = true;
    // Where IFD1's next pointer leads: nowhere, back to IFD0 (0) or beyondTheBlock.
    int ifd1Next = -1;
};

// A JPEG whose EXIF block lies as `shape` says: IFD0, its EXIF (and GPS) directory, IFD1 with the
// thumbnail at the very end of the block.
QByteArray cameraJpeg(const QString &folder, const CameraShape &shape)
{
    const QString picture = QDir(folder).filePath(QStringLiteral("picture.jpg"));
    const QString small = QDir(folder).filePath(QStringLiteral("thumbnail.jpg"));
    if (!ImageFixtures::writeJpeg(picture, ImageFixtures::picture(96, 64))
        || !ImageFixtures::writeJpeg(small, ImageFixtures::picture(16, 12)))
        return {};
    const QByteArray thumbnail = ImageFixtures::readAll(small);
    enum { ifd0, exif, gps, ifd1, exif1, gps1 };
    QList<TiffField> image = { ascii(0x010F, "Camera"), ascii(0x0110, "Model 1"), shortField(0x0112, 1),
        rationalField(0x011A, 72, 1), rationalField(0x011B, 72, 1), shortField(0x0128, 2), shortField(0x0213, 1),
        pointer(0x8769, exif) };
    if (shape.modifyDate)
        image << ascii(0x0132, kOldDate);
    QList<TiffField> exifFields = { { 0x9000, 7, 4, "0230" }, ascii(0x9003, kOldDate),
        { 0x9101, 7, 4, QByteArray("\1\2\3\0", 4) }, { 0xA000, 7, 4, "0100" }, shortField(0xA001, 1),
        shortField(0xA002, 96), shortField(0xA003, 64) };
    if (shape.createDate)
        exifFields << ascii(0x9004, kOldDate);
    // 51° 28' 40.5" N, 0° 0' 5.6" W.
    const QList<TiffField> gpsFields = { { 0x0000, 1, 4, QByteArray("\2\3\0\0", 4) }, ascii(0x0001, "N"),
        { 0x0002, 5, 3, le32(51) + le32(1) + le32(28) + le32(1) + le32(405) + le32(10) }, ascii(0x0003, "W"),
        { 0x0004, 5, 3, le32(0) + le32(1) + le32(0) + le32(1) + le32(56) + le32(10) } };
    QList<TiffField> thumbnailFields = { shortField(0x0103, 6), rationalField(0x011A, 72, 1),
        rationalField(0x011B, 72, 1), shortField(0x0128, 2), { 0x0201, 4, 1, {}, toThumbnail },
        { 0x0202, 4, 1, le32(quint32(thumbnail.size())) } };
    const QList<TiffField> extras = { ascii(0x010E, "Picture"), ascii(0x010F, "Camera"), ascii(0x0110, "Model 1"),
        shortField(0x0112, 1), ascii(0x0131, "Firmware 1.0"), ascii(0x013B, "Someone"), shortField(0x0213, 1),
        ascii(0x8298, "Copyright holder") };
    thumbnailFields << extras.first(shape.thumbnailExtras);
    QList<QList<TiffField>> directories = { image, exifFields, {}, thumbnailFields };
    QList<int> next = { ifd1, -1, -1, -1 };
    if (shape.ifd1Tree) {
        directories[ifd0] << pointer(0x8825, gps);
        directories[gps] = gpsFields;
        directories[ifd1] << pointer(0x8769, exif1) << pointer(0x8825, gps1);
        directories << exifFields << gpsFields;
        next << -1 << -1;
    } else {
        // No GPS directory: the position's pointer makes IFD0 grow.
        directories.removeAt(gps);
        next = { ifd1 - 1, -1, shape.ifd1Next };
        if (shape.ifd1SharesExif)
            directories[ifd1 - 1] << pointer(0x8769, exif);
    }
    const QByteArray block = tiffBlock(directories, next, thumbnail);
    return withSegment(ImageFixtures::readAll(picture), 0xE1, QByteArray("Exif\0\0", 6) + block);
}

TEST(JpegExifEdit, LeavesToExiftoolWhatItCannotEditInPlace)
{
    QTemporaryDir dir;
    const QByteArray canon = sample(QStringLiteral("Canon.jpg"));
    ASSERT_TRUE(JpegExifEdit::apply(canon, writing()).has_value());
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        { "no EXIF block", sample(QStringLiteral("IPTC.jpg")) },
        { "IPTC beside EXIF", sample(QStringLiteral("GPS.jpg")) },
        { "XMP beside EXIF", sample(QStringLiteral("XMP.jpg")) },
        { "a trailer after the image", sample(QStringLiteral("AFCP.jpg")) },
        { "data after the image", canon + QByteArray("\xFF\xD8\xFF\xD9", 4) },
        { "a multi-picture index", withSegment(canon, 0xE2, QByteArray("MPF\0MM\0\x2A\0\0\0\x08", 12)) },
        { "two EXIF blocks", withSegment(canon, 0xE1, QByteArray("Exif\0\0MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 20)) },
        { "an EXIF block too full to grow",
            [&] {
                // Canon's EXIF segment starts right after the start-of-image marker.
                const qsizetype length = (qsizetype(uchar(canon[4])) << 8) | uchar(canon[5]);
                const qsizetype padding = 0xFFF0 - length;
                QByteArray bytes = canon;
                bytes.insert(4 + length, QByteArray(padding, '\0'));
                bytes[4] = char((length + padding) >> 8);
                bytes[5] = char((length + padding) & 0xFF);
                return bytes;
            }() },
        { "a damaged directory",
            [&] {
                QByteArray bytes = canon;
                // IFD0's entry count, far beyond the block.
                const qsizetype tiff = bytes.indexOf("II*");
                bytes[tiff + 8] = '\xFF';
                bytes[tiff + 9] = '\x7F';
                return bytes;
            }() },
        { "IFD1 sharing an EXIF directory that must move to grow",
            cameraJpeg(dir.path(), { .ifd1SharesExif = true, .createDate = false }) },
        { "IFD1 with an EXIF directory of its own", cameraJpeg(dir.path(), { .ifd1Tree = true }) },
        { "not a JPEG", sample(QStringLiteral("PNG.png")) },
        { "cut short", canon.first(canon.size() / 2) },
    };
    for (const auto &c : cases)
        EXPECT_FALSE(JpegExifEdit::apply(c.bytes, writing()).has_value()) << c.what;
}

// A phone's HEIC as the encoding library writes it: the Exif item inside the one media data box.
QByteArray phoneHeic(const QString &folder, const Exiv2::XmpData &xmp = {})
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("PhoneMaker");
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2001:01:01 10:00:00");
    exif["Exif.Photo.OffsetTimeOriginal"] = std::string("+09:30");
    Exiv2::URationalValue latitude;
    latitude.read("48/1 51/1 24/1");
    exif["Exif.GPSInfo.GPSLatitude"].setValue(&latitude);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    const QString path = QDir(folder).filePath(QStringLiteral("phone.heic"));
    return ImageFixtures::write(path, ImageFixtures::Kind::heic, exif, xmp) ? ImageFixtures::readAll(path)
                                                                            : QByteArray();
}

// `heif` with `tail` added at the end of the box that `path` names, each box inside the one
// before it (all full boxes: their children start after a version and flags), every box around
// it grown to hold it. Nothing else moves but what lies after it.
QByteArray withTailIn(QByteArray heif, std::initializer_list<const char *> path, const QByteArray &tail)
{
    const auto read32 = [&](qsizetype at) {
        return (quint32(uchar(heif[at])) << 24) | (quint32(uchar(heif[at + 1])) << 16)
            | (quint32(uchar(heif[at + 2])) << 8) | quint32(uchar(heif[at + 3]));
    };
    std::vector<qsizetype> grown;
    qsizetype from = 0;
    qsizetype to = heif.size();
    for (const char *type : path) {
        qsizetype at = from;
        while (at + 8 <= to && heif.mid(at + 4, 4) != type && read32(at) >= 8)
            at += read32(at);
        if (at + 8 > to || heif.mid(at + 4, 4) != type)
            return {};
        grown.push_back(at);
        from = at + 12;
        to = at + qsizetype(read32(at));
    }
    heif.insert(to, tail);
    for (const qsizetype at : grown) {
        const quint32 size = read32(at) + quint32(tail.size());
        for (int i = 0; i < 4; ++i)
            heif[at + i] = char(size >> (24 - 8 * i));
    }
    return heif;
}

QByteArray plainHeic(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("plain.heic"));
    return ImageFixtures::writeHeic(path, ImageFixtures::picture(64, 48)) ? ImageFixtures::readAll(path) : QByteArray();
}

TEST(HeifExifEdit, ReadsAsExiftoolsOwnWriteAndKeepsTheImage)
{
    QTemporaryDir dir;
    const QByteArray plain = plainHeic(dir.path());
    // Maker notes of both byte orders copied in by exiftool, which puts the Exif item last.
    const QList<std::pair<QString, QByteArray>> fixtures = {
        { QStringLiteral("phone"), phoneHeic(dir.path()) },
        { QStringLiteral("canon"), withExifOf(dir.path(), plain, QStringLiteral("Canon.jpg")) },
        { QStringLiteral("kodak"), withExifOf(dir.path(), plain, QStringLiteral("Kodak.jpg")) },
    };
    QStringList paths;
    QStringList sources;
    for (const auto &[name, bytes] : fixtures) {
        ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        sources << QDir(dir.path()).filePath(name + QStringLiteral("-source.heic"));
        ASSERT_TRUE(ImageFixtures::writeAll(sources.last(), bytes));
        editBesideExiftool(dir.path(), name, bytes, HeifExifEdit::apply, MetadataReader::Format::heif, paths);
        if (HasFatalFailure())
            return;
    }
    expectSameTags(paths);
    for (qsizetype i = 0; i < paths.size(); i += 2) {
        SCOPED_TRACE(paths[i].toStdString());
        const QImage pixels = ImageFixtures::decode(sources[i / 4]);
        ASSERT_FALSE(pixels.isNull());
        EXPECT_EQ(ImageFixtures::decode(paths[i]), pixels);
    }
}

TEST(HeifExifEdit, OldValuesAreGoneAndRepeatedWritesDoNotGrowTheFile)
{
    QTemporaryDir dir;
    const QByteArray phone = phoneHeic(dir.path());
    ASSERT_TRUE(phone.contains("2001:01:01 10:00:00") && phone.contains("+09:30"));
    const std::optional<QByteArray> first = HeifExifEdit::apply(phone, writing());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->contains("2001:01:01 10:00:00"));
    EXPECT_FALSE(first->contains("+09:30"));
    EXPECT_EQ(first->count(kDateText.toLatin1()), 3);

    MetadataRequest again = writing();
    again.position = MetadataWriter::Coordinates { 10.5, 20.5 };
    const std::optional<QByteArray> second = HeifExifEdit::apply(*first, again);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->size(), first->size());
    const std::optional<QByteArray> removed = HeifExifEdit::apply(*second, removing());
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->contains(kDateText.toLatin1()));
    EXPECT_FALSE(removed->contains(rationalsOf({ { 10, 1 }, { 30, 1 }, { 0, 10000 } }, false)));
}

TEST(HeifExifEdit, LeavesToExiftoolWhatItCannotEditInPlace)
{
    QTemporaryDir dir;
    const QByteArray phone = phoneHeic(dir.path());
    ASSERT_TRUE(HeifExifEdit::apply(phone, writing()).has_value());
    Exiv2::XmpData xmp;
    xmp["Xmp.exif.DateTimeOriginal"] = std::string("2001-01-01T10:00:00");
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        { "no Exif item", plainHeic(dir.path()) },
        { "XMP beside Exif", phoneHeic(dir.path(), xmp) },
        { "a box running to the end of the file",
            [&] {
                QByteArray bytes = phone;
                // The first box's size, 0.
                bytes.replace(0, 4, QByteArray(4, '\0'));
                return bytes;
            }() },
        { "cut short", phone.first(phone.size() / 2) },
        { "not a HEIF file", sample(QStringLiteral("Canon.jpg")) },
        // A chain of boxes may end with one that runs to its container's end, or with padding
        // too short for a box: no contradiction, only nothing this edit can place.
        { "meta's children ending with a box of size 0",
            withTailIn(phone, { "meta" }, QByteArray("\0\0\0\0free", 8)) },
        { "meta's children ending with 3 bytes", withTailIn(phone, { "meta" }, QByteArray(3, '\0')) },
        { "the item entries ending with a box of size 0",
            withTailIn(phone, { "meta", "iinf" }, QByteArray("\0\0\0\0free", 8)) },
        { "the item entries ending with 5 zero bytes", withTailIn(phone, { "meta", "iinf" }, QByteArray(5, '\0')) },
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
        EXPECT_FALSE(HeifExifEdit::apply(c.bytes, writing()).has_value()) << c.what;
        // Well formed, or cut short: exiftool may still write it.
        EXPECT_FALSE(HeifExifEdit::edit(c.bytes, writing()).damaged) << c.what;
    }
}

// Damaged files are outside input like any other: every byte the edits read is checked first.
TEST(ExifEdit, DamagedFilesAreRefusedOrEditedNeverReadOutOfBounds)
{
    QTemporaryDir dir;
    const QList<std::pair<QByteArray, Edit>> files = {
        { sample(QStringLiteral("Canon.jpg")), JpegExifEdit::apply },
        { sample(QStringLiteral("Kodak.jpg")), JpegExifEdit::apply },
        { phoneHeic(dir.path()), HeifExifEdit::apply },
    };
    QRandomGenerator random(20261216);
    for (const auto &[bytes, edit] : files) {
        ASSERT_FALSE(bytes.isEmpty());
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = bytes;
            // A few bytes changed, in the metadata more often than in the image data.
            const int changes = 1 + int(random.bounded(6));
            for (int i = 0; i < changes; ++i) {
                const qsizetype span = random.bounded(2) ? qMin<qsizetype>(damaged.size(), 4096) : damaged.size();
                damaged[qsizetype(random.bounded(quint32(span)))] = char(random.bounded(256));
            }
            if (round % 10 == 0)
                damaged.truncate(qsizetype(random.bounded(quint32(damaged.size()))));
            for (const MetadataRequest &request : { writing(), removing() }) {
                const std::optional<QByteArray> edited = edit(damaged, request);
                // What comes back is itself a file the edit can read again.
                if (edited)
                    edit(*edited, request);
            }
        }
    }
}

// A little-endian block whose first directory holds every tag but the GPS pointer (a byte each,
// the EXIF pointer aside), so that it cannot take one more entry.
QByteArray fullDirectoryBlock()
{
    constexpr quint32 entries = 0xFFFF;
    constexpr quint32 exifAt = 8 + 2 + 12 * entries + 4;
    QByteArray block("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](quint32 value) { block.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto put32 = [&](quint32 value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    put16(entries);
    for (quint32 tag = 0; tag <= 0xFFFF; ++tag) {
        if (tag == 0x8825)
            continue;
        put16(tag);
        put16(tag == 0x8769 ? 4 : 1);
        put32(1);
        put32(tag == 0x8769 ? exifAt : 0);
    }
    put32(0);
    // The empty EXIF directory.
    put16(0);
    put32(0);
    return block;
}

TEST(ExifBlockEdit, RefusesADirectoryThatWouldOutgrowItsEntryCount)
{
    const QByteArray block = fullDirectoryBlock();
    MetadataRequest position;
    position.position = MetadataWriter::Coordinates { 48.8566, 2.3522 };
    // The pointer to a new GPS directory would be entry 65,536.
    EXPECT_FALSE(ExifBlockEdit::apply(block, position).has_value());
    // A date fits: it replaces entries the directory already has.
    MetadataRequest date;
    date.dateText = kDateText;
    const std::optional<QByteArray> dated = ExifBlockEdit::apply(block, date);
    ASSERT_TRUE(dated.has_value());
    EXPECT_EQ(dated->mid(8, 2), block.mid(8, 2));
}

// A GPS directory whose 100-byte value holds another entry's 10-byte value: removing the
// position clears all of the outer value, not only up to the end of the inner one.
TEST(ExifBlockEdit, RemovingAPositionClearsAValueThatHoldsAnother)
{
    constexpr quint32 gpsAt = 8 + 2 + 12 + 4;
    constexpr quint32 valuesAt = gpsAt + 2 + 2 * 12 + 4;
    QByteArray block("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](quint32 value) { block.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto put32 = [&](quint32 value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    const auto entry = [&](quint32 tag, quint32 type, quint32 count, quint32 field) {
        put16(tag);
        put16(type);
        put32(count);
        put32(field);
    };
    put16(1);
    entry(0x8825, 4, 1, gpsAt);
    put32(0);
    put16(2);
    entry(0x1B, 7, 100, valuesAt);
    entry(0x1C, 7, 10, valuesAt + 10);
    put32(0);
    const QByteArray marker("OUTER-VALUE-MARKER");
    QByteArray outer(100, 'x');
    outer.replace(60, marker.size(), marker);
    block.append(outer);
    ASSERT_TRUE(block.contains(marker));

    MetadataRequest request;
    request.removeLocation = true;
    const std::optional<QByteArray> edited = ExifBlockEdit::apply(block, request);
    ASSERT_TRUE(edited.has_value());
    EXPECT_FALSE(edited->contains(marker));
    EXPECT_FALSE(edited->contains(QByteArray(20, 'x')));
}

// A GPS directory whose many entries share one value, as fuzzing found: removing the position
// clears what only the GPS directory held and keeps what the first directory still reads.
TEST(JpegExifEdit, RemovesAPositionWhoseEntriesShareOneValue)
{
    const QString source = QDir(kHostile).filePath(QStringLiteral("overlapping-gps-values-15k.jpg"));
    const QByteArray hostile = ImageFixtures::readAll(source);
    ASSERT_FALSE(hostile.isEmpty());
    MetadataRequest request;
    request.removeLocation = true;
    const std::optional<QByteArray> edited = JpegExifEdit::apply(hostile, request);
    ASSERT_TRUE(edited.has_value());
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("edited.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(path, *edited));
    const QJsonObject before = ImageFixtures::exiftoolTags(source);
    const QJsonObject after = ImageFixtures::exiftoolTags(path);
    QStringList kept;
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString group = it.key().section(u':', 0, 0);
        if (group == QLatin1String("GPS"))
            EXPECT_FALSE(after.contains(it.key())) << it.key().toStdString();
        else if (group == QLatin1String("IFD0"))
            kept << it.key();
    }
    ASSERT_FALSE(kept.isEmpty());
    for (const QString &key : kept)
        EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString();
}

// The entries of `from` that `other` lacks, repeats counted; both sorted.
QStringList missingFrom(const QStringList &from, const QStringList &other)
{
    QStringList missing;
    std::set_difference(from.begin(), from.end(), other.begin(), other.end(), std::back_inserter(missing));
    return missing;
}

// The tags a date and a position written replace, wherever exiftool finds a copy of them. IFD1's
// ModifyDate is the thumbnail's own, which exiftool's write keeps too.
bool isReplaced(const QString &key)
{
    const QString name = key.section(u':', -1);
    return QStringList { "DateTimeOriginal", "CreateDate", "GPSLatitude", "GPSLatitudeRef", "GPSLongitude",
        "GPSLongitudeRef" }
               .contains(name)
        || (name == QLatin1String("ModifyDate") && key.section(u':', 0, 0) != QLatin1String("IFD1"));
}

// Files whose EXIF holds a copy of the date or the position outside IFD0's tree, or lies so that
// a grown IFD0 could leave too little room after it: written by the writer, each reads back with
// the new values in every copy, every other tag as it was, and no new validation warning. `ours`
// says whether the in-place edit takes the file or leaves it to exiftool.
TEST(JpegExifEdit, WritesEveryCopyOfTheValuesAndLeavesNoDirectoryCutShort)
{
    QTemporaryDir dir;
    const auto real = [](const char *name) { return ImageFixtures::readAll(QDir(kOutsideWrites).filePath(name)); };
    MetadataRequest position;
    position.position = writing().position;
    MetadataRequest date;
    date.dateText = kDateText;
    const struct {
        const char *what;
        QByteArray bytes;
        MetadataRequest request;
        bool ours;
    } cases[] = {
        // IFD1 holds its own EXIF and GPS directories, copies of IFD0's.
        { "olympus", real("olympus-ifd1-exif-pointer.jpg"), writing(), false },
        { "ifd1-tree", cameraJpeg(dir.path(), { .ifd1Tree = true }), writing(), false },
        // A next pointer after IFD1 that exiftool does not follow either.
        { "ifd1-next-beyond-the-block", cameraJpeg(dir.path(), { .ifd1Next = beyondTheBlock }), writing(), true },
        { "ifd1-next-back-to-ifd0", cameraJpeg(dir.path(), { .ifd1Next = 0 }), writing(), true },
        // IFD1 points at IFD0's EXIF directory, which the date changes where it lies.
        { "ifd1-shares-exif", cameraJpeg(dir.path(), { .ifd1SharesExif = true }), writing(), true },
        // IFD1 larger than IFD0 grown by the GPS pointer: by 8 bytes, by 44, and by 56 with only
        // a 20-byte date after it, which cannot be laid out so that IFD1 reads whole.
        { "panasonic", real("panasonic-ifd1-at-block-end.jpg"), writing(), true },
        { "ifd1-8-bytes-larger", cameraJpeg(dir.path(), {}), writing(), true },
        { "ifd1-44-bytes-larger", cameraJpeg(dir.path(), { .thumbnailExtras = 8 }), position, true },
        { "ifd1-after-a-new-date", cameraJpeg(dir.path(), { .modifyDate = false, .thumbnailExtras = 8 }), date, false },
    };
    QStringList sources;
    QStringList outputs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        EXPECT_EQ(JpegExifEdit::apply(c.bytes, c.request).has_value(), c.ours);
        sources << QDir(dir.path()).filePath(QLatin1String(c.what) + QStringLiteral(".jpg"));
        outputs << QDir(dir.path()).filePath(QLatin1String(c.what) + QStringLiteral("-written.jpg"));
        ASSERT_TRUE(ImageFixtures::writeAll(sources.last(), c.bytes));
        const std::optional<MetadataWriter::Coordinates> at = c.request.position;
        QString error;
        ASSERT_TRUE(MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(sources.last()),
            QUrl::fromLocalFile(outputs.last()),
            c.request.dateText ? std::optional(QDateTime(QDate(2019, 11, 24), QTime(23, 30, 15), Qt::UTC))
                               : std::nullopt,
            false, at ? std::optional(at->latitude) : std::nullopt, at ? std::optional(at->longitude) : std::nullopt,
            false, &error))
            << error.toStdString();
    }
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags(sources + outputs);
    const QList<QStringList> validation = ImageFixtures::exiftoolValidationWarnings(sources + outputs);
    ASSERT_EQ(read.size(), 2 * sources.size());
    ASSERT_EQ(validation.size(), 2 * sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QJsonObject &before = read[i];
        const QJsonObject &after = read[sources.size() + i];
        const MetadataRequest &request = cases[i].request;
        int dates = 0;
        int positions = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            const QString name = it.key().section(u':', -1);
            const bool positional = name.startsWith(QLatin1String("GPSL"));
            if (!isReplaced(it.key()) || !(positional ? request.position.has_value() : request.dateText.has_value()))
                continue;
            if (name == QLatin1String("GPSLatitude") || name == QLatin1String("GPSLongitude")) {
                ++positions;
                ASSERT_TRUE(request.position.has_value()) << it.key().toStdString();
                const double expected =
                    name == QLatin1String("GPSLatitude") ? request.position->latitude : request.position->longitude;
                // Composite values are signed, the GPS directory's absolute.
                EXPECT_NEAR(std::fabs(it.value().toDouble()), std::fabs(expected), 1e-7) << it.key().toStdString();
            } else if (name.endsWith(QLatin1String("Ref"))) {
                EXPECT_EQ(it.value().toString().toStdString(), name == QLatin1String("GPSLatitudeRef") ? "S" : "W")
                    << it.key().toStdString();
            } else {
                ++dates;
                EXPECT_EQ(it.value().toString().toStdString(), kDateText.toStdString()) << it.key().toStdString();
            }
        }
        EXPECT_EQ(dates > 0, request.dateText.has_value());
        EXPECT_EQ(positions > 0, request.position.has_value());
        // The position's copies where only the date was written, and the other way round, keep
        // their values; so does every tag that is not one of them.
        QStringList kept = tagLines(before);
        kept.removeIf([&](const QString &line) {
            const QString key = line.section(u' ', 0, 0);
            // Warnings are compared by the validation below; one may go.
            if (key.endsWith(QLatin1String(":Warning")))
                return true;
            const bool positional = key.section(u':', -1).startsWith(QLatin1String("GPSL"));
            return isReplaced(key) && (positional ? request.position.has_value() : request.dateText.has_value());
        });
        const QStringList afterLines = tagLines(after);
        for (const QString &line : missingFrom(kept, afterLines))
            ADD_FAILURE() << "tag lost or changed: " << line.left(200).toStdString();
        for (const QString &warning : validation[sources.size() + i])
            EXPECT_TRUE(validation[i].contains(warning)) << "new validation warning: " << warning.toStdString();
        // No byte of the old date stays where a reader could find it.
        if (request.dateText) {
            EXPECT_FALSE(ImageFixtures::readAll(outputs[i]).contains(kOldDate));
        }
    }
}

} // namespace
