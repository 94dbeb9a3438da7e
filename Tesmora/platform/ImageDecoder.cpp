#include "Tesmora/platform/ImageDecoder.h"

#include "Tesmora/platform/HeifBrand.h"
#include "Tesmora/platform/HeifCodedSize.h"
#include "Tesmora/platform/LocalPath.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QList>
#include <QTransform>

#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using HeifHandle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;

enum class Container { heif, webp, pngByRows, png, other, refused };

// What the first look at a file finds: which reader takes it and, for a PNG, the orientation its
// eXIf chunk states (1, as stored, without one).
struct Probe {
    Container container = Container::other;
    int orientation = 1;
};

quint32 bigEndian32(const char *bytes)
{
    return (quint32(uchar(bytes[0])) << 24) | (quint32(uchar(bytes[1])) << 16) | (quint32(uchar(bytes[2])) << 8)
        | quint32(uchar(bytes[3]));
}

// The Orientation tag (0x0112) of IFD0 in an EXIF block (a TIFF header, or one behind "Exif\0\0"
// as some writers put it in a WebP); 1 when the block states none that is valid.
int exifOrientation(QByteArrayView block)
{
    if (block.startsWith(QByteArrayView("Exif\0\0", 6)))
        block = block.sliced(6);
    if (block.size() < 8)
        return 1;
    const bool little = block.startsWith("II");
    if (!little && !block.startsWith("MM"))
        return 1;
    const auto u16 = [&](qsizetype at) {
        const quint32 a = uchar(block[at]);
        const quint32 b = uchar(block[at + 1]);
        return little ? (a | (b << 8)) : ((a << 8) | b);
    };
    const auto u32 = [&](qsizetype at) {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    };
    if (u16(2) != 42)
        return 1;
    const quint32 ifd = u32(4);
    if (ifd > quint32(block.size()) || block.size() - ifd < 2)
        return 1;
    const quint32 count = u16(ifd);
    for (quint32 i = 0; i < count; ++i) {
        const qint64 entry = qint64(ifd) + 2 + qint64(i) * 12;
        if (entry + 12 > block.size())
            break;
        // A SHORT, its value in the entry itself.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) >= 1) {
            const int value = int(u16(entry + 8));
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// The picture as it is meant to be seen, from its stored pixels and an EXIF orientation: mirrored
// or flipped first, then turned a quarter clockwise where the orientation turns it.
QImage upright(QImage image, int orientation)
{
    switch (orientation) {
    case 2: return std::move(image).mirrored(true, false);
    case 3: return std::move(image).mirrored(true, true);
    case 4: return std::move(image).mirrored(false, true);
    case 5: return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

// Walks a PNG's chunks by their headers alone. A chunk that claims more than what is left of the
// file is refused before any reader sees it: libpng allocates what an ancillary chunk claims
// before it finds the file too short (a gigabyte for a 57-byte file), and its own limit only
// warns. Only the image data may run past the end, as in a file cut short: libpng streams it and
// holds none of it. The eXIf chunk's orientation is taken on the way.
Probe walkPng(QFile &file, Container container)
{
    Probe probe { container, 1 };
    const int handle = file.handle();
    const qint64 size = file.size();
    qint64 at = 8;
    while (size - at >= 8) {
        // One call a chunk, at a few microseconds each: 7 ms for a 24-MP photograph's 4,000.
        char header[8];
        if (::pread(handle, header, 8, at) != 8)
            break;
        const qint64 length = bigEndian32(header);
        const QByteArrayView type(header + 4, 4);
        const qint64 left = size - at - 8;
        if (length > 0x7fffffff || (length + 4 > left && type != "IDAT"))
            return { Container::refused, 1 };
        if (type == "IEND" || length + 4 > left)
            break;
        if (type == "eXIf") {
            // IFD0 and its orientation lie near the start.
            QByteArray block(qsizetype(std::min<qint64>(length, 65536)), Qt::Uninitialized);
            if (::pread(handle, block.data(), size_t(block.size()), at + 8) == block.size())
                probe.orientation = exifOrientation(block);
        }
        at += 8 + length + 4;
    }
    return probe;
}

Probe probeOf(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(4096);
    if (HeifBrand::isHeif(head.constData(), head.size())) {
        // libheif sizes its decode by the coded picture, whatever the header says.
        const int handle = file.handle();
        const bool truthful = HeifCodedSize::withinHeaders(file.size(), [handle](qint64 at, qint64 length, char *into) {
            return ::pread(handle, into, size_t(length), at) == length;
        });
        return { truthful ? Container::heif : Container::refused, 1 };
    }
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return { Container::webp, 1 };
    if (!head.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    // The header chunk's bit depth and interlace method: Qt's reader holds the whole picture of
    // a 16-bit or an interlaced file.
    const bool byRows = head.mid(12, 4) == "IHDR" && head.size() > 28 && (head.at(24) == 16 || head.at(28) == 1);
    return walkPng(file, byRows ? Container::pngByRows : Container::png);
}

// `turned`: whether Qt's reader applies the file's orientation (JPEG, TIFF); for the formats
// whose orientation is ours to apply, it is told not to, so that it is never applied twice.
QImage readWithQt(const QString &filePath, const ImageDecoder::Sizing &sizing, bool turned = true)
{
    QImageReader reader(filePath);
    // The stored size is the one before the orientation is applied; the sizing treats both
    // sides alike, so its answer for the stored size is the upright answer turned.
    reader.setAutoTransform(turned);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const QSize target = sizing(stored);
        if (target != stored)
            reader.setScaledSize(target);
    }
    return reader.read();
}

// What a WebP's extended header names beside the picture: its ICC profile, as Qt's own WebP
// reader takes it (an invalid colour space without one), and the orientation of its EXIF chunk.
struct WebpExtras {
    QColorSpace space;
    int orientation = 1;
};

WebpExtras webpExtras(const uint8_t *data, size_t size)
{
    WebpExtras extras;
    const WebPData whole { data, size };
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&whole), WebPDemuxDelete);
    if (!demuxer)
        return extras;
    const uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        extras.space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char *>(chunk.chunk.bytes), qsizetype(chunk.chunk.size)));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
        extras.orientation = exifOrientation(
            QByteArrayView(reinterpret_cast<const char *>(chunk.chunk.bytes), qsizetype(chunk.chunk.size)));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return extras;
}

