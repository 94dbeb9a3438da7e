// Feeds outside bytes to the in-place EXIF edits and to the reading that chooses exiftool's
// arguments. The first byte chooses the edit (the TIFF block itself, a JPEG, a HEIF file or a
// PNG's EXIF text), the arguments or the maker note's check, the second the request; the rest is the file. What an edit writes is edited
// once more, as a second save of the same file would, and read back as the writer checks it.

#include "Tesmora/engine/metadata/ExifBlockEdit.h"
#include "Tesmora/engine/metadata/ExiftoolWrite.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataReader.h"
#include "Tesmora/engine/metadata/PngExifEdit.h"
#include "tests/fuzz/FuzzChoice.h"

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using Edit = std::optional<QByteArray> (*)(const QByteArray &, const MetadataRequest &);

// The arguments read the file as the writer does when no edit takes it, for the formats it
// writes; they write nothing.
std::optional<QByteArray> exiftoolArguments(const QByteArray &file, const MetadataRequest &request)
{
    using Format = MetadataReader::Format;
    const Format format = MetadataReader::detectFormat(file.constData(), file.size());
    if (format == Format::jpeg || format == Format::png || format == Format::webp || format == Format::heif) {
        ExiftoolWrite::tagArguments(request, file, format);
        // As the writer asks before it lets an edit take the file.
        MetadataReader::exifHoldsIptcOrXmp(file, format);
        // As the writer reads the capture time before it chooses between the edits.
        MetadataReader::captureTime(file, format);
    }
    return std::nullopt;
}

// The check of exiftool's output against a block, here against the block as our edit leaves it
// (which keeps the note where it lies) and against itself.
std::optional<QByteArray> makerNoteCheck(const QByteArray &tiff, const MetadataRequest &request)
{
    ExifBlockEdit::holdsMakerNote(tiff);
    const std::optional<QByteArray> edited = ExifBlockEdit::apply(tiff, request);
    ExifBlockEdit::makerNoteKept(tiff, edited.value_or(tiff));
    ExifBlockEdit::makerNoteKept(tiff, tiff);
    return std::nullopt;
}

// The PNG's chunks read back as the check of a maker note reads them.
std::optional<QByteArray> pngEdit(const QByteArray &png, const MetadataRequest &request)
{
    std::optional<QByteArray> moved = PngExifEdit::fromRawProfile(png, request);
    PngExifEdit::exifBlock(moved.value_or(png));
    return moved;
}

constexpr Edit kEdits[] = { ExifBlockEdit::apply, JpegExifEdit::apply, HeifExifEdit::apply, exiftoolArguments,
    pngEdit, makerNoteCheck };
constexpr int kEditCount = int(sizeof kEdits / sizeof kEdits[0]);

// Bits 0-1: no date, a date, removing the date, or both (removing wins); bits 2-3 the same for
// the position, in either hemisphere; bit 4: a date text of the wrong length; bit 5: the date
// keeps a camera's offset and sub-seconds.
MetadataRequest requestFor(uint8_t bits)
{
    MetadataRequest request;
    if (bits & 1)
        request.dateText = (bits & 16) ? QStringLiteral("2001:02:03 04:05") : QStringLiteral("2001:02:03 04:05:06");
    if (bits & 32) {
        request.offsetText = QStringLiteral("+05:45");
        request.subSecondsText = QStringLiteral("123");
    }
    request.removeDate = bits & 2;
    switch ((bits >> 2) & 3) {
    case 1: request.position = MetadataWriter::Coordinates { 48.8566, 2.3522 }; break;
    case 2: request.removeLocation = true; break;
    case 3: request.position = MetadataWriter::Coordinates { -33.8568, -151.2153 }; break;
    default: break;
    }
    return request;
}

// TESMORA_FUZZ_EDIT=tiff|jpeg|heif|exiftool|png|makernote keeps a fuzzing run on one edit; inputs for the others are
// skipped, so they add nothing to the run's corpus.
int onlyEdit()
{
    static const int only = fuzzChoice("TESMORA_FUZZ_EDIT", { "tiff", "jpeg", "heif", "exiftool", "png", "makernote" });
    return only;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the application starts: the XMP toolkit set up once, the library's messages off.
    static const bool initialized = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return Exiv2::XmpParser::initialize();
    }();
    (void)initialized;
    if (size < 2)
        return 0;
    const int edit = data[0] % kEditCount;
    if (onlyEdit() >= 0 && edit != onlyEdit())
        return -1;
    const MetadataRequest request = requestFor(data[1]);
    const QByteArray file(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::optional<QByteArray> edited = kEdits[edit](file, request);
    if (edited)
        kEdits[edit](*edited, request);
    // The writer's check before the rename reads what exiftool wrote too: outside bytes.
    using Format = MetadataReader::Format;
    const Format format = MetadataReader::detectFormat(file.constData(), file.size());
    if (format == Format::jpeg || format == Format::png || format == Format::webp || format == Format::heif) {
        MetadataReader::holds(file, format, request);
        if (edited && (edit == 1 || edit == 2)) {
            const bool held = MetadataReader::holds(*edited, format, request);
            // What the JPEG edit wrote holds what it was asked, or the writer would refuse it. (A
            // hostile HEIF the edit takes need not be found again: it is then refused.)
            if (edit == 1 && format == Format::jpeg && !held)
                std::abort();
        }
    }
    return 0;
}
