#include "Tesmora/engine/metadata/ExiftoolWrite.h"

#include "Tesmora/engine/metadata/ExiftoolReadBack.h"
#include "Tesmora/engine/metadata/ExifBlockEdit.h"
#include "Tesmora/engine/metadata/ExiftoolSession.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/PngExifEdit.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Format = MetadataReader::Format;

// exiftool's time for one file grows with the file; a damaged one it loops over must not hold
// the write pass for long, but a valid file must never fail for its size alone, and the import
// takes files of any size, so nothing caps the limit. exiftool copies a PNG at about 8 MB of CPU
// a second here (4 MB/s on a slower machine) and a JPEG at 190 MB/s; a loaded machine takes
// three times as long. PNG gets 2 s a MiB (eight times the slower machine's pace), the others
// 250 ms (fifteen times a JPEG's on the loaded machine), and never less than the first rule:
// 15 s plus 2 s a MiB, at most 60 s.
constexpr qint64 kExiftoolBaseTimeoutMs = 15000;
constexpr qint64 kExiftoolSmallFileMsPerMiB = 2000;
constexpr qint64 kExiftoolSmallFileMaxMs = 60000;
constexpr qint64 kExiftoolPngMsPerMiB = 2000;
constexpr qint64 kExiftoolOtherMsPerMiB = 250;

// The XMP GPS tags a removed position takes along, by exiftool's name and the start of the
// metadata library's keys.
constexpr XmpTag kXmpGpsTags { "XMP-exif:GPS*", "Xmp.exif.GPS" };

// Walks a JPEG's segments before its first scan, calling `segment(marker, payload)` for each;
// answers where the start-of-scan marker lies, or -1 when the segments end first or are damaged.
template <typename Segment> qsizetype walkJpegSegments(const QByteArray &bytes, Segment &&segment)
{
    const auto byte = [&](qsizetype at) { return uchar(bytes[at]); };
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (byte(at) != 0xFF)
            return -1;
        const uchar marker = byte(at + 1);
        if (marker == 0xDA)
            return at;
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const qsizetype length = (qsizetype(byte(at + 2)) << 8) | byte(at + 3);
        if (length < 2 || at + 2 + length > bytes.size())
            return -1;
        segment(marker, QByteArrayView(bytes).sliced(at + 4, length - 2));
        at += 2 + length;
    }
    return -1;
}

// Where a file's metadata can lie: a JPEG that ends with its end-of-image marker keeps it all
// in the segments before its first scan; any other file may hold it anywhere.
QByteArrayView metadataPart(const QByteArray &bytes, Format format)
{
    if (format != Format::jpeg || !bytes.endsWith("\xFF\xD9"))
        return bytes;
    const qsizetype scan = walkJpegSegments(bytes, [](uchar, QByteArrayView) {});
    return scan < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(scan);
}

bool containsAny(QByteArrayView bytes, std::initializer_list<const char *> markers)
{
    for (const char *marker : markers) {
        if (bytes.contains(QByteArrayView(marker)))
            return true;
    }
    return false;
}

// Conservative: a marker found by chance in image data only costs time.
bool mayHoldXmp(QByteArrayView bytes, Format format)
{
    return containsAny(bytes,
               { "http://ns.adobe.com/xap/1.0/", "XML:com.adobe.xmp", "Raw profile type xmp", "application/rdf+xml",
                   "xmpmeta", "xapmeta" })
        || (format == Format::webp && bytes.contains("XMP "));
}

bool mayHoldIptc(QByteArrayView bytes)
{
    return containsAny(
        bytes, { "Photoshop 3.0", "Raw profile type iptc", "Raw profile type 8bim", "Raw profile type APP13", "IPTC" });
}

// A JPEG keeps its IPTC as it is, so a dataset or digest not found in its bytes is not there; in
// other formats it may be hex text or compressed. Each deletion costs exiftool time of its own.
bool mayHoldIptcDataset(QByteArrayView bytes, Format format, uchar dataset)
{
    const char marker[] = { '\x1C', '\x02', char(dataset) };
    return format != Format::jpeg || bytes.contains(QByteArrayView(marker, 3));
}

bool mayHoldIptcDigest(QByteArrayView bytes, Format format)
{
    return format != Format::jpeg || bytes.contains(QByteArrayView("8BIM\x04\x25", 6));
}

quint32 bigEndian32(QByteArrayView bytes, qsizetype at)
{
    return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16)
        | (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
}

constexpr QByteArrayView kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr QByteArrayView kXmpExtensionSignature("http://ns.adobe.com/xmp/extension/\0", 35);

// What a JPEG's segments before its first scan show, read as exiftool reads them.
struct JpegLayout {
    bool readable = false;
    bool exifSegment = false;
    int xmpSegments = 0;
    // The chunks of extended XMP (what did not fit into the packet's own segment) by GUID and
    // offset, the full length each GUID's chunks give, and whether any of them contradict.
    std::map<QByteArray, std::map<quint32, QByteArrayView>> extensionChunks;
    std::map<QByteArray, quint32> extensionLengths;
    bool extensionDamaged = false;
    // The first frame header's, as exiftool reads ImageWidth and ImageHeight.
    std::optional<std::pair<int, int>> frameSize;
};

