#pragma once

#include "Tesmora/engine/MetadataRequest.h"

#include <QByteArray>
#include <QString>

#include <optional>

// HEIC/HEIF written by exiftool: through the kept-open process where the path allows, otherwise
// through a process of its own.
class ExiftoolWrite {
public:
    ExiftoolWrite() = delete;

    // Whether a HEIF image carries an XMP packet: deleting XMP tags from a file that has none
    // still costs exiftool a good part of its time.
    static bool hasXmp(const QByteArray &bytes);

    // Edits the file in place (the temporary copy); exiftool makes its own temporary file beside
    // it.
    static std::optional<MetadataFailure> apply(const QString &file, const MetadataRequest &request, bool hasXmp);
};
