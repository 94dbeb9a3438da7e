#include "Tesmora/engine/metadata/JpegExifEdit.h"

#include "Tesmora/engine/metadata/ExifBlockEdit.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <string>

namespace {

constexpr qsizetype kMaxSegmentLength = 0xFFFF;

uint16_t bigEndian16(const QByteArray &bytes, qsizetype at)
{
    return uint16_t((uchar(bytes[at]) << 8) | uchar(bytes[at + 1]));
}

// Where the image's end-of-image marker ends, walking its scans from the first start of scan;
// absent when the data ends first.
std::optional<qsizetype> endOfImage(const QByteArray &jpeg, qsizetype segment)
{
    const qsizetype size = jpeg.size();
    const char *data = jpeg.constData();
    while (true) {
        // A marker segment (the scan's header, or a table between scans).
        if (segment + 4 > size)
            return std::nullopt;
        qsizetype at = segment + 2 + bigEndian16(jpeg, segment + 2);
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker, a
        // fill byte or the next marker.
        while (true) {
            const void *found = at < size ? std::memchr(data + at, 0xFF, size_t(size - at)) : nullptr;
            if (!found)
                return std::nullopt;
            at = static_cast<const char *>(found) - data;
            if (at + 1 >= size)
                return std::nullopt;
            const uchar marker = uchar(data[at + 1]);
            if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
            } else if (marker == 0xFF) {
                at += 1;
            } else if (marker == 0xD9) {
                return at + 2;
            } else {
                segment = at;
                break;
            }
        }
    }
}

// The segments before the first scan, each given to `segment(at, marker, payload)` (false
// stops the walk); where the start of scan lies, or nothing when the segments end first, are
// damaged, hold a marker that has no place there, or the walk was stopped.
template <typename Segment> std::optional<qsizetype> walkSegments(const QByteArray &jpeg, Segment &&segment)
{
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    while (true) {
        if (at + 4 > jpeg.size() || uchar(jpeg[at]) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA)
            return at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return std::nullopt;
        const qsizetype length = bigEndian16(jpeg, at + 2);
        if (length < 2 || at + 2 + length > jpeg.size())
            return std::nullopt;
        if (!segment(at, marker, QByteArrayView(jpeg).sliced(at + 4, length - 2)))
            return std::nullopt;
        at += 2 + length;
    }
}

bool isExifSegment(uchar marker, QByteArrayView payload)
{
    return marker == 0xE1 && payload.startsWith(QByteArrayView("Exif\0\0", 6));
}

constexpr QByteArrayView kOldXmpSignature("XMP\0", 4);

bool isOldSignatureXmp(uchar marker, QByteArrayView payload)
{
    return marker == 0xE1 && payload.startsWith(kOldXmpSignature);
}