JpegLayout jpegLayout(const QByteArray &bytes)
{
    JpegLayout layout;
    layout.readable = walkJpegSegments(bytes, [&](uchar marker, QByteArrayView payload) {
        if (marker == 0xE1 && payload.startsWith(QByteArrayView("Exif\0\0", 6)))
            layout.exifSegment = true;
        if (marker == 0xE1 && payload.startsWith(kXmpSignature))
            ++layout.xmpSegments;
        if (marker == 0xE1 && payload.startsWith(kXmpExtensionSignature)) {
            // Signature, GUID (32 characters), full length, this chunk's offset, its data.
            if (payload.size() <= 75) {
                layout.extensionDamaged = true;
                return;
            }
            const QByteArray guid = payload.sliced(35, 32).toByteArray();
            const quint32 length = bigEndian32(payload, 67);
            const auto known = layout.extensionLengths.find(guid);
            if (known != layout.extensionLengths.end() && known->second != length)
                layout.extensionDamaged = true;
            layout.extensionLengths[guid] = length;
            if (!layout.extensionChunks[guid].emplace(bigEndian32(payload, 71), payload.sliced(75)).second)
                layout.extensionDamaged = true;
        }
        // A start of frame: every SOFn, not DHT (C4), JPG (C8) or DAC (CC).
        const bool frame = (marker & 0xF0) == 0xC0 && (marker == 0xC0 || (marker & 0x03) != 0);
        if (frame && !layout.frameSize && payload.size() >= 5) {
            const int height = (uchar(payload[1]) << 8) | uchar(payload[2]);
            const int width = (uchar(payload[3]) << 8) | uchar(payload[4]);
            if (width > 0 && height > 0)
                layout.frameSize = std::pair { width, height };
        }
    }) >= 0;
    return layout;
}

// The extended XMP of the GUID, put together from its chunks; absent when a chunk is missing or
// they overlap (exiftool then ignores it or refuses to write the file).
std::optional<std::string> extendedXmp(const JpegLayout &layout, const QByteArray &guid)
{
    const auto chunks = layout.extensionChunks.find(guid);
    if (chunks == layout.extensionChunks.end() || layout.extensionDamaged)
        return std::nullopt;
    const quint32 length = layout.extensionLengths.at(guid);
    std::string packet;
    for (const auto &[offset, data] : chunks->second) {
        if (offset != packet.size() || packet.size() + size_t(data.size()) > length)
            return std::nullopt;
        packet.append(data.constData(), size_t(data.size()));
    }
    if (packet.size() != length)
        return std::nullopt;
    return packet;
}

// What the file holds of what decides the tags sent: the date companions, whether it has an
// EXIF directory (exiftool makes one for a new date) and its XMP keys. Each is absent when the
// metadata library cannot tell (HEIF, files it cannot read), and is then taken as anything.
struct Held {
    std::optional<std::vector<const char *>> companions;
    // The EXIF date tags and companions in directories besides IFD0, IFD1 and the EXIF
    // directory (a SubIFD, IFD2), by exiftool's group and name: exiftool writes a date into
    // one directory only unless told which others.
    std::vector<std::pair<QString, const DateTags::Exif *>> otherDirectoryDates;
    std::optional<bool> exifDirectory;
    std::optional<std::vector<std::string>> xmpKeys;
    std::optional<std::pair<int, int>> jpegFrameSize;
    // IPTC kept in IFD0 (IPTC-NAA), which no marker shows; true when the library cannot tell.
    bool exifIptc = true;

    bool holdsXmp(const XmpTag &tag) const
    {
        if (!xmpKeys)
            return true;
        const bool group = std::strcmp(tag.name, kXmpGpsTags.name) == 0;
        for (const std::string &key : *xmpKeys) {
            if (group ? key.starts_with(tag.key) : key == tag.key)
                return true;
        }
        return false;
    }
    // Whether it holds the XMP position tag `XmpPositionTags::deleted[index]`.
    bool holdsXmpPosition(size_t index) const
    {
        return !xmpKeys || std::any_of(xmpKeys->begin(), xmpKeys->end(), [&](const std::string &key) {
            return XmpPositionTags::deletedFor(key) == index;
        });
    }
};

void addKeys(const Exiv2::XmpData &xmp, std::vector<std::string> &keys)
{
    for (const Exiv2::Xmpdatum &datum : xmp)
        keys.push_back(datum.key());
}

// The keys of the file's XMP packet, and of a JPEG's extended XMP, which the metadata library
// does not read; absent when it cannot read them all.
std::optional<std::vector<std::string>> xmpKeysIn(Exiv2::Image &image, const JpegLayout *jpeg)
{
    // No packet where the file has a marker of one: XMP where the library does not look. Several
    // in a JPEG, which exiftool puts together: the library reads one.
    const std::string &packet = image.xmpPacket();
    if (packet.empty() || (jpeg && jpeg->xmpSegments != 1))
        return std::nullopt;
    // The library leaves the keys empty when it cannot decode the packet.
    Exiv2::XmpData decoded;
    if (image.xmpData().empty() && Exiv2::XmpParser::decode(decoded, packet) != 0)
        return std::nullopt;
    const Exiv2::XmpData &xmp = image.xmpData().empty() ? decoded : image.xmpData();
    std::vector<std::string> keys;
    addKeys(xmp, keys);
    if (!jpeg)
        return keys;
    // exiftool reads the extension the packet points at and ignores any other. The library
    // names the pointer's namespace by the prefix it first met it with: it has none of its own.
    const auto pointer = std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum &datum) {
        return datum.tagName() == "HasExtendedXMP"
            && Exiv2::XmpProperties::ns(datum.groupName()) == "http://ns.adobe.com/xmp/note/";
    });
    if (pointer == xmp.end())
        return keys;
    const std::optional<std::string> extension = extendedXmp(*jpeg, QByteArray::fromStdString(pointer->toString()));
    Exiv2::XmpData extended;
    if (!extension || Exiv2::XmpParser::decode(extended, *extension) != 0)
        return std::nullopt;
    addKeys(extended, keys);
    return keys;
}

