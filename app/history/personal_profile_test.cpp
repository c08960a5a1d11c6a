/*
 * Hand-built match records, recorded decks and drafts go through the pure projection functions,
 * and the resulting view is compared with literal values. No Engine or replay store takes part,
 * and the generation time is a plain argument, so nothing depends on the clock. `deck_colors` and
 * `trend_period` are called directly; the other behaviour is reached through `project`, or through
 * `project_with_drafts` where drafts matter. Records and decks are joined by match id, so an id
 * given to a record must be repeated in its decks.
 */
#include "app/history/personal_profile.hpp"

#include <gtest/gtest.h>

#include "app/history/history_test_support.hpp"
#include "app/history/profile_sections.hpp"
#include "base/json.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using history_decks::RecordedDeckCard;
using history_decks::RecordedGameDeck;
using history_decks::RecordedMatchDecks;
using history_testing::card;
using history_testing::game_deck;
using history_testing::land;
using history_testing::match;
using history_testing::match_decks;
using tavo_log::replay::GameAnalytics;
using tavo_log::replay::GameOutcome;

// The tests expect the set `LCI` and the queue key `queue:premier-draft` to be read out of this
// name, so changing it changes the expected options and filter results.
const std::string k_event = "PremierDraft_LCI_20240101";

// Comparing text makes the key order count as well, because `ordered_json` keeps the order in
// which keys were inserted.
std::string dump(const nlohmann::ordered_json& value) { return tavo_base::json::dump(value).value(); }

TEST(PersonalProfile, EmptyHistoryGivesTheEmptyProfile) {
    const auto view = project_with_drafts({}, {}, {}, ProfileFilter{}, 1234, std::nullopt);
    ASSERT_TRUE(view) << view.error();
    // The whole text is fixed here: a renamed, moved or added key fails the test. Rates and
    // averages with nothing to divide by are null and not 0, while counts are 0 and lists are
    // empty.
    EXPECT_EQ(dump(view->to_json()),
              R"({"schema_version":1,"generated_at_ms":1234,"options":{"sets":[],"queues":[]},)"
              R"("scope":{"set":null,"queue":null,"from_ms":null,"to_ms":null,"include_lands":false},)"
              R"("summary":{"matches":0,"wins":0,"losses":0,"win_rate":null,"games_won":0,)"
              R"("games_lost":0,"game_win_rate":null},"coverage":{"matches_with_decks":0,)"
              R"("recorded_game_decks":0,"unclassified_matches":0,"archive_error":null},)"
              R"("archetypes":[],"cards":[],"deck_shape":{"decks":0,"average_lands":null,)"
              R"("average_cards":null},"trend":[],"support":{"personal_gih":"unavailable_capture",)"
              R"("draft_conversion":"unavailable_association"},"draft_conversion":{)"
              R"("confirmed_drafts":0,"picked_copies":0,"used_copies":0,"conversion_rate":null,)"
              R"("drafts":[]},"performance":{"history_matches":0,"match_ids":[],)"
              R"("runs_represented":0,"colours":[],"runs":[]}})");
}

