#pragma once
// The player's rank in the constructed and the limited ladder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "log/line_json.hpp"

namespace tavo_log {

struct RankDetails {
    std::string rank_class;  // the game's word, e.g. "Gold" (the log's "...Class")
    std::uint32_t season_ordinal = 0;
    std::uint32_t level = 0;
    std::uint32_t step = 0;
    std::uint32_t matches_won = 0;
    std::uint32_t matches_lost = 0;
    std::uint32_t matches_drawn = 0;
    bool operator==(const RankDetails&) const = default;
};

// First the constructed ladder, then the limited one; nothing unless both are complete.
std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(std::string_view line);
// The line read once its keywords say it may hold both ladders.
std::optional<std::pair<RankDetails, RankDetails>> read_rank_snapshot(std::string_view line);
// The same with the line's keywords already found; most lines are refused here, with no call.
inline std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(
    std::string_view line, const LineKeys& keys) {
    if (!keys.constructed_ordinal || !keys.limited_ordinal) return std::nullopt;
    return read_rank_snapshot(line);
}

}  // namespace tavo_log
