/*
 * Writes or removes the date and GPS position of an image by building a complete new file beside
 * the destination and renaming it into place. JPEG, PNG and WebP are rewritten in memory by Exiv2;
 * HEIC is copied first and then edited on disk by exiftool. updateImageMetadata validates its
 * arguments into a Request, which write carries through editing, syncing, read-back and
 * replacement, in that order, so a failure before the rename leaves the destination as it was.
 * Failures travel as a Failure value, with a line for the log and a text for the user. The test
 * hook is shared state behind a mutex.
 */
#include "Tesmora/engine/MetadataWriter.h"

#include "Tesmora/engine/ExiftoolSession.h"
#include "Tesmora/platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Decides the route in write: jpeg, png and webp go to Exiv2, heif to exiftool, and unknown, gif
// and other are refused.
enum class Format { unknown, jpeg, png, webp, heif, gif, other };

// The three date tags are always written or erased together, and verify fails if even one of them
// disagrees.
constexpr const char *kDateTimeOriginal = "Exif.Photo.DateTimeOriginal";
constexpr const char *kDateTimeDigitized = "Exif.Photo.DateTimeDigitized";
constexpr const char *kDateTime = "Exif.Image.DateTime";
constexpr const char *kLatitude = "Exif.GPSInfo.GPSLatitude";
// EXIF stores a coordinate as a magnitude and keeps its sign in this separate letter, so the value
// and its reference must be written as a pair.
constexpr const char *kLatitudeRef = "Exif.GPSInfo.GPSLatitudeRef";
constexpr const char *kLongitude = "Exif.GPSInfo.GPSLongitude";
constexpr const char *kLongitudeRef = "Exif.GPSInfo.GPSLongitudeRef";

// XMP copies of the three date tags that readers fall back on when the EXIF ones are gone.
constexpr std::array kXmpDateKeys = {
    "Xmp.exif.DateTimeOriginal",
    "Xmp.exif.DateTimeDigitized",
    "Xmp.tiff.DateTime",
    "Xmp.xmp.CreateDate",
    "Xmp.xmp.ModifyDate",
    "Xmp.photoshop.DateCreated",
};
// Erased when a position is replaced. A removal goes further and drops every XMP key starting with
// "Xmp.exif.GPS".
constexpr std::array kXmpPositionKeys = { "Xmp.exif.GPSLatitude", "Xmp.exif.GPSLongitude" };

// exiftool names of the same tags, for HEIC.
constexpr std::array kExiftoolXmpDateTags = {
    "XMP-exif:DateTimeOriginal",
    "XMP-exif:DateTimeDigitized",
    "XMP-tiff:DateTime",
    "XMP-xmp:CreateDate",
    "XMP-xmp:ModifyDate",
    "XMP-photoshop:DateCreated",
};
constexpr std::array kExiftoolXmpPositionTags = { "XMP-exif:GPSLatitude", "XMP-exif:GPSLongitude" };

// Limits one exiftool write, through the kept-open session as well as through a process of its
// own.
constexpr int kExiftoolTimeoutMs = 60000;
constexpr int kHeaderBytes = 4096;

// Guards only the hook variable. write copies the hook under this lock and calls the copy after
// releasing it, so a hook may itself set another hook without deadlock.
std::mutex g_hookMutex;
MetadataWriter::BeforeReplaceHook g_beforeReplaceHook;

// One validated change. As makeRequest builds it, a removal leaves the value of its half empty,
// and a position holds both coordinates or is absent.
struct Request {
    std::optional<QString> dateText;
    bool removeDate = false;
    std::optional<MetadataWriter::Coordinates> position;
    bool removeLocation = false;

    // When false, a HEIC file is copied without running exiftool at all.
    bool changesSomething() const { return dateText || removeDate || position || removeLocation; }
};

// What a write failed on: the fixed log line and the description shown to the user.
struct Failure {
    QString logLine;
    QString description;
};

QString urlText(const QUrl &url)
{
    // Encoded, so that a file name cannot break the log line apart.
    return url.toString(QUrl::FullyEncoded);
}

