#pragma once
// Instants are Unix milliseconds; local calendar times convert through the process time zone.

#include <cstdint>
#include <optional>
#include <string>

namespace tavo_base::time {

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t now_ms();

// A local calendar time to Unix milliseconds. Absent when the time is invalid, does not exist
// (skipped by a daylight-saving change) or exists twice (repeated hour).
std::optional<std::int64_t> local_to_unix_ms(const CivilTime& local);

// UTC calendar helpers.
std::int64_t utc_to_unix_ms(const CivilTime& utc);  // no validation beyond arithmetic
CivilTime unix_ms_to_utc(std::int64_t ms);
bool is_valid_civil(const CivilTime& t);
// Days from 1970-01-01 for a proleptic Gregorian date (and back).
std::int64_t days_from_civil(int year, int month, int day);
// "2024-01-15T15:04:05.000Z"
std::string format_utc_iso8601(std::int64_t ms);

}  // namespace tavo_base::time
