#pragma once
// The time stamp lines the game writes between messages.

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo_log {

namespace detail {
// The reading below, with no time stamp as the least integer (no time of the years 0 to 9999
// comes near it). Every line is asked, and a plain integer comes back in a register, where an
// optional returned out of line is built in memory a byte at a time and read back whole, which
// stalls the processor on each call.
inline constexpr std::int64_t k_no_time_stamp = INT64_MIN;
std::int64_t log_timestamp_ms_or_none(std::string_view line);
}  // namespace detail

// "[UnityCrossThreadLogger]1/15/2024 3:04:05 PM" (older logs) or the head of a current line,
// "[UnityCrossThreadLogger]2026-03-02 18:05:41: ...", both in local time, as Unix milliseconds;
// absent for any other line and for a local time that is skipped or repeated by a
// daylight-saving change.
inline std::optional<std::int64_t> parse_log_timestamp_ms(std::string_view line) {
    const std::int64_t ms = detail::log_timestamp_ms_or_none(line);
    if (ms == detail::k_no_time_stamp) return std::nullopt;
    return ms;
}

}  // namespace tavo_log
