/*
 * Feeds single log lines to parse_log_timestamp_ms and compares the result with fixed Unix
 * milliseconds, with an empty optional, or with what local_to_unix_ms gives for the same clock
 * reading. The expected values hold only in the zone that each test sets before it parses. The
 * parser keeps converted hours in a thread-local object that outlives a single call, so the second
 * test moves between zones in one thread to show that no hour kept for one zone answers for
 * another.
 */
#include "log/log_timestamp.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "base/time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tavo_log {
namespace {

// Sets the process time zone for one test and restores it afterwards.

TEST(ParseLogTimestampMs, reads_local_time_stamp_lines) {
    const tavo_base::testing::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* line;
        std::optional<std::int64_t> ms;
    };
    // The accepted times are three instants of one New York day, five hours behind UTC: 15:04:05
    // local is 20:04:05 UTC, or 1705349045 s. Taking off 54245 s gives midnight, 1705294800, and
    // adding 43200 s to that gives noon, so the 12 AM and 12 PM rows pin the wrap of the 12-hour
    // clock.
    const Case cases[] = {
        {"[UnityCrossThreadLogger]1/15/2024 3:04:05 PM", 1705349045000},
        {"  [UnityCrossThreadLogger]01/15/2024 03:04:05 pm\r\n", 1705349045000},
        {"[UnityCrossThreadLogger]1/15/2024 12:00:00 AM", 1705294800000},
        {"[UnityCrossThreadLogger]1/15/2024 12:00:00 PM", 1705338000000},
        {"[UnityCrossThreadLogger]11/3/2024 1:30:00 AM", std::nullopt},  // repeated hour
        {"[UnityCrossThreadLogger]3/10/2024 2:30:00 AM", std::nullopt},  // skipped hour
        {"[UnityCrossThreadLogger]1/15/2024 3:04:05 PM trailing", std::nullopt},
        {"[UnityCrossThreadLogger]2/30/2024 3:04:05 PM", std::nullopt},
        {"[UnityCrossThreadLogger]1/15/2024 13:04:05 PM", std::nullopt},
        {"[UnityCrossThreadLogger]1/15/2024 3:04:05", std::nullopt},
        {"[UnityCrossThreadLogger]", std::nullopt},
        {"[Other]1/15/2024 3:04:05 PM", std::nullopt},
        // Leading white space of any kind, ASCII or not, is trimmed first.
        {"\t[UnityCrossThreadLogger]1/15/2024 3:04:05 PM", 1705349045000},
        {"\xc2\xa0[UnityCrossThreadLogger]1/15/2024 3:04:05 PM\n", 1705349045000},
        {"[UnityCrossThreadLogger] 1/15/2024 3:04:05 PM", std::nullopt},
        {"x[UnityCrossThreadLogger]1/15/2024 3:04:05 PM", std::nullopt},
        // Current logs: year first, 24-hour clock, a colon and the message after the time.
        {"[UnityCrossThreadLogger]2024-01-15 15:04:05: Match to X: GreToClientEvent", 1705349045000},
        {"[UnityCrossThreadLogger]2024-01-15 00:00:00\r\n", 1705294800000},
        {"[UnityCrossThreadLogger]2024-01-15 15:04:05:", 1705349045000},
        {"[UnityCrossThreadLogger]2024-11-03 01:30:00: x", std::nullopt},  // repeated hour
        {"[UnityCrossThreadLogger]2024-03-10 02:30:00: x", std::nullopt},  // skipped hour
        {"[UnityCrossThreadLogger]2024-01-15 15:04:05 trailing", std::nullopt},
        {"[UnityCrossThreadLogger]2024-01-15 24:04:05: x", std::nullopt},
        {"[UnityCrossThreadLogger]2024-02-30 15:04:05: x", std::nullopt},
        {"[UnityCrossThreadLogger]2024-1-15 15:04:05: x", std::nullopt},
        {"[UnityCrossThreadLogger]2024-01-15 15:04: x", std::nullopt},
        {"[UnityCrossThreadLogger]2024-01-15T15:04:05: x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_log_timestamp_ms(c.line), c.ms) << c.line;
    }
}

// Every minute of days with a zone change, read from lines and converted alone, in zones whose
// change is an hour and half an hour; then the same hour again after TZ changes.
TEST(ParseLogTimestampMs, equals_the_local_time_conversion_around_zone_changes) {
    struct Day {
        const char* zone;
        int year, month, day;
    };
    // The Lord Howe days matter because a half-hour change falls inside a clock hour: only part of
    // that hour is skipped or repeated, so it cannot be treated as one offset throughout.
    const Day days[] = {{"America/New_York", 2024, 3, 10}, {"America/New_York", 2024, 11, 3},
                        {"Australia/Lord_Howe", 2024, 4, 7}, {"Australia/Lord_Howe", 2024, 10, 6}};
    for (const Day& d : days) {
        const tavo_base::testing::ScopedTimeZone zone(d.zone);
        for (int minute = 0; minute < 24 * 60; ++minute) {
            for (const int second : {0, 31, 59}) {
                const tavo_base::time::CivilTime civil{d.year,      d.month,     d.day, minute / 60,
                                                       minute % 60, second, 0};
                // The longest line here takes 46 characters and the terminator: 24 for the prefix,
                // 19 for the date and time, 3 for the tail.
                char line[64];
                std::snprintf(line, sizeof line,
                              "[UnityCrossThreadLogger]%04d-%02d-%02d %02d:%02d:%02d: x", d.year,
                              d.month, d.day, minute / 60, minute % 60, second);
                // Skipped and repeated times need no table of their own, since both sides are then
                // empty.
                ASSERT_EQ(parse_log_timestamp_ms(line), tavo_base::time::local_to_unix_ms(civil))
                    << d.zone << " " << line;
            }
        }
    }
    const char* line = "[UnityCrossThreadLogger]2024-01-15 15:04:05: x";
    const tavo_base::testing::ScopedTimeZone zone("UTC");
    EXPECT_EQ(parse_log_timestamp_ms(line), 1705331045000);
    {
        // The year, month, day and hour are unchanged, so the kept hour has the same key. Only the
        // comparison of TZ stops the UTC answer, 18000 s too early, from being returned again.
        tavo_base::testing::ScopedEnv new_york("TZ", "America/New_York");
        EXPECT_EQ(parse_log_timestamp_ms(line), 1705349045000);
    }
    EXPECT_EQ(parse_log_timestamp_ms(line), 1705331045000);
}

}  // namespace
}  // namespace tavo_log
