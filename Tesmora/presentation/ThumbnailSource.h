#pragma once

#include <QImage>
#include <QString>

// Makes the square thumbnail of one image file. Blocking: the thumbnail loader calls it on its
// worker threads, several at a time, so implementations must be safe to call concurrently.
class ThumbnailSource {
public:
    virtual ~ThumbnailSource() = default;
    // The picture upright, filling a square of `pixelSide` device pixels (centred, the overhang
    // cut off); a null image when the file cannot be read.
    virtual QImage thumbnail(const QString &filePath, int pixelSide) = 0;
};
