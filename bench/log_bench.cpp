// Tails a generated game log from offset 0 and runs every line reader on every line; prints the
// throughput and the peak resident memory. Usage: tavo_bench_log [megabytes] [log path]
//
// It runs twice: with glibc's default allocator settings, and with large-chunk thresholds raised
// (mallopt). By default glibc hands the memory of each freed batch back to the kernel and every
// poll then faults fresh pages in, which costs more than reading the lines.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/log_generator.hpp"
#include "log/course_identity.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"
#include "log/tailer.hpp"

namespace {

struct Counts {
    std::uint64_t lines = 0;
    std::uint64_t draft_events = 0;
    std::uint64_t ranks = 0;
    std::uint64_t time_stamps = 0;
    std::uint64_t matches = 0;
    std::uint64_t notices = 0;
};

void read_line(const std::string& line, tavo_log::course_identity::CourseIdentityTracker& courses,
               Counts& counts) {
    ++counts.lines;
    if (tavo_log::parse_draft_event(line)) ++counts.draft_events;
    if (tavo_log::parse_rank_snapshot(line)) ++counts.ranks;
    if (tavo_log::parse_log_timestamp_ms(line)) ++counts.time_stamps;
    courses.ingest_line(line);
    if (courses.parse_completed_match(line, 1)) ++counts.matches;
}

tavo_base::Result<Counts> tail_everything(const std::filesystem::path& path) {
    auto tailer = TAVO_TRY(tavo_log::tailing::LogTailer::open(path, 0, tavo_log::tailing::SkipPartial::No));
    tavo_log::course_identity::CourseIdentityTracker courses;
    Counts counts;
    while (true) {
        const auto batch = TAVO_TRY(tailer.poll());
        counts.notices += batch.notices.size();
        for (const auto& line : batch.lines) read_line(line, courses, counts);
        if (batch.caught_up) break;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::filesystem::path path =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "tavo-bench-Player.log";
    if (argc <= 2 || !std::filesystem::exists(path)) {
        if (auto written = tavo_bench::write_generated_log(path, megabytes << 20, 17); !written) {
            std::fprintf(stderr, "[bench] %s\n", written.error().c_str());
            return 1;
        }
    }
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    tavo_base::Result<Counts> counts;
    for (const char* allocator : {"default allocator", "mallopt mmap 16 MiB, trim 64 MiB"}) {
        if (allocator != std::string_view("default allocator")) {
            mallopt(M_MMAP_THRESHOLD, 16 << 20);
            mallopt(M_TRIM_THRESHOLD, 64 << 20);
        }
        const auto start = std::chrono::steady_clock::now();
        counts = tail_everything(path);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!counts) {
            std::fprintf(stderr, "[bench] %s\n", counts.error().c_str());
            return 1;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s: read %.1f MB in %.3f s: %.0f MB/s; peak RSS so far %ld KiB\n", allocator,
                    size / 1e6, elapsed.count(), size / 1e6 / elapsed.count(), usage.ru_maxrss);
    }
    std::printf("lines %llu, draft events %llu, ranks %llu, time stamps %llu, matches %llu, "
                "notices %llu\n",
                static_cast<unsigned long long>(counts->lines),
                static_cast<unsigned long long>(counts->draft_events),
                static_cast<unsigned long long>(counts->ranks),
                static_cast<unsigned long long>(counts->time_stamps),
                static_cast<unsigned long long>(counts->matches),
                static_cast<unsigned long long>(counts->notices));
    if (argc <= 2) std::filesystem::remove(path);
    return 0;
}
