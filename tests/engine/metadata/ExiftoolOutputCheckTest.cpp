// What exiftool writes is compared with its source before it replaces anything: a tag it would
// lose fails the file, a maker note it cannot vouch for is kept where it lies by our own edit,
// and a PNG's EXIF kept as hex text is moved, value for value, into an eXIf chunk.
#include "Tesmora/engine/metadata/ExifBlockEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"
#include "Tesmora/engine/metadata/PngExifEdit.h"

#include "tests/support/ImageFixtures.h"
#include "tests/support/StdoutCapture.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <initializer_list>

namespace {

const QDateTime kDate(QDate(1987, 3, 2), QTime(0, 0), Qt::UTC);
const QString kDateText = QStringLiteral("1987:03:02 00:00:00");
constexpr double kLatitude = -33.86;
constexpr double kLongitude = -70.5;

QByteArray be16(quint32 value)
{
    const char bytes[] = { char(value >> 8), char(value) };
    return QByteArray(bytes, 2);
}

QByteArray be32(quint32 value)
{
    const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    return QByteArray(bytes, 4);
}

struct Entry {
    quint16 tag;
    quint16 type;
    quint32 count;
    // Inline (up to four bytes, padded) or the offset of the value.
    QByteArray field;
};

// A directory's table: count, entries, next-directory link.
QByteArray table(std::initializer_list<Entry> entries)
{
    QByteArray bytes = be16(quint32(entries.size()));
    for (const Entry &entry : entries)
        bytes += be16(entry.tag) + be16(entry.type) + be32(entry.count) + entry.field.leftJustified(4, '\0', true);
    return bytes + be32(0);
}

constexpr qsizetype tableSize(int entries)
{
    return 2 + 12 * entries + 4;
}

// A big-endian TIFF block: IFD0 (Make, ExifOffset) at 8, the make, then the EXIF directory with
// the old date and the given entries after it, then `tail` (laid out by the caller, who knows
// where it starts: `exifEntriesAt(make, entries)` + the EXIF table + the date).
struct TiffLayout {
    qsizetype makeAt = 8 + tableSize(2);
    qsizetype exifAt = 0;
    qsizetype dateAt = 0;
    qsizetype tailAt = 0;
};

TiffLayout layoutFor(const QByteArray &make, int exifEntries)
{
    TiffLayout layout;
    layout.exifAt = layout.makeAt + ((make.size() + 1 + 1) & ~1);
    layout.dateAt = layout.exifAt + tableSize(exifEntries + 1);
    layout.tailAt = layout.dateAt + 20;
    return layout;
}

// The entries must sort after DateTimeOriginal (0x9003).
QByteArray tiffBlock(const QByteArray &make, std::initializer_list<Entry> exifEntries, const QByteArray &tail)
{
    const TiffLayout layout = layoutFor(make, int(exifEntries.size()));
    QByteArray block = QByteArray("MM\0\x2a", 4) + be32(8);
    block += table({ { 0x010F, 2, quint32(make.size() + 1), be32(quint32(layout.makeAt)) },
        { 0x8769, 4, 1, be32(quint32(layout.exifAt)) } });
    block += (make + '\0').leftJustified(layout.exifAt - layout.makeAt, '\0');
    QByteArray exif = be16(quint32(exifEntries.size() + 1)) + be16(0x9003) + be16(2) + be32(20)
        + be32(quint32(layout.dateAt));
    for (const Entry &entry : exifEntries)
        exif += be16(entry.tag) + be16(entry.type) + be32(entry.count) + entry.field.leftJustified(4, '\0', true);
    block += exif + be32(0);
    block += QByteArray("2001:01:01 10:00:00\0", 20);
    return block + tail;
}

QByteArray app1(const QByteArray &payload)
{
    return QByteArray("\xFF\xE1", 2) + be16(quint32(payload.size() + 2)) + payload;
}

QByteArray jpegWith(const QByteArray &tiff, const QByteArray &xmpPacket)
{
    QByteArray segments = app1(QByteArray("Exif\0\0", 6) + tiff);
    if (!xmpPacket.isEmpty())
        segments += app1(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmpPacket);
    return ImageFixtures::jpegBytes().insert(2, segments);
}

// A packet with the old date and a title, `outside` after its rdf:RDF.
QByteArray xmpPacket(const QByteArray &outside = {})
{
    return QByteArray("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                      "<xmp:CreateDate>2001-01-01T10:00:00</xmp:CreateDate><dc:title><rdf:Alt>"
                      "<rdf:li xml:lang=\"x-default\">garden</rdf:li></rdf:Alt></dc:title></rdf:Description>"
                      "</rdf:RDF>")
        + outside + "</x:xmpmeta><?xpacket end=\"w\"?>";
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body
        + be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

QByteArray zlibCompressed(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
        uLong(data.size()));
    out.resize(qsizetype(size));
    return out;
}

// The chunk types of a PNG, in order.
QList<QByteArray> pngChunkTypes(const QByteArray &png)
{
    QList<QByteArray> types;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16)
            | (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
        types << png.mid(at + 4, 4);
        at += 12 + qsizetype(length);
    }
    return types;
}

