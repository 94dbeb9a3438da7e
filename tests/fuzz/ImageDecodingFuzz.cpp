// Feeds outside bytes to the picture decoding of the upload, the row's thumbnail and the preview.
// The first byte chooses the size asked (bits 0-1: the longer side at 64, 200 or 2048 px, or the
// picture's own size) and bit 2 a HEIF's embedded thumbnail; the rest is the file. Qt's
// allocation limit is lowered to 16 MB, so the reduced readers meet their own bound often. A
// picture that comes back must be of the size asked: never longer than the side chosen.
//
// TESMORA_FUZZ_IMAGE=coded-size keeps the run on the reading of a HEIF's boxes that decides,
// before libheif decodes, whether its pictures code within their headers (the file is then read
// through a view of the bytes, and nothing is decoded); replaying decodes, which reads them too.

#include "Tesmora/platform/HeifCodedSize.h"
#include "Tesmora/platform/ImageDecoder.h"
#include "tests/fuzz/FuzzChoice.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool codedSizeOnly = fuzzChoice("TESMORA_FUZZ_IMAGE", { "coded-size" }) == 0;
    if (codedSizeOnly) {
        const auto *file = reinterpret_cast<const char *>(data + 1);
        const auto fileSize = qint64(size - 1);
        HeifCodedSize::withinHeaders(fileSize, [&](qint64 at, qint64 length, char *into) {
            // The reader never asks outside the file it was told of.
            if (at < 0 || length < 0 || at > fileSize || length > fileSize - at)
                std::abort();
            std::memcpy(into, file + at, size_t(length));
            return true;
        });
        return 0;
    }
    static const bool limited = [] {
        QImageReader::setAllocationLimit(16);
        return true;
    }();
    (void)limited;
    // One file for the whole run, removed at its end.
    static const struct Scratch {
        QString path = QDir::temp().filePath(QStringLiteral("tesmora-image-fuzz-%1").arg(QString::number(::getpid())));
        ~Scratch() { QFile::remove(path); }
    } scratch;
    const QString &path = scratch.path;
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
        std::abort();
    std::fclose(file);

    static const int sides[] = { 64, 200, 2048, 0 };
    const int side = sides[data[0] & 3];
    const ImageDecoder::Source source = (data[0] & 4) ? ImageDecoder::Source::thumbnailWhenLargeEnough
                                                      : ImageDecoder::Source::fullImage;
    const QImage image = ImageDecoder::decode(
        path, [side](QSize stored) { return side ? ImageDecoder::fitted(stored, side) : stored; }, source);
    if (!image.isNull() && side && qMax(image.width(), image.height()) > side)
        std::abort();
    return 0;
}
