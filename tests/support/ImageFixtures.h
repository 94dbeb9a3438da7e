#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <exiv2/exiv2.hpp>

#include <optional>

// Image files made by the tests themselves, and independent readings of them (Qt's and
// libheif's decoders, exiftool).
struct ImageFixtures {
    enum class Kind { jpeg, png, webp, heic };

    static const char *name(Kind kind);

    // A patterned picture, so that any re-encoding would change its pixels.
    static QImage picture(int width = 96, int height = 64);
    // A picture whose top-left quadrant is red and the rest blue, so orientation shows.
    static QImage quadrants(int width, int height);

    // Writes a picture of the kind to path with the given EXIF and XMP; false on failure.
    static bool write(const QString &path, Kind kind, const Exiv2::ExifData &exif = {}, const Exiv2::XmpData &xmp = {});
    // Qt's JPEG at quality 90, then, when `exifOrientation` is not 0, an EXIF block with that
    // orientation and an image description placed right after the start marker.
    static bool writeJpeg(const QString &path, const QImage &image, int exifOrientation = 0);
    // Qt's JPEG of `picture()` at quality 90, in memory.
    static QByteArray jpegBytes();
    // Any format Qt writes ("png", "webp").
    static bool writeWithQt(const QString &path, const QImage &image, const char *format);
    // A still WebP through libwebp at its fastest method (large pictures in seconds): lossy, or
    // lossless keeping the alpha channel; `iccProfile`, when given, in an ICCP chunk, and `exif`
    // in an EXIF chunk.
    static bool writeWebp(const QString &path, const QImage &image, bool lossless = false,
        const QByteArray &iccProfile = {}, const QByteArray &exif = {});
    struct PngOptions {
        bool interlaced = false;
        // An eXIf chunk's content, before the image data.
        QByteArray exif;
        // A tRNS colour key: pixels of this colour (of an RGB picture, no alpha) are transparent.
        std::optional<QColor> transparent;
    };
    // A PNG through libpng, at its fastest compression: 16 bits a channel for a 64-bit format,
    // else 8; RGBA when the picture has alpha, else RGB; its colour space, when valid, in an iCCP
    // chunk.
    static bool writePng(const QString &path, const QImage &image, const PngOptions &options);
    // The same, interlaced (Adam7).
    static bool writeInterlacedPng(const QString &path, const QImage &image);
    // A TIFF header and one IFD holding only an Orientation, as EXIF blocks are: big-endian, or
    // little-endian ("II").
    static QByteArray exifOrientationBlock(int orientation, bool littleEndian = false);
    // A PNG of 57 bytes whose chunk of the given type, after the header chunk, claims 0x3fffffff
    // bytes (as in libpng's collection of crashers); 8 or 16 bits a channel.
    static QByteArray pngClaimingHugeChunk(const char *type, int bitDepth = 8);
    // A HEIF file's bytes with its major brand (the first brand of its "ftyp" box) replaced.
    static QByteArray withMajorBrand(QByteArray heif, const char *brand);
    // The same with every brand replaced: the major one, then the compatible ones in order. There
    // must be as many as the box holds, so that nothing behind it moves; empty otherwise.
    static QByteArray withBrands(QByteArray heif, const char *major, const QList<const char *> &compatible);
    // HEVC-coded HEIF through libheif; `thumbnail`, when given, embedded as its thumbnail as it
    // is, and `exif` as its Exif block.
    static bool writeHeic(
        const QString &path, const QImage &image, const QImage &thumbnail = {}, const Exiv2::ExifData &exif = {});
    struct HeicOptions {
        // An EXIF orientation (1 to 8) that libheif keeps as "irot" and "imir" around the stored
        // picture: it is shown so turned.
        int orientation = 1;
        // Chroma at full resolution (chroma_format_idc 3) instead of 4:2:0.
        bool chroma444 = false;
    };
    static bool writeHeic(const QString &path, const QImage &image, const HeicOptions &options);
    // The same with `tiff`, an EXIF block laid out by hand, as its Exif block as it is.
    static bool writeHeicWithExifBlock(const QString &path, const QImage &image, const QByteArray &tiff);

    // A valid one-pixel GIF.
    static QByteArray gif();

    // The decoded pixels, whatever the file's name says it is; a null image when unreadable.
    static QImage decode(const QString &path);

    // exiftool's reading of every tag (numbers unformatted, keys "Group:Tag"); empty on failure.
    static QJsonObject exiftoolTags(const QString &path);

    // exiftool's reading of every tag of each file, in one run, maker notes and unknown tags
    // included (keys "Group:Tag", "Group:CopyN:Tag" for repeats); empty on failure.
    static QList<QJsonObject> exiftoolAllTags(const QStringList &paths);

    // exiftool's validation warnings ("-validate -warning") of each file, sorted, in one run;
    // empty on failure.
    static QList<QStringList> exiftoolValidationWarnings(const QStringList &paths);

    // The marker bytes (0xE0 for APP0, 0xFE for a comment, ...) of a JPEG's segments before its
    // image data.
    static QList<int> jpegMarkers(const QByteArray &jpeg);

    // Whether the colour at (x, y) is near `expected` (JPEG and HEVC are lossy).
    static bool near(QRgb actual, QColor expected);

    static QByteArray readAll(const QString &path);
    static bool writeAll(const QString &path, const QByteArray &bytes);
};