bool write(const QString &source, const QString &destination, QString *error)
{
    return MetadataWriter::updateImageMetadata(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination), kDate,
        false, kLatitude, kLongitude, false, error);
}

QJsonObject allTags(const QString &path)
{
    const QList<QJsonObject> read = ImageFixtures::exiftoolAllTags({ path });
    return read.isEmpty() ? QJsonObject() : read.first();
}

class ExiftoolOutputCheckTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Old ImageMagick kept EXIF as hex in a text chunk. Copied tag by tag (exiftool's only way), the
// Interop directory and CompressedBitsPerPixel went and two rationals were rounded.
TEST_F(ExiftoolOutputCheckTest, APngsExifKeptAsTextKeepsEveryTagExactly)
{
    // EXIF: the date, CompressedBitsPerPixel, ApertureValue, InteropOffset, FocalPlaneXResolution;
    // then their values and the Interop directory.
    const QByteArray make("Zorvex");
    const TiffLayout layout = layoutFor(make, 4);
    const qsizetype bits = layout.tailAt;
    const qsizetype aperture = bits + 8;
    const qsizetype focal = aperture + 8;
    const qsizetype interop = focal + 8;
    const QByteArray values = be32(3) + be32(1) + be32(4281719) + be32(1000000) + be32(3443310) + be32(1000003)
        + table({ { 0x0001, 2, 4, QByteArray("R98\0", 4) }, { 0x0002, 7, 4, QByteArray("0100") } });
    const QByteArray tiff = tiffBlock(make,
        { { 0x9102, 5, 1, be32(quint32(bits)) }, { 0x9202, 5, 1, be32(quint32(aperture)) },
            { 0xA005, 4, 1, be32(quint32(interop)) }, { 0xA20E, 5, 1, be32(quint32(focal)) } },
        values);
    const QByteArray hex = (QByteArray("Exif\0\0", 6) + tiff).toHex();
    QByteArray lines;
    for (qsizetype at = 0; at < hex.size(); at += 72)
        lines += hex.mid(at, 72) + '\n';
    const QByteArray profile = "\nexif\n" + QByteArray::number(6 + tiff.size()).rightJustified(8) + '\n' + lines;

    const QString plain = path(QStringLiteral("plain.png"));
    ASSERT_TRUE(ImageFixtures::writeWithQt(plain, ImageFixtures::picture(), "png"));
    const QByteArray picture = ImageFixtures::readAll(plain);
    const qsizetype data = picture.indexOf("IDAT") - 4;
    ASSERT_GT(data, 8);
    const struct {
        const char *what;
        QByteArray chunk;
    } texts[] = {
        { "zTXt", pngChunk("zTXt", QByteArray("Raw profile type exif\0\0", 23) + zlibCompressed(profile)) },
        { "tEXt", pngChunk("tEXt", QByteArray("Raw profile type exif\0", 22) + profile) },
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text.what);
        const QString source = path(QStringLiteral("raw-%1.png").arg(QLatin1String(text.what)));
        ASSERT_TRUE(ImageFixtures::writeAll(source, QByteArray(picture).insert(data, text.chunk)));
        const QString output = path(QStringLiteral("out-%1.png").arg(QLatin1String(text.what)));
        QString error;
        ASSERT_TRUE(write(source, output, &error)) << error.toStdString();

        const QJsonObject before = allTags(source);
        const QJsonObject after = allTags(output);
        for (const char *key : { "IFD0:Make", "ExifIFD:CompressedBitsPerPixel", "ExifIFD:ApertureValue",
                 "ExifIFD:FocalPlaneXResolution", "InteropIFD:InteropIndex", "InteropIFD:InteropVersion" }) {
            ASSERT_TRUE(before.contains(QLatin1String(key))) << key;
            EXPECT_EQ(after.value(QLatin1String(key)), before.value(QLatin1String(key))) << key;
        }
        EXPECT_EQ(after.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), kDateText);
        EXPECT_NEAR(after.value(QStringLiteral("Composite:GPSLatitude")).toDouble(), kLatitude, 1e-7);
        // The very values, not only their reading: the edited block keeps their bytes.
        const std::optional<QByteArray> block = PngExifEdit::exifBlock(ImageFixtures::readAll(output));
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->mid(bits, values.size()), values);
        const QList<QByteArray> types = pngChunkTypes(ImageFixtures::readAll(output));
        EXPECT_EQ(types.count("eXIf"), 1);
        EXPECT_LT(types.indexOf("eXIf"), types.indexOf("IDAT"));
        EXPECT_FALSE(ImageFixtures::readAll(output).contains("Raw profile type exif"));
        EXPECT_EQ(ImageFixtures::decode(output), ImageFixtures::decode(source));
    }
}

