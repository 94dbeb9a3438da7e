#pragma once

#include "Tesmora/presentation/ThumbnailSource.h"

// Thumbnails from the image files themselves, decoded at the smallest size that covers the
// square (JPEG at a reduced DCT scale, HEIC from its embedded thumbnail when that is large
// enough) and cut to the centred square. Opaque pictures come as RGB32, others premultiplied,
// the formats that paint fastest.
class ImageThumbnailSource : public ThumbnailSource {
public:
    QImage thumbnail(const QString &filePath, int pixelSide) override;
};
