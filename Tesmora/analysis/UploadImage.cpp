/*
 * Decides which bytes and which MIME type are uploaded for an image file. make tries the cheapest
 * acceptable result in order: a downscaled JPEG if asked for, the original file if its format is
 * accepted, a full-size conversion, and finally the original file regardless. The format is
 * sniffed from the first bytes of the file, and the name counts only when sniffing finds nothing.
 */
#include "Tesmora/analysis/UploadImage.h"

#include "Tesmora/analysis/ImageResizer.h"
#include "Tesmora/analysis/TransportError.h"
#include "Tesmora/platform/HeifBrand.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Enough for an ISO media file's "ftyp" box with a dozen compatible brands.
constexpr qint64 kHeadBytes = 256;

std::optional<QString> heifMimeType(QByteArrayView head)
{
    const QList<QByteArrayView> brands = HeifBrand::brandsOf(head);
    // HEVC-coded first: an iPhone's HEIC also names "mif1", an AVIF may name "miaf".
    if (HeifBrand::namesAny(brands, HeifBrand::kHevc))
        return QStringLiteral("image/heic");
    if (HeifBrand::namesAny(brands, HeifBrand::kAv1))
        return QStringLiteral("image/avif");
    if (HeifBrand::namesAny(brands, HeifBrand::kStructural))
        return QStringLiteral("image/heif");
    return std::nullopt;
}

std::optional<QByteArray> readHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray head = file.read(kHeadBytes);
    // read() returns an empty array both for an empty file and for a failure, so the error state
    // has to tell them apart. A file shorter than kHeadBytes simply gives a shorter head.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return head;
}

} // namespace

std::optional<QString> UploadImage::mimeTypeOf(QByteArrayView head)
{
    if (head.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    // Bytes 4 to 7 hold the RIFF chunk size and are skipped. The length test must come first,
    // because sliced(8, 4) requires at least 12 bytes.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    return heifMimeType(head);
}

QString UploadImage::mimeTypeForName(const QString &fileName)
{
    // suffix() is the part after the last dot, so "scan.final.PNG" is compared as "png".
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("heic"))
        return QStringLiteral("image/heic");
    if (extension == QLatin1String("heif"))
        return QStringLiteral("image/heif");
    return QStringLiteral("image/jpeg");
}

std::optional<UploadImage> UploadImage::make(
    const QString &path, const QString &fileName, bool reduceSize, double maxDimension, const QStringList &accepted)
{
    if (reduceSize) {
        if (std::optional<QByteArray> jpeg = ImageResizer::resizeImage(path, maxDimension))
            return UploadImage { std::move(*jpeg), QStringLiteral("image/jpeg") };
    }
    const std::optional<QByteArray> head = readHead(path);
    if (!head)
        return std::nullopt;
    const std::optional<QString> sniffed = mimeTypeOf(*head);
    // A failed downscale already showed that the picture cannot be decoded here.
    if (!reduceSize && !(sniffed && accepted.contains(*sniffed))) {
        // Reached for an unknown format or one outside `accepted`. If the conversion fails too,
        // control falls through to the raw upload below.
        if (std::optional<ImageResizer::Encoded> full = ImageResizer::convertImage(path))
            return UploadImage { std::move(full->bytes), full->mimeType };
    }
    std::optional<QByteArray> bytes = readImageFile(path);
    if (!bytes)
        return std::nullopt;
    // The sniffed type wins over the extension: HEIC bytes named "photo.jpg" are labelled
    // "image/heic".
    return UploadImage { std::move(*bytes), sniffed.value_or(mimeTypeForName(fileName)) };
}
