#include "base/time.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_base::time {
namespace {

// Sets the process time zone for one test and puts the previous one back afterwards.

struct LocalCase {
    const char* label;
    CivilTime local;
    std::optional<std::int64_t> expected;
};

TEST(LocalTime, NewYorkConversionsAndDaylightSavingGaps) {
    tavo_base::testing::ScopedTimeZone zone("America/New_York");
    const LocalCase cases[] = {
        {"winter", {2024, 1, 15, 15, 4, 5, 0}, 1705349045000},
        {"summer", {2024, 7, 4, 9, 0, 0, 0}, 1720098000000},
        {"milliseconds kept", {2024, 7, 4, 9, 0, 0, 250}, 1720098000250},
        {"repeated hour", {2024, 11, 3, 1, 30, 0, 0}, std::nullopt},
        {"skipped hour", {2024, 3, 10, 2, 30, 0, 0}, std::nullopt},
        {"just before the gap", {2024, 3, 10, 1, 59, 59, 0}, 1710053999000},
        {"just after the gap", {2024, 3, 10, 3, 0, 0, 0}, 1710054000000},
        {"just after the repeat", {2024, 11, 3, 2, 0, 0, 0}, 1730617200000},
        {"February 30", {2024, 2, 30, 12, 0, 0, 0}, std::nullopt},
        {"February 29 outside a leap year", {2023, 2, 29, 12, 0, 0, 0}, std::nullopt},
        {"hour 24", {2024, 1, 15, 24, 0, 0, 0}, std::nullopt},
        {"leap second", {2024, 1, 15, 23, 59, 60, 0}, std::nullopt},
        {"month 13", {2024, 13, 1, 0, 0, 0, 0}, std::nullopt},
        {"millisecond 1000", {2024, 1, 15, 0, 0, 0, 1000}, std::nullopt},
    };
    for (const LocalCase& c : cases) {
        EXPECT_EQ(local_to_unix_ms(c.local), c.expected) << c.label;
    }
}

TEST(LocalTime, FollowsTheProcessTimeZone) {
    tavo_base::testing::ScopedTimeZone zone("UTC");
    EXPECT_EQ(local_to_unix_ms({2024, 11, 3, 1, 30, 0, 0}), 1730597400000);
}

// The zone is not re-read on every conversion; a TZ change must still show at once, also when
// nothing else calls tzset.
TEST(LocalTime, SeesAChangedTimeZoneWithoutTzset) {
    tavo_base::testing::ScopedTimeZone zone("UTC");
    const CivilTime winter{2024, 1, 15, 15, 4, 5, 0};
    EXPECT_EQ(local_to_unix_ms(winter), 1705331045000);
    {
        tavo_base::testing::ScopedEnv new_york("TZ", "America/New_York");
        EXPECT_EQ(local_to_unix_ms(winter), 1705349045000);
        tavo_base::testing::ScopedEnv tokyo("TZ", "Asia/Tokyo");
        EXPECT_EQ(local_to_unix_ms(winter), 1705298645000);
    }
    EXPECT_EQ(local_to_unix_ms(winter), 1705331045000);
}

struct UtcCase {
    CivilTime utc;
    std::int64_t ms;
    const char* iso;
};

TEST(UtcTime, RoundTripsAndFormats) {
    const UtcCase cases[] = {
        {{1970, 1, 1, 0, 0, 0, 0}, 0, "1970-01-01T00:00:00.000Z"},
        {{2024, 1, 15, 20, 4, 5, 0}, 1705349045000, "2024-01-15T20:04:05.000Z"},
        {{2024, 2, 29, 23, 59, 59, 999}, 1709251199999, "2024-02-29T23:59:59.999Z"},
        {{2000, 3, 1, 0, 0, 0, 0}, 951868800000, "2000-03-01T00:00:00.000Z"},
        {{1969, 12, 31, 23, 59, 59, 999}, -1, "1969-12-31T23:59:59.999Z"},
        {{1900, 3, 1, 12, 0, 0, 0}, -2203848000000, "1900-03-01T12:00:00.000Z"},
    };
    for (const UtcCase& c : cases) {
        EXPECT_EQ(utc_to_unix_ms(c.utc), c.ms) << c.iso;
        const CivilTime back = unix_ms_to_utc(c.ms);
        EXPECT_EQ(utc_to_unix_ms(back), c.ms) << c.iso;
        EXPECT_TRUE(is_valid_civil(back)) << c.iso;
        EXPECT_EQ(format_utc_iso8601(c.ms), c.iso);
    }
}

TEST(UtcTime, DaysFromCivilAcrossCenturyLeapRules) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 2, 29) + 1, days_from_civil(2000, 3, 1));
    EXPECT_EQ(days_from_civil(1900, 2, 28) + 1, days_from_civil(1900, 3, 1));
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_FALSE(is_valid_civil({1900, 2, 29, 0, 0, 0, 0}));
    EXPECT_TRUE(is_valid_civil({2000, 2, 29, 0, 0, 0, 0}));
}

TEST(UtcTime, NowIsAfter2024) {
    EXPECT_GT(now_ms(), 1704067200000);
}

}  // namespace
}  // namespace tavo_base::time
