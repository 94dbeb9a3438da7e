// Content hash throughput over a set of files (1 GiB by default, in 16 files). The files live
// in $TESMORA_BENCH_DATA/hash (made when missing) so that bench/compare can hash the same
// files with sha256sum; without the variable a temporary folder is used.
#include "Tesmora/analysis/CacheManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// When the fallback folder is used, `temporary` owns it and must live as long as `paths` is read,
// since its destructor deletes the files; otherwise it stays null.
struct HashFiles {
    std::unique_ptr<QTemporaryDir> temporary;
    QStringList paths;
    qint64 totalBytes = 0;
};

const HashFiles &hashFiles()
{
    // Built on the first call and kept until the process exits, so both benchmarks read the same
    // files.
    static const HashFiles files = [] {
        HashFiles f;
        QString folder = qEnvironmentVariable("TESMORA_BENCH_DATA");
        if (folder.isEmpty()) {
            f.temporary = std::make_unique<QTemporaryDir>();
            folder = f.temporary->path();
        }
        folder += QStringLiteral("/hash");
        QDir().mkpath(folder);
        // An unset, non-numeric, zero or negative value reads as not above 0 and gives 1024.
        const qint64 totalMiB = qEnvironmentVariableIntValue("TESMORA_BENCH_HASH_MIB") > 0
            ? qEnvironmentVariableIntValue("TESMORA_BENCH_HASH_MIB")
            : 1024;
        const int count = 16;
        // 1024 MiB over 16 files is 64 MiB each; any whole number of MiB divides evenly, as 1 MiB
        // is 16 × 64 KiB.
        const qint64 fileBytes = totalMiB * 1024 * 1024 / count;
        QByteArray block(1 << 20, Qt::Uninitialized);
        // The fixed seed gives the same bytes in every run, so files kept from an earlier run
        // match new ones.
        QRandomGenerator random(42);
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        for (int i = 0; i < count; ++i) {
            const QString path = folder + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            // Only the size is compared: a missing file counts as 0 bytes and is written, one of
            // the right size is reused.
            if (QFileInfo(path).size() != fileBytes) {
                QFile out(path);
                out.open(QIODevice::WriteOnly | QIODevice::Truncate);
                for (qint64 written = 0; written < fileBytes; written += block.size()) {
                    // The file's index starts each block, so no two files have the same content.
                    block[0] = char(i);
                    // The last write may be shorter: at 24 MiB in total, each file takes 1 MiB and
                    // then 512 KiB.
                    out.write(block.constData(), qMin<qint64>(block.size(), fileBytes - written));
                }
            }
            f.paths << path;
            f.totalBytes += fileBytes;
        }
        return f;
    }();
    return files;
}

void BM_ComputeHash(benchmark::State &state)
{
    // Fetched before the loop, so that making the files is not timed.
    const HashFiles &files = hashFiles();
    for (auto _ : state) {
        for (const QString &path : files.paths)
            benchmark::DoNotOptimize(CacheManager::computeHash(path));
    }
    state.SetBytesProcessed(state.iterations() * files.totalBytes);
}
BENCHMARK(BM_ComputeHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Qt digest over the same 64 KiB reads, to show why the hash uses OpenSSL's.
void BM_QtSha256(benchmark::State &state)
{
    const HashFiles &files = hashFiles();
    QByteArray buffer(65536, Qt::Uninitialized);
    for (auto _ : state) {
        for (const QString &path : files.paths) {
            QFile file(path);
            // Unbuffered, so QFile adds no buffer of its own between the reads and `buffer`.
            file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // Ends at 0 (end of file) or -1 (error); only the first `n` bytes are fresh.
            for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
                hash.addData(QByteArrayView(buffer.constData(), n));
            benchmark::DoNotOptimize(hash.result());
        }
    }
    state.SetBytesProcessed(state.iterations() * files.totalBytes);
}
BENCHMARK(BM_QtSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