// Whether a PNG holds a "Creation Time" text in any of its text chunks.
bool pngHoldsCreationTime(const QByteArray &png)
{
    const QByteArray keyword = DateTags::pngCreationTimeKeyword.toByteArray() + '\0';
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qsizetype(bigEndian32(png, at));
        if (length > png.size() - at - 12)
            return false;
        const QByteArrayView type = QByteArrayView(png).sliced(at + 4, 4);
        if ((type == "tEXt" || type == "zTXt" || type == "iTXt")
            && QByteArrayView(png).sliced(at + 8, length).startsWith(keyword))
            return true;
        at += 12 + length;
    }
    return false;
}

// exiftool's group for a directory the metadata library names "SubImage1" (exiftool's
// "SubIFD"), "SubImage2" ("SubIFD1"), "Image2" ("IFD2"), ...; absent for IFD0, IFD1, the EXIF,
// GPS and other directories.
std::optional<QString> otherDirectory(const std::string &group)
{
    static const QRegularExpression pattern(QStringLiteral("^(Sub)?Image(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(group));
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(2).toInt();
    if (!match.captured(1).isEmpty())
        return number <= 1 ? QStringLiteral("SubIFD") : QStringLiteral("SubIFD%1").arg(number - 1);
    return number >= 2 ? std::optional(QStringLiteral("IFD%1").arg(number)) : std::nullopt;
}

void addOtherDirectoryDates(const Exiv2::ExifData &exif, Held &held)
{
    for (const Exiv2::Exifdatum &datum : exif) {
        const std::optional<QString> group = otherDirectory(datum.groupName());
        if (!group)
            continue;
        for (const auto *tags : { &DateTags::dates, &DateTags::offsets, &DateTags::subSeconds }) {
            for (const DateTags::Exif &date : *tags) {
                if (datum.tag() == date.number)
                    held.otherDirectoryDates.push_back({ *group, &date });
            }
        }
    }
}

// `mayHoldXmp`: whether the file's bytes hold a marker of XMP at all.
Held heldIn(const QByteArray &bytes, Format format, bool mayHoldXmp)
{
    Held held;
    if (!mayHoldXmp)
        held.xmpKeys.emplace();
    if (format == Format::heif) {
        held.exifIptc = MetadataReader::exifHoldsIptcOrXmp(bytes, format);
        // The Exif item's copies in other directories, which the library reads from the block.
        if (const std::optional<QByteArray> block = HeifExifEdit::exifBlock(bytes)) {
            try {
                Exiv2::ExifData exif;
                Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte *>(block->constData()),
                    uint32_t(block->size()));
                addOtherDirectoryDates(exif, held);
            } catch (...) {
            }
        }
        return held;
    }
    const std::optional<JpegLayout> jpeg = format == Format::jpeg ? std::optional(jpegLayout(bytes)) : std::nullopt;
    // Segments that cannot be walked may hide anything.
    const bool layoutKnown = !jpeg || jpeg->readable;
    if (jpeg && jpeg->readable) {
        held.jpegFrameSize = jpeg->frameSize;
        // Without an EXIF segment there is no EXIF directory, whatever the library makes of it.
        if (!jpeg->exifSegment)
            held.exifDirectory = false;
    }
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        if (!image.get())
            return held;
        image->readMetadata();
        std::vector<const char *> companions;
        bool exifDirectory = false;
        bool exifIptc = false;
        for (const Exiv2::Exifdatum &datum : image->exifData()) {
            exifIptc |= datum.tag() == 0x83bb && datum.groupName() == "Image";
            if (datum.groupName() == "Photo" || datum.key() == "Exif.Image.ExifTag")
                exifDirectory = true;
            for (const auto *tags : { &DateTags::offsets, &DateTags::subSeconds }) {
                for (const DateTags::Exif &companion : *tags) {
                    if (datum.tag() == companion.number && datum.groupName() == "Photo")
                        companions.push_back(companion.name);
                }
            }
        }
        addOtherDirectoryDates(image->exifData(), held);
        held.companions = std::move(companions);
        held.exifIptc = exifIptc;
        if (layoutKnown && !held.exifDirectory)
            held.exifDirectory = exifDirectory;
        if (mayHoldXmp && layoutKnown)
            held.xmpKeys = xmpKeysIn(*image, jpeg ? &*jpeg : nullptr);
    } catch (...) {
    }
    return held;
}

