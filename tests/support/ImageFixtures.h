#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <exiv2/exiv2.hpp>

// Builds small image files for the metadata tests and reads them back through independent
// tools (Qt's and libheif's decoders, exiftool).
struct ImageFixtures {
    enum class Kind { jpeg, png, webp, heic };

    static const char *name(Kind kind);

    // A patterned picture, so that any re-encoding would change its pixels.
    static QImage picture(int width = 96, int height = 64);

    // Writes a picture of the kind to path with the given EXIF and XMP; false on failure.
    static bool write(const QString &path, Kind kind, const Exiv2::ExifData &exif = {}, const Exiv2::XmpData &xmp = {});

    // A valid one-pixel GIF.
    static QByteArray gif();

    // The decoded pixels, whatever the file's name says it is; a null image when unreadable.
    static QImage decode(const QString &path);

    // exiftool's reading of every tag (numbers unformatted, keys "Group:Tag"); empty on failure.
    static QJsonObject exiftoolTags(const QString &path);

    static QByteArray readAll(const QString &path);
    static bool writeAll(const QString &path, const QByteArray &bytes);
};