// The order matters: HEIF is asked first, then the GIF signature, then Exiv2. An exception from
// Exiv2 counts as unrecognised content.
Format detectFormat(const char *data, qint64 size)
{
    if (size <= 0)
        return Format::unknown;
    // Only the start of a buffer beyond INT_MAX bytes is probed, since libheif takes the length as
    // an int.
    const int probe = int(std::min<qint64>(size, INT_MAX));
    const heif_filetype_result heif = heif_check_filetype(reinterpret_cast<const uint8_t *>(data), probe);
    if (heif == heif_filetype_yes_supported || heif == heif_filetype_yes_unsupported)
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
    // A type Exiv2 knows but that has no case here, such as TIFF, becomes `other`. That keeps
    // "cannot be written" apart from "cannot be read" in the message to the user.
    switch (type) {
    case Exiv2::ImageType::none: return Format::unknown;
    case Exiv2::ImageType::jpeg: return Format::jpeg;
    case Exiv2::ImageType::png: return Format::png;
    case Exiv2::ImageType::webp: return Format::webp;
    case Exiv2::ImageType::gif: return Format::gif;
    default: return Format::other;
    }
}

Format detectFileFormat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Format::unknown;
    // The header is enough to tell the type, so large images are not read in full just for this.
    const QByteArray head = file.read(kHeaderBytes);
    return detectFormat(head.constData(), head.size());
}

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// ---- Reading ------------------------------------------------------------------------------

std::optional<double> degreesFrom(const Exiv2::ExifData &exif, const char *key)
{
    // Reverses setDegrees: 33/1, 51/1 and 312345/10000 add up to 33 + 0.85 + 0.00867625 =
    // 33.85867625. Fewer than three components are accepted and further ones ignored.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1)
        return std::nullopt;
    const long count = std::min(it->count(), 3L);
    double value = 0;
    double divisor = 1;
    for (long i = 0; i < count; ++i) {
        double numerator = 0;
        double denominator = 0;
        // The type decides which value class the cast below may assume; any other type makes the
        // coordinate absent.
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
        // A zero denominator invalidates the whole coordinate, so no infinity or NaN reaches the
        // comparison in verify.
        if (denominator == 0)
            return std::nullopt;
        value += numerator / denominator / divisor;
        divisor *= 60;
    }
    return value;
}

std::string referenceFrom(const Exiv2::ExifData &exif, const char *key, const char *fallback)
{
    // A missing reference, or one that is not ASCII text, is replaced by the fallback, which
    // coordinatesFrom sets to north and east.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString)
        return fallback;
    return it->toString();
}

std::optional<MetadataWriter::Coordinates> coordinatesFrom(const Exiv2::ExifData &exif)
{
    std::optional<double> latitude = degreesFrom(exif, kLatitude);
    std::optional<double> longitude = degreesFrom(exif, kLongitude);
    // One coordinate alone is no position, so both must decode.
    if (!latitude || !longitude)
        return std::nullopt;
    // Exact comparison: a lower-case letter leaves the value as it is.
    if (referenceFrom(exif, kLatitudeRef, "N") == "S")
        *latitude = -*latitude;
    if (referenceFrom(exif, kLongitudeRef, "E") == "W")
        *longitude = -*longitude;
    return MetadataWriter::Coordinates { *latitude, *longitude };
}

