#pragma once
// The card-ratings record in the 17Lands form, its readers and the map keyed by card id.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_draft {

using tavo_base::Result;

// One card's community statistics. Rates are fractions (0 to 1), never percentages.
struct Rating {
    std::uint32_t mtga_id = 0;  // also read under the key "card_id"
    std::string name;
    std::string color;  // colour letters in WUBRG order; empty for colourless
    std::string rarity;
    std::string url;  // image address; empty means none
    std::vector<std::string> types;
    std::optional<double> avg_seen;
    std::optional<double> avg_pick;
    std::optional<std::uint32_t> seen_count;
    std::optional<std::uint32_t> game_count;
    std::optional<std::uint32_t> ever_drawn_game_count;
    std::optional<double> play_rate;
    std::optional<double> ever_drawn_win_rate;
    std::optional<double> drawn_improvement_win_rate;

    bool operator==(const Rating&) const = default;
};

using RatingsMap = std::unordered_map<std::uint32_t, Rating>;

// Reads one JSON text holding an array of rating records; the first bad record fails the list.
Result<std::vector<Rating>> read_rating_list(std::string_view text);
// Reads one record from a parsed value: an object, or an array in declared field order.
Result<Rating> read_rating_value(const tavo_base::json::Node& node);
Result<Rating> read_rating_value(const nlohmann::json& value);

// Keys ratings by card id; a later record with the same id replaces the earlier one.
RatingsMap ratings_map(std::vector<Rating> ratings);

}  // namespace tavo_draft
