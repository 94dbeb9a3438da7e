#include "Tesmora/platform/HeifCodedSize.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace {

// A box the checks read whole; past this the file is not vouched for (real ones hold kilobytes).
constexpr qint64 kLargestBox = 16 << 20;
// Enough of a sequence parameter set for its sizes: those lie within its first 200 bytes.
constexpr qint64 kParameterSetPrefix = 4096;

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

// The item data of an item as one run of bytes, read a block at a time.
class ItemData {
public:
    ItemData(const Item &item, qint64 fileSize, const HeifCodedSize::Read &read, qint64 idatAt, qint64 idatSize)
        : m_read(read)
    {
        const qint64 base = item.inIdat ? idatAt : 0;
        const qint64 end = item.inIdat ? idatAt + idatSize : fileSize;
        for (const Extent &extent : item.extents) {
            const qint64 at = base + extent.offset;
            if (extent.offset < 0 || at >= end)
                break;
            // A length of zero reaches the end; one past the end is cut there.
            const qint64 length = extent.length == 0 ? end - at : std::min(extent.length, end - at);
            m_pieces.append({ at, length });
            m_size += length;
            if (length != extent.length && extent.length != 0)
                break;
        }
    }
    qint64 size() const { return m_size; }
    // `length` bytes from `at`, or fewer where the data ends.
    QByteArray bytes(qint64 at, qint64 length)
    {
        length = std::max<qint64>(0, std::min(length, m_size - at));
        if (at < m_windowAt || at + length > m_windowAt + m_window.size()) {
            m_windowAt = at;
            m_window = unbuffered(at, std::max<qint64>(length, kWindow));
        }
        return m_window.mid(at - m_windowAt, length);
    }

private:
    static constexpr qint64 kWindow = 65536;

    QByteArray unbuffered(qint64 at, qint64 length)
    {
        QByteArray out;
        length = std::max<qint64>(0, std::min(length, m_size - at));
        qint64 start = 0;
        for (const Extent &piece : m_pieces) {
            if (length <= 0)
                break;
            if (at < start + piece.length) {
                const qint64 from = at - start;
                const qint64 count = std::min(length, piece.length - from);
                const qsizetype had = out.size();
                out.resize(had + count);
                if (!m_read(piece.offset + from, count, out.data() + had))
                    return out.first(had);
                at += count;
                length -= count;
            }
            start += piece.length;
        }
        return out;
    }

    const HeifCodedSize::Read &m_read;
    QList<Extent> m_pieces;
    qint64 m_size = 0;
    QByteArray m_window;
    qint64 m_windowAt = 0;
};

// The property boxes of a meta box's "ipco" and each item's associations to them.
struct Properties {
    QList<Box> boxes;
    QHash<quint32, QList<int>> ofItem;
};

bool readProperties(QByteArrayView iprp, Properties &into)
{
    const auto children = boxesOf(iprp);
    if (!children)
        return false;
    for (const Box &child : *children) {
        if (child.type == "ipco") {
            const auto boxes = boxesOf(child.payload);
            if (!boxes)
                return false;
            into.boxes = *boxes;
        } else if (child.type == "ipma") {
            Fields fields(child.payload);
            const int version = int(fields.take(1));
            const quint64 flags = fields.take(3);
            const quint64 count = fields.take(4);
            for (quint64 i = 0; i < count && !fields.failed(); ++i) {
                const auto id = quint32(fields.take(version < 1 ? 2 : 4));
                const quint64 associations = fields.take(1);
                for (quint64 j = 0; j < associations && !fields.failed(); ++j) {
                    const quint64 value = fields.take((flags & 1) ? 2 : 1);
                    // The index is 1-based; the top bit marks the property essential.
                    into.ofItem[id].append(int(value & ((flags & 1) ? 0x7fff : 0x7f)) - 1);
                }
            }
            if (fields.failed())
                return false;
        }
    }
    return true;
}

bool readItemTypes(QByteArrayView iinf, QHash<quint32, Item> &items)
{
    Fields fields(iinf);
    const int version = int(fields.take(1));
    fields.take(3);
    fields.take(version == 0 ? 2 : 4);
    const auto entries = boxesOf(fields.rest());
    if (fields.failed() || !entries)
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
    for (quint64 i = 0; i < count && !fields.failed(); ++i) {
        const auto id = quint32(fields.take(version < 2 ? 2 : 4));
        const int method = version >= 1 ? int(fields.take(2) & 15) : 0;
        fields.take(2); // data_reference_index
        const quint64 base = fields.take(baseOffsetSize);
        const quint64 extents = fields.take(2);
        Item &item = items[id];
        item.inIdat = method == 1;
        item.extents.clear();
        for (quint64 j = 0; j < extents && !fields.failed(); ++j) {
            fields.take(indexSize);
            const quint64 offset = fields.take(offsetSize);
            const quint64 length = fields.take(lengthSize);
            // Offsets past any file end the item's data there.
            const quint64 at = base + offset;
            item.extents.append({ at < base || at > quint64(1) << 62 ? qint64(1) << 62 : qint64(at),
                length > quint64(1) << 62 ? qint64(1) << 62 : qint64(length) });
        }
        // Items of another construction are left to libheif, which reads none of them.
        if (method > 1)
            item.extents.clear();
    }
    return !fields.failed();
}

