// The draft-log import parser over a large generated game log: both bounded passes, their
// throughput and the peak resident memory above what the process held before.
// Usage: tavo_bench_draft_import [megabytes] [log path]
// A log path naming an existing file is read as it is; otherwise a log of that many megabytes
// (default 200) is generated there (or in the temporary folder) and removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/draft_replay/draft_log_import.hpp"
#include "bench/log_generator.hpp"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// Resets the peak resident size to the current one, so the generator's peak is not counted.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    std::filesystem::path path = argc > 2 ? std::filesystem::path(argv[2])
                                          : std::filesystem::temp_directory_path() / "tavo-draft-import-bench.log";
    const bool generated = !std::filesystem::exists(path);
    if (generated) {
        const auto written = tavo_bench::write_generated_log(path, megabytes << 20, 7);
        if (!written) {
            std::fprintf(stderr, "generate: %s\n", written.error().c_str());
            return 1;
        }
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    reset_peak();
    const long rss_before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto records = tavo_overlay_lib::draft_replay::parse_draft_log(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    if (generated) std::filesystem::remove(path);
    if (!records) {
        std::fprintf(stderr, "import: %s\n", records.error().c_str());
        return 1;
    }
    std::size_t decisions = 0;
    for (const auto& record : *records) decisions += record.decisions.size();
    std::printf("log %.1f MB, %zu drafts, %zu decisions\n", bytes / 1e6, records->size(), decisions);
    std::printf("both passes: %.3f s, %.1f MB/s of file (%.1f MB/s read over both passes)\n", seconds,
                bytes / 1e6 / seconds, 2 * bytes / 1e6 / seconds);
    std::printf("resident: %ld KiB before, peak %ld KiB, %ld KiB above start\n", rss_before, peak,
                peak - rss_before);
    return 0;
}
