/*
 * Runs tables of event ids through the event-kind functions and compares each label with a fixed
 * string. The ids are picked so that several substring tests could hold at once, which pins the
 * order of the tests as well as their wording. One table drives the two stored kinds and the
 * Limited check together, a second builds match records, and a third covers the live label with
 * its fallback to the event id.
 */
#include "app/engine/event_kind.hpp"

#include <gtest/gtest.h>

namespace tavo_overlay_lib {
namespace {

// One event id with its expected `match_kind` and `queue_kind`. The two differ where the queue is
// finer, as "Sealed_LCI" gives "Limited" and "Sealed".
struct KindCase {
    const char* event_id;
    const char* match;
    const char* queue;
};

// "draft_ranked" shows the order: "draft" makes the match kind Limited before "ranked" is tried,
// while the queue kind matches no named draft and goes on to "Ranked". "Brawlplay" keeps its own
// id, so "play" inside a word is not enough, unlike in "Historic_Play_2024".
TEST(EventKind, MatchAndQueueKindsFollowTheFirstTestThatHolds) {
    const KindCase cases[] = {
        {"", "Match", "Match"},
        {"PremierDraft_LCI_20231212", "Limited", "Premier Draft"},
        {"QUICKDRAFT_MKM", "Limited", "Quick Draft"},
        {"Quick_Draft_X", "Limited", "Quick Draft"},
        {"TradDraft_LCI", "Limited", "Traditional Draft"},
        {"Trad_Draft_LCI", "Limited", "Traditional Draft"},
        {"CompDraft_WOE", "Limited", "Premier Draft"},
        {"ContenderDraft_FDN", "Limited", "Contender Draft"},
        {"Sealed_LCI", "Limited", "Sealed"},
        {"PickTwoDraft_LCI", "Limited", "PickTwoDraft_LCI"},
        {"draft_ranked", "Limited", "Ranked"},
        {"Ladder", "Ranked", "Ranked"},
        {"Traditional_Ranked", "Ranked", "Ranked"},
        {"RAN\u212AED", "Ranked", "Ranked"},  // the Kelvin sign lower-cases to "k"
        {"Play", "Play", "Play"},
        {"PLAY", "Play", "Play"},
        {"Historic_Play_2024", "Play", "Play"},
        {"Brawlplay", "Brawlplay", "Brawlplay"},
        {"DirectChallenge", "DirectChallenge", "Direct Challenge"},
        {"FriendlyBrawl", "FriendlyBrawl", "Direct Challenge"},
        {"Jump_In_2024", "Jump_In_2024", "Jump_In_2024"},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(match_kind(c.event_id), c.match) << c.event_id;
        EXPECT_EQ(queue_kind(c.event_id), c.queue) << c.event_id;
        // The expected Limited flag is derived from the match column, so the two functions cannot
        // drift apart. The std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(is_limited_event(c.event_id), std::string(c.match) == "Limited") << c.event_id;
    }
}

TEST(EventKind, StoredLimitedKindCountsUnlessTheEventNamesAnotherQueue) {
    struct Case {
        const char* event_id;
        const char* match_kind;
        bool limited;
    };
    const Case cases[] = {
        {"QuickDraft_LCI", "Play", true},  // the event id alone decides
        {"Jump_In", "LIMITED", true},
        {"PLAY_Historic", "Limited", false},
        {"Historic_play_x", "Limited", true},  // "play_" counts only at the start here
        {"play", "limited", false},
        {"Ladder", "Limited", false},
        {"xRankedx", "Limited", false},
        {"Jump_In", "Play", false},
    };
    for (const Case& c : cases) {
        // A fresh record for each case leaves every other field at its default, so the result
        // rests on the two fields set here.
        MatchRecord record;
        record.event_id = c.event_id;
        record.match_kind = c.match_kind;
        EXPECT_EQ(is_limited_record(record), c.limited) << c.event_id << " " << c.match_kind;
    }
}

// The event id "x" would come back as "x" from the fallback, so those rows prove that the format
// was used. The last four rows have a format that is blank, only a prefix, or unknown, and take
// their label from the event.
TEST(EventKind, LiveKindTitleCasesTheFormatOrFallsBackToTheEvent) {
    struct Case {
        const char* format;
        const char* event_id;
        const char* kind;
    };
    const Case cases[] = {
        {"SuperFormat_TRADITIONAL_STANDARD", "x", "Traditional Standard"},
        {"  SuperFormat_SuperFormat_limited ", "x", "Limited"},
        {"SuperFormat_ALCHEMY__BO3", "x", "Alchemy Bo3"},
        {"SuperFormat_\u00DFETA", "x", "SSeta"},  // the first letter upper-cased in full
        {"   ", "PremierDraft_LCI", "Limited"},
        {"SuperFormat_", "Ladder", "Ranked"},
        {"SuperFormat_UNKNOWN", "", "Match"},
        {"Unknown", "Play", "Play"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(live_match_kind(c.format, c.event_id), c.kind) << c.format;
    }
}

}  // namespace
}  // namespace tavo_overlay_lib