TEST(PersonalProfile, TimeWindowAndTrendDays) {
    // A start of 10 after an end of 9 is refused even with no records to filter. The next check
    // shows that equal bounds are accepted, so a window may cover one millisecond.
    EXPECT_EQ(project({}, {}, ProfileFilter{.from_ms = 10, .to_ms = 9}, 0, std::nullopt).error(),
              "Profile filter from_ms must not be later than to_ms");
    EXPECT_TRUE(project({}, {}, ProfileFilter{.from_ms = 10, .to_ms = 10}, 0, std::nullopt));

    // The second value is 19789 days of 86,400,000 ms exactly, so it is the first millisecond of
    // its day. The largest 64-bit value shows that four digits are a minimum width for the year
    // and that the whole unsigned range has to convert.
    EXPECT_EQ(trend_period(0), "1970-01-01");
    EXPECT_EQ(trend_period(1'709'769'600'000), "2024-03-07");
    EXPECT_EQ(trend_period(UINT64_MAX), "584556019-04-03");

    const std::uint64_t midnight = 1'709'769'600'000;
    // `won` is true on this record, so it would raise the win count if the reason "draw" did not
    // keep it out.
    MatchRecord neutral = match("n", k_event, midnight, true);
    neutral.reason = "draw";
    // One millisecond separates `a` from `b`, yet they belong to different UTC days. The order is
    // not chronological either: the record at 0 comes after the later ones.
    const std::vector<MatchRecord> records{
        match("a", k_event, midnight - 1, true), match("b", k_event, midnight, false),
        match("c", k_event, midnight + 5, true), match("z", k_event, 0, true), neutral};
    const auto view = project(records, {}, {}, 0, std::nullopt);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->trend.size(), 2u);
    EXPECT_EQ(view->trend[0].period, "2024-03-06");
    EXPECT_EQ(view->trend[0].matches, 1u);
    EXPECT_EQ(view->trend[1].period, "2024-03-07");
    EXPECT_EQ(view->trend[1].matches, 2u);
    // `b` lost and `c` won on this day, which makes 1 of 2, or 50 percent.
    EXPECT_EQ(view->trend[1].win_rate, 50.0);
    // The record at 0 ms counts in the summary only; the draw counts nowhere but the options.
    EXPECT_EQ(view->summary.matches, 4u);
    EXPECT_EQ(view->summary.wins, 3u);
    // `a`, `c` and `z` won and `b` lost: 3 of 4.
    EXPECT_EQ(view->summary.win_rate, 75.0);
    EXPECT_EQ(view->summary.games_won, 6u);
    EXPECT_EQ(view->options.sets, std::vector<std::string>{"LCI"});
    ASSERT_EQ(view->options.queues.size(), 1u);
    EXPECT_EQ(view->options.queues[0].key, "queue:premier-draft");
}

TEST(PersonalProfile, DeckColours) {
    // Id, name and quantity are fixed because `deck_colors` reads only the land flag, the colours
    // and the mana cost.
    const auto spell = [](std::string cost, std::vector<std::string> colours) {
        return card(1, "Spell", std::move(colours), 1, std::move(cost));
    };
    struct Case {
        std::vector<RecordedDeckCard> cards;
        std::string colours;
    };
    // `{W/U}` alone adds both letters, but `{U/B}` beside a required U adds nothing. `{W/P}` and
    // `{2/B}` can be paid without their colour, so they add none while another card requires one;
    // `{G/P}` alone falls back to the card's own G. The lower-case cost has no card colours, so
    // its WUB comes from the symbols. The Mountain's red is ignored as a land's, and the unclosed
    // `{B` yields no symbol, leaving the card's colour to supply B.
    const std::vector<Case> cases{
        {{spell("{1}{W}", {"W"}), spell("{U}{U}", {"U"})}, "WU"},
        {{spell("{W/U}", {"W", "U"})}, "WU"},
        {{spell("{R}", {"R"}), spell("{W/P}", {"W"})}, "R"},
        {{spell("{G/P}", {"G"})}, "G"},
        {{spell("{2/B}", {"B"}), spell("{U}", {"U"})}, "U"},
        {{spell("{1}{w}{u/b}", {})}, "WUB"},
        {{spell("{U/B}", {"U", "B"}), spell("{U}", {"U"})}, "U"},
        {{spell("{3}", {}), spell("{X}{C}", {})}, "C"},
        {{spell("{W}", {"W"}), land(2, "Mountain", "R", 7)}, "W"},
        {{spell("{B", {"B"})}, "B"},
    };
    for (const Case& c : cases) {
        // The joined costs identify the failing case in the output.
        std::string costs;
        for (const auto& card : c.cards) costs += card.mana_cost.value_or("") + " ";
        EXPECT_EQ(deck_colors(c.cards), c.colours) << costs;
    }
}

