// Downscaling to 2048 pixels, and making the queue list's thumbnail (200 device pixels square, a
// 100-pixel row at ratio 2), of 24-megapixel photographs (JPEG, PNG, WebP), a 12-megapixel HEIC,
// and the largest files the import meets: a 16383 x 12000 WebP (near the format's limit), a
// 250-megapixel JPEG and PNG scan, a 96-megapixel 16-bit PNG scan and a 48-megapixel phone HEIC. The files live in
// $TESMORA_BENCH_DATA/images (made when missing; the large ones take a minute) so that
// bench/compare can run other tools on the same files. `--resize-once FILE` downscales one file
// and `--thumbnail-once FILE` makes its thumbnail, then exit, for peak-memory runs.
#include "Tesmora/analysis/ImageResizer.h"
#include "Tesmora/presentation/ImageThumbnailSource.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {

// A photograph-like picture: gradients and grain, so the encoders do real work.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(0.5, QColor(200, 170, 90));
    gradient.setColorAt(1, QColor(40, 120, 60));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

bool writeHeic(const QString &path, const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_encoder_set_lossy_quality(encoder, 85).code == heif_error_Ok
        && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
            == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok
            && heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

struct Images {
    std::unique_ptr<QTemporaryDir> temporary;
    QString jpeg;
    QString png;
    QString webp;
    QString heic;
    QString largeWebp;
    QString largeJpeg;
    QString largePng;
    QString deepPng;
    QString interlacedPng;
    QString largeHeic;
};

enum class Kind { jpeg, png, deepPng, interlacedPng, webp, heic };

void make(const QString &path, Kind kind, QSize size)
{
    if (QFile::exists(path))
        return;
    const QImage image = picture(size.width(), size.height());
    // Written under another name first, so that an interrupted run leaves no half file behind.
    const QString partial = path + QStringLiteral(".part");
    bool ok = false;
    switch (kind) {
    case Kind::jpeg: {
        QImageWriter writer(partial, "jpeg");
        writer.setQuality(92);
        ok = writer.write(image);
        break;
    }
    case Kind::png: {
        QImageWriter writer(partial, "png");
        ok = writer.write(image);
        break;
    }
    case Kind::deepPng: {
        QImageWriter writer(partial, "png");
        ok = writer.write(image.convertToFormat(QImage::Format_RGBX64));
        break;
    }
    case Kind::interlacedPng: ok = ImageFixtures::writeInterlacedPng(partial, image); break;
    case Kind::webp:
        // Lossy at the encoder's fastest method: decoding costs the same, and the large file is
        // made in seconds instead of minutes.
        ok = ImageFixtures::writeWebp(partial, image);
        break;
    case Kind::heic: ok = writeHeic(partial, image); break;
    }
    if (ok)
        QFile::rename(partial, path);
    else
        QFile::remove(partial);
}

struct File {
    QString Images::*path;
    const char *name;
    Kind kind;
    QSize size;
    // Made only when a run asks for it: the large ones take minutes.
    bool large;
};

const File kFiles[] = {
    { &Images::jpeg, "photo24mp.jpg", Kind::jpeg, { 6000, 4000 }, false },
    { &Images::png, "photo24mp.png", Kind::png, { 6000, 4000 }, false },
    { &Images::webp, "photo24mp.webp", Kind::webp, { 6000, 4000 }, false },
    { &Images::heic, "photo12mp.heic", Kind::heic, { 4000, 3000 }, false },
    { &Images::largeWebp, "page16383x12000.webp", Kind::webp, { 16383, 12000 }, true },
    { &Images::largeJpeg, "scan250mp.jpg", Kind::jpeg, { 20000, 12500 }, true },
    { &Images::largePng, "scan250mp.png", Kind::png, { 20000, 12500 }, true },
    { &Images::deepPng, "scan96mp-48bit.png", Kind::deepPng, { 12000, 8000 }, true },
    { &Images::interlacedPng, "scan250mp-adam7.png", Kind::interlacedPng, { 20000, 12500 }, true },
    { &Images::largeHeic, "phone48mp.heic", Kind::heic, { 8064, 6048 }, true },
};

// The files' names; none is made here.
const Images &images()
{
    static const Images files = [] {
        Images f;
        QString folder = qEnvironmentVariable("TESMORA_BENCH_DATA");
        if (folder.isEmpty()) {
            f.temporary = std::make_unique<QTemporaryDir>();
            folder = f.temporary->path();
        }
        folder += QStringLiteral("/images");
        QDir().mkpath(folder);
        for (const File &file : kFiles)
            f.*file.path = folder + QLatin1Char('/') + QLatin1String(file.name);
        return f;
    }();
    return files;
}

// The file, made first when it is missing.
const QString &ready(QString Images::*path)
{
    for (const File &file : kFiles) {
        if (file.path == path)
            make(images().*path, file.kind, file.size);
    }
    return images().*path;
}

void resize(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        auto jpeg = ImageResizer::resizeImage(path, 2048);
        if (!jpeg) {
            state.SkipWithError("downscale failed");
            break;
        }
        benchmark::DoNotOptimize(jpeg);
    }
}

void BM_ResizeJpeg24MP(benchmark::State &state)
{
    resize(state, ready(&Images::jpeg));
}
BENCHMARK(BM_ResizeJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeHeic12MP(benchmark::State &state)
{
    resize(state, ready(&Images::heic));
}
BENCHMARK(BM_ResizeHeic12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize(benchmark::State &state, QString Images::*file)
{
    resize(state, ready(file));
}
BENCHMARK_CAPTURE(BM_Resize, Png24MP, &Images::png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Webp24MP, &Images::webp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Webp16383x12000, &Images::largeWebp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Jpeg250MP, &Images::largeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Png250MP, &Images::largePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Png96MP16Bit, &Images::deepPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Png250MPInterlaced, &Images::interlacedPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, Heic48MP, &Images::largeHeic)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State &state, QString Images::*file)
{
    const QString &path = ready(file);
    ImageThumbnailSource source;
    for (auto _ : state) {
        const QImage image = source.thumbnail(path, 200);
        if (image.isNull()) {
            state.SkipWithError("thumbnail failed");
            break;
        }
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK_CAPTURE(BM_Thumbnail, Jpeg24MP, &Images::jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
// The file has no embedded thumbnail, so libheif decodes the whole picture.
BENCHMARK_CAPTURE(BM_Thumbnail, Heic12MP, &Images::heic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Png24MP, &Images::png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Webp24MP, &Images::webp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Webp16383x12000, &Images::largeWebp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Jpeg250MP, &Images::largeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Png250MP, &Images::largePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Png96MP16Bit, &Images::deepPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Png250MPInterlaced, &Images::interlacedPng)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, Heic48MP, &Images::largeHeic)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--resize-once") == 0)
        return ImageResizer::resizeImage(QString::fromLocal8Bit(argv[2]), 2048) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--thumbnail-once") == 0)
        return ImageThumbnailSource().thumbnail(QString::fromLocal8Bit(argv[2]), 200).isNull() ? 1 : 0;
    // `--make-files` makes every file, `--make-files small` only those of 24 MP and less.
    const bool makeSmall = argc == 3 && std::strcmp(argv[2], "small") == 0;
    if ((argc == 2 || makeSmall) && std::strcmp(argv[1], "--make-files") == 0) {
        for (const File &file : kFiles) {
            if (!(makeSmall && file.large) && !QFile::exists(ready(file.path)))
                return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
