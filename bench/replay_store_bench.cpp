// The replay store with files at their limits, timed on the machine it runs on:
//   save, load   one game of 6000 frames close to 16 MiB, best of three rounds; the load's
//                peak resident memory above what it started with and what the loaded game keeps
//                are measured in a process of its own;
//   hostile      a valid file of 16 MiB whose one frame lists millions of drawn ids, loaded (and
//                refused) in a process of its own: time, peak resident memory, the error;
//   import       a generated game log just under the 256 MiB import limit, in a process of its
//                own for the peak resident memory;
//   bookmarks    list_bookmarks of 512 bookmarks over 20 stored games, best of five.
// Usage: tavo_bench_replay_store [work folder]   (the folder is emptied first); "--load ROOT"
// and "--hostile ROOT" run those two alone.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/replay/replay_store.hpp"
#include "base/allocator.hpp"
#include "bench/big_replay.hpp"
#include "bench/game_generator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace store = tavo_overlay_lib::replay_store;
using tavo_log::replay::ReplayGame;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long current_rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const std::string k_id(64, 'b');

int load_only(const std::filesystem::path& root) {
    store::ReplayStore replays(root);
    const long before = current_rss_kib();
    const auto start = Clock::now();
    const auto game = replays.load(k_id);
    const double seconds = seconds_since(start);
    if (!game) {
        std::fprintf(stderr, "load failed: %s\n", game.error().c_str());
        return 1;
    }
    std::printf("load (own process): %.3f s, peak %.1f MiB above the start, the game keeps %.1f MiB\n",
                seconds, (peak_rss_kib() - before) / 1024.0, (current_rss_kib() - before) / 1024.0);
    return 0;
}

// One frame listing as many drawn ids as a 16 MiB file holds, after the header of a saved game
// of one frame; then one load of it.
int hostile_only(const std::filesystem::path& root) {
    store::ReplayStore replays(root);
    ReplayGame game = tavo_bench::big_replay_game(k_id);
    game.frames.resize(1);
    game.frames[0].state.edit().in_game = false;
    game.meta.frame_count = 1;
    game.meta.turns.resize(1);
    const auto saved = replays.save(game);
    if (!saved || !*saved) return 1;
    const std::filesystem::path file = root / (k_id + ".jsonl");
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        std::getline(in, bytes);
        bytes.push_back('\n');
    }
    std::string frame;
    (void)tavo_log::replay::append_json(game.frames[0], frame);
    const std::string empty = "\"drawn\":[]";
    const std::size_t at = frame.find(empty);
    if (at == std::string::npos) return 1;
    const std::size_t room = 16'777'216 - bytes.size() - frame.size() - 4;
    const std::size_t ids = room / 2;
    std::string list = "\"drawn\":[7";
    list.reserve(ids * 2 + 16);
    for (std::size_t i = 1; i < ids; ++i) list += ",7";
    list += "]";
    bytes += "[" + frame.replace(at, empty.size(), list) + "]\n";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    list = std::string();
    frame = std::string();
    const std::size_t file_bytes = bytes.size();
    bytes = std::string();
    const long before = current_rss_kib();
    const auto start = Clock::now();
    const auto loaded = replays.load(k_id);
    const double seconds = seconds_since(start);
    std::printf("hostile load (own process): a file of %.2f MiB, one frame of %zu drawn ids: "
                "%.3f s, peak %.1f MiB above the start: %s\n",
                static_cast<double>(file_bytes) / 1048576.0, ids, seconds,
                (peak_rss_kib() - before) / 1024.0,
                loaded ? "loaded" : loaded.error().c_str());
    return 0;
}