// The Exif block of a HEIF image starts with the offset of the TIFF header behind it.
bool readHeifExif(const QString &path, Exiv2::ExifData &exif)
{
    // The context must outlive the handle; the guards see to it, as they run in reverse order of
    // declaration.
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return false;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });

    heif_item_id id = 0;
    // An image without an Exif block was still read: the result is true and `exif` stays empty.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1)
        return true;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // Too short for the offset field. Without this check `size - 4` below would wrap around to a
    // huge number.
    if (size < 4)
        return true;
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return false;
    // A big-endian number counted from the byte after the field. With an offset of 6 decoding
    // starts at byte 10; an offset at or past the end is treated as no EXIF.
    const size_t offset = (size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | block[3];
    if (offset >= size - 4)
        return true;
    // Damaged EXIF is treated as none, and what was decoded before the exception is thrown away.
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

// ---- Writing ------------------------------------------------------------------------------

void eraseKey(Exiv2::ExifData &exif, const char *key)
{
    // Removes the first entry with this key and does nothing when there is none. A second entry
    // with the same date key would still be found by verify, which then fails the write.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end())
        exif.erase(it);
}

int eraseXmpKeys(Exiv2::XmpData &xmp, auto matches)
{
    int erased = 0;
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward only when nothing was erased.
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (matches(it->key())) {
            it = xmp.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

bool isOneOf(const std::string &key, const auto &keys)
{
    // The arrays hold C strings, but comparing them with a std::string compares the text, not the
    // pointers.
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Expects a magnitude, since the parts are cast to unsigned. 33.85867625 becomes 1218912345 units,
// which split into 33 degrees, 51 minutes and 312345/10000 seconds. Splitting one rounded integer
// means the seconds can never come out as 60.
void setDegrees(Exiv2::ExifData &exif, const char *key, double absoluteDegrees)
{
    // Whole degrees and minutes and seconds in 1/10000: about 3 mm, with no carry to round.
    const qint64 total = qRound64(absoluteDegrees * 3600.0 * 10000.0);
    Exiv2::URationalValue value;
    value.value_.push_back({ uint32_t(total / 36000000), 1 });
    value.value_.push_back({ uint32_t(total % 36000000 / 600000), 1 });
    value.value_.push_back({ uint32_t(total % 600000), 10000 });
    exif[key].setValue(&value);
}

// Returns whether the XMP was changed, so that an XMP packet the library cannot parse is
// otherwise written back exactly as it was.
bool applyRequest(const Request &request, Exiv2::ExifData &exif, Exiv2::XmpData &xmp)
{
    int xmpErased = 0;
    if (request.removeDate) {
        eraseKey(exif, kDateTimeOriginal);
        eraseKey(exif, kDateTimeDigitized);
        eraseKey(exif, kDateTime);
    } else if (request.dateText) {
        // Assigning through the key replaces an existing tag or creates a missing one, so all
        // three end up with the same text.
        const std::string text = request.dateText->toStdString();
        exif[kDateTimeOriginal] = text;
        exif[kDateTimeDigitized] = text;
        exif[kDateTime] = text;
    }
    // A replaced date's old XMP copy would contradict the new one, so it goes as on removal.
    if (request.removeDate || request.dateText)
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return isOneOf(key, kXmpDateKeys); });

    if (request.removeLocation) {
        // The whole GPS group goes, altitude and timestamps included, and with it the Image tag
        // that points to that group.
        for (auto it = exif.begin(); it != exif.end();) {
            if (it->groupName() == "GPSInfo" || it->key() == "Exif.Image.GPSTag")
                it = exif.erase(it);
            else
                ++it;
        }
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test.
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return key.rfind("Xmp.exif.GPS", 0) == 0; });
    } else if (request.position) {
        // Only the coordinates and their letters are replaced; other GPS tags already in the file
        // stay.
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        setDegrees(exif, kLatitude, std::fabs(latitude));
        // -33.86 is stored as 33.86 with "S". Zero is not below zero, so the equator gets "N" and
        // the prime meridian "E".
        exif[kLatitudeRef] = std::string(latitude < 0 ? "S" : "N");
        setDegrees(exif, kLongitude, std::fabs(longitude));
        exif[kLongitudeRef] = std::string(longitude < 0 ? "W" : "E");
        // Added only when missing, so a version the file already states is kept.
        if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end()) {
            Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::unsignedByte);
            version->read("2 2 0 0");
            exif["Exif.GPSInfo.GPSVersionID"].setValue(version.get());
        }
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return isOneOf(key, kXmpPositionKeys); });
    }
    return xmpErased > 0;
}

