/*
 * Serialises HEIF boxes from plain values and takes coded pictures apart for reuse. The builders
 * nest: `box` puts a size and type before a payload, `fullBox` adds version and flags, and `heif`
 * joins such boxes into a whole file. `coded` yields a decoder configuration and its data;
 * `units`, `withLengthSize` and `framed` let a caller put units behind lengths of another size.
 * Since item offsets into "mdat" count from the start of the file, `heif` builds its "meta" box
 * twice, first for its size and then with the real offsets.
 */
#include "tests/support/HeifFixtures.h"

namespace {

// The lowest `size` bytes of `value`, highest first: 0x0102 in 4 bytes gives 00 00 01 02. Higher
// bits are dropped without notice.
QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(value >> (8 * (size - 1 - i)));
    return bytes;
}

// Stops at the end of the bytes, so a field cut short gives the number its remaining bytes make.
quint64 readBigEndian(QByteArrayView bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        value = (value << 8) | uchar(bytes[at + i]);
    return value;
}

} // namespace

QByteArray HeifFixtures::box(QByteArrayView type, const QByteArray &payload)
{
    // The size counts its own 4 bytes and the type's 4: a 4-byte payload makes a box of 12.
    return bigEndian(quint64(8 + payload.size()), 4) + type.toByteArray() + payload;
}

QByteArray HeifFixtures::fullBox(QByteArrayView type, int version, quint32 flags, const QByteArray &payload)
{
    // Version in the top byte, flags in the lower three: version 2 with flag 1 gives 02 00 00 01.
    return box(type, bigEndian((quint64(version) << 24) | flags, 4) + payload);
}

QByteArray HeifFixtures::ispe(QSize size)
{
    return fullBox("ispe", 0, 0, bigEndian(quint64(size.width()), 4) + bigEndian(quint64(size.height()), 4));
}

HeifFixtures::Coded HeifFixtures::coded(const QByteArray &heic)
{
    Coded coded;
    // The size field lies 4 bytes before the type. A missing type gives -5, which leaves the box
    // empty.
    const qsizetype hvcC = heic.indexOf("hvcC") - 4;
    if (hvcC >= 0)
        coded.hvcC = heic.mid(hvcC, qsizetype(readBigEndian(heic, hvcC, 4)));
    for (qsizetype at = 0; at + 8 <= heic.size();) {
        const auto size = qsizetype(readBigEndian(heic, at, 4));
        // No box is shorter than its header; stopping here also keeps a size of 0 from looping for
        // ever.
        if (size < 8)
            break;
        if (heic.mid(at + 4, 4) == "mdat")
            coded.data = heic.mid(at + 8, size - 8);
        at += size;
    }
    return coded;
}

QList<QByteArray> HeifFixtures::units(const QByteArray &hvcC, int type)
{
    // The box's header, a 22-byte record, the count of arrays, then each array's unit type,
    // count and units behind 2-byte lengths.
    QList<QByteArray> found;
    qsizetype at = 8 + 23;
    const int arrays = uchar(hvcC.at(8 + 22));
    for (int a = 0; a < arrays && at + 3 <= hvcC.size(); ++a) {
        const int kind = uchar(hvcC[at]) & 0x3f;
        const auto count = int(readBigEndian(hvcC, at + 1, 2));
        at += 3;
        for (int u = 0; u < count && at + 2 <= hvcC.size(); ++u) {
            const auto length = qsizetype(readBigEndian(hvcC, at, 2));
            if (kind == type)
                found.append(hvcC.mid(at + 2, length));
            at += 2 + length;
        }
    }
    return found;
}

QByteArray HeifFixtures::withLengthSize(QByteArray hvcC, int lengthSize)
{
    // The two lowest bits hold the length size less one, so 4 is stored as 3; the other six bits
    // stay.
    hvcC[8 + 21] = char((uchar(hvcC[8 + 21]) & 0xfc) | (lengthSize - 1));
    return hvcC;
}

QByteArray HeifFixtures::framed(const QList<QByteArray> &units, int lengthSize)
{
    // A unit must fit its length field: one byte reaches only 255.
    QByteArray bytes;
    for (const QByteArray &unit : units)
        bytes += bigEndian(quint64(unit.size()), lengthSize) + unit;
    return bytes;
}

QByteArray HeifFixtures::gridDescriptor(int rows, int columns, QSize canvas)
{
    // Rows and columns are stored less one, so 2 by 3 is written as 1 and 2.
    return QByteArray(1, '\0') + QByteArray(1, '\0') + char(rows - 1) + char(columns - 1)
        + bigEndian(quint64(canvas.width()), 2) + bigEndian(quint64(canvas.height()), 2);
}