// The packet without the copies the request replaces: unchanged when it holds none, empty when
// nothing else is left; absent when the metadata library cannot read it.
std::optional<QByteArray> withoutReplacedCopies(QByteArrayView packet, const MetadataRequest &request)
{
    try {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, std::string(packet.data(), size_t(packet.size()))) != 0)
            return std::nullopt;
        bool changed = false;
        for (auto it = xmp.begin(); it != xmp.end();) {
            if (replacesXmpKey(it->key(), request)) {
                it = xmp.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (!changed)
            return packet.toByteArray();
        std::string encoded;
        if (!xmp.empty() && Exiv2::XmpParser::encode(encoded, xmp, Exiv2::XmpParser::omitPacketWrapper) != 0)
            return std::nullopt;
        return QByteArray::fromStdString(encoded);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> edit(const QByteArray &jpeg, const MetadataRequest &request, bool otherCopiesDone);

} // namespace

std::optional<QByteArray> JpegExifEdit::exifBlock(const QByteArray &jpeg)
{
    const std::optional<QByteArrayView> block = exifBlockIn(jpeg);
    return block ? std::optional(block->toByteArray()) : std::nullopt;
}

std::optional<QByteArrayView> JpegExifEdit::exifBlockIn(const QByteArray &jpeg)
{
    std::optional<QByteArrayView> block;
    walkSegments(jpeg, [&](qsizetype, uchar marker, QByteArrayView payload) {
        if (isExifSegment(marker, payload))
            block = payload.sliced(6);
        return !block;
    });
    return block;
}

std::optional<QByteArray> JpegExifEdit::apply(const QByteArray &jpeg, const MetadataRequest &request)
{
    return edit(jpeg, request, false);
}

std::optional<QByteArray> JpegExifEdit::applyBesideOtherCopies(const QByteArray &jpeg, const MetadataRequest &request)
{
    return edit(jpeg, request, true);
}

namespace {

std::optional<QByteArray> edit(const QByteArray &jpeg, const MetadataRequest &request, bool otherCopiesDone)
{
    std::optional<qsizetype> exifSegment;
    std::optional<qsizetype> oldXmpSegment;
    const std::optional<qsizetype> scan = walkSegments(jpeg, [&](qsizetype at, uchar marker, QByteArrayView payload) {
        if (isExifSegment(marker, payload)) {
            if (exifSegment)
                return false;
            exifSegment = at;
        }
        if (isOldSignatureXmp(marker, payload)) {
            if (oldXmpSegment)
                return false;
            oldXmpSegment = at;
        }
        // XMP and IPTC hold date and position copies of their own; a multi-picture index
        // points at images after this one, which would move.
        const bool otherCopies = (marker == 0xE1 && payload.startsWith("http://ns.adobe.com/")) || marker == 0xED;
        return !((otherCopies && !otherCopiesDone) || (marker == 0xE2 && payload.startsWith(QByteArrayView("MPF\0", 4))));
    });
    // Data after the image (a trailer, more images) could be pointed at from the EXIF block.
    if (!scan || !exifSegment || endOfImage(jpeg, *scan) != jpeg.size())
        return std::nullopt;

    const qsizetype segmentLength = bigEndian16(jpeg, *exifSegment + 2);
    const qsizetype tiffStart = *exifSegment + 10;
    const qsizetype segmentEnd = *exifSegment + 2 + segmentLength;
    const std::optional<QByteArray> tiff =
        ExifBlockEdit::apply(jpeg.sliced(tiffStart, segmentEnd - tiffStart), request);
    if (!tiff)
        return std::nullopt;

    const qsizetype newLength = 2 + 6 + tiff->size();
    if (newLength > kMaxSegmentLength)
        return std::nullopt;
    QByteArray result;
    result.reserve(jpeg.size() - segmentLength + newLength);
    result.append(jpeg.constData(), *exifSegment + 2);
    result.append(char(newLength >> 8)).append(char(newLength & 0xFF));
    result.append("Exif\0\0", 6);
    result.append(*tiff);
    result.append(jpeg.constData() + segmentEnd, jpeg.size() - segmentEnd);
    if (!oldXmpSegment)
        return result;

    // The old-signature packet, where it now lies.
    const qsizetype at = *oldXmpSegment + (*oldXmpSegment > *exifSegment ? newLength - segmentLength : 0);
    const qsizetype xmpLength = bigEndian16(result, at + 2);
    const QByteArrayView packet = QByteArrayView(result).sliced(at + 4 + 4, xmpLength - 2 - 4);
    const std::optional<QByteArray> kept = withoutReplacedCopies(packet, request);
    if (!kept)
        return std::nullopt;
    if (*kept == packet)
        return result;
    if (kept->isEmpty())
        return result.remove(at, 2 + xmpLength);
    const qsizetype keptLength = 2 + 4 + kept->size();
    if (keptLength > kMaxSegmentLength)
        return std::nullopt;
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(keptLength >> 8) + char(keptLength & 0xFF)
        + kOldXmpSignature.toByteArray() + *kept;
    return result.replace(at, 2 + xmpLength, segment);
}

} // namespace

bool JpegExifEdit::oldSignatureXmpHolds(const QByteArray &jpeg, const MetadataRequest &request)
{
    // Segments past damage are not looked at: our edit takes no such file, and exiftool's own
    // listing checks its output.
    bool holds = true;
    walkSegments(jpeg, [&](qsizetype, uchar marker, QByteArrayView payload) {
        if (isOldSignatureXmp(marker, payload)) {
            const std::optional<QByteArray> kept = withoutReplacedCopies(payload.sliced(4), request);
            holds &= kept && *kept == payload.sliced(4);
        }
        return true;
    });
    return holds;
}
