#pragma once
// One frame of a stored game as the replay viewer shows it, and the live recorded game a bookmark
// of the present moment points into. Both run under the Engine lock.

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib {

class Engine;

// Events shown with a frame: the most recent ones up to and including the frame's own.
inline constexpr std::size_t k_frame_view_events = 50;

inline constexpr const char* k_frame_outside_replay = "Recorded frame is outside this replay";
inline constexpr const char* k_epoch_not_positive = "Expected game epoch must be positive";
inline constexpr const char* k_live_recording_unsettled =
    "Live recording is still catching up or has a reader error";
inline constexpr const char* k_live_game_changed =
    "The live game changed before the bookmark was captured";
inline constexpr const char* k_no_live_game = "There is no live game to bookmark";
inline constexpr const char* k_no_current_frame = "The live recorder has no current frame";

// The frame `index` of the game: header, turn, life totals, zones, the opponent's public zones,
// the last 50 events oldest first (each with its card when it names one), "game" or "post_game".
// Keys come out sorted. Fails only for an index past the last frame; card data failures are
// discarded.
tavo_base::Result<nlohmann::json> replay_frame_view(Engine& engine,
                                                    const tavo_log::replay::ReplayGame& game,
                                                    std::size_t index);

// The game being recorded, when it is still the game of `expected_epoch` and the recording is
// settled; otherwise the sentence saying why not.
tavo_base::Result<tavo_log::replay::ReplayGame> current_bookmark_game(Engine& engine,
                                                                      std::uint64_t expected_epoch);

}  // namespace tavo_overlay_lib
