#pragma once

#include "Tesmora/engine/metadata/MetadataRequest.h"

#include <QByteArray>

#include <optional>

// Writes a date and a position into a JPEG's EXIF segment through ExifBlockEdit, which moves
// nothing inside the block. The segment may grow, moving the data after it, so the edit is made
// only where nothing can point into that data: no trailer after the image, no multi-picture
// index. Files with IPTC or XMP (whose date and position copies must go too), with no EXIF
// segment or with one that would outgrow 64 KiB are left to exiftool. An XMP packet in an APP1
// segment of the old signature "XMP\0", which exiftool reads but leaves as it is when it writes,
// is written anew here without the copies the request replaces.
class JpegExifEdit {
public:
    JpegExifEdit() = delete;

    // The file with the request applied, or absent when this edit does not take the file.
    static std::optional<QByteArray> apply(const QByteArray &jpeg, const MetadataRequest &request);

    // The same in a file whose IPTC and XMP copies are dealt with apart (exiftool wrote them,
    // leaving the EXIF segment as it was): those segments do not keep the edit from it.
    static std::optional<QByteArray> applyBesideOtherCopies(const QByteArray &jpeg, const MetadataRequest &request);

    // The TIFF structure of the file's first EXIF segment; absent when it has none or its
    // segments cannot be walked.
    static std::optional<QByteArray> exifBlock(const QByteArray &jpeg);
    // The same block where it lies in `jpeg`, without a copy.
    static std::optional<QByteArrayView> exifBlockIn(const QByteArray &jpeg);

    // Whether the packets of the file's "XMP\0" segments hold no copy the request replaces (see
    // replacesXmpKey); false when one cannot be read.
    static bool oldSignatureXmpHolds(const QByteArray &jpeg, const MetadataRequest &request);
};
