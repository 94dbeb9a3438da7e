// Runs the fuzz target over every file of the given folders (or the files themselves), as CI
// does with the kept corpus: a crash, a sanitizer report, or a peak above the memory limit fails.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

long peakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    long limitMiB = 1024;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rss-limit-mb=", 15) == 0) {
            limitMiB = std::strtol(argv[i] + 15, nullptr, 10);
            continue;
        }
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--rss-limit-mb=N] corpus-folder-or-file...\n", argv[0]);
        return 2;
    }
    for (const std::filesystem::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        if (peakMiB() > limitMiB) {
            std::fprintf(stderr, "%s: peak memory %ld MiB, above the limit of %ld MiB\n", file.c_str(), peakMiB(),
                limitMiB);
            return 1;
        }
    }
    std::printf("%zu inputs replayed, peak memory %ld MiB\n", files.size(), peakMiB());
    return 0;
}
