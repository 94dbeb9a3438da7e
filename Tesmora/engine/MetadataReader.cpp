/*
 * Reads capture times and GPS positions out of images, and checks a written file against the
 * request behind it. The content picks the route: HEIF data goes through libheif to its Exif
 * block, other formats go to Exiv2, and both routes fill one Exiv2::ExifData that the lookups
 * query. captureTime works on bytes in memory and tries the project's own block readers before the
 * libraries, while readCoordinates and holds start from a path. An unreadable image gives an empty
 * result or false; a readable one without EXIF counts as read, with no tags.
 */
#include "Tesmora/engine/MetadataReader.h"

#include "Tesmora/engine/ExifBlockEdit.h"
#include "Tesmora/engine/HeifExifEdit.h"
#include "Tesmora/engine/JpegExifEdit.h"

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

// Detection by path sees at most this much of a file, so hasHeifBrand turns down an "ftyp" box
// that claims to be longer.
constexpr int kHeaderBytes = 4096;

// A file that cannot be opened gets the same answer as unrecognised content, and readExif turns
// both into false.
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

// Adds up to three rationals as degrees, minutes and seconds, each divided by 60 once more than
// the one before: 48/1, 51/1, 2960/100 gives 48 + 0.85 + 0.008222 = 48.858222. One or two
// components are accepted too. The hemisphere is not applied here; coordinatesFrom does that.
std::optional<double> degreesFrom(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1)
        return std::nullopt;
    // Components after the third are ignored, and a shorter value keeps the loop within the
    // rationals it has.
    const long count = std::min(it->count(), 3L);
    double value = 0;
    double divisor = 1;
    for (long i = 0; i < count; ++i) {
        double numerator = 0;
        double denominator = 0;
        // The type id has to be tested before the cast, because the static_cast is valid only for
        // the value class that belongs to that type.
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
        // One zero denominator, as in 0/0 seconds, makes the whole coordinate absent instead of
        // letting infinity or NaN into the sum.
        if (denominator == 0)
            return std::nullopt;
        value += numerator / denominator / divisor;
        divisor *= 60;
    }
    return value;
}

// The fallback also stands in for a reference that is not ASCII text, so a position without usable
// references reads as north and east.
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
    // The guards run in reverse order of declaration, so the image handle is released before the
    // context it came from is freed.
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (read(context).code != heif_error_Ok)
        return false;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return false;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });

    heif_item_id id = 0;
    // No Exif block is not an error: the result is true with `exif` left as it was. At most one
    // block id is fetched, so further Exif blocks are not looked at.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1)
        return true;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The offset field alone takes four bytes. This check also keeps `size - 4` below from
    // wrapping around.
    if (size < 4)
        return true;
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return false;
    // Big-endian, and counted from the end of the field itself: with 00 00 00 06 the offset is 6
    // and the TIFF header starts at byte 10 of the block.
    const size_t offset = (size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | block[3];
    if (offset >= size - 4)
        return true;
    // A block that cannot be decoded counts as no EXIF. Clearing drops the tags decoded before the
    // exception, so callers never see half a block.
    try {
        Exiv2::ExifParser::decode(exif, block.data() + 4 + offset, uint32_t(size - 4 - offset));
    } catch (...) {
        exif.clear();
    }
    return true;
}

// EXIF of the image `open` gives, through the metadata library; false when it cannot be read.
template <typename Open> bool readLibraryExif(Open &&open, Exiv2::ExifData &exif)
{
    // `open` is called inside the try, so an exception from the image factory ends as false, like
    // one from reading. The EXIF data is copied out because the image is destroyed on return.
    try {
        Exiv2::Image::AutoPtr image = open();
        if (!image.get())
            return false;
        image->readMetadata();
        exif = image->exifData();
        return true;
    } catch (...) {
        return false;
    }
}

// EXIF of any file this type reads; false when the file cannot be read as an image.
bool readExif(const QString &path, Exiv2::ExifData &exif)
{
    switch (detectFileFormat(path)) {
    case Format::unknown: return false;
    case Format::heif:
        return readHeifExif(
            [&](heif_context *context) {
                return heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr);
            },
            exif);
    default: break;
    }
    return readLibraryExif([&] { return Exiv2::ImageFactory::open(nativePath(path), false); }, exif);
}

