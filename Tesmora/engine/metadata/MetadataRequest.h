#pragma once

#include "Tesmora/engine/metadata/MetadataWriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

// The parts of MetadataWriter share these, and nothing else should include them: what one write
// changes, what a failed write reports, the EXIF keys both the reader and the rewrite use, and
// the tags that hold copies of the date and the position.

struct MetadataRequest {
    // "yyyy:MM:dd HH:mm:ss", into the three date tags.
    std::optional<QString> dateText;
    // With the date: the sub-seconds and the UTC offset written beside each of the three date
    // tags. Absent, those tags are deleted: they would contradict the date.
    std::optional<QString> subSecondsText;
    std::optional<QString> offsetText;
    bool removeDate = false;
    std::optional<MetadataWriter::Coordinates> position;
    bool removeLocation = false;

    bool changesSomething() const { return dateText || removeDate || position || removeLocation; }
};

// What a write failed on: the fixed log line and the description shown to the user.
struct MetadataFailure {
    QString logLine;
    QString description;
};

// The time a file's EXIF says it was taken: "yyyy:MM:dd HH:mm:ss" as the camera's clock showed
// it, with the sub-seconds and the UTC offset when the file states them.
struct CaptureTime {
    QString dateTime;
    std::optional<QString> subSeconds;
    std::optional<QString> offset;
};

// The EXIF directory's tags that state the capture time, by number.
namespace ExifTags {
inline constexpr uint16_t dateTimeOriginal = 0x9003;
inline constexpr uint16_t createDate = 0x9004;
inline constexpr uint16_t offsetTime = 0x9010;
inline constexpr uint16_t offsetTimeOriginal = 0x9011;
inline constexpr uint16_t offsetTimeDigitized = 0x9012;
inline constexpr uint16_t subSecTime = 0x9290;
inline constexpr uint16_t subSecTimeOriginal = 0x9291;
inline constexpr uint16_t subSecTimeDigitized = 0x9292;
} // namespace ExifTags

// Those tags' texts as a file holds them (without the terminating zero).
using CaptureTags = std::map<uint16_t, QByteArray>;

// An XMP tag by exiftool's name and the metadata library's key.
struct XmpTag {
    const char *name;
    const char *key;
};

// Every copy of the capture date that a new or removed date replaces or deletes, by exiftool's
// name (and the EXIF tag's number, the metadata library's XMP key), in one place for the writer,
// both of its checks and the reader. A thumbnail's own IFD1 date, XMP-dc:Date and the maker
// notes' dates are none of them: no reader takes them for the capture date.
namespace DateTags {
struct Exif {
    const char *name;
    uint16_t number;
    // ModifyDate stands in IFD0, the others in the EXIF directory.
    bool inIfd0 = false;
};
inline constexpr std::array<Exif, 3> dates = { { { "DateTimeOriginal", ExifTags::dateTimeOriginal },
    { "CreateDate", ExifTags::createDate }, { "ModifyDate", 0x0132, true } } };
// Beside each date: its UTC offset and its sub-seconds, which a date keeps or deletes.
inline constexpr std::array<Exif, 3> offsets = { { { "OffsetTime", ExifTags::offsetTime },
    { "OffsetTimeOriginal", ExifTags::offsetTimeOriginal }, { "OffsetTimeDigitized", ExifTags::offsetTimeDigitized } } };
inline constexpr std::array<Exif, 3> subSeconds = { { { "SubSecTime", ExifTags::subSecTime },
    { "SubSecTimeOriginal", ExifTags::subSecTimeOriginal },
    { "SubSecTimeDigitized", ExifTags::subSecTimeDigitized } } };
inline constexpr std::array<const char *, 4> iptc = { "DateCreated", "TimeCreated", "DigitalCreationDate",
    "DigitalCreationTime" };
// Their dataset numbers in the application record (2).
inline constexpr std::array<uchar, 4> iptcDatasets = { 55, 60, 62, 63 };
inline constexpr std::array<XmpTag, 6> xmp = { { { "XMP-exif:DateTimeOriginal", "Xmp.exif.DateTimeOriginal" },
    { "XMP-exif:DateTimeDigitized", "Xmp.exif.DateTimeDigitized" }, { "XMP-tiff:DateTime", "Xmp.tiff.DateTime" },
    { "XMP-xmp:CreateDate", "Xmp.xmp.CreateDate" }, { "XMP-xmp:ModifyDate", "Xmp.xmp.ModifyDate" },
    { "XMP-photoshop:DateCreated", "Xmp.photoshop.DateCreated" } } };
// The tag numbers of three of them.
constexpr std::array<uint16_t, 3> numbers(const std::array<Exif, 3> &tags)
{
    return { tags[0].number, tags[1].number, tags[2].number };
}
// A PNG's own "Creation Time" text (tEXt, zTXt or iTXt), which scanners write; replaced with the
// date in exiftool's form for it, or removed.
inline constexpr const char *pngCreationTime = "PNG:CreationTime";
inline constexpr QByteArrayView pngCreationTimeKeyword("Creation Time");
} // namespace DateTags

