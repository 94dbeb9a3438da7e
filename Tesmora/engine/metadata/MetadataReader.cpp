#include "Tesmora/engine/metadata/MetadataReader.h"

#include "Tesmora/engine/metadata/ExifBlockEdit.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/platform/HeifBrand.h"

#include <QDate>
#include <QTime>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

using Format = MetadataReader::Format;

constexpr int kHeaderBytes = 4096;

Format detectFileFormat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Format::unknown;
    const QByteArray head = file.read(kHeaderBytes);
    return MetadataReader::detectFormat(head.constData(), head.size());
}

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

std::optional<double> degreesFrom(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1)
        return std::nullopt;
    const long count = std::min(it->count(), 3L);
    double value = 0;
    double divisor = 1;
    for (long i = 0; i < count; ++i) {
        double numerator = 0;
        double denominator = 0;
        if (it->typeId() == Exiv2::unsignedRational) {
            const auto &rationals = static_cast<const Exiv2::URationalValue &>(it->value());
            numerator = rationals.value_.at(size_t(i)).first;
            denominator = rationals.value_.at(size_t(i)).second;
        } else if (it->typeId() == Exiv2::signedRational) {
            const auto &rationals = static_cast<const Exiv2::RationalValue &>(it->value());
            numerator = rationals.value_.at(size_t(i)).first;
            denominator = rationals.value_.at(size_t(i)).second;
        } else {
            return std::nullopt;
        }
        if (denominator == 0)
            return std::nullopt;
        value += numerator / denominator / divisor;
        divisor *= 60;
    }
    return value;
}

std::string referenceFrom(const Exiv2::ExifData &exif, const char *key, const char *fallback)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString)
        return fallback;
    return it->toString();
}

std::optional<MetadataWriter::Coordinates> coordinatesFrom(const Exiv2::ExifData &exif)
{
    std::optional<double> latitude = degreesFrom(exif, ExifKeys::latitude);
    std::optional<double> longitude = degreesFrom(exif, ExifKeys::longitude);
    if (!latitude || !longitude)
        return std::nullopt;
    // Exact comparison: a lower-case letter leaves the value as it is.
    if (referenceFrom(exif, ExifKeys::latitudeRef, "N") == "S")
        *latitude = -*latitude;
    if (referenceFrom(exif, ExifKeys::longitudeRef, "E") == "W")
        *longitude = -*longitude;
    return MetadataWriter::Coordinates { *latitude, *longitude };
}

// The Exif block of a HEIF image starts with the offset of the TIFF header behind it.
// `read` reads the file into the context.
template <typename Read> bool readHeifExif(Read &&read, Exiv2::ExifData &exif)
{
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (read(context).code != heif_error_Ok)
        return false;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return false;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });

    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1)
        return true;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4)
        return true;
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return false;
    const size_t offset = (size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | block[3];
    if (offset >= size - 4)
        return true;
    try {
        Exiv2::ExifParser::decode(exif, block.data() + 4 + offset, uint32_t(size - 4 - offset));
    } catch (...) {
        exif.clear();
    }
    return true;
}

// Gives `use` the EXIF of the image `open` gives, through the metadata library, where the
// library holds it (a copy of its list costs as much as reading it); false when it cannot be
// read or `use` throws.
template <typename Open, typename Use> bool useLibraryExif(Open &&open, Use &&use)
{
    try {
        Exiv2::Image::AutoPtr image = open();
        if (!image.get())
            return false;
        image->readMetadata();
        use(std::as_const(image->exifData()));
        return true;
    } catch (...) {
        return false;
    }
}

template <typename Read, typename Use> bool useHeifExif(Read &&read, Use &&use)
{
    Exiv2::ExifData exif;
    if (!readHeifExif(std::forward<Read>(read), exif))
        return false;
    try {
        use(std::as_const(exif));
        return true;
    } catch (...) {
        return false;
    }
}

// Gives `use` the EXIF of any file this type reads; false when the file cannot be read as an
// image.
template <typename Use> bool useExif(const QString &path, Use &&use)
{
    switch (detectFileFormat(path)) {
    case Format::unknown: return false;
    case Format::heif:
        return useHeifExif(
            [&](heif_context *context) {
                return heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr);
            },
            use);
    default: break;
    }
    return useLibraryExif([&] { return Exiv2::ImageFactory::open(nativePath(path), false); }, use);
}

