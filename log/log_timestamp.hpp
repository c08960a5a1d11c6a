#pragma once
// The time stamp lines the game writes between messages.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo_log {

// "[UnityCrossThreadLogger]1/15/2024 3:04:05 PM" (older logs) or the head of a current line,
// "[UnityCrossThreadLogger]2026-03-02 18:05:41: ...", both in local time, as Unix milliseconds;
// absent for any other line and for a local time that is skipped or repeated by a
// daylight-saving change.
std::optional<std::int64_t> parse_log_timestamp_ms(std::string_view line);

}  // namespace tavo_log
