#pragma once
// The accumulators behind the profile's archetype and card sections, fed by the one pass of the
// projection over the decided matches.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/history/personal_profile.hpp"

namespace tavo_overlay_lib::personal_profile {

struct ArchetypeAccumulator {
    std::string label;
    std::set<std::pair<std::string, std::string>> runs;  // (run id, event id)
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
};
using ArchetypeMap = std::map<std::string, ArchetypeAccumulator>;

void accumulate_archetype(ArchetypeMap& map, const MatchArchetype& archetype,
                          const MatchRecord& record);
// Sorted by `archetype_order`.
std::vector<ArchetypeView> archetype_rows(const ArchetypeMap& map);

// (the name as recorded, 0) for a usable name; ("#{id}", id) otherwise, one row per id.
using CardKey = std::pair<std::string, std::uint32_t>;

struct CardAccumulator {
    std::string name;
    std::vector<std::string> colors;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::optional<std::string> mana_cost;
    bool is_land = false;
    std::uint32_t arena_id = 0;
    std::uint64_t games = 0;
    std::uint64_t copies = 0;
    std::uint64_t gih_games = 0;
    std::uint64_t gih_wins = 0;
};
using CardMap = std::map<CardKey, CardAccumulator>;

// Counts one recorded game's cards; true when the game had usable opening-hand data.
bool accumulate_cards(const history_decks::RecordedGameDeck& game, bool include_lands,
                      CardMap& map);
// Most games first, then most copies, then name and id.
std::vector<CardUsageView> card_rows(const CardMap& map);

}  // namespace tavo_overlay_lib::personal_profile
