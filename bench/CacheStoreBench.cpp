// The result cache at 1,000 and at 100,000 stored verdicts (typical records: explanations of 200
// characters), side by side in one run:
// - storing one verdict: the process's CPU time and the bytes handed to write() from the call
//   until it is committed, averaged over 1,000 verdicts stored one at a time (the usual case: a
//   model answers slower than a commit takes), so the journal's checkpoints are counted too;
// - a look-up (`hasCacheIfOpen`, as a queue row asks it on the GUI thread) while another thread
//   stores one verdict after another: the longest single call;
// - opening the store, in a process of its own so its peak memory is its own: wall time until
//   the first look-up answers, until the whole store is checked (which changes wait for), and the
//   peak resident memory.
//
//   tesmora_bench_CacheStore --open-store PATH   the open alone: prints "<ms> <peak KiB>"
#include "Tesmora/analysis/CacheManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <time.h>

namespace {

QString hashOf(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
}

GeminiResult typicalVerdict(int i)
{
    GeminiResult r;
    r.date = QStringLiteral("1987-06-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
    r.dateExplanation = QStringLiteral("The print's border and the colour cast date it; ").repeated(4).left(200);
    r.dateCertainty = 70 + i % 30;
    r.place = QStringLiteral("Sorbonne University, Paris, France");
    r.locationExplanation = QStringLiteral("The facade, the dome and the street signs are those of ").repeated(4).left(200);
    r.locationCertainty = 60 + i % 40;
    r.latitude = 48.8484 + i * 1e-6;
    r.longitude = 2.3431;
    r.dateAnalyzed = true;
    r.locationAnalyzed = true;
    return r;
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Times this thread gave up its core: waiting for a lock or a sleep, not preempted.
long voluntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Bytes this process handed to write() and its kin so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

// VmHWM is kept per address space, so it starts afresh at exec.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openStore(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    CacheManager cache(path);
    const bool found = cache.hasCache(hashOf(0));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // The whole store is checked after it answers, before the first change commits.
    cache.flush();
    const double checkedMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%.1f %ld %d %.1f\n", ms, peakKib(), int(found), checkedMs);
    return 0;
}

void BM_CacheStore(benchmark::State &state)
{
    const int entries = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("metadata_cache.sqlite"));
    {
        CacheManager fill(path);
        for (int i = 0; i < entries; ++i)
            fill.set(hashOf(i), typicalVerdict(i));
    }

    // Opening, best of three runs of a process of its own.
    double openMs = 1e9;
    double checkedMs = 1e9;
    long openPeakKib = 0;
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--open-store"), path });
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the open-store child failed");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 4 || figures[2] != "1") {
            state.SkipWithError("the opened store lacks its entries");
            return;
        }
        openMs = std::min(openMs, figures[0].toDouble());
        checkedMs = std::min(checkedMs, figures[3].toDouble());
        openPeakKib = std::max(openPeakKib, figures[1].toLong());
    }

    CacheManager cache(path);
    cache.flush();
    constexpr int stores = 1000;
    double cpuTotal = 0;
    double cpuLongest = 0;
    qint64 bytesTotal = 0;
    for (auto _ : state) {
        for (int n = 0; n < stores; ++n) {
            const GeminiResult verdict = typicalVerdict(n);
            const QString hash = hashOf(entries + n);
            const double cpuBefore = cpuMs();
            const qint64 bytesBefore = bytesWritten();
            cache.set(hash, verdict);
            cache.flush();
            const double cpu = cpuMs() - cpuBefore;
            bytesTotal += bytesWritten() - bytesBefore;
            cpuTotal += cpu;
            cpuLongest = std::max(cpuLongest, cpu);
        }
    }

    // Look-ups here while another thread stores one verdict after another.
    std::atomic<bool> stop = false;
    std::atomic<int> stored = 0;
    std::thread storer([&] {
        for (int n = 0; !stop; ++n) {
            cache.set(hashOf(2 * entries + stores + n), typicalVerdict(n));
            cache.flush();
            ++stored;
        }
    });
    std::mt19937 random(7);
    double longestWaitMs = 0;
    // The same calls in this thread's CPU time: on a busy machine a call's wall time also
    // counts the moments the scheduler gave the core to another process.
    double longestCpuMs = 0;
    std::vector<double> waits;
    // Calls that blocked (gave the core up of their own), and the longest of those.
    int blocked = 0;
    double longestBlockedMs = 0;
    int lookups = 0;
    int found = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 3000) {
        const QString hash = hashOf(int(random() % unsigned(entries)));
        QElapsedTimer call;
        const double cpuBefore = threadCpuMs();
        const long switchesBefore = voluntarySwitches();
        call.start();
        found += cache.hasCacheIfOpen(hash).value_or(false);
        const double waited = double(call.nsecsElapsed()) / 1e6;
        if (voluntarySwitches() != switchesBefore) {
            ++blocked;
            longestBlockedMs = std::max(longestBlockedMs, waited);
        }
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpuBefore);
        longestWaitMs = std::max(longestWaitMs, waited);
        waits.push_back(waited);
        ++lookups;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    storer.join();
    if (found != lookups)
        state.SkipWithError("a stored verdict was not found");

    state.counters["entries"] = entries;
    state.counters["store_cpu_ms_mean"] = cpuTotal / stores;
    state.counters["store_cpu_ms_longest"] = cpuLongest;
    state.counters["store_kib_written_mean"] = double(bytesTotal) / stores / 1024.0;
    state.counters["lookup_wait_ms_longest"] = longestWaitMs;
    state.counters["lookup_cpu_ms_longest"] = longestCpuMs;
    state.counters["lookups_blocked"] = blocked;
    state.counters["lookup_blocked_ms_longest"] = longestBlockedMs;
    std::sort(waits.begin(), waits.end());
    state.counters["lookup_wait_ms_p999"] = waits.empty() ? 0 : waits[waits.size() * 999 / 1000];
    state.counters["lookups"] = lookups;
    state.counters["stores_meanwhile"] = stored.load();
    state.counters["open_ms"] = openMs;
    state.counters["open_checked_ms"] = checkedMs;
    state.counters["open_peak_mib"] = double(openPeakKib) / 1024.0;
}

} // namespace

BENCHMARK(BM_CacheStore)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open-store") == 0)
        return openStore(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