// The toolkit a JPEG's one XMP packet names, where it names it plainly enough to be sent as a
// value that exiftool reads back the same: "x:xmptk" on the "x:xmpmeta" element, the only toolkit
// in the metadata, no XML escapes or control characters, not empty. Absent for anything else.
std::optional<QString> plainToolkit(const QByteArray &bytes, QByteArrayView metadata)
{
    // Any other toolkit, or one in UTF-16, could be the one exiftool takes.
    if (metadata.count("xmptk") != 1 || metadata.contains("xaptk")
        || metadata.contains(QByteArrayView("x\0m\0p", 5)))
        return std::nullopt;
    QByteArrayView packet;
    int packets = 0;
    walkJpegSegments(bytes, [&](uchar marker, QByteArrayView payload) {
        if (marker == 0xE1 && payload.startsWith(kXmpSignature)) {
            packet = payload.sliced(kXmpSignature.size());
            ++packets;
        }
    });
    const qsizetype element = packet.indexOf("<x:xmpmeta");
    const qsizetype tagEnd = element < 0 ? -1 : packet.indexOf('>', element);
    if (packets != 1 || tagEnd < 0)
        return std::nullopt;
    const QByteArrayView tag = packet.sliced(element, tagEnd - element);
    const qsizetype attribute = tag.indexOf("x:xmptk=");
    if ((!tag.contains("xmlns:x=\"adobe:ns:meta/\"") && !tag.contains("xmlns:x='adobe:ns:meta/'")) || attribute < 1
        || !QByteArrayView(" \t\r\n").contains(tag[attribute - 1]))
        return std::nullopt;
    const qsizetype start = attribute + qsizetype(sizeof("x:xmptk=") - 1);
    if (start >= tag.size() || (tag[start] != '"' && tag[start] != '\''))
        return std::nullopt;
    const qsizetype end = tag.indexOf(tag[start], start + 1);
    if (end <= start + 1)
        return std::nullopt;
    const QByteArray value = tag.sliced(start + 1, end - start - 1).toByteArray();
    const QString text = QString::fromUtf8(value);
    // An XML reader may turn a tab or line break into a space.
    const bool control = std::any_of(value.begin(), value.end(), [](char c) { return uchar(c) < 0x20; });
    // exiftool drops one space after the "=" of an assignment.
    if (control || value.contains('&') || value.contains('<') || text.toUtf8() != value || text.front().isSpace()
        || !ExiftoolSession::canCarry(text))
        return std::nullopt;
    return text;
}

