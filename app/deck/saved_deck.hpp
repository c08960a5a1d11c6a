#pragma once
// The main deck the game client saved for a course: read from the client's course list line.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace tavo_overlay_lib::deck_stats {

// A saved deck holds at most this many cards.
inline constexpr std::uint32_t k_saved_deck_max_cards = 250;

// Card id -> copies of the main deck of the one course of `event_name` at the stage
// "CreateMatch" in the first JSON object of `line`. Nothing for an empty event name, a line
// without the quoted key CourseDeck (not parsed), no such course or two of them, any bad entry
// (id or quantity zero, negative, fractional or beyond 32 bits), more than 250 cards, or an empty
// deck.
std::optional<std::map<std::uint32_t, std::uint32_t>> saved_deck(std::string_view line,
                                                                 std::string_view event_name);

}  // namespace tavo_overlay_lib::deck_stats
