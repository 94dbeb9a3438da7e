#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// Image files made by the tests themselves.
class ImageFixtures {
public:
    // A picture whose top-left quadrant is red and the rest blue, so orientation shows.
    static QImage quadrants(int width, int height);

    // Qt's JPEG at quality 90, then, when `exifOrientation` is not 0, an EXIF block with that
    // orientation and an image description placed right after the start marker.
    static bool writeJpeg(const QString &path, const QImage &image, int exifOrientation = 0);
    // Any format Qt writes ("png", "webp").
    static bool writeWithQt(const QString &path, const QImage &image, const char *format);
    // HEVC-coded HEIF through libheif.
    static bool writeHeic(const QString &path, const QImage &image);

    // The marker bytes (0xE0 for APP0, 0xFE for a comment, ...) of a JPEG's segments before its
    // image data.
    static QList<int> jpegMarkers(const QByteArray &jpeg);

    // Whether the colour at (x, y) is near `expected` (JPEG and HEVC are lossy).
    static bool near(QRgb actual, QColor expected);
};