// Still WebP pictures through libwebp, which scales while it decodes, a few rows at a time: only
// the file's bytes and the result are held, where Qt's reader decodes the whole picture first
// and refuses any past its allocation limit (a 7000 x 5000 scan already). The result keeps that
// same limit as our own bound. Animations go to Qt's reader (their first frame), as before. The
// picture is given as stored, with the orientation its EXIF chunk states in `orientation`.
QImage readWithLibwebp(const QString &filePath, const ImageDecoder::Sizing &sizing, int &orientation)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Read, not mapped: a file cut short by another program while mapped would end the process.
    const QByteArray bytes = file.readAll();
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const size_t size = size_t(bytes.size());

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK)
        return {};
    const WebpExtras extras = webpExtras(data, size);
    orientation = extras.orientation;
    if (config.input.has_animation)
        return readWithQt(filePath, sizing, false);
    const QSize stored(config.input.width, config.input.height);
    const QSize target = sizing(stored);
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (target.isEmpty() || (limitBytes > 0 && qint64(target.width()) * target.height() * 4 > limitBytes))
        return {};
    QImage image(target, config.input.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};

    // The byte order of QImage's 32-bit pixels (0xAARRGGBB in a native word).
    config.output.colorspace = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? MODE_BGRA : MODE_ARGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = size_t(image.sizeInBytes());
    if (target != stored) {
        config.options.use_scaling = 1;
        config.options.scaled_width = target.width();
        config.options.scaled_height = target.height();
    }
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return {};
    image.setColorSpace(extras.space);
    return image;
}

// What the PNG reader keeps across libpng's long jump back on an error: only reached through
// a pointer that is set before it and never changed, so nothing it holds is lost.
struct PngRead {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool opaque = true;
    int passes = 1;
    std::vector<uchar> row;
    // A plain file's sums of one band of blocks, four channels each.
    std::vector<quint32> sums;
    // An interlaced file's sums of every block; the reduced picture is written over them.
    void *blockSums = nullptr;
    QImage reduced;
    QByteArray profile;
    double gamma = 0;

    ~PngRead()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(blockSums);
        if (file)
            std::fclose(file);
    }
};