// An ISO media file's "ftyp" box naming a HEIF brand as its major brand or among its compatible
// ones: libheif answers only "maybe" for a major brand like "mif1".
bool hasHeifBrand(const char *data, qint64 size)
{
    // The smallest box accepted is 16 bytes: size, "ftyp", major brand and minor version, four
    // bytes each.
    if (size < 16 || QByteArrayView(data + 4, 4) != "ftyp")
        return false;
    // The box size is big-endian and counts its own header. A value beyond the bytes at hand is
    // refused, which keeps the brand loop inside the buffer.
    const quint32 boxSize = (quint32(uchar(data[0])) << 24) | (quint32(uchar(data[1])) << 16)
        | (quint32(uchar(data[2])) << 8) | quint32(uchar(data[3]));
    if (boxSize < 16 || boxSize > size)
        return false;
    static constexpr const char *kBrands[] = { "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1",
        "mif2", "msf1", "avif", "avis" };
    const auto isHeifBrand = [](QByteArrayView brand) {
        return std::any_of(std::begin(kBrands), std::end(kBrands), [&](const char *b) { return brand == b; });
    };
    if (isHeifBrand(QByteArrayView(data + 8, 4)))
        return true;
    // Compatible brands follow the minor version at offset 12, so they start at 16. A box of 24
    // bytes has two, at 16 and 20; one of 16 bytes has none.
    for (quint32 at = 16; at + 4 <= boxSize; at += 4) {
        if (isHeifBrand(QByteArrayView(data + at, 4)))
            return true;
    }
    return false;
}

// EXIF of a file's bytes, as `readExif` reads it from a path.
bool readExif(const QByteArray &bytes, MetadataReader::Format format, Exiv2::ExifData &exif)
{
    if (format == Format::heif) {
        // libheif reads straight from `bytes` without a copy, so the buffer must outlive the
        // context. It does, since readHeifExif frees the context before it returns.
        return readHeifExif(
            [&](heif_context *context) {
                return heif_context_read_from_memory_without_copy(context, bytes.constData(), size_t(bytes.size()), nullptr);
            },
            exif);
    }
    return readLibraryExif(
        [&] {
            return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        },
        exif);
}

// "yyyy:MM:dd HH:mm:ss" naming a real day and time.
bool isDateTime(const QByteArray &text)
{
    // The pattern fixes the shape and the Qt parsers the values: "2023:02:30 10:00:00" matches the
    // pattern but is refused as a day.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    const QString value = QString::fromLatin1(text);
    // Day and time apart: as a local time, one in a daylight-saving gap would not be valid.
    return pattern.match(value).hasMatch() && QDate::fromString(value.left(10), QStringLiteral("yyyy:MM:dd")).isValid()
        && QTime::fromString(value.mid(11), QStringLiteral("HH:mm:ss")).isValid();
}

// The original date is preferred and the digitized one is tried only when the first is missing or
// malformed. Subseconds and offset are taken from the same set as the chosen date, never mixed
// between the two.
std::optional<CaptureTime> captureTimeFrom(const CaptureTags &tags)
{
    static const QRegularExpression subSeconds(QStringLiteral("^\\d{1,9}$"));
    // Accepts offsets from -14:59 to +14:59 with a sign and two-digit hours, so "+02:00" passes
    // while "+15:00" and "2:00" do not.
    static const QRegularExpression offset(QStringLiteral("^[+-](0\\d|1[0-4]):[0-5]\\d$"));
    // A missing tag gives an empty string, which matches neither pattern. A companion that is
    // absent or malformed is thus left out without costing the date.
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

} // namespace

