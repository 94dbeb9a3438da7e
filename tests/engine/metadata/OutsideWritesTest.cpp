// Files other tools made, which exiftool writes only when told to ignore minor errors, or
// rewrites without a packet it finds faulty: the written file holds the new date and position
// and no other copy of the old ones, keeps every other tag (maker notes included) and gains no
// validation warning; a file that cannot be written without loss fails with its reason and
// leaves source and destination as they were.
#include "Tesmora/engine/metadata/ExiftoolReadBack.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Reads pictures through exiftool before and after a write and compares the two listings as sorted
// text. A listing key is cut down to a group and a name; the helpers then sort tags into those a
// write may change, those outside the picture's own data, and those that must stay. The
// parameterised tests send fixtures through MetadataWriter, once for writes that succeed and once
// for writes that are refused. The last two tests need no picture: they give ExiftoolReadBack
// listings built by hand. The files under the fixture folders are only read; outputs go to a
// temporary folder.
const QString kFixtures = QStringLiteral(TESMORA_TEST_DATA_DIR "/outside-writes");
const QString kSamples = QStringLiteral(TESMORA_TEST_DATA_DIR "/camera-samples");
// Midnight UTC, the same moment as kDateText below. The writer gets this value and the listings
// are compared with the text, so the two must change together.
const QDateTime kDate(QDate(1987, 3, 2), QTime(0, 0), Qt::UTC);
const QString kDateText = QStringLiteral("1987:03:02 00:00:00");
// South and west: both reference letters change.
constexpr double kLatitude = -33.86;
// Signed decimal degrees, as the writer takes them. EXIF holds the size and the hemisphere apart,
// so -70.5 reads back as 70.5 with the letter W.
constexpr double kLongitude = -70.5;

struct Tag {
    QString group;
    QString name;
};

// "IFD1:Copy1:Make" is IFD1's Make; the copy number depends on what comes before it.
Tag tagOf(const QString &key)
{
    // "IFD1:Copy1:Make" splits into three parts, of which the first and last are used. A key
    // without a colon, such as "SourceFile", becomes both group and name, and isFileOrDerived
    // finds it that way.
    const QStringList parts = key.split(QLatin1Char(':'));
    return { parts.first(), parts.last() };
}

// IFD1 is left out on purpose: its ModifyDate then counts as a tag to keep, and a write that
// changed the thumbnail's date would fail the comparison.
bool isExif(const Tag &tag)
{
    return tag.group == QLatin1String("IFD0") || tag.group == QLatin1String("ExifIFD")
        || tag.group == QLatin1String("GPS");
}

// The tags a write of a date and a position sets or removes, where it sets or removes them, and
// the digests of the blocks that hold them. IFD1's own date is the thumbnail's and stays.
bool isWritten(const Tag &tag)
{
    // One list serves the EXIF, IPTC and XMP names alike, since the group is tested separately
    // below.
    static const QStringList dates = { "DateTimeOriginal", "CreateDate", "ModifyDate", "DateTimeDigitized", "DateTime",
        "DateCreated", "TimeCreated", "DigitalCreationDate", "DigitalCreationTime" };
    // GPSVersionID holds no position, but it may arrive with a new GPS directory. Were it not
    // listed here, it would be reported as a tag the write added.
    static const QStringList positions = { "GPSLatitude", "GPSLatitudeRef", "GPSLongitude", "GPSLongitudeRef",
        "GPSVersionID" };
    // The group must match as well as the name, so a date inside the maker notes is still a tag
    // that has to stay unchanged.
    const bool written =
        isExif(tag) || tag.group.startsWith(QLatin1String("IPTC")) || tag.group.startsWith(QLatin1String("XMP"));
    // The digest test stands outside the group condition because the digest is listed under
    // Photoshop, which is not one of the written groups.
    return (written
               && (dates.contains(tag.name) || positions.contains(tag.name)
                   || tag.name.startsWith(QLatin1String("OffsetTime"))
                   || tag.name.startsWith(QLatin1String("SubSecTime"))))
        || tag.name.endsWith(QLatin1String("IPTCDigest"));
}