// Sets libpng up for 8-bit RGBA rows and takes the file's colour description. False on error.
bool startPng(PngRead &read)
{
    if (setjmp(png_jmpbuf(read.png)))
        return false;
    png_init_io(read.png, read.file);
    // Skipped unread, as nothing here uses them: libpng would first allocate what one claims.
    static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0sPLT\0sCAL\0pCAL\0tIME\0hIST\0oFFs\0pHYs\0bKGD\0sBIT\0eXIf";
    png_set_keep_unknown_chunks(read.png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof(unused) / 5));
    png_read_info(read.png, read.info);
    const int colourType = png_get_color_type(read.png, read.info);
    read.opaque = !(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(read.png, read.info, PNG_INFO_tRNS);
    png_set_scale_16(read.png);
    png_set_expand(read.png);
    if (!(colourType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(read.png);
    png_set_filler(read.png, 0xff, PNG_FILLER_AFTER);
    // Seven passes for an Adam7 file, each row read once in each.
    read.passes = png_set_interlace_handling(read.png);
    png_read_update_info(read.png, read.info);
    // Rows are read into a buffer of four bytes a pixel.
    if (png_get_rowbytes(read.png, read.info) != size_t(png_get_image_width(read.png, read.info)) * 4)
        return false;
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(read.png, read.info, &name, nullptr, &profile, &profileLength))
        read.profile = QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));
    else if (!png_get_valid(read.png, read.info, PNG_INFO_sRGB))
        png_get_gAMA(read.png, read.info, &read.gamma);
    return true;
}

// The average of a block from its sums of four channels.
template <typename Sum> QRgb average(const Sum *sum, quint32 area)
{
    return qRgba(int((sum[0] + area / 2) / area), int((sum[1] + area / 2) / area), int((sum[2] + area / 2) / area),
        int((sum[3] + area / 2) / area));
}

// Reads every row and sums each square block of `factor` pixels (premultiplied, so transparent
// pixels lend no colour) into one pixel of the reduced picture, `columns` wide, in `sums` (zeroed,
// four a block). A plain file needs the sums of one band of blocks at a time, written into
// `read.reduced` as each band ends. An interlaced one delivers each row once a pass, only the
// pass's own pixels written into the row buffer, so it keeps the sums of every block
// (`read.blockSums`) to the end and then writes each average over the sums it comes from:
// `read.reduced` is made over that memory. A Sum must hold a block's sum of 255s. False on error.
template <typename Sum> bool readPngRows(PngRead &read, int factor, int columns, png_uint_32 bands, Sum *sums)
{
    if (setjmp(png_jmpbuf(read.png)))
        return false;
    const bool interlaced = read.passes > 1;
    const png_uint_32 height = png_get_image_height(read.png, read.info);
    const quint32 block = quint32(factor);
    const quint32 area = block * block;
    const quint32 used = quint32(columns) * block;
    const size_t bandSize = size_t(columns) * 4;
    read.row.assign(size_t(png_get_image_width(read.png, read.info)) * 4, 0);
    for (int pass = 0; pass < read.passes; ++pass) {
        const quint32 first = interlaced ? PNG_PASS_START_COL(pass) : 0;
        const quint32 step = interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(read.png, read.row.data(), nullptr);
            const png_uint_32 band = y / block;
            if (band >= bands || (interlaced && !PNG_ROW_IN_INTERLACE_PASS(y, pass)))
                continue;
            Sum *sum = interlaced ? sums + band * bandSize : sums;
            quint32 blockEnd = block;
            const uchar *pixel = read.row.data() + size_t(first) * 4;
            for (quint32 x = first; x < used; x += step, pixel += step * 4) {
                while (x >= blockEnd) {
                    blockEnd += block;
                    sum += 4;
                }
                const quint32 alpha = pixel[3];
                if (alpha == 255) {
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                } else {
                    sum[0] += (pixel[0] * alpha + 127) / 255;
                    sum[1] += (pixel[1] * alpha + 127) / 255;
                    sum[2] += (pixel[2] * alpha + 127) / 255;
                }
                sum[3] += alpha;
            }
            if (interlaced || y % block != block - 1)
                continue;
            auto *line = reinterpret_cast<QRgb *>(read.reduced.scanLine(int(band)));
            for (int x = 0; x < columns; ++x)
                line[x] = average(sums + size_t(x) * 4, area);
            std::fill_n(sums, bandSize, Sum(0));
        }
    }
    png_read_end(read.png, nullptr);
    if (interlaced) {
        // Each average lands at or before the sums it comes from, which are read first; copied
        // through bytes, as the memory holds both kinds.
        auto *bytes = reinterpret_cast<uchar *>(sums);
        const size_t pixels = size_t(columns) * bands;
        for (size_t i = 0; i < pixels; ++i) {
            Sum sum[4];
            std::memcpy(sum, bytes + i * sizeof(sum), sizeof(sum));
            const QRgb pixel = average(sum, area);
            std::memcpy(bytes + i * sizeof(pixel), &pixel, sizeof(pixel));
        }
        // Down to the picture's own size: it may be kept long after.
        if (void *shrunk = std::realloc(bytes, pixels * sizeof(QRgb)))
            bytes = static_cast<uchar *>(shrunk);
        read.blockSums = bytes;
        read.reduced = QImage(bytes, columns, int(bands), qsizetype(columns) * 4,
            read.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied, std::free, bytes);
        if (read.reduced.isNull())
            return false;
        read.blockSums = nullptr;
    }
    return true;
}

