#include "Tesmora/engine/ExiftoolWrite.h"

#include "Tesmora/engine/ExiftoolSession.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QStandardPaths>

#include <array>
#include <cmath>

namespace {

using Format = MetadataReader::Format;

constexpr int kExiftoolTimeoutMs = 60000;

// Tags that state the capture time beside the three date tags; a new or removed date takes
// them along, or they would contradict it (an offset moves the day for every reader that
// honours it).
constexpr std::array kExifDateCompanions = {
    "EXIF:OffsetTime",
    "EXIF:OffsetTimeOriginal",
    "EXIF:OffsetTimeDigitized",
    "EXIF:SubSecTime",
    "EXIF:SubSecTimeOriginal",
    "EXIF:SubSecTimeDigitized",
};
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

bool containsAny(const QByteArray &bytes, std::initializer_list<const char *> markers)
{
    for (const char *marker : markers) {
        if (bytes.contains(marker))
            return true;
    }
    return false;
}

// Conservative: a marker found by chance in image data only costs time.
bool mayHoldXmp(const QByteArray &bytes, Format format)
{
    return containsAny(bytes,
               { "http://ns.adobe.com/xap/1.0/", "XML:com.adobe.xmp", "Raw profile type xmp", "application/rdf+xml",
                   "xmpmeta", "xapmeta" })
        || (format == Format::webp && bytes.contains("XMP "));
}

bool mayHoldIptc(const QByteArray &bytes)
{
    return containsAny(
        bytes, { "Photoshop 3.0", "Raw profile type iptc", "Raw profile type 8bim", "Raw profile type APP13", "IPTC" });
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

QStringList ExiftoolWrite::tagArguments(const MetadataRequest &request, const QByteArray &source, Format format)
{
    const bool xmp = mayHoldXmp(source, format);
    const bool iptc = mayHoldIptc(source);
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
        for (const char *name : kExifDateCompanions)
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
    if (format == Format::png && containsAny(source, { "Raw profile type exif", "Raw profile type APP1" })) {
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

    // -n: numbers as they are; "-o -": the written image on standard output.
    const QStringList arguments = QStringList { QStringLiteral("-n") } + tagArguments(request, source, format)
        + QStringList { QStringLiteral("-o"), QStringLiteral("-"), sourcePath };
    const std::optional<ExiftoolSession::Reply> reply = ExiftoolSession::execute(arguments, kExiftoolTimeoutMs);
    if (!reply)
        return failed(QStringLiteral("exiftool did not finish writing the image in time"));
    const QString error = errorIn(reply->messages);
    if (!error.isEmpty())
        return failed(QStringLiteral("exiftool could not write the image: ") + error);
    if (reply->output.isEmpty())
        return failed(QStringLiteral("exiftool could not write the image"));
    return reply->output;
}
