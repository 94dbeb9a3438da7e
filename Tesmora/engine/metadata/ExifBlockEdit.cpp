#include "Tesmora/engine/metadata/ExifBlockEdit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kModifyDate = 0x0132;
constexpr uint16_t kSubIfds = 0x014A;
constexpr uint16_t kThumbnailOffset = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;
constexpr uint16_t kMakerNote = 0x927C;
constexpr uint16_t kDateTimeOriginal = ExifTags::dateTimeOriginal;
constexpr uint16_t kCreateDate = ExifTags::createDate;
// They state the capture time beside the dates: offsets and sub-seconds, one for each date.
constexpr std::array<uint16_t, 3> kOffsets = DateTags::numbers(DateTags::offsets);
constexpr std::array<uint16_t, 3> kSubSeconds = DateTags::numbers(DateTags::subSeconds);
constexpr uint16_t kGpsVersion = 0x0000;
constexpr uint16_t kGpsLatitudeRef = 0x0001;
constexpr uint16_t kGpsLatitude = 0x0002;
constexpr uint16_t kGpsLongitudeRef = 0x0003;
constexpr uint16_t kGpsLongitude = 0x0004;

// Directories after IFD0 read at most; a JPEG's EXIF has one, the thumbnail's.
constexpr size_t kMaxChain = 16;

constexpr uint16_t kByte = 1;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

int typeSize(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}

struct Range {
    qint64 begin = 0;
    qint64 end = 0;
    bool overlaps(const Range &other) const { return begin < other.end && other.begin < end; }
};

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // The value or the value's offset, as the four bytes lie in the file.
    std::array<char, 4> field {};
    // Where the value lay outside the directory, as read.
    std::optional<Range> stored;
    // A new value, in the file's byte order; placed when the block is laid out.
    std::optional<QByteArray> value;

    qint64 size() const { return qint64(count) * typeSize(type); }
};

struct Directory {
    // Of the table; absent for a directory the edit creates.
    std::optional<qint64> offset;
    qsizetype storedCount = 0;
    std::vector<Entry> entries;
    std::array<char, 4> next {};
    bool changed = false;

    Entry *find(uint16_t tag)
    {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.tag == tag; });
        return it == entries.end() ? nullptr : &*it;
    }
    const Entry *find(uint16_t tag) const { return const_cast<Directory *>(this)->find(tag); }
    qint64 tableSize(qsizetype count) const { return 2 + 12 * qint64(count) + 4; }
    // A table counts its entries in 16 bits.
    bool fitsTable() const { return entries.size() <= 0xFFFF; }
};

// The ranges sorted, with those that overlap or touch joined and empty ones left out.
std::vector<Range> merged(std::vector<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    std::vector<Range> joined;
    for (const Range &range : ranges) {
        if (range.end <= range.begin)
            continue;
        if (!joined.empty() && range.begin <= joined.back().end)
            joined.back().end = std::max(joined.back().end, range.end);
        else
            joined.push_back(range);
    }
    return joined;
}

// A TIFF block (what follows "Exif\0\0") and the directories this edit reads or changes.
class TiffBlock {
public:
    explicit TiffBlock(QByteArray data)
        : m_data(std::move(data))
    {
    }

    const QByteArray &data() const { return m_data; }
    bool isLittleEndian() const { return m_little; }