bool isFileOrDerived(const Tag &tag)
{
    // The file's size and times, exiftool's own messages and the values it works out from other
    // tags may differ after a good write, so they take no part in the comparison. Validation
    // warnings are compared on their own.
    static const QStringList groups = { "SourceFile", "System", "File", "Composite", "ExifTool" };
    return groups.contains(tag.group);
}

// Where data lies in the file: it may move, but the tag must stay.
bool isOffset(const Tag &tag)
{
    // Matched by the end of the name in whatever group, for example ThumbnailOffset or
    // StripOffsets.
    return tag.name.endsWith(QLatin1String("Offset")) || tag.name.endsWith(QLatin1String("Offsets"))
        || tag.name.endsWith(QLatin1String("Start"));
}

QString valueText(const QJsonValue &value)
{
    // A JSON document holds an array or an object, not a bare value, hence the array around it.
    // The number 3 gives [3] and the text "3" gives ["3"], so a change of type shows as a
    // difference.
    return QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact));
}

// Each kept tag as "group tag value" (offsets without their value), distinct and sorted.
QStringList keptTags(const QJsonObject &tags)
{
    QStringList kept;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (isFileOrDerived(tag) || isWritten(tag))
            continue;
        // An offset of 528 that moves to 630 gives "IFD1 ThumbnailOffset" both times, while
        // another tag carries its value along. The copy number is already gone, so renumbered
        // copies compare equal.
        kept << tag.group + u' ' + tag.name + (isOffset(tag) ? QString() : u' ' + valueText(it.value()));
    }
    kept.sort();
    // A property given twice with one value counts once, so merging the repeats is no loss. Two
    // different values leave two entries, and dropping either is seen.
    kept.removeDuplicates();
    return kept;
}

// Both lists must be sorted, as set_difference requires. It works one way only, so callers swap
// the arguments to see gains as well as losses. Repeats count: a warning found once before and
// twice after is returned once.
QStringList missingFrom(const QStringList &from, const QStringList &other)
{
    QStringList missing;
    std::set_difference(from.begin(), from.end(), other.begin(), other.end(), std::back_inserter(missing));
    return missing;
}

// exiftool's validation warnings of a file, sorted.
QStringList validationWarnings(const QString &path)
{
    const QList<QStringList> found = ImageFixtures::exiftoolValidationWarnings({ path });
    // An empty result becomes an entry of its own, because an empty list would read as a file
    // without warnings.
    return found.isEmpty() ? QStringList { QStringLiteral("exiftool did not finish") } : found.first();
}

QJsonObject allTags(const QString &path)
{
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags({ path });
    return read.isEmpty() ? QJsonObject() : read.first();
}

// Collects the values of all copies of a tag, "ExifIFD:DateTimeOriginal" and
// "ExifIFD:Copy1:DateTimeOriginal" alike, so a comparison with a list of one also proves that
// there is no second copy. The list is empty when the tag is absent.
QList<QJsonValue> valuesOf(const QJsonObject &tags, const char *group, const char *name)
{
    QList<QJsonValue> values;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (tag.group == QLatin1String(group) && tag.name == QLatin1String(name))
            values << it.value();
    }
    return values;
}

// Removing the location passes no date, so that the removal is tested alone; the coordinates are
// handed over even then. With the default, both the date and the position are written. On failure
// the reason arrives in error.
bool write(const QString &source, const QString &destination, QString *error, bool removeLocation = false)
{
    return MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
        removeLocation ? std::nullopt : std::optional(kDate), false, kLatitude, kLongitude, removeLocation, error);
}

