#pragma once

#include "Tesmora/engine/metadata/MetadataWriter.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>

// The parts of MetadataWriter share these, and nothing else should include them: what one write
// changes, what a failed write reports, and the EXIF keys both the reader and the rewrite use.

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
