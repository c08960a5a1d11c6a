/*
 * Turns a log line into the ranks of both ladders. A line must first show both season keys, a test
 * made in the header, before its object is read at all. The object is then walked once for all
 * fourteen keys, and read_ladder picks each ladder's seven values out of that one array by offset.
 * If either ladder lacks its class or season, the whole result is empty.
 */
#include "log/rank_snapshot.hpp"

#include <array>

#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

// The keys of both ladders' records, each a prefix and then "Class", "SeasonOrdinal", "Level",
// "Step", "MatchesWon", "MatchesLost" and "MatchesDrawn", read in one walk of the object.
constexpr std::size_t k_ladder_keys = 7;
// The order is tied to the offsets in read_ladder: the limited half starts at 7, so its season is
// entry 7 + 1 = 8.
constexpr line_dom::Keys<2 * k_ladder_keys> k_keys{
    "constructedClass",      "constructedSeasonOrdinal", "constructedLevel",
    "constructedStep",       "constructedMatchesWon",    "constructedMatchesLost",
    "constructedMatchesDrawn", "limitedClass",           "limitedSeasonOrdinal",
    "limitedLevel",          "limitedStep",              "limitedMatchesWon",
    "limitedMatchesLost",    "limitedMatchesDrawn"};

// One ladder's record from its members, the first of them at `first`.
template <class Value>
std::optional<RankDetails> read_ladder(const std::array<Value, k_keys.size()>& fields,
                                       std::size_t first) {
    const auto rank_class = line_dom::text(fields[first]);
    const auto season = line_dom::natural(fields[first + 1]);
    if (!rank_class || !season) return std::nullopt;
    const auto optional_u32 = [&](std::size_t key) {
        const auto value = line_dom::natural(fields[first + key]);
        // A count without a usable value reads 0 and leaves the ladder standing, unlike the class
        // and the season.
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
    const auto fields = line_dom::members(object, k_keys);
    auto constructed = read_ladder(fields, 0);
    auto limited = read_ladder(fields, k_ladder_keys);
    if (!constructed || !limited) return std::nullopt;
    return std::pair{std::move(*constructed), std::move(*limited)};
}

}  // namespace

std::optional<std::pair<RankDetails, RankDetails>> parse_rank_snapshot(std::string_view line) {
    return parse_rank_snapshot(line, scan_line_keys(line));
}

std::optional<std::pair<RankDetails, RankDetails>> read_rank_snapshot(std::string_view line) {
    // The lambda is generic so that the same field code serves whichever object type
    // read_first_object hands over.
    return line_dom::read_first_object(line, [](auto object) { return read_ladders(object); });
}

}  // namespace tavo_log