int import_only(const std::filesystem::path& root, const std::filesystem::path& log) {
    store::ReplayStore replays(root);
    const long before = peak_rss_kib();
    const auto start = Clock::now();
    const auto imported = replays.import_file(log);
    const double seconds = seconds_since(start);
    if (!imported) {
        std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
        return 1;
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(log)) / 1e6;
    std::printf("import: %.1f MB in %.2f s = %.1f MB/s, %llu games written, peak RSS %.1f MiB "
                "(%.1f MiB at start)\n",
                megabytes, seconds, megabytes / seconds,
                static_cast<unsigned long long>(imported->imported_count), peak_rss_kib() / 1024.0,
                before / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavo_base::tune_allocator();  // as the program runs
    std::printf("allocator: %s\n", tavo_base::allocator_name().c_str());
    if (argc == 3 && std::string(argv[1]) == "--load") return load_only(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--hostile") return hostile_only(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--import") return import_only(argv[2], argv[3]);
    const std::filesystem::path work =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "tavo-replay-bench";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    const std::filesystem::path root = work / "game-replays";

    const ReplayGame game = tavo_bench::big_replay_game(k_id);
    store::ReplayStore replays(root);
    double best_save = 1e9;
    double best_load = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove_all(root);
        auto start = Clock::now();
        const auto saved = replays.save(game);
        best_save = std::min(best_save, seconds_since(start));
        if (!saved || !*saved) {
            std::fprintf(stderr, "save failed: %s\n", saved ? "kept" : saved.error().c_str());
            return 1;
        }
        start = Clock::now();
        const auto loaded = replays.load(k_id);
        best_load = std::min(best_load, seconds_since(start));
        if (!loaded || !(*loaded == game)) {
            std::fprintf(stderr, "load failed or differs\n");
            return 1;
        }
    }
    std::printf("save: %.3f s, load: %.3f s for a file of %.2f MiB (6000 frames)\n", best_save,
                best_load,
                static_cast<double>(std::filesystem::file_size(root / (k_id + ".jsonl"))) / 1048576.0);
    const std::string self = argv[0];
    if (std::system((self + " --load " + root.string()).c_str()) != 0) return 1;
    std::filesystem::remove_all(root);
    if (std::system((self + " --hostile " + root.string()).c_str()) != 0) return 1;

    // Bookmarks: 20 stored games, 512 bookmarks over them.
    std::filesystem::remove_all(root);
    {
        store::ReplayStore small(root);
        ReplayGame one = game;
        one.frames.resize(30);
        one.meta.frame_count = 30;
        one.meta.complete = false;
        one.meta.turns.resize(2);
        store::StoredBookmarks stored;
        for (int g = 0; g < 20; ++g) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", g);
            one.meta.id = std::string(62, 'c') + hex;
            one.meta.recorded_at_ms = 1000 + g;
            if (!small.save(one)) return 1;
        }
        for (int b = 0; b < 512; ++b) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "%04x", b);
            char game_hex[3];
            std::snprintf(game_hex, sizeof game_hex, "%02x", b % 20);
            store::Bookmark bookmark;
            bookmark.id = std::string(60, 'd') + hex;
            bookmark.at.replay_id = std::string(62, 'c') + game_hex;
            bookmark.at.game_number = 1;
            bookmark.at.frame_index = static_cast<std::uint64_t>(b % 30);
            bookmark.at.frame_digest = std::string(64, '0');
            stored.bookmarks.push_back(bookmark);
        }
        const auto dir = small.check_root(false);
        if (!dir || !*dir || !small.write_bookmarks_locked((*dir)->get(), stored)) return 1;
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            const auto listing = small.list_bookmarks();
            best = std::min(best, seconds_since(start));
            if (!listing || listing->bookmarks.size() != 512) return 1;
        }
        std::printf("list_bookmarks: 512 bookmarks over 20 games in %.2f ms\n", best * 1000);
    }

    // Import: generated games up to just under 256 MiB.
    const std::filesystem::path log = work / "Player.log";
    std::uint32_t games = 50;
    auto summary = tavo_bench::write_generated_games(log, games, 7);
    if (!summary) return 1;
    games = static_cast<std::uint32_t>(games * (250.0e6 / static_cast<double>(summary->bytes)));
    summary = tavo_bench::write_generated_games(log, games, 7);
    if (!summary) return 1;
    std::filesystem::remove_all(root);
    return std::system((self + " --import " + root.string() + " " + log.string()).c_str()) == 0 ? 0
                                                                                                : 1;
}
