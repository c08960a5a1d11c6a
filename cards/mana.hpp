#pragma once
// The game card database's mana and colour encodings, turned into the card store's forms.

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tavo_cards {

// "o2oWoW" → ("{2}{W}{W}", 4). Symbols: a decimal number, one of WUBRGC (value 1) or X (value 0),
// or a parenthesised hybrid/Phyrexian group such as (W/U), (2/G), (G/P), (B/G/P).
tavo_base::Result<std::pair<std::string, float>> parse_arena_mana(std::string_view text);

// "2,1" → "UW": digits 1..5 are W, U, B, R, G, kept in the order given.
tavo_base::Result<std::string> parse_arena_colors(std::string_view text);

}  // namespace tavo_cards
