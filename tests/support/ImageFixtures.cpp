/*
 * Makes test pictures, encodes them as JPEG, PNG, WebP or HEIC, and reads the results back.
 * `write` is the plain route for the four kinds: libheif for HEIC, otherwise Qt's writer and then
 * Exiv2 for the metadata. The format-specific writers reach what that route does not, such as
 * 16-bit PNG, HEIC thumbnails or ICC profiles in WebP, and some helpers place their bytes by hand.
 * To check a file, `decode` returns its pixels and the `exiftool` functions run that program on
 * it.
 */
#include "tests/support/ImageFixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

const char *ImageFixtures::name(Kind kind)
{
    switch (kind) {
    case Kind::jpeg: return "jpeg";
    case Kind::png: return "png";
    case Kind::webp: return "webp";
    case Kind::heic: return "heic";
    }
    return "";
}

QImage ImageFixtures::picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red grows to the right and green downwards, while blue varies with both; at x = 3, y = 1 it
    // is (3 ^ 1) * 37 = 74. The picture depends only on its size, so two calls give equal pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) * 37) & 0xff));
    return image;
}

using HeifImage = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

static HeifImage heifImage(const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_image *image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
        != heif_error_Ok)
        return { nullptr, heif_image_release };
    HeifImage owned(image, heif_image_release);
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because both sides may pad their rows: QImage aligns to 4 bytes, so 5
    // pixels take 15 bytes in a line of 16.
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    return owned;
}

// `exifBlock`, when given, is the Exif item's TIFF block as it is, in place of `exif`.
static bool encodeHeic(const QString &path, const QImage &source, const Exiv2::ExifData &exif,
    const Exiv2::XmpData &xmp, const QImage &thumbnail = {}, const ImageFixtures::HeicOptions &options = {},
    const QByteArray &exifBlock = {})
{
    heif_context *context = heif_context_alloc();
    // The guards run in reverse order on return, so the context is freed after the handle, the
    // options and the encoder.
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        return false;
    const auto releaseEncoder = qScopeGuard([&] { heif_encoder_release(encoder); });
    heif_encoder_set_lossy_quality(encoder, 80);
    if (options.chroma444 && heif_encoder_set_parameter_string(encoder, "chroma", "444").code != heif_error_Ok)
        return false;

    const HeifImage image = heifImage(source);
    if (!image)
        return false;
    heif_encoding_options *encoding = heif_encoding_options_alloc();
    const auto freeEncoding = qScopeGuard([&] { heif_encoding_options_free(encoding); });
    // libheif numbers its orientations 1 to 8 like the Exif tag, so a cast is enough.
    encoding->image_orientation = heif_orientation(options.orientation);
    heif_image_handle *handle = nullptr;
    if (heif_context_encode_image(context, image.get(), encoder, encoding, &handle).code != heif_error_Ok)
        return false;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    if (!thumbnail.isNull()) {
        // libheif scales the thumbnail down into the box itself, and only from a larger picture.
        const HeifImage larger = heifImage(thumbnail.scaled(thumbnail.size() * 2));
        if (!larger)
            return false;
        // The box bounds the longer side: an 80 x 60 thumbnail is doubled to 160 x 120, then
        // scaled back into a box of 80.
        const int box = qMax(thumbnail.width(), thumbnail.height());
        heif_image_handle *thumbnailHandle = nullptr;
        const heif_error error =
            heif_context_encode_thumbnail(context, larger.get(), handle, encoder, nullptr, box, &thumbnailHandle);
        // libheif may succeed without making a thumbnail, which shows only in the null handle.
        if (error.code != heif_error_Ok || !thumbnailHandle)
            return false;
        heif_image_handle_release(thumbnailHandle);
    }
    if (!exifBlock.isEmpty()) {
        if (heif_context_add_exif_metadata(context, handle, exifBlock.constData(), int(exifBlock.size())).code
            != heif_error_Ok)
            return false;
    } else if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        if (heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size())).code != heif_error_Ok)
            return false;
    }
    if (!xmp.empty()) {
        std::string packet;
        Exiv2::XmpParser::encode(packet, xmp);
        if (heif_context_add_XMP_metadata(context, handle, packet.data(), int(packet.size())).code != heif_error_Ok)
            return false;
    }
    return heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
}

