// Feeds a generated log of whole games to the match tracker line by line, as the log watcher
// does, and prints the throughput, the cost of one deck snapshot and of one recorded frame, and
// the peak resident memory; times are the thread's CPU time. The tracker's results are checked
// against what the generator wrote; a mismatch ends the run with status 1. Usage: tavo_bench_tracker [games] [log path] [nocheck]
// A log path naming an existing file is read as it is (and the generator's checks are skipped);
// otherwise that many games are generated there (or in the temporary folder).
//
// Then one game-server line of about 1 MiB (a full state of 20,000 objects and a diff with 2,000
// instance-id replacements) is fed to a fresh tracker, best of five rounds.
//
// Four passes over the same lines, each with a fresh tracker, best of five rounds:
//   ingest     ingest_line on every line, recording off;
//   snapshot   the same, plus one timed snapshot after every line that returned true;
//   recording  recording on, and the finished games taken after every line (the watcher's loop;
//              its results are the ones checked);
//   frame      recording on, plus one timed extra frame after every accepted state line.
//
// With "recordonly" in place of "nocheck", only one recording pass runs (for a profiler); with
// "bigline", only the one-line rounds run (no log is written or read).
//
// Last, unless "nocheck" is given, a differential check: every line through the line readers
// and a recording tracker, the log JSON read once by the fast reader (game-server lines with only
// the members the tracker reads) and once by the tree reader alone, whole; everything they yield
// (snapshots, frames, games, replay ids) must be the same.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/allocator.hpp"
#include "bench/measure.hpp"
#include "bench/game_generator.hpp"
#include "log/line_json.hpp"
#include "log/read_outcome.hpp"
#include "log/match_tracker.hpp"
#include "log/tailer.hpp"

