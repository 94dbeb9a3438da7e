#include "Tesmora/engine/MetadataReader.h"

#include <QFile>
#include <QScopeGuard>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cmath>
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
bool readHeifExif(const QString &path, Exiv2::ExifData &exif)
{
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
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

// EXIF of any file this type reads; false when the file cannot be read as an image.
bool readExif(const QString &path, Exiv2::ExifData &exif)
{
    switch (detectFileFormat(path)) {
    case Format::unknown: return false;
    case Format::heif: return readHeifExif(path, exif);
    default: break;
    }
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(nativePath(path), false);
        if (!image.get())
            return false;
        image->readMetadata();
        exif = image->exifData();
        return true;
    } catch (...) {
        return false;
    }
}

// An ISO media file's "ftyp" box naming a HEIF brand as its major brand or among its compatible
// ones: libheif answers only "maybe" for a major brand like "mif1".
bool hasHeifBrand(const char *data, qint64 size)
{
    if (size < 16 || QByteArrayView(data + 4, 4) != "ftyp")
        return false;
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
    for (quint32 at = 16; at + 4 <= boxSize; at += 4) {
        if (isHeifBrand(QByteArrayView(data + at, 4)))
            return true;
    }
    return false;
}

} // namespace

MetadataReader::Format MetadataReader::detectFormat(const char *data, qint64 size)
{
    if (size <= 0)
        return Format::unknown;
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
    const std::optional<MetadataWriter::Coordinates> found = coordinatesFrom(exif);
    if (request.removeLocation)
        return exif.findKey(Exiv2::ExifKey(ExifKeys::latitude)) == exif.end()
            && exif.findKey(Exiv2::ExifKey(ExifKeys::longitude)) == exif.end();
    if (request.position) {
        constexpr double tolerance = 1e-6;
        return found && std::fabs(found->latitude - request.position->latitude) < tolerance
            && std::fabs(found->longitude - request.position->longitude) < tolerance;
    }
    return true;
}
