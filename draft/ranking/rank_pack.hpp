#pragma once
// Ranking the cards of one draft pack for the drafted pool.

#include <cstdint>
#include <string_view>
#include <vector>

#include "draft/ranking/card_attr.hpp"
#include "draft/ranking/pick_score.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

// One suggestion per pack entry: cards with a consensus first, then by score, best first;
// `display_index` gives the pack's display order (rarity, card id, pack position).
std::vector<Suggestion> rank_pack_full(const std::vector<std::uint32_t>& pack,
                                       const std::vector<std::uint32_t>& pool,
                                       const RatingsMap& ratings,
                                       const SupplementalMap& supplemental,
                                       const RankOptions& options);

// The ranking's order: a card with a consensus before one without, then the higher score first
// (a NaN score after every number).
bool ranked_before(const Suggestion& a, const Suggestion& b);

// Open (positive) and contested (negative) colours from the colours seen earlier in the draft.
ColorSignals color_signals(const std::vector<std::string>& color_history);

// 0 mythic, 1 rare, 2 uncommon, 3 common, 4 anything else.
std::uint8_t arena_display_rarity_rank(std::string_view rarity);

// The attributes of the built-in LCI facts.
strategy::CardAttrMap lci_card_attrs();

}  // namespace tavo_draft
