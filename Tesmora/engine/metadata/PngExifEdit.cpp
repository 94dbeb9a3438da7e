/*
 * Walks the chunks of a PNG held in memory and, when exactly one text chunk carries an EXIF block
 * as hex, decodes it to a TIFF structure, has ExifBlockEdit apply the request, and rebuilds the
 * file with the result as an eXIf chunk. One callback walker serves both public methods, so a file
 * whose chunks do not reach IEND gives nothing in either. The chunk views point into the caller's
 * bytes, which must outlive the walk. Apart from the removed text and the inserted chunk, bytes
 * are copied as they stand.
 */
#include "Tesmora/engine/metadata/PngExifEdit.h"

#include "Tesmora/engine/metadata/ExifBlockEdit.h"

#include <QByteArrayView>

#include <zlib.h>

#include <functional>

namespace {

constexpr QByteArrayView kSignature("\x89PNG\r\n\x1a\n", 8);
// Far beyond any EXIF block; a compressed text may claim anything.
constexpr qsizetype kMaxProfileText = 64 * 1024 * 1024;

quint32 bigEndian32(QByteArrayView bytes, qsizetype at)
{
    return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16)
        | (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
}

QByteArray bigEndian32(quint32 value)
{
    const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    return QByteArray(bytes, 4);
}

struct Chunk {
    qsizetype at = 0;
    // Length, type, data and CRC.
    qsizetype size = 0;
    QByteArrayView type;
    QByteArrayView data;
};

// Every chunk up to and with IEND; false when the file is no PNG or its chunks do not reach IEND.
bool walkChunks(const QByteArray &png, const std::function<void(const Chunk &)> &visit)
{
    if (!png.startsWith(kSignature))
        return false;
    // Each chunk takes 12 bytes besides its data: length, type and CRC, four each. An IHDR at 8
    // with 13 bytes of data has size 25, so the next chunk starts at 33.
    for (qsizetype at = kSignature.size(); at + 12 <= png.size();) {
        const quint32 length = bigEndian32(png, at);
        // Compared by subtraction, after the loop condition has shown that 12 bytes are there, so
        // neither slice below can run past the end.
        if (length > 0x7FFFFFFFu || qsizetype(length) > png.size() - at - 12)
            return false;
        const Chunk chunk { at, 12 + qsizetype(length), QByteArrayView(png).sliced(at + 4, 4),
            QByteArrayView(png).sliced(at + 8, length) };
        visit(chunk);
        if (chunk.type == "IEND")
            return true;
        at += chunk.size;
    }
    return false;
}

// Grows the output by 64 KiB a round until zlib reports the end of the stream. A stream that is
// damaged, cut short or over the limit gives an empty array, which callers treat as unreadable
// text.
QByteArray inflated(QByteArrayView compressed)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        const qsizetype before = out.size();
        const qsizetype step = 64 * 1024;
        if (before + step > kMaxProfileText) {
            // The status is still Z_OK here, so the return below answers with an empty array.
            out.clear();
            break;
        }
        out.resize(before + step);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        stream.avail_out = uInt(step);
        status = inflate(&stream, Z_NO_FLUSH);
        // Trims the part of the step zlib did not fill, so that the next round appends right after
        // the last real byte.
        out.resize(before + step - qsizetype(stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

bool isRawExifKeyword(QByteArrayView keyword)
{
    return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

// The text of a tEXt, zTXt or iTXt chunk whose keyword is that of a raw EXIF profile; absent for
// other chunks, empty when it cannot be read.
std::optional<QByteArray> rawExifText(const Chunk &chunk)
{
    const qsizetype zero = chunk.data.indexOf('\0');
    if (zero < 0 || !isRawExifKeyword(chunk.data.first(zero)))
        return std::nullopt;
    const QByteArrayView rest = chunk.data.sliced(zero + 1);
    if (chunk.type == "tEXt")
        return rest.toByteArray();
    // The byte after the keyword is the compression method; 0, deflate, is the one the format
    // defines.
    if (chunk.type == "zTXt")
        return rest.size() >= 1 && rest[0] == 0 ? inflated(rest.sliced(1)) : QByteArray();
    if (chunk.type != "iTXt")
        return std::nullopt;
    // Compression flag and method, language tag, translated keyword, text.
    if (rest.size() < 2)
        return QByteArray();
    const bool compressed = rest[0] != 0;
    // The search starts at 2 because the flag and method bytes may themselves be zero.
    const qsizetype language = rest.indexOf('\0', 2);
    const qsizetype translated = language < 0 ? -1 : rest.indexOf('\0', language + 1);
    if (translated < 0)
        return QByteArray();
    const QByteArrayView text = rest.sliced(translated + 1);
    if (!compressed)
        return text.toByteArray();
    return rest[1] == 0 ? inflated(text) : QByteArray();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// "\n<type>\n <length>\n<hex, in lines>": the TIFF structure it holds (after "Exif\0\0" when it
// has one); absent when it is no such text or holds no TIFF structure (an APP1 profile of XMP).
std::optional<QByteArray> tiffOfProfile(const QByteArray &text)
{
    if (!text.startsWith('\n'))
        return std::nullopt;
    const qsizetype typeEnd = text.indexOf('\n', 1);
    if (typeEnd < 0)
        return std::nullopt;
    qsizetype at = typeEnd + 1;
    while (at < text.size() && isSpace(text[at]) && text[at] != '\n')
        ++at;
    const qsizetype digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    // At least one digit, directly followed by the line break that starts the hex.
    if (at == digits || at >= text.size() || text[at] != '\n')
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve((text.size() - at) / 2);
    int high = -1;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (isSpace(c))
            continue;
        const int value = hexValue(c);
        if (value < 0)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            // Two digits make a byte: for "4d" the high half is 4 and the low 13, giving 0x4D, an
            // "M". Line breaks between them do not matter, since spaces are skipped.
            bytes.append(char((high << 4) | value));
            high = -1;
        }
    }
    // A digit left without its partner means the text was cut or damaged, so the whole profile is
    // refused.
    if (high >= 0)
        return std::nullopt;
    // The explicit length keeps the two zero bytes in the comparison; a plain string would end at
    // the first.
    if (bytes.startsWith(QByteArrayView("Exif\0\0", 6)))
        bytes.remove(0, 6);
    if (!bytes.startsWith(QByteArrayView("MM\0\x2a", 4)) && !bytes.startsWith(QByteArrayView("II\x2a\0", 4)))
        return std::nullopt;
    return bytes;
}

QByteArray chunkOf(QByteArrayView type, const QByteArray &data)
{
    QByteArray body = type.toByteArray() + data;
    // The CRC covers type and data but not the length, as PNG requires.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc);
}

} // namespace

std::optional<QByteArray> PngExifEdit::fromRawProfile(const QByteArray &png, const MetadataRequest &request)
{
    std::optional<Chunk> profile;
    std::optional<QByteArray> tiff;
    qsizetype firstData = -1;
    bool refused = false;
    const bool walked = walkChunks(png, [&](const Chunk &chunk) {
        // Refusals only set a flag, as the visitor cannot stop the walk; they are judged once it
        // has ended.
        if (chunk.type == "eXIf")
            refused = true;
        if (chunk.type == "IDAT" && firstData < 0)
            firstData = chunk.at;
        const std::optional<QByteArray> text = rawExifText(chunk);
        if (!text)
            return;
        if (profile)
            refused = true;
        // Remembered even when the text does not decode, so that a second profile still counts as
        // one too many.
        profile = chunk;
        tiff = tiffOfProfile(*text);
    });
    if (!walked || refused || !profile || !tiff || firstData < 0)
        return std::nullopt;
    const std::optional<QByteArray> edited = ExifBlockEdit::apply(*tiff, request);
    // A PNG chunk length may not exceed 31 bits.
    if (!edited || edited->size() > 0x7FFFFFFF)
        return std::nullopt;

    QByteArray result;
    result.reserve(png.size() + edited->size() + 12);
    qsizetype copied = 0;
    const auto copyUpTo = [&](qsizetype at) {
        result.append(png.constData() + copied, at - copied);
        copied = at;
    };
    // Before the image data, where readers look for it; the text goes wherever it was.
    const std::pair<qsizetype, bool> cuts[] = { { firstData, true }, { profile->at, false } };
    // The cuts must be made in file order, because copying only moves forward. With the text at 33
    // (500 bytes) and the image data at 533, bytes up to 33 are copied, the text is skipped and
    // eXIf is inserted at once. With the image data at 33 and the text at 9000, eXIf goes in first
    // and the text is skipped later.
    const bool profileFirst = profile->at < firstData;
    for (int i = 0; i < 2; ++i) {
        const auto &[at, insert] = cuts[profileFirst ? 1 - i : i];
        copyUpTo(at);
        if (insert) {
            result.append(chunkOf("eXIf", *edited));
        } else {
            copied += profile->size;
        }
    }
    // Runs to the end of the file, so anything behind IEND is kept too.
    copyUpTo(png.size());
    return result;
}

std::optional<QByteArray> PngExifEdit::exifBlock(const QByteArray &png)
{
    std::optional<QByteArray> block;
    const bool walked = walkChunks(png, [&](const Chunk &chunk) {
        // The first eXIf chunk counts; its bytes are copied, so the result does not depend on the
        // input staying alive.
        if (chunk.type == "eXIf" && !block)
            block = chunk.data.toByteArray();
    });
    return walked ? block : std::nullopt;
}
