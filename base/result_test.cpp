/*
 * Feeds small functions numbers that pass or fail in parse_positive and checks that its message
 * comes out unchanged through TAVO_TRY and the converting constructor. The panic cases are death
 * tests, since panic ends the process and only a child process may do that here.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_base {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return fail("value " + std::to_string(v) + " is not positive");
    return v;
}

Result<int> doubled(int v) {
    const int x = TAVO_TRY(parse_positive(v));
    return x * 2;
}

Result<void> check(int v) {
    TAVO_TRY(parse_positive(v));
    return {};
}

Result<void> check_twice(int v) {
    // For 0 this returns the failure at once, so check(1), which would succeed, is not reached.
    TAVO_TRY(check(v));
    return check(v + 1);
}

Result<std::string> converted(int v) {
    // A failure of another value type carries its message over.
    Result<int> r = parse_positive(v);
    // Convert only inside this failure branch: a Result<int> holding a value would panic here.
    if (!r) return Result<std::string>(r);
    return std::to_string(*r);
}

TEST(Result, try_returns_value_or_failure_early) {
    EXPECT_EQ(doubled(4).value(), 8);
    TAVO_EXPECT_ERROR_TEXT(doubled(-1), "value -1 is not positive");
    EXPECT_TRUE(check_twice(1).has_value());
    TAVO_EXPECT_ERROR_TEXT(check_twice(0), "value 0 is not positive");
    TAVO_EXPECT_ERROR_TEXT(converted(-2), "value -2 is not positive");
    EXPECT_EQ(converted(3).value(), "3");
}

TEST(Result, must_panics_with_status_101) {
    EXPECT_EXIT(TAVO_MUST(parse_positive(-5)), ::testing::ExitedWithCode(101),
                "value -5 is not positive");
    EXPECT_EQ(TAVO_MUST(parse_positive(5)), 5);
}

TEST(Result, converting_a_success_as_a_failure_panics) {
    EXPECT_EXIT((void)Result<std::string>(parse_positive(5)), ::testing::ExitedWithCode(101),
                "a successful Result was converted as a failure");
}

}  // namespace
}  // namespace tavo_base