// Removes what a crashed process left in its folder: the folders of processes that are gone.
void removeDeadFolders(const QString &parent)
{
    static const QRegularExpression name(QStringLiteral("^tesmora-exiftool-(\\d+)\\.[A-Za-z0-9]{6}$"));
    for (const QFileInfo &info : QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = name.match(info.fileName());
        if (!match.hasMatch() || info.ownerId() != ::getuid())
            continue;
        const pid_t pid = pid_t(match.captured(1).toLongLong());
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        QDir folder(info.filePath());
        for (const QString &file : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            folder.remove(file);
        QDir(parent).rmdir(info.fileName());
    }
}

// A folder of this process's own, outside the user's folders, where exiftool writes each image
// before we take it into the destination's folder; none of its files outlives its write.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const QString parent = QDir::tempPath();
        ExiftoolWrite::removeLeftovers();
        QByteArray path =
            QFile::encodeName(QDir(parent).filePath(QStringLiteral("tesmora-exiftool-%1.XXXXXX").arg(::getpid())));
        if (::mkdtemp(path.data()))
            m_path = QFile::decodeName(path);
    }
    ~PrivateFolder()
    {
        if (!m_path.isEmpty())
            QDir().rmdir(m_path);
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

std::optional<QString> privateOutputPath()
{
    static const PrivateFolder folder;
    if (folder.path().isEmpty())
        return std::nullopt;
    // No extension: exiftool then writes the type it read.
    return QDir(folder.path())
        .filePath(QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
}

// exiftool's error line without the file name it appends.
QString errorIn(const QString &messages)
{
    static const QRegularExpression error(
        QStringLiteral("^Error: (.*?)(?: - /proc/\\S+)?$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = error.match(messages);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// A message of exiftool's about the maker notes, in an error or a warning: "[minor] Maker notes
// could not be parsed", "[minor] MakerNotes offsets may be incorrect", "Possibly incorrect maker
// notes offsets".
bool aboutMakerNotes(const QString &messages, const QString &kind)
{
    static const QRegularExpression makerNotes(QStringLiteral("^(\\w+): .*maker ?notes"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    for (QRegularExpressionMatchIterator it = makerNotes.globalMatch(messages); it.hasNext();) {
        if (it.next().captured(1) == kind)
            return true;
    }
    return false;
}

// The EXIF block where the format keeps it; absent where we do not read it.
std::optional<QByteArray> exifBlockOf(const QByteArray &bytes, Format format)
{
    switch (format) {
    case Format::jpeg: return JpegExifEdit::exifBlock(bytes);
    case Format::heif: return HeifExifEdit::exifBlock(bytes);
    case Format::png: return PngExifEdit::exifBlock(bytes);
    default: return std::nullopt;
    }
}

QJsonObject withoutMakerNotes(QJsonObject listing)
{
    for (auto it = listing.begin(); it != listing.end();)
        it = it.key().startsWith(QLatin1String("MakerNotes:")) ? listing.erase(it) : it + 1;
    return listing;
}

std::atomic<qint64> g_timeLimitForTestingMs { -1 };

} // namespace

void ExiftoolWrite::setTimeLimitForTesting(std::optional<qint64> ms)
{
    g_timeLimitForTestingMs = ms.value_or(-1);
}

qint64 ExiftoolWrite::timeoutMsFor(qint64 bytes, Format format)
{
    // Whole MiB and the rest apart, so that no file size overflows the product.
    constexpr qint64 mebibyte = 1024 * 1024;
    const qint64 size = std::max<qint64>(bytes, 0);
    const auto forSize = [&](qint64 msPerMiB) {
        return kExiftoolBaseTimeoutMs + size / mebibyte * msPerMiB + size % mebibyte * msPerMiB / mebibyte;
    };
    const qint64 firstRule = std::min(kExiftoolSmallFileMaxMs, forSize(kExiftoolSmallFileMsPerMiB));
    const qint64 byPace = forSize(format == Format::png ? kExiftoolPngMsPerMiB : kExiftoolOtherMsPerMiB);
    // The session counts in an int of milliseconds: 24 days, a file of terabytes.
    return std::min<qint64>(INT_MAX, std::max(firstRule, byPace));
}

void ExiftoolWrite::removeLeftovers()
{
    static std::once_flag once;
    std::call_once(once, [] { removeDeadFolders(QDir::tempPath()); });
}

QStringList ExiftoolWrite::withoutExif(const QStringList &arguments)
{
    QStringList others;
    for (const QString &argument : arguments) {
        const bool exif = argument.startsWith(QLatin1String("-EXIF:"))
            || argument.startsWith(QLatin1String("-ExifIFD:")) || argument.startsWith(QLatin1String("-GPS:"))
            || argument.startsWith(QLatin1String("--")) || argument == QLatin1String("-tagsFromFile")
            || argument == QLatin1String("@");
        if (!exif)
            others << argument;
    }
    return others;
}

QStringList ExiftoolWrite::tagArguments(const MetadataRequest &request, const QByteArray &source, Format format)
{
    const QByteArrayView metadata = metadataPart(source, format);
    const Held held = heldIn(source, format, mayHoldXmp(metadata, format));
    const bool iptc = mayHoldIptc(metadata) || held.exifIptc;
    // Name and value; an empty value deletes the tag.
    QList<std::pair<QString, QString>> tags;
    const auto tag = [&](const QString &name, const QString &value = QString()) { tags.append({ name, value }); };
    const auto exif = [](const char *name) { return QStringLiteral("EXIF:") + QLatin1String(name); };
    // Only the XMP tags the file holds are deleted: a packet with nothing to change is left as
    // it lies, so the extended XMP of a large one keeps the pointer to it (HasExtendedXMP).
    bool xmpChanged = false;
    const auto deleteXmp = [&](bool held, const char *name) {
        if (held) {
            tag(QLatin1String(name));
            xmpChanged = true;
        }
    };
    const auto deleteXmpPositions = [&] {
        for (size_t i = 0; i < XmpPositionTags::deleted.size(); ++i)
            deleteXmp(held.holdsXmpPosition(i), XmpPositionTags::deleted[i]);
    };
    if (request.removeDate || request.dateText) {
        const QString value = request.removeDate ? QString() : *request.dateText;
        for (const DateTags::Exif &date : DateTags::dates)
            tag(exif(date.name), value);
        // The EXIF directory exiftool makes for a new date is a valid one but for the image's
        // size, which the EXIF standard requires of a JPEG's (PixelXDimension, PixelYDimension;
        // "exiftool -validate" misses them). An existing directory keeps what it has.
        const bool newExifDirectory = held.exifDirectory.has_value() && !*held.exifDirectory;
        if (request.dateText && newExifDirectory && held.jpegFrameSize) {
            tag(QStringLiteral("ExifIFD:ExifImageWidth"), QString::number(held.jpegFrameSize->first));
            tag(QStringLiteral("ExifIFD:ExifImageHeight"), QString::number(held.jpegFrameSize->second));
        }
        // The offsets and sub-seconds kept with a date go beside each of its tags; the others
        // are deleted, where the file may hold them.
        const auto keptValue = [&](const DateTags::Exif &tag) -> std::optional<QString> {
            if (request.removeDate)
                return std::nullopt;
            if (std::any_of(DateTags::dates.begin(), DateTags::dates.end(),
                    [&](const DateTags::Exif &date) { return date.number == tag.number; }))
                return value;
            const bool offset = tag.number >= ExifTags::offsetTime && tag.number <= ExifTags::offsetTimeDigitized;
            return offset ? request.offsetText : request.subSecondsText;
        };
        for (const auto *companions : { &DateTags::offsets, &DateTags::subSeconds }) {
            for (const DateTags::Exif &companion : *companions) {
                const bool inFile = !held.companions
                    || std::any_of(held.companions->begin(), held.companions->end(),
                        [&](const char *name) { return std::strcmp(name, companion.name) == 0; });
                if (const std::optional<QString> kept = keptValue(companion))
                    tag(exif(companion.name), *kept);
                else if (inFile)
                    tag(exif(companion.name));
            }
        }
        // Copies in a SubIFD or a directory after IFD1, each by its own group.
        for (const auto &[group, date] : held.otherDirectoryDates)
            tag(group + u':' + QLatin1String(date->name), keptValue(*date).value_or(QString()));
        if (iptc) {
            for (size_t i = 0; i < DateTags::iptc.size(); ++i) {
                if (mayHoldIptcDataset(metadata, format, DateTags::iptcDatasets[i]))
                    tag(QStringLiteral("IPTC:") + QLatin1String(DateTags::iptc[i]));
            }
        }
        for (const XmpTag &xmpTag : DateTags::xmp)
            deleteXmp(held.holdsXmp(xmpTag), xmpTag.name);
        if (format == Format::png && pngHoldsCreationTime(source))
            tag(QLatin1String(DateTags::pngCreationTime), value);
    }
    if (request.removeLocation) {
        tag(QStringLiteral("GPS:all"));
        deleteXmp(held.holdsXmp(kXmpGpsTags), kXmpGpsTags.name);
        deleteXmpPositions();
    } else if (request.position) {
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        tag(QStringLiteral("EXIF:GPSLatitude"), QString::number(std::fabs(latitude), 'f', 10));
        tag(QStringLiteral("EXIF:GPSLatitudeRef"), QLatin1String(latitude < 0 ? "S" : "N"));
        tag(QStringLiteral("EXIF:GPSLongitude"), QString::number(std::fabs(longitude), 'f', 10));
        tag(QStringLiteral("EXIF:GPSLongitudeRef"), QLatin1String(longitude < 0 ? "W" : "E"));
        deleteXmpPositions();
    }

    QStringList args;
    // EXIF kept in a PNG text chunk (as earlier versions wrote it) is ignored by current
    // readers: it moves, by value, into an eXIf chunk, where exiftool puts new EXIF. A copied
    // tag would win over a deletion, so the deleted ones are left out of the copy.
    if (format == Format::png && containsAny(metadata, { "Raw profile type exif", "Raw profile type APP1" })) {
        args << QStringLiteral("-EXIF:all=") << QStringLiteral("-tagsFromFile") << QStringLiteral("@")
             << QStringLiteral("-EXIF:all");
        for (const auto &[name, value] : std::as_const(tags)) {
            if (value.isEmpty())
                args << QStringLiteral("--") + name;
        }
    }
    for (const auto &[name, value] : std::as_const(tags))
        args << QStringLiteral("-%1=%2").arg(name, value);
    // A rewritten XMP packet would otherwise name exiftool as the tool that made it. Keeping
    // the toolkit rewrites the packet, so it is kept only when the packet changes anyway; as a
    // value where it is plain, since copying it has exiftool read all of the source once more,
    // over a third of its write.
    if (xmpChanged) {
        const std::optional<QString> toolkit = format == Format::jpeg ? plainToolkit(source, metadata) : std::nullopt;
        args << (toolkit ? QStringLiteral("-XMP-x:XMPToolkit=") + *toolkit
                         : QStringLiteral("-XMP-x:XMPToolkit<XMP-x:XMPToolkit"));
    }
    // A digest that matched the IPTC before is made to match it again, or readers that honour
    // it take the XMP for stale; one already stale stays as it was ("old" is the source's).
    if (iptc && (request.removeDate || request.dateText) && mayHoldIptcDigest(metadata, format))
        args << QStringLiteral("-Photoshop:IPTCDigest-=old") << QStringLiteral("-Photoshop:IPTCDigest=new");
    return args;
}

std::optional<QByteArray> ExiftoolWrite::write(const QString &sourcePath, const QByteArray &source, Format format,
    const MetadataRequest &request, MetadataFailure &failure)
{
    const auto failed = [&](const QString &description) -> std::optional<QByteArray> {
        failure = { QStringLiteral("Failed to finalize image destination"), description };
        return std::nullopt;
    };
    const auto lostFailure = [&](const QString &family) {
        return failed(QStringLiteral("The image cannot be written: %1 cannot be rewritten without losing part of it")
                          .arg(ExiftoolReadBack::partName(family)));
    };
    const QString makerNotes = QStringLiteral("MakerNotes");
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        return failed(QStringLiteral("Writing metadata needs exiftool, which is not installed"));
    // Absolute, so it can never be read as an option or as an argument file.
    if (!sourcePath.startsWith(QLatin1Char('/')) || !ExiftoolSession::canCarry(sourcePath))
        return failed(QStringLiteral("The image file could not be read"));
    // The file's limit, whatever number of commands it takes.
    const qint64 limitForTesting = g_timeLimitForTestingMs.load();
    const QDeadlineTimer deadline(limitForTesting >= 0 ? limitForTesting : timeoutMsFor(source.size(), format));
    const QString late = QStringLiteral("exiftool did not finish writing the image in time");
    bool timedOut = false;
    const auto remainingMs = [&] { return int(std::clamp<qint64>(deadline.remainingTime(), 1, INT_MAX)); };
    const auto execute = [&](const QStringList &arguments) -> std::optional<ExiftoolSession::Reply> {
        std::optional<ExiftoolSession::Reply> reply;
        if (!deadline.hasExpired())
            reply = ExiftoolSession::execute(arguments, remainingMs());
        timedOut |= !reply;
        return reply;
    };
    // The source's listing runs in the side lane while the first output is written, and serves
    // every comparison after it; its reply is collected once.
    enum class SideLane { notAsked, asked, collected } sideLane = SideLane::notAsked;
    const auto askForTheSource = [&] {
        if (sideLane == SideLane::notAsked && !deadline.hasExpired()
            && ExiftoolSession::send(
                ExiftoolReadBack::everyTagArguments() + QStringList { sourcePath }, ExiftoolSession::Lane::side))
            sideLane = SideLane::asked;
    };
    const QStringList tags = tagArguments(request, source, format);

    // One run of exiftool on `input` into a new file of our folder; `ignoreMinor` gives -m.
    struct Run {
        std::optional<QByteArray> bytes;
        QString outputPath;
        QString error;
        bool minor = false;
        // The error, or a warning, was over the maker notes.
        bool makerNotesError = false;
        bool makerNotesWarning = false;
    };
    std::vector<QString> outputs;
    const auto removeOutputs = qScopeGuard([&] {
        for (const QString &path : outputs)
            QFile::remove(path);
    });
    const auto newOutputPath = [&]() -> std::optional<QString> {
        std::optional<QString> path = privateOutputPath();
        if (path)
            outputs.push_back(*path);
        return path;
    };
    const auto run = [&](const QString &input, const QStringList &assignments, bool ignoreMinor) {
        askForTheSource();
        Run result;
        const std::optional<QString> outputPath = newOutputPath();
        if (!outputPath) {
            result.error = QStringLiteral("exiftool has no folder of its own to write into");
            return result;
        }
        result.outputPath = *outputPath;
        // -n: numbers as they are. The output is a new file in our own folder, never standard
        // output: exiftool places some blocks (a JPEG's AFCP trailer) by the output's position,
        // which on a pipe counts every earlier command's bytes.
        QStringList arguments =
            QStringList { QStringLiteral("-n") } + assignments + QStringList { QStringLiteral("-o"), *outputPath, input };
        if (ignoreMinor)
            arguments.prepend(QStringLiteral("-m"));
        const std::optional<ExiftoolSession::Reply> reply = execute(arguments);
        if (!reply) {
            result.error = late;
            return result;
        }
        result.makerNotesWarning = aboutMakerNotes(reply->messages, QStringLiteral("Warning"));
        if (const QString error = errorIn(reply->messages); !error.isEmpty()) {
            result.error = QStringLiteral("exiftool could not write the image: ") + error;
            result.minor = error.startsWith(QLatin1String("[minor]"), Qt::CaseInsensitive);
            result.makerNotesError = aboutMakerNotes(reply->messages, QStringLiteral("Error"));
            return result;
        }
        QFile output(*outputPath);
        // "copied" when nothing had to change, as when removing what the file does not hold.
        const bool written =
            reply->output.contains("1 image files created") || reply->output.contains("1 image files copied");
        QByteArray bytes;
        if (written && output.open(QIODevice::ReadOnly))
            bytes = output.readAll();
        if (output.error() != QFileDevice::NoError || bytes.isEmpty())
            result.error = QStringLiteral("exiftool could not write the image");
        else
            result.bytes = std::move(bytes);
        return result;
    };
    // Also when exiftool cannot list what it wrote.
    const QString stale = QStringLiteral("The written file did not read back with the new date and position");
    // exiftool's listing of every tag of an output, the source's taken with the first of them and
    // kept for every comparison after it; absent when it could not read them.
    std::optional<QJsonObject> sourceTags;
    const auto filesIn = [&](const std::optional<ExiftoolSession::Reply> &reply, qsizetype count) {
        QList<QJsonObject> files;
        if (reply && errorIn(reply->messages).isEmpty())
            files = ExiftoolReadBack::parse(reply->output);
        return files.size() == count ? files : QList<QJsonObject>();
    };
    const auto listed = [&](const QString &outputPath) -> std::optional<QJsonObject> {
        if (!sourceTags)
            askForTheSource();
        // Where the side lane could not start, or did not list it, the source is listed with the
        // output.
        const bool withSource = !sourceTags && sideLane != SideLane::asked;
        QStringList paths { outputPath };
        if (withSource)
            paths.prepend(sourcePath);
        const QList<QJsonObject> files = filesIn(execute(ExiftoolReadBack::everyTagArguments() + paths), paths.size());
        if (!sourceTags && sideLane == SideLane::asked) {
            sideLane = SideLane::collected;
            std::optional<ExiftoolSession::Reply> reply;
            if (!deadline.hasExpired())
                reply = ExiftoolSession::collect(ExiftoolSession::Lane::side, remainingMs());
            timedOut |= !reply;
            if (const QList<QJsonObject> source = filesIn(reply, 1); !source.isEmpty())
                sourceTags = source.first();
        } else if (withSource && !files.isEmpty()) {
            sourceTags = files.first();
        }
        if (files.isEmpty() || !sourceTags)
            return std::nullopt;
        return files.last();
    };
    // An output is taken only when it holds the new copies alone and lost nothing on the way.
    enum class Verdict { taken, stale, lost, unread };
    std::optional<QString> lost;
    // Our edit keeps the maker note's bytes where they lay, but exiftool's reading of an odd one
    // may change with what lies around it: then the note is not compared by its listing.
    const auto verdictOn = [&](const QString &outputPath, bool noteKeptByUs = false) {
        const std::optional<QJsonObject> written = listed(outputPath);
        if (!written)
            return Verdict::unread;
        lost = noteKeptByUs
            ? ExiftoolReadBack::lostPart(withoutMakerNotes(*sourceTags), withoutMakerNotes(*written), request)
            : ExiftoolReadBack::lostPart(*sourceTags, *written, request);
        if (lost)
            return Verdict::lost;
        return ExiftoolReadBack::holdsOnlyTheNewCopies(*written, request) ? Verdict::taken : Verdict::stale;
    };
    const auto readFailure = [&] { return failed(timedOut ? late : stale); };
    // Our own bytes, made into a file exiftool can read.
    const auto ownFile = [&](const QByteArray &bytes) -> std::optional<QString> {
        const std::optional<QString> path = newOutputPath();
        QFile file(path.value_or(QString()));
        if (!path || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            return std::nullopt;
        return path;
    };
    // Our edit of the EXIF with exiftool writing the IPTC and XMP, where there are any to change,
    // into `edited` (read from `editedPath`), then `editAfter` on its output: the result is
    // checked like any of exiftool's outputs. Where `mayFallBack`, a result that is not taken
    // gives nothing and leaves the failure alone, for exiftool to write the whole file.
    const QStringList others = withoutExif(tags);
    const auto besideOurEdit = [&](const QByteArray &edited, const std::optional<QString> &editedPath,
                                   bool noteKeptByUs, bool mayFallBack,
                                   const auto &editAfter) -> std::optional<QByteArray> {
        const auto unless = [&](const auto &failure) { return mayFallBack ? std::nullopt : failure(); };
        const auto noFolder = [&] { return failed(QStringLiteral("exiftool has no folder of its own to write into")); };
        QByteArray result = edited;
        if (!others.isEmpty()) {
            if (!editedPath)
                return unless(noFolder);
            Run rest = run(*editedPath, others, false);
            if (!rest.bytes)
                return unless([&] { return failed(rest.error); });
            result = std::move(*rest.bytes);
            if (!editAfter(result))
                return unless([&] { return lostFailure(makerNotes); });
        }
        const std::optional<QString> resultPath = ownFile(result);
        if (!resultPath)
            return unless(noFolder);
        switch (verdictOn(*resultPath, noteKeptByUs)) {
        case Verdict::taken: return result;
        case Verdict::stale: return unless([&] { return failed(stale); });
        case Verdict::lost: return unless([&] { return lostFailure(*lost); });
        case Verdict::unread: return unless(readFailure);
        }
        return unless([&] { return failed(stale); });
    };
    // A JPEG's EXIF edited where it lies by our own edit, beside exiftool's write of the other
    // copies, which must leave the EXIF segment as it was; only where our edit takes the source.
    const std::optional<QByteArray> exifEdited =
        format == Format::jpeg ? JpegExifEdit::applyBesideOtherCopies(source, request) : std::nullopt;
    const auto exifByOurEdit = [&](bool noteKeptByUs, bool mayFallBack) -> std::optional<QByteArray> {
        if (others.isEmpty())
            return besideOurEdit(
                *exifEdited, std::nullopt, noteKeptByUs, mayFallBack, [](QByteArray &) { return true; });
        return besideOurEdit(source, sourcePath, noteKeptByUs, mayFallBack, [&](QByteArray &written) {
            if (JpegExifEdit::exifBlockIn(written) != JpegExifEdit::exifBlockIn(source))
                return false;
            std::optional<QByteArray> edited = JpegExifEdit::applyBesideOtherCopies(written, request);
            if (edited)
                written = std::move(*edited);
            return edited.has_value();
        });
    };

    // EXIF kept as a PNG text: its block edited value for value into an eXIf chunk.
    if (format == Format::png) {
        if (const std::optional<QByteArray> moved = PngExifEdit::fromRawProfile(source, request)) {
            if (others.isEmpty())
                return moved;
            return besideOurEdit(*moved, ownFile(*moved), false, false, [](QByteArray &) { return true; });
        }
    }

    // A maker note exiftool cannot vouch for is kept where it lies by our own edit of a JPEG,
    // after exiftool has written the IPTC and XMP and left the EXIF segment as it was.
    const auto keepingTheMakerNote = [&]() -> std::optional<QByteArray> {
        return exifEdited ? exifByOurEdit(true, false) : lostFailure(makerNotes);
    };
    // Where exiftool warned of the maker notes (with -m it warns of nothing minor, so the run
    // without it speaks for both), the EXIF maker note and what it points at must come out the
    // same; other makers' directories (a Kodak IFD in IFD0) have only the listings' comparison.
    bool makerNotesWarned = false;
    const auto vouchedFor = [&](const Run &written) {
        makerNotesWarned |= written.makerNotesWarning;
        if (!makerNotesWarned)
            return true;
        const std::optional<QByteArray> before = exifBlockOf(source, format);
        if (before && !ExifBlockEdit::holdsMakerNote(*before))
            return true;
        const std::optional<QByteArray> after = exifBlockOf(*written.bytes, format);
        return before && after && ExifBlockEdit::makerNoteKept(*before, *after);
    };
    const auto judged = [&](Run &written) -> std::optional<std::optional<QByteArray>> {
        const Verdict verdict = verdictOn(written.outputPath);
        if (verdict == Verdict::unread)
            return readFailure();
        if ((verdict == Verdict::lost && *lost == makerNotes) || !vouchedFor(written))
            return keepingTheMakerNote();
        if (verdict == Verdict::lost)
            return lostFailure(*lost);
        if (verdict == Verdict::taken)
            return std::move(written.bytes);
        return std::nullopt;
    };

    // Where our edit takes a JPEG's EXIF, exiftool writes only the IPTC and XMP: its rewrite of
    // the EXIF was over half of its write. A file that does not come out whole that way is
    // written by exiftool alone.
    if (exifEdited && !MetadataReader::exifHoldsIptcOrXmp(source, format)) {
        if (std::optional<QByteArray> written = exifByOurEdit(false, true))
            return written;
    }

    // Without -m exiftool keeps everything it does not change, but it may leave a packet with a
    // minor fault as it was, old date and all, or refuse a file over one.
    Run first = run(sourcePath, tags, false);
    if (first.bytes) {
        if (std::optional<std::optional<QByteArray>> done = judged(first))
            return *done;
    } else if (first.makerNotesError) {
        makerNotesWarned |= first.makerNotesWarning;
        // A refusal over the maker note stands: -m would write past it.
        return keepingTheMakerNote();
    } else if (!first.minor) {
        return failed(first.error);
    }

    makerNotesWarned |= first.makerNotesWarning;

    // With -m exiftool rewrites what it could not, and may drop what it cannot place (a whole
    // face region): the file is taken only where nothing but the changed tags differs.
    Run second = run(sourcePath, tags, true);
    if (!second.bytes)
        return failed(second.error);
    if (std::optional<std::optional<QByteArray>> done = judged(second))
        return *done;
    return failed(stale);
}
