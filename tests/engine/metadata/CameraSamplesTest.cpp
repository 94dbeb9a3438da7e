// Real files from many cameras, written with a date and a position: every tag the writer is not
// asked to change keeps its value, maker notes and every XMP tag included, as exiftool reads
// them, and exiftool's validation finds nothing new.
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

const QString kSamples = QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples");
const QDateTime kDate(QDate(2019, 11, 24), QTime(23, 30, 15), Qt::UTC);
const QString kDateText = QStringLiteral("2019:11:24 23:30:15");
// South and west, so both reference letters change for most samples.
constexpr double kLatitude = -34.6037;
constexpr double kLongitude = -58.3816;

struct Tag {
    QString group;
    QString name;
};

// "IFD1:Copy1:Make" is IFD1's Make; the copy number depends on what comes before it.
Tag tagOf(const QString &key)
{
    const QStringList parts = key.split(QLatin1Char(':'));
    return { parts.first(), parts.last() };
}

bool isFileOrDerived(const Tag &tag)
{
    static const QStringList groups = { "SourceFile", "System", "File", "Composite", "ExifTool" };
    return groups.contains(tag.group);
}

// The tags a write of a date and a position sets or removes, and the digests of the blocks
// that hold them.
bool isWritten(const Tag &tag)
{
    static const QStringList names = { "DateTimeOriginal", "CreateDate", "ModifyDate", "DateTimeDigitized", "DateTime",
        "DateCreated", "TimeCreated", "DigitalCreationDate", "DigitalCreationTime", "GPSLatitude", "GPSLatitudeRef",
        "GPSLongitude", "GPSLongitudeRef", "IPTCDigest" };
    return names.contains(tag.name) || tag.name.startsWith(QLatin1String("OffsetTime"))
        || tag.name.startsWith(QLatin1String("SubSecTime"));
}

// Where data lies in the file: it may move, but the tag must stay.
bool isOffset(const Tag &tag)
{
    return tag.name.endsWith(QLatin1String("Offset")) || tag.name.endsWith(QLatin1String("Offsets"))
        || tag.name.endsWith(QLatin1String("Start")) || tag.name == QLatin1String("GPSInfo");
}

// Each kept tag as "group tag value" (offsets without their value), repeats counted.
QMultiHash<QString, int> keptTags(const QJsonObject &tags)
{
    QMultiHash<QString, int> kept;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (isFileOrDerived(tag) || isWritten(tag))
            continue;
        QString entry = tag.group + u' ' + tag.name;
        if (!isOffset(tag))
            entry += u' ' + QString::fromUtf8(QJsonDocument(QJsonArray { it.value() }).toJson(QJsonDocument::Compact));
        kept.insert(entry, 0);
    }
    return kept;
}

// The XMP copies of the date and the position, which the write deletes; every other XMP tag
// must read back as it was, `HasExtendedXMP` (the pointer to a packet's extension) included.
bool isDeletedXmp(const Tag &tag)
{
    static const QStringList tags = { "XMP-exif:DateTimeOriginal", "XMP-exif:DateTimeDigitized", "XMP-tiff:DateTime",
        "XMP-xmp:CreateDate", "XMP-xmp:ModifyDate", "XMP-photoshop:DateCreated", "XMP-exif:GPSLatitude",
        "XMP-exif:GPSLongitude" };
    return tags.contains(tag.group + u':' + tag.name);
}

// Every XMP tag but the deleted ones, as "group tag value", sorted.
QStringList xmpTags(const QJsonObject &tags)
{
    QStringList found;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (tag.group.startsWith(QLatin1String("XMP")) && !isDeletedXmp(tag)) {
            found << tag.group + u' ' + tag.name + u' '
                    + QString::fromUtf8(QJsonDocument(QJsonArray { it.value() }).toJson(QJsonDocument::Compact));
        }
    }
    found.sort();
    return found;
}

// The entries of `from` that `other` lacks, repeats counted; both sorted.
QStringList missingFrom(const QStringList &from, const QStringList &other)
{
    QStringList missing;
    std::set_difference(from.begin(), from.end(), other.begin(), other.end(), std::back_inserter(missing));
    return missing;
}

// exiftool's validation warnings ("-validate -warning") of each file, in one run; empty on failure.
QList<QStringList> validationWarnings(const QStringList &paths)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        QStringList { QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1:4"), QStringLiteral("-validate"),
            QStringLiteral("-warning"), QStringLiteral("--") }
            + paths);
    if (!process.waitForFinished(120000))
        return {};
    QList<QStringList> found;
    for (const QJsonValue &file : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        const QJsonObject tags = file.toObject();
        QStringList warnings;
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (tagOf(it.key()).name == QLatin1String("Warning"))
                warnings << it.value().toString();
        }
        warnings.sort();
        found << warnings;
    }
    return found.size() == paths.size() ? found : QList<QStringList>();
}