// The EXIF of a file's bytes, as `useExif` reads it from a path.
template <typename Use> bool useExif(const QByteArray &bytes, MetadataReader::Format format, Use &&use)
{
    if (format == Format::heif) {
        return useHeifExif(
            [&](heif_context *context) {
                return heif_context_read_from_memory_without_copy(context, bytes.constData(), size_t(bytes.size()), nullptr);
            },
            use);
    }
    return useLibraryExif(
        [&] {
            return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        },
        use);
}

// "yyyy:MM:dd HH:mm:ss" naming a real day and time.
bool isDateTime(const QByteArray &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    const QString value = QString::fromLatin1(text);
    // Day and time apart: as a local time, one in a daylight-saving gap would not be valid.
    return pattern.match(value).hasMatch() && QDate::fromString(value.left(10), QStringLiteral("yyyy:MM:dd")).isValid()
        && QTime::fromString(value.mid(11), QStringLiteral("HH:mm:ss")).isValid();
}

std::optional<CaptureTime> captureTimeFrom(const CaptureTags &tags)
{
    static const QRegularExpression subSeconds(QStringLiteral("^\\d{1,9}$"));
    static const QRegularExpression offset(QStringLiteral("^[+-](0\\d|1[0-4]):[0-5]\\d$"));
    const auto text = [&](uint16_t tag) {
        const auto it = tags.find(tag);
        return it == tags.end() ? QString() : QString::fromLatin1(it->second).trimmed();
    };
    for (const auto &[date, subSecondsTag, offsetTag] :
        { std::tuple { ExifTags::dateTimeOriginal, ExifTags::subSecTimeOriginal, ExifTags::offsetTimeOriginal },
            std::tuple { ExifTags::createDate, ExifTags::subSecTimeDigitized, ExifTags::offsetTimeDigitized } }) {
        const auto it = tags.find(date);
        if (it == tags.end() || !isDateTime(it->second))
            continue;
        CaptureTime found { QString::fromLatin1(it->second), std::nullopt, std::nullopt };
        if (const QString value = text(subSecondsTag); subSeconds.match(value).hasMatch())
            found.subSeconds = value;
        if (const QString value = text(offsetTag); offset.match(value).hasMatch())
            found.offset = value;
        return found;
    }
    return std::nullopt;
}

// A block found in bytes that outlive it, as the readers take it, without a copy.
std::optional<QByteArray> sharedBlock(const std::optional<QByteArrayView> &block)
{
    if (!block)
        return std::nullopt;
    return QByteArray::fromRawData(block->data(), block->size());
}

using Group = ExifBlockEdit::Group;

// The tags the read-back compares, by directory and number.
struct TagRef {
    Group group;
    uint16_t tag;
};
constexpr std::array<TagRef, 3> kDateTags = [] {
    std::array<TagRef, 3> refs {};
    for (size_t i = 0; i < refs.size(); ++i)
        refs[i] = { DateTags::dates[i].inIfd0 ? Group::image : Group::exif, DateTags::dates[i].number };
    return refs;
}();
constexpr std::array<uint16_t, 3> kOffsetTags = DateTags::numbers(DateTags::offsets);
constexpr std::array<uint16_t, 3> kSubSecondTags = DateTags::numbers(DateTags::subSeconds);
constexpr TagRef kLatitudeRef { Group::gps, 0x0001 };
constexpr TagRef kLatitude { Group::gps, 0x0002 };
constexpr TagRef kLongitudeRef { Group::gps, 0x0003 };
constexpr TagRef kLongitude { Group::gps, 0x0004 };