namespace {

using Clock = tavo_bench::ThreadCpuClock;
using tavo_log::matchtrack::MatchTracker;
using tavo_log::replay::GameOutcome;

constexpr int k_rounds = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every line of the log, read through the tailer as the watcher reads it.
tavo_base::Result<std::vector<std::string>> read_lines(const std::filesystem::path& path) {
    auto tailer =
        TAVO_TRY(tavo_log::tailing::LogTailer::open(path, 0, tavo_log::tailing::SkipPartial::No));
    std::vector<std::string> lines;
    while (true) {
        auto batch = TAVO_TRY(tailer.poll());
        if (!batch.notices.empty()) return tavo_base::fail("the tailer dropped a line");
        for (auto& line : batch.lines) lines.push_back(std::move(line));
        if (batch.caught_up) break;
    }
    return lines;
}

struct Recorded {
    std::uint64_t games = 0;
    std::uint64_t complete = 0;
    std::uint64_t truncated = 0;
    std::uint64_t frames = 0;
    std::uint64_t hands_complete = 0;
    std::uint64_t drawn_cards = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t draws = 0;
};

void count_games(const std::vector<tavo_log::replay::ReplayGame>& games, Recorded& out) {
    for (const auto& game : games) {
        ++out.games;
        out.frames += game.frames.size();
        if (game.meta.complete) ++out.complete;
        if (game.meta.truncated) ++out.truncated;
        if (!game.meta.analytics) continue;
        const auto& analytics = *game.meta.analytics;
        if (analytics.hand_complete) ++out.hands_complete;
        out.drawn_cards += analytics.drawn_cards.size();
        if (analytics.outcome == GameOutcome::Win) ++out.wins;
        if (analytics.outcome == GameOutcome::Loss) ++out.losses;
        if (analytics.outcome == GameOutcome::Draw) ++out.draws;
    }
}

struct Pass {
    double seconds = 0;
    std::uint64_t accepted_lines = 0;  // ingest_line returned true
    std::uint64_t snapshots = 0;
    double snapshot_seconds = 0;
    std::uint64_t allocations = 0;
    Recorded recorded;
};

Pass ingest_pass(const std::vector<std::string>& lines) {
    Pass pass;
    MatchTracker tracker;
    const auto start = Clock::now();
    for (const auto& line : lines) {
        if (tracker.ingest_line(line)) ++pass.accepted_lines;
    }
    pass.seconds = seconds_since(start);
    return pass;
}

Pass snapshot_pass(const std::vector<std::string>& lines) {
    Pass pass;
    MatchTracker tracker;
    std::uint64_t zones = 0;  // keeps the snapshots from being optimised away
    const auto start = Clock::now();
    for (const auto& line : lines) {
        if (!tracker.ingest_line(line)) continue;
        ++pass.accepted_lines;
        const auto before = Clock::now();
        const auto state = tracker.snapshot();
        pass.snapshot_seconds += seconds_since(before);
        zones += state.zones.size();
        ++pass.snapshots;
    }
    pass.seconds = seconds_since(start);
    if (zones == 0) std::printf("(no zones in any snapshot)\n");
    return pass;
}

Pass recording_pass(const std::vector<std::string>& lines) {
    Pass pass;
    MatchTracker tracker;
    tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    const std::uint64_t allocations_before = tavo_bench::allocation_count();
    const auto start = Clock::now();
    for (const auto& line : lines) {
        if (tracker.ingest_line(line)) ++pass.accepted_lines;
        count_games(tracker.take_recorded_games(), pass.recorded);
    }
    tracker.finish_recording(false);
    count_games(tracker.take_recorded_games(), pass.recorded);
    pass.seconds = seconds_since(start);
    pass.allocations = tavo_bench::allocation_count() - allocations_before;
    return pass;
}

// Recording on; after every accepted state line of a live game one more frame is taken, timed
// alone: the deck snapshot, the gameplay snapshot, the analytics and the recorder's frame.
Pass frame_pass(const std::vector<std::string>& lines) {
    Pass pass;
    MatchTracker tracker;
    tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    const auto start = Clock::now();
    for (const auto& line : lines) {
        if (!tracker.ingest_line(line)) continue;
        ++pass.accepted_lines;
        if (!tracker.in_game || line.find("gameStateMessage") == std::string::npos) continue;
        const auto before = Clock::now();
        tracker.capture_recording(false);
        pass.snapshot_seconds += seconds_since(before);
        ++pass.snapshots;
        tracker.take_recorded_games();
    }
    pass.seconds = seconds_since(start);
    return pass;
}

template <class Run>
Pass best_of_rounds(Run run, const std::vector<std::string>& lines) {
    Pass best = run(lines);
    for (int round = 1; round < k_rounds; ++round) {
        Pass next = run(lines);
        if (next.seconds < best.seconds) best = next;
    }
    return best;
}

// One greToClientEvent line: a full state whose 20,000 objects stand in four zones, then a diff
// that replaces 2,000 of their instance ids (every tenth), as one line of the log.
std::string big_state_line() {
    constexpr std::int64_t k_objects = 20000;
    using nlohmann::json;
    const std::int64_t zones[] = {28, 31, 32, 33};
    json lists = json::object();
    json objects = json::array();
    for (std::int64_t id = 1; id <= k_objects; ++id) {
        const std::int64_t zone = zones[id % 4];
        lists[std::to_string(zone)].push_back(id);
        objects.push_back({{"instanceId", id}, {"grpId", 70000 + id % 300}, {"zoneId", zone}});
    }
    json zone_list = json::array();
    for (const std::int64_t zone : zones) {
        zone_list.push_back({{"zoneId", zone},
                             {"type", zone == 32 ? "ZoneType_Library" : "ZoneType_Battlefield"},
                             {"ownerSeatId", 1},
                             {"objectInstanceIds", lists[std::to_string(zone)]}});
    }
    json changes = json::array();
    for (std::int64_t id = 10; id <= k_objects; id += 10) {
        changes.push_back({{"oldId", id}, {"newId", id + 100000}});
    }
    const json full = {{"type", "GameStateType_Full"},
                       {"gameStateId", 1},
                       {"zones", zone_list},
                       {"gameObjects", objects}};
    const json diff = {{"type", "GameStateType_Diff"},
                       {"gameStateId", 2},
                       {"prevGameStateId", 1},
                       {"objectIdChanged", changes}};
    json messages = json::array();
    for (const json& state : {full, diff}) {
        messages.push_back({{"type", "GREMessageType_GameStateMessage"},
                            {"systemSeatIds", {1}},
                            {"gameStateMessage", state}});
    }
    return "[UnityCrossThreadLogger]greToClientEvent " +
           json{{"greToClientEvent", {{"greToClientMessages", messages}}}}.dump() + "\n";
}

// Best of five rounds of one fresh tracker taking the line; true when the replacements arrived.
bool big_line_bench() {
    const std::string line = big_state_line();
    double best = 0;
    bool applied = true;
    for (int round = 0; round < k_rounds; ++round) {
        MatchTracker tracker;
        const auto start = Clock::now();
        tracker.ingest_line(line);
        const double seconds = seconds_since(start);
        if (round == 0 || seconds < best) best = seconds;
        applied &= tracker.instance_replacements.size() == 2000 && tracker.objects.size() == 20000;
    }
    std::printf("one game-server line of %.2f MiB (20,000 objects, 2,000 replacements): %.1f ms\n",
                static_cast<double>(line.size()) / (1024.0 * 1024.0), best * 1e3);
    return applied;
}

bool check(const char* what, std::uint64_t got, std::uint64_t want) {
    std::printf("check %-38s %8llu, expected %8llu%s\n", what, static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(want), got == want ? "" : "  MISMATCH");
    return got == want;
}

tavo_log::outcome::OutcomeRecorder outcome_of(const std::vector<std::string>& lines) {
    tavo_log::outcome::OutcomeRecorder recorder(false, true);
    for (const auto& line : lines) recorder.line(line);
    recorder.finish();
    return recorder;
}

}  // namespace

