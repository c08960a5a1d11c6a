/*
 * Checks how drafts are paired with recorded runs by comparing the cards of a draft pool with the
 * decks a run played. Small builders make drafts and runs that fit each other by default, so a
 * case spells out just what it changes. The tests go from reading one pool, through the status
 * project gives each draft, to the copy counts and rates behind a confirmed pair. The last test
 * covers the step before all this, where journal records and the card store are turned into draft
 * inputs.
 */
#include "app/history/draft_association.hpp"

#include <gtest/gtest.h>

#include "app/history/history_test_support.hpp"
#include "base/json.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_association {
namespace {

using draft_replay::ReplayCard;
using history_decks::RecordedDeckCard;
using history_testing::card;
using history_testing::land;

// Default event of both builders, so a draft and a run belong together unless a case passes
// another event.
const std::string k_event = "PremierDraft_LCI_20240101";

// The id defaults to 1 for every card, while the decks below use ids from 10 up. The expected
// matches therefore rest on names, not on ids.
ReplayCard pool_card(std::string name, std::uint32_t qty = 1, std::uint32_t id = 1) {
    ReplayCard out;
    out.arena_id = id;
    out.name = std::move(name);
    out.qty = qty;
    return out;
}

// By default the draft is unlinked and its pool complete, the state in which a status has to come
// from comparing cards alone.
DraftInput draft(std::string id, std::vector<ReplayCard> pool,
                 std::optional<std::string> linked = std::nullopt, bool complete = true,
                 std::string event = k_event) {
    return DraftInput{.draft_id = std::move(id),
                      .event_name = std::move(event),
                      .pool = std::move(pool),
                      .linked_run_id = std::move(linked),
                      .pool_complete = complete};
}

// Each inner vector of decks is the deck of one game, so a run with two decks counts as two games.
RunInput run(std::string id, std::vector<std::vector<RecordedDeckCard>> decks,
             std::uint64_t completed = 100, std::string event = k_event) {
    return RunInput{.run_id = std::move(id),
                    .event_name = std::move(event),
                    .decks = std::move(decks),
                    .completed_at_ms = completed};
}

// Two Opts and a Shock, with basics around them.
std::vector<ReplayCard> standard_pool() {
    return {pool_card("Opt", 2), pool_card("Shock"), pool_card("Island", 5)};
}
// Plays 8 Islands where the pool holds 5. The cases still expect a match, which shows that flagged
// basic lands are not held against the pool.
std::vector<RecordedDeckCard> standard_deck() {
    return {card(10, "Opt", {"U"}, 2), card(11, "Shock", {"R"}), land(12, "Island", "U", 8)};
}

// Keeps the order of the view, so the expected lists also pin that drafts come back in input
// order.
std::vector<std::string> statuses(const ConversionView& view) {
    std::vector<std::string> out;
    for (const auto& d : view.drafts) out.push_back(d.status);
    return out;
}

TEST(DraftAssociation, PoolReadingKeysPreviewAndUnreadablePools) {
    // Opt and "  opt " fold into one key with 2 + 1 = 3 copies, while the basics add nothing to
    // copies, picked_copies or the preview.
    const auto opt = pool_info(std::vector{pool_card("Plains", 3), pool_card("Opt", 2),
                                           pool_card("  opt ", 1), pool_card("Island", 2)});
    ASSERT_TRUE(opt);
    EXPECT_EQ(opt->copies, (CopyMap{{"opt", 3}}));
    EXPECT_EQ(opt->picked_copies, 3u);
    EXPECT_EQ(opt->preview, std::vector<std::string>{"Opt"});

    // Four names go in and three come out: the preview is cut after sorting without regard to
    // case. Zombie is the one dropped, since zebra sorts before it; a plain byte order would have
    // put Zombie ahead of apple.
    const auto fruit = pool_info(std::vector{pool_card("Zombie"), pool_card("apple"),
                                             pool_card("Mango"), pool_card("zebra")});
    EXPECT_EQ(fruit->preview, (std::vector<std::string>{"apple", "Mango", "zebra"}));
    // An empty pool is readable and has nothing picked, which is a different answer from an
    // unreadable pool.
    EXPECT_EQ(pool_info(std::vector<ReplayCard>{})->picked_copies, 0u);

    // One bad entry makes the whole pool unreadable, although Shock beside it is fine. "Unknown
    // Card" differs in case from k_unknown_card and must be refused all the same.
    for (const ReplayCard& bad : {pool_card("Card #123"), pool_card("Opt", 0), pool_card("  "),
                                  pool_card("Unknown Card")}) {
        EXPECT_FALSE(pool_info(std::vector{pool_card("Shock"), bad})) << bad.name;
    }
    // Counts are merged by maximum, not by sum: a has 1 and 2 and gives 2, and b keeps its 3
    // although one map lacks it.
    EXPECT_EQ(max_counts(std::vector<CopyMap>{{{"a", 1}, {"b", 3}}, {{"a", 2}}}),
              (CopyMap{{"a", 2}, {"b", 3}}));
}

TEST(DraftAssociation, StatusOfEachDraft) {
    struct Case {
        const char* name;
        std::vector<DraftInput> drafts;
        std::vector<RunInput> runs;
        // One status per draft, in the order of drafts.
        std::vector<std::string> statuses;
    };
    // Index 0 is Opt, 1 is Shock and 2 is Island; the row about deck order uses 0 and 2 to build a
    // second, smaller deck.
    const auto deck = standard_deck();
    // An unreadable run never competes with a compatible one, but when the event has no other run
    // the answer is missing_metadata instead of no_compatible_run. An incomplete or unreadable
    // pool decides the status even for a linked draft. A run may be claimed by one draft: two
    // links to it put both in conflict, and a single link hides it from the other drafts. Records
    // that repeat a run id must agree on event, time and decks, or that run is offered to no one;
    // the order of the decks does not matter.
    const std::vector<Case> cases{
        {"one compatible run", {draft("d1", standard_pool())}, {run("r1", {deck})}, {"suggested"}},
        {"two compatible runs", {draft("d1", standard_pool())},
         {run("r1", {deck}), run("r2", {deck})}, {"ambiguous"}},
        {"a deck needing more copies than the pool holds", {draft("d1", standard_pool())},
         {run("r1", {{card(10, "Opt", {"U"}, 3)}})}, {"no_compatible_run"}},
        {"a run of another event", {draft("d1", standard_pool())},
         {run("r1", {deck}, 1, "QuickDraft_LCI_1")}, {"no_compatible_run"}},
        {"a Forest without the land flag is an ordinary card", {draft("d1", standard_pool())},
         {run("r1", {{card(13, "Forest", {"G"})}})}, {"no_compatible_run"}},
        {"only an unreadable run of the event", {draft("d1", standard_pool())},
         {run("r1", {{card(14, "Unknown card", {})}}), run("r2", {{}})}, {"missing_metadata"}},
        {"a compatible and an unreadable run", {draft("d1", standard_pool())},
         {run("r1", {deck}), run("r2", {{card(14, "Unknown card", {})}})}, {"suggested"}},
        {"linked to its compatible run", {draft("d1", standard_pool(), "r1")},
         {run("r1", {deck})}, {"confirmed"}},
        {"linked to an unreadable run", {draft("d1", standard_pool(), "r1")},
         {run("r1", {{card(14, "Unknown card", {})}})}, {"conflict"}},
        {"linked outside the given runs", {draft("d1", standard_pool(), "r9")},
         {run("r1", {deck})}, {"outside_scope"}},
        {"linked to blank", {draft("d1", standard_pool(), " ")}, {run("r1", {deck})},
         {"outside_scope"}},
        {"incomplete pool, even when linked", {draft("d1", standard_pool(), "r1", false)},
         {run("r1", {deck})}, {"incomplete_pool"}},
        {"placeholder card in the pool", {draft("d1", {pool_card("Card #7")}, "r1")},
         {run("r1", {deck})}, {"missing_metadata"}},
        {"blank draft id", {draft(" ", standard_pool())}, {run("r1", {deck})},
         {"missing_metadata"}},
        {"two drafts link one run",
         {draft("d1", standard_pool(), "r1"), draft("d2", standard_pool(), "r1")},
         {run("r1", {deck})}, {"conflict", "conflict"}},
        {"two linked records with one draft id, and an unlinked third",
         {draft("d1", standard_pool(), "r1"), draft("d1", standard_pool(), "r2"),
          draft("d1", standard_pool())},
         {run("r1", {deck}), run("r2", {deck})}, {"conflict", "conflict", "ambiguous"}},
        {"another draft's linked run is not offered",
         {draft("d1", standard_pool(), "r1"), draft("d2", standard_pool())},
         {run("r1", {deck})}, {"confirmed", "no_compatible_run"}},
        {"one run id under two events",
         {draft("d1", standard_pool(), "r1"), draft("d2", standard_pool())},
         {run("r1", {deck}), run("r1", {deck}, 100, "QuickDraft_LCI_1")},
         {"conflict", "no_compatible_run"}},
        {"one run id at two times", {draft("d1", standard_pool())},
         {run("r1", {deck}, 100), run("r1", {deck}, 101)}, {"no_compatible_run"}},
        {"one run id with the same decks in another order", {draft("d1", standard_pool(), "r1")},
         {run("r1", {deck, {deck[2], deck[0]}}), run("r1", {{deck[0], deck[2]}, deck})},
         {"confirmed"}},
        {"runs with blank ids take no part", {draft("d1", standard_pool())},
         {run(" ", {deck})}, {"no_compatible_run"}},
    };
    // Whole lists are compared, so a missing or extra draft fails too, and a failed row does not
    // stop the later ones.
    for (const Case& c : cases) {
        EXPECT_EQ(statuses(project(c.drafts, c.runs)), c.statuses) << c.name;
    }
}

TEST(DraftAssociation, CandidatesAndConversionFigures) {
    const auto deck = standard_deck();
    // a10 is expected first: it completed later, at 5 against 1, whereas counting order of the ids
    // would put a9 first.
    const std::vector<RunInput> runs{run("a9", {deck}, 1), run("a10", {deck}, 5)};
    const ConversionView open = project(std::vector{draft("d1", standard_pool())}, runs);
    ASSERT_EQ(open.drafts[0].candidates.size(), 2u);
    EXPECT_EQ(open.drafts[0].candidates[0].run_id, "a10");
    // Two Opts and one Shock make 3; the 8 Islands are left out.
    EXPECT_EQ(open.drafts[0].candidates[0].nonbasic_copies, 3u);
    EXPECT_EQ(open.drafts[0].candidates[0].games, 1u);
    EXPECT_EQ(open.confirmed_drafts, 0u);
    // With no confirmed draft the rate is absent rather than zero.
    EXPECT_FALSE(open.conversion_rate);

    // Four drafted copies, three of them in the run's decks (the largest count per deck).
    std::vector<ReplayCard> pool = standard_pool();
    // Bolt is in none of the decks, which makes the picked and used counts differ.
    pool.push_back(pool_card("Bolt"));
    // Opt counts max(1, 2) = 2 and Shock max(1, 0) = 1, so 3 of 4 copies are used, or 75 percent.
    // Adding the decks up would count Opt three times.
    const RunInput linked = run("r1", {{card(10, "Opt", {"U"}, 1), card(11, "Shock", {"R"})},
                                       {card(10, "Opt", {"U"}, 2)}});
    const ConversionView confirmed = project(std::vector{draft("d1", pool, "r1")}, std::vector{linked});
    ASSERT_EQ(confirmed.drafts[0].status, "confirmed");
    EXPECT_EQ(confirmed.drafts[0].used_copies, 3u);
    EXPECT_EQ(confirmed.drafts[0].conversion_rate, 75.0);
    EXPECT_EQ(confirmed.confirmed_drafts, 1u);
    EXPECT_EQ(confirmed.picked_copies, 4u);
    EXPECT_EQ(confirmed.conversion_rate, 75.0);
    // Comparing the dumped text pins key order and number format as well as values. Bolt leads the
    // preview although it was added to the pool last.
    EXPECT_EQ(tavo_base::json::dump(confirmed.drafts[0].to_json()).value(),
              R"({"draft_id":"d1","event_name":"PremierDraft_LCI_20240101","pool_complete":true,)"
              R"("picked_copies":4,"used_copies":3,"conversion_rate":75.0,"linked_run_id":"r1",)"
              R"("status":"confirmed","pool_preview":["Bolt","Opt","Shock"],"candidates":[)"
              R"({"run_id":"r1","event_name":"PremierDraft_LCI_20240101","completed_at_ms":100,)"
              R"("games":2,"nonbasic_copies":3}]})");

    // Only basic lands: confirmed with nothing picked.
    const ConversionView basics = project(std::vector{draft("d1", {pool_card("Island", 9)}, "r1")},
                                          std::vector{run("r1", {{land(12, "Island", "U", 9)}})});
    EXPECT_EQ(basics.drafts[0].status, "confirmed");
    EXPECT_EQ(basics.drafts[0].used_copies, 0u);
    // Nothing picked leaves no denominator, so the rate is absent although the draft is confirmed
    // and counted.
    EXPECT_FALSE(basics.drafts[0].conversion_rate);
    EXPECT_EQ(basics.confirmed_drafts, 1u);
    EXPECT_FALSE(basics.conversion_rate);

    // An unreadable pool reports no copies and no preview, not a partial reading.
    const ConversionView unreadable = project(std::vector{draft("d1", {pool_card("Card #5")})}, {});
    EXPECT_EQ(unreadable.drafts[0].picked_copies, 0u);
    EXPECT_TRUE(unreadable.drafts[0].pool_preview.empty());
}

TEST(DraftAssociation, ProfileInputsTakeCardFactsFromTheStore) {
    // Declared first so that it outlives the journal and the open store, whose paths lie inside
    // it.
    tavo_base::testing::TempDir dir;
    auto journal = draft_replay::DraftReplayJournal::empty(dir / "draft-history.json");
    draft_replay::DraftRecord record;
    record.id = "d1";
    record.event_name = k_event;
    // Card 1 gets a store row below and card 2 does not, so one record covers both the replaced
    // and the kept card.
    record.final_pool = {pool_card("Card #1", 2, 1), pool_card("Kept", 1, 2)};
    // Old values that the store row lacks. They must disappear, which shows that facts are
    // replaced as a set and not merely filled in where blank.
    record.final_pool[0].image = "https://cards.scryfall.io/old.jpg";
    record.final_pool[0].mana_cost = "{9}";
    record.final_pool_complete = true;
    record.linked_run_id = "r1";
    journal.drafts().push_back(record);
    TAVO_ASSERT_OK_AND_ASSIGN(auto db, tavo_cards::CardDb::open(dir / "cards.sqlite"));
    const std::vector<tavo_cards::MinCard> rows{
        {.arena_id = 1, .name = "Opt", .colors = "U", .type_line = "Instant", .rarity = "common",
         .image = std::nullopt}};
    // The row has to be written before profile_draft_inputs reads the store.
    TAVO_ASSERT_OK(db.upsert_min(rows));

    const auto inputs = profile_draft_inputs(journal, db);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].draft_id, "d1");
    EXPECT_EQ(inputs[0].linked_run_id, "r1");
    EXPECT_TRUE(inputs[0].pool_complete);
    EXPECT_EQ(inputs[0].pool[0].name, "Opt");
    // The quantity stays that of the record; the store supplies card facts only.
    EXPECT_EQ(inputs[0].pool[0].qty, 2u);
    EXPECT_FALSE(inputs[0].pool[0].image);  // the store has none
    EXPECT_EQ(inputs[0].pool[0].mana_cost, "");
    EXPECT_EQ(inputs[0].pool[1].name, "Kept");  // unknown to the store
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_association