QStringList warnings(const QJsonObject &tags)
{
    QStringList found;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (tag.group == QLatin1String("ExifTool") && tag.name == QLatin1String("Warning"))
            found << it.value().toString();
    }
    return found;
}

// From the first start-of-scan marker to the end-of-image marker, which cannot occur inside
// the entropy-coded data; whatever trails the image is metadata.
QByteArray jpegImageData(const QByteArray &jpeg)
{
    const qsizetype start = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.indexOf(QByteArray("\xFF\xD9", 2), start);
    return start < 0 || end < 0 ? QByteArray() : jpeg.mid(start, end + 2 - start);
}

QStringList pngChunks(const QByteArray &png)
{
    QStringList chunks;
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const quint32 length = (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16)
            | (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
        chunks << QString::fromLatin1(png.mid(at + 4, 4));
        at += 12 + qsizetype(length);
    }
    return chunks;
}

// The first value of a tag, whatever copy number exiftool gave it.
QJsonValue valueOf(const QJsonObject &tags, const QString &groupAndName)
{
    const Tag wanted = tagOf(groupAndName);
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (tag.group == wanted.group && tag.name == wanted.name)
            return it.value();
    }
    return {};
}

bool holds(const QJsonObject &tags, const QString &groupAndName)
{
    return !valueOf(tags, groupAndName).isUndefined();
}

QStringList sampleNames()
{
    return QDir(kSamples).entryList({ "*.jpg", "*.png", "*.webp" }, QDir::Files, QDir::Name);
}