bool ImageFixtures::write(const QString &path, Kind kind, const Exiv2::ExifData &exif, const Exiv2::XmpData &xmp)
{
    if (kind == Kind::heic)
        return encodeHeic(path, picture(), exif, xmp);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, name(kind));
    writer.setQuality(kind == Kind::webp ? 100 : 90);
    if (!writer.write(picture()) || !writeAll(path, bytes))
        return false;
    if (exif.empty() && xmp.empty())
        return true;
    try {
        // Exiv2 works on the file in place, so the picture must be on disk by now. Reading first
        // lets it keep what the two setters do not replace.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        image->readMetadata();
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

QByteArray ImageFixtures::gif()
{
    return QByteArray::fromHex(
        "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
}

// Null if reading or decoding fails. libheif applies the file's rotation and mirroring by default
// and converts to 8-bit RGB here, so alpha is not returned.
static QImage decodeHeic(const QString &path)
{
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    heif_image_handle *handle = nullptr;
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok
        || heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return {};
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    heif_image *image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
        != heif_error_Ok)
        return {};
    const auto releaseImage = qScopeGuard([&] { heif_image_release(image); });
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    QImage decoded(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        memcpy(decoded.scanLine(y), plane + y * stride, size_t(width) * 3);
    return decoded;
}

QImage ImageFixtures::decode(const QString &path)
{
    // A HEIF file is told by "ftyp" at byte 4, and the rest by their content as well, so the
    // file's extension does not matter.
    const QByteArray head = readAll(path).left(12);
    if (head.mid(4, 4) == "ftyp")
        return decodeHeic(path);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Returns exiftool's JSON object for one file, with values unformatted (`-n`) and tags behind
// their group, as in "IFD0:Orientation". The object is empty if the program is absent, takes over
// a minute or prints no usable JSON.
QJsonObject ImageFixtures::exiftoolTags(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-G1"), QStringLiteral("-a"), QStringLiteral("--"),
            path });
    if (!process.waitForFinished(60000))
        return {};
    const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

// One list per file that exiftool reports, empty for a file without warnings. An empty result as a
// whole means that the run failed or that its output held no files.
QList<QStringList> ImageFixtures::exiftoolValidationWarnings(const QStringList &paths)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        QStringList { QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1:4"), QStringLiteral("-validate"),
            QStringLiteral("-warning"), QStringLiteral("--") }
            + paths);
    if (!process.waitForFinished(120000))
        return {};
    QList<QStringList> found;
    for (const QJsonValue &file : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        const QJsonObject tags = file.toObject();
        QStringList warnings;
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            // Keys carry group and copy number, as in "ExifTool:Copy1:Warning", so only the part
            // after the last colon is compared.
            if (it.key().section(u':', -1) == QLatin1String("Warning"))
                warnings << it.value().toString();
        }
        // Sorted, so that two files' warnings compare equal whatever their order in the output.
        warnings.sort();
        found << warnings;
    }
    return found;
}

QList<QJsonObject> ImageFixtures::exiftoolAllTags(const QStringList &paths)
{
    QProcess process;
    // -G1:4 numbers repeated tags ("IFD1:Copy1:Make"), so none hides another; -b gives
    // binary values (previews, maker-note blocks) whole, base64-coded.
    process.start(QStringLiteral("exiftool"),
        QStringList { QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1:4"), QStringLiteral("-n"),
            QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("--") }
            + paths);
    if (!process.waitForFinished(120000))
        return {};
    QList<QJsonObject> tags;
    for (const QJsonValue &value : QJsonDocument::fromJson(process.readAllStandardOutput()).array())
        tags.append(value.toObject());
    // exiftool leaves out a file it cannot find, which would shift the objects after it. Callers
    // match objects to paths by position, so a short result is dropped whole.
    return tags.size() == paths.size() ? tags : QList<QJsonObject>();
}