// exiftool reads an element after the packet's rdf:RDF and drops it when it rewrites the packet.
TEST_F(ExiftoolOutputCheckTest, XmpOutsideTheRdfThatARewriteWouldDropFailsTheFileAndLeavesIt)
{
    const QByteArray original = jpegWith(tiffBlock("Zorvex", {}, {}),
        xmpPacket("<dc:subject xmlns:dc=\"http://purl.org/dc/elements/1.1/\">roses</dc:subject>"));
    const QString source = path(QStringLiteral("outside.jpg"));
    const QString destination = path(QStringLiteral("earlier-output.jpg"));
    ASSERT_TRUE(ImageFixtures::writeAll(source, original));
    ASSERT_TRUE(ImageFixtures::writeAll(destination, "an earlier output"));
    ASSERT_EQ(allTags(source).value(QStringLiteral("XMP-dc:Subject")).toString(), QStringLiteral("roses"));
    for (const QString &output : { destination, source }) {
        SCOPED_TRACE(output.toStdString());
        QString error;
        StdoutCapture::run([&] { EXPECT_FALSE(write(source, output, &error)); });
        EXPECT_EQ(error.toStdString(), "The image cannot be written: its XMP cannot be rewritten without losing part of it");
        EXPECT_EQ(ImageFixtures::readAll(source), original);
        EXPECT_EQ(ImageFixtures::readAll(destination), QByteArray("an earlier output"));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}

// Maker notes of a JPEG with XMP (so exiftool writes it) that exiftool cannot vouch for, each with
// an entry pointing at a serial number outside the note: it refuses one, rewrites one losing the
// serial without a word, and warns that it could not parse the last. The serial and the note stay
// where they lay, as our own edit leaves them.
TEST_F(ExiftoolOutputCheckTest, AMakerNoteExiftoolCannotVouchForKeepsWhatItPointsAt)
{
    const QByteArray serial("SN-0123456789AB\0", 16);
    struct Case {
        const char *what;
        QByteArray make;
        bool serialFirst;
        // Between the note and the serial.
        int gap;
        // An entry of a type no reader knows, after the serial's.
        bool unknownType;
    };
    const Case cases[] = {
        { "an unknown maker's, the serial before it (refused)", "Zorvex", true, 0, false },
        { "an unknown maker's, the serial a little after it (rewritten without it)", "Zorvex", false, 8, false },
        { "a Canon note exiftool cannot parse", "Canon", false, 0, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TiffLayout layout = layoutFor(c.make, 1);
        const int entries = c.unknownType ? 3 : 2;
        const qsizetype noteSize = tableSize(entries);
        const qsizetype serialAt = c.serialFirst ? layout.tailAt : layout.tailAt + noteSize + c.gap;
        const qsizetype noteAt = c.serialFirst ? layout.tailAt + serial.size() : layout.tailAt;
        QByteArray note = c.unknownType
            ? table({ { 0x0001, 3, 1, be16(7) }, { 0x0006, 2, quint32(serial.size()), be32(quint32(serialAt)) },
                  { 0x0007, 0x77, 1, be32(0) } })
            : table({ { 0x0001, 3, 1, be16(7) }, { 0x0002, 2, quint32(serial.size()), be32(quint32(serialAt)) } });
        const QByteArray tail =
            c.serialFirst ? serial + note : note + QByteArray(c.gap, '\0') + serial;
        const QByteArray tiff =
            tiffBlock(c.make, { { 0x927C, 7, quint32(note.size()), be32(quint32(noteAt)) } }, tail);
        const QString source = path(QStringLiteral("notes.jpg"));
        const QString output = path(QStringLiteral("notes-out.jpg"));
        ASSERT_TRUE(ImageFixtures::writeAll(source, jpegWith(tiff, xmpPacket())));

        QString error;
        ASSERT_TRUE(write(source, output, &error)) << error.toStdString();
        const std::optional<QByteArray> written = JpegExifEdit::exifBlock(ImageFixtures::readAll(output));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->mid(noteAt, note.size()), note);
        EXPECT_EQ(written->mid(serialAt, serial.size()), serial);
        // The rest as asked: the new date and position, the XMP's date gone and its title kept.
        const QJsonObject after = allTags(output);
        EXPECT_EQ(after.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(), kDateText);
        EXPECT_EQ(after.value(QStringLiteral("IFD0:ModifyDate")).toString(), kDateText);
        EXPECT_NEAR(after.value(QStringLiteral("Composite:GPSLongitude")).toDouble(), kLongitude, 1e-7);
        EXPECT_FALSE(after.contains(QStringLiteral("XMP-xmp:CreateDate")));
        EXPECT_EQ(after.value(QStringLiteral("XMP-dc:Title")).toString(), QStringLiteral("garden"));
    }
}

// What decides whether exiftool's output of a note it warned about is taken.
TEST(MakerNoteCheck, TakesANoteOnlyWhereItAndWhatItPointsAtComeOutTheSame)
{
    const QByteArray serial("SN-0123456789AB\0", 16);
    // The note, then the serial; `padding` bytes before the note move it along.
    const auto block = [&](int padding, const QByteArray &serialText, quint32 pointerShift, quint16 secondType) {
        const TiffLayout layout = layoutFor("Zorvex", 1);
        const qsizetype noteAt = layout.tailAt + padding;
        const qsizetype serialAt = noteAt + tableSize(2);
        const QByteArray note = table({ { 0x0001, 3, 1, be16(7) },
            { 0x0002, secondType, quint32(serialText.size()), be32(quint32(serialAt) - pointerShift) } });
        return tiffBlock("Zorvex", { { 0x927C, 7, quint32(note.size()), be32(quint32(noteAt)) } },
            QByteArray(padding, '\0') + note + serialText);
    };
    const QByteArray source = block(0, serial, 0, 2);
    EXPECT_TRUE(ExifBlockEdit::holdsMakerNote(source));
    EXPECT_FALSE(ExifBlockEdit::holdsMakerNote(tiffBlock("Zorvex", {}, {})));
    const struct {
        const char *what;
        QByteArray after;
        bool kept;
    } cases[] = {
        { "the same block", source, true },
        { "the note and its serial moved, its pointer with them", block(8, serial, 0, 2), true },
        { "the note moved, its pointer not", block(8, serial, 8, 2), false },
        { "another serial", block(0, QByteArray("SN-9999999999AB\0", 16), 0, 2), false },
        { "an entry's type changed", block(0, serial, 0, 7), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExifBlockEdit::makerNoteKept(source, c.after), c.kept);
    }
    // A note with an entry no reader can size is not vouched for, even unchanged.
    const QByteArray unknown = block(0, serial, 0, 0x77);
    EXPECT_FALSE(ExifBlockEdit::makerNoteKept(unknown, unknown));
}

} // namespace
