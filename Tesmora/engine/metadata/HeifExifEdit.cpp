#include "Tesmora/engine/metadata/HeifExifEdit.h"

#include "Tesmora/engine/metadata/ExifBlockEdit.h"

#include <cstring>
#include <vector>

namespace {

struct Box {
    qint64 start = 0;
    // After the header.
    qint64 content = 0;
    qint64 end = 0;
    QByteArrayView type;
};

// Where an item's data lies, and where the fields saying so lie, to point them elsewhere.
struct Location {
    quint32 item = 0;
    int constructionMethod = 0;
    quint32 dataReference = 0;
    quint64 base = 0;
    qint64 baseField = 0;
    struct Extent {
        quint64 offset = 0;
        quint64 length = 0;
        qint64 offsetField = 0;
        qint64 lengthField = 0;
    };
    std::vector<Extent> extents;
};

struct ItemLocations {
    int offsetSize = 0;
    int lengthSize = 0;
    int baseSize = 0;
    std::vector<Location> locations;
};

// Reads big-endian numbers of 0 to 8 bytes inside [0, end); every read checks its bounds.
class Reader {
public:
    Reader(const QByteArray &data, qint64 at, qint64 end)
        : m_data(data)
        , m_at(at)
        , m_end(end)
    {
    }

    bool ok() const { return m_ok; }
    qint64 at() const { return m_at; }

