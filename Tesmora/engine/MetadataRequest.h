#pragma once

#include "Tesmora/engine/MetadataWriter.h"

#include <QString>
#include <QUrl>

#include <optional>

// The parts of MetadataWriter share these, and nothing else should include them: what one write
// changes, what a failed write reports, and the EXIF keys both the reader and the rewrite use.

struct MetadataRequest {
    std::optional<QString> dateText;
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
