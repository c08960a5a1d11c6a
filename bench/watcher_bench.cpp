// The log watcher over a large generated game log of drafts and games (default 200 MB):
//  - dispatch: every line through the line dispatch with the Engine lock, silently as while
//    catching up: MB/s, lines/s and the process's peak resident memory;
//  - open: a fresh watcher on the whole log, from the open to its consolidated update;
//  - live: a whole LCI draft appended pack by pack to the open log, from the append of a pack
//    line to its "draft-update" (the watcher's poll is run at once; in the program up to one
//    500 ms poll interval comes on top).
// Usage: tavo_bench_watcher [megabytes]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/log_watcher.hpp"
#include "app/runtime/replay_queue.hpp"
#include "base/allocator.hpp"
#include "bench/game_generator.hpp"
#include "bench/log_generator.hpp"
#include "bench/mixed_log.hpp"
#include "bench/offline_engine.hpp"

namespace {

using tavo_overlay_lib::EmitFn;
using tavo_overlay_lib::SharedEngine;

// On Linux ru_maxrss counts KiB, so dividing by 1024 gives MiB: 204800 becomes 200. It is the
// high-water mark of the whole process and never falls, so the figure also covers the log
// generation that main runs first.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One fresh Engine and replay store in a scratch folder of their own, so the dispatch run and the
// watcher run share no state. Members are destroyed in reverse order: the folder is declared first
// and goes last, after this Rig has let go of the store and Engine kept in it.
struct Rig {
    tavo_bench::ScratchFolder folder;
    std::unique_ptr<tavo_draft::remote_catalog::CatalogService> service =
        tavo_bench::offline_catalog_service();
    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<tavo_overlay_lib::replay_store::ReplayStore> store;

    // Must return true before engine or store is used; on failure both stay null.
    bool make() {
        if (!folder.ok()) return false;
        auto made = tavo_bench::offline_engine(folder.path(), *service);
        if (!made) return false;
        engine = std::make_shared<SharedEngine>(std::move(*made));
        store = std::make_shared<tavo_overlay_lib::replay_store::ReplayStore>(folder.path() /
                                                                             "game-replays");
        return true;
    }
};

// Counts events; remembers when the last "draft-update" came.
struct EventLog {
    // Guards the counters and the time, since copies of the callback go both to the replay worker
    // and to the code on the main thread.
    std::mutex mutex;
    std::size_t events = 0;
    std::size_t draft_updates = 0;
    std::chrono::steady_clock::time_point last_draft_update;

    // The callback captures this, so the EventLog must stay alive and in place while a copy can
    // still be called.
    EmitFn emit() {
        return [this](std::string event, nlohmann::json) {
            std::lock_guard lock(mutex);
            ++events;
            if (event == "draft-update") {
                ++draft_updates;
                last_draft_update = std::chrono::steady_clock::now();
            }
        };
    }
};

// Streams the log instead of loading it, so the lines do not swell the peak memory. The time
// therefore includes reading the file as well as dispatching.
int dispatch_all(const std::filesystem::path& log, std::uint64_t bytes) {
    Rig rig;
    if (!rig.make()) return 1;
    EventLog events;
    const EmitFn emit = events.emit();
    tavo_overlay_lib::ReplaySender sender = tavo_overlay_lib::start_replay_worker(
        tavo_overlay_lib::start_detached_thread, [store = rig.store] { return store; }, emit);
    {
        // The inner block releases the Engine lock before the loop, where dispatch_line is handed
        // the SharedEngine itself. Recording is on, so its cost is part of the result.
        auto engine = rig.engine->lock();
        engine->set_replaying(true);
        engine->match_tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    }
    tavo_overlay_lib::DispatchContext context{*rig.engine, sender, *rig.store, emit};
    std::ifstream in(log, std::ios::binary);
    std::string line;
    std::uint64_t lines = 0, timestamp = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::getline(in, line)) {
        // getline on a binary stream removes only the line feed; a line ending in CR LF would
        // otherwise keep its CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        tavo_overlay_lib::dispatch_line(context, line, true, timestamp);
        ++lines;
    }
    const double seconds = tavo_bench::micros_since(start) / 1e6;
    std::printf("dispatch (silent): %.1f MB in %.2f s: %.1f MB/s, %.0f lines/s, %llu lines, "
                "peak RSS %.0f MiB\n",
                static_cast<double>(bytes) / 1e6, seconds, static_cast<double>(bytes) / 1e6 / seconds,
                static_cast<double>(lines) / seconds, static_cast<unsigned long long>(lines),
                peak_rss_mib());
    return 0;
}

