/*
 * These tests check how an event name is split into set and format, and that upper-casing the set
 * handles letters that grow and bytes that are not valid UTF-8.
 */
#include "draft/ratings/event_name.hpp"

#include <gtest/gtest.h>

namespace tavo_draft {
namespace {

TEST(EventName, SetAndFormatTable) {
    // Format names match by exact case, so "premierdraft" stays as written, while the set is
    // upper-cased. Leading and doubled underscores add no pieces.
    const struct {
        const char* name;
        EventSetFormat expected;
    } cases[] = {
        {"PremierDraft_LCI_20231212", {"LCI", "PremierDraft"}},
        {"QuickDraft_mkm_20240222", {"MKM", "QuickDraft"}},
        {"TraditionalDraft_OTJ", {"OTJ", "TradDraft"}},
        {"TradSealed_FDN_1", {"FDN", "Sealed"}},
        {"CompDraft_BLB", {"BLB", "PremierDraft"}},
        {"Draft_woe", {"WOE", "PremierDraft"}},
        {"premierdraft_LCI", {"LCI", "premierdraft"}},
        {"Cube_MKM", {"MKM", "Cube"}},
        {"PremierDraft_Y24MKM_1", {"", "PremierDraft"}},
        {"PremierDraft_LC", {"", "PremierDraft"}},
        {"PremierDraft", {"", "PremierDraft"}},
        {"__PremierDraft__LCI", {"LCI", "PremierDraft"}},
        {"", {"", "Unknown"}},
        {"___", {"", "Unknown"}},
        {"Sealed_st\xC3\x9F", {"STSS", "Sealed"}},  // a 4-byte piece, fully upper-cased
        {"Sealed_\xC7\xB0\x61\x62", {"\x4A\xCC\x8C\x41\x42", "Sealed"}},  // j with caron grows too
        {"Sealed_\xD6\x87x", {"\xD4\xB5\xD5\x92X", "Sealed"}},  // and the Armenian ligature
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_event_name(c.name), c.expected) << c.name;
    }
}

// Each set piece here is 4 bytes long, so it passes the length check and reaches the upper-casing.
// Letters a and b are written as escapes because they would otherwise extend the hex escape before
// them.
TEST(EventName, UpperCaseKeepsInvalidBytes) {
    EXPECT_EQ(parse_event_name("Draft_\xC3\xA9t\xFF").set, "\xC3\x89T\xFF");
    // An overlong NUL, a surrogate and a value past U+10FFFF stay byte for byte.
    EXPECT_EQ(parse_event_name("Draft_\xC0\x80\x61\x62").set, "\xC0\x80\x41\x42");
    EXPECT_EQ(parse_event_name("Draft_\xED\xA0\x80\x61").set, "\xED\xA0\x80\x41");
    EXPECT_EQ(parse_event_name("Draft_\xF4\x90\x80\x80").set, "\xF4\x90\x80\x80");
}

}  // namespace
}  // namespace tavo_draft
