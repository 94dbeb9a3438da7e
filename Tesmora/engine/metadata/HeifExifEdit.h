#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>

#include <optional>

// Writes a date and a position into a HEIF file's Exif item through ExifBlockEdit. The edited
// item goes into a new media data box at the end of the file and the item's location is
// pointed at it, in place (its fields keep their sizes); nothing else in the file moves, and the
// old item's bytes are zeroed. A file without an Exif item, with XMP (whose date and position
// copies must go too), with its Exif item split or stored inside the metadata, or with anything
// else this edit does not understand is left to exiftool.
class HeifExifEdit {
public:
    HeifExifEdit() = delete;

    struct Result {
        // The file with the request applied; absent when this edit does not take the file.
        std::optional<QByteArray> file;
        // The boxes this edit reads contradict themselves: no other writer should be given it.
        bool damaged = false;
    };
    static Result edit(const QByteArray &heif, const MetadataRequest &request);

    // edit()'s file alone.
    static std::optional<QByteArray> apply(const QByteArray &heif, const MetadataRequest &request);

    // The TIFF structure of the Exif item, where it lies as edit() would take it; absent
    // otherwise.
    static std::optional<QByteArray> exifBlock(const QByteArray &heif);
};
