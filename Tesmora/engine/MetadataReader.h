#pragma once

#include "Tesmora/engine/MetadataRequest.h"
#include "Tesmora/engine/MetadataWriter.h"

#include <QString>

#include <optional>

// What image files hold, for MetadataWriter. The type is found from the content, never from the
// extension; HEIC/HEIF is read through its Exif block, everything else through the metadata
// library.
class MetadataReader {
public:
    enum class Format { unknown, jpeg, png, webp, heif, gif, other };

    MetadataReader() = delete;

    static Format detectFormat(const char *data, qint64 size);

    // Signed decimal degrees as the file holds them; absent when it holds no GPS latitude and
    // longitude or cannot be read.
    static std::optional<MetadataWriter::Coordinates> readCoordinates(const QString &path);

    // True when the written file holds what was asked: the date in all three tags, or none of
    // them; the position within the format's precision, or none.
    static bool holds(const QString &path, const MetadataRequest &request);
};
