/*
 * Turns one log line into the end of a match as one seat saw it. The keyword and seat check in the
 * header comes first, and a line that passes reaches read_completed_match, which hands the line's
 * first object to read_match. That finds the own player, then compares the team numbers of the
 * results with that player's team. A missing seat, team, result or winner gives no match, while
 * missing names, ids, reason or timestamp leave a default. Nothing is kept between calls.
 */
#include "log/completed_match.hpp"

#include <array>
#include <limits>

#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using line_dom::for_each_element;
using line_dom::integer;
using line_dom::member;
using line_dom::text;

// Copies the text into an owned string, so the finished match does not depend on the line staying
// alive.
std::string text_or(std::optional<std::string_view> value, std::string_view fallback) {
    return std::string(value.value_or(fallback));
}

// Takes the timestamp as a number or as decimal text: 12 and "12" both give 12. A value such as -5
// or "12a" gives none, which does not reject the match.
template <class Value>
std::optional<std::uint64_t> read_timestamp(Value value) {
    if (const auto number = line_dom::natural(value)) return number;
    if (const auto digits = text(value)) {
        return parse_decimal(*digits, std::numeric_limits<std::uint64_t>::max());
    }
    return std::nullopt;
}

// The members read of the line's object, the room, its config and result, a reserved player and
// a result entry, each object's members walked once.
constexpr line_dom::Keys<2> k_line_keys{"matchGameRoomStateChangedEvent", "timestamp"};
constexpr line_dom::Keys<2> k_room_keys{"gameRoomConfig", "finalMatchResult"};
constexpr line_dom::Keys<2> k_config_keys{"reservedPlayers", "matchId"};
constexpr line_dom::Keys<2> k_final_keys{"resultList", "matchId"};
constexpr line_dom::Keys<4> k_player_keys{"systemSeatId", "teamId", "eventId", "playerName"};
constexpr line_dom::Keys<3> k_result_keys{"scope", "winningTeamId", "reason"};

// The match-completed object read for the player in `own_seat`, over either reader's value.
template <class Value>
std::optional<CompletedMatch> read_match(Value object, std::uint32_t own_seat) {
    using Player = std::array<Value, k_player_keys.size()>;
    using Result = std::array<Value, k_result_keys.size()>;
    // The indexes used from here on follow the order of the key lists, so reordering a list
    // changes which member is read.
    const auto line = line_dom::members(object, k_line_keys);
    const auto room = line_dom::members(member(line[0], "gameRoomInfo"), k_room_keys);
    const auto config = line_dom::members(room[0], k_config_keys);
    const auto final_result = line_dom::members(room[1], k_final_keys);
    std::optional<Player> own;
    std::optional<Player> opponent;
    const bool listed = for_each_element(config[0], [&](Value entry) {
        const Player player = line_dom::members(entry, k_player_keys);
        const auto seat = line_dom::natural(player[0]);
        if (seat && *seat == own_seat) {
            // A second entry with the own seat is dropped here; it must not become the opponent.
            if (!own) own = player;
        } else if (!opponent) {
            opponent = player;
        }
    });
    if (!listed || !own) return std::nullopt;
    const auto own_team = integer((*own)[1]);
    if (!own_team) return std::nullopt;

    // The last "MatchScope_Match" entry, else the last entry; the games counted on the way.
    CompletedMatch match;
    std::optional<Result> match_entry;
    std::optional<Result> last_entry;
    if (!for_each_element(final_result[0], [&](Value entry) {
            const Result result = line_dom::members(entry, k_result_keys);
            const auto scope = text(result[0]);
            if (scope == "MatchScope_Match") match_entry = result;
            last_entry = result;
            // An entry without a scope is not counted as a game, but it has already been kept as
            // the last entry.
            if (scope != "MatchScope_Game") return;
            const auto game_winner = integer(result[1]);
            // With own team 1, winners 1, 2, 1 give two won and one lost. Any other team number
            // counts as lost, a missing one as neither.
            if (game_winner) ++(*game_winner == *own_team ? match.games_won : match.games_lost);
        })) {
        return std::nullopt;
    }
    const std::optional<Result>& result_entry = match_entry ? match_entry : last_entry;
    if (!result_entry) return std::nullopt;
    const auto winner = integer((*result_entry)[1]);
    if (!winner) return std::nullopt;

    match.won = *winner == *own_team;
    // Presence alone decides: a result matchId of 5 is still chosen over the configuration's and
    // then reads as empty text.
    const Value match_id = final_result[1] ? final_result[1] : config[1];
    match.match_id = text_or(text(match_id), "");
    match.event_id = text_or(text((*own)[2]), "");
    match.player_name = text_or(text((*own)[3]), "");
    // The fallback covers a missing opponent or name; a name given as "" stays empty.
    match.opponent_name = text_or(opponent ? text((*opponent)[3]) : std::nullopt, "Opponent");
    match.reason = text_or(text((*result_entry)[2]), "");
    match.timestamp = read_timestamp(line[1]);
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
    // The range is checked before the cast, which would turn -1 into 4294967295 and 4294967296
    // into 0.
    if (!seat || *seat < 0 || *seat > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*seat);
}

}  // namespace tavo_log
