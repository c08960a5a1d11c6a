// The replay commands on a recorded game at the store's limits (6000 frames, close to 16 MiB):
// get_game_log and open_replay_bookmark (the bookmark at the game's last frame) called through
// the command table as the dashboard calls them, on the blocking-task pool. For each, best,
// median and worst wall time of 5 rounds, and the longest wait of a thread that takes the Engine
// mutex every 0.1 ms as the log watcher would: that wait is the longest Engine mutex hold of the
// command, to within the polling step. Then the log's projection and its JSON form by themselves.
// Usage: tavo_bench_replay_commands
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/replay/replay_commands.hpp"
#include "base/allocator.hpp"
#include "bench/big_replay.hpp"
#include "bench/offline_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavo_overlay_lib::SharedEngine;

// Takes the Engine mutex every 0.1 ms and keeps the longest wait since the last `reset`.
class MutexProbe {
  public:
    explicit MutexProbe(SharedEngine& engine)
        : m_thread([this, &engine] {
              while (!m_stop) {
                  const auto start = Clock::now();
                  { auto guard = engine.lock(); }
                  const double waited = tavo_bench::micros_since(start);
                  double seen = m_longest.load();
                  while (waited > seen && !m_longest.compare_exchange_weak(seen, waited)) {
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          }) {}
    ~MutexProbe() {
        m_stop = true;
        m_thread.join();
    }
    MutexProbe(const MutexProbe&) = delete;
    MutexProbe& operator=(const MutexProbe&) = delete;
    void reset() { m_longest = 0; }
    double longest_us() const { return m_longest; }

  private:
    std::atomic<bool> m_stop = false;
    std::atomic<double> m_longest = 0;
    std::thread m_thread;
};

// One call through the table; the answer's size in bytes, or nothing on an error.
std::optional<std::size_t> call(const tavo_shell::CommandRegistry& registry, const std::string& command,
                                nlohmann::json args) {
    std::promise<tavo_shell::Answer> answer;
    auto done = answer.get_future();
    registry.call(tavo_shell::Invocation(command, std::move(args), "dashboard"),
                  tavo_shell::Responder(command, [&answer](tavo_shell::Answer a) { answer.set_value(std::move(a)); }),
                  command);
    const tavo_shell::Answer got = done.get();
    if (!got) {
        std::fprintf(stderr, "%s: %s\n", command.c_str(), got.error().c_str());
        return std::nullopt;
    }
    return got->dump().size();
}

}  // namespace

int main() {
    tavo_base::tune_allocator();  // as the program runs
    std::printf("allocator: %s\n", tavo_base::allocator_name().c_str());
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    auto service = tavo_bench::offline_catalog_service();
    auto made = tavo_bench::offline_engine(folder.path(), *service);
    if (!made) return 1;
    auto engine = std::make_shared<SharedEngine>(std::move(*made));
    {
        // Every card of the game known, as after the first look-up.
        auto guard = engine->lock();
        std::vector<tavo_cards::MinCard> cards;
        for (std::uint32_t c = 0; c < 40; ++c) {
            cards.push_back({.arena_id = 90000 + c, .name = "Card " + std::to_string(c),
                             .colors = std::string(1, "WUBRG"[c % 5]), .type_line = "Creature",
                             .rarity = "common", .image = std::nullopt});
        }
        if (!guard->card_db.upsert_min(cards)) return 1;
    }
    const std::string id(64, 'b');
    const auto game = tavo_bench::big_replay_game(id);
    auto store = std::make_shared<tavo_overlay_lib::replay_store::ReplayStore>(folder.path() / "Tavo" / "game-replays");
    const auto saved = store->save(game);
    if (!saved || !*saved) {
        std::fprintf(stderr, "save failed: %s\n", saved ? "kept" : saved.error().c_str());
        return 1;
    }
    const auto bookmark = store->save_bookmark(game);
    if (!bookmark) {
        std::fprintf(stderr, "bookmark failed: %s\n", bookmark.error().c_str());
        return 1;
    }
    const auto file = folder.path() / "Tavo" / "game-replays" / (id + ".jsonl");
    std::printf("replay file %.2f MiB, %zu frames\n",
                static_cast<double>(std::filesystem::file_size(file)) / 1048576.0, game.frames.size());

    tavo_shell::CommandRegistry registry;
    tavo_overlay_lib::register_replay_commands(
        registry, {.engine = engine, .store = store, .tasks = std::make_shared<tavo_overlay_lib::TaskPool>()});
    MutexProbe probe(*engine);
    const struct {
        const char* command;
        nlohmann::json args;
    } runs[] = {
        {"get_game_log", {{"replayId", id}}},
        {"open_replay_bookmark", {{"bookmarkId", bookmark->bookmark.id}}},
    };
    for (const auto& run : runs) {
        std::vector<double> walls;
        std::vector<double> holds;
        std::size_t bytes = 0;
        for (int round = 0; round < 5; ++round) {
            probe.reset();
            const auto start = Clock::now();
            const auto answered = call(registry, run.command, run.args);
            walls.push_back(tavo_bench::micros_since(start));
            if (!answered) return 1;
            bytes = *answered;
            holds.push_back(probe.longest_us());
        }
        const auto wall = tavo_bench::spread(walls);
        const auto hold = tavo_bench::spread(holds);
        std::printf("%s, 5 rounds: wall best %.1f ms, median %.1f ms, worst %.1f ms (limit 1000 ms); "
                    "longest Engine mutex wait: first round %.2f ms, median %.2f ms, worst %.2f ms "
                    "(limit 50 ms per hold); answer %zu bytes\n",
                    run.command, *std::min_element(walls.begin(), walls.end()) / 1000, wall.median / 1000,
                    wall.worst / 1000, holds.front() / 1000, hold.median / 1000, hold.worst / 1000, bytes);
    }
    // The projection of the log by itself (no Engine, no card look-up), for comparison with the
    // command's hold: what of the hold is the projection, and what its JSON form adds.
    double best_project = 1e12;
    double best_json = 1e12;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        const auto log = tavo_overlay_lib::game_log::project(
            game, [](std::uint32_t) -> std::optional<tavo_overlay_lib::GameCardView> { return std::nullopt; });
        best_project = std::min(best_project, tavo_bench::micros_since(start));
        const auto json_start = Clock::now();
        const auto text = nlohmann::json(tavo_log::compact::field_json(log)).dump();
        best_json = std::min(best_json, tavo_bench::micros_since(json_start));
    }
    // The two steps get_game_log takes under the Engine mutex, timed by themselves.
    double best_for = 1e12;
    double best_for_json = 1e12;
    for (int round = 0; round < 5; ++round) {
        auto guard = engine->lock();
        const auto start = Clock::now();
        const auto log = tavo_overlay_lib::game_log_for(*guard, game);
        best_for = std::min(best_for, tavo_bench::micros_since(start));
        const auto json_start = Clock::now();
        const nlohmann::json answer(tavo_log::compact::field_json(log));
        best_for_json = std::min(best_for_json, tavo_bench::micros_since(json_start));
    }
    std::printf("under the Engine mutex: game_log_for best %.1f ms, its JSON value best %.1f ms\n",
                best_for / 1000, best_for_json / 1000);
    std::printf("game_log::project alone: best %.1f ms; its JSON answer: best %.1f ms\n", best_project / 1000,
                best_json / 1000);
    return 0;
}