// 16-bit PNG (a scanner's 48-bit colour), which Qt's reader decodes whole at 8 bytes a pixel and
// so refuses past 16 megapixels, and interlaced PNG, which it decodes whole at any depth. Read a
// row at a time, each square block of pixels summed into one, then scaled smoothly to exactly the
// size asked for: only the reduced picture and its sums are held, each within Qt's allocation
// limit.
QImage readWithLibpng(const QString &filePath, const ImageDecoder::Sizing &sizing)
{
    const auto read = std::make_unique<PngRead>();
    read->file = std::fopen(QFile::encodeName(filePath).constData(), "rb");
    if (!read->file)
        return {};
    // Quiet: a damaged file simply gives nothing, as with Qt's readers.
    read->png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp png, png_const_charp) { png_longjmp(png, 1); },
        [](png_structp, png_const_charp) {});
    if (!read->png)
        return {};
    read->info = png_create_info_struct(read->png);
    if (!read->info || !startPng(*read))
        return {};
    const QSize stored(
        int(png_get_image_width(read->png, read->info)), int(png_get_image_height(read->png, read->info)));
    const QSize target = sizing(stored);
    if (stored.isEmpty() || target.isEmpty())
        return {};
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    const auto fits = [limitBytes](QSize size, qint64 bytesPerPixel = 4) {
        return limitBytes <= 0 || qint64(size.width()) * size.height() * bytesPerPixel <= limitBytes;
    };
    if (!fits(target))
        return {};
    const bool interlaced = read->passes > 1;
    // An interlaced file's sums, four a reduced pixel: 16 bits while a block's sum of 255s fits.
    const auto narrow = [interlaced](int factor) { return interlaced && factor * factor * 255 <= 0xffff; };
    const auto sumsFit = [&](QSize size, int factor) { return !interlaced || fits(size, narrow(factor) ? 8 : 16); };
    // The largest block that leaves at least the size asked for, or a larger one (its picture then
    // scaled up a little) where that or its sums would pass the limit: a 16-bit 8000-pixel scan
    // for a 4096-pixel preview. At most 4096, so that a block's sums stay within 32 bits.
    int factor = qBound(1, qMin(stored.width() / target.width(), stored.height() / target.height()), 4096);
    const auto reducedBy = [stored](int factor) { return QSize(stored.width() / factor, stored.height() / factor); };
    while (factor < 4096 && !(fits(reducedBy(factor)) && sumsFit(reducedBy(factor), factor)))
        ++factor;
    const QSize reduced = reducedBy(factor);
    if (reduced.isEmpty() || !fits(reduced) || !sumsFit(reduced, factor))
        return {};
    const auto columns = reduced.width();
    const auto bands = png_uint_32(reduced.height());
    bool ok = false;
    if (interlaced) {
        const size_t sumSize = narrow(factor) ? sizeof(quint16) : sizeof(quint32);
        read->blockSums = std::calloc(size_t(columns) * bands * 4, sumSize);
        ok = read->blockSums
            && (narrow(factor) ? readPngRows(*read, factor, columns, bands, static_cast<quint16 *>(read->blockSums))
                               : readPngRows(*read, factor, columns, bands, static_cast<quint32 *>(read->blockSums)));
    } else {
        read->reduced = QImage(reduced, read->opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        read->sums.assign(size_t(columns) * 4, 0);
        ok = !read->reduced.isNull() && readPngRows(*read, factor, columns, bands, read->sums.data());
    }
    if (!ok)
        return {};
    QImage image = std::move(read->reduced);
    if (!read->profile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(read->profile));
    else if (read->gamma > 0)
        image.setColorSpace(QColorSpace(QColorSpace::Primaries::SRgb, float(1.0 / read->gamma)));
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QSize handleSize(const heif_image_handle *handle)
{
    return { heif_image_handle_get_width(handle), heif_image_handle_get_height(handle) };
}

// The smallest embedded thumbnail that still gives `wanted`. Only one of the picture's own
// proportions (within a pixel): a thumbnail of another crop or turn would show something else.
HeifHandle thumbnailFor(const heif_image_handle *primary, QSize wanted)
{
    HeifHandle best(nullptr, heif_image_handle_release);
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    const QSize full = handleSize(primary);
    if (count <= 0 || full.isEmpty())
        return best;
    QList<heif_item_id> ids(count);
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    for (const heif_item_id id : ids) {
        heif_image_handle *raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &raw).code != heif_error_Ok)
            continue;
        HeifHandle candidate(raw, heif_image_handle_release);
        const QSize size = handleSize(raw);
        const double proportionalHeight = double(full.height()) * size.width() / full.width();
        if (size.width() < wanted.width() || size.height() < wanted.height()
            || std::abs(size.height() - proportionalHeight) > 1.0)
            continue;
        if (!best || size.width() < handleSize(best.get()).width())
            best = std::move(candidate);
    }
    return best;
}

