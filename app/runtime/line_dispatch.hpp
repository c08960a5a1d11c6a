#pragma once
// One complete game-log line turned into Engine changes and page events: rank snapshots, a
// restart of the game client, the end of a draft, draft events, saved deck builds, the live game
// model with its deck and gameplay views, finished matches and finished recorded games. While
// the watcher catches up (`replaying`) every state change still happens but nothing is emitted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/engine/engine.hpp"
#include "app/engine/shared_engine.hpp"
#include "app/runtime/replay_queue.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_match_completed_marker = "MatchGameRoomStateType_MatchCompleted";
inline constexpr std::string_view k_match_concluded_marker = "MatchGameRoomStateType_Concluded";

// The game client reloads its assets (a restart): the log session starts anew.
bool is_client_loading_line(std::string_view line);
// The line's first JSON object carries a game-server message with a full game state.
bool line_has_full_game_state(std::string_view line);
bool is_match_end_line(std::string_view line);

// {"detected": activity is "draft", "error": the draft build error or null}.
nlohmann::json draft_status_payload(const Engine& engine);
// The activity as events send it: "idle" for the empty text.
std::string shown_activity(const Engine& engine);

// What one dispatched line needs of the watcher.
struct DispatchContext {
    SharedEngine& engine;
    ReplaySender& replay;
    replay_store::ReplayStore& store;
    const EmitFn& emit;
};

enum class DispatchResult { Done, EngineUnavailable };

// One line, with the Engine lock held for the whole line; `last_timestamp_ms` is updated from
// the line's time stamp. A poisoned Engine is reported and nothing else happens.
DispatchResult dispatch_line(DispatchContext& context, std::string_view line, bool replaying,
                             std::uint64_t& last_timestamp_ms);

}  // namespace tavo_overlay_lib