// The file's bytes with the request applied; pixel data is copied through untouched.
std::optional<QByteArray> rewriteWithExiv2(
    const QByteArray &source, const Request &request, Failure &failure, const QUrl &sourceURL)
{
    // Opening and reading have a try of their own, so that a bad source is reported differently
    // from a failed write.
    Exiv2::Image::AutoPtr image;
    try {
        image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(source.constData()), long(source.size()));
        if (!image.get())
            throw std::runtime_error("no image");
        image->readMetadata();
    } catch (...) {
        failure = { QStringLiteral("Failed to create image source from: ") + urlText(sourceURL),
            QStringLiteral("The file is damaged or is not an image that can be read") };
        return std::nullopt;
    }
    try {
        const bool xmpChanged = applyRequest(request, image->exifData(), image->xmpData());
        // With true Exiv2 writes the original packet back as it is; with false it builds the
        // packet from the edited XMP data. Without the false, erased keys would survive in the old
        // packet. It must be set before writeMetadata.
        image->writeXmpFromPacket(!xmpChanged);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // Measured after writeMetadata, because new metadata can change the length of the file.
        const long size = io.size();
        // The buffer starts uninitialised, which is acceptable only because a read shorter than
        // `size` throws before the output is returned.
        QByteArray output(qsizetype(size), Qt::Uninitialized);
        io.seek(0, Exiv2::BasicIo::beg);
        if (io.read(reinterpret_cast<Exiv2::byte *>(output.data()), size) != size)
            throw std::runtime_error("short read");
        return output;
    } catch (...) {
        failure = { QStringLiteral("Failed to finalize image destination"),
            QStringLiteral("The metadata could not be written into the image") };
        return std::nullopt;
    }
}

