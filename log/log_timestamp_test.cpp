#include "log/log_timestamp.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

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

}  // namespace
}  // namespace tavo_log
