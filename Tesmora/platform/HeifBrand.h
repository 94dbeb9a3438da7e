#pragma once

#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <libheif/heif.h>

#include <algorithm>
#include <initializer_list>

// Whether a file's first bytes are a HEIF's: the image decoder, the metadata reader and the
// upload's MIME type ask the same question, so that a file whose metadata is read is also one
// whose picture is shown and sent. An ISO media "ftyp" box naming, as its major brand or among its
// compatible ones, a brand of the pictures libheif reads; libheif's own answer is only "maybe"
// when the structural "mif1" comes first, as other writers put it. Whether such a file really
// decodes is then libheif's to say.
namespace HeifBrand {

// Pictures coded with HEVC (HEIC), with AV1 (AVIF), and the structural brands of either.
inline constexpr std::initializer_list<const char *> kHevc = { "heic", "heix", "heim", "heis", "hevc", "hevx",
    "hevm", "hevs" };
inline constexpr std::initializer_list<const char *> kAv1 = { "avif", "avis" };
inline constexpr std::initializer_list<const char *> kStructural = { "mif1", "mif2", "msf1" };

// The brands of the "ftyp" box `head` starts with, the major one first, as far as `head` holds
// them; empty when it starts with none.
inline QList<QByteArrayView> brandsOf(QByteArrayView head)
{
    QList<QByteArrayView> brands;
    if (head.size() < 16 || head.sliced(4, 4) != "ftyp")
        return brands;
    const quint32 boxSize = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16)
        | (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
    if (boxSize < 16)
        return brands;
    brands.append(head.sliced(8, 4));
    const qsizetype end = qsizetype(std::min<qint64>(boxSize, head.size()));
    for (qsizetype at = 16; at + 4 <= end; at += 4)
        brands.append(head.sliced(at, 4));
    return brands;
}

inline bool namesAny(const QList<QByteArrayView> &brands, std::initializer_list<const char *> names)
{
    return std::any_of(brands.begin(), brands.end(), [&](QByteArrayView brand) {
        return std::any_of(names.begin(), names.end(), [&](const char *name) { return brand == name; });
    });
}

inline bool isHeif(const char *data, qint64 size)
{
    if (size < 16 || QByteArrayView(data + 4, 4) != "ftyp")
        return false;
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(data), int(std::min<qint64>(size, 1 << 20)));
    if (kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported)
        return true;
    const QList<QByteArrayView> brands = brandsOf(QByteArrayView(data, size));
    return namesAny(brands, kHevc) || namesAny(brands, kAv1) || namesAny(brands, kStructural);
}

} // namespace HeifBrand
