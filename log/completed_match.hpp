#pragma once
// The end of a match as the game reports it in its game-room state line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/line_json.hpp"

namespace tavo_log {

struct CompletedMatch {
    std::string match_id;
    std::string event_id;
    std::string player_name;
    std::string opponent_name;  // "Opponent" when the log does not name one
    bool won = false;
    std::uint32_t games_won = 0;
    std::uint32_t games_lost = 0;
    std::string reason;
    std::optional<std::uint64_t> timestamp;  // as the game writes it
    // Set by the course identity tracker when the match belongs to the bound course.
    std::optional<std::string> authoritative_course_id;
    bool course_authoritative = false;
    bool operator==(const CompletedMatch&) const = default;
};

// A match-completed line read for the player in `own_seat`; no seat, no result.
std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                    std::optional<std::uint32_t> own_seat);
// The line read for `own_seat` once its keywords say it may be a match result.
std::optional<CompletedMatch> read_completed_match(std::string_view line, std::uint32_t own_seat);
// The same with the line's keywords already found; most lines are refused here, with no call.
inline std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                           std::optional<std::uint32_t> own_seat,
                                                           const LineKeys& keys) {
    if ((!keys.room_completed && !keys.room_concluded) || !own_seat) return std::nullopt;
    return read_completed_match(line, *own_seat);
}

// The player's seat as the match snapshot holds it (signed 64-bit): negative or too large is absent.
std::optional<std::uint32_t> seat_from_i64(std::optional<std::int64_t> seat);

}  // namespace tavo_log
