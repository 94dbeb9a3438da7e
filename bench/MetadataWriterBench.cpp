// Writing a date and a position into many image copies: our writer against exiftool writing the
// same tags in one process for all files, on the same files in the same run. Compare the
// items_per_second columns.
//
// For bench/compare's peak-memory runs, each tool as its own process on the same copies:
//   --make-copies DIR         fresh JPEG and HEIC copies in DIR/jpeg and DIR/heic
//   --write-copies DIR        our writer over every file in DIR, in place
//   --peer-command DIR        exiftool's batch command over DIR, NUL-separated
#include "Tesmora/engine/metadata/ExiftoolReadBack.h"
#include "Tesmora/engine/metadata/ExiftoolSession.h"
#include "Tesmora/engine/metadata/ExiftoolWrite.h"
#include "Tesmora/engine/metadata/MetadataWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kJpegCopies = 1000;
constexpr int kHeicCopies = 200;
// JPEGs with XMP and IPTC, which only exiftool writes: fewer, it takes longer over each.
constexpr int kXmpJpegCopies = 200;

QImage picture()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff));
    return image;
}

QByteArray jpegTemplate()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("template.jpg"));
        picture().save(path, "JPEG", 90);
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = std::string("BenchCam");
        image->exifData()["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        image->writeMetadata();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

// The JPEG template with an XMP packet and IPTC, as a photo manager leaves them, each with a copy
// of the date: exiftool's path, with the check of what it wrote.
QByteArray xmpJpegTemplate()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("template.jpg"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(jpegTemplate());
        file.close();
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        image->readMetadata();
        image->xmpData()["Xmp.xmp.CreateDate"] = std::string("2008-06-01T10:00:00");
        image->xmpData()["Xmp.photoshop.DateCreated"] = std::string("2008-06-01T10:00:00");
        image->xmpData()["Xmp.dc.title"] = std::string("lang=x-default Grandmother's garden");
        image->xmpData()["Xmp.xmp.Rating"] = std::string("3");
        image->iptcData()["Iptc.Application2.DateCreated"] = std::string("2008-06-01");
        image->iptcData()["Iptc.Application2.Caption"] = std::string("The garden in June");
        image->writeMetadata();
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

QByteArray heicTemplate()
{
    static const QByteArray bytes = [] {
        const QImage rgb = picture().scaled(800, 600).convertToFormat(QImage::Format_RGB888);
        heif_context *context = heif_context_alloc();
        heif_encoder *encoder = nullptr;
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
        heif_image *image = nullptr;
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_image_handle *handle = nullptr;
        heif_context_encode_image(context, image, encoder, nullptr, &handle);
        // A camera's EXIF, as phones and cameras write into every HEIC.
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = std::string("BenchCam");
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size()));
        heif_image_handle_release(handle);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("template.heic"));
        heif_context_write_to_file(context, QFile::encodeName(path).constData());
        heif_image_release(image);
        heif_encoder_release(encoder);
        heif_context_free(context);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

QStringList makeCopies(const QString &dir, const QByteArray &bytes, int count, const char *extension)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("copy-%1%2").arg(i).arg(QLatin1String(extension)));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        paths << path;
    }
    return paths;
}

void runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
}

// The tags our writer sends exiftool for the template, so both sides write the same values.
QStringList exiftoolTags(bool heic)
{
    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    request.position = MetadataWriter::Coordinates { -33.86, 151.21 };
    return ExiftoolWrite::tagArguments(request, heic ? heicTemplate() : jpegTemplate(),
        heic ? MetadataReader::Format::heif : MetadataReader::Format::jpeg);
}

enum class Tool { oursInPlace, oursNewFile, exiftoolBatch, sessionWrite, readBack };

const QDateTime kDate(QDate(1987, 3, 2), QTime(0, 0), Qt::UTC);

bool writeWithOurs(const QString &path, const QString &destination)
{
    return MetadataWriter::updateImageMetadata(
        QUrl::fromLocalFile(path), QUrl::fromLocalFile(destination), kDate, false, -33.86, 151.21, false);
}

// Program first, then its arguments.
QStringList batchCommand(const QStringList &paths, bool heic, const QStringList &tags = {})
{
    return QStringList { QStringLiteral("exiftool"), QStringLiteral("-n"), QStringLiteral("-overwrite_original") }
    + (tags.isEmpty() ? exiftoolTags(heic) : tags) + QStringList { QStringLiteral("--") } + paths;
}

enum class Template { jpeg, heic, xmpJpeg };

