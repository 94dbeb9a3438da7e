#pragma once

#include "Tesmora/engine/MetadataRequest.h"

#include <QByteArray>

#include <optional>

// Writes a date and a position into a JPEG's EXIF block without moving a byte of it: changed
// values are overwritten where they lie, a directory that gains entries is written anew after
// the block's end and its pointer moved, and everything else (maker notes and whatever they point
// at, thumbnails, unknown data) keeps its offset. Only the data after the EXIF segment moves, so
// the edit is made only where nothing can point into that data: no trailer after the image, no
// multi-picture index. Files with IPTC or XMP (whose date and position copies must go too), with
// no EXIF block or with anything this edit does not understand are left to exiftool.
class JpegExifEdit {
public:
    JpegExifEdit() = delete;

    // The file with the request applied, or absent when this edit does not take the file.
    static std::optional<QByteArray> apply(const QByteArray &jpeg, const MetadataRequest &request);
};