TEST(PersonalProfile, ArchetypesPerMatchAndTheirRowOrder) {
    const auto deck = [](const std::string& id, std::uint32_t game, std::vector<std::string> colours) {
        return game_deck(id, game, {card(1, "Spell", std::move(colours), 23)});
    };
    // This record has a run id, so the run count of its row can be checked further down.
    MatchRecord ub = match("ub", k_event, 1, true, RunIdentitySource::AuthoritativeCourse, "r1");
    ub.games_won = 2;
    ub.games_lost = 0;
    MatchRecord mixed = match("mixed", k_event, 2, false);
    MatchRecord missing_game = match("missing", k_event, 3, true);
    MatchRecord unknown_card = match("unknown", k_event, 4, true);
    std::vector<MatchRecord> records{ub, mixed, missing_game, unknown_card};
    // `ub` lists its colours in two orders, and both read UB. The games of `mixed` read UB and
    // UBR. `missing` has one deck for a match of more games, and the second game of `unknown`
    // holds a card with a placeholder name; both end as unknown.
    std::vector<RecordedMatchDecks> decks{
        match_decks("ub", {deck("ub", 1, {"U", "B"}), deck("ub", 2, {"B", "U"})}),
        match_decks("mixed", {deck("mixed", 1, {"U", "B"}), deck("mixed", 2, {"U", "B", "R"})}),
        match_decks("missing", {deck("missing", 1, {"W"})}),
        match_decks("unknown", {deck("unknown", 1, {"W"}),
                                game_deck("unknown", 2, {card(5, "Unknown card", {})})}),
    };
    // One match per colour string, to show the fixed row order.
    for (const std::string colours : {"WU", "G", "BG", "W", "R", "U", "B"}) {
        // Each of these matches has two equal decks, and it classifies only because the games won
        // and lost on its record also total two.
        const std::string id = "m" + colours;
        records.push_back(match(id, k_event, 10, true, RunIdentitySource::AuthoritativeCourse, "r1"));
        std::vector<std::string> letters;
        for (const char c : colours) letters.emplace_back(1, c);
        decks.push_back(match_decks(id, {deck(id, 1, letters), deck(id, 2, letters)}));
    }
    const auto view = project(records, decks, {}, 0, std::nullopt);
    ASSERT_TRUE(view);
    std::vector<std::string> keys;
    for (const auto& row : view->archetypes) keys.push_back(row.key);
    // Single letters come first in byte order, so B precedes W here although W leads within a
    // colour string. The two-letter keys follow, and the two special rows close the list.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "G", "R", "U", "W", "BG", "UB", "WU", "unknown",
                                              "mixed"}));
    // Index 8 is the unknown row, which gathers `missing` and `unknown`; index 9 is mixed, and
    // index 6 further down is UB.
    const auto& unknown = view->archetypes[8];
    EXPECT_EQ(unknown.colors, "Unknown");
    EXPECT_EQ(unknown.matches, 2u);
    EXPECT_EQ(view->archetypes[9].colors, "Mixed");
    EXPECT_EQ(view->archetypes[9].losses, 1u);
    EXPECT_EQ(view->archetypes[6].runs, 1u);
    // Mixed counts as unclassified too: two unknown matches and one mixed make 3.
    EXPECT_EQ(view->coverage.unclassified_matches, 3u);
    EXPECT_EQ(view->coverage.matches_with_decks, 11u);
    // The first four matches bring 2 + 2 + 1 + 2 = 7 decks and the seven added in the loop bring
    // 14.
    EXPECT_EQ(view->coverage.recorded_game_decks, 21u);
}

