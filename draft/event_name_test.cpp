/*
 * Checks how `parse_event_name` splits an event name at underscores into a set code and a format,
 * including empty pieces, missing parts and bytes that are not valid UTF-8.
 */
#include "draft/event_name.hpp"

#include <gtest/gtest.h>

namespace tavo_draft {
namespace {

TEST(EventName, SetAndFormatTable) {
    // Format names are matched with regard to case: "premierdraft" stays as written. Set pieces of
    // two or six characters give no set, though the format is still read.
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_event_name(c.name), c.expected) << c.name;
    }
}

TEST(EventName, UpperCaseKeepsInvalidBytes) {
    // The lower-case é (C3 A9) becomes É (C3 89), while the stray FF is kept.
    EXPECT_EQ(parse_event_name("Draft_\xC3\xA9t\xFF").set, "\xC3\x89T\xFF");
}

}  // namespace
}  // namespace tavo_draft