QByteArray ImageFixtures::readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ImageFixtures::writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Blue with the top left quarter red, so a turn or a flip shows: at 100 x 60 red covers 50 x 30,
// and a quarter turn clockwise moves it to the top right.
QImage ImageFixtures::quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    return image;
}

bool ImageFixtures::writeWithQt(const QString &path, const QImage &image, const char *format)
{
    QImageWriter writer(path, format);
    writer.setQuality(90);
    return writer.write(image);
}

QByteArray ImageFixtures::jpegBytes()
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture().save(&buffer, "JPEG", 90);
    return jpeg;
}

// Writes the picture with Qt and, unless the orientation is 0, splices an Exif segment into the
// finished file. The orientation is stored unchecked, so values outside 1 to 8 can be written too.
bool ImageFixtures::writeJpeg(const QString &path, const QImage &image, int exifOrientation)
{
    if (!writeWithQt(path, image, "jpeg"))
        return false;
    if (exifOrientation == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray jpeg = file.readAll();
    file.close();

    // Big-endian TIFF with one IFD: Orientation (0x0112, SHORT) and ImageDescription (0x010E).
    const QByteArray description("GPS 48.85 2.35 secret\0", 22);
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    auto u16 = [&](int v) { tiff.append(char((v >> 8) & 0xff)).append(char(v & 0xff)); };
    auto u32 = [&](int v) {
        u16((v >> 16) & 0xffff);
        u16(v & 0xffff);
    };
    u16(2);
    u16(0x010E);
    u16(2);
    u32(int(description.size()));
    // Text longer than 4 bytes lies outside its entry: header, entry count, two entries and the
    // next-IFD field make 8 + 2 + 24 + 4 = 38.
    u32(8 + 2 + 2 * 12 + 4);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(exifOrientation);
    u16(0);
    u32(0);
    tiff.append(description);
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    QByteArray segment("\xff\xe1", 2);
    // The length counts its own 2 bytes but not the marker: 6 bytes of "Exif" header, 38 of TIFF
    // and 22 of text make 66, so 68 is stored.
    const int length = int(app1.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);
    // Behind the 2-byte start-of-image marker, ahead of the segments Qt wrote.
    jpeg.insert(2, segment);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(jpeg) == jpeg.size();
}

// Writes PNG through libpng directly, with optional interlacing, colour key and Exif chunk. Depth,
// alpha and ICC profile follow from the image itself. On failure a partial file may remain.
bool ImageFixtures::writePng(const QString &path, const QImage &image, const PngOptions &options)
{
    const bool deep = image.depth() == 64;
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                                     : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888));
    const QByteArray profile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const auto closeFile = qScopeGuard([file] { std::fclose(file); });
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const auto destroy = qScopeGuard([&png, &info] { png_destroy_write_struct(&png, &info); });
    if (!info)
        return false;
    // Made before `setjmp`: libpng reports an error by jumping back there, and a jump must not
    // skip a destructor.
    std::vector<png_bytep> rows(size_t(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels.constScanLine(y));
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), deep ? 16 : 8,
        alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
        options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!profile.isEmpty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE,
            reinterpret_cast<png_const_bytep>(profile.constData()), png_uint_32(profile.size()));
    if (!options.exif.isEmpty())
        png_set_eXIf_1(png, info, png_uint_32(options.exif.size()),
            reinterpret_cast<png_bytep>(const_cast<char *>(options.exif.constData())));
    if (options.transparent && !alpha) {
        // The key must equal the stored samples exactly, so an 8-bit colour is widened for 16-bit
        // images: 255 * 257 = 65535.
        const int scale = deep ? 257 : 1;
        png_color_16 key {};
        key.red = png_uint_16(options.transparent->red() * scale);
        key.green = png_uint_16(options.transparent->green() * scale);
        key.blue = png_uint_16(options.transparent->blue() * scale);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // The header chunks go first; the transforms below are set after them and act on the rows
    // only.
    png_write_info(png, info);
    // Qt's 64-bit formats keep native 16-bit words; PNG stores them big-endian. The RGBX64 filler
    // word is dropped.
    if (deep && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_swap(png);
    if (deep && !alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

bool ImageFixtures::writeInterlacedPng(const QString &path, const QImage &image)
{
    PngOptions options;
    options.interlaced = true;
    return writePng(path, image, options);
}

// A whole TIFF block of 26 bytes in either byte order: 8 of header, 2 of entry count, 12 of entry
// and 4 for the next IFD.
QByteArray ImageFixtures::exifOrientationBlock(int orientation, bool littleEndian)
{
    QByteArray tiff;
    const auto u16 = [&](int v) {
        const char high = char((v >> 8) & 0xff);
        const char low = char(v & 0xff);
        tiff.append(littleEndian ? low : high).append(littleEndian ? high : low);
    };
    const auto u32 = [&](int v) {
        u16(littleEndian ? v & 0xffff : (v >> 16) & 0xffff);
        u16(littleEndian ? (v >> 16) & 0xffff : v & 0xffff);
    };
    tiff.append(littleEndian ? "II" : "MM");
    u16(42);
    u32(8);
    // One entry: Orientation, SHORT, one value, in the entry; then no next IFD.
    u16(1);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);
    return tiff;
}

// Length, type, data and checksum. The length counts the data alone, while the CRC covers type and
// data: the 13 bytes of IHDR make a chunk of 25.
static QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    const auto u32 = [&chunk](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.append(char((v >> shift) & 0xff));
    };
    u32(quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    u32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    return chunk;
}

// A signature and a whole IHDR, then a chunk that claims 0x3fffffff bytes, of which only 16 follow
// before the data ends. A reader that allocates by the claim asks for about 1 GiB.
QByteArray ImageFixtures::pngClaimingHugeChunk(const char *type, int bitDepth)
{
    // 64 x 64 RGB, no interlace.
    const QByteArray header = QByteArray::fromHex("0000004000000040") + char(bitDepth) + QByteArray("\x02\0\0\0", 4);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    png += QByteArray::fromHex("3fffffff") + QByteArray(type, 4) + QByteArray("key\0some text\0\0\0", 16);
    return png;
}

// Overwrites bytes 8 to 11 and leaves the box size as it is. Input without a leading "ftyp" comes
// back unchanged; `brand` must hold at least 4 characters.
QByteArray ImageFixtures::withMajorBrand(QByteArray heif, const char *brand)
{
    if (heif.size() >= 12 && heif.mid(4, 4) == "ftyp")
        heif.replace(8, 4, QByteArray(brand, 4));
    return heif;
}

QByteArray ImageFixtures::withBrands(QByteArray heif, const char *major, const QList<const char *> &compatible)
{
    if (heif.size() < 16 || heif.mid(4, 4) != "ftyp")
        return {};
    const qsizetype boxSize = qsizetype(quint32(uchar(heif[0])) << 24 | quint32(uchar(heif[1])) << 16
        | quint32(uchar(heif[2])) << 8 | quint32(uchar(heif[3])));
    // The brands are replaced in place, so their number must match the box: 8 bytes of header, 4
    // each of major brand and version, then 4 a brand. A box of 24 takes exactly two.
    if (boxSize > heif.size() || boxSize != 16 + 4 * compatible.size())
        return {};
    heif.replace(8, 4, QByteArray(major, 4));
    for (qsizetype i = 0; i < compatible.size(); ++i)
        heif.replace(16 + 4 * i, 4, QByteArray(compatible[i], 4));
    return heif;
}

// Encodes with libwebp into memory, then wraps the result with the mux library if there is a
// profile or an Exif block. Alpha survives only in lossless files; lossy ones are written opaque.
// `path` is not touched until all of this has worked.
bool ImageFixtures::writeWebp(
    const QString &path, const QImage &image, bool lossless, const QByteArray &iccProfile, const QByteArray &exif)
{
    const bool alpha = lossless && image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_PHOTO, 85) || !WebPPictureInit(&picture))
        return false;
    config.method = 0;
    config.lossless = lossless ? 1 : 0;
    // Lossless coding works on ARGB samples; otherwise the import below converts to YUV. This flag
    // and the sides must be set before it.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = pixels.width();
    picture.height = pixels.height();
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    // Qt's 32-bit pixels lie in memory as B, G, R, A on little-endian machines; the BGRX variant
    // ignores the fourth byte.
    const auto import = alpha ? WebPPictureImportBGRA : WebPPictureImportBGRX;
    const bool encoded =
        import(&picture, pixels.constBits(), int(pixels.bytesPerLine())) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    QByteArray bytes;
    if (encoded)
        bytes = QByteArray(reinterpret_cast<const char *>(memory.mem), qsizetype(memory.size));
    WebPMemoryWriterClear(&memory);
    if (!encoded)
        return false;
    if (!iccProfile.isEmpty() || !exif.isEmpty()) {
        std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(nullptr, WebPMuxDelete);
        const WebPData still { reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()) };
        // The 1 makes the mux copy the data, so it does not depend on `bytes` afterwards.
        mux.reset(WebPMuxCreate(&still, 1));
        const WebPData profile { reinterpret_cast<const uint8_t *>(iccProfile.constData()), size_t(iccProfile.size()) };
        const WebPData block { reinterpret_cast<const uint8_t *>(exif.constData()), size_t(exif.size()) };
        WebPData assembled;
        WebPDataInit(&assembled);
        if (!mux || (!iccProfile.isEmpty() && WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1) != WEBP_MUX_OK)
            || (!exif.isEmpty() && WebPMuxSetChunk(mux.get(), "EXIF", &block, 1) != WEBP_MUX_OK)
            || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
            return false;
        bytes = QByteArray(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
        WebPDataClear(&assembled);
    }
    return writeAll(path, bytes);
}