TEST(PersonalProfile, CardUsageAndGamesInHand) {
    GameAnalytics won;
    won.opening_hand = {10};
    won.drawn_cards = {30};
    won.hand_complete = true;
    won.outcome = GameOutcome::Win;
    // Only the outcome differs from `won`, so any difference in the games-in-hand numbers comes
    // from the draw.
    GameAnalytics drawn = won;
    drawn.outcome = GameOutcome::Draw;

    // Two arena ids share the name "Opt", with 20 listed before 10. The expected row merges them
    // by name and shows id 10 with its image, so it does not simply take the first one listed.
    auto first = game_deck("m1", 1, {card(20, "Opt", {"U"}, 1, "{U}"), card(10, "Opt", {"U"}, 2, "{U}"),
                                     card(30, "Unknown card", {}, 1), land(40, "Island", "U", 16)});
    first.metadata_complete = true;  // keep the deck measurable apart from its unknown row
    first.cards[1].image = "https://cards.scryfall.io/opt-10.jpg";
    first.cards[0].image = "https://cards.scryfall.io/opt-20.jpg";
    first.analytics = won;
    auto second = game_deck("m1", 2, {card(10, "Opt", {"U"}, 1, "{U}"), land(40, "Island", "U", 17)});
    second.analytics = drawn;
    MatchRecord record = match("m1", k_event, 1, true);
    record.games_won = 1;
    record.games_lost = 1;
    const std::vector<RecordedMatchDecks> decks{match_decks("m1", {first, second})};

    const auto view = project(std::vector{record}, decks, {}, 0, std::nullopt);
    ASSERT_TRUE(view);
    // Three names occur in the decks besides the merged duplicate, but Island is left out because
    // the default filter excludes lands.
    ASSERT_EQ(view->cards.size(), 2u);
    const CardUsageView& opt = view->cards[0];
    EXPECT_EQ(opt.name, "Opt");
    EXPECT_EQ(opt.arena_id, 10u);
    EXPECT_EQ(opt.image, "https://cards.scryfall.io/opt-10.jpg");
    EXPECT_EQ(opt.games, 2u);
    // The first game has 1 + 2 copies over both ids and the second has 1, so 4 copies over 2 games
    // average 2.0. The two ids in one deck still count as one game.
    EXPECT_EQ(opt.copies, 4u);
    EXPECT_EQ(opt.avg_copies, 2.0);
    EXPECT_EQ(opt.gih_games, 1u);  // the drawn game is not usable
    EXPECT_EQ(opt.gih_wins, 1u);
    EXPECT_EQ(opt.gih_win_rate, 100.0);
    // The placeholder name is replaced by a label built from the arena id, which keeps unknown
    // cards apart from each other.
    EXPECT_EQ(view->cards[1].name, "Card #30");
    EXPECT_EQ(view->cards[1].gih_games, 1u);
    EXPECT_EQ(view->support.personal_gih, "qualified_capture");
    // The unknown row keeps the first game out of the deck shape.
    EXPECT_EQ(view->deck_shape.decks, 1u);
    // Only the second deck is measured: 17 Islands, and 18 cards with its one Opt.
    EXPECT_EQ(view->deck_shape.average_lands, 17.0);
    EXPECT_EQ(view->deck_shape.average_cards, 18.0);

    const auto with_lands = project(std::vector{record}, decks, ProfileFilter{.include_lands = true},
                                    0, std::nullopt);
    ASSERT_EQ(with_lands->cards.size(), 3u);
    EXPECT_EQ(with_lands->cards[0].name, "Island");
    // A land gets a usage row when the filter asks for it, but its games-in-hand fields stay
    // empty.
    EXPECT_FALSE(with_lands->cards[0].gih_games);

    // With only the drawn game left there is hand data but no usable outcome, so the support note
    // stays at its default.
    const std::vector<RecordedMatchDecks> only_drawn{match_decks("m1", {second})};
    EXPECT_EQ(project(std::vector{record}, only_drawn, {}, 0, std::nullopt)->support.personal_gih,
              "unavailable_capture");
}

TEST(PersonalProfile, ArchiveErrorFromTheCallerOrTheFirstEntry) {
    // The decks are passed in the opposite order to the records, and only the entry for `b`
    // carries an error. It surfaces when the caller passes none; the caller's own text wins when
    // both exist.
    const std::vector<MatchRecord> records{match("a", k_event, 2, true), match("b", k_event, 1, true)};
    std::vector<RecordedMatchDecks> decks{match_decks("b", {}), match_decks("a", {})};
    decks[0].error = "b failed";
    EXPECT_EQ(project(records, decks, {}, 0, std::nullopt)->coverage.archive_error, "b failed");
    EXPECT_EQ(project(records, decks, {}, 0, "listing warning")->coverage.archive_error,
              "listing warning");
}