QImage readWithLibheif(const QString &filePath, const ImageDecoder::Sizing &sizing, ImageDecoder::Source source)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context)
        return {};
    if (heif_context_read_from_file(context.get(), QFile::encodeName(filePath).constData(), nullptr).code
        != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    HeifHandle handle(rawHandle, heif_image_handle_release);
    if (source == ImageDecoder::Source::thumbnailWhenLargeEnough) {
        if (HeifHandle thumbnail = thumbnailFor(handle.get(), sizing(handleSize(handle.get()))))
            handle = std::move(thumbnail);
    }
    // libheif applies the rotation and mirroring of the file unless told otherwise.
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> decoded(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    const QImage view(plane, width, height, stride, QImage::Format_RGB888);
    const QSize target = sizing(view.size());
    // Both make a copy that outlives the decoded plane.
    if (target == view.size())
        return view.copy();
    return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QImage ImageDecoder::decode(const QString &path, const Sizing &sizing, Source source)
{
    const LocalPath::Readable readable(LocalPath::nativeOf(path));
    const QString &filePath = readable.path();
    if (filePath.isEmpty())
        return {};
    QImage image;
    Probe probe = probeOf(filePath);
    switch (probe.container) {
    case Container::heif: image = readWithLibheif(filePath, sizing, source); break;
    case Container::webp: image = readWithLibwebp(filePath, sizing, probe.orientation); break;
    case Container::pngByRows: image = readWithLibpng(filePath, sizing); break;
    case Container::png: image = readWithQt(filePath, sizing, false); break;
    case Container::other: image = readWithQt(filePath, sizing); break;
    case Container::refused: break;
    }
    if (image.isNull())
        return {};
    image = upright(std::move(image), probe.orientation);
    // Readers that cannot scale while decoding deliver the full size.
    const QSize target = sizing(image.size());
    if (target.isEmpty())
        return {};
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    return image;
}

QSize ImageDecoder::fitted(QSize size, double limit)
{
    const int longSide = qMax(size.width(), size.height());
    const int target = int(std::floor(limit));
    if (longSide <= target)
        return size;
    const double scale = double(target) / longSide;
    if (size.width() >= size.height())
        return { target, qMax(1, int(std::lround(size.height() * scale))) };
    return { qMax(1, int(std::lround(size.width() * scale))), target };
}

QSize ImageDecoder::covering(QSize size, int side)
{
    const int shortSide = qMin(size.width(), size.height());
    if (shortSide <= 0 || side <= 0)
        return {};
    const double scale = double(side) / shortSide;
    if (size.width() <= size.height())
        return { side, qMax(side, int(std::lround(size.height() * scale))) };
    return { qMax(side, int(std::lround(size.width() * scale))), side };
}