// Whether a HEIF image carries an XMP packet: deleting XMP tags from a file that has none
// still costs exiftool a good part of its time.
bool heifHasXmp(const QByteArray &bytes)
{
    // Whenever the image cannot be inspected the answer is true. A wrong yes only costs time,
    // while a wrong no would leave old XMP dates or positions in the file.
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (heif_context_read_from_memory_without_copy(context, bytes.constData(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        return true;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return true;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
    // A negative count is clamped to an empty list, in which case the loop finds nothing and the
    // answer is false.
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), count);
    for (const heif_item_id id : ids) {
        // "mime" blocks can hold other things as well, so it is the content type that identifies
        // XMP.
        if (qstrcmp(heif_image_handle_get_metadata_content_type(handle, id), "application/rdf+xml") == 0)
            return true;
    }
    return false;
}

QStringList exiftoolArguments(const Request &request, bool hasXmp)
{
    // -n passes values as plain numbers, without exiftool's print conversion; -overwrite_original
    // stops it from leaving a backup copy beside the temporary file.
    QStringList args { QStringLiteral("-n"), QStringLiteral("-overwrite_original") };
    // Builds arguments such as "-EXIF:CreateDate=2024:05:01 09:30:00". With an empty value nothing
    // follows the equals sign, which makes exiftool delete the tag.
    const auto tag = [&](const char *name, const QString &value) {
        args << QStringLiteral("-%1=%2").arg(QLatin1String(name), value);
    };
    if (request.removeDate || request.dateText) {
        const QString value = request.removeDate ? QString() : *request.dateText;
        // CreateDate and ModifyDate are exiftool's names for the EXIF tags DateTimeDigitized and
        // DateTime, so these are the same three tags verify reads.
        for (const char *name : { "EXIF:DateTimeOriginal", "EXIF:CreateDate", "EXIF:ModifyDate" })
            tag(name, value);
        for (const char *name : kExiftoolXmpDateTags) {
            if (hasXmp)
                tag(name, QString());
        }
    }
    if (request.removeLocation) {
        // Deletes the whole GPS group, matching what applyRequest does for the other formats.
        tag("GPS:all", QString());
        if (hasXmp)
            tag("XMP-exif:GPS*", QString());
    } else if (request.position) {
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        // Fixed notation keeps small values out of exponent form: 0.00001 is passed as
        // 0.0000100000. The sign goes into the reference below.
        tag("EXIF:GPSLatitude", QString::number(std::fabs(latitude), 'f', 10));
        tag("EXIF:GPSLatitudeRef", QLatin1String(latitude < 0 ? "S" : "N"));
        tag("EXIF:GPSLongitude", QString::number(std::fabs(longitude), 'f', 10));
        tag("EXIF:GPSLongitudeRef", QLatin1String(longitude < 0 ? "W" : "E"));
        for (const char *name : kExiftoolXmpPositionTags) {
            if (hasXmp)
                tag(name, QString());
        }
    }
    return args;
}

// exiftool's account of one write: it must have updated (or found unchanged) the one file and
// reported no error.
std::optional<QString> exiftoolProblem(const QString &output)
{
    const bool reported = output.contains(QStringLiteral("1 image files updated"))
        || output.contains(QStringLiteral("1 image files unchanged"));
    // Takes the first line containing "Error", or an empty string if there is none.
    const QString errorLine = output.split(QLatin1Char('\n')).filter(QStringLiteral("Error")).value(0).trimmed();
    if (reported && errorLine.isEmpty())
        return std::nullopt;
    // May be an empty string, which still means failure: exiftool neither confirmed the write nor
    // said why. Only an absent value means success.
    return errorLine;
}

// Edits the temporary copy in place; exiftool makes its own temporary file beside it.
std::optional<Failure> writeWithExiftool(const QString &file, const Request &request, bool hasXmp)
{
    const auto failed = [](const QString &description) {
        return Failure { QStringLiteral("Failed to finalize image destination"), description };
    };
    const auto cannotWrite = [&](const QString &problem) {
        QString description = QStringLiteral("exiftool could not write the HEIC image");
        if (!problem.isEmpty())
            description += QStringLiteral(": ") + problem;
        return failed(description);
    };
    // Looked up on every write and needed for both routes below, so a missing exiftool gets a
    // message of its own.
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        return failed(QStringLiteral("Writing HEIC images needs exiftool, which is not installed"));
    // An exiftool that is killed midway can leave its own temporary file behind. The guard covers
    // every way out, and removing a file that does not exist does no harm.
    const auto cleanUp = qScopeGuard([&] { QFile::remove(file + QStringLiteral("_exiftool_tmp")); });
    const QStringList tags = exiftoolArguments(request, hasXmp);

    // The kept-open process takes its arguments one a line, where "--" cannot be used; the
    // path is absolute, so it can never be read as an option. A path with a line break goes
    // to a process of its own.
    if (file.startsWith(QLatin1Char('/')) && ExiftoolSession::canCarry(file)) {
        // No output at all is reported as a timeout; any text is judged by exiftoolProblem, as on
        // the other route.
        const std::optional<QString> output = ExiftoolSession::execute(tags + QStringList { file }, kExiftoolTimeoutMs);
        if (!output)
            return failed(QStringLiteral("exiftool did not finish writing the HEIC image in time"));
        if (const std::optional<QString> problem = exiftoolProblem(*output))
            return cannotWrite(*problem);
        return std::nullopt;
    }

    QProcess process;
    process.setProgram(exiftool);
    // Nothing after "--" is taken as an option, whatever the file is called.
    process.setArguments(tags + QStringList { QStringLiteral("--"), file });
    process.setStandardInputFile(QProcess::nullDevice());
    // Errors go to standard error, so the channels are merged for exiftoolProblem to see them.
    // Standard input is the null device, so exiftool cannot wait for input.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(10000))
        return failed(QStringLiteral("exiftool could not be started"));
    if (!process.waitForFinished(kExiftoolTimeoutMs)) {
        // The second wait gives the killed process time to end before the guards remove the files
        // it was working on.
        process.kill();
        process.waitForFinished(5000);
        return failed(QStringLiteral("exiftool did not finish writing the HEIC image in time"));
    }
    const QString output = QString::fromUtf8(process.readAll());
    const std::optional<QString> problem = exiftoolProblem(output);
    // Exit status, exit code and text must all agree on success. When only the exit tells of a
    // failure, the message is given without details.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || problem)
        return cannotWrite(problem.value_or(QString()));
    return std::nullopt;
}

// True when the written file holds what was asked: the date in all three tags, or none of
// them; the position within the format's precision, or none.
bool verify(const QString &path, const Request &request)
{
    // Reads the file again from disk instead of trusting the editor's report, so both routes pass
    // the same check.
    Exiv2::ExifData exif;
    if (!readExif(path, exif))
        return false;
    const char *dateKeys[] = { kDateTimeOriginal, kDateTimeDigitized, kDateTime };
    for (const char *key : dateKeys) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (request.removeDate && it != exif.end())
            return false;
        // The text must match exactly in each tag; a missing tag fails as well. Without a date in
        // the request, the tags are not compared.
        if (!request.removeDate && request.dateText
            && (it == exif.end() || QString::fromStdString(it->toString()) != *request.dateText))
            return false;
    }
    const std::optional<MetadataWriter::Coordinates> found = coordinatesFrom(exif);
    // Looks for the raw tags, because `found` is also empty for a coordinate that is present but
    // cannot be decoded.
    if (request.removeLocation)
        return exif.findKey(Exiv2::ExifKey(kLatitude)) == exif.end()
            && exif.findKey(Exiv2::ExifKey(kLongitude)) == exif.end();
    if (request.position) {
        // About 0.11 m of latitude. The rounding in setDegrees is at most 0.00005 seconds, or
        // 0.000000014 degrees, and so lies far within it.
        constexpr double tolerance = 1e-6;
        return found && std::fabs(found->latitude - request.position->latitude) < tolerance
            && std::fabs(found->longitude - request.position->longitude) < tolerance;
    }
    return true;
}

