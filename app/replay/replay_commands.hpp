#pragma once
// The twelve replay commands of the companion dashboard (and, for bookmarks, the overlay): a
// caller check, command checks that need no file, then the work on the blocking-task pool, where
// the Engine mutex and the replay store are taken one after the other, never together. An error
// text of the store or the Engine is the answer unchanged; a job that ends abnormally answers the
// command's fixed sentence.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/engine/shared_engine.hpp"
#include "app/replay/bookmark_records.hpp"
#include "app/replay/game_log.hpp"
#include "app/replay/replay_store.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/command_registry.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_overlay_lib {

inline constexpr std::uint64_t k_max_replay_frame_index = 5999;
inline constexpr const char* k_frame_index_over_limit =
    "Replay frame index exceeds the recording limit";
inline constexpr const char* k_partial_bookmark_reason = "The bounded replay or game log is partial";
inline constexpr const char* k_replays_update_event = "game-replays-update";

// A bookmark opened again: its frame and the game's log when the recording still holds it.
struct BookmarkOpenResult {
    replay_store::Bookmark bookmark;
    bool available = false;
    bool partial = false;
    std::optional<std::string> reason;
    std::optional<nlohmann::json> frame;
    std::optional<game_log::GameLog> log;

    // {"bookmark","availability","partial","reason","frame","log"}; absent parts are null.
    nlohmann::json to_json() const;
};

struct ReplayCommandContext {
    std::shared_ptr<SharedEngine> engine{};
    std::shared_ptr<replay_store::ReplayStore> store{};
    std::shared_ptr<TaskPool> tasks{};
    // "game-replays-update" to every page; its failures are ignored.
    tavo_draft::remote_catalog::EventEmitter emitter{};
    // The game log the watcher reads, for the import.
    std::filesystem::path log_path{};
    // Called first in every background job with the command's name (tests inject faults here).
    std::function<void(std::string_view command)> before_work{};
};

// Registers bookmark_current_game_moment, list_replay_bookmarks, open_replay_bookmark,
// list_game_replays, import_game_replays, get_game_replay_frame, get_game_log, get_game_note,
// save_game_note, get_match_game_logs, get_history_recordings and get_recorded_match_decks.
void register_replay_commands(tavo_shell::CommandRegistry& registry, ReplayCommandContext context);

}  // namespace tavo_overlay_lib