std::optional<CaptureTime> MetadataReader::captureTime(const QByteArray &bytes, Format format)
{
    CaptureTags tags;
    // The EXIF block of a JPEG, or of a HEIF file our own edit takes, is read without the
    // libraries, which would read all of the file.
    if (format == Format::jpeg || format == Format::heif) {
        const std::optional<QByteArray> block
            = format == Format::jpeg ? JpegExifEdit::exifBlock(bytes) : HeifExifEdit::exifBlock(bytes);
        // A block whose tags cannot be read this way falls through to the libraries, and so does a
        // HEIF file for which no block was returned.
        if (block && ExifBlockEdit::readCaptureTags(*block, tags))
            return captureTimeFrom(tags);
        // A JPEG without an EXIF segment holds no EXIF at all.
        if (format == Format::jpeg && !block)
            return std::nullopt;
    }
    Exiv2::ExifData exif;
    if (!readExif(bytes, format, exif))
        return std::nullopt;
    try {
        for (const Exiv2::Exifdatum &datum : exif) {
            // Tag numbers repeat between EXIF groups, so only the Photo group may enter a map
            // keyed by number alone. If a tag occurs twice, the later one wins.
            if (datum.groupName() == "Photo" && datum.typeId() == Exiv2::asciiString)
                tags[datum.tag()] = QByteArray::fromStdString(datum.toString());
        }
    } catch (...) {
        return std::nullopt;
    }
    return captureTimeFrom(tags);
}

MetadataReader::Format MetadataReader::detectFormat(const char *data, qint64 size)
{
    if (size <= 0)
        return Format::unknown;
    // The libraries take the length as int or long, so a larger buffer is probed by its first
    // INT_MAX bytes.
    const int probe = int(std::min<qint64>(size, INT_MAX));
    const heif_filetype_result heif = heif_check_filetype(reinterpret_cast<const uint8_t *>(data), probe);
    if (heif == heif_filetype_yes_supported || heif == heif_filetype_yes_unsupported || hasHeifBrand(data, size))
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
    // Types Exiv2 recognises but that have no case here, such as TIFF, become `other`; `none`
    // means nothing recognised the content.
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
    Exiv2::ExifData exif;
    if (!readExif(path, exif))
        return std::nullopt;
    try {
        return coordinatesFrom(exif);
    } catch (...) {
        return std::nullopt;
    }
}

// A request that asks for nothing holds for any readable image. A removal takes precedence: with
// removeDate set, the date text and its companions are not compared.
bool MetadataReader::holds(const QString &path, const MetadataRequest &request)
{
    Exiv2::ExifData exif;
    if (!readExif(path, exif))
        return false;
    const char *dateKeys[] = { ExifKeys::dateTimeOriginal, ExifKeys::dateTimeDigitized, ExifKeys::dateTime };
    for (const char *key : dateKeys) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (request.removeDate && it != exif.end())
            return false;
        if (!request.removeDate && request.dateText
            && (it == exif.end() || QString::fromStdString(it->toString()) != *request.dateText))
            return false;
    }
    if (!request.removeDate && request.dateText) {
        // The companions kept with the date.
        for (const auto &[tags, value] :
            { std::pair { std::array { ExifTags::offsetTime, ExifTags::offsetTimeOriginal, ExifTags::offsetTimeDigitized },
                  request.offsetText },
                std::pair { std::array { ExifTags::subSecTime, ExifTags::subSecTimeOriginal, ExifTags::subSecTimeDigitized },
                    request.subSecondsText } }) {
            // A companion that was not requested is not checked, whatever the file holds. A
            // requested one must match exactly in all three of its tags.
            if (!value)
                continue;
            for (const uint16_t tag : tags) {
                const auto it = exif.findKey(Exiv2::ExifKey(tag, "Photo"));
                if (it == exif.end() || QString::fromStdString(it->toString()) != *value)
                    return false;
            }
        }
    }
    const std::optional<MetadataWriter::Coordinates> found = coordinatesFrom(exif);
    // Asks for the raw tags rather than for `found`, which is also empty when a coordinate is
    // present but cannot be decoded.
    if (request.removeLocation)
        return exif.findKey(Exiv2::ExifKey(ExifKeys::latitude)) == exif.end()
            && exif.findKey(Exiv2::ExifKey(ExifKeys::longitude)) == exif.end();
    if (request.position) {
        // In degrees, about 0.11 m of latitude. A request with a position fails when `found` is
        // empty.
        constexpr double tolerance = 1e-6;
        return found && std::fabs(found->latitude - request.position->latitude) < tolerance
            && std::fabs(found->longitude - request.position->longitude) < tolerance;
    }
    return true;
}
