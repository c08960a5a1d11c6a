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
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},            // U+20AC, three bytes
        {"\xF0\x9F\x82\xA1", true},        // U+1F0A1, four bytes
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF, the last code point
        {"\xED\x9F\xBF\xEE\x80\x80", true},  // U+D7FF and U+E000 around the surrogates
        {"\xC0\xAF", false},               // overlong '/'
        {"\xC1\xBF", false},               // overlong U+007F
        {"\xE0\x80\xAF", false},           // overlong '/' in three bytes
        {"\xE0\x9F\xBF", false},           // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},       // overlong U+FFFF
        {"\xED\xA0\x80", false},           // surrogate U+D800
        {"\xED\xBF\xBF", false},           // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xF5\x80\x80\x80", false},       // lead byte of nothing
        {"\xFF", false},
        {"\xE2\x82", false},               // truncated at the end
        {"\xF0\x9F\x82", false},           // four-byte form cut after three
        {"\xC3", false},                   // a lead byte alone at the end
        {"\xE2\x82" "A", false},           // cut by an ASCII byte
        {"\x80", false},                   // lone continuation
        {"\xC3\xA9\xA9", false},           // one continuation too many
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    // The same bytes deep in long text, at every offset around the 16-, 32- and 64-byte steps a
    // wide check takes, and with text after them: the verdict must not depend on where they lie.
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 130; ++before) {
            const std::string lead(before, 'x');
            EXPECT_EQ(is_valid_utf8(lead + c.bytes), c.valid) << before << " bytes before " << c.bytes;
            EXPECT_EQ(is_valid_utf8(lead + c.bytes + std::string(70, 'y')), c.valid)
                << before << " bytes before " << c.bytes << ", text after";
        }
    }
}

// Every two-byte input, and every three- and four-byte input under its possible lead bytes: the
// well-formed ones are exactly the rows of the Unicode table of well-formed sequences.
TEST(Text, utf8_well_formed_sequences_are_counted_exactly) {
    const auto count = [](unsigned first_lead, unsigned last_lead, std::size_t length) {
        std::size_t valid = 0;
        std::string bytes(length, '\x80');
        for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
            for (unsigned second = 0; second < 256; ++second) {
                for (unsigned third = 0; third < (length >= 3 ? 256u : 1u); ++third) {
                    bytes[0] = static_cast<char>(lead);
                    bytes[1] = static_cast<char>(second);
                    if (length >= 3) bytes[2] = static_cast<char>(third);
                    if (is_valid_utf8(bytes)) ++valid;
                }
            }
        }
        return valid;
    };
    // ASCII pairs, then C2..DF with one continuation byte.
    EXPECT_EQ(count(0x00, 0xFF, 2), 128u * 128u + 30u * 64u);
    // E0 A0..BF, E1..EC, ED 80..9F, EE..EF: each with any continuation third byte.
    EXPECT_EQ(count(0xE0, 0xEF, 3), 32u * 64u + 12u * 64u * 64u + 32u * 64u + 2u * 64u * 64u);
    // F0 90..BF, F1..F3 80..BF, F4 80..8F, then two continuation bytes; F5..FF none.
    EXPECT_EQ(count(0xF0, 0xFF, 4), (48u + 3u * 64u + 16u) * 64u);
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