// Whether `tags` hold what was asked: the date in all three tags (with the sub-seconds and
// offset asked beside them), or none of them; the position within the format's precision, or
// none. `tags` answers has(ref), textIs(ref, text) and coordinates().
template <typename Tags> bool holdsIn(const Tags &tags, const MetadataRequest &request)
{
    if ((request.removeDate || request.dateText) && !tags.otherDirectoriesHold(request))
        return false;
    for (const TagRef &ref : kDateTags) {
        if (request.removeDate && tags.has(ref))
            return false;
        if (!request.removeDate && request.dateText && !tags.textIs(ref, *request.dateText))
            return false;
    }
    if (!request.removeDate && request.dateText) {
        // The companions kept with the date.
        for (const auto &[numbers, value] :
            { std::pair { &kOffsetTags, request.offsetText }, std::pair { &kSubSecondTags, request.subSecondsText } }) {
            if (!value)
                continue;
            for (const uint16_t tag : *numbers) {
                if (!tags.textIs(TagRef { Group::exif, tag }, *value))
                    return false;
            }
        }
    }
    if (request.removeLocation)
        return !tags.has(kLatitude) && !tags.has(kLongitude);
    if (request.position) {
        constexpr double tolerance = 1e-6;
        const std::optional<MetadataWriter::Coordinates> found = tags.coordinates();
        return found && std::fabs(found->latitude - request.position->latitude) < tolerance
            && std::fabs(found->longitude - request.position->longitude) < tolerance;
    }
    return true;
}

// The tags as the metadata library read them.
class LibraryTags {
public:
    explicit LibraryTags(const Exiv2::ExifData &exif)
        : m_exif(exif)
    {
    }
    bool has(TagRef ref) const { return find(ref) != m_exif.end(); }
    bool textIs(TagRef ref, const QString &text) const
    {
        const auto it = find(ref);
        return it != m_exif.end() && QString::fromStdString(it->toString()) == text;
    }
    std::optional<MetadataWriter::Coordinates> coordinates() const { return coordinatesFrom(m_exif); }
    // Whether the copies of the date in SubIFDs and in directories after IFD1 are the asked
    // ones: the date in the date tags, the kept offsets and sub-seconds, none when removed.
    bool otherDirectoriesHold(const MetadataRequest &request) const
    {
        static const QRegularExpression other(QStringLiteral("^(SubImage\\d+|Image[2-9]\\d*)$"));
        const bool kept = !request.removeDate && request.dateText;
        for (const Exiv2::Exifdatum &datum : m_exif) {
            if (!other.match(QString::fromStdString(datum.groupName())).hasMatch())
                continue;
            for (const auto &[tags, value] : { std::pair { &DateTags::dates, kept ? request.dateText : std::nullopt },
                     std::pair { &DateTags::offsets, kept ? request.offsetText : std::nullopt },
                     std::pair { &DateTags::subSeconds, kept ? request.subSecondsText : std::nullopt } }) {
                const bool among = std::any_of(tags->begin(), tags->end(),
                    [&](const DateTags::Exif &tag) { return tag.number == datum.tag(); });
                if (among && (!value || QString::fromStdString(datum.toString()) != *value))
                    return false;
            }
        }
        return true;
    }

private:
    Exiv2::ExifData::const_iterator find(TagRef ref) const
    {
        static const std::string names[] = { "Image", "Photo", "GPSInfo" };
        return m_exif.findKey(Exiv2::ExifKey(ref.tag, names[int(ref.group)]));
    }

    const Exiv2::ExifData &m_exif;
};

// The tags as an EXIF block holds them, read where they lie by the in-place editor's reader:
// only the entries the check compares are kept, as views into the block.
class BlockTags {
public:
    // False when the block holds anything that reader does not read.
    bool read(const QByteArray &tiff)
    {
        return ExifBlockEdit::readTags(tiff, [this](const ExifBlockEdit::Tag &tag) {
            if (Kept *kept = slot(TagRef { tag.group, tag.tag }); kept && !kept->present) {
                kept->present = true;
                kept->type = tag.type;
                kept->count = tag.count;
                kept->little = tag.littleEndian;
                // Values of four bytes or less lie in the entry, which is gone after the call.
                kept->inlined.fill(0);
                if (tag.value.size() <= qsizetype(kept->inlined.size())) {
                    std::copy(tag.value.begin(), tag.value.end(), kept->inlined.begin());
                    kept->value = QByteArrayView(kept->inlined.data(), tag.value.size());
                } else {
                    kept->value = tag.value;
                }
            }
        });
    }

