#include "Tesmora/platform/HeifCodedSize.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace {

// Past these the file is not vouched for; real ones hold a few hundred items in kilobytes. A box
// read whole ("iinf", "iloc", "ipma": each holds 65,536 items' worth), the items, their extents,
// and the bytes of "hvcC" and "ispe" properties read. ipma's indices reach 32,767 properties.
constexpr qint64 kLargestBox = 4 << 20;
constexpr qsizetype kMostItems = 65536;
constexpr qsizetype kMostExtents = 65536;
constexpr qint64 kMostPropertyBytes = 4 << 20;
constexpr qsizetype kMostProperties = 32767;
// Enough of a sequence parameter set for its sizes: those lie within its first 200 bytes.
constexpr qint64 kParameterSetPrefix = 4096;
// What the walk of the items' data may read and parse, in bytes, beyond twice the file's size: a
// real file reads a few headers and parameter sets an item, far less than its size, while items
// made to share their data could have the same bytes read without end. A read counts its call
// too, as a parameter set's prefix more: a call for a unit's header cost about what reading and
// parsing that prefix does.
constexpr qint64 kFixedBudget = 1 << 20;
constexpr qint64 kReadCost = 4096;

// Big-endian fields of a box's payload; reading past its end fails and yields zeros.
class Fields {
public:
    explicit Fields(QByteArrayView bytes) : m_bytes(bytes) {}
    quint64 take(qint64 size)
    {
        if (size < 0 || size > m_bytes.size() - m_at) {
            m_failed = true;
            m_at = m_bytes.size();
            return 0;
        }
        quint64 value = 0;
        for (qint64 i = 0; i < size; ++i)
            value = (value << 8) | uchar(m_bytes[m_at + i]);
        m_at += size;
        return value;
    }
    QByteArrayView bytes(qint64 size)
    {
        if (size < 0 || size > m_bytes.size() - m_at) {
            m_failed = true;
            m_at = m_bytes.size();
            return {};
        }
        const QByteArrayView view = m_bytes.sliced(m_at, size);
        m_at += size;
        return view;
    }
    QByteArrayView rest() { return bytes(m_bytes.size() - m_at); }
    qint64 left() const { return m_bytes.size() - m_at; }
    bool failed() const { return m_failed; }

private:
    QByteArrayView m_bytes;
    qint64 m_at = 0;
    bool m_failed = false;
};

struct Box {
    QByteArrayView type;
    QByteArrayView payload;
};

// The boxes `bytes` holds one after another; nullopt when one does not fit.
std::optional<QList<Box>> boxesOf(QByteArrayView bytes)
{
    QList<Box> boxes;
    Fields fields(bytes);
    while (fields.left() > 0) {
        quint64 size = fields.take(4);
        const QByteArrayView type = fields.bytes(4);
        qint64 header = 8;
        if (size == 1) {
            size = fields.take(8);
            header = 16;
        } else if (size == 0) {
            size = quint64(fields.left() + header);
        }
        if (fields.failed() || size < quint64(header) || size - quint64(header) > quint64(fields.left()))
            return std::nullopt;
        boxes.append({ type, fields.bytes(qint64(size) - header) });
    }
    return boxes;
}

// A sequence parameter set's picture size in luma samples, from its NAL unit (header included).
std::optional<std::pair<quint64, quint64>> codedSize(QByteArrayView nal)
{
    // The payload without its emulation-prevention bytes (00 00 03 → 00 00).
    QByteArray payload;
    payload.reserve(nal.size());
    int zeros = 0;
    for (qsizetype i = 2; i < nal.size(); ++i) {
        const uchar byte = uchar(nal[i]);
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.append(char(byte));
    }
    qint64 bit = 0;
    bool failed = false;
    const auto read = [&](int count) {
        quint64 value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit >= qint64(payload.size()) * 8) {
                failed = true;
                return quint64(0);
            }
            value = (value << 1) | ((uchar(payload[bit / 8]) >> (7 - bit % 8)) & 1);
            ++bit;
        }
        return value;
    };
    // Exp-Golomb: as many zeros as bits follow the first one.
    const auto unsignedGolomb = [&] {
        int leading = 0;
        while (!failed && read(1) == 0) {
            if (++leading > 31) {
                failed = true;
                return quint64(0);
            }
        }
        return (quint64(1) << leading) - 1 + read(leading);
    };
    read(4); // sps_video_parameter_set_id
    const int subLayers = int(read(3)); // sps_max_sub_layers_minus1
    read(1);
    // profile_tier_level: the general profile and level, then each sub-layer's that is present.
    read(32);
    read(32);
    read(32);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = read(1);
        levelPresent[i] = read(1);
    }
    if (subLayers > 0)
        read(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) {
            read(32);
            read(32);
            read(24);
        }
        if (levelPresent[i])
            read(8);
    }
    unsignedGolomb(); // sps_seq_parameter_set_id
    if (unsignedGolomb() == 3) // chroma_format_idc
        read(1);
    const quint64 width = unsignedGolomb();
    const quint64 height = unsignedGolomb();
    if (failed)
        return std::nullopt;
    return std::pair { width, height };
}

