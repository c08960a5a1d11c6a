// A practice LCI draft of 45 picks on the built-in ratings, offline: each sim_pick (the Engine
// mutex taken, the pick, the bots' picks, the passing and the practice payload) and each
// get_snapshot while the practice draft runs (the mutex taken, the whole snapshot with its
// practice member). Several seeds; prints the median and the worst of each against its targets.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/sim_commands.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "bench/offline_engine.hpp"

namespace {

// Six drafts of 45 picks give 270 samples each for sim_pick and get_snapshot, but just 6 for
// sim_start.
constexpr int k_drafts = 6;
constexpr int k_picks = 45;
// The targets are printed beside the figures and compared with nothing: a run that misses them
// still exits with 0.
constexpr double k_median_target_ms = 10;
constexpr double k_worst_target_ms = 50;

void print(const char* what, std::vector<double> micros, bool targets) {
    // The count is read before the vector is moved into spread, since a moved-from vector's size
    // can't be relied on. Samples are microseconds, and dividing by 1e3 gives the milliseconds
    // printed.
    const std::size_t n = micros.size();
    const tavo_bench::Spread s = tavo_bench::spread(std::move(micros));
    if (!targets) {
        std::printf("%s (%zu): median %.3f ms, worst %.3f ms\n", what, n, s.median / 1e3, s.worst / 1e3);
        return;
    }
    std::printf("%s (%zu): median %.3f ms (target %.0f ms), worst %.3f ms (target %.0f ms)\n", what, n,
                s.median / 1e3, k_median_target_ms, s.worst / 1e3, k_worst_target_ms);
}

}  // namespace

int main() {
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    auto service = tavo_bench::offline_catalog_service();
    auto built = tavo_bench::offline_engine(folder.path(), *service);
    if (!built) return 1;
    built->set_replaying(false);
    auto engine = std::make_shared<tavo_overlay_lib::SharedEngine>(std::move(*built));
    std::size_t events = 0;
    // The context shares ownership of the engine with main, which locks the same one for its
    // snapshots. The emitter drops each event's name and payload and only counts it, through a
    // reference to the local above.
    const tavo_overlay_lib::SimContext context{
        .engine = engine,
        .catalog = tavo_overlay_lib::SimCatalogSource::of(*service),
        .tasks = std::make_shared<tavo_overlay_lib::TaskPool>(1, 1),
        .emitter = [&events](std::string_view, const nlohmann::json&) -> tavo_base::Result<void> {
            ++events;
            return {};
        },
    };
    const tavo_overlay_lib::SnapshotViews views = tavo_overlay_lib::engine_snapshot_views();
    const tavo_overlay_lib::SnapshotEnvironment environment;

    std::vector<double> start_us, pick_us, snapshot_us;
    std::size_t snapshot_bytes = 0;
    for (int draft = 0; draft < k_drafts; ++draft) {
        // The seeds run from 1000 to 1005, the same in every run of the bench.
        auto begin = std::chrono::steady_clock::now();
        auto started = tavo_overlay_lib::sim_start(context, "LCI", "PremierDraft",
                                                     static_cast<std::uint64_t>(1000 + draft));
        start_us.push_back(tavo_bench::micros_since(begin));
        if (!started) {
            std::fprintf(stderr, "sim_start: %s\n", started.error().c_str());
            return 1;
        }
        nlohmann::json current = (*started)["draft"]["current_pack"];
        for (int pick = 0; pick < k_picks; ++pick) {
            // This check has to come before the choice below, whose remainder by the pack's size
            // would divide by zero on an empty pack. With 3 cards left, pick 12 of draft 2 takes
            // index 14 % 3 = 2.
            if (current.empty()) {
                std::fprintf(stderr, "draft %d: no pack at pick %d\n", draft, pick);
                return 1;
            }
            // Not always the first card, so the pools differ from draft to draft.
            const auto chosen = current[static_cast<std::size_t>(pick + draft) % current.size()].get<std::uint32_t>();
            // The clock restarts here, so reading the card out of the JSON isn't part of the
            // pick's time.
            begin = std::chrono::steady_clock::now();
            auto answer = tavo_overlay_lib::sim_pick(context, chosen);
            pick_us.push_back(tavo_bench::micros_since(begin));
            if (!answer) {
                std::fprintf(stderr, "sim_pick: %s\n", answer.error().c_str());
                return 1;
            }
            current = (*answer)["draft"]["current_pack"];

            begin = std::chrono::steady_clock::now();
            // Declared outside the block so that it outlives the guard. The sample below is taken
            // after the guard is gone, so it covers waiting for the lock, building the snapshot
            // and unlocking.
            nlohmann::json snapshot;
            {
                auto guard = engine->lock();
                snapshot = tavo_overlay_lib::ui_snapshot(*guard, views, environment);
            }
            snapshot_us.push_back(tavo_bench::micros_since(begin));
            // The practice member is required after picks 1 to 44 only; after the 45th the
            // snapshot may lack it.
            if (pick + 1 < k_picks && !snapshot["sim"].is_object()) {
                std::fprintf(stderr, "get_snapshot: no practice member at pick %d\n", pick + 1);
                return 1;
            }
            // Serialized outside the timed span. Each draft overwrites the size, so the figure
            // printed is the last draft's.
            if (pick == 0) snapshot_bytes = snapshot.dump().size();
        }
        // The temporary guard lasts until the condition has been evaluated, so the pool's size is
        // read under the lock.
        if (engine->lock()->sim_draft->pool.size() != static_cast<std::size_t>(k_picks)) {
            std::fprintf(stderr, "draft %d did not end with %d cards\n", draft, k_picks);
            return 1;
        }
    }
    std::printf("%d practice LCI drafts of %d picks on the built-in ratings, %zu events; a snapshot "
                "after the first pick is %zu bytes\n",
                k_drafts, k_picks, events, snapshot_bytes);
    print("sim_start (catalog lookup, deal, first ranking)", start_us, false);
    print("sim_pick under the Engine mutex", pick_us, true);
    print("get_snapshot with a practice draft", snapshot_us, true);
    return 0;
}
