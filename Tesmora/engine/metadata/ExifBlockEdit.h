#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// Writes a date and a position into an EXIF block (the TIFF structure that follows "Exif\0\0")
// without moving a byte of it: changed values are overwritten where they lie when they fit, a
// directory that gains entries is written anew after the block's end (IFD0 before the values and
// tables appended with it) and its pointer moved, a shrunk one is rewritten where it was. Maker
// notes and whatever they point at, thumbnails and unknown data keep their offsets. What a removal
// or a replacement leaves unreferenced is zeroed, so a removed value is gone, not only unlinked.
class ExifBlockEdit {
public:
    ExifBlockEdit() = delete;

    // The block with the request applied; absent when it holds anything this edit does not
    // understand (unknown types, unsorted directories, values outside the block), when a directory
    // besides IFD0 (IFD1, say) points at an EXIF or GPS directory other than IFD0's own, or at
    // IFD0's own one that the edit would move (a copy it would not change), when the directories
    // after IFD0 would no longer lie within what exiftool reads of them (the block's end less
    // IFD0's start), when a date is asked of a block without an EXIF directory (a new one must
    // carry the tags a valid one has, which exiftool makes), or when IFD0 points at SubIFDs or a
    // directory after IFD1 holds a date, an offset or sub-seconds (copies exiftool writes).
    static std::optional<QByteArray> apply(const QByteArray &tiff, const MetadataRequest &request);

    // True when `after` holds the maker note of `before` as it was, and what its entries point
    // at: read as a directory at its start, the same entries, and each value outside them the
    // same bytes, at the offset the entry gives counted from the TIFF header or from the note's
    // start (a note laid out anew with its offsets moved along keeps it too). False when either
    // block or the note cannot be read so.
    static bool makerNoteKept(const QByteArray &before, const QByteArray &after);
    // Whether the block's EXIF directory holds a maker note; true when the block cannot be read.
    static bool holdsMakerNote(const QByteArray &tiff);

    // The capture-time texts of the block's EXIF directory; false when the block holds anything
    // this edit would not read.
    static bool readCaptureTags(const QByteArray &tiff, CaptureTags &tags);

    enum class Group { image, exif, gps };
    // An entry of IFD0, of the EXIF or of the GPS directory, as it lies in the block.
    struct Tag {
        Group group = Group::image;
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        // The entry's values in the block's byte order; valid during the call only.
        QByteArrayView value;
        bool littleEndian = false;
    };
    // Gives `visit` every entry of those directories, reading no value it points at (the maker
    // note and the thumbnail stay unread); false when the block holds anything this edit would
    // not read or would leave a date in (SubIFDs, a dated directory after IFD1).
    static bool readTags(const QByteArray &tiff, const std::function<void(const Tag &)> &visit);
};
