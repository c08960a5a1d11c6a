#pragma once
// Writes a game log of whole matches for the match-tracker benchmark: match-room lines, the
// deck of each game, and game-server events with full and difference state messages (objects,
// zones, annotations, turn changes, draws, land plays, spells, combat, life totals) up to each
// game's result.

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace tavo_bench {

// What the written log holds, for checking the tracker's results against it.
struct GameLogSummary {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint32_t matches = 0;
    std::uint32_t games = 0;
    // State messages the tracker must accept (distinct, in chain order).
    std::uint64_t state_messages = 0;
    // Of those, full states (one at each game start, some in mid-game).
    std::uint64_t full_states = 0;
    // Events sent again with the same state id; the tracker must skip them.
    std::uint64_t repeated_events = 0;
    // Cards drawn by the player after the opening hand.
    std::uint64_t own_draws = 0;
    // Game results seen from the player's team.
    std::uint32_t wins = 0;
    std::uint32_t losses = 0;
    std::uint32_t draws = 0;
};

// Exactly `games` games in best-of-one and best-of-three matches, reproducible from `seed`, with
// decks of `deck_size` cards.
tavo_base::Result<GameLogSummary> write_generated_games(const std::filesystem::path& path,
                                                        std::uint32_t games, std::uint32_t seed,
                                                        std::uint32_t deck_size = 40);

}  // namespace tavo_bench