// A new, empty file beside the destination, created exclusively so nothing else is reused.
std::optional<QString> createTemporaryFile(const QString &folder, const QString &suffix, QFile &file)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The number is padded to 16 hexadecimal digits; 255 with ".tmp" gives
        // ".tesmora-00000000000000ff.tmp". The leading dot keeps the file out of ordinary folder
        // listings.
        const QString name = QStringLiteral(".tesmora-%1%2")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                 .arg(suffix);
        file.setFileName(QDir(folder).filePath(name));
        // NewOnly makes the open fail when the name exists, so an existing file is never
        // truncated.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        // Only a name already taken is worth another try; a missing or read-only folder is not.
        if (!QFileInfo::exists(file.fileName()))
            return std::nullopt;
    }
    return std::nullopt;
}

// Flushing a QFile only hands its buffer to the system; fdatasync waits for the disk. The file is
// opened by path, so this reaches the file that exiftool may have put in place of the first one.
bool syncToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return ::fdatasync(file.handle()) == 0;
}

// An absent result means the input was refused and `problem` says why. A request that changes
// nothing is valid. A removal wins over a value given for the same half, which is then not even
// checked.
std::optional<Request> makeRequest(const std::optional<QDateTime> &date, bool removeDate,
    std::optional<double> latitude, std::optional<double> longitude, bool removeLocation, QString &problem)
{
    Request request;
    request.removeDate = removeDate;
    request.removeLocation = removeLocation;
    if (!removeDate && date) {
        // The instant's UTC calendar day is the day the user sees; EXIF holds no zone.
        const QDateTime utc = date->toUTC();
        // EXIF has room for a four-digit year, so anything outside 1 to 9999 is refused here.
        if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) {
            problem = QStringLiteral("The date cannot be written into an image file");
            return std::nullopt;
        }
        // The C locale gives plain ASCII digits whatever language the user has set.
        request.dateText = QLocale::c().toString(utc, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    }
    // Both coordinates are needed; with only one given, the request carries no position and the
    // file keeps its own.
    if (!removeLocation && latitude && longitude) {
        // Finiteness is tested explicitly because NaN compares false with everything and would
        // pass the range checks. Exactly ±90 and ±180 are allowed.
        if (!std::isfinite(*latitude) || !std::isfinite(*longitude) || std::fabs(*latitude) > 90
            || std::fabs(*longitude) > 180) {
            problem = QStringLiteral("The position is not a valid latitude and longitude");
            return std::nullopt;
        }
        request.position = MetadataWriter::Coordinates { *latitude, *longitude };
    }
    return request;
}

