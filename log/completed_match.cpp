#include "log/completed_match.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using nlohmann::json;

bool seat_matches(const json& entry, std::uint32_t own_seat) {
    const auto seat = non_negative_integer(direct_member(entry, "systemSeatId"));
    return seat && *seat == own_seat;
}

std::string string_or(const json* value, std::string fallback) {
    const auto* text = string_value(value);
    return text ? *text : fallback;
}

// The last "MatchScope_Match" entry, else the last entry; null for an empty list.
const json* match_result_entry(const json& results) {
    const json* match_entry = nullptr;
    for (const auto& entry : results) {
        const auto* scope = string_value(direct_member(entry, "scope"));
        if (scope != nullptr && *scope == "MatchScope_Match") match_entry = &entry;
    }
    if (match_entry != nullptr || results.empty()) return match_entry;
    return &results.back();
}

std::optional<std::uint64_t> read_timestamp(const json* value) {
    if (const auto number = non_negative_integer(value)) return number;
    if (const auto* text = string_value(value)) {
        return parse_decimal(*text, std::numeric_limits<std::uint64_t>::max());
    }
    return std::nullopt;
}

}  // namespace

std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                    std::optional<std::uint32_t> own_seat) {
    return parse_completed_match(line, own_seat, scan_line_keys(line));
}

std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                    std::optional<std::uint32_t> own_seat,
                                                    const LineKeys& keys) {
    if (!keys.room_completed && !keys.room_concluded) return std::nullopt;
    if (!own_seat) return std::nullopt;
    const auto object = parse_first_object(line);
    if (!object) return std::nullopt;
    const auto* room = member_path(*object, {"matchGameRoomStateChangedEvent", "gameRoomInfo"});
    const auto* config = room ? direct_member(*room, "gameRoomConfig") : nullptr;
    const auto* players = config ? direct_member(*config, "reservedPlayers") : nullptr;
    if (players == nullptr || !players->is_array()) return std::nullopt;

    const json* own = nullptr;
    const json* opponent = nullptr;
    for (const auto& entry : *players) {
        if (seat_matches(entry, *own_seat)) {
            if (own == nullptr) own = &entry;
        } else if (opponent == nullptr) {
            opponent = &entry;
        }
    }
    if (own == nullptr) return std::nullopt;
    const auto own_team = integer_i64(direct_member(*own, "teamId"));
    if (!own_team) return std::nullopt;

    const auto* results = member_path(*room, {"finalMatchResult", "resultList"});
    if (results == nullptr || !results->is_array()) return std::nullopt;
    const auto* result_entry = match_result_entry(*results);
    if (result_entry == nullptr) return std::nullopt;
    const auto winner = integer_i64(direct_member(*result_entry, "winningTeamId"));
    if (!winner) return std::nullopt;

    CompletedMatch match;
    match.won = *winner == *own_team;
    for (const auto& entry : *results) {
        const auto* scope = string_value(direct_member(entry, "scope"));
        if (scope == nullptr || *scope != "MatchScope_Game") continue;
        const auto game_winner = integer_i64(direct_member(entry, "winningTeamId"));
        if (!game_winner) continue;
        ++(*game_winner == *own_team ? match.games_won : match.games_lost);
    }

    const auto* match_id = member_path(*room, {"finalMatchResult", "matchId"});
    if (match_id == nullptr) match_id = direct_member(*config, "matchId");
    match.match_id = string_or(match_id, "");
    match.event_id = string_or(direct_member(*own, "eventId"), "");
    match.player_name = string_or(direct_member(*own, "playerName"), "");
    match.opponent_name =
        string_or(opponent ? direct_member(*opponent, "playerName") : nullptr, "Opponent");
    match.reason = string_or(direct_member(*result_entry, "reason"), "");
    match.timestamp = read_timestamp(direct_member(*object, "timestamp"));
    return match;
}

std::optional<std::uint32_t> seat_from_i64(std::optional<std::int64_t> seat) {
    if (!seat || *seat < 0 || *seat > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*seat);
}

}  // namespace tavo_log