// The width and height an "ispe" states.
std::optional<std::pair<quint64, quint64>> statedSize(const Item &item, const Properties &properties)
{
    for (const int index : item.properties) {
        if (index < 0 || index >= properties.boxes.size() || properties.boxes[index].type != "ispe")
            continue;
        Fields fields(properties.boxes[index].payload);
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
    return coded.first <= quint64(HeifCodedSize::largestCodedSide(qint64(stated.first)))
        && coded.second <= quint64(HeifCodedSize::largestCodedSide(qint64(stated.second)));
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

// Reads a box's payload whole, within kLargestBox.
std::optional<QByteArray> readPayload(const HeifCodedSize::Read &read, qint64 at, qint64 size)
{
    if (size < 0 || size > kLargestBox)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!read(at, size, bytes.data()))
        return std::nullopt;
    return bytes;
}

struct FileBox {
    QByteArray type;
    qint64 payloadAt = 0;
    qint64 payloadSize = 0;
};

// The boxes of the file from `at` to `end`, by their headers alone. `cutAtEnd`: a box that runs
// past `end` ends there, as the last one of a file cut short, instead of failing.
std::optional<QList<FileBox>> fileBoxes(const HeifCodedSize::Read &read, qint64 at, qint64 end, bool cutAtEnd = false)
{
    QList<FileBox> boxes;
    while (end - at >= 8) {
        char header[16];
        if (!read(at, 8, header))
            return std::nullopt;
        const QByteArrayView view(header, 16);
        Fields fields(view.first(8));
        quint64 size = fields.take(4);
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
    const auto children = fileBoxes(read, meta->payloadAt + 4, meta->payloadAt + meta->payloadSize);
    if (meta->payloadSize < 4 || !children)
        return false;
    QHash<quint32, Item> items;
    Properties properties;
    QByteArray iinf;
    QByteArray iloc;
    qint64 idatAt = 0;
    qint64 idatSize = 0;
    for (const FileBox &child : *children) {
        if (child.type == "idat") {
            idatAt = child.payloadAt;
            idatSize = child.payloadSize;
            continue;
        }
        if (child.type != "iinf" && child.type != "iprp" && child.type != "iloc")
            continue;
        const std::optional<QByteArray> payload = readPayload(read, child.payloadAt, child.payloadSize);
        if (!payload)
            return false;
        if (child.type == "iinf")
            iinf = *payload;
        else if (child.type == "iloc")
            iloc = *payload;
        else if (!readProperties(*payload, properties))
            return false;
    }
    // The item types first, which the locations' entries then join.
    if (!readItemTypes(iinf, items) || !readLocations(iloc, items))
        return false;
    for (auto i = properties.ofItem.cbegin(); i != properties.ofItem.cend(); ++i) {
        if (items.contains(i.key()))
            items[i.key()].properties = i.value();
    }

    // Each unit of an item's data is read for its header: the whole data no more often than a
    // file of that size could hold units.
    qint64 unitsLeft = fileSize / 4 + 4096;
    for (const Item &item : std::as_const(items)) {
        const bool hevc = item.type == "hvc1";
        const bool canvas = item.type == "grid" || item.type == "iovl";
        if (!hevc && !canvas)
            continue;
        const auto stated = statedSize(item, properties);
        if (!stated)
            return false;
        ItemData data(item, fileSize, read, idatAt, idatSize);
        if (canvas) {
            // Version and flags, then (an overlay) four fill values, then the canvas's size, 16
            // bits a side or 32 by the flags' lowest bit.
            const QByteArray head = data.bytes(0, 32);
            Fields fields(head);
            fields.take(1);
            const quint64 flags = fields.take(1);
            fields.take(item.type == "grid" ? 2 : 8);
            const quint64 width = fields.take((flags & 1) ? 4 : 2);
            const quint64 height = fields.take((flags & 1) ? 4 : 2);
            if (fields.failed() || !fits({ width, height }, *stated))
                return false;
            continue;
        }
        // The parameter sets of the decoder configuration: a 23-byte record (the units' length
        // size in the low bits of its 22nd byte), then arrays of units.
        int lengthSize = 4;
        for (const int index : item.properties) {
            if (index < 0 || index >= properties.boxes.size() || properties.boxes[index].type != "hvcC")
                continue;
            Fields fields(properties.boxes[index].payload);
            fields.take(21);
            lengthSize = int(fields.take(1) & 3) + 1;
            const quint64 arrays = fields.take(1);
            for (quint64 a = 0; a < arrays && !fields.failed(); ++a) {
                fields.take(1);
                const quint64 units = fields.take(2);
                for (quint64 u = 0; u < units && !fields.failed(); ++u) {
                    const QByteArrayView nal = fields.bytes(qint64(fields.take(2)));
                    if (!fields.failed() && !fitsIfParameterSet(nal, *stated))
                        return false;
                }
            }
            if (fields.failed())
                return false;
        }
        // And any within the item's own data, which libheif hands on as units each behind 4 bytes
        // of length; the length the configuration names is walked too, as a decoder might heed it.
        for (const int size : { 4, lengthSize }) {
            for (qint64 at = 0; at + size <= data.size();) {
                if (--unitsLeft < 0)
                    return false;
                const QByteArray header = data.bytes(at, size + 2);
                if (header.size() < size + 2)
                    break;
                const auto length = qint64(Fields(header).take(size));
                if (length > data.size() - at - size)
                    break;
                if (length >= 2 && nalType(header[size]) == kSequenceParameterSet
                    && !fitsIfParameterSet(data.bytes(at + size, std::min(length, kParameterSetPrefix)), *stated))
                    return false;
                at += size + length;
            }
            if (lengthSize == 4)
                break;
        }
    }
    return true;
}
