#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>

#include <optional>

// A PNG whose EXIF stands in a text chunk as hex ("Raw profile type exif" or "... APP1", as
// older ImageMagick wrote it), which current readers ignore: the block is edited by
// ExifBlockEdit, value for value, and stored in an eXIf chunk before the image data in the
// text's stead. exiftool can only copy such a block tag by tag, which drops directories it does
// not copy (Interop) and rounds rationals.
class PngExifEdit {
public:
    PngExifEdit() = delete;

    // The file with the block edited and moved; absent when it holds no such text, holds more
    // than one or an eXIf chunk already, its chunks cannot be walked, or the edit does not take
    // the block.
    static std::optional<QByteArray> fromRawProfile(const QByteArray &png, const MetadataRequest &request);

    // The TIFF structure of the file's eXIf chunk; absent when it has none or its chunks cannot
    // be walked.
    static std::optional<QByteArray> exifBlock(const QByteArray &png);
};
