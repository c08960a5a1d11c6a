// The program's catch-up where the player waits for it: the real log watcher, with an Engine
// whose card store, journal and histories live in a temporary folder (no network), over a large
// generated log of drafts and games (default 200 MB).
//  - start offset: where the first start begins, its time and the resident memory it takes
//    above what the process held before;
//  - first start: a fresh watcher opened on the whole log, from the open to its consolidated
//    update (it reads from the last match on);
//  - catch-up from 0: a watcher that followed a one-line log sees it replaced by the whole log,
//    starts again at offset 0 and catches up silently until its consolidated update;
//  - draft-log import: the same log through the import command's own steps (the drafts read
//    and prepared by an import-only Engine, then merged into the live journal).
// Each reports the wall time, the process's CPU time, the bytes the process read and MB/s.
// Usage: tavo_bench_catchup [megabytes] [log path]
// A log path naming an existing file is read as it is; otherwise the log is generated there (and
// kept), or in a temporary folder without a path.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/draft_replay/draft_import.hpp"
#include "app/runtime/log_watcher.hpp"
#include "app/runtime/replay_queue.hpp"
#include "base/allocator.hpp"
#include "bench/mixed_log.hpp"
#include "bench/offline_engine.hpp"

namespace {

using tavo_overlay_lib::SharedEngine;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes this process has read through read-like calls so far ("rchar" of /proc/self/io).
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Wall time, CPU time and bytes read from its start to `report`.
class Stage {
  public:
    Stage() = default;
    void report(const char* name, double log_bytes) const {
        const double seconds = tavo_bench::micros_since(m_wall) / 1e6;
        std::printf("%-22s %7.3f s wall, %7.3f s CPU, %7.1f MB read: %7.1f MB/s of log\n", name,
                    seconds, cpu_seconds() - m_cpu,
                    static_cast<double>(bytes_read() - m_read) / 1e6, log_bytes / 1e6 / seconds);
    }

  private:
    std::chrono::steady_clock::time_point m_wall = std::chrono::steady_clock::now();
    double m_cpu = cpu_seconds();
    std::uint64_t m_read = bytes_read();
};

// The program's pieces behind one watcher: the Engine over a temporary support folder, the
// replay store and the replay worker.
struct Rig {
    tavo_bench::ScratchFolder folder;
    std::unique_ptr<tavo_draft::remote_catalog::CatalogService> service =
        tavo_bench::offline_catalog_service();
    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<tavo_overlay_lib::replay_store::ReplayStore> store;
    // Shared with the emitters: the replay worker's thread may outlive the rig.
    std::shared_ptr<std::atomic<std::size_t>> events = std::make_shared<std::atomic<std::size_t>>(0);

