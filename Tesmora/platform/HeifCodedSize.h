#pragma once

#include <QtGlobal>

#include <functional>

// Whether a HEIF's pictures code no more than their headers say, read from the file's boxes
// before libheif decodes anything. libheif sizes its decode by the HEVC stream's sequence
// parameter set, not by the item's `ispe`: a 513-byte file whose header says 67 x 45 can code
// 11520 x 17152 and cost a gigabyte. Each HEVC item ("hvc1": a picture, a grid's tile, an alpha
// plane, a thumbnail) is held to its own `ispe` by every sequence parameter set libheif would
// give the decoder (those of its `hvcC` and any in its own data), and each grid or overlay's
// canvas to its own `ispe`, its sides in either order (a turned picture may state its turned
// size). An AV1 item is not looked at.
namespace HeifCodedSize {

// Reads `length` bytes of the file at `at` into `into`; false when it cannot.
using Read = std::function<bool(qint64 at, qint64 length, char *into)>;

// The largest side a picture may code for a side its header states: HEVC codes whole blocks of
// up to 64 pixels and crops the rest by its conformance window, so the side rounded up to 64,
// and one block more for writers that pad past that.
qint64 largestCodedSide(qint64 stated);

// False when an item codes, or a canvas asks, more than that. False too when nothing can be
// vouched for: an HEVC item, grid or overlay without `ispe`; a parameter set or a box these come
// from that cannot be read, or past the caps on boxes, items and extents; items whose data and
// configurations take more than twice the file's size in bytes read and parsed, and a MiB (items
// made to share their data, to cost time). True for a file with no HEVC item, grid or overlay.
bool withinHeaders(qint64 fileSize, const Read &read);

} // namespace HeifCodedSize
