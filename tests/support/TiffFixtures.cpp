/*
 * Lays a block out in two passes. The first works out where each directory starts; the second
 * writes the bytes, which is why a field or next pointer may name a directory that comes later.
 * The small builders only fill in type, count and value bytes.
 */
#include "tests/support/TiffFixtures.h"

#include <algorithm>

namespace TiffFixtures {

QByteArray le16(quint32 value)
{
    return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF);
}

QByteArray le32(quint32 value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

TiffField ascii(quint16 tag, const QByteArray &text)
{
    // The count includes the terminating NUL: "abc" gives count 4, which still fits inside the
    // entry.
    return { tag, 2, quint32(text.size() + 1), text + '\0' };
}

TiffField shortField(quint16 tag, quint16 value)
{
    return { tag, 3, 1, le16(value) };
}

TiffField rationalField(quint16 tag, quint32 numerator, quint32 denominator)
{
    return { tag, 5, 1, le32(numerator) + le32(denominator) };
}

TiffField degrees(quint16 tag, quint32 d, quint32 m, quint32 tenthsOfSeconds)
{
    // Three rationals, 24 bytes. Seconds keep their tenth through the denominator: 125 is written
    // as 125/10, or 12.5 seconds.
    return { tag, 5, 3, le32(d) + le32(1) + le32(m) + le32(1) + le32(tenthsOfSeconds) + le32(10) };
}

TiffField pointer(quint16 tag, int directory)
{
    return { tag, 4, 1, {}, directory };
}

// `next` needs one element for every directory, since it is read at each directory's index.
QByteArray tiffBlock(
    QList<QList<TiffField>> directories, const QList<int> &next, const QByteArray &thumbnail, Entries entries)
{
    if (entries == Entries::sorted) {
        for (QList<TiffField> &fields : directories)
            std::sort(
                fields.begin(), fields.end(), [](const TiffField &a, const TiffField &b) { return a.tag < b.tag; });
    }
    // A pointer's `value` is empty, as its offset is not known yet, but it will take four bytes.
    const auto size = [](const TiffField &field) { return field.pointsTo != -1 ? 4 : qsizetype(field.value.size()); };
    QList<quint32> at;
    quint32 offset = 8;
    for (const QList<TiffField> &fields : directories) {
        at << offset;
        // Entry count, twelve bytes an entry, next pointer. With two short fields that is 2 + 24 +
        // 4 = 30, so a second directory starts at 38.
        offset += 2 + 12 * quint32(fields.size()) + 4;
        for (const TiffField &field : fields) {
            // Longer values follow the table, padded to an even length: five bytes take six.
            if (size(field) > 4)
                offset += quint32(size(field) + size(field) % 2);
        }
    }
    const quint32 thumbnailAt = offset;
    // The explicit length keeps the NUL, which would otherwise end the string after three bytes.
    QByteArray block = QByteArray("II*\0", 4) + le32(8);
    for (qsizetype d = 0; d < directories.size(); ++d) {
        QByteArray values;
        const quint32 valueAt = at[d] + 2 + 12 * quint32(directories[d].size()) + 4;
        block += le16(quint32(directories[d].size()));
        for (const TiffField &field : directories[d]) {
            const QByteArray bytes = field.pointsTo == toThumbnail ? le32(thumbnailAt)
                : field.pointsTo >= 0                              ? le32(at[field.pointsTo])
                                                                   : field.value;
            block += le16(field.tag) + le16(field.type) + le32(field.count);
            if (bytes.size() > 4) {
                block += le32(valueAt + quint32(values.size()));
                values += bytes + QByteArray(bytes.size() % 2, '\0');
            } else {
                block += bytes + QByteArray(4 - bytes.size(), '\0');
            }
        }
        block += le32(next[d] == beyondTheBlock ? 0x7FFFFF00 : next[d] < 0 ? 0 : at[next[d]]) + values;
    }
    return block + thumbnail;
}

} // namespace TiffFixtures