constexpr int kSequenceParameterSet = 33;

// The NAL unit type of a unit's first byte.
int nalType(char first)
{
    return (uchar(first) >> 1) & 0x3f;
}

// Only the base layer is decoded: units of other layers are dropped unread.
bool baseLayer(QByteArrayView nal)
{
    return nal.size() >= 2 && (((uchar(nal[0]) & 1) << 5) | (uchar(nal[1]) >> 3)) == 0;
}

struct Extent {
    // In the file, or in the "idat" box's payload.
    qint64 offset = 0;
    qint64 length = 0;
};

struct Item {
    QByteArrayView type;
    QList<int> properties;
    QList<Extent> extents;
    bool inIdat = false;
};

// The item data of an item as one run of bytes. Every read of the file is spent from `budget`
// (bytes), shared by all items.
class ItemData {
public:
    ItemData(const Item &item, qint64 fileSize, const HeifCodedSize::Read &read, qint64 idatAt, qint64 idatSize,
        qint64 &budget)
        : m_read(read), m_budget(budget)
    {
        const qint64 base = item.inIdat ? idatAt : 0;
        const qint64 end = item.inIdat ? idatAt + idatSize : fileSize;
        for (const Extent &extent : item.extents) {
            if (extent.offset < 0 || extent.offset >= end - base)
                break;
            const qint64 at = base + extent.offset;
            // A length of zero reaches the end; one past the end is cut there.
            const qint64 length = extent.length == 0 ? end - at : std::min(extent.length, end - at);
            m_pieces.append({ at, length, m_size });
            m_size += length;
            if (length != extent.length && extent.length != 0)
                break;
        }
    }
    qint64 size() const { return m_size; }
    // Spends `bytes` of the budget; false once it is spent.
    bool spend(qint64 bytes)
    {
        m_budget -= bytes;
        return m_budget >= 0;
    }
    // `length` bytes from `at`, fewer where the data ends or cannot be read; nullopt once the
    // budget is spent.
    std::optional<QByteArray> bytes(qint64 at, qint64 length)
    {
        QByteArray out;
        if (at < 0 || at >= m_size)
            return out;
        length = std::min(length, m_size - at);
        auto piece = std::upper_bound(m_pieces.cbegin(), m_pieces.cend(), at,
                         [](qint64 at, const Piece &piece) { return at < piece.start; })
            - 1;
        for (; length > 0 && piece != m_pieces.cend(); ++piece) {
            const qint64 from = at - piece->start;
            const qint64 count = std::min(length, piece->length - from);
            if (!spend(count + kReadCost))
                return std::nullopt;
            const qsizetype had = out.size();
            out.resize(had + count);
            if (!m_read(piece->at + from, count, out.data() + had)) {
                out.truncate(had);
                break;
            }
            at += count;
            length -= count;
        }
        return out;
    }

private:
    struct Piece {
        qint64 at;
        qint64 length;
        // Where it starts in the item's data.
        qint64 start;
    };

    const HeifCodedSize::Read &m_read;
    qint64 &m_budget;
    QList<Piece> m_pieces;
    qint64 m_size = 0;
};

struct FileBox {
    QByteArray type;
    qint64 payloadAt = 0;
    qint64 payloadSize = 0;
};