TEST(CameraSamples, WritingADateAndAPositionKeepsEveryOtherTagAndTheImageData)
{
    const QStringList names = sampleNames();
    ASSERT_EQ(names.size(), 19);
    QTemporaryDir dir;
    QStringList sources;
    QStringList outputs;
    for (const QString &name : names) {
        const QString source = QDir(kSamples).filePath(name);
        const QString newFile = dir.filePath(QStringLiteral("new-") + name);
        const QString inPlace = dir.filePath(name);
        ASSERT_TRUE(QFile::copy(source, inPlace));
        QFile::setPermissions(inPlace, QFile::ReadOwner | QFile::WriteOwner);
        for (const QString &output : { newFile, inPlace }) {
            QString error;
            EXPECT_TRUE(MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(output == newFile ? source : inPlace),
                QUrl::fromLocalFile(output), kDate, false, kLatitude, kLongitude, false, &error))
                << name.toStdString() << ": " << error.toStdString();
            sources << source;
            outputs << output;
        }
    }

    // One exiftool run reads them all.
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags(QStringList(sources) << outputs);
    ASSERT_EQ(read.size(), sources.size() * 2);
    const QList<QStringList> validation = validationWarnings(QStringList(sources) << outputs);
    ASSERT_EQ(validation.size(), sources.size() * 2);
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const QJsonObject &before = read[i];
        const QJsonObject &after = read[sources.size() + i];
        SCOPED_TRACE(outputs[i].toStdString());

        const QMultiHash<QString, int> keptAfter = keptTags(after);
        for (const QString &entry : keptTags(before).keys())
            EXPECT_EQ(keptAfter.count(entry), keptTags(before).count(entry)) << entry.toStdString();
        for (const QString &warning : warnings(after))
            EXPECT_TRUE(warnings(before).contains(warning)) << "new warning: " << warning.toStdString();
        // A new EXIF block too is valid: it has the image's size (PixelXDimension and
        // PixelYDimension), which a JPEG's EXIF directory must hold.
        for (const QString &warning : missingFrom(validation[sources.size() + i], validation[i]))
            ADD_FAILURE() << "new validation warning: " << warning.toStdString();
        // XMP, checked both ways: nothing lost or changed, nothing added (a packet rewritten by
        // exiftool would name it as its toolkit, and could drop the extension's pointer).
        const QStringList xmpBefore = xmpTags(before);
        const QStringList xmpAfter = xmpTags(after);
        for (const QString &entry : missingFrom(xmpBefore, xmpAfter))
            ADD_FAILURE() << "XMP tag lost or changed: " << entry.left(200).toStdString();
        for (const QString &entry : missingFrom(xmpAfter, xmpBefore))
            ADD_FAILURE() << "XMP tag new or changed: " << entry.left(200).toStdString();

        const QByteArray sourceBytes = ImageFixtures::readAll(sources[i]);
        const QByteArray outputBytes = ImageFixtures::readAll(outputs[i]);
        if (sources[i].endsWith(QLatin1String(".jpg"))) {
            ASSERT_FALSE(jpegImageData(sourceBytes).isEmpty());
            EXPECT_EQ(jpegImageData(outputBytes), jpegImageData(sourceBytes));
        } else {
            const QImage pixels = ImageFixtures::decode(sources[i]);
            ASSERT_FALSE(pixels.isNull());
            EXPECT_EQ(ImageFixtures::decode(outputs[i]), pixels);
        }

        // The written values, exactly, and nothing beside them that says otherwise.
        for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate" })
            EXPECT_EQ(valueOf(after, QLatin1String(key)).toString(), kDateText) << key;
        EXPECT_NEAR(valueOf(after, QStringLiteral("GPS:GPSLatitude")).toDouble(), -kLatitude, 1e-7);
        EXPECT_EQ(valueOf(after, QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
        EXPECT_NEAR(valueOf(after, QStringLiteral("GPS:GPSLongitude")).toDouble(), -kLongitude, 1e-7);
        EXPECT_EQ(valueOf(after, QStringLiteral("GPS:GPSLongitudeRef")).toString(), QStringLiteral("W"));
        const auto coordinates = MetadataWriter::readExistingCoordinates(QUrl::fromLocalFile(outputs[i]));
        ASSERT_TRUE(coordinates.has_value());
        EXPECT_NEAR(coordinates->latitude, kLatitude, 1e-7);
        EXPECT_NEAR(coordinates->longitude, kLongitude, 1e-7);
        for (auto it = after.begin(); it != after.end(); ++it) {
            const Tag tag = tagOf(it.key());
            EXPECT_FALSE(tag.name.startsWith(QLatin1String("OffsetTime"))) << it.key().toStdString();
            EXPECT_FALSE(tag.name.startsWith(QLatin1String("SubSecTime"))) << it.key().toStdString();
            if (tag.group.startsWith(QLatin1String("XMP")) || tag.group == QLatin1String("IPTC")) {
                EXPECT_FALSE(isWritten(tag) && !tag.name.contains(QLatin1String("Digest"))) << it.key().toStdString();
            }
        }

        // An EXIF block made by the write is a valid one; a GPS block made by it is version 2.3.
        if (!holds(before, QStringLiteral("ExifIFD:ExifVersion"))) {
            for (const char *key : { "ExifIFD:ExifVersion", "ExifIFD:ComponentsConfiguration",
                     "ExifIFD:FlashpixVersion", "ExifIFD:ColorSpace", "IFD0:XResolution", "IFD0:YResolution",
                     "IFD0:ResolutionUnit", "IFD0:YCbCrPositioning" })
                EXPECT_TRUE(holds(after, QLatin1String(key))) << key;
            // A JPEG's with the size of its frame.
            if (sources[i].endsWith(QLatin1String(".jpg"))) {
                EXPECT_TRUE(valueOf(after, QStringLiteral("ExifIFD:ExifImageWidth")).isDouble());
                EXPECT_EQ(valueOf(after, QStringLiteral("ExifIFD:ExifImageWidth")),
                    valueOf(before, QStringLiteral("File:ImageWidth")));
                EXPECT_EQ(valueOf(after, QStringLiteral("ExifIFD:ExifImageHeight")),
                    valueOf(before, QStringLiteral("File:ImageHeight")));
            }
        } else {
            // An existing one is given no size it did not have.
            for (const char *key : { "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight" })
                EXPECT_EQ(holds(after, QLatin1String(key)), holds(before, QLatin1String(key))) << key;
        }
        if (!holds(before, QStringLiteral("GPS:GPSVersionID"))) {
            EXPECT_EQ(valueOf(after, QStringLiteral("GPS:GPSVersionID")).toString(), QStringLiteral("2 3 0 0"));
        }
    }

    // The phone's offsets would move the written day for every reader that honours them.
    const QJsonObject phone = read[sources.indexOf(QDir(kSamples).filePath(QStringLiteral("Google.jpg")))];
    EXPECT_EQ(valueOf(phone, QStringLiteral("ExifIFD:OffsetTimeOriginal")).toString(), QStringLiteral("+02:00"));

    // PNG's EXIF goes where current readers look for it.
    for (const QString &output : outputs) {
        if (!output.endsWith(QLatin1String(".png")))
            continue;
        const QByteArray bytes = ImageFixtures::readAll(output);
        EXPECT_TRUE(pngChunks(bytes).contains(QStringLiteral("eXIf"))) << pngChunks(bytes).join(u' ').toStdString();
        EXPECT_FALSE(bytes.contains("Raw profile type exif"));
    }
}

TEST(CameraSamples, GifIsRefusedWithItsReason)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.gif"));
    QString error;
    EXPECT_FALSE(MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(QDir(kSamples).filePath("GIF.gif")),
        QUrl::fromLocalFile(output), kDate, false, kLatitude, kLongitude, false, &error));
    EXPECT_EQ(error, QStringLiteral("GIF images cannot hold a date or a GPS position"));
    EXPECT_FALSE(QFile::exists(output));
}

} // namespace
