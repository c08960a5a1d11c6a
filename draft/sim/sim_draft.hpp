#pragma once
// A practice draft of eight seats (seat 0 the human, 1 to 7 bots), dealt from a seed; plain data
// and pure functions.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ranking/card_attr.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft::sim {

using CardList = std::vector<std::uint32_t>;

inline constexpr std::size_t SEATS = 8;
inline constexpr std::size_t ROUNDS = 3;
inline constexpr std::size_t PACK_SIZE = 15;

struct SimDraft {
    std::string set;
    std::string format;
    std::string catalog_revision;
    std::unordered_map<std::uint32_t, nlohmann::json> catalog_raw_evidence;
    std::uint64_t seed = 0;
    std::uint32_t pack_number = 0;
    std::uint32_t pick_number = 0;
    CardList pool;
    CardList current_pack;
    std::vector<std::vector<CardList>> packs;  // round, then seat
    std::vector<CardList> open_packs;          // by seat
    std::vector<CardList> bot_pools;           // by seat; entry 0 stays empty
    strategy::CardAttrMap attrs;
    CardList seen;
    bool done = false;

    bool operator==(const SimDraft&) const = default;
};

// Keys in declared order; the maps are written in ascending card id.
nlohmann::ordered_json to_json(const SimDraft& draft);
// The same values with object keys sorted: the form the commands and events carry.
nlohmann::json to_plain_json(const SimDraft& draft);

// The seeded xorshift64* generator of the deal.
class DealRng {
public:
    explicit DealRng(std::uint64_t seed) : state_((seed * 0x9E3779B97F4A7C15ULL) | 1ULL) {}
    std::uint64_t next();
    std::uint64_t below(std::uint64_t m) { return next() % m; }

private:
    std::uint64_t state_;
};

// Absent when the set lacks 1 mythic/rare, 3 uncommon or 11 common rated cards.
std::optional<SimDraft> sim_start_with_catalog(std::string_view set, std::string_view format,
                                               std::uint64_t seed, const RatingsMap& ratings,
                                               const PowerCatalog& catalog);

// Every seat's looked-at cards in order (seat 0's picks after the pack they came from).
tavo_base::Result<std::vector<CardList>> seen_packs_by_seat(const SimDraft& draft);

// The colour text of each card's rating; empty for an unrated id.
std::vector<std::string> seen_color_strings(const CardList& ids, const RatingsMap& ratings);

// The pack moves one seat: towards higher seats in rounds 0 and 2, lower in round 1.
void pass_packs(std::vector<CardList>& open_packs, std::uint32_t pack_number);

using Weights = std::array<double, 5>;

struct SimPickResult {
    SimDraft draft;
    std::vector<Suggestion> suggestions;
    std::string recommended_name;
    std::vector<std::string> bot_picks;
    std::uint32_t rank = 0;
};

// The weight profile of a bot seat (1 to 7).
Weights bot_weights(std::size_t seat);

std::optional<std::string> validate_sim_state(const SimDraft& draft, const RatingsMap& ratings);

tavo_base::Result<SimPickResult> sim_pick_with_catalog(SimDraft draft, std::uint32_t chosen,
                                                       const RatingsMap& ratings,
                                                       const SupplementalMap& supplemental,
                                                       const Weights& weights,
                                                       const PowerCatalog& catalog);

// Applies a pick already checked by `sim_pick_with_catalog`; a failing replay is fatal.
SimPickResult sim_pick_with_sources_and_catalog(SimDraft draft, std::uint32_t chosen,
                                                const RatingsMap& ratings,
                                                const SupplementalMap& supplemental,
                                                const Weights& weights,
                                                const PowerCatalog* catalog);

std::vector<Suggestion> sim_rank_with_catalog(const SimDraft& draft, const RatingsMap& ratings,
                                              const SupplementalMap& supplemental,
                                              const Weights& weights, const PowerCatalog& catalog);

std::vector<Suggestion> sim_rank_with_sources_and_catalog(const SimDraft& draft,
                                                          const RatingsMap& ratings,
                                                          const SupplementalMap& supplemental,
                                                          const Weights& weights,
                                                          const PowerCatalog* catalog);

// A copy of `base` with each of `extra`'s rows appended to the rows of its key.
SupplementalMap merge_supplemental(const SupplementalMap& base, const SupplementalMap& extra);

// Sets the games-in-hand source, format and proxy flag from the card's raw evidence observation.
void annotate_gih_provenance(std::vector<Suggestion>& suggestions, const RatingsMap& ratings,
                             const std::unordered_map<std::uint32_t, nlohmann::json>& raw_evidence);

}  // namespace tavo_draft::sim