// Steps the watcher by hand on this thread, so no poll interval enters the times. It appends to
// the log it is given.
int open_and_follow(const std::filesystem::path& log) {
    Rig rig;
    if (!rig.make()) return 1;
    EventLog events;
    const EmitFn emit = events.emit();
    tavo_overlay_lib::LogWatcher watcher(
        rig.engine, rig.store,
        tavo_overlay_lib::start_replay_worker(tavo_overlay_lib::start_detached_thread,
                                              [store = rig.store] { return store; }, emit),
        emit, log);
    const auto start = std::chrono::steady_clock::now();
    if (watcher.open_step() != tavo_overlay_lib::WatchNext::PollNow) {
        std::fprintf(stderr, "the watcher could not open the log\n");
        return 1;
    }
    int polls = 0;
    // The cap ends the loop even if the watcher never leaves its replaying state.
    while (watcher.replaying() && polls < 100000) {
        watcher.poll_step();
        ++polls;
    }
    std::printf("open -> consolidated update: %.0f ms (%d polls, %zu events)\n",
                tavo_bench::micros_since(start) / 1e3, polls, events.events);

    // A whole draft of real LCI cards, one pack line at a time.
    auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
    if (!snapshot) return 1;
    std::vector<tavo_bench::SampleCard> cards;
    for (const auto& [id, rating] : snapshot->ratings) {
        cards.push_back({id, rating.rarity, rating.color});
    }
    // Sorting by id makes the generated draft independent of the order in which ratings is
    // iterated.
    std::sort(cards.begin(), cards.end(),
              [](const auto& a, const auto& b) { return a.arena_id < b.arena_id; });
    std::istringstream draft(tavo_bench::sample_draft_log(cards, "PremierDraft_LCI_20231212", 5));
    std::vector<double> waits;
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (std::string line; std::getline(draft, line);) {
        const bool pack = line.find("Draft.Notify") != std::string::npos;
        std::size_t before = 0;
        {
            // The count is taken before the append, to tell later whether this line caused an
            // update. The lock must end with this block: poll_step can call emit, which locks the
            // same non-recursive mutex.
            std::lock_guard lock(events.mutex);
            before = events.draft_updates;
        }
        const auto appended = std::chrono::steady_clock::now();
        out << line << '\n';
        // Without the flush the line could stay in the stream's buffer, where the poll would not
        // find it.
        out.flush();
        watcher.poll_step();
        std::lock_guard lock(events.mutex);
        // Other draft lines are appended and polled too, but not timed. A pack line that brought
        // no update adds no sample. The end time is the one noted inside the callback, so work the
        // poll does after the update is not counted.
        if (pack && events.draft_updates > before) {
            waits.push_back(std::chrono::duration<double, std::micro>(events.last_draft_update -
                                                                      appended)
                                .count());
        }
    }
    const tavo_bench::Spread took = tavo_bench::spread(waits);
    const auto worst = std::max_element(waits.begin(), waits.end());
    // The position counts from 1 among the timed packs: if the third sample is the longest, it
    // prints 3.
    std::printf("live pack line -> draft-update: %zu packs, median %.0f us, worst %.0f us at pack "
                "%td (plus up to one 500 ms poll)\n",
                waits.size(), took.median, took.worst, worst - waits.begin() + 1);
    std::printf("  per pack (us):");
    for (const double wait : waits) std::printf(" %.0f", wait);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavo_base::tune_allocator();  // as the program runs
    std::printf("allocator: %s\n", tavo_base::allocator_name().c_str());
    // Text that is not a number parses as 0.
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    const std::filesystem::path log = folder.path() / "Player.log";
    if (!tavo_bench::write_drafts_and_games(log, megabytes * 1'000'000)) return 1;
    // The real size is used for the throughput, as the generator is only given a target: 200 asks
    // for 200,000,000 bytes.
    const std::uint64_t bytes = std::filesystem::file_size(log);
    // Dispatch runs first because open_and_follow adds draft lines to the same file, which would
    // no longer match bytes.
    if (const int failed = dispatch_all(log, bytes); failed != 0) return failed;
    return open_and_follow(log);
}
