// Tails a game log from offset 0 and runs every line reader on every line; prints the
// throughput, the allocations per line and the peak resident memory. Times are the thread's CPU
// time, so other work on the machine does not inflate them.
// Usage: tavo_bench_log [megabytes] [log path] [nocheck]
// A log path naming an existing file is read as it is; otherwise a log of that many megabytes is
// generated there (or in the temporary folder) and removed afterwards.
//
// The readers run twice: with glibc's default allocator settings, and with the program's
// (`tavo_base::tune_allocator`), to show what those settings are worth. Then, unless "nocheck" is
// given, a differential check reads every line once more with the log JSON read by the fast
// reader and once by the tree reader alone, and compares everything the readers yield; a
// difference ends the run with status 1.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/allocator.hpp"
#include "bench/measure.hpp"
#include "bench/log_generator.hpp"
#include "log/course_identity.hpp"
#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"
#include "log/read_outcome.hpp"
#include "log/tailer.hpp"

namespace {

struct Counts {
    std::uint64_t lines = 0;
    std::uint64_t draft_events = 0;
    std::uint64_t ranks = 0;
    std::uint64_t time_stamps = 0;
    std::uint64_t matches = 0;
    std::uint64_t notices = 0;
    std::uint64_t longest_line = 0;
};

void read_line(std::string_view line, tavo_log::course_identity::CourseIdentityTracker& courses,
               Counts& counts) {
    ++counts.lines;
    if (line.size() > counts.longest_line) counts.longest_line = line.size();
    const tavo_log::LineKeys keys = tavo_log::scan_line_keys(line);
    if (tavo_log::parse_draft_event(line, keys)) ++counts.draft_events;
    if (tavo_log::parse_rank_snapshot(line, keys)) ++counts.ranks;
    if (tavo_log::parse_log_timestamp_ms(line)) ++counts.time_stamps;
    courses.ingest_line(line, keys);
    if (courses.parse_completed_match(line, 1, keys)) ++counts.matches;
}

// Tails the whole file and hands each line to `each`.
template <class Each>
tavo_base::Result<std::uint64_t> tail_everything(const std::filesystem::path& path, Each each) {
    auto tailer = TAVO_TRY(
        tavo_log::tailing::LogTailer::open(path, 0, tavo_log::tailing::SkipPartial::No));
    std::uint64_t notices = 0;
    const tavo_log::tailing::LineSink sink = each;
    while (true) {
        const auto status = TAVO_TRY(tailer.poll_lines(sink));
        notices += status.notices.size();
        if (status.caught_up) break;
    }
    return notices;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

tavo_base::Result<tavo_log::outcome::OutcomeRecorder> outcome_of(
    const std::filesystem::path& path) {
    tavo_log::outcome::OutcomeRecorder recorder(false, false);
    TAVO_TRY(tail_everything(path, [&](std::string_view line) { recorder.line(line); }));
    recorder.finish();
    return recorder;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const bool given = argc > 2 && std::filesystem::exists(argv[2]);
    const bool differential = !(argc > 3 && std::string_view(argv[3]) == "nocheck");
    const std::filesystem::path path =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "tavo-bench-Player.log";
    if (!given) {
        if (auto written = tavo_bench::write_generated_log(path, megabytes << 20, 17); !written) {
            std::fprintf(stderr, "[bench] %s\n", written.error().c_str());
            return 1;
        }
    }
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    Counts counts;
    for (const char* allocator : {"default allocator", "the program's allocator settings"}) {
        if (allocator != std::string_view("default allocator")) tavo_base::tune_allocator();
        counts = Counts{};
        tavo_log::course_identity::CourseIdentityTracker courses;
        const std::uint64_t allocations_before = tavo_bench::allocation_count();
        const auto start = tavo_bench::ThreadCpuClock::now();
        const auto notices = tail_everything(
            path, [&](std::string_view line) { read_line(line, courses, counts); });
        const std::chrono::duration<double> elapsed = tavo_bench::ThreadCpuClock::now() - start;
        if (!notices) {
            std::fprintf(stderr, "[bench] %s\n", notices.error().c_str());
            return 1;
        }
        counts.notices = *notices;
        const auto allocations =
            static_cast<double>(tavo_bench::allocation_count() - allocations_before);
        std::printf("%s: read %.1f MB in %.3f s: %.0f MB/s, %.2f allocations per line; "
                    "peak RSS so far %ld KiB\n",
                    allocator, size / 1e6, elapsed.count(), size / 1e6 / elapsed.count(),
                    allocations / static_cast<double>(std::max<std::uint64_t>(1, counts.lines)),
                    peak_rss_kib());
    }
    std::printf("lines %llu (longest %llu bytes), draft events %llu, ranks %llu, time stamps %llu, "
                "matches %llu, notices %llu\n",
                static_cast<unsigned long long>(counts.lines),
                static_cast<unsigned long long>(counts.longest_line),
                static_cast<unsigned long long>(counts.draft_events),
                static_cast<unsigned long long>(counts.ranks),
                static_cast<unsigned long long>(counts.time_stamps),
                static_cast<unsigned long long>(counts.matches),
                static_cast<unsigned long long>(counts.notices));
    int status = 0;
    if (differential) {
        const auto fast = outcome_of(path);
        const auto tree = [&] {
            const tavo_log::ReferenceJsonScope reference;
            return outcome_of(path);
        }();
        if (!fast || !tree) {
            std::fprintf(stderr, "[bench] %s\n", (!fast ? fast : tree).error().c_str());
            return 1;
        }
        const bool same = fast->digest() == tree->digest() && fast->tally() == tree->tally();
        std::printf("differential check, fast against tree JSON reader: digest %016llx against "
                    "%016llx over %llu draft events, %llu ranks, %llu matches: %s\n",
                    static_cast<unsigned long long>(fast->digest()),
                    static_cast<unsigned long long>(tree->digest()),
                    static_cast<unsigned long long>(fast->tally().draft_events),
                    static_cast<unsigned long long>(fast->tally().ranks),
                    static_cast<unsigned long long>(fast->tally().matches),
                    same ? "same" : "MISMATCH");
        if (!same) status = 1;
    }
    if (argc <= 2) std::filesystem::remove(path);
    return status;
}