    bool has(TagRef ref) const
    {
        const Kept *kept = slot(ref);
        return kept && kept->present;
    }
    // The editor's reader refuses blocks with dates in other directories.
    bool otherDirectoriesHold(const MetadataRequest &) const { return true; }
    bool textIs(TagRef ref, const QString &text) const
    {
        const std::optional<QByteArrayView> held = textOf(ref);
        return held && QLatin1StringView(*held) == text;
    }
    std::optional<MetadataWriter::Coordinates> coordinates() const
    {
        std::optional<double> latitude = degreesOf(kLatitude);
        std::optional<double> longitude = degreesOf(kLongitude);
        if (!latitude || !longitude)
            return std::nullopt;
        // Exact comparison: a lower-case letter leaves the value as it is.
        if (textOf(kLatitudeRef) == QByteArrayView("S"))
            *latitude = -*latitude;
        if (textOf(kLongitudeRef) == QByteArrayView("W"))
            *longitude = -*longitude;
        return MetadataWriter::Coordinates { *latitude, *longitude };
    }

private:
    struct Kept {
        bool present = false;
        uint16_t type = 0;
        uint32_t count = 0;
        bool little = false;
        QByteArrayView value;
        std::array<char, 4> inlined {};
    };

    // Dates, offsets, sub-seconds and the four position tags.
    static constexpr size_t kSlots = 13;
    static std::optional<size_t> index(TagRef ref)
    {
        const auto among = [&](Group group, const auto &numbers, size_t first) -> std::optional<size_t> {
            if (ref.group != group)
                return std::nullopt;
            const auto it = std::find(numbers.begin(), numbers.end(), ref.tag);
            return it == numbers.end() ? std::nullopt : std::optional(first + size_t(it - numbers.begin()));
        };
        for (size_t i = 0; i < kDateTags.size(); ++i) {
            if (kDateTags[i].group == ref.group && kDateTags[i].tag == ref.tag)
                return i;
        }
        if (const auto at = among(Group::exif, kOffsetTags, 3))
            return at;
        if (const auto at = among(Group::exif, kSubSecondTags, 6))
            return at;
        if (ref.group == Group::gps && ref.tag >= kLatitudeRef.tag && ref.tag <= kLongitude.tag)
            return 9 + size_t(ref.tag - kLatitudeRef.tag);
        return std::nullopt;
    }
    Kept *slot(TagRef ref)
    {
        const std::optional<size_t> at = index(ref);
        return at ? &m_kept[*at] : nullptr;
    }
    const Kept *slot(TagRef ref) const
    {
        const std::optional<size_t> at = index(ref);
        return at ? &m_kept[*at] : nullptr;
    }

    // An ASCII entry's text up to its first zero, as the library gives it.
    std::optional<QByteArrayView> textOf(TagRef ref) const
    {
        const Kept *kept = slot(ref);
        if (!kept || !kept->present || kept->type != 2)
            return std::nullopt;
        const qsizetype zero = kept->value.indexOf('\0');
        return zero < 0 ? kept->value : kept->value.first(zero);
    }

    uint32_t u32(const Kept &kept, qsizetype at) const
    {
        const auto b = [&](qsizetype i) { return uint32_t(uchar(kept.value[at + i])); };
        return kept.little ? (b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24))
                           : ((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
    }

    // Degrees, minutes and seconds of unsigned or signed rationals, as the library reads them.
    std::optional<double> degreesOf(TagRef ref) const
    {
        const Kept *kept = slot(ref);
        if (!kept || !kept->present || kept->count < 1 || (kept->type != 5 && kept->type != 10))
            return std::nullopt;
        const uint32_t count = std::min<uint32_t>(kept->count, 3);
        double value = 0;
        double divisor = 1;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t numerator = u32(*kept, 8 * qsizetype(i));
            const uint32_t denominator = u32(*kept, 8 * qsizetype(i) + 4);
            const double n = kept->type == 10 ? double(int32_t(numerator)) : double(numerator);
            const double d = kept->type == 10 ? double(int32_t(denominator)) : double(denominator);
            if (d == 0)
                return std::nullopt;
            value += n / d / divisor;
            divisor *= 60;
        }
        return value;
    }

    std::array<Kept, kSlots> m_kept {};
};