// The boxes of the file from `at` to `end`, by their headers alone; nullopt when one does not
// fit, or past `most` boxes. `cutAtEnd`: a box that runs past `end` ends there, as the last one
// of a file cut short.
std::optional<QList<FileBox>> fileBoxes(
    const HeifCodedSize::Read &read, qint64 at, qint64 end, bool cutAtEnd = false, qsizetype most = kMostItems)
{
    QList<FileBox> boxes;
    while (end - at >= 8) {
        if (boxes.size() >= most)
            return std::nullopt;
        char header[16];
        if (!read(at, 8, header))
            return std::nullopt;
        const QByteArrayView view(header, 16);
        quint64 size = Fields(view.first(4)).take(4);
        qint64 headerSize = 8;
        if (size == 1) {
            if (end - at < 16 || !read(at + 8, 8, header + 8))
                return std::nullopt;
            size = Fields(view.sliced(8, 8)).take(8);
            headerSize = 16;
        } else if (size == 0) {
            size = quint64(end - at);
        }
        if (cutAtEnd && size > quint64(end - at))
            size = quint64(end - at);
        if (size < quint64(headerSize) || size > quint64(end - at))
            return std::nullopt;
        boxes.append({ QByteArray(header + 4, 4), at + headerSize, qint64(size) - headerSize });
        at += qint64(size);
    }
    return boxes;
}

// Reads a box's payload whole, within `most` bytes.
std::optional<QByteArray> readPayload(const HeifCodedSize::Read &read, const FileBox &box, qint64 most = kLargestBox)
{
    if (box.payloadSize > most)
        return std::nullopt;
    QByteArray bytes(qsizetype(box.payloadSize), Qt::Uninitialized);
    if (!read(box.payloadAt, box.payloadSize, bytes.data()))
        return std::nullopt;
    return bytes;
}

bool readItemTypes(QByteArrayView iinf, QHash<quint32, Item> &items)
{
    Fields fields(iinf);
    const int version = int(fields.take(1));
    fields.take(3);
    fields.take(version == 0 ? 2 : 4);
    const auto entries = boxesOf(fields.rest());
    if (fields.failed() || !entries || entries->size() > kMostItems)
        return false;
    for (const Box &entry : *entries) {
        if (entry.type != "infe")
            continue;
        Fields infe(entry.payload);
        const int infeVersion = int(infe.take(1));
        infe.take(3);
        // Earlier versions name no item type, and libheif decodes none of them.
        if (infeVersion < 2)
            continue;
        const auto id = quint32(infe.take(infeVersion == 2 ? 2 : 4));
        infe.take(2);
        const QByteArrayView type = infe.bytes(4);
        if (infe.failed())
            return false;
        items[id].type = type;
    }
    return true;
}

// The properties of "ipco" by their place (only "hvcC" and "ispe" with their payloads), and each
// known item's associations from "ipma".
struct Property {
    QByteArray type;
    QByteArray payload;
};

bool readProperties(const HeifCodedSize::Read &read, const FileBox &iprp, QList<Property> &properties,
    QHash<quint32, Item> &items)
{
    const auto children = fileBoxes(read, iprp.payloadAt, iprp.payloadAt + iprp.payloadSize);
    if (!children)
        return false;
    qint64 bytesLeft = kMostPropertyBytes;
    for (const FileBox &child : *children) {
        if (child.type == "ipco") {
            const auto boxes = fileBoxes(read, child.payloadAt, child.payloadAt + child.payloadSize, false,
                kMostProperties + 1);
            if (!boxes)
                return false;
            for (const FileBox &box : *boxes) {
                Property property { box.type, {} };
                if (box.type == "hvcC" || box.type == "ispe") {
                    bytesLeft -= box.payloadSize;
                    const auto payload = readPayload(read, box);
                    if (bytesLeft < 0 || !payload)
                        return false;
                    property.payload = *payload;
                }
                properties.append(property);
            }
        } else if (child.type == "ipma") {
            const auto payload = readPayload(read, child);
            if (!payload)
                return false;
            Fields fields(*payload);
            const int version = int(fields.take(1));
            const quint64 flags = fields.take(3);
            const quint64 count = fields.take(4);
            for (quint64 i = 0; i < count && !fields.failed(); ++i) {
                const auto id = quint32(fields.take(version < 1 ? 2 : 4));
                const quint64 associations = fields.take(1);
                const auto item = items.find(id);
                for (quint64 j = 0; j < associations && !fields.failed(); ++j) {
                    const quint64 value = fields.take((flags & 1) ? 2 : 1);
                    // The index is 1-based; the top bit marks the property essential.
                    if (item != items.end())
                        item->properties.append(int(value & ((flags & 1) ? 0x7fff : 0x7f)) - 1);
                }
            }
            if (fields.failed())
                return false;
        }
    }
    return true;
}

