/*
 * Checks the derived draft fields against one model draft of three packs with 14 picks. full_draft
 * builds it complete, and most tests damage one detail, recompute, and look at which flags, pools
 * and notes change. Decisions are addressed by position, so index (pack - 1) * 14 + pick - 1 gives
 * the coordinate: index 20 is pack 2, pick 7.
 */
#include "app/draft_replay/recompute.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavo_overlay_lib::draft_replay {
namespace {

// Starts from the unknown card, whose name is a placeholder, so the enrichment checks can replace
// it.
ReplayCard card(std::uint32_t id, std::uint32_t qty = 1) {
    ReplayCard out = ReplayCard::unknown(id);
    out.qty = qty;
    return out;
}

// A completed draft of three packs of 14 where each pack shrinks by one card per pick: the pack
// at pick p holds the cards taken at picks p..14, and pick p takes card k*100+p.
DraftRecord full_draft() {
    DraftRecord record;
    record.id = "d";
    record.status = DraftStatus::Completed;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        for (std::uint32_t p = 1; p <= 14; ++p) {
            DraftDecision d;
            d.pack_number = k;
            d.pick_number = p;
            std::vector<ReplayCard> pack;
            // At pick 13 of pack 1 this gives cards 113 and 114; at pick 14 only card 114 is left,
            // which makes 14 the single end pick.
            for (std::uint32_t q = p; q <= 14; ++q) pack.push_back(card(k * 100 + q));
            d.pack = pack;
            d.chosen = {card(k * 100 + p)};
            record.decisions.push_back(d);
        }
    }
    return record;
}

bool has(const std::vector<std::string>& notes, std::string_view note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
}

TEST(Recompute, CompletedFullDraftIsComplete) {
    DraftRecord record = full_draft();
    // Reversed input would put the later packs first in the pool walk, so the pool checks below
    // depend on the sort as well.
    std::reverse(record.decisions.begin(), record.decisions.end());  // recompute sorts them
    // Of the three notes only the foreign one may survive: the missing pack note is derived and
    // does not apply, and the partial capture note goes because the capture is whole.
    record.notes = {"keep", std::string(k_note_partial_capture), std::string(k_note_missing_pack)};
    recompute_record(record);
    EXPECT_TRUE(record.complete);
    EXPECT_TRUE(record.final_pool_complete);
    EXPECT_EQ(record.pick_count, 42u);
    EXPECT_EQ(record.notes, std::vector<std::string>{"keep"});
    ASSERT_EQ(record.final_pool.size(), 42u);
    EXPECT_EQ(record.final_pool.front().arena_id, 101u);
    EXPECT_EQ(record.final_pool.back().arena_id, 314u);
    EXPECT_EQ(record.decisions.front().pack_number, 1u);
    EXPECT_TRUE(record.decisions.front().pool_before.empty());
    // Index 20 is pack 2, pick 7: 14 cards from pack 1 plus 6 from pack 2 were taken before it.
    EXPECT_EQ(record.decisions[20].pool_before.size(), 20u);
    EXPECT_TRUE(std::all_of(record.decisions.begin(), record.decisions.end(),
                            [](const DraftDecision& d) { return d.pool_before_complete; }));

    // A second recompute changes nothing.
    const DraftRecord once = record;
    recompute_record(record);
    EXPECT_EQ(record, once);

    // In progress, the same decisions are never complete.
    DraftRecord in_progress = full_draft();
    // The decisions still form a whole capture here, so the status alone makes the difference.
    in_progress.status = DraftStatus::InProgress;
    recompute_record(in_progress);
    EXPECT_FALSE(in_progress.complete || in_progress.final_pool_complete);
}

// Each case breaks one rule of a whole capture and leaves the rest of the draft intact, so a rule
// that stopped working shows up under its own case name.
TEST(Recompute, BrokenCapturesAreNotComplete) {
    struct Case {
        const char* name;
        void (*change)(DraftRecord&);
    };
    const Case cases[] = {
        {"a fourth pack", [](DraftRecord& r) {
             DraftDecision d;
             d.pack_number = 4;
             d.pick_number = 1;
             // The extra pack is consistent in itself, one card seen and taken, so it is refused
             // for its number and not for its contents.
             d.pack = std::vector<ReplayCard>{card(401)};
             d.chosen = {card(401)};
             r.decisions.push_back(d);
         }},
        {"a chosen qty 2", [](DraftRecord& r) { r.decisions[3].chosen[0].qty = 2; }},
        {"a pick beyond the end pick", [](DraftRecord& r) {
             // This decision has no pack and so cannot be an end pick. The end of pack 2 stays at
             // 14, and pick 15 lies beyond it.
             DraftDecision d;
             d.pack_number = 2;
             d.pick_number = 15;
             d.chosen = {card(999)};
             r.decisions.push_back(d);
         }},
        {"a pack size off the running total",
         [](DraftRecord& r) { r.decisions[20].pack->push_back(card(998)); }},
        {"two end picks in one pack", [](DraftRecord& r) {
             // Pack 1 pick 13 also sees only its own card: the end pick is undetermined.
             r.decisions[12].pack = std::vector<ReplayCard>{card(113)};
         }},
        {"a coordinate out of range", [](DraftRecord& r) { r.decisions[0].pick_number = 0; }},
    };
    for (const Case& c : cases) {
        // A fresh draft per case keeps one damage from hiding another.
        DraftRecord record = full_draft();
        c.change(record);
        // The note a completion left on a partial capture stays through every recompute.
        record.notes = {std::string(k_note_partial_capture), "keep"};
        recompute_record(record);
        EXPECT_FALSE(record.complete) << c.name;
        EXPECT_FALSE(record.final_pool_complete) << c.name;
        EXPECT_TRUE(has(record.notes, k_note_partial_capture)) << c.name;
        EXPECT_TRUE(has(record.notes, "keep")) << c.name;
    }

    // A chosen qty 2 still adds 1 to the pool, and every pool of a later pack is partial.
    DraftRecord double_pick = full_draft();
    recompute_record(double_pick);
    // Index 3 is pack 1, pick 4, which takes card 104. That card is also entry 3 of the final
    // pool, since the pool is ordered by id.
    double_pick.decisions[3].chosen[0].qty = 2;
    recompute_record(double_pick);
    EXPECT_EQ(double_pick.final_pool.size(), 42u);
    EXPECT_EQ(double_pick.final_pool[3].qty, 1u);
    // Index 13 is the last pick of pack 1. Inside a pack a recorded choice is enough, so its prior
    // pool counts as whole; index 14 opens pack 2, which needs every pick of pack 1 to be single.
    EXPECT_TRUE(double_pick.decisions[13].pool_before_complete);
    EXPECT_FALSE(double_pick.decisions[14].pool_before_complete);
    EXPECT_FALSE(double_pick.decisions[41].pool_before_complete);
}

