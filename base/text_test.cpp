#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tavo_base::text {
namespace {

TEST(Text, utf8_validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x82\xA1", true},        // U+1F0A1
        {"\xC0\xAF", false},               // overlong '/'
        {"\xED\xA0\x80", false},           // surrogate U+D800
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xE2\x82", false},               // truncated
        {"\x80", false},                   // lone continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, trim_removes_unicode_white_space_and_keeps_zero_width_space) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8";
    const std::string zwsp = "\xE2\x80\x8B";
    EXPECT_EQ(trim(nbsp + " \t\r\n" + ideographic + "Opt" + line_sep + " " + nbsp), "Opt");
    EXPECT_EQ(trim(zwsp + "x" + zwsp), zwsp + "x" + zwsp);
    EXPECT_EQ(trim(" \xC2\x85 "), "");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Text, split_on_white_space_runs) {
    const auto pieces = split_whitespace("  Lightning\xC2\xA0\xC2\xA0" "Bolt \xE3\x80\x80x\xE2\x80\x8By ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "Lightning");
    EXPECT_EQ(pieces[1], "Bolt");
    EXPECT_EQ(pieces[2], "x\xE2\x80\x8By");
    EXPECT_TRUE(split_whitespace(" \t ").empty());
}

}  // namespace
}  // namespace tavo_base::text