bool readLocations(QByteArrayView iloc, QHash<quint32, Item> &items)
{
    Fields fields(iloc);
    const int version = int(fields.take(1));
    fields.take(3);
    const quint64 sizes = fields.take(1);
    const quint64 moreSizes = fields.take(1);
    const int offsetSize = int(sizes >> 4);
    const int lengthSize = int(sizes & 15);
    const int baseOffsetSize = int(moreSizes >> 4);
    const int indexSize = version >= 1 ? int(moreSizes & 15) : 0;
    const quint64 count = fields.take(version < 2 ? 2 : 4);
    qsizetype extentsLeft = kMostExtents;
    constexpr quint64 kFar = quint64(1) << 62;
    for (quint64 i = 0; i < count && !fields.failed(); ++i) {
        const auto id = quint32(fields.take(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(fields.take(2) & 15) : 0;
        fields.take(2); // data_reference_index
        const quint64 base = fields.take(baseOffsetSize);
        const quint64 extents = fields.take(2);
        const auto item = items.find(id);
        if (item != items.end()) {
            item->inIdat = method == 1;
            item->extents.clear();
        }
        for (quint64 j = 0; j < extents && !fields.failed(); ++j) {
            fields.take(indexSize);
            const quint64 offset = fields.take(offsetSize);
            const quint64 length = fields.take(lengthSize);
            // Items of another construction are left to libheif, which reads none of them.
            if (item == items.end() || method > 1)
                continue;
            if (--extentsLeft < 0)
                return false;
            // Offsets past any file end the item's data there.
            const quint64 at = base + offset;
            item->extents.append({ at < base || at > kFar ? qint64(kFar) : qint64(at),
                length > kFar ? qint64(kFar) : qint64(length) });
        }
    }
    return !fields.failed();
}

// The width and height the first "ispe" of an item states.
std::optional<std::pair<quint64, quint64>> statedSize(const Item &item, const QList<Property> &properties)
{
    for (const int index : item.properties) {
        if (index < 0 || index >= properties.size() || properties[index].type != "ispe")
            continue;
        Fields fields(properties[index].payload);
        fields.take(4);
        const quint64 width = fields.take(4);
        const quint64 height = fields.take(4);
        if (!fields.failed())
            return std::pair { width, height };
    }
    return std::nullopt;
}

bool fits(std::pair<quint64, quint64> coded, std::pair<quint64, quint64> stated)
{
    // A stated side is 32 bits.
    const auto within = [](quint64 coded, quint64 stated) {
        return coded <= quint64(HeifCodedSize::largestCodedSide(qint64(stated)));
    };
    // Either way round: libheif 1.15 states a picture it keeps turned by "irot" at its turned
    // size, and codes it (and the grid it wraps it in) unturned. The area allowed is the same.
    return (within(coded.first, stated.first) && within(coded.second, stated.second))
        || (within(coded.first, stated.second) && within(coded.second, stated.first));
}

// False for a base layer's sequence parameter set that codes more than `stated` allows, or that
// cannot be read as far as its sizes.
bool fitsIfParameterSet(QByteArrayView nal, std::pair<quint64, quint64> stated)
{
    if (nal.size() < 2 || nalType(nal[0]) != kSequenceParameterSet || !baseLayer(nal))
        return true;
    const auto coded = codedSize(nal);
    return coded && fits(*coded, stated);
}

// Whether the parameter sets an HEVC item gives the decoder all fit its stated size; nullopt when
// the budget is spent, which its configurations are walked from too.
std::optional<bool> hevcFits(const Item &item, const QList<Property> &properties, std::pair<quint64, quint64> stated,
    ItemData &data)
{
    // The decoder configuration: a 23-byte record (the units' length size in the low bits of its
    // 22nd byte), then arrays of units.
    int lengthSize = 4;
    for (const int index : item.properties) {
        if (index < 0 || index >= properties.size() || properties[index].type != "hvcC")
            continue;
        if (!data.spend(properties[index].payload.size()))
            return std::nullopt;
        Fields fields(properties[index].payload);
        fields.take(21);
        lengthSize = int(fields.take(1) & 3) + 1;
        const quint64 arrays = fields.take(1);
        for (quint64 a = 0; a < arrays && !fields.failed(); ++a) {
            fields.take(1);
            const quint64 units = fields.take(2);
            for (quint64 u = 0; u < units && !fields.failed(); ++u) {
                const QByteArrayView nal = fields.bytes(qint64(fields.take(2)));
                if (!fields.failed() && !fitsIfParameterSet(nal, stated))
                    return false;
            }
        }
        if (fields.failed())
            return false;
    }
    // And any among the item's own data, a later set replacing the first. libheif 1.15 hands the
    // data on as units each behind 4 bytes of length whatever the configuration says, so it is
    // walked so; and with the length the configuration names as well, as a decoder may heed it.
    for (const int size : { 4, lengthSize }) {
        for (qint64 at = 0; at + size <= data.size();) {
            const auto header = data.bytes(at, size + 2);
            if (!header)
                return std::nullopt;
            if (header->size() < size + 2)
                break;
            const auto length = qint64(Fields(*header).take(size));
            if (length > data.size() - at - size)
                break;
            if (length >= 2 && nalType(header->at(size)) == kSequenceParameterSet) {
                const auto nal = data.bytes(at + size, std::min(length, kParameterSetPrefix));
                if (!nal)
                    return std::nullopt;
                if (!fitsIfParameterSet(*nal, stated))
                    return false;
            }
            at += size + length;
        }
        if (lengthSize == 4)
            break;
    }
    return true;
}

// Whether a grid's or overlay's canvas fits its stated size: version and flags, then (an overlay)
// four fill values, then the canvas's size, 16 bits a side or 32 by the flags' lowest bit.
std::optional<bool> canvasFits(const Item &item, std::pair<quint64, quint64> stated, ItemData &data)
{
    const auto head = data.bytes(0, 32);
    if (!head)
        return std::nullopt;
    Fields fields(*head);
    fields.take(1);
    const quint64 flags = fields.take(1);
    fields.take(item.type == "grid" ? 2 : 8);
    const quint64 width = fields.take((flags & 1) ? 4 : 2);
    const quint64 height = fields.take((flags & 1) ? 4 : 2);
    return !fields.failed() && fits({ width, height }, stated);
}

} // namespace

qint64 HeifCodedSize::largestCodedSide(qint64 stated)
{
    return (std::max<qint64>(stated, 0) + 63) / 64 * 64 + 64;
}

bool HeifCodedSize::withinHeaders(qint64 fileSize, const Read &read)
{
    const auto top = fileBoxes(read, 0, fileSize, true);
    if (!top)
        return false;
    const auto meta = std::find_if(top->begin(), top->end(), [](const FileBox &box) { return box.type == "meta"; });
    // Nothing for libheif to decode.
    if (meta == top->end())
        return true;
    // A full box: its version and flags come first.
    if (meta->payloadSize < 4)
        return false;
    const auto children = fileBoxes(read, meta->payloadAt + 4, meta->payloadAt + meta->payloadSize);
    if (!children)
        return false;
    // Held to the end: the items' types are views into it.
    QByteArray iinf;
    QByteArray iloc;
    FileBox iprp;
    FileBox idat;
    for (const FileBox &child : *children) {
        if (child.type == "iprp") {
            iprp = child;
        } else if (child.type == "idat") {
            idat = child;
        } else if (child.type == "iinf" || child.type == "iloc") {
            const std::optional<QByteArray> payload = readPayload(read, child);
            if (!payload)
                return false;
            (child.type == "iinf" ? iinf : iloc) = *payload;
        }
    }
    // The items first, which the properties and locations then join.
    QHash<quint32, Item> items;
    QList<Property> properties;
    if (!readItemTypes(iinf, items) || !readProperties(read, iprp, properties, items) || !readLocations(iloc, items))
        return false;

    qint64 budget = 2 * fileSize + kFixedBudget;
    for (const Item &item : std::as_const(items)) {
        const bool hevc = item.type == "hvc1";
        if (!hevc && item.type != "grid" && item.type != "iovl")
            continue;
        const auto stated = statedSize(item, properties);
        if (!stated)
            return false;
        ItemData data(item, fileSize, read, idat.payloadAt, idat.payloadSize, budget);
        const std::optional<bool> fit =
            hevc ? hevcFits(item, properties, *stated, data) : canvasFits(item, *stated, data);
        if (!fit || !*fit)
            return false;
    }
    return true;
}
