/*
 * Applies one metadata request to an image held in memory. rewrite opens the bytes through Exiv2,
 * lets applyRequest change the parsed EXIF and XMP collections, writes them back and reads the
 * whole result out. Nothing reaches the output until writeMetadata has run, so the order read,
 * change, write, read back is fixed. EXIF receives the new values, while XMP copies are only ever
 * deleted, and the count of those deletions decides how the XMP packet is written.
 */
#include "Tesmora/engine/Exiv2Rewrite.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// XMP copies of the three date tags that readers fall back on when the EXIF ones are gone.
constexpr std::array kXmpDateKeys = {
    "Xmp.exif.DateTimeOriginal",
    "Xmp.exif.DateTimeDigitized",
    "Xmp.tiff.DateTime",
    "Xmp.xmp.CreateDate",
    "Xmp.xmp.ModifyDate",
    "Xmp.photoshop.DateCreated",
};
constexpr std::array kXmpPositionKeys = { "Xmp.exif.GPSLatitude", "Xmp.exif.GPSLongitude" };

void eraseKey(Exiv2::ExifData &exif, const char *key)
{
    // findKey gives the first match, so one call removes one entry; a key that is absent is left
    // as a quiet no-op.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end())
        exif.erase(it);
}

int eraseXmpKeys(Exiv2::XmpData &xmp, auto matches)
{
    int erased = 0;
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (matches(it->key())) {
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // steps forward itself only when it kept the entry.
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
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void setDegrees(Exiv2::ExifData &exif, const char *key, double absoluteDegrees)
{
    // Whole degrees and minutes and seconds in 1/10000: about 3 mm, with no carry to round.
    const qint64 total = qRound64(absoluteDegrees * 3600.0 * 10000.0);
    Exiv2::URationalValue value;
    // For 48.8584 degrees the total is 1758902400: divided by 36000000 it gives 48 degrees, the
    // rest 30902400 divided by 600000 gives 51 minutes, and 302400 over 10000 is 30.24 seconds.
    // The sign is lost here, so the caller must write the matching reference tag.
    value.value_.push_back({ uint32_t(total / 36000000), 1 });
    value.value_.push_back({ uint32_t(total % 36000000 / 600000), 1 });
    value.value_.push_back({ uint32_t(total % 600000), 10000 });
    exif[key].setValue(&value);
}

// Returns whether the XMP was changed, so that an XMP packet the library cannot parse is
// otherwise written back exactly as it was.
bool applyRequest(const MetadataRequest &request, Exiv2::ExifData &exif, Exiv2::XmpData &xmp)
{
    int xmpErased = 0;
    // Removal wins when a request carries both a removal and a new date.
    if (request.removeDate) {
        eraseKey(exif, ExifKeys::dateTimeOriginal);
        eraseKey(exif, ExifKeys::dateTimeDigitized);
        eraseKey(exif, ExifKeys::dateTime);
    } else if (request.dateText) {
        const std::string text = request.dateText->toStdString();
        exif[ExifKeys::dateTimeOriginal] = text;
        exif[ExifKeys::dateTimeDigitized] = text;
        exif[ExifKeys::dateTime] = text;
    }
    // A replaced date's old XMP copy would contradict the new one, so it goes as on removal.
    if (request.removeDate || request.dateText)
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return isOneOf(key, kXmpDateKeys); });

    if (request.removeLocation) {
        for (auto it = exif.begin(); it != exif.end();) {
            // The tag in the main directory that points to the GPS block goes with the block's own
            // entries.
            if (it->groupName() == "GPSInfo" || it->key() == "Exif.Image.GPSTag")
                it = exif.erase(it);
            else
                ++it;
        }
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return key.rfind("Xmp.exif.GPS", 0) == 0; });
    } else if (request.position) {
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        setDegrees(exif, ExifKeys::latitude, std::fabs(latitude));
        exif[ExifKeys::latitudeRef] = std::string(latitude < 0 ? "S" : "N");
        setDegrees(exif, ExifKeys::longitude, std::fabs(longitude));
        exif[ExifKeys::longitudeRef] = std::string(longitude < 0 ? "W" : "E");
        if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID")) == exif.end()) {
            Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::unsignedByte);
            version->read("2 2 0 0");
            exif["Exif.GPSInfo.GPSVersionID"].setValue(version.get());
        }
        xmpErased += eraseXmpKeys(xmp, [](const std::string &key) { return isOneOf(key, kXmpPositionKeys); });
    }
    return xmpErased > 0;
}

} // namespace

std::optional<QByteArray> Exiv2Rewrite::rewrite(
    const QByteArray &source, const MetadataRequest &request, MetadataFailure &failure, const QUrl &sourceURL)
{
    Exiv2::Image::AutoPtr image;
    try {
        image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(source.constData()), long(source.size()));
        if (!image.get())
            throw std::runtime_error("no image");
        image->readMetadata();
    } catch (...) {
        // Reading and writing have separate try blocks so that the failure tells a bad source from
        // a result that could not be written.
        failure = { QStringLiteral("Failed to create image source from: ") + urlText(sourceURL),
            QStringLiteral("The file is damaged or is not an image that can be read") };
        return std::nullopt;
    }
    try {
        const bool xmpChanged = applyRequest(request, image->exifData(), image->xmpData());
        // True makes the library write the original packet text, false makes it build a new packet
        // from the parsed properties; erased keys would stay in the file if the old text were
        // used.
        image->writeXmpFromPacket(!xmpChanged);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        const long size = io.size();
        QByteArray output(qsizetype(size), Qt::Uninitialized);
        // Writing can leave the position anywhere, so the read starts from the beginning
        // explicitly.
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
