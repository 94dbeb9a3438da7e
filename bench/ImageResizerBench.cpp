// Downscaling a 24-megapixel JPEG and a 12-megapixel HEIC to 2048 pixels, and making the queue
// list's thumbnail of each (200 device pixels square, a 100-pixel row at ratio 2). The files live in
// $TESMORA_BENCH_DATA/images (made when missing) so that bench/compare can run other tools on
// the same files. `--resize-once FILE` downscales one file and exits, for peak-memory runs.
#include "Tesmora/analysis/ImageResizer.h"
#include "Tesmora/presentation/ImageThumbnailSource.h"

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
    QString heic;
};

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
        f.jpeg = folder + QStringLiteral("/photo24mp.jpg");
        f.heic = folder + QStringLiteral("/photo12mp.heic");
        if (!QFile::exists(f.jpeg)) {
            QImageWriter writer(f.jpeg, "jpeg");
            writer.setQuality(92);
            writer.write(picture(6000, 4000));
        }
        if (!QFile::exists(f.heic))
            writeHeic(f.heic, picture(4000, 3000));
        return f;
    }();
    return files;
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
    resize(state, images().jpeg);
}
BENCHMARK(BM_ResizeJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeHeic12MP(benchmark::State &state)
{
    resize(state, images().heic);
}
BENCHMARK(BM_ResizeHeic12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State &state, QString Images::*file)
{
    const QString &path = images().*file;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--resize-once") == 0)
        return ImageResizer::resizeImage(QString::fromLocal8Bit(argv[2]), 2048) ? 0 : 1;
    if (argc == 2 && std::strcmp(argv[1], "--make-files") == 0) {
        const Images &f = images();
        return QFile::exists(f.jpeg) && QFile::exists(f.heic) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
