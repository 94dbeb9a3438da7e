#pragma once

#include <QByteArray>
#include <QList>

// Little-endian EXIF (TIFF) blocks laid out as old cameras do, from a list of directories: each
// table followed by its values, in the order given, the thumbnail last. A field's value is its
// bytes, or the offset of another directory (`pointsTo`, its index) or of the thumbnail.
namespace TiffFixtures {

// What a field or a next pointer may point at beside a directory's index.
constexpr int toThumbnail = -2;
// A next pointer beyond the block's end.
constexpr int beyondTheBlock = -3;

struct TiffField {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QByteArray value;
    int pointsTo = -1;
};

QByteArray le16(quint32 value);
QByteArray le32(quint32 value);
TiffField ascii(quint16 tag, const QByteArray &text);
TiffField shortField(quint16 tag, quint16 value);
TiffField rationalField(quint16 tag, quint32 numerator, quint32 denominator);
// Degrees, minutes and seconds to a tenth.
TiffField degrees(quint16 tag, quint32 d, quint32 m, quint32 tenthsOfSeconds);
TiffField pointer(quint16 tag, int directory);

// Entries sorted by tag, as the standard wants, or as given, so that a test can make a directory
// a reader refuses.
enum class Entries { sorted, asGiven };

// `next[i]`: the directory that directory i's next pointer names, -1 for none, or beyondTheBlock.
QByteArray tiffBlock(QList<QList<TiffField>> directories, const QList<int> &next, const QByteArray &thumbnail = {},
    Entries entries = Entries::sorted);

} // namespace TiffFixtures