// The EXIF block of written bytes as the in-place editors find it: a JPEG's first EXIF
// segment, a HEIF's Exif item; absent when they find none.
std::optional<QByteArray> writtenBlock(const QByteArray &bytes, Format format)
{
    if (format == Format::jpeg)
        return sharedBlock(JpegExifEdit::exifBlockIn(bytes));
    if (format == Format::heif)
        return HeifExifEdit::exifBlock(bytes);
    return std::nullopt;
}

} // namespace

std::optional<CaptureTime> MetadataReader::captureTime(const QByteArray &bytes, Format format)
{
    CaptureTags tags;
    // The EXIF block of a JPEG, or of a HEIF file our own edit takes, is read without the
    // libraries, which would read all of the file.
    if (format == Format::jpeg || format == Format::heif) {
        const std::optional<QByteArray> block = format == Format::jpeg ? sharedBlock(JpegExifEdit::exifBlockIn(bytes))
                                                                       : HeifExifEdit::exifBlock(bytes);
        if (block && ExifBlockEdit::readCaptureTags(*block, tags))
            return captureTimeFrom(tags);
        // A JPEG without an EXIF segment holds no EXIF at all.
        if (format == Format::jpeg && !block)
            return std::nullopt;
    }
    const bool read = useExif(bytes, format, [&](const Exiv2::ExifData &exif) {
        for (const Exiv2::Exifdatum &datum : exif) {
            if (datum.groupName() == "Photo" && datum.typeId() == Exiv2::asciiString)
                tags[datum.tag()] = QByteArray::fromStdString(datum.toString());
        }
    });
    if (!read)
        return std::nullopt;
    return captureTimeFrom(tags);
}

MetadataReader::Format MetadataReader::detectFormat(const char *data, qint64 size)
{
    if (size <= 0)
        return Format::unknown;
    const int probe = int(std::min<qint64>(size, INT_MAX));
    if (HeifBrand::isHeif(data, size))
        return Format::heif;
    // Not every build of the metadata library registers GIF, so it is recognised here.
    const QByteArrayView head(data, std::min<qint64>(size, 6));
    if (head == "GIF87a" || head == "GIF89a")
        return Format::gif;
    int type = Exiv2::ImageType::none;
    try {
        type = Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte *>(data), long(probe));
    } catch (...) {
        return Format::unknown;
    }
    switch (type) {
    case Exiv2::ImageType::none: return Format::unknown;
    case Exiv2::ImageType::jpeg: return Format::jpeg;
    case Exiv2::ImageType::png: return Format::png;
    case Exiv2::ImageType::webp: return Format::webp;
    case Exiv2::ImageType::gif: return Format::gif;
    default: return Format::other;
    }
}

std::optional<MetadataWriter::Coordinates> MetadataReader::readCoordinates(const QString &path)
{
    std::optional<MetadataWriter::Coordinates> found;
    if (!useExif(path, [&](const Exiv2::ExifData &exif) { found = coordinatesFrom(exif); }))
        return std::nullopt;
    return found;
}

bool MetadataReader::exifHoldsIptcOrXmp(const QByteArray &bytes, Format format)
{
    const std::optional<QByteArray> block = writtenBlock(bytes, format);
    if (!block)
        return false;
    constexpr uint16_t iptcNaa = 0x83bb;
    constexpr uint16_t xmlPacket = 0x02bc;
    bool found = false;
    const bool read = ExifBlockEdit::readTags(*block, [&](const ExifBlockEdit::Tag &tag) {
        found |= tag.group == Group::image && (tag.tag == iptcNaa || tag.tag == xmlPacket);
    });
    return found || !read;
}

bool MetadataReader::holds(const QByteArray &written, Format format, const MetadataRequest &request)
{
    if (format == Format::jpeg && request.changesSomething() && !JpegExifEdit::oldSignatureXmpHolds(written, request))
        return false;
    if (const std::optional<QByteArray> block = writtenBlock(written, format)) {
        BlockTags tags;
        if (tags.read(*block))
            return holdsIn(tags, request);
    }
    // No block the editor's reader takes, or a file of another type: the library reads it all.
    bool held = false;
    const bool read = useExif(written, format, [&](const Exiv2::ExifData &exif) { held = holdsIn(LibraryTags(exif), request); });
    return read && held;
}
