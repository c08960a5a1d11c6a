#include "log/completed_match.hpp"

#include <limits>

#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using line_dom::for_each_element;
using line_dom::integer;
using line_dom::member;
using line_dom::member_path;
using line_dom::text;

std::string text_or(std::optional<std::string_view> value, std::string_view fallback) {
    return std::string(value.value_or(fallback));
}

template <class Value>
std::optional<std::uint64_t> read_timestamp(Value value) {
    if (const auto number = line_dom::natural(value)) return number;
    if (const auto digits = text(value)) {
        return parse_decimal(*digits, std::numeric_limits<std::uint64_t>::max());
    }
    return std::nullopt;
}

// The match-completed object read for the player in `own_seat`, over either reader's value.
template <class Value>
std::optional<CompletedMatch> read_match(Value object, std::uint32_t own_seat) {
    const Value room = member_path(object, {"matchGameRoomStateChangedEvent", "gameRoomInfo"});
    const Value config = member(room, "gameRoomConfig");
    Value own{};
    Value opponent{};
    const bool listed = for_each_element(member(config, "reservedPlayers"), [&](Value entry) {
        const auto seat = line_dom::natural(member(entry, "systemSeatId"));
        if (seat && *seat == own_seat) {
            if (!own) own = entry;
        } else if (!opponent) {
            opponent = entry;
        }
    });
    if (!listed || !own) return std::nullopt;
    const auto own_team = integer(member(own, "teamId"));
    if (!own_team) return std::nullopt;

    // The last "MatchScope_Match" entry, else the last entry.
    const Value results = member_path(room, {"finalMatchResult", "resultList"});
    Value match_entry{};
    Value last_entry{};
    if (!for_each_element(results, [&](Value entry) {
            if (text(member(entry, "scope")) == "MatchScope_Match") match_entry = entry;
            last_entry = entry;
        })) {
        return std::nullopt;
    }
    const Value result_entry = match_entry ? match_entry : last_entry;
    if (!result_entry) return std::nullopt;
    const auto winner = integer(member(result_entry, "winningTeamId"));
    if (!winner) return std::nullopt;

    CompletedMatch match;
    match.won = *winner == *own_team;
    for_each_element(results, [&](Value entry) {
        if (text(member(entry, "scope")) != "MatchScope_Game") return;
        const auto game_winner = integer(member(entry, "winningTeamId"));
        if (game_winner) ++(*game_winner == *own_team ? match.games_won : match.games_lost);
    });

    Value match_id = member_path(room, {"finalMatchResult", "matchId"});
    if (!match_id) match_id = member(config, "matchId");
    match.match_id = text_or(text(match_id), "");
    match.event_id = text_or(text(member(own, "eventId")), "");
    match.player_name = text_or(text(member(own, "playerName")), "");
    match.opponent_name = text_or(text(member(opponent, "playerName")), "Opponent");
    match.reason = text_or(text(member(result_entry, "reason")), "");
    match.timestamp = read_timestamp(member(object, "timestamp"));
    return match;
}

}  // namespace

std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                    std::optional<std::uint32_t> own_seat) {
    return parse_completed_match(line, own_seat, scan_line_keys(line));
}

std::optional<CompletedMatch> read_completed_match(std::string_view line, std::uint32_t own_seat) {
    return line_dom::read_first_object(
        line, [&](auto object) { return read_match(object, own_seat); });
}

std::optional<std::uint32_t> seat_from_i64(std::optional<std::int64_t> seat) {
    if (!seat || *seat < 0 || *seat > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*seat);
}

}  // namespace tavo_log