// The file a destination path names: writing through a symbolic link replaces its target,
// not the link.
QString resolvedDestination(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
}

// Does the whole write and returns the first failure, or nothing on success. Source and
// destination may be the same file: the source is read completely and closed before anything is
// created, and the destination is touched only by the final rename.
std::optional<Failure> write(const QUrl &sourceURL, const QUrl &destinationURL, const Request &request)
{
    const auto cannotRead = [&](const QString &description) {
        return Failure { QStringLiteral("Failed to create image source from: ") + urlText(sourceURL), description };
    };
    const auto cannotCreate = [&](const QString &description) {
        return Failure { QStringLiteral("Failed to create image destination at: ") + urlText(destinationURL),
            description };
    };
    const auto cannotFinish = [](const QString &description) {
        return Failure { QStringLiteral("Failed to finalize image destination"), description };
    };

    if (!sourceURL.isLocalFile())
        return cannotRead(QStringLiteral("The image file could not be read"));
    if (!destinationURL.isLocalFile())
        return cannotCreate(QStringLiteral("The output file could not be created"));

    QFile sourceFile(sourceURL.toLocalFile());
    if (!sourceFile.open(QIODevice::ReadOnly))
        return cannotRead(QStringLiteral("The image file could not be read"));
    const QByteArray source = sourceFile.readAll();
    // readAll returns whatever it got before an error, so without this check a truncated image
    // could be processed as if it were complete.
    if (sourceFile.error() != QFileDevice::NoError)
        return cannotRead(QStringLiteral("The image file could not be read"));
    sourceFile.close();

    const Format format = detectFormat(source.constData(), source.size());
    // Formats that cannot be written are turned away here, before any file is created.
    switch (format) {
    case Format::unknown: return cannotRead(QStringLiteral("The file is damaged or is not an image that can be read"));
    case Format::gif: return cannotCreate(QStringLiteral("GIF images cannot hold a date or a GPS position"));
    case Format::other:
        return cannotCreate(QStringLiteral("A date and a position can be written into JPEG, PNG, WebP and HEIC "
                                           "images only"));
    default: break;
    }

    // Stays empty for HEIF, whose source bytes are copied to the temporary file and edited there.
    // For the other formats a failed rewrite returns before a temporary file exists.
    std::optional<QByteArray> output;
    if (format != Format::heif) {
        Failure failure;
        output = rewriteWithExiv2(source, request, failure, sourceURL);
        if (!output)
            return failure;
    }

    // Resolved first, so that the temporary file lands in the folder of the real target. The
    // rename then stays within one folder.
    const QString destination = resolvedDestination(destinationURL.toLocalFile());
    QFile temporary;
    const std::optional<QString> temporaryPath = createTemporaryFile(QFileInfo(destination).absolutePath(),
        format == Format::heif ? QStringLiteral(".heic") : QStringLiteral(".tmp"), temporary);
    if (!temporaryPath)
        return cannotCreate(QStringLiteral("The output file could not be created"));
    // Cleans up on each early return and on exceptions, until it is dismissed after the rename.
    auto removeTemporary = qScopeGuard([&] {
        temporary.close();
        QFile::remove(*temporaryPath);
    });

    struct stat existing;
    // `existing` is filled only when stat succeeds, so it may be read only while `replacing` is
    // true.
    const bool replacing = ::stat(QFile::encodeName(destination).constData(), &existing) == 0;

    const QByteArray &bytes = output ? *output : source;
    // A short write or a failed flush, for instance on a full disk, stops here with the
    // destination unchanged.
    if (temporary.write(bytes) != bytes.size() || !temporary.flush())
        return cannotFinish(QStringLiteral("The output file could not be written"));
    // Closed before exiftool and verify open the same path by name.
    temporary.close();

    if (format == Format::heif && request.changesSomething()) {
        if (std::optional<Failure> failure = writeWithExiftool(*temporaryPath, request, heifHasXmp(source)))
            return failure;
    }
    // A replaced file (an original, when overwriting) must never be lost to a crash right after
    // the rename, so its successor is on disk first; a new file risks nothing of the user's.
    if (replacing && !syncToDisk(*temporaryPath))
        return cannotFinish(QStringLiteral("The output file could not be written"));
    // Has to come before the rename: afterwards the old file would be gone and a mismatch could
    // not be undone.
    if (!verify(*temporaryPath, request))
        return cannotFinish(QStringLiteral("The written file did not read back with the new date and position"));

    // Copied under the lock and called outside it. A hook that returns false abandons the write,
    // and the guard then removes the temporary file.
    MetadataWriter::BeforeReplaceHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_beforeReplaceHook;
    }
    if (hook && !hook(*temporaryPath))
        return cannotFinish(QStringLiteral("The output file could not replace the destination"));
    // The replaced file keeps its permissions; a new one gets the usual ones for new files. They
    // are set last, so that a read-only original's successor can still be written and synced.
    if (replacing && ::chmod(QFile::encodeName(*temporaryPath).constData(), existing.st_mode & 07777) != 0)
        return cannotFinish(QStringLiteral("The output file could not replace the destination"));
    // On POSIX systems rename replaces the destination in one step, so other programs see either
    // the old file or the complete new one.
    if (::rename(QFile::encodeName(*temporaryPath).constData(), QFile::encodeName(destination).constData()) != 0)
        return cannotFinish(QStringLiteral("The output file could not replace the destination"));
    // The temporary name no longer exists after the rename, so there is nothing left to remove.
    removeTemporary.dismiss();
    return std::nullopt;
}

} // namespace

