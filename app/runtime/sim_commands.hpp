#pragma once
// The practice draft's commands: sim_start deals a draft for a set, format and seed (the catalog
// load runs on the blocking-task pool), sim_pick makes the player's pick and lets the bots answer,
// sim_reset ends the draft. Outside a live game each change is pushed to the pages as
// "sim-draft" and announced with "activity-update".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/command_registry.hpp"
#include "base/result.hpp"
#include "draft/catalog/snapshot.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_sim_thin_roster =
    "Not enough rated cards for this set to deal a pack.";
inline constexpr std::string_view k_sim_no_draft = "No draft in progress.";
inline constexpr std::string_view k_sim_ratings_missing = "Pinned simulator ratings are missing.";

// Where the practice draft's catalog snapshot comes from.
struct SimCatalogSource {
    // A snapshot the catalog service already holds for the set and format.
    std::function<std::optional<tavo_draft::catalog::Snapshot>(std::string_view, std::string_view)>
        lookup;
    // Blocking: loads (and publishes) the set; runs on a pool worker.
    std::function<tavo_base::Result<tavo_draft::catalog::Snapshot>(std::string_view, std::string_view)>
        load;

    static SimCatalogSource of(tavo_draft::remote_catalog::CatalogService& service);
};

struct SimContext {
    std::shared_ptr<SharedEngine> engine;
    SimCatalogSource catalog;
    std::shared_ptr<TaskPool> tasks;
    tavo_draft::remote_catalog::EventEmitter emitter;
};

// The three steps, callable without the registry. `sim_start` blocks on the catalog load: the
// registered command runs it on the pool.
tavo_base::Result<nlohmann::json> sim_start(const SimContext& context, std::string_view set,
                                            std::string_view format, std::uint64_t seed);
tavo_base::Result<nlohmann::json> sim_pick(const SimContext& context, std::uint32_t chosen_id);
void sim_reset(const SimContext& context);

// The pick's note by its 1-based rank in the ranking it was taken from.
std::string sim_pick_note(std::uint32_t rank, std::string_view recommended_name);

// Registers "sim_start" (asynchronous), "sim_pick" and "sim_reset".
void register_sim_commands(tavo_shell::CommandRegistry& registry, SimContext context);

}  // namespace tavo_overlay_lib