void writeCopies(benchmark::State &state, Tool tool, Template kind)
{
    const bool heic = kind == Template::heic;
    const int count = heic ? kHeicCopies : kind == Template::xmpJpeg ? kXmpJpegCopies : kJpegCopies;
    const QByteArray bytes = heic ? heicTemplate() : kind == Template::xmpJpeg ? xmpJpegTemplate() : jpegTemplate();
    MetadataRequest request;
    request.dateText = QStringLiteral("1987:03:02 00:00:00");
    request.position = MetadataWriter::Coordinates { -33.86, 151.21 };
    const QStringList tags = kind == Template::xmpJpeg
        ? ExiftoolWrite::tagArguments(request, bytes, MetadataReader::Format::jpeg)
        : exiftoolTags(heic);
    // Each run edits fresh copies; the benchmarks run once (Iterations(1)), so they are made here.
    QTemporaryDir dir;
    const QStringList paths = makeCopies(dir.path(), bytes, count, heic ? ".heic" : ".jpg");
    // The session's commands as the writer sends them, one file each: exiftool's write alone, and
    // the reading of what it wrote.
    const auto session = [&](const QStringList &arguments) {
        if (!ExiftoolSession::execute(arguments, 60000))
            state.SkipWithError("exiftool did not answer");
    };
    for (auto _ : state) {
        switch (tool) {
        case Tool::sessionWrite:
            // Our edit writes these files' EXIF; exiftool, the rest.
            for (const QString &path : paths)
                session(QStringList { QStringLiteral("-n") } + ExiftoolWrite::withoutExif(tags)
                    + QStringList { QStringLiteral("-o"), path + QStringLiteral(".out"), path });
            break;
        case Tool::readBack:
            for (const QString &path : paths)
                session(ExiftoolReadBack::everyTagArguments() + QStringList { path });
            break;
        case Tool::oursInPlace:
        case Tool::oursNewFile:
            for (const QString &path : paths) {
                if (!writeWithOurs(path, tool == Tool::oursInPlace ? path : path + QStringLiteral(".out")))
                    state.SkipWithError("write failed");
            }
            break;
        case Tool::exiftoolBatch: {
            QStringList command = batchCommand(paths, heic, tags);
            const QString program = command.takeFirst();
            runTool(program, command);
            break;
        }
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Overwriting originals: each replaced file is synced to disk before the rename.
void BM_JpegOurWriterInPlace(benchmark::State &state)
{
    writeCopies(state, Tool::oursInPlace, Template::jpeg);
}
// New output files beside the sources, as with an output folder or the "_processed" name.
void BM_JpegOurWriterNewFile(benchmark::State &state)
{
    writeCopies(state, Tool::oursNewFile, Template::jpeg);
}
void BM_JpegExiftoolBatch(benchmark::State &state)
{
    writeCopies(state, Tool::exiftoolBatch, Template::jpeg);
}
void BM_HeicOurWriterInPlace(benchmark::State &state)
{
    writeCopies(state, Tool::oursInPlace, Template::heic);
}
void BM_HeicOurWriterNewFile(benchmark::State &state)
{
    writeCopies(state, Tool::oursNewFile, Template::heic);
}
void BM_HeicExiftoolBatch(benchmark::State &state)
{
    writeCopies(state, Tool::exiftoolBatch, Template::heic);
}

// exiftool's path: our writer (our edit of the EXIF and exiftool's write of the IPTC and XMP in
// the kept-open session, then its reading of what was written), the two commands alone, and
// exiftool writing all tags of all files in one process.
void BM_XmpJpegOurWriterNewFile(benchmark::State &state)
{
    writeCopies(state, Tool::oursNewFile, Template::xmpJpeg);
}
void BM_XmpJpegSessionWrite(benchmark::State &state)
{
    writeCopies(state, Tool::sessionWrite, Template::xmpJpeg);
}
void BM_XmpJpegReadBack(benchmark::State &state)
{
    writeCopies(state, Tool::readBack, Template::xmpJpeg);
}
void BM_XmpJpegExiftoolBatch(benchmark::State &state)
{
    writeCopies(state, Tool::exiftoolBatch, Template::xmpJpeg);
}

void BM_JpegReadCoordinates(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = makeCopies(dir.path(), jpegTemplate(), 1, ".jpg").first();
    const QUrl url = QUrl::fromLocalFile(path);
    MetadataWriter::updateImageMetadata(url, url, std::nullopt, false, 48.85, 2.35, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataWriter::readExistingCoordinates(url));
    state.SetItemsProcessed(state.iterations());
}

QStringList filesIn(const QString &dir)
{
    QStringList paths;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files, QDir::Name))
        paths << info.filePath();
    return paths;
}

// The modes of the peak-memory runs; answers the exit status, or -1 for a benchmark run.
int runMode(const QStringList &args)
{
    if (args.size() == 2 && args[0] == QLatin1String("--make-copies")) {
        for (const auto &[sub, heic] : { std::pair { "jpeg", false }, std::pair { "heic", true } }) {
            QDir dir(QDir(args[1]).filePath(QLatin1String(sub)));
            dir.removeRecursively();
            QDir().mkpath(dir.path());
            makeCopies(dir.path(), heic ? heicTemplate() : jpegTemplate(), heic ? kHeicCopies : kJpegCopies,
                heic ? ".heic" : ".jpg");
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--write-copies")) {
        for (const QString &path : filesIn(args[1])) {
            if (!writeWithOurs(path, path))
                return 1;
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--peer-command")) {
        const QStringList paths = filesIn(args[1]);
        const bool heic = !paths.isEmpty() && paths.first().endsWith(QLatin1String(".heic"));
        for (const QString &arg : batchCommand(paths, heic)) {
            const QByteArray bytes = QFile::encodeName(arg);
            fwrite(bytes.constData(), 1, size_t(bytes.size()) + 1, stdout); // with its NUL
        }
        return 0;
    }
    return -1;
}

} // namespace

BENCHMARK(BM_JpegOurWriterInPlace)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOurWriterNewFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegExiftoolBatch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeicOurWriterInPlace)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeicOurWriterNewFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeicExiftoolBatch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmpJpegOurWriterNewFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmpJpegSessionWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmpJpegReadBack)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmpJpegExiftoolBatch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegReadCoordinates)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MetadataWriter::initialize();
    if (const int status = runMode(app.arguments().mid(1)); status >= 0)
        return status;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