// Both entry points that use Exiv2 call this first. call_once lets them do so from several
// threads, with later callers waiting until the first setup is done.
void MetadataWriter::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        // Failures are reported through our own lines; the library's warnings would only repeat
        // them on standard error.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// An absent result does not tell why: the address may not be a local file, the image unreadable,
// or the position missing.
std::optional<MetadataWriter::Coordinates> MetadataWriter::readExistingCoordinates(const QUrl &from)
{
    initialize();
    if (!from.isLocalFile())
        return std::nullopt;
    Exiv2::ExifData exif;
    if (!readExif(from.toLocalFile(), exif))
        return std::nullopt;
    try {
        return coordinatesFrom(exif);
    } catch (...) {
        return std::nullopt;
    }
}

// Turns every outcome into a bool. False comes with one log line and, if errorText is given, a
// description for the user; on success errorText is left untouched.
bool MetadataWriter::updateImageMetadata(const QUrl &sourceURL, const QUrl &destinationURL,
    const std::optional<QDateTime> &date, bool removeDate, std::optional<double> latitude,
    std::optional<double> longitude, bool removeLocation, QString *errorText)
{
    initialize();
    std::optional<Failure> failure;
    QString problem;
    if (const std::optional<Request> request =
            makeRequest(date, removeDate, latitude, longitude, removeLocation, problem)) {
        // An exception from any step becomes an ordinary failure. The guards in write have already
        // removed the temporary file by the time it is caught here.
        try {
            failure = write(sourceURL, destinationURL, *request);
        } catch (...) {
            failure = Failure { QStringLiteral("Failed to finalize image destination"),
                QStringLiteral("The metadata could not be written into the image") };
        }
    } else {
        failure =
            Failure { QStringLiteral("Failed to create image destination at: ") + urlText(destinationURL), problem };
    }
    if (!failure)
        return true;
    logLine(failure->logLine);
    if (errorText)
        *errorText = failure->description;
    return false;
}

// An empty function takes the hook away again. A write that has already copied the hook keeps
// using its copy.
void MetadataWriter::setBeforeReplaceHookForTesting(BeforeReplaceHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeReplaceHook = std::move(hook);
}