    bool make() {
        if (!folder.ok()) return false;
        auto made = tavo_bench::offline_engine(folder.path(), *service);
        if (!made) return false;
        engine = std::make_shared<SharedEngine>(std::move(*made));
        store = std::make_shared<tavo_overlay_lib::replay_store::ReplayStore>(folder.path() /
                                                                             "game-replays");
        return true;
    }
    // Counts events; the watcher's own thread and the replay worker both emit.
    tavo_overlay_lib::EmitFn emit() const {
        return [events = events](std::string, nlohmann::json) { ++*events; };
    }
    tavo_overlay_lib::LogWatcher watcher(const std::filesystem::path& log) {
        const tavo_overlay_lib::EmitFn sink = emit();
        return tavo_overlay_lib::LogWatcher(
            engine, store,
            tavo_overlay_lib::start_replay_worker(tavo_overlay_lib::start_detached_thread,
                                                  [kept = store] { return kept; }, sink),
            sink, log);
    }
};

// Polls until the watcher has sent its consolidated update; false when it never does.
bool catch_up(tavo_overlay_lib::LogWatcher& watcher) {
    for (int polls = 0; polls < 1'000'000; ++polls) {
        const tavo_overlay_lib::WatchNext next = watcher.poll_step();
        if (next == tavo_overlay_lib::WatchNext::Stop) return false;
        if (!watcher.replaying()) return true;
    }
    return false;
}

// FNV-1a over the bytes of every file the program wrote under `folder` (names and contents, in
// name order) but its card store, whose pages carry no player-visible result of their own: the
// same log must leave the same journal and histories whatever the speed.
std::uint64_t written_digest(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".sqlite") != std::string::npos || name.find(".db") != std::string::npos) {
            continue;
        }
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    };
    for (const auto& file : files) {
        mix(std::filesystem::relative(file, folder).string());
        std::ifstream in(file, std::ios::binary);
        mix(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return hash;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

void start_offset(const std::filesystem::path& log) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const tavo_overlay_lib::ReplayStart found =
        tavo_overlay_lib::recent_match_replay_start(log, std::filesystem::file_size(log));
    const double micros = tavo_bench::micros_since(start);
    std::printf("start offset %llu%s: %.2f ms, peak resident %ld KiB above the %ld KiB before\n",
                static_cast<unsigned long long>(found.offset),
                found.skip_partial ? " (tail fallback)" : "", micros / 1e3,
                status_kib("VmHWM") - before, before);
}

int first_start(const std::filesystem::path& log, double log_bytes) {
    Rig rig;
    if (!rig.make()) return 1;
    const Stage stage;
    tavo_overlay_lib::LogWatcher watcher = rig.watcher(log);
    if (watcher.open_step() != tavo_overlay_lib::WatchNext::PollNow || !catch_up(watcher)) {
        std::fprintf(stderr, "first start: the watcher did not catch up\n");
        return 1;
    }
    stage.report("first start (tail)", log_bytes);
    return 0;
}

int from_offset_zero(const std::filesystem::path& log, double log_bytes) {
    Rig rig;
    if (!rig.make()) return 1;
    const std::filesystem::path followed = rig.folder.path() / "Player.log";
    {
        std::ofstream seed(followed, std::ios::binary);
        seed << "[UnityCrossThreadLogger]Client.SceneChange {\"toSceneName\":\"Home\"}\n";
    }
    tavo_overlay_lib::LogWatcher watcher = rig.watcher(followed);
    if (watcher.open_step() != tavo_overlay_lib::WatchNext::PollNow || !catch_up(watcher)) {
        std::fprintf(stderr, "catch-up: the watcher did not open the seed log\n");
        return 1;
    }
    // The log replaced by the whole one: the tailer starts again at 0.
    std::filesystem::copy_file(log, followed.string() + ".new");
    std::filesystem::rename(followed.string() + ".new", followed);
    const std::size_t events_before = *rig.events;
    const Stage stage;
    if (!catch_up(watcher)) {
        std::fprintf(stderr, "catch-up: the watcher did not catch up\n");
        return 1;
    }
    stage.report("catch-up from 0", log_bytes);
    auto guard = rig.engine->lock();
    tavo_overlay_lib::Engine& engine = *guard;
    // The journal's writer thread may still be writing the catch-up's one save.
    const auto flush_start = std::chrono::steady_clock::now();
    if (const auto problem = engine.journal.flush()) {
        std::fprintf(stderr, "catch-up write: %s\n", problem->c_str());
        return 1;
    }
    std::printf("  journal written %.1f ms after\n", tavo_bench::micros_since(flush_start) / 1e3);
    std::error_code ignored;
    const auto journal_bytes =
        std::filesystem::file_size(rig.folder.path() / "Tavo" / "draft-history.json", ignored);
    std::printf("  %zu events; journal %llu bytes, %zu drafts\n", *rig.events - events_before,
                static_cast<unsigned long long>(ignored ? 0 : journal_bytes),
                engine.journal.drafts().size());
    std::printf("  files written: digest %016llx\n",
                static_cast<unsigned long long>(written_digest(rig.folder.path() / "Tavo")));
    return 0;
}

int draft_import(const std::filesystem::path& log, double log_bytes) {
    Rig rig;
    if (!rig.make()) return 1;
    const std::filesystem::path support = rig.folder.path() / "Tavo";
    tavo_draft::remote_catalog::CatalogService& service = *rig.service;
    const auto make_engine = [&]() -> tavo_base::Result<tavo_overlay_lib::Engine> {
        return tavo_overlay_lib::Engine::create(tavo_overlay_lib::EngineServices{
            .support_dir = support,
            .catalog = service,
            .card_api = std::make_unique<tavo_bench::NoCardApi>(),
            .ratings_loader = [](std::string_view, std::string_view)
                -> tavo_base::Result<tavo_draft::RatingsMap> { return tavo_base::fail("offline"); },
            .import_only = true,
        });
    };
    const Stage stage;
    auto records = tavo_overlay_lib::prepare_draft_import(log, make_engine);
    if (!records) {
        std::fprintf(stderr, "import: %s\n", records.error().c_str());
        return 1;
    }
    const std::size_t drafts = records->size();
    auto receipt = rig.engine->lock()->journal.merge_records(std::move(*records));
    if (!receipt) {
        std::fprintf(stderr, "import merge: %s\n", receipt.error().c_str());
        return 1;
    }
    stage.report("draft-log import", log_bytes);
    std::printf("  %zu drafts prepared, %zu imported\n", drafts,
                static_cast<std::size_t>(receipt->drafts_imported));
    if (const auto problem = rig.engine->lock()->journal.flush()) {
        std::fprintf(stderr, "import write: %s\n", problem->c_str());
        return 1;
    }
    std::printf("  files written: digest %016llx\n",
                static_cast<unsigned long long>(written_digest(support)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavo_base::tune_allocator();  // as the program runs
    std::printf("allocator: %s\n", tavo_base::allocator_name().c_str());
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    const std::filesystem::path log =
        argc > 2 ? std::filesystem::path(argv[2]) : folder.path() / "Player.log";
    if (!std::filesystem::exists(log) &&
        !tavo_bench::write_drafts_and_games(log, megabytes * 1'000'000)) {
        return 1;
    }
    const auto bytes = static_cast<double>(std::filesystem::file_size(log));
    std::printf("log %s: %.1f MB\n", log.c_str(), bytes / 1e6);
    start_offset(log);
    if (const int failed = first_start(log, bytes); failed != 0) return failed;
    if (const int failed = from_offset_zero(log, bytes); failed != 0) return failed;
    return draft_import(log, bytes);
}