TEST(PersonalProfile, DraftConversionRunsAndFilteredRows) {
    const auto cards = std::vector<RecordedDeckCard>{card(10, "Opt", {"U"}, 2)};
    // The record is taken by value, so the changes apply to a copy that is then returned.
    const auto in_run = [](MatchRecord r, std::string run) {
        r.run_identity_source = RunIdentitySource::AuthoritativeCourse;
        r.run_id = std::move(run);
        return r;
    };
    // `b` and `a` share one run, `q` has its own in another queue, and the run id of `s` is only
    // spaces. The games of `s` must not appear in the candidate checked for `d1`.
    const std::vector<MatchRecord> records{
        in_run(match("b", k_event, 20, true), "r1"), in_run(match("a", k_event, 10, true), "r1"),
        in_run(match("q", "QuickDraft_LCI_1", 5, true), "r2"),
        in_run(match("s", k_event, 4, true), "   ")};
    std::vector<RecordedMatchDecks> decks{match_decks("b", {game_deck("b", 1, cards)}),
                                          match_decks("a", {game_deck("a", 1, cards)}),
                                          match_decks("q", {game_deck("q", 1, cards)}),
                                          match_decks("s", {game_deck("s", 1, cards)})};
    draft_replay::ReplayCard opt;
    opt.arena_id = 10;
    opt.name = "Opt";
    opt.qty = 2;
    // `d1` is linked to a run, while `d2` and `d3` are not. `d2` has an event name without a set
    // code, which is what separates it from `d3` under the set and raw queue filters.
    const std::vector<draft_association::DraftInput> drafts{
        {.draft_id = "d1", .event_name = k_event, .pool = {opt}, .linked_run_id = "r1",
         .pool_complete = true},
        {.draft_id = "d2", .event_name = "QuickDraft", .pool = {opt}, .linked_run_id = std::nullopt,
         .pool_complete = true},
        {.draft_id = "d3", .event_name = "QuickDraft_LCI_1", .pool = {opt},
         .linked_run_id = std::nullopt, .pool_complete = true}};

    const auto all = project_with_drafts(records, decks, drafts, {}, 0, std::nullopt);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->draft_conversion.drafts.size(), 3u);
    const auto& d1 = all->draft_conversion.drafts[0];
    EXPECT_EQ(d1.status, "confirmed");
    ASSERT_EQ(d1.candidates.size(), 1u);
    EXPECT_EQ(d1.candidates[0].games, 2u);  // both premier records' games, one run
    // The run takes the later of its two completion times, 20 and 10.
    EXPECT_EQ(d1.candidates[0].completed_at_ms, 20u);
    EXPECT_EQ(all->draft_conversion.drafts[2].status, "suggested");  // the quick draft's own run
    // One confirmed link is enough for this note, even with unlinked drafts beside it.
    EXPECT_EQ(all->support.draft_conversion, "confirmed_links");

    // A set filter drops the draft rows without a set code; the totals stay.
    const auto lci = project_with_drafts(records, decks, drafts, ProfileFilter{.set = "LCI"}, 0,
                                         std::nullopt);
    ASSERT_EQ(lci->draft_conversion.drafts.size(), 2u);
    EXPECT_EQ(lci->draft_conversion.confirmed_drafts, 1u);
    EXPECT_EQ(lci->support.draft_conversion, "confirmed_links");
    // No record or draft belongs to this set, so here the confirmed total drops to 0 along with
    // the rows.
    const auto other_set = project_with_drafts(records, decks, drafts, ProfileFilter{.set = "MKM"},
                                               0, std::nullopt);
    EXPECT_TRUE(other_set->draft_conversion.drafts.empty());
    EXPECT_EQ(other_set->draft_conversion.confirmed_drafts, 0u);
    EXPECT_EQ(other_set->support.draft_conversion, "unavailable_association");

    // The queue key covers both quick drafts, with or without a set code. The linked premier draft
    // is gone, so what remains is a suggestion that needs confirming.
    const auto quick = project_with_drafts(records, decks, drafts,
                                           ProfileFilter{.queue = "queue:quick-draft"}, 0, std::nullopt);
    ASSERT_EQ(quick->draft_conversion.drafts.size(), 2u);
    EXPECT_EQ(quick->draft_conversion.drafts[0].draft_id, "d2");
    EXPECT_EQ(quick->support.draft_conversion, "confirmation_required");
    // A raw name in place of a key matches only the event of exactly that name, so `d3` with its
    // longer name is dropped.
    const auto raw = project_with_drafts(records, decks, drafts, ProfileFilter{.queue = "QuickDraft"},
                                         0, std::nullopt);
    ASSERT_EQ(raw->draft_conversion.drafts.size(), 1u);
    EXPECT_EQ(raw->draft_conversion.drafts[0].draft_id, "d2");

    // The window error of `project` must also come through this entry point.
    EXPECT_FALSE(project_with_drafts(records, decks, drafts, ProfileFilter{.from_ms = 2, .to_ms = 1},
                                     0, std::nullopt));
}

}  // namespace
}  // namespace tavo_overlay_lib::personal_profile