    quint64 read(int bytes)
    {
        if (m_at + bytes > m_end) {
            m_ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | uchar(m_data[m_at + i]);
        m_at += bytes;
        return value;
    }

private:
    const QByteArray &m_data;
    qint64 m_at;
    qint64 m_end;
    bool m_ok = true;
};

// `damaged` is set when the boxes overrun their container (a size 0 box, which runs to the end of
// the file, only ends the chain without being damage).
std::optional<std::vector<Box>> boxesIn(const QByteArray &data, qint64 from, qint64 to, bool *damaged = nullptr)
{
    std::vector<Box> boxes;
    while (from < to) {
        Reader reader(data, from, to);
        quint64 size = reader.read(4);
        const qint64 typeAt = reader.at();
        reader.read(4);
        if (size == 1)
            size = reader.read(8);
        // A box of size 0 runs to the end of the file: data appended after it would join it.
        if (!reader.ok() || size == 0 || size < quint64(reader.at() - from) || size > quint64(to - from)) {
            if (damaged && size != 0)
                *damaged = true;
            return std::nullopt;
        }
        boxes.push_back({ from, reader.at(), from + qint64(size), QByteArrayView(data).sliced(typeAt, 4) });
        from += qint64(size);
    }
    return boxes;
}

const Box *onlyBox(const std::vector<Box> &boxes, const char *type)
{
    const Box *found = nullptr;
    for (const Box &box : boxes) {
        if (box.type == QByteArrayView(type, 4)) {
            if (found)
                return nullptr;
            found = &box;
        }
    }
    return found;
}

bool isFieldSize(quint64 size)
{
    return size == 0 || size == 4 || size == 8;
}

// Absent, with `damaged` set, when the box contradicts itself: field sizes the format does not
// have, counts beyond its bytes, or more than one extent per item with no field saying where any
// of them lies (a few bytes could then claim millions, over which other readers spin).
std::optional<ItemLocations> readLocations(const QByteArray &data, const Box &iloc, bool &damaged)
{
    Reader reader(data, iloc.content, iloc.end);
    const quint64 version = reader.read(1);
    reader.read(3);
    const quint64 sizes = reader.read(1);
    const quint64 moreSizes = reader.read(1);
    ItemLocations result;
    result.offsetSize = int(sizes >> 4);
    result.lengthSize = int(sizes & 15);
    result.baseSize = int(moreSizes >> 4);
    const int indexSize = version >= 1 ? int(moreSizes & 15) : 0;
    if (version > 2)
        return std::nullopt;
    if (!reader.ok() || !isFieldSize(result.offsetSize) || !isFieldSize(result.lengthSize)
        || !isFieldSize(result.baseSize) || !isFieldSize(quint64(indexSize))) {
        damaged = true;
        return std::nullopt;
    }
    const quint64 count = reader.read(version < 2 ? 2 : 4);
    const int itemSize = (version < 2 ? 2 : 4) + (version >= 1 ? 2 : 0) + 2 + result.baseSize + 2;
    const int extentSize = indexSize + result.offsetSize + result.lengthSize;
    // Every count read from the file is bounded by the bytes that remain.
    if (!reader.ok() || count > quint64(iloc.end - reader.at()) / quint64(itemSize)) {
        damaged = true;
        return std::nullopt;
    }
    result.locations.reserve(size_t(count));
    for (quint64 i = 0; i < count && reader.ok(); ++i) {
        Location location;
        location.item = quint32(reader.read(version < 2 ? 2 : 4));
        if (version >= 1)
            location.constructionMethod = int(reader.read(2) & 15);
        location.dataReference = quint32(reader.read(2));
        location.baseField = reader.at();
        location.base = reader.read(result.baseSize);
        const quint64 extents = reader.read(2);
        const bool beyondBytes = extentSize == 0
            ? extents > 1
            : extents > quint64(iloc.end - reader.at()) / quint64(extentSize);
        if (!reader.ok() || beyondBytes) {
            damaged = true;
            return std::nullopt;
        }
        location.extents.reserve(size_t(extents));
        for (quint64 e = 0; e < extents && reader.ok(); ++e) {
            Location::Extent extent;
            reader.read(indexSize);
            extent.offsetField = reader.at();
            extent.offset = reader.read(result.offsetSize);
            extent.lengthField = reader.at();
            extent.length = reader.read(result.lengthSize);
            location.extents.push_back(extent);
        }
        result.locations.push_back(std::move(location));
    }
    if (!reader.ok()) {
        damaged = true;
        return std::nullopt;
    }
    // The edit rewrites a length and an offset or base; without those fields there is nothing to
    // point elsewhere.
    if (result.lengthSize == 0 || (result.offsetSize == 0 && result.baseSize == 0))
        return std::nullopt;
    return result;
}

// The id of the one Exif item; absent when there is none, more than one, or XMP beside it.
std::optional<quint32> exifItem(const QByteArray &data, const Box &iinf, bool &damaged)
{
    Reader header(data, iinf.content, iinf.end);
    const quint64 version = header.read(1);
    header.read(3);
    header.read(version == 0 ? 2 : 4);
    if (!header.ok()) {
        damaged = true;
        return std::nullopt;
    }
    const std::optional<std::vector<Box>> entries = boxesIn(data, header.at(), iinf.end, &damaged);
    if (!entries)
        return std::nullopt;
    std::optional<quint32> found;
    for (const Box &entry : *entries) {
        if (entry.type != QByteArrayView("infe"))
            continue;
        Reader reader(data, entry.content, entry.end);
        const quint64 entryVersion = reader.read(1);
        reader.read(3);
        // Earlier versions name no item type.
        if (entryVersion < 2)
            continue;
        const quint32 id = quint32(reader.read(entryVersion == 2 ? 2 : 4));
        reader.read(2);
        const qint64 typeAt = reader.at();
        reader.read(4);
        if (!reader.ok()) {
            damaged = true;
            return std::nullopt;
        }
        // XMP (a "mime" item) holds date and position copies of its own, which must go too.
        if (QByteArrayView(data).sliced(typeAt, 4) == QByteArrayView("mime"))
            return std::nullopt;
        if (QByteArrayView(data).sliced(typeAt, 4) == QByteArrayView("Exif")) {
            if (found)
                return std::nullopt;
            found = id;
        }
    }
    return found;
}

void put(QByteArray &data, qint64 at, int bytes, quint64 value)
{
    for (int i = bytes - 1; i >= 0; --i) {
        data[at + i] = char(value & 0xFF);
        value >>= 8;
    }
}

bool fits(quint64 value, int bytes)
{
    return bytes == 8 || (bytes == 4 && value <= 0xFFFFFFFFu);
}

// The one Exif item this edit can place, as found in the file.
struct ExifItem {
    std::vector<Box> top;
    ItemLocations locations;
    // Into `locations`.
    size_t location = 0;
    quint64 start = 0;
    QByteArray payload;
    // Where the TIFF structure starts in the payload.
    qint64 tiffStart = 0;
};

// Absent when the file holds no such item; `damaged` set when its boxes contradict themselves.
std::optional<ExifItem> findExifItem(const QByteArray &heif, bool &damaged)
{
    ExifItem found;
    // A file cut short overruns here; what it still holds is exiftool's to judge.
    std::optional<std::vector<Box>> top = boxesIn(heif, 0, heif.size());
    if (!top || top->empty())
        return std::nullopt;
    const Box *meta = onlyBox(*top, "meta");
    if (!meta)
        return std::nullopt;
    if (meta->end - meta->content < 4) {
        damaged = true;
        return std::nullopt;
    }
    // A full box: version and flags before its children.
    const std::optional<std::vector<Box>> inMeta = boxesIn(heif, meta->content + 4, meta->end, &damaged);
    if (!inMeta)
        return std::nullopt;
    const Box *iinf = onlyBox(*inMeta, "iinf");
    const Box *iloc = onlyBox(*inMeta, "iloc");
    if (!iinf || !iloc)
        return std::nullopt;
    // The locations first: a contradicting box is damage whatever the items are.
    std::optional<ItemLocations> locations = readLocations(heif, *iloc, damaged);
    if (damaged)
        return std::nullopt;
    const std::optional<quint32> item = exifItem(heif, *iinf, damaged);
    if (damaged || !item || !locations)
        return std::nullopt;

    std::optional<size_t> exif;
    for (size_t i = 0; i < locations->locations.size(); ++i) {
        if (locations->locations[i].item == *item) {
            if (exif)
                return std::nullopt;
            exif = i;
        }
    }
    // In the file itself, in one piece.
    if (!exif)
        return std::nullopt;
    const Location &location = locations->locations[*exif];
    if (location.constructionMethod != 0 || location.dataReference != 0 || location.extents.size() != 1
        || location.extents[0].length == 0)
        return std::nullopt;
    const Location::Extent &extent = location.extents[0];
    const quint64 start = location.base + extent.offset;
    if (start > quint64(heif.size()) || extent.length > quint64(heif.size()) - start)
        return std::nullopt;
    found.payload = heif.sliced(qint64(start), qint64(extent.length));
    // The item starts with the offset of the TIFF header after these four bytes.
    Reader header(found.payload, 0, found.payload.size());
    const quint64 tiffStart = 4 + header.read(4);
    if (!header.ok() || tiffStart + 8 > quint64(found.payload.size()))
        return std::nullopt;
    found.top = std::move(*top);
    found.locations = std::move(*locations);
    found.location = *exif;
    found.start = start;
    found.tiffStart = qint64(tiffStart);
    return found;
}

} // namespace

std::optional<QByteArray> HeifExifEdit::exifBlock(const QByteArray &heif)
{
    bool damaged = false;
    const std::optional<ExifItem> found = findExifItem(heif, damaged);
    if (!found)
        return std::nullopt;
    return found->payload.sliced(found->tiffStart);
}

std::optional<QByteArray> HeifExifEdit::apply(const QByteArray &heif, const MetadataRequest &request)
{
    return edit(heif, request).file;
}

HeifExifEdit::Result HeifExifEdit::edit(const QByteArray &heif, const MetadataRequest &request)
{
    bool damaged = false;
    const std::optional<ExifItem> found = findExifItem(heif, damaged);
    if (!found)
        return Result { std::nullopt, damaged };
    const Result notTaken;
    const ItemLocations *locations = &found->locations;
    const Location *exif = &locations->locations[found->location];
    const Location::Extent &extent = exif->extents[0];
    const quint64 start = found->start;
    const QByteArray &payload = found->payload;
    const qint64 tiffStart = found->tiffStart;
    const std::vector<Box> *top = &found->top;
    const std::optional<QByteArray> tiff = ExifBlockEdit::apply(payload.sliced(tiffStart), request);
    if (!tiff)
        return notTaken;
    const QByteArray edited = payload.first(qint64(tiffStart)) + *tiff;

    // An Exif item that alone fills the last box (as this edit leaves it) is replaced; otherwise
    // a new box is added after everything else.
    const Box &last = top->back();
    const bool replacesLast = last.type == QByteArrayView("mdat") && quint64(last.content) == start
        && quint64(last.end) == start + extent.length && last.content - last.start == 8;
    const qint64 boxStart = replacesLast ? last.start : heif.size();
    const quint64 newStart = quint64(boxStart) + 8;
    const quint64 boxSize = 8 + quint64(edited.size());
    if (!fits(boxSize, 4) || !fits(quint64(edited.size()), locations->lengthSize))
        return notTaken;

    QByteArray result = heif.first(boxStart);
    if (locations->offsetSize > 0) {
        if (newStart < exif->base || !fits(newStart - exif->base, locations->offsetSize))
            return notTaken;
        put(result, extent.offsetField, locations->offsetSize, newStart - exif->base);
    } else if (locations->baseSize > 0) {
        if (!fits(newStart, locations->baseSize))
            return notTaken;
        put(result, exif->baseField, locations->baseSize, newStart);
    } else {
        return notTaken;
    }
    put(result, extent.lengthField, locations->lengthSize, quint64(edited.size()));

    // The old item goes, unless another item's data shares its bytes.
    if (!replacesLast) {
        bool shared = false;
        for (const Location &location : locations->locations) {
            if (&location == exif || location.constructionMethod != 0)
                continue;
            for (const Location::Extent &other : location.extents) {
                const quint64 otherStart = location.base + other.offset;
                if (other.length == 0 || (otherStart < start + extent.length && start < otherStart + other.length))
                    shared = true;
            }
        }
        if (!shared)
            std::memset(result.data() + start, 0, size_t(extent.length));
    }

    QByteArray box(8, '\0');
    put(box, 0, 4, boxSize);
    std::memcpy(box.data() + 4, "mdat", 4);
    result.append(box).append(edited);
    return Result { std::move(result), false };
}
