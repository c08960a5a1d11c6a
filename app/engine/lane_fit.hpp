#pragma once
// Three judgements of a pack against the drafted pool: the live lane fit (a score bonus for cards
// that fill a gap of the two most likely decks), the pool's mana curve with its note, and the
// list of where the ratings on screen come from.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/deck/potential_builds.hpp"
#include "app/engine/review_facts.hpp"
#include "cards/card_db.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_overlay_lib {

// Raises the scores of suggestions that fill a gap of the first build (full bonus) and of the
// second (half), at most 1.0 in all, and explains each raise in `reasons` and `review`.
void apply_live_lane_fit(std::vector<tavo_draft::Suggestion>& suggestions,
                         const std::vector<LivePotentialBuild>& builds, const ReviewFacts& facts);

struct PoolCurve {
    std::array<std::uint32_t, 6> counts{};  // non-land cards by mana value 0..4, then 5 or more
    std::string note;
};

// The curve of the pool's non-land cards and its advice; store errors count as missing cards.
PoolCurve pool_curve(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                     const tavo_draft::RatingsMap& ratings, const ReviewFacts& facts);
// The advice for a curve alone.
std::string curve_note(const std::array<std::uint32_t, 6>& counts);

// (note, proxy) of a rating-evidence record.
using ObservationPair = std::pair<std::string, bool>;

// The evidence notes of the pack's cards (sorted, once each), then the observations, the
// unrated-card notice and the suggestions' consensus sources, each text once.
std::vector<std::string> rating_sources(std::span<const std::uint32_t> pack,
                                        const tavo_draft::EvidenceMap& ranking_evidence,
                                        const std::vector<ObservationPair>& observations,
                                        const std::vector<tavo_draft::Suggestion>& suggestions);

}  // namespace tavo_overlay_lib
