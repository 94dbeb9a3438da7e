#include "Tesmora/engine/ExiftoolWrite.h"

#include "Tesmora/engine/ExiftoolSession.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using Format = MetadataReader::Format;

constexpr int kExiftoolTimeoutMs = 60000;

// Tags that state the capture time beside the three date tags, with their EXIF tag numbers; a
// new or removed date takes them along, or they would contradict it (an offset moves the day
// for every reader that honours it).
struct Companion {
    const char *name;
    uint16_t tag;
};
constexpr std::array kExifDateCompanions = {
    Companion { "EXIF:OffsetTime", 0x9010 },
    Companion { "EXIF:OffsetTimeOriginal", 0x9011 },
    Companion { "EXIF:OffsetTimeDigitized", 0x9012 },
    Companion { "EXIF:SubSecTime", 0x9290 },
    Companion { "EXIF:SubSecTimeOriginal", 0x9291 },
    Companion { "EXIF:SubSecTimeDigitized", 0x9292 },
};

// The companions the file holds as the metadata library reads it; all of them when it cannot
// read the file. Each deletion sent costs exiftool time, also for a tag that is not there.
std::vector<const char *> companionsIn(const QByteArray &bytes, Format format)
{
    std::vector<const char *> all;
    for (const Companion &companion : kExifDateCompanions)
        all.push_back(companion.name);
    if (format == Format::heif)
        return all;
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        if (!image.get())
            return all;
        image->readMetadata();
        std::vector<const char *> found;
        for (const Exiv2::Exifdatum &datum : image->exifData()) {
            for (const Companion &companion : kExifDateCompanions) {
                if (datum.tag() == companion.tag && datum.groupName() == "Photo")
                    found.push_back(companion.name);
            }
        }
        return found;
    } catch (...) {
        return all;
    }
}

constexpr std::array kIptcDateTags = {
    "IPTC:DateCreated",
    "IPTC:TimeCreated",
    "IPTC:DigitalCreationDate",
    "IPTC:DigitalCreationTime",
};
constexpr std::array kXmpDateTags = {
    "XMP-exif:DateTimeOriginal",
    "XMP-exif:DateTimeDigitized",
    "XMP-tiff:DateTime",
    "XMP-xmp:CreateDate",
    "XMP-xmp:ModifyDate",
    "XMP-photoshop:DateCreated",
};
constexpr std::array kXmpPositionTags = { "XMP-exif:GPSLatitude", "XMP-exif:GPSLongitude" };

// Where a file's metadata can lie: a JPEG that ends with its end-of-image marker keeps it all
// in the segments before its first scan; any other file may hold it anywhere.
QByteArrayView metadataPart(const QByteArray &bytes, Format format)
{
    if (format != Format::jpeg || !bytes.endsWith("\xFF\xD9"))
        return bytes;
    const auto byte = [&](qsizetype at) { return uchar(bytes[at]); };
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (byte(at) != 0xFF)
            break;
        const uchar marker = byte(at + 1);
        if (marker == 0xDA)
            return QByteArrayView(bytes).first(at);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        at += 2 + ((qsizetype(byte(at + 2)) << 8) | byte(at + 3));
    }
    return bytes;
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

} // namespace

void ExiftoolWrite::removeLeftovers()
{
    static std::once_flag once;
    std::call_once(once, [] { removeDeadFolders(QDir::tempPath()); });
}

QStringList ExiftoolWrite::tagArguments(const MetadataRequest &request, const QByteArray &source, Format format)
{
    const QByteArrayView metadata = metadataPart(source, format);
    const bool xmp = mayHoldXmp(metadata, format);
    const bool iptc = mayHoldIptc(metadata);
    // Name and value; an empty value deletes the tag.
    QList<std::pair<QLatin1String, QString>> tags;
    const auto tag = [&](const char *name, const QString &value = QString()) {
        tags.append({ QLatin1String(name), value });
    };
    bool xmpChanged = false;
    if (request.removeDate || request.dateText) {
        const QString value = request.removeDate ? QString() : *request.dateText;
        for (const char *name : { "EXIF:DateTimeOriginal", "EXIF:CreateDate", "EXIF:ModifyDate" })
            tag(name, value);
        for (const char *name : companionsIn(source, format))
            tag(name);
        if (iptc) {
            for (const char *name : kIptcDateTags)
                tag(name);
        }
        if (xmp) {
            for (const char *name : kXmpDateTags)
                tag(name);
            xmpChanged = true;
        }
    }
    if (request.removeLocation) {
        tag("GPS:all");
        if (xmp) {
            tag("XMP-exif:GPS*");
            xmpChanged = true;
        }
    } else if (request.position) {
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        tag("EXIF:GPSLatitude", QString::number(std::fabs(latitude), 'f', 10));
        tag("EXIF:GPSLatitudeRef", QLatin1String(latitude < 0 ? "S" : "N"));
        tag("EXIF:GPSLongitude", QString::number(std::fabs(longitude), 'f', 10));
        tag("EXIF:GPSLongitudeRef", QLatin1String(longitude < 0 ? "W" : "E"));
        if (xmp) {
            for (const char *name : kXmpPositionTags)
                tag(name);
            xmpChanged = true;
        }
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
    // A rewritten XMP packet would otherwise name exiftool as the tool that made it.
    if (xmpChanged)
        args << QStringLiteral("-XMP-x:XMPToolkit<XMP-x:XMPToolkit");
    return args;
}

std::optional<QByteArray> ExiftoolWrite::write(const QString &sourcePath, const QByteArray &source, Format format,
    const MetadataRequest &request, MetadataFailure &failure)
{
    const auto failed = [&](const QString &description) {
        failure = { QStringLiteral("Failed to finalize image destination"), description };
        return std::nullopt;
    };
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        return failed(QStringLiteral("Writing metadata needs exiftool, which is not installed"));
    // Absolute, so it can never be read as an option or as an argument file.
    if (!sourcePath.startsWith(QLatin1Char('/')) || !ExiftoolSession::canCarry(sourcePath))
        return failed(QStringLiteral("The image file could not be read"));
    const std::optional<QString> outputPath = privateOutputPath();
    if (!outputPath)
        return failed(QStringLiteral("exiftool has no folder of its own to write into"));
    const auto removeOutput = qScopeGuard([&] { QFile::remove(*outputPath); });

    // -n: numbers as they are. The output is a new file in our own folder, never standard
    // output: exiftool places some blocks (a JPEG's AFCP trailer) by the output's position,
    // which on a pipe counts every earlier command's bytes.
    const QStringList arguments = QStringList { QStringLiteral("-n") } + tagArguments(request, source, format)
        + QStringList { QStringLiteral("-o"), *outputPath, sourcePath };
    const std::optional<ExiftoolSession::Reply> reply = ExiftoolSession::execute(arguments, kExiftoolTimeoutMs);
    if (!reply)
        return failed(QStringLiteral("exiftool did not finish writing the image in time"));
    const QString error = errorIn(reply->messages);
    if (!error.isEmpty())
        return failed(QStringLiteral("exiftool could not write the image: ") + error);
    QFile output(*outputPath);
    // "copied" when nothing had to change, as when removing what the file does not hold.
    const bool written =
        reply->output.contains("1 image files created") || reply->output.contains("1 image files copied");
    if (!written || !output.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("exiftool could not write the image"));
    QByteArray bytes = output.readAll();
    if (output.error() != QFileDevice::NoError || bytes.isEmpty())
        return failed(QStringLiteral("exiftool could not write the image"));
    return bytes;
}