bool ImageFixtures::writeHeic(
    const QString &path, const QImage &image, const QImage &thumbnail, const Exiv2::ExifData &exif)
{
    return encodeHeic(path, image, exif, {}, thumbnail);
}

bool ImageFixtures::writeHeic(const QString &path, const QImage &image, const HeicOptions &options)
{
    return encodeHeic(path, image, {}, {}, {}, options);
}

// The block skips Exiv2's encoder, so its byte order and any irregularity are kept. An empty one
// leaves the file without Exif.
bool ImageFixtures::writeHeicWithExifBlock(const QString &path, const QImage &image, const QByteArray &tiff)
{
    return encodeHeic(path, image, {}, {}, {}, {}, tiff);
}

// Lists the markers after start-of-image, up to and including start-of-scan (0xda), behind which
// compressed data follows. The length counts its own 2 bytes but not the marker: a segment at 2
// with length 68 puts the next at 72. A missing 0xff or the end of the data also stops it.
QList<int> ImageFixtures::jpegMarkers(const QByteArray &jpeg)
{
    QList<int> markers;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        markers.append(marker);
        if (marker == 0xda)
            break;
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        at += 2 + length;
    }
    return markers;
}

// Leaves room for lossy coding: each channel may be off by up to 39, so 216 passes for 255 and 215
// does not. Alpha is ignored.
bool ImageFixtures::near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) < 40 && std::abs(qGreen(actual) - expected.green()) < 40
        && std::abs(qBlue(actual) - expected.blue()) < 40;
}
