#include "log/rank_snapshot.hpp"

#include <array>

#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

// The keys of one ladder's record: its prefix, then "Class", "SeasonOrdinal", "Level", "Step",
// "MatchesWon", "MatchesLost" and "MatchesDrawn".
using LadderKeys = std::array<std::string_view, 7>;
constexpr LadderKeys k_constructed{"constructedClass",       "constructedSeasonOrdinal",
                                   "constructedLevel",       "constructedStep",
                                   "constructedMatchesWon",  "constructedMatchesLost",
                                   "constructedMatchesDrawn"};
constexpr LadderKeys k_limited{"limitedClass",      "limitedSeasonOrdinal", "limitedLevel",
                               "limitedStep",       "limitedMatchesWon",    "limitedMatchesLost",
                               "limitedMatchesDrawn"};

template <class Value>
std::optional<RankDetails> read_ladder(Value object, const LadderKeys& keys) {
    const auto rank_class = line_dom::text(line_dom::member(object, keys[0]));
    const auto season = line_dom::natural(line_dom::member(object, keys[1]));
    if (!rank_class || !season) return std::nullopt;
    const auto optional_u32 = [&](std::size_t key) {
        const auto value = line_dom::natural(line_dom::member(object, keys[key]));
        return static_cast<std::uint32_t>(value.value_or(0));
    };
    RankDetails details;
    details.rank_class = std::string(*rank_class);
    details.season_ordinal = static_cast<std::uint32_t>(*season);
    details.level = optional_u32(2);
    details.step = optional_u32(3);
    details.matches_won = optional_u32(4);
    details.matches_lost = optional_u32(5);
    details.matches_drawn = optional_u32(6);
    return details;
}

template <class Value>
std::optional<std::pair<RankDetails, RankDetails>> read_ladders(Value object) {
    auto constructed = read_ladder(object, k_constructed);
    auto limited = read_ladder(object, k_limited);
    if (!constructed || !limited) return std::nullopt;
    return std::pair{std::move(*constructed), std::move(*limited)};
}

}  // namespace

std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(std::string_view line) {
    return parse_rank_snapshot(line, scan_line_keys(line));
}

std::optional<std::pair<RankDetails, RankDetails>> read_rank_snapshot(std::string_view line) {
    return line_dom::read_first_object(line, [](auto object) { return read_ladders(object); });
}

}  // namespace tavo_log