TEST(Recompute, MissingChoiceMakesLaterPoolsPartial) {
    DraftRecord record = full_draft();
    recompute_record(record);
    record.decisions[4].chosen.clear();  // (1, 5)
    recompute_record(record);
    EXPECT_EQ(record.pick_count, 41u);
    // The pick without a choice still knows everything taken before it. The doubt starts with the
    // pick after it and reaches to the last one, index 41.
    EXPECT_TRUE(record.decisions[4].pool_before_complete);
    EXPECT_FALSE(record.decisions[5].pool_before_complete);
    EXPECT_FALSE(record.decisions[41].pool_before_complete);
    EXPECT_TRUE(has(record.notes, k_note_partial_pool));
    EXPECT_TRUE(has(record.notes, k_note_missing_pick));
    EXPECT_FALSE(has(record.notes, k_note_missing_pack));
    EXPECT_FALSE(record.complete);
    const DraftRecord once = record;
    recompute_record(record);
    EXPECT_EQ(record, once);
}

TEST(Recompute, PoolCountsCopiesWithTheLastCardData) {
    DraftRecord record;
    for (std::uint32_t p = 1; p <= 3; ++p) {
        DraftDecision d;
        d.pack_number = 1;
        d.pick_number = p;
        // The same id three times with different names shows both the counting and which copy's
        // data is kept.
        ReplayCard chosen = card(5);
        chosen.name = "Copy " + std::to_string(p);
        d.chosen = {chosen};
        record.decisions.push_back(d);
    }
    recompute_record(record);
    ASSERT_EQ(record.final_pool.size(), 1u);
    EXPECT_EQ(record.final_pool[0].qty, 3u);
    EXPECT_EQ(record.final_pool[0].name, "Copy 3");
    // The pool before pick 3 holds the first two copies under the second name, so the third pick
    // did not alter the earlier snapshot.
    EXPECT_EQ(record.decisions[2].pool_before[0].qty, 2u);
    EXPECT_EQ(record.decisions[2].pool_before[0].name, "Copy 2");
    EXPECT_TRUE(has(record.notes, k_note_missing_pack));

    // A record without decisions has no missing packs or picks to report, so it gains no notes.
    DraftRecord none;
    recompute_record(none);
    EXPECT_TRUE(none.final_pool.empty() && none.notes.empty());
    EXPECT_EQ(none.pick_count, 0u);
}

TEST(Recompute, CardListComparisons) {
    EXPECT_TRUE(same_recorded_cards({card(1), card(2)}, {card(2), card(1)}));
    // The lists hold the same number of cards in total but not the same entries, and the
    // comparison works on entries.
    EXPECT_FALSE(same_recorded_cards({card(1), card(1)}, {card(1, 2)}));
    EXPECT_FALSE(same_recorded_cards({card(1)}, {card(1), card(1)}));

    ReplayCard named{5, "Real", "https://img/5", std::nullopt, "{G}", 1};
    std::vector<ReplayCard> stored = {card(5)};
    EXPECT_FALSE(enrich_recorded_cards(stored, {card(5)}));  // a placeholder does not replace one
    // Card 9 matches nothing stored and is passed over; it is not added to the list.
    EXPECT_TRUE(enrich_recorded_cards(stored, {card(9), named}));
    EXPECT_EQ(stored[0].name, "Real");
    EXPECT_EQ(stored[0].image, "https://img/5");
    EXPECT_EQ(stored[0].mana_cost, "{G}");
    ReplayCard other{5, "Other", "https://img/other", "https://crop/5", "{U}", 1};
    EXPECT_TRUE(enrich_recorded_cards(stored, {other}));  // only the art crop was missing
    EXPECT_EQ(stored[0].name, "Real");
    EXPECT_EQ(stored[0].image, "https://img/5");
    EXPECT_EQ(stored[0].art_crop, "https://crop/5");
    // A repeat finds nothing left to fill, although the name, image and mana cost still differ
    // from the stored ones.
    EXPECT_FALSE(enrich_recorded_cards(stored, {other}));

    std::vector<std::string> notes;
    EXPECT_TRUE(add_note(notes, "a"));
    EXPECT_FALSE(add_note(notes, "a"));

    DraftRecord record = full_draft();
    // Card 7 appears in no pack or choice, so the count of 43, 42 drafted cards plus this one,
    // shows that the final pool is read too.
    record.final_pool = {card(7)};
    const auto ids = recorded_card_ids(record);
    EXPECT_EQ(ids.size(), 43u);
    EXPECT_EQ(ids.front(), 7u);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
