#include "log/rank_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "log/line_json.hpp"

namespace tavo_log {
namespace {

// One ladder's record from the keys `prefix` + "Class", "SeasonOrdinal", ...
std::optional<RankDetails> read_ladder(const nlohmann::json& object, const std::string& prefix) {
    const auto* rank_class = string_value(direct_member(object, prefix + "Class"));
    const auto season = non_negative_integer(direct_member(object, prefix + "SeasonOrdinal"));
    if (rank_class == nullptr || !season) return std::nullopt;
    const auto optional_u32 = [&](const char* key) {
        const auto value = non_negative_integer(direct_member(object, prefix + key));
        return static_cast<std::uint32_t>(value.value_or(0));
    };
    RankDetails details;
    details.rank_class = *rank_class;
    details.season_ordinal = static_cast<std::uint32_t>(*season);
    details.level = optional_u32("Level");
    details.step = optional_u32("Step");
    details.matches_won = optional_u32("MatchesWon");
    details.matches_lost = optional_u32("MatchesLost");
    details.matches_drawn = optional_u32("MatchesDrawn");
    return details;
}

}  // namespace

std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(std::string_view line) {
    return parse_rank_snapshot(line, scan_line_keys(line));
}

std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(std::string_view line,
                                                                        const LineKeys& keys) {
    if (!keys.constructed_ordinal || !keys.limited_ordinal) return std::nullopt;
    const auto object = parse_first_object(line);
    if (!object) return std::nullopt;
    auto constructed = read_ladder(*object, "constructed");
    auto limited = read_ladder(*object, "limited");
    if (!constructed || !limited) return std::nullopt;
    return std::pair{std::move(*constructed), std::move(*limited)};
}

}  // namespace tavo_log
