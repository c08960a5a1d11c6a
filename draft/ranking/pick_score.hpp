#pragma once
// The score of one pack card for the drafted pool, with its reasons and explanation texts.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

// "land", "creature", "spell", "artifact", "enchantment", "planeswalker" or "card".
std::string card_role(const std::vector<std::string>& types);

// Colour letter → signal; only letters whose signal is strong enough have an entry.
using ColorSignals = std::map<char, double>;

// What every card of one ranking call shares.
struct ScoreContext {
    const std::vector<std::uint32_t>& pool;
    const RatingsMap& ratings;
    const SupplementalMap& supplemental;
    const RankOptions& options;
    std::string lean;
    ColorSignals signals;
};

Suggestion score_card(const ScoreContext& context, std::uint32_t arena_id, std::size_t pack_index);

}  // namespace tavo_draft
