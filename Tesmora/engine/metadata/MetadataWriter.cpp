#include "Tesmora/engine/metadata/MetadataWriter.h"

#include "Tesmora/engine/metadata/AtomicReplace.h"
#include "Tesmora/engine/metadata/ExiftoolWrite.h"
#include "Tesmora/engine/metadata/HeifExifEdit.h"
#include "Tesmora/engine/metadata/JpegExifEdit.h"
#include "Tesmora/engine/metadata/MetadataReader.h"
#include "Tesmora/engine/metadata/MetadataRequest.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/platform/Log.h"

#include <QFile>
#include <QLocale>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

#include <unistd.h>

namespace {

using Format = MetadataReader::Format;

std::mutex g_hookMutex;
MetadataWriter::WrittenBytesHook g_writtenBytesHook;

MetadataWriter::WrittenBytesHook writtenBytesHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_writtenBytesHook;
}

std::optional<MetadataRequest> makeRequest(const std::optional<QDateTime> &date, bool removeDate,
    std::optional<double> latitude, std::optional<double> longitude, bool removeLocation, QString &problem)
{
    MetadataRequest request;
    request.removeDate = removeDate;
    request.removeLocation = removeLocation;
    if (!removeDate && date) {
        // The instant's UTC calendar day is the day the user sees; EXIF holds no zone.
        const QDateTime utc = date->toUTC();
        if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) {
            problem = QStringLiteral("The date cannot be written into an image file");
            return std::nullopt;
        }
        request.dateText = QLocale::c().toString(utc, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    }
    if (!removeLocation && latitude && longitude) {
        if (!std::isfinite(*latitude) || !std::isfinite(*longitude) || std::fabs(*latitude) > 90
            || std::fabs(*longitude) > 180) {
            problem = QStringLiteral("The position is not a valid latitude and longitude");
            return std::nullopt;
        }
        request.position = MetadataWriter::Coordinates { *latitude, *longitude };
    }
    return request;
}

// A date on the day the file says it was taken keeps the file's time of day, sub-seconds and
// offset: the day was right, the time is the camera's and nothing is gained by losing it. The
// day compared is the one the tag states, as every reader shows it. Another day is written as
// asked, at the time the date gives, its companions deleted.
MetadataRequest keepingTheTimeOfTheSameDay(const MetadataRequest &asked, const QByteArray &source, Format format)
{
    if (asked.removeDate || !asked.dateText)
        return asked;
    const std::optional<CaptureTime> taken = MetadataReader::captureTime(source, format);
    if (!taken || taken->dateTime.left(10) != asked.dateText->left(10))
        return asked;
    MetadataRequest request = asked;
    request.dateText = taken->dateTime;
    request.subSecondsText = taken->subSeconds;
    request.offsetText = taken->offset;
    return request;
}