int main(int argc, char** argv) {
    tavo_base::tune_allocator();  // as the program runs
    std::printf("allocator: %s\n", tavo_base::allocator_name().c_str());
    if (argc > 3 && std::string_view(argv[3]) == "bigline") return big_line_bench() ? 0 : 1;
    const auto games =
        static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50);
    const bool given = argc > 2 && std::filesystem::exists(argv[2]);
    const std::string_view mode = argc > 3 ? argv[3] : "";
    const bool differential = mode != "nocheck" && mode != "recordonly";
    const std::filesystem::path path =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "tavo-bench-games-Player.log";
    tavo_base::Result<tavo_bench::GameLogSummary> summary = tavo_bench::GameLogSummary{};
    if (!given) summary = tavo_bench::write_generated_games(path, games, 29);
    if (!summary) {
        std::fprintf(stderr, "[bench] %s\n", summary.error().c_str());
        return 1;
    }
    const auto lines = read_lines(path);
    if (!lines) {
        std::fprintf(stderr, "[bench] %s\n", lines.error().c_str());
        return 1;
    }
    if (given) summary->bytes = std::filesystem::file_size(path);
    if (!given && argc <= 2) std::filesystem::remove(path);
    const long rss_before = peak_rss_kib();
    const auto megabytes = static_cast<double>(summary->bytes) / 1e6;
    const auto line_count = static_cast<double>(lines->size());
    std::size_t longest = 0;
    for (const auto& line : *lines) longest = std::max(longest, line.size());
    if (given) {
        std::printf("log: %s, %zu lines, %.1f MB, longest line %zu bytes\n", path.c_str(),
                    lines->size(), megabytes, longest);
    } else {
        std::printf(
            "log: %u matches, %u games, %zu lines, %.1f MB, %llu state messages (%llu full), "
            "%llu repeated events, longest line %zu bytes\n",
            summary->matches, summary->games, lines->size(), megabytes,
            static_cast<unsigned long long>(summary->state_messages),
            static_cast<unsigned long long>(summary->full_states),
            static_cast<unsigned long long>(summary->repeated_events), longest);
    }

    if (mode == "recordonly") {
        const Pass pass = recording_pass(*lines);
        std::printf("recording %.3f s: %.1f MB/s, %.2f allocations per line, %llu frames, "
                    "peak RSS %ld KiB\n",
                    pass.seconds, megabytes / pass.seconds,
                    static_cast<double>(pass.allocations) / std::max(1.0, line_count),
                    static_cast<unsigned long long>(pass.recorded.frames), peak_rss_kib());
        return 0;
    }
    const Pass ingest = best_of_rounds(ingest_pass, *lines);
    const Pass snapshot = best_of_rounds(snapshot_pass, *lines);
    const Pass recording = best_of_rounds(recording_pass, *lines);
    const Pass frame = best_of_rounds(frame_pass, *lines);

    for (const auto& [name, pass] :
         {std::pair{"ingest", &ingest}, std::pair{"snapshot", &snapshot},
          std::pair{"recording", &recording}, std::pair{"frame", &frame}}) {
        std::printf("%-10s %.3f s: %.0f lines/s, %.1f MB/s\n", name, pass->seconds,
                    line_count / pass->seconds, megabytes / pass->seconds);
    }
    std::printf("recording pass: %.2f allocations per line\n",
                static_cast<double>(recording.allocations) / std::max(1.0, line_count));
    std::printf("snapshot: %.1f us each over %llu snapshots\n",
                snapshot.snapshot_seconds * 1e6 / static_cast<double>(snapshot.snapshots),
                static_cast<unsigned long long>(snapshot.snapshots));
    std::printf("recorded frame: %.1f us each over %llu frames (capture_recording timed alone)\n",
                frame.snapshot_seconds * 1e6 / static_cast<double>(frame.snapshots),
                static_cast<unsigned long long>(frame.snapshots));
    const double marginal_us =
        std::max(0.0, recording.seconds - ingest.seconds) * 1e6 /
        static_cast<double>(std::max<std::uint64_t>(1, recording.recorded.frames));
    std::printf("recording pass over ingest pass: %.1f us per recorded frame\n", marginal_us);
    std::printf(
        "peak RSS: %ld KiB (%ld KiB with the log's lines read into memory, before any pass)\n",
        peak_rss_kib(), rss_before);

    const Recorded& r = recording.recorded;
    bool ok = true;
    if (!given) {
        ok &= check("lines read back", lines->size(), summary->lines);
        ok &= check("games recorded", r.games, summary->games);
        ok &= check("games recorded complete", r.complete, summary->games);
        ok &= check("games truncated", r.truncated, 0);
        ok &= check("frames (one per accepted state message)", r.frames, summary->state_messages);
        ok &= check("opening hands complete", r.hands_complete, summary->games);
        ok &= check("cards drawn after the opening hand", r.drawn_cards, summary->own_draws);
        ok &= check("wins", r.wins, summary->wins);
        ok &= check("losses", r.losses, summary->losses);
        ok &= check("draws", r.draws, summary->draws);
    }
    ok &= check("ingest and snapshot passes agree", snapshot.accepted_lines, ingest.accepted_lines);
    ok &= check("big line: replacements and objects applied", big_line_bench() ? 1 : 0, 1);
    if (differential) {
        const auto fast = outcome_of(*lines);
        const auto tree = [&] {
            const tavo_log::ReferenceJsonScope reference;
            return outcome_of(*lines);
        }();
        std::printf("differential check, fast against tree JSON reader: digest %016llx against "
                    "%016llx over %llu accepted lines, %llu games, %llu frames\n",
                    static_cast<unsigned long long>(fast.digest()),
                    static_cast<unsigned long long>(tree.digest()),
                    static_cast<unsigned long long>(fast.tally().accepted_lines),
                    static_cast<unsigned long long>(fast.tally().games),
                    static_cast<unsigned long long>(fast.tally().frames));
        ok &= check("differential: the two readers agree",
                    fast.digest() == tree.digest() && fast.tally() == tree.tally() ? 1 : 0, 1);
    }
    return ok ? 0 : 1;
}
