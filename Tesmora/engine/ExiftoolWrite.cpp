#include "Tesmora/engine/ExiftoolWrite.h"

#include "Tesmora/engine/ExiftoolSession.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// exiftool names of the XMP date and position copies that readers fall back on.
constexpr std::array kExiftoolXmpDateTags = {
    "XMP-exif:DateTimeOriginal",
    "XMP-exif:DateTimeDigitized",
    "XMP-tiff:DateTime",
    "XMP-xmp:CreateDate",
    "XMP-xmp:ModifyDate",
    "XMP-photoshop:DateCreated",
};
constexpr std::array kExiftoolXmpPositionTags = { "XMP-exif:GPSLatitude", "XMP-exif:GPSLongitude" };

constexpr int kExiftoolTimeoutMs = 60000;

QStringList exiftoolArguments(const MetadataRequest &request, bool hasXmp)
{
    QStringList args { QStringLiteral("-n"), QStringLiteral("-overwrite_original") };
    const auto tag = [&](const char *name, const QString &value) {
        args << QStringLiteral("-%1=%2").arg(QLatin1String(name), value);
    };
    if (request.removeDate || request.dateText) {
        const QString value = request.removeDate ? QString() : *request.dateText;
        for (const char *name : { "EXIF:DateTimeOriginal", "EXIF:CreateDate", "EXIF:ModifyDate" })
            tag(name, value);
        for (const char *name : kExiftoolXmpDateTags) {
            if (hasXmp)
                tag(name, QString());
        }
    }
    if (request.removeLocation) {
        tag("GPS:all", QString());
        if (hasXmp)
            tag("XMP-exif:GPS*", QString());
    } else if (request.position) {
        const double latitude = request.position->latitude;
        const double longitude = request.position->longitude;
        tag("EXIF:GPSLatitude", QString::number(std::fabs(latitude), 'f', 10));
        tag("EXIF:GPSLatitudeRef", QLatin1String(latitude < 0 ? "S" : "N"));
        tag("EXIF:GPSLongitude", QString::number(std::fabs(longitude), 'f', 10));
        tag("EXIF:GPSLongitudeRef", QLatin1String(longitude < 0 ? "W" : "E"));
        for (const char *name : kExiftoolXmpPositionTags) {
            if (hasXmp)
                tag(name, QString());
        }
    }
    return args;
}

// exiftool's account of one write: it must have updated (or found unchanged) the one file and
// reported no error.
std::optional<QString> exiftoolProblem(const QString &output)
{
    const bool reported = output.contains(QStringLiteral("1 image files updated"))
        || output.contains(QStringLiteral("1 image files unchanged"));
    const QString errorLine = output.split(QLatin1Char('\n')).filter(QStringLiteral("Error")).value(0).trimmed();
    if (reported && errorLine.isEmpty())
        return std::nullopt;
    return errorLine;
}

} // namespace

bool ExiftoolWrite::hasXmp(const QByteArray &bytes)
{
    heif_context *context = heif_context_alloc();
    const auto freeContext = qScopeGuard([&] { heif_context_free(context); });
    if (heif_context_read_from_memory_without_copy(context, bytes.constData(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        return true;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return true;
    const auto releaseHandle = qScopeGuard([&] { heif_image_handle_release(handle); });
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), count);
    for (const heif_item_id id : ids) {
        if (qstrcmp(heif_image_handle_get_metadata_content_type(handle, id), "application/rdf+xml") == 0)
            return true;
    }
    return false;
}

std::optional<MetadataFailure> ExiftoolWrite::apply(const QString &file, const MetadataRequest &request, bool hasXmp)
{
    const auto failed = [](const QString &description) {
        return MetadataFailure { QStringLiteral("Failed to finalize image destination"), description };
    };
    const auto cannotWrite = [&](const QString &problem) {
        QString description = QStringLiteral("exiftool could not write the HEIC image");
        if (!problem.isEmpty())
            description += QStringLiteral(": ") + problem;
        return failed(description);
    };
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        return failed(QStringLiteral("Writing HEIC images needs exiftool, which is not installed"));
    const auto cleanUp = qScopeGuard([&] { QFile::remove(file + QStringLiteral("_exiftool_tmp")); });
    const QStringList tags = exiftoolArguments(request, hasXmp);

    // The kept-open process takes its arguments one a line, where "--" cannot be used; the
    // path is absolute, so it can never be read as an option. A path with a line break goes
    // to a process of its own.
    if (file.startsWith(QLatin1Char('/')) && ExiftoolSession::canCarry(file)) {
        const std::optional<QString> output = ExiftoolSession::execute(tags + QStringList { file }, kExiftoolTimeoutMs);
        if (!output)
            return failed(QStringLiteral("exiftool did not finish writing the HEIC image in time"));
        if (const std::optional<QString> problem = exiftoolProblem(*output))
            return cannotWrite(*problem);
        return std::nullopt;
    }

    QProcess process;
    process.setProgram(exiftool);
    // Nothing after "--" is taken as an option, whatever the file is called.
    process.setArguments(tags + QStringList { QStringLiteral("--"), file });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(10000))
        return failed(QStringLiteral("exiftool could not be started"));
    if (!process.waitForFinished(kExiftoolTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return failed(QStringLiteral("exiftool did not finish writing the HEIC image in time"));
    }
    const QString output = QString::fromUtf8(process.readAll());
    const std::optional<QString> problem = exiftoolProblem(output);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || problem)
        return cannotWrite(problem.value_or(QString()));
    return std::nullopt;
}