    // Reads the header and the directories, noting every range that holds live data.
    bool parse()
    {
        m_live.clear();
        if (m_data.size() < 8)
            return false;
        if (m_data.startsWith("II"))
            m_little = true;
        else if (m_data.startsWith("MM"))
            m_little = false;
        else
            return false;
        if (u16(2) != 42)
            return false;
        m_live.push_back({ 0, 8 });
        const uint32_t first = u32(4);
        if (first == 0 || !read(first, m_ifd0))
            return false;
        m_exif = {};
        m_gps = {};
        m_interop = {};
        m_chain.clear();
        if (!readChild(m_ifd0, kExifPointer, m_exif) || !readChild(m_ifd0, kGpsPointer, m_gps))
            return false;
        if (m_exif && !readChild(*m_exif, kInteropPointer, m_interop))
            return false;
        // The directories after IFD0: IFD1, the thumbnail's, and any more. Like exiftool, none is
        // read twice or beyond the block; one this edit cannot read, or past the last read, may
        // hold anything (see pointsElsewhere). A pointer back to where IFD0 was before the edit
        // moved it names a table no longer read, which is cleared.
        m_chainWhole = true;
        m_ifd0Offsets.push_back(*m_ifd0.offset);
        for (uint32_t next = fieldValue(m_ifd0.next); next != 0; next = fieldValue(m_chain.back().next)) {
            const auto seen = [&](qint64 offset) { return offset == next; };
            if (std::any_of(m_ifd0Offsets.begin(), m_ifd0Offsets.end(), seen)
                || std::any_of(m_chain.begin(), m_chain.end(), [&](const Directory &d) { return seen(*d.offset); }))
                break;
            Directory directory;
            if (m_chain.empty()) {
                if (!read(next, directory))
                    return false;
            } else if (qint64(next) + 2 > m_data.size() || qint64(next) + 2 + 12 * qint64(u16(next)) > m_data.size()) {
                break;
            } else if (m_chain.size() == kMaxChain || !read(next, directory)) {
                m_chainWhole = false;
                break;
            }
            m_chain.push_back(std::move(directory));
        }
        // The thumbnail itself.
        if (!m_chain.empty()) {
            const Directory &ifd1 = m_chain.front();
            const Entry *offset = ifd1.find(kThumbnailOffset);
            const Entry *length = ifd1.find(kThumbnailLength);
            if (offset && length && offset->type == kLong && length->type == kLong) {
                const qint64 begin = fieldValue(offset->field);
                const qint64 end = begin + fieldValue(length->field);
                if (end <= m_data.size())
                    m_live.push_back({ begin, end });
            }
        }
        return true;
    }

    // Whether a directory but IFD0 points at an EXIF or a GPS directory other than IFD0's own,
    // or one after IFD0 could not be read: its date or position would be a copy this edit does
    // not change. One that points at IFD0's reads what the edit writes, as long as that
    // directory stays where it is.
    bool pointsElsewhere() const
    {
        if (!m_chainWhole)
            return true;
        std::vector<const Directory *> others;
        for (const std::optional<Directory> *child : { &m_exif, &m_gps, &m_interop }) {
            if (*child)
                others.push_back(&**child);
        }
        for (const Directory &directory : m_chain)
            others.push_back(&directory);
        for (const Directory *directory : others) {
            for (const auto &[tag, own] : { std::pair { kExifPointer, &m_exif }, std::pair { kGpsPointer, &m_gps } }) {
                const Entry *pointer = directory->find(tag);
                if (pointer && (!*own || fieldValue(pointer->field) != *(*own)->offset))
                    return true;
            }
        }
        return false;
    }

    // Whether the block may hold a copy of the date where this edit does not write it: IFD0
    // points at SubIFDs (which readers take as the image's own directories), or a directory
    // after IFD1 holds a date, an offset or sub-seconds.
    bool datesElsewhere() const
    {
        // A pointer is a long or an IFD offset; another type points nowhere.
        if (const Entry *subIfds = m_ifd0.find(kSubIfds);
            subIfds && (subIfds->type == kLong || subIfds->type == 13) && subIfds->count > 0)
            return true;
        for (size_t i = 1; i < m_chain.size(); ++i) {
            for (const Entry &entry : m_chain[i].entries) {
                for (const auto &numbers : { DateTags::numbers(DateTags::dates), kOffsets, kSubSeconds }) {
                    if (std::find(numbers.begin(), numbers.end(), entry.tag) != numbers.end())
                        return true;
                }
            }
        }
        return false;
    }

    // Whether every directory after IFD0 fits between IFD0's start and the block's end: exiftool
    // reads each of them as no longer than that ("Short directory size").
    bool chainFits() const
    {
        const qint64 room = m_data.size() - *m_ifd0.offset;
        return std::all_of(m_chain.begin(), m_chain.end(),
            [&](const Directory &d) { return 2 + 12 * qint64(d.entries.size()) <= room; });
    }