std::optional<MetadataFailure> write(const QUrl &sourceURL, const QUrl &destinationURL, const MetadataRequest &asked)
{
    const auto cannotRead = [&](const QString &description) {
        return MetadataFailure { QStringLiteral("Failed to create image source from: ") + urlText(sourceURL),
            description };
    };
    const auto cannotCreate = [&](const QString &description) {
        return MetadataFailure { QStringLiteral("Failed to create image destination at: ") + urlText(destinationURL),
            description };
    };
    const auto cannotFinish = [](const QString &description) {
        return MetadataFailure { QStringLiteral("Failed to finalize image destination"), description };
    };
    // The system's reason after our own words, when it gave one.
    const auto withReason = [](const QString &description, const AtomicReplace &replace) {
        const QString reason = replace.systemReason();
        return reason.isEmpty() ? description : description + QStringLiteral(": ") + reason;
    };

    if (!sourceURL.isLocalFile())
        return cannotRead(QStringLiteral("The image file could not be read"));
    if (!destinationURL.isLocalFile())
        return cannotCreate(QStringLiteral("The output file could not be created"));

    // Kept open while exiftool reads it through our descriptor: it reads the very file we
    // checked, whatever its name holds.
    const LocalPath::Readable readable(sourceURL);
    QFile sourceFile(readable.path());
    if (readable.path().isEmpty() || !sourceFile.open(QIODevice::ReadOnly))
        return cannotRead(QStringLiteral("The image file could not be read"));
    const QByteArray source = sourceFile.readAll();
    if (sourceFile.error() != QFileDevice::NoError)
        return cannotRead(QStringLiteral("The image file could not be read"));

    const Format format = MetadataReader::detectFormat(source.constData(), source.size());
    switch (format) {
    case Format::unknown: return cannotRead(QStringLiteral("The file is damaged or is not an image that can be read"));
    case Format::gif: return cannotCreate(QStringLiteral("GIF images cannot hold a date or a GPS position"));
    case Format::other:
        return cannotCreate(QStringLiteral("A date and a position can be written into JPEG, PNG, WebP and HEIC "
                                           "images only"));
    default: break;
    }

    const MetadataRequest request = keepingTheTimeOfTheSameDay(asked, source, format);
    std::optional<QByteArray> output;
    ExiftoolWrite::removeLeftovers();
    // A JPEG or HEIF whose EXIF block can be edited where it lies needs no exiftool; one whose
    // IFD0 holds IPTC or XMP of its own does, for their copies of the date and position.
    const bool editable = (format == Format::jpeg || format == Format::heif) && request.changesSomething()
        && !MetadataReader::exifHoldsIptcOrXmp(source, format);
    if (editable && format == Format::jpeg) {
        output = JpegExifEdit::apply(source, request);
    } else if (editable && format == Format::heif) {
        HeifExifEdit::Result edited = HeifExifEdit::edit(source, request);
        // exiftool can spin for minutes over such a file before it gives up.
        if (edited.damaged)
            return cannotRead(QStringLiteral("The HEIF image is damaged: its table of contents contradicts itself"));
        output = std::move(edited.file);
    }
    if (request.changesSomething() && !output) {
        MetadataFailure failure;
        const QString path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(sourceFile.handle());
        output = ExiftoolWrite::write(path, source, format, request, failure);
        if (!output)
            return failure;
    }
    sourceFile.close();

    AtomicReplace replace(LocalPath::native(destinationURL));
    if (!replace.create())
        return cannotCreate(withReason(QStringLiteral("The output file could not be created"), replace));
    QByteArray written = output ? std::move(*output) : source;
    if (const MetadataWriter::WrittenBytesHook hook = writtenBytesHook())
        hook(written);
    if (!replace.write(written))
        return cannotFinish(withReason(QStringLiteral("The output file could not be written"), replace));
    if (!replace.syncIfReplacing())
        return cannotFinish(withReason(QStringLiteral("The output file could not be written"), replace));
    // Before the rename: a bad rewrite must never replace the destination. The bytes just
    // written are read, not the file: a read from the page cache would prove nothing more.
    if (!MetadataReader::holds(written, format, request))
        return cannotFinish(QStringLiteral("The written file did not read back with the new date and position"));
    if (!replace.commit())
        return cannotFinish(withReason(QStringLiteral("The output file could not replace the destination"), replace));
    return std::nullopt;
}

} // namespace

void MetadataWriter::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        // Failures are reported through our own lines; the library's warnings would only repeat
        // them on standard error.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::optional<MetadataWriter::Coordinates> MetadataWriter::readExistingCoordinates(const QUrl &from)
{
    initialize();
    if (!from.isLocalFile())
        return std::nullopt;
    const LocalPath::Readable readable(from);
    if (readable.path().isEmpty())
        return std::nullopt;
    return MetadataReader::readCoordinates(readable.path());
}

bool MetadataWriter::updateImageMetadata(const QUrl &sourceURL, const QUrl &destinationURL,
    const std::optional<QDateTime> &date, bool removeDate, std::optional<double> latitude,
    std::optional<double> longitude, bool removeLocation, QString *errorText)
{
    initialize();
    std::optional<MetadataFailure> failure;
    QString problem;
    if (const std::optional<MetadataRequest> request =
            makeRequest(date, removeDate, latitude, longitude, removeLocation, problem)) {
        try {
            failure = write(sourceURL, destinationURL, *request);
        } catch (...) {
            failure = MetadataFailure { QStringLiteral("Failed to finalize image destination"),
                QStringLiteral("The metadata could not be written into the image") };
        }
    } else {
        failure = MetadataFailure { QStringLiteral("Failed to create image destination at: ") + urlText(destinationURL),
            problem };
    }
    if (!failure)
        return true;
    logLine(failure->logLine);
    if (errorText)
        *errorText = failure->description;
    return false;
}

void MetadataWriter::setBeforeReplaceHookForTesting(BeforeReplaceHook hook)
{
    AtomicReplace::setBeforeReplaceHookForTesting(std::move(hook));
}

void MetadataWriter::setWrittenBytesHookForTesting(WrittenBytesHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_writtenBytesHook = std::move(hook);
}