// Every date and position tag of a written file: the new ones in the EXIF, nothing else.
void expectOnlyTheNewDateAndPosition(const QJsonObject &after)
{
    for (const char *key : { "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate" }) {
        const Tag wanted = tagOf(QLatin1String(key));
        const QList<QJsonValue> values = valuesOf(after, wanted.group.toLatin1(), wanted.name.toLatin1());
        // The loop below would pass on an empty list, so a missing date has to fail here. ASSERT
        // leaves only this helper; the calling test goes on to compare the other tags.
        ASSERT_FALSE(values.isEmpty()) << key;
        for (const QJsonValue &value : values)
            EXPECT_EQ(value.toString(), kDateText) << key;
    }
    // The sign is turned because the listing gives the size alone, 33.86 for -33.86. The tolerance
    // of 1e-7 degrees, about a centimetre, allows for the rounding of the stored fractions.
    for (const QJsonValue &value : valuesOf(after, "GPS", "GPSLatitude"))
        EXPECT_NEAR(value.toDouble(), -kLatitude, 1e-7);
    for (const QJsonValue &value : valuesOf(after, "GPS", "GPSLongitude"))
        EXPECT_NEAR(value.toDouble(), -kLongitude, 1e-7);
    // A list of exactly one: a second GPS directory fails the test even if its letter is right.
    EXPECT_EQ(valuesOf(after, "GPS", "GPSLatitudeRef"), QList<QJsonValue> { QStringLiteral("S") });
    EXPECT_EQ(valuesOf(after, "GPS", "GPSLongitudeRef"), QList<QJsonValue> { QStringLiteral("W") });
    for (auto it = after.begin(); it != after.end(); ++it) {
        const Tag tag = tagOf(it.key());
        if (tag.group.startsWith(QLatin1String("IPTC")) || tag.group.startsWith(QLatin1String("XMP"))) {
            // Digests count as written tags but hold neither a date nor a position, so one may
            // remain in these groups.
            EXPECT_FALSE(isWritten(tag) && !tag.name.endsWith(QLatin1String("Digest"))) << it.key().toStdString();
        }
        if (isExif(tag) && tag.group != QLatin1String("GPS")) {
            // An offset or fraction left from the old time would alter the new one: an old
            // SubSecTimeOriginal of 54 beside midnight would read as 00:00:00.54.
            EXPECT_FALSE(
                tag.name.startsWith(QLatin1String("OffsetTime")) || tag.name.startsWith(QLatin1String("SubSec")))
                << it.key().toStdString();
        }
    }
}

// The file is a name inside kFixtures. The test's name is made from it, so two entries must not
// share one.
struct Written {
    const char *file;
    // What it shows: the minor fault exiftool would not write past, or the block to keep right.
    const char *shows;
};

// GoogleTest finds this function by the argument's type, so it must stay in the namespace of
// Written. Without it, a failure would print the struct's raw bytes.
void PrintTo(const Written &written, std::ostream *os)
{
    *os << written.file << " (" << written.shows << ')';
}

class OutsideWritesTest : public ::testing::TestWithParam<Written> { };