    Directory &ifd0() { return m_ifd0; }
    std::optional<Directory> &exif() { return m_exif; }
    std::optional<Directory> &gps() { return m_gps; }

    void set(Directory &directory, uint16_t tag, uint16_t type, uint32_t count, QByteArray value)
    {
        Entry *entry = directory.find(tag);
        if (!entry) {
            Entry added;
            added.tag = tag;
            directory.entries.push_back(added);
            std::sort(directory.entries.begin(), directory.entries.end(),
                [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
            entry = directory.find(tag);
        }
        entry->type = type;
        entry->count = count;
        entry->value = std::move(value);
        directory.changed = true;
    }

    void remove(Directory &directory, uint16_t tag)
    {
        const auto it = std::find_if(
            directory.entries.begin(), directory.entries.end(), [&](const Entry &e) { return e.tag == tag; });
        if (it == directory.entries.end())
            return;
        if (it->stored)
            m_dead.push_back(*it->stored);
        directory.entries.erase(it);
        directory.changed = true;
    }

    // The whole directory and its values go.
    void drop(std::optional<Directory> &directory)
    {
        if (!directory)
            return;
        if (directory->offset)
            m_dead.push_back({ *directory->offset, *directory->offset + directory->tableSize(directory->storedCount) });
        for (const Entry &entry : directory->entries) {
            if (entry.stored)
                m_dead.push_back(*entry.stored);
        }
        directory.reset();
    }

    // Lays out what changed: values and grown directories after the block's end, the rest
    // where it lies. A grown IFD0 goes first, so that what is appended after it leaves room for
    // the directories that follow it (see chainFits). Answers false when a pointer would not fit.
    bool layOut()
    {
        // The pointers first: they decide whether IFD0 grows.
        for (const auto &[child, tag] : { std::pair { &m_exif, kExifPointer }, std::pair { &m_gps, kGpsPointer } }) {
            if (!*child) {
                remove(m_ifd0, tag);
            } else if (!m_ifd0.find(tag)) {
                set(m_ifd0, tag, kLong, 1, QByteArray());
                m_ifd0.find(tag)->value.reset();
            }
        }
        if (!m_ifd0.fitsTable())
            return false;
        std::optional<qint64> ifd0At;
        if (m_ifd0.changed && qsizetype(m_ifd0.entries.size()) > m_ifd0.storedCount)
            ifd0At = append(QByteArray(m_ifd0.tableSize(qsizetype(m_ifd0.entries.size())), '\0'));
        for (std::optional<Directory> *child : { &m_exif, &m_gps }) {
            if (*child)
                placeValues(**child);
        }
        placeValues(m_ifd0);
        for (const auto &[child, tag] : { std::pair { &m_exif, kExifPointer }, std::pair { &m_gps, kGpsPointer } }) {
            if (!*child)
                continue;
            if (!(*child)->fitsTable())
                return false;
            if (const std::optional<qint64> moved = writeTable(**child)) {
                if (*moved > UINT32_MAX)
                    return false;
                Entry *pointer = m_ifd0.find(tag);
                pointer->type = kLong;
                pointer->count = 1;
                pointer->field = fieldOf(uint32_t(*moved));
                m_ifd0.changed = true;
            }
        }
        if (const std::optional<qint64> moved = writeTable(m_ifd0, ifd0At)) {
            if (*moved > UINT32_MAX)
                return false;
            put32(4, uint32_t(*moved));
        }
        return true;
    }

    // Clears what no directory refers to any more, so that a removed value does not stay in
    // the file unseen. Bytes that something live still covers are kept. Both lists are merged
    // first: a hostile directory's entries can all share one large value.
    void clearDead()
    {
        const std::vector<Range> live = merged(m_live);
        auto next = live.begin();
        for (const Range &dead : merged(m_dead)) {
            qint64 at = dead.begin;
            const qint64 end = std::min<qint64>(dead.end, m_data.size());
            while (at < end) {
                while (next != live.end() && next->end <= at)
                    ++next;
                if (next != live.end() && next->begin <= at) {
                    at = next->end;
                    continue;
                }
                const qint64 stop = next == live.end() ? end : std::min(end, next->begin);
                std::memset(m_data.data() + at, 0, size_t(stop - at));
                at = stop;
            }
        }
    }

    QByteArray text(const QString &value) const { return value.toLatin1() + '\0'; }

    // An ASCII entry's text up to its first zero; nothing for another type.
    std::optional<QByteArray> textOf(const Entry &entry) const
    {
        if (entry.type != kAscii)
            return std::nullopt;
        const QByteArray bytes = entry.stored
            ? m_data.sliced(entry.stored->begin, entry.stored->end - entry.stored->begin)
            : QByteArray(entry.field.data(), qsizetype(entry.count));
        const qsizetype zero = bytes.indexOf('\0');
        return zero < 0 ? bytes : bytes.first(zero);
    }

    QByteArray rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) const
    {
        QByteArray bytes;
        for (const auto &[numerator, denominator] : values) {
            const std::array<char, 4> n = fieldOf(numerator);
            const std::array<char, 4> d = fieldOf(denominator);
            bytes.append(n.data(), 4).append(d.data(), 4);
        }
        return bytes;
    }

private:
    uint16_t u16(qint64 at) const
    {
        const auto b = [&](qint64 i) { return uint16_t(uchar(m_data[at + i])); };
        return m_little ? uint16_t(b(0) | (b(1) << 8)) : uint16_t((b(0) << 8) | b(1));
    }
    uint32_t u32(qint64 at) const
    {
        std::array<char, 4> field {};
        std::memcpy(field.data(), m_data.constData() + at, 4);
        return fieldValue(field);
    }
    void put32(qint64 at, uint32_t value)
    {
        const std::array<char, 4> bytes = fieldOf(value);
        std::memcpy(m_data.data() + at, bytes.data(), 4);
    }
    std::array<char, 4> fieldOf(uint32_t value) const
    {
        std::array<char, 4> bytes {};
        for (int i = 0; i < 4; ++i)
            bytes[size_t(i)] = char(m_little ? (value >> (8 * i)) : (value >> (8 * (3 - i))));
        return bytes;
    }
    uint32_t fieldValue(const std::array<char, 4> &field) const
    {
        const auto b = [&](int i) { return uint32_t(uchar(field[size_t(i)])); };
        return m_little ? (b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24))
                        : ((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
    }

    bool read(qint64 offset, Directory &directory)
    {
        if (offset + 2 > m_data.size())
            return false;
        const qsizetype count = u16(offset);
        const qint64 end = offset + directory.tableSize(count);
        if (end > m_data.size())
            return false;
        directory.offset = offset;
        directory.storedCount = count;
        directory.entries.clear();
        m_live.push_back({ offset, end });
        for (qsizetype i = 0; i < count; ++i) {
            const qint64 at = offset + 2 + 12 * qint64(i);
            Entry entry;
            entry.tag = u16(at);
            entry.type = u16(at + 2);
            entry.count = u32(at + 4);
            std::memcpy(entry.field.data(), m_data.constData() + at + 8, 4);
            // Unknown types and entries out of order: not a directory to edit by hand.
            if (typeSize(entry.type) == 0)
                return false;
            if (!directory.entries.empty() && directory.entries.back().tag >= entry.tag)
                return false;
            if (entry.size() > 4) {
                const qint64 begin = fieldValue(entry.field);
                if (begin + entry.size() > m_data.size())
                    return false;
                entry.stored = Range { begin, begin + entry.size() };
                m_live.push_back(*entry.stored);
            }
            directory.entries.push_back(entry);
        }
        std::memcpy(directory.next.data(), m_data.constData() + end - 4, 4);
        return true;
    }

    bool readChild(Directory &parent, uint16_t tag, std::optional<Directory> &child)
    {
        const Entry *pointer = parent.find(tag);
        if (!pointer)
            return true;
        if ((pointer->type != kLong && pointer->type != 13) || pointer->count != 1)
            return false;
        child.emplace();
        return read(fieldValue(pointer->field), *child);
    }

    qint64 append(const QByteArray &bytes)
    {
        // Offsets in TIFF are even.
        if (m_data.size() % 2)
            m_data.append('\0');
        const qint64 at = m_data.size();
        m_data.append(bytes);
        return at;
    }

    bool overlapsOthers(const Range &range) const
    {
        int covering = 0;
        for (const Range &live : m_live) {
            if (live.overlaps(range) && !(live.begin == range.begin && live.end == range.end))
                return true;
            if (live.begin == range.begin && live.end == range.end)
                ++covering;
        }
        // Two entries sharing one value.
        return covering > 1;
    }

    void placeValues(Directory &directory)
    {
        for (Entry &entry : directory.entries) {
            if (!entry.value)
                continue;
            const QByteArray &value = *entry.value;
            if (value.size() <= 4) {
                entry.field = {};
                std::memcpy(entry.field.data(), value.constData(), size_t(value.size()));
                if (entry.stored)
                    m_dead.push_back(*entry.stored);
            } else if (entry.stored && entry.stored->end - entry.stored->begin >= value.size()
                && !overlapsOthers(*entry.stored)) {
                std::memcpy(m_data.data() + entry.stored->begin, value.constData(), size_t(value.size()));
                m_dead.push_back({ entry.stored->begin + value.size(), entry.stored->end });
                entry.field = fieldOf(uint32_t(entry.stored->begin));
            } else {
                if (entry.stored)
                    m_dead.push_back(*entry.stored);
                entry.field = fieldOf(uint32_t(append(value)));
            }
            entry.value.reset();
            directory.changed = true;
        }
    }

    // Writes a changed directory's table where it was when it has not grown, else at `reserved`
    // or after the end; answers the new offset when it moved (or is new).
    std::optional<qint64> writeTable(Directory &directory, std::optional<qint64> reserved = std::nullopt)
    {
        if (!directory.changed)
            return std::nullopt;
        QByteArray table(directory.tableSize(qsizetype(directory.entries.size())), '\0');
        qint64 position = 0;
        const auto put = [&](const std::array<char, 4> &bytes, int length) {
            std::memcpy(table.data() + position, bytes.data() + (m_little ? 0 : 4 - length), size_t(length));
            position += length;
        };
        put(fieldOf(uint32_t(directory.entries.size())), 2);
        for (const Entry &entry : directory.entries) {
            put(fieldOf(entry.tag), 2);
            put(fieldOf(entry.type), 2);
            put(fieldOf(entry.count), 4);
            std::memcpy(table.data() + position, entry.field.data(), 4);
            position += 4;
        }
        std::memcpy(table.data() + position, directory.next.data(), 4);
        directory.changed = false;

        if (directory.offset && qsizetype(directory.entries.size()) <= directory.storedCount) {
            std::memcpy(m_data.data() + *directory.offset, table.constData(), size_t(table.size()));
            m_dead.push_back(
                { *directory.offset + table.size(), *directory.offset + directory.tableSize(directory.storedCount) });
            return std::nullopt;
        }
        if (directory.offset)
            m_dead.push_back({ *directory.offset, *directory.offset + directory.tableSize(directory.storedCount) });
        qint64 offset = 0;
        if (reserved) {
            offset = *reserved;
            std::memcpy(m_data.data() + offset, table.constData(), size_t(table.size()));
        } else {
            offset = append(table);
        }
        directory.offset = offset;
        directory.storedCount = qsizetype(directory.entries.size());
        return offset;
    }

    QByteArray m_data;
    bool m_little = false;
    Directory m_ifd0;
    std::optional<Directory> m_exif;
    std::optional<Directory> m_gps;
    std::optional<Directory> m_interop;
    std::vector<Directory> m_chain;
    bool m_chainWhole = true;
    // Every place IFD0 has had, the first as read.
    std::vector<qint64> m_ifd0Offsets;
    std::vector<Range> m_live;
    std::vector<Range> m_dead;
};

// The value in degrees as degrees, minutes and seconds to 1/10,000 s (about 3 mm).
std::array<uint32_t, 3> sexagesimal(double degrees)
{
    const qint64 units = std::llround(std::fabs(degrees) * 3600.0 * 10000.0);
    return { uint32_t(units / 36000000), uint32_t(units % 36000000 / 600000), uint32_t(units % 600000) };
}

bool applyTo(TiffBlock &tiff, const MetadataRequest &request)
{
    Directory &ifd0 = tiff.ifd0();
    if (request.dateText || request.removeDate) {
        std::optional<Directory> &exif = tiff.exif();
        if (request.removeDate) {
            tiff.remove(ifd0, kModifyDate);
            if (exif) {
                tiff.remove(*exif, kDateTimeOriginal);
                tiff.remove(*exif, kCreateDate);
            }
        } else {
            // A new EXIF directory must carry the tags a valid one has; exiftool makes those.
            if (!exif)
                return false;
            const QByteArray text = tiff.text(*request.dateText);
            if (text.size() != 20)
                return false;
            tiff.set(ifd0, kModifyDate, kAscii, 20, text);
            tiff.set(*exif, kDateTimeOriginal, kAscii, 20, text);
            tiff.set(*exif, kCreateDate, kAscii, 20, text);
        }
        if (exif) {
            // The companions of a written date are the request's, or none.
            for (const auto &[tags, value] : { std::pair { &kOffsets, request.offsetText },
                     std::pair { &kSubSeconds, request.subSecondsText } }) {
                for (const uint16_t tag : *tags) {
                    if (value && !request.removeDate) {
                        const QByteArray companion = tiff.text(*value);
                        tiff.set(*exif, tag, kAscii, uint32_t(companion.size()), companion);
                    } else {
                        tiff.remove(*exif, tag);
                    }
                }
            }
        }
    }
    if (request.removeLocation) {
        tiff.drop(tiff.gps());
    } else if (request.position) {
        std::optional<Directory> &gps = tiff.gps();
        if (!gps) {
            gps.emplace();
            gps->changed = true;
            tiff.set(*gps, kGpsVersion, kByte, 4, QByteArray("\x02\x03\x00\x00", 4));
        }
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        const auto [latD, latM, latS] = sexagesimal(latitude);
        const auto [lonD, lonM, lonS] = sexagesimal(longitude);
        tiff.set(*gps, kGpsLatitudeRef, kAscii, 2, QByteArray(latitude < 0 ? "S" : "N", 2));
        tiff.set(*gps, kGpsLatitude, kRational, 3, tiff.rationals({ { latD, 1 }, { latM, 1 }, { latS, 10000 } }));
        tiff.set(*gps, kGpsLongitudeRef, kAscii, 2, QByteArray(longitude < 0 ? "W" : "E", 2));
        tiff.set(*gps, kGpsLongitude, kRational, 3, tiff.rationals({ { lonD, 1 }, { lonM, 1 }, { lonS, 10000 } }));
    }
    return tiff.layOut();
}

} // namespace

bool ExifBlockEdit::readCaptureTags(const QByteArray &tiff, CaptureTags &tags)
{
    TiffBlock block(tiff);
    if (!block.parse())
        return false;
    tags.clear();
    if (!block.exif())
        return true;
    for (const Entry &entry : block.exif()->entries) {
        const bool capture = entry.tag == kDateTimeOriginal || entry.tag == kCreateDate
            || std::find(kOffsets.begin(), kOffsets.end(), entry.tag) != kOffsets.end()
            || std::find(kSubSeconds.begin(), kSubSeconds.end(), entry.tag) != kSubSeconds.end();
        if (!capture)
            continue;
        if (const std::optional<QByteArray> text = block.textOf(entry))
            tags[entry.tag] = *text;
    }
    return true;
}

bool ExifBlockEdit::readTags(const QByteArray &tiff, const std::function<void(const Tag &)> &visit)
{
    TiffBlock block(tiff);
    if (!block.parse() || block.datesElsewhere())
        return false;
    const auto visitAll = [&](const Directory &directory, Group group) {
        for (const Entry &entry : directory.entries) {
            const QByteArrayView value = entry.stored
                ? QByteArrayView(block.data()).sliced(entry.stored->begin, entry.stored->end - entry.stored->begin)
                : QByteArrayView(entry.field.data(), entry.size());
            visit(Tag { group, entry.tag, entry.type, entry.count, value, block.isLittleEndian() });
        }
    };
    visitAll(block.ifd0(), Group::image);
    if (block.exif())
        visitAll(*block.exif(), Group::exif);
    if (block.gps())
        visitAll(*block.gps(), Group::gps);
    return true;
}

bool ExifBlockEdit::holdsMakerNote(const QByteArray &tiff)
{
    TiffBlock block(tiff);
    // One it cannot read may hold anything.
    return !block.parse() || (block.exif() && block.exif()->find(kMakerNote));
}

bool ExifBlockEdit::makerNoteKept(const QByteArray &before, const QByteArray &after)
{
    TiffBlock was(before);
    TiffBlock now(after);
    if (!was.parse() || !now.parse() || !was.exif() || !now.exif() || was.isLittleEndian() != now.isLittleEndian())
        return false;
    const Entry *note = was.exif()->find(kMakerNote);
    const Entry *kept = now.exif()->find(kMakerNote);
    if (!note || !kept || !note->stored || !kept->stored)
        return false;
    const bool little = was.isLittleEndian();
    const auto number = [&](const QByteArray &bytes, qint64 at, int size) {
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | uchar(bytes[at + (little ? size - 1 - i : i)]);
        return value;
    };
    // `size` bytes at `at` of `before` and at `moved` of `after`.
    const auto same = [&](qint64 at, qint64 moved, qint64 size) {
        return at >= 0 && moved >= 0 && size >= 0 && at + size <= before.size() && moved + size <= after.size()
            && std::memcmp(before.constData() + at, after.constData() + moved, size_t(size)) == 0;
    };
    const qint64 begin = note->stored->begin;
    const qint64 movedTo = kept->stored->begin;
    const qint64 length = note->stored->end - begin;
    if (kept->stored->end - movedTo != length || length < 2)
        return false;
    // Read as a directory at its start: the same entries, and what each points at the same,
    // its offset counted from the block's start or from the note's, in each file.
    const qint64 count = number(before, begin, 2);
    if (count == 0 || 2 + 12 * count > length || number(after, movedTo, 2) != count)
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at = begin + 2 + 12 * i;
        const qint64 movedAt = movedTo + 2 + 12 * i;
        if (!same(at, movedAt, 8))
            return false;
        const int size = typeSize(uint16_t(number(before, at + 2, 2)));
        if (size == 0)
            return false;
        const qint64 bytes = qint64(number(before, at + 4, 4)) * size;
        if (bytes <= 4) {
            if (!same(at + 8, movedAt + 8, 4))
                return false;
            continue;
        }
        const qint64 offset = number(before, at + 8, 4);
        const qint64 movedOffset = number(after, movedAt + 8, 4);
        if (!same(offset, movedOffset, bytes) && !same(begin + offset, movedTo + movedOffset, bytes))
            return false;
    }
    // The rest of the note (a next-directory link, values kept inside it) as it was.
    const qint64 table = 2 + 12 * count;
    if (movedTo == begin)
        return same(begin + table, movedTo + table, length - table);
    return true;
}

std::optional<QByteArray> ExifBlockEdit::apply(const QByteArray &tiff, const MetadataRequest &request)
{
    TiffBlock block(tiff);
    if (!block.parse() || block.pointsElsewhere() || block.datesElsewhere())
        return std::nullopt;
    const bool chainFitted = block.chainFits();
    if (!applyTo(block, request))
        return std::nullopt;
    // Read again as written: the result must be a sound block, what it refers to stays, a
    // directory shared with IFD0 is still IFD0's, and the directories after IFD0 read whole
    // where they did.
    if (!block.parse() || block.pointsElsewhere() || (chainFitted && !block.chainFits()))
        return std::nullopt;
    block.clearDead();
    return block.data();
}