QByteArray HeifFixtures::overlayDescriptor(QSize canvas, const QList<QPoint> &offsets)
{
    // Version and flags (16-bit fields), an opaque black fill, the canvas, then each offset.
    QByteArray bytes = QByteArray(2, '\0') + QByteArray(6, '\0') + bigEndian(0xffff, 2)
        + bigEndian(quint64(canvas.width()), 2) + bigEndian(quint64(canvas.height()), 2);
    // The cast keeps negative offsets in two's complement: -1 becomes ff ff.
    for (const QPoint &offset : offsets)
        bytes += bigEndian(quint16(offset.x()), 2) + bigEndian(quint16(offset.y()), 2);
    return bytes;
}

QByteArray HeifFixtures::heif(const Layout &layout)
{
    const auto count = quint64(layout.items.size());
    QByteArray infe;
    QByteArray ipma;
    QByteArray dimg;
    QByteArray idat;
    for (int i = 0; i < layout.items.size(); ++i) {
        const Item &item = layout.items[i];
        const auto id = quint64(i + 1);
        infe += fullBox("infe", 2, item.hidden ? 1 : 0, bigEndian(id, 2) + bigEndian(0, 2) + item.type + '\0');
        // 16-bit property places, from 1.
        ipma += bigEndian(id, 2) + char(item.properties.size());
        for (const int place : item.properties)
            ipma += bigEndian(quint64(place + 1), 2);
        if (!item.from.isEmpty()) {
            dimg += bigEndian(id, 2) + bigEndian(quint64(item.from.size()), 2);
            for (const quint32 from : item.from)
                dimg += bigEndian(from, 2);
        }
    }
    QByteArray properties;
    for (const QByteArray &property : layout.properties)
        properties += property;
    const QByteArray iprp = box("iprp", box("ipco", properties) + fullBox("ipma", 0, 1, bigEndian(count, 4) + ipma));
    const QByteArray iref = dimg.isEmpty() ? QByteArray() : fullBox("iref", 0, 0, box("dimg", dimg));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + QByteArray(12, '\0') + '\0');
    const QByteArray pitm = fullBox("pitm", 0, 0, bigEndian(1, 2));
    const QByteArray iinf = fullBox("iinf", 0, 0, bigEndian(count, 2) + infe);
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + bigEndian(0, 4) + "mif1heic");

    // Version 1 (construction methods), 4-byte offsets and lengths, one extent an item.
    const auto iloc = [&](qint64 dataAt) {
        QByteArray entries;
        QByteArray inIdat;
        qint64 at = dataAt + layout.shared.size();
        for (int i = 0; i < layout.items.size(); ++i) {
            const Item &item = layout.items[i];
            qint64 offset = 0;
            qint64 length = item.data.size();
            if (item.sharedLength > 0) {
                offset = dataAt + item.sharedOffset;
                length = item.sharedLength;
            } else if (item.inIdat) {
                offset = inIdat.size();
                inIdat += item.data;
            } else {
                offset = at;
                at += length;
            }
            entries += bigEndian(quint64(i + 1), 2) + bigEndian(item.inIdat ? 1 : 0, 2) + bigEndian(0, 2)
                + bigEndian(1, 2) + bigEndian(quint64(offset), 4) + bigEndian(quint64(length), 4);
        }
        // `meta` reads this after calling `iloc`, so the box holds the data these offsets count
        // from.
        idat = inIdat;
        return fullBox("iloc", 1, 0, QByteArray("\x44\x00", 2) + bigEndian(count, 2) + entries);
    };
    const auto meta = [&](qint64 dataAt) {
        const QByteArray locations = iloc(dataAt);
        return fullBox("meta", 0, 0,
            hdlr + pitm + locations + iinf + iref + iprp + (idat.isEmpty() ? QByteArray() : box("idat", idat)));
    };
    // Offsets have a fixed width, so `meta(0)` is as long as the final box. With the 24-byte
    // "ftyp" and a "meta" of 300, the data starts at 24 + 300 + 8 = 332, past the "mdat" header.
    const qint64 dataAt = ftyp.size() + meta(0).size() + 8;
    QByteArray mdat = layout.shared;
    // Same order and same choice of items as in `iloc`, or its offsets would name other bytes.
    for (const Item &item : layout.items) {
        if (item.sharedLength == 0 && !item.inIdat)
            mdat += item.data;
    }
    return ftyp + meta(dataAt) + box("mdat", mdat);
}