// The XMP copies of the position a new or removed one replaces or deletes: a latitude or a
// longitude by its exiftool name in whichever namespace holds it (exif, a drone maker's, ...),
// and those of the place a picture was taken in IPTC's LocationCreated. Altitude, time stamps and
// the place a picture shows stay.
namespace XmpPositionTags {
// The names, in any XMP group ("GPSLongtitude" as a drone maker spells it).
inline constexpr std::array<const char *, 5> names = { "GPSLatitude", "GPSLongitude", "GPSLongtitude",
    "LocationCreatedGPSLatitude", "LocationCreatedGPSLongitude" };
// The tags exiftool is told to delete: the plain names in every XMP group it can write, and the
// fields of LocationCreated.
inline constexpr std::array<const char *, 5> deleted = { "XMP:GPSLatitude", "XMP:GPSLongitude", "XMP:GPSLongtitude",
    "XMP-iptcExt:LocationCreatedGPSLatitude", "XMP-iptcExt:LocationCreatedGPSLongitude" };

// Which of `deleted` a metadata library key ("Xmp.exif.GPSLatitude", "Xmp.drone-dji.GpsLongitude",
// "Xmp.iptcExt.LocationCreated[1]/exif:GPSLatitude") is; absent for none. Names compare without
// case, as exiftool's do.
inline std::optional<size_t> deletedFor(std::string_view key)
{
    const auto nameIs = [](std::string_view tail, std::string_view name) {
        return tail.size() == name.size() && std::equal(tail.begin(), tail.end(), name.begin(), [](char a, char b) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            return lower(a) == lower(b);
        });
    };
    if (key.starts_with("Xmp.iptcExt.LocationCreated[")) {
        const size_t field = key.rfind(':');
        if (key.find('/') == std::string_view::npos || field == std::string_view::npos)
            return std::nullopt;
        for (size_t i = 3; i < names.size(); ++i) {
            if (nameIs(key.substr(field + 1), std::string_view(names[i]).substr(std::string_view("LocationCreated").size())))
                return i;
        }
        return std::nullopt;
    }
    if (!key.starts_with("Xmp.") || key.find_first_of("/[") != std::string_view::npos)
        return std::nullopt;
    const size_t name = key.rfind('.');
    for (size_t i = 0; i < 3; ++i) {
        if (name > 3 && nameIs(key.substr(name + 1), names[i]))
            return i;
    }
    return std::nullopt;
}
} // namespace XmpPositionTags

// Whether the request replaces or removes what the metadata library's XMP key names: a copy of
// the date, one of the position, or after a position's removal any GPS tag of the exif namespace.
inline bool replacesXmpKey(std::string_view key, const MetadataRequest &request)
{
    if (request.removeDate || request.dateText) {
        for (const XmpTag &tag : DateTags::xmp) {
            if (key == tag.key)
                return true;
        }
    }
    if (request.removeLocation && key.starts_with("Xmp.exif.GPS"))
        return true;
    return (request.removeLocation || request.position) && XmpPositionTags::deletedFor(key).has_value();
}

namespace ExifKeys {
inline constexpr const char *dateTimeOriginal = "Exif.Photo.DateTimeOriginal";
inline constexpr const char *dateTimeDigitized = "Exif.Photo.DateTimeDigitized";
inline constexpr const char *dateTime = "Exif.Image.DateTime";
inline constexpr const char *latitude = "Exif.GPSInfo.GPSLatitude";
inline constexpr const char *latitudeRef = "Exif.GPSInfo.GPSLatitudeRef";
inline constexpr const char *longitude = "Exif.GPSInfo.GPSLongitude";
inline constexpr const char *longitudeRef = "Exif.GPSInfo.GPSLongitudeRef";
} // namespace ExifKeys

inline QString urlText(const QUrl &url)
{
    // Encoded, so that a file name cannot break the log line apart.
    return url.toString(QUrl::FullyEncoded);
}
