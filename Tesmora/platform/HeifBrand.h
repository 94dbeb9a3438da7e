#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <libheif/heif.h>

#include <algorithm>
#include <iterator>

// Whether a file's first bytes are a HEIF's: the image decoder and the metadata reader ask the
// same question, so that a file whose metadata is read is also one whose picture is shown. An ISO
// media "ftyp" box naming, as its major brand or among its compatible ones, a brand of the
// pictures libheif reads; libheif's own answer is only "maybe" when the structural "mif1" comes
// first, as other writers put it. Whether such a file really decodes is then libheif's to say.
namespace HeifBrand {

inline bool isHeif(const char *data, qint64 size)
{
    if (size < 16 || QByteArrayView(data + 4, 4) != "ftyp")
        return false;
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(data), int(std::min<qint64>(size, 1 << 20)));
    if (kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported)
        return true;
    const quint32 boxSize = (quint32(uchar(data[0])) << 24) | (quint32(uchar(data[1])) << 16)
        | (quint32(uchar(data[2])) << 8) | quint32(uchar(data[3]));
    if (boxSize < 16)
        return false;
    static constexpr const char *kBrands[] = { "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1",
        "mif2", "msf1", "avif", "avis" };
    const auto isHeifBrand = [](QByteArrayView brand) {
        return std::any_of(std::begin(kBrands), std::end(kBrands), [&](const char *b) { return brand == b; });
    };
    if (isHeifBrand(QByteArrayView(data + 8, 4)))
        return true;
    // The compatible brands that the bytes given hold; a box longer than them is read as far as
    // they go.
    const qint64 end = std::min<qint64>(boxSize, size);
    for (qint64 at = 16; at + 4 <= end; at += 4) {
        if (isHeifBrand(QByteArrayView(data + at, 4)))
            return true;
    }
    return false;
}

} // namespace HeifBrand