// Each picture is written twice, to a new file and then over a copy of itself, and both results
// must pass the same comparisons against one reading of the fixture.
TEST_P(OutsideWritesTest, IsWrittenWithTheNewDateAndPositionAndKeepsEverythingElse)
{
    const QString name = QLatin1String(GetParam().file);
    const QString source = QDir(kFixtures).filePath(name);
    QTemporaryDir dir;
    const QString newFile = dir.filePath(QStringLiteral("new-") + name);
    const QString inPlace = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(source, inPlace));
    // The copy takes over the fixture's permissions, and a read-only one could not be written in
    // place.
    QFile::setPermissions(inPlace, QFile::ReadOwner | QFile::WriteOwner);
    const QJsonObject before = allTags(source);
    const QStringList warningsBefore = validationWarnings(source);
    for (const QString &output : { newFile, inPlace }) {
        SCOPED_TRACE(output.toStdString());
        QString error;
        // On the first pass the source is the fixture, on the second the source and destination
        // are the same path. A failed write ends the whole test, as there would be nothing to
        // compare.
        ASSERT_TRUE(write(output == newFile ? source : inPlace, output, &error)) << error.toStdString();
        const QJsonObject after = allTags(output);
        expectOnlyTheNewDateAndPosition(after);
        // A changed value shows up in both loops, its old form as lost here and its new form as
        // new in the next. The text is cut to 200 characters because some tag values are very
        // long.
        for (const QString &entry : missingFrom(keptTags(before), keptTags(after)))
            ADD_FAILURE() << "tag lost or changed: " << entry.left(200).toStdString();
        for (const QString &entry : missingFrom(keptTags(after), keptTags(before)))
            ADD_FAILURE() << "tag new or changed: " << entry.left(200).toStdString();
        for (const QString &warning : missingFrom(validationWarnings(output), warningsBefore))
            ADD_FAILURE() << "new validation warning: " << warning.toStdString();
        // A digest that was current stays current; a stale one would be left as it was.
        const QList<QJsonValue> digest = valuesOf(after, "Photoshop", "IPTCDigest");
        // The File group's digest is the one exiftool computes from the IPTC as it now stands. If
        // the two agreed before, they must agree after the date has gone from the IPTC. A file
        // with neither tag compares two empty lists and must still have neither or a matching
        // pair.
        if (valuesOf(before, "Photoshop", "IPTCDigest") == valuesOf(before, "File", "CurrentIPTCDigest")) {
            EXPECT_EQ(digest, valuesOf(after, "File", "CurrentIPTCDigest"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OutsideWrites, OutsideWritesTest,
    ::testing::Values(Written { "xmp-repeated-rating.jpg", "an XMP property given twice with one value" },
        Written { "fujifilm-undersized-strip.jpg", "[minor] Undersized IFD1 StripByteCounts" },
        Written { "kodak-interop-pointer-loop.jpg", "[minor] InteropIFD pointer references previous IFD0 directory" },
        Written { "iptc-digest.jpg", "a current IPTCDigest" },
        Written { "ifd0-iptc-date.jpg", "IPTC with the date inside the EXIF block's IFD0" }),
    [](const ::testing::TestParamInfo<Written> &info) {
        // Test names may hold only letters, digits and underscores, so "iptc-digest.jpg" becomes
        // "iptcdigest".
        QString name = QString::fromLatin1(info.param.file).section(u'.', 0, 0);
        name.remove(u'-');
        return name.toStdString();
    });

TEST(OutsideWrites, RemovingThePositionLeavesNoLongitudeAnywhere)
{
    // Its XMP holds a longitude without a latitude, in a packet exiftool leaves as it lies
    // unless told to ignore its repeated property.
    const QString source = QDir(kFixtures).filePath(QStringLiteral("xmp-repeated-rating.jpg"));
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    QString error;
    ASSERT_TRUE(write(source, output, &error, true)) << error.toStdString();
    const QJsonObject after = allTags(output);
    for (auto it = after.begin(); it != after.end(); ++it) {
        const Tag tag = tagOf(it.key());
        // The name is tested in all groups, which catches an XMP longitude as well as the GPS
        // directory itself.
        EXPECT_FALSE(tag.group == QLatin1String("GPS") || tag.name.startsWith(QLatin1String("GPS")))
            << it.key().toStdString();
    }
    // An empty listing would pass the loop above; the title and rating prove that the file was
    // read and its XMP kept. Rating must come back as one value although the source gives it
    // twice.
    EXPECT_EQ(valuesOf(after, "XMP-dc", "Title"), QList<QJsonValue> { QStringLiteral("Grandmother's garden") });
    EXPECT_EQ(valuesOf(after, "XMP-xmp", "Rating"), QList<QJsonValue> { 3 });
    EXPECT_FALSE(MetadataWriter::readExistingCoordinates(QUrl::fromLocalFile(output)).has_value());
}

TEST(OutsideWrites, AStaleIptcDigestIsLeftAsItWas)
{
    const QString source = QDir(kSamples).filePath(QStringLiteral("IPTC.jpg"));
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    const QJsonObject before = allTags(source);
    // Makes sure that the sample's digest really is out of date; with a current one the test would
    // not show what it claims.
    ASSERT_NE(valuesOf(before, "Photoshop", "IPTCDigest"), valuesOf(before, "File", "CurrentIPTCDigest"));
    QString error;
    ASSERT_TRUE(write(source, output, &error)) << error.toStdString();
    EXPECT_EQ(valuesOf(allTags(output), "Photoshop", "IPTCDigest"), valuesOf(before, "Photoshop", "IPTCDigest"));
}

// The reason is compared in full with the writer's error text, so rewording that message means
// changing it here too.
struct Refused {
    const char *file;
    bool removeLocation;
    const char *reason;
};

// One file appears both with and without the removal, and the added words tell the two apart in a
// failure.
void PrintTo(const Refused &refused, std::ostream *os)
{
    *os << refused.file << (refused.removeLocation ? ", removing the position" : "");
}

class OutsideWritesRefusedTest : public ::testing::TestWithParam<Refused> { };

// exiftool keeps such a packet only as it lies, old date and position with it, and drops part of
// it when told to ignore its faults: a person's region outside the packet's description, a
// property given twice with two values.
TEST_P(OutsideWritesRefusedTest, FailsWithItsReasonLeavingSourceAndDestinationUntouched)
{
    const Refused &refused = GetParam();
    const QString name = QLatin1String(refused.file);
    const QByteArray original = ImageFixtures::readAll(QDir(kFixtures).filePath(name));
    // An unreadable fixture would give empty bytes, and the comparisons below would then prove
    // nothing.
    ASSERT_FALSE(original.isEmpty());
    QTemporaryDir dir;
    const QString source = dir.filePath(name);
    const QString destination = dir.filePath(QStringLiteral("earlier-output.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, original));
    // These bytes are no picture, so even a partial write over them is noticed.
    ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));
    // First over an existing other file, then in place. Both files must survive the first pass
    // unchanged, so the second can start from the same state.
    for (const QString &output : { destination, source }) {
        SCOPED_TRACE(output.toStdString());
        QString error;
        EXPECT_FALSE(write(source, output, &error, refused.removeLocation));
        EXPECT_EQ(error.toStdString(), refused.reason);
        EXPECT_EQ(ImageFixtures::readAll(source), original);
        EXPECT_EQ(ImageFixtures::readAll(destination), QByteArray("an earlier output"));
        // Two files are the source and the destination. Hidden files are counted too, so a
        // temporary file left by the failed write is found even if its name starts with a dot.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}

constexpr const char *kXmpLoss = "The image cannot be written: its XMP cannot be rewritten without losing part of it";

INSTANTIATE_TEST_SUITE_P(OutsideWrites, OutsideWritesRefusedTest,
    ::testing::Values(Refused { "face-region-outside-description.jpg", false, kXmpLoss },
        Refused { "face-region-outside-description.jpg", true, kXmpLoss },
        Refused { "xmp-duplicate-property.jpg", false, kXmpLoss }),
    [](const ::testing::TestParamInfo<Refused> &info) {
        QString name = QString::fromLatin1(info.param.file).section(u'.', 0, 0);
        name.remove(u'-');
        // The same file is used with and without the removal, and the ending keeps the two test
        // names distinct, as GoogleTest requires.
        return name.toStdString() + (info.param.removeLocation ? "RemovingThePosition" : "");
    });

// A key given twice keeps only its last value, so repeated tags must be spelled with a copy
// number, as in "XMP:XMP-xmp:Copy1:Rating". These keys start with a wider group such as EXIF, so
// tagOf, which takes the first part as the group, does not fit them.
QJsonObject listing(std::initializer_list<std::pair<const char *, QJsonValue>> tags)
{
    QJsonObject file;
    for (const auto &[key, value] : tags)
        file.insert(QLatin1String(key), value);
    return file;
}

// The check's own cases, on listings as exiftool gives them.
TEST(ExiftoolReadBack, SeesEveryCopyOfTheDateAndPosition)
{
    MetadataRequest writing;
    writing.dateText = kDateText;
    writing.position = MetadataWriter::Coordinates { kLatitude, kLongitude };
    MetadataRequest removing;
    removing.removeDate = true;
    removing.removeLocation = true;
    const std::pair<const char *, QJsonValue> dates[] = { { "EXIF:ExifIFD:DateTimeOriginal", kDateText },
        { "EXIF:ExifIFD:CreateDate", kDateText }, { "EXIF:IFD0:ModifyDate", kDateText } };
    // Sizes without a sign, with the hemisphere in the letters: 33.86 and S must be accepted for
    // the requested -33.86.
    const std::pair<const char *, QJsonValue> position[] = { { "EXIF:GPS:GPSLatitude", 33.86 },
        { "EXIF:GPS:GPSLatitudeRef", "S" }, { "EXIF:GPS:GPSLongitude", 70.5 }, { "EXIF:GPS:GPSLongitudeRef", "W" } };
    QJsonObject written;
    for (const auto &[key, value] : dates)
        written.insert(QLatin1String(key), value);
    for (const auto &[key, value] : position)
        written.insert(QLatin1String(key), value);
    EXPECT_TRUE(ExiftoolReadBack::holdsOnlyTheNewCopies(written, writing));
    // A thumbnail's own date is not a copy of the picture's.
    written.insert(QStringLiteral("EXIF:IFD1:ModifyDate"), QStringLiteral("2004:01:18 04:27:28"));
    EXPECT_TRUE(ExiftoolReadBack::holdsOnlyTheNewCopies(written, writing));

    // The flag picks both the request and the starting point: a stale copy is added to the
    // complete new listing when writing, and to an empty one when removing.
    const struct {
        const char *key;
        QJsonValue value;
        bool removing;
    } stale[] = {
        { "EXIF:ExifIFD:Copy1:DateTimeOriginal", "2006:04:26 00:26:14", false },
        { "XMP:XMP-photoshop:DateCreated", "2008:03:14 13:59:26.054-06:00", false },
        { "XMP:XMP-xmp:Copy1:CreateDate", "2008:03:14 20:59:26.535Z", false },
        { "IPTC:IPTC:DateCreated", "2008:03:14", false },
        { "EXIF:ExifIFD:SubSecTimeOriginal", 54, false },
        { "EXIF:GPS:Copy1:GPSLongitude", 1.914, false },
        { "XMP:XMP-exif:GPSLongitude", -70.5, false },
        { "EXIF:IFD0:ModifyDate", kDateText, true },
        { "EXIF:GPS:GPSLongitude", 1.914, true },
        { "XMP:XMP-exif:GPSLongitude", 11.5, true },
        { "XMP:XMP-exif:GPSLatitude", 48.1, true },
    };
    // It is the place that counts, not just the value: the XMP longitude of -70.5 equals the
    // requested one and is still refused, and so is the new date when a removal was asked for.
    for (const auto &copy : stale) {
        SCOPED_TRACE(copy.key);
        QJsonObject file = copy.removing ? QJsonObject() : written;
        // No key in the table is already in the listing, so the insert replaces nothing and the
        // added copy alone can cause the refusal.
        file.insert(QLatin1String(copy.key), copy.value);
        EXPECT_FALSE(ExiftoolReadBack::holdsOnlyTheNewCopies(file, copy.removing ? removing : writing));
    }
    EXPECT_TRUE(ExiftoolReadBack::holdsOnlyTheNewCopies(
        listing({ { "XMP:XMP-dc:Title", "garden" }, { "EXIF:IFD1:ModifyDate", "2004:01:18 04:27:28" } }), removing));
    // A date or position that did not land at all.
    QJsonObject without = written;
    without.remove(QStringLiteral("EXIF:GPS:GPSLongitude"));
    EXPECT_FALSE(ExiftoolReadBack::holdsOnlyTheNewCopies(without, writing));
    // Starts again from the complete listing, so that the missing CreateDate is the only reason
    // for the second refusal.
    without = written;
    without.remove(QStringLiteral("EXIF:ExifIFD:CreateDate"));
    EXPECT_FALSE(ExiftoolReadBack::holdsOnlyTheNewCopies(without, writing));
}

TEST(ExiftoolReadBack, NamesThePartThatWouldLoseATag)
{
    MetadataRequest writing;
    writing.dateText = kDateText;
    writing.position = MetadataWriter::Coordinates { kLatitude, kLongitude };
    // RegionName has two copies with different values, both of which must stay, while Rating
    // repeats one value and may lose the repeat.
    const QJsonObject before = listing({ { "EXIF:IFD0:ModifyDate", "2008:03:14 13:59:26" },
        { "EXIF:IFD1:ThumbnailOffset", 528 }, { "MakerNotes:Olympus:Quality", 2 },
        { "XMP:XMP-mwg-rs:RegionName", "Bob" }, { "XMP:XMP-mwg-rs:Copy1:RegionName", "Alice" },
        { "XMP:XMP-xmp:Rating", 3 }, { "XMP:XMP-xmp:Copy1:Rating", 3 }, { "XMP:XMP-photoshop:DateCreated", "2008" },
        { "System:System:FileSize", 1000 }, { "ExifTool:ExifTool:Warning", "[minor] Duplicate XMP property" } });
    // The changed tags, offsets that moved, a repeat of one value, the file system's data.
    const QJsonObject kept = listing({ { "EXIF:IFD0:ModifyDate", kDateText }, { "EXIF:IFD1:ThumbnailOffset", 630 },
        { "MakerNotes:Olympus:Quality", 2 }, { "XMP:XMP-mwg-rs:RegionName", "Bob" },
        { "XMP:XMP-mwg-rs:Copy1:RegionName", "Alice" }, { "XMP:XMP-xmp:Rating", 3 },
        { "EXIF:GPS:GPSVersionID", "2 3 0 0" }, { "EXIF:GPS:GPSLatitude", 33.86 },
        { "IPTC:IPTC:ApplicationRecordVersion", 4 }, { "System:System:FileSize", 1200 } });
    // No value means that nothing was lost. Accepted here are the thumbnail's move from 528 to
    // 630, the second Rating and the warning that are gone, the new GPS tags and the IPTC record
    // version.
    EXPECT_EQ(ExiftoolReadBack::lostPart(before, kept, writing), std::nullopt);

    // Each row changes the accepted listing by one removal, one addition or both. The added Copy2
    // Rating of 3 repeats a value already there, so in those rows the removal is what must be
    // reported. Bob's region must be missed although Alice's remains, and a Rating of 4 does not
    // make up for the lost 3.
    const struct {
        const char *remove;
        std::pair<const char *, QJsonValue> add;
        const char *part;
    } losses[] = {
        { "XMP:XMP-mwg-rs:RegionName", { "XMP:XMP-xmp:Copy2:Rating", 3 }, "XMP" },
        { "MakerNotes:Olympus:Quality", { "XMP:XMP-xmp:Copy2:Rating", 3 }, "MakerNotes" },
        { "EXIF:IFD1:ThumbnailOffset", { "XMP:XMP-xmp:Copy2:Rating", 3 }, "EXIF" },
        { "XMP:XMP-xmp:Rating", { "XMP:XMP-xmp:Copy2:Rating", 4 }, "XMP" },
        { nullptr, { "XMP:XMP-mwg-rs:RegionType", "Face" }, "XMP" },
        { nullptr, { "EXIF:IFD0:Artist", "someone" }, "EXIF" },
    };
    for (const auto &loss : losses) {
        SCOPED_TRACE(loss.part);
        QJsonObject after = kept;
        // Rows without a key to remove only add a tag: one that the request did not ask for is
        // reported as well, under the part it appeared in.
        if (loss.remove)
            after.remove(QLatin1String(loss.remove));
        after.insert(QLatin1String(loss.add.first), loss.add.second);
        // A result of no loss becomes an empty text, which matches none of the expected parts and
        // so fails.
        EXPECT_EQ(ExiftoolReadBack::lostPart(before, after, writing).value_or(QString()).toStdString(), loss.part);
    }
}

} // namespace
