/*
 * Runs the mana and colour parsers over tables of accepted and refused texts, then checks quote,
 * which shapes the values in their error messages. Accepted cases compare the converted text and,
 * for mana, the summed value. Refused cases compare the exact message, so a change of wording or
 * quoting in the parsers shows up here.
 */
#include "cards/mana.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "cards/quoted.hpp"

namespace tavo_cards {
namespace {

TEST(ParseArenaMana, converts_symbols_to_braces_and_sums_value) {
    struct Case {
        std::string_view text;
        std::string_view braces;
        float value;
    };
    // The number 4294967295 is the largest accepted. It has no exact float form, but the parser
    // and the literal round to the same float, so the comparison holds. "o(2/W)" counts 2, the
    // larger side, and X adds nothing, so "oXoR" is worth 1.
    const Case cases[] = {
        {"", "", 0},
        {"o2oWoW", "{2}{W}{W}", 4},
        {"oXoR", "{X}{R}", 1},
        {"oC", "{C}", 1},
        {"o10", "{10}", 10},
        {"o007", "{007}", 7},
        {"o4294967295", "{4294967295}", 4294967295.0f},
        {"o(W/U)o(W/U)", "{W/U}{W/U}", 2},
        {"o(2/W)", "{2/W}", 2},
        {"o(G/P)", "{G/P}", 1},
        {"o(B/G/P)", "{B/G/P}", 1},
        {"o(W/W)", "{W/W}", 1},
        {"o(C/P)", "{C/P}", 1},
    };
    for (const Case& c : cases) {
        TAVO_ASSERT_OK_AND_ASSIGN(const auto parsed, parse_arena_mana(c.text));
        EXPECT_EQ(parsed.first, c.braces) << c.text;
        EXPECT_EQ(parsed.second, c.value) << c.text;
    }
}

TEST(ParseArenaMana, refuses_unsupported_text_with_quoted_culprit) {
    // The raw strings need the x delimiter because a message such as the one for "(2/P)" contains
    // a parenthesis followed by a quote, which would end a plain raw string. 4294967296 is one
    // above the limit, and the longer number would not fit 64 bits either. A bad symbol is quoted
    // alone, but an empty symbol or a missing leading 'o' quotes the whole text, since there is no
    // symbol to show.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"o4294967296", R"x(unsupported Arena generic mana symbol "4294967296")x"},
        {"o99999999999999999999999",
         R"x(unsupported Arena generic mana symbol "99999999999999999999999")x"},
        {"o(2/P)", R"x(unsupported Arena hybrid mana symbol "(2/P)")x"},
        {"o(W/U/B)", R"x(unsupported Arena hybrid mana symbol "(W/U/B)")x"},
        {"o(WU)", R"x(unsupported Arena hybrid mana symbol "(WU)")x"},
        {"o(W/P/U)", R"x(unsupported Arena hybrid mana symbol "(W/P/U)")x"},
        {"o()", R"x(unsupported Arena hybrid mana symbol "()")x"},
        {"2oW", R"x(unsupported Arena mana encoding "2oW")x"},
        {"oWo", R"x(unsupported empty Arena mana symbol in "oWo")x"},
        {"o", R"x(unsupported empty Arena mana symbol in "o")x"},
        {"oWooU", R"x(unsupported empty Arena mana symbol in "oWooU")x"},
        {"oS", R"x(unsupported Arena mana symbol "S")x"},
        {"ow", R"x(unsupported Arena mana symbol "w")x"},
        {"o2W", R"x(unsupported Arena mana symbol "2W")x"},
        {"o-1", R"x(unsupported Arena mana symbol "-1")x"},
        {"o(", R"x(unsupported Arena mana symbol "(")x"},
        {"oW\"", R"x(unsupported Arena mana symbol "W\"")x"},
    };
    for (const auto& [text, message] : cases) {
        TAVO_EXPECT_ERROR_TEXT(parse_arena_mana(text), std::string(message));
    }
}

TEST(ParseArenaColors, maps_digits_in_given_order) {
    // "2,1" must give "UW": the letters follow the input and are not put into WUBRG order.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"1,2", "WU"}, {"2,1", "UW"}, {"5,4,3,2,1", "GRBUW"}};
    for (const auto& [text, letters] : cases) {
        TAVO_ASSERT_OK_AND_ASSIGN(const std::string parsed, parse_arena_colors(text));
        EXPECT_EQ(parsed, letters) << text;
    }
}

TEST(ParseArenaColors, refuses_bad_and_repeated_digits) {
    // The whole text is quoted here, not the bad piece. "12" fails because a piece must be a
    // single digit, and "1, 2" because the space belongs to the second piece.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1,,2", R"x(unsupported Arena color encoding "1,,2")x"},
        {"1,", R"x(unsupported Arena color encoding "1,")x"},
        {"1, 2", R"x(unsupported Arena color encoding "1, 2")x"},
        {"6", R"x(unsupported Arena color encoding "6")x"},
        {"0", R"x(unsupported Arena color encoding "0")x"},
        {"12", R"x(unsupported Arena color encoding "12")x"},
        {"1,3,1", R"x(duplicate Arena color encoding "1,3,1")x"},
        // The first offending piece decides.
        {"1,1,7", R"x(duplicate Arena color encoding "1,1,7")x"},
        {"1,7,1", R"x(unsupported Arena color encoding "1,7,1")x"},
    };
    for (const auto& [text, message] : cases) {
        TAVO_EXPECT_ERROR_TEXT(parse_arena_colors(text), std::string(message));
    }
}

TEST(Quote, escapes_quotes_backslashes_and_controls) {
    EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(quote("\n\t\r"), R"("\n\t\r")");
    // Control characters without a short escape are written as lower-case hex in braces.
    EXPECT_EQ(quote(std::string_view("\x01\x7f", 2)), R"("\u{1}\u{7f}")");
    // The two bytes of U+0085 become one escape, while the accented letter passes through
    // unchanged. The expected text is an ordinary literal because a raw string would not turn \xc3
    // into a byte.
    EXPECT_EQ(quote("\xc2\x85 \xc3\xa9"), "\"\\u{85} \xc3\xa9\"");
}

}  // namespace
}  // namespace tavo_cards
