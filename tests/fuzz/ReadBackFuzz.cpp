// Feeds outside text to the check of exiftool's listings: the values and tag names of a file a
// user chose, as exiftool's JSON gives them. The first byte chooses the request; the rest is the
// listing before and, after a zero byte, the listing after. A listing compared with itself never
// loses anything.

#include "Tesmora/engine/metadata/ExiftoolReadBack.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Bits 0-1: no date, a date, removing the date, or both (removing wins); bits 2-3 the same for
// the position, in either hemisphere; bit 4: the date keeps a camera's offset and sub-seconds.
MetadataRequest requestFor(uint8_t bits)
{
    MetadataRequest request;
    if (bits & 1)
        request.dateText = QStringLiteral("1987:03:02 00:00:00");
    if (bits & 16) {
        request.offsetText = QStringLiteral("+05:45");
        request.subSecondsText = QStringLiteral("054");
    }
    request.removeDate = bits & 2;
    switch ((bits >> 2) & 3) {
    case 1: request.position = MetadataWriter::Coordinates { 48.8566, 2.3522 }; break;
    case 2: request.removeLocation = true; break;
    case 3: request.position = MetadataWriter::Coordinates { -33.86, -70.5 }; break;
    default: break;
    }
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const MetadataRequest request = requestFor(data[0]);
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype zero = text.indexOf('\0');
    const QList<QJsonObject> before = ExiftoolReadBack::parse(zero < 0 ? text : text.first(zero));
    const QList<QJsonObject> after = ExiftoolReadBack::parse(zero < 0 ? text : text.sliced(zero + 1));
    for (const QList<QJsonObject> *files : { &before, &after }) {
        for (const QJsonObject &file : *files) {
            ExiftoolReadBack::holdsOnlyTheNewCopies(file, request);
            if (ExiftoolReadBack::lostPart(file, file, request))
                std::abort();
        }
    }
    if (!before.isEmpty() && !after.isEmpty()) {
        if (const std::optional<QString> lost = ExiftoolReadBack::lostPart(before.first(), after.first(), request))
            ExiftoolReadBack::partName(*lost);
    }
    return 0;
}
