/*
 * Checks how Limited match records and their recorded decks become outcomes, colour keys, run
 * groups and colour rows. The first two tests give single records to outcome and match_evidence;
 * the later ones send whole lists through project and compare counts, order and JSON. Records and
 * decks come from the history_testing helpers, and a case changes just the fields it is about.
 */
#include "app/history/limited_performance.hpp"

#include <gtest/gtest.h>

#include "app/history/history_test_support.hpp"
#include "base/json.hpp"

namespace tavo_overlay_lib::limited_performance {
namespace {

using history_decks::RecordedDeckCard;
using history_decks::RecordedGameDeck;
using history_decks::RecordedMatchDecks;
using history_testing::card;
using history_testing::game_deck;
using history_testing::land;
using history_testing::match;
using history_testing::match_decks;
constexpr auto Course = RunIdentitySource::AuthoritativeCourse;
const std::string k_event = "PremierDraft_LCI_20240101";

TEST(LimitedPerformance, NeutralResultsAreNotDecided) {
    struct Case {
        std::string reason;
        std::uint32_t won, lost;
        Outcome outcome;
    };
    // Every record here is built as won, so None shows the reason or an empty score overruling
    // that flag: a 1-0 "MatchTIE" is still undecided. "Concede" 0-0 counts no game and is
    // undecided too, while "Concede" 0-1 stays Won because the won flag, not the game score, names
    // the winner.
    const std::vector<Case> cases{
        {"Game", 2, 1, Outcome::Won},  {"Draw", 1, 1, Outcome::None},
        {"no_result", 1, 0, Outcome::None}, {"MatchTIE", 1, 0, Outcome::None},
        {"Concede", 0, 0, Outcome::None}, {"Cancelled", 2, 0, Outcome::None},
        {"Concede", 0, 1, Outcome::Won},
    };
    for (const Case& c : cases) {
        MatchRecord record = match("a", k_event, 1, true);
        record.reason = c.reason;
        record.games_won = c.won;
        record.games_lost = c.lost;
        EXPECT_EQ(outcome(record), c.outcome) << c.reason << " " << c.won << "-" << c.lost;
    }
    MatchRecord lost = match("b", k_event, 1, false);
    EXPECT_EQ(outcome(lost), Outcome::Lost);
}

TEST(LimitedPerformance, GameOneDeckGivesTheColourKey) {
    const std::string id = "m1";
    // The 17 Forests carry "G" so that a land colour leaking into the key would show: the case
    // with two colourless spells expects "C", not "G".
    const auto spells = [](std::vector<std::string> a, std::vector<std::string> b) {
        return std::vector<RecordedDeckCard>{card(1, "Alpha", std::move(a)),
                                             card(2, "Beta", std::move(b)),
                                             land(3, "Forest", "G", 17)};
    };
    struct Case {
        const char* name;
        std::vector<RecordedGameDeck> games;
        std::string key;
        bool available;
    };
    // Truncation and missing metadata differ in the result: a truncated game one still counts as
    // an available deck with an unknown key, while incomplete metadata makes the deck unavailable
    // as well.
    auto truncated = game_deck(id, 1, spells({"W"}, {"U"}));
    truncated.truncated = true;
    auto incomplete_metadata = game_deck(id, 1, spells({"W"}, {"U"}));
    incomplete_metadata.metadata_complete = false;
    auto zero_copies = game_deck(id, 1, spells({"W"}, {"U"}));
    zero_copies.cards[0].qty = 0;
    // Two game-one decks are accepted when they agree, as in the "B" case, and give no key when
    // they differ. Lower-case "w" counts as W, but the word "Green" is not read as G.
    const std::vector<Case> cases{
        {"letters in any case", {game_deck(id, 1, spells({"w"}, {"G"}))}, "WG", true},
        {"a colour word", {game_deck(id, 1, spells({"Green"}, {}))}, "unknown", false},
        {"colourless spells", {game_deck(id, 1, spells({}, {}))}, "C", true},
        {"lands only", {game_deck(id, 1, {land(3, "Forest", "G", 17)})}, "unknown", false},
        {"games two and three only",
         {game_deck(id, 2, spells({"W"}, {})), game_deck(id, 3, spells({"W"}, {}))}, "unknown", false},
        {"truncated game one", {truncated}, "unknown", true},
        {"incomplete metadata", {incomplete_metadata}, "unknown", false},
        {"a row without copies", {zero_copies}, "unknown", false},
        {"an unknown card", {game_deck(id, 1, {card(9, "Unknown card", {"R"})})}, "unknown", false},
        {"two differing game-one decks",
         {game_deck(id, 1, spells({"W"}, {})), game_deck(id, 1, spells({"U"}, {}))}, "unknown", false},
        {"the same game-one deck twice",
         {game_deck(id, 1, spells({"B"}, {})), game_deck(id, 1, spells({"B"}, {}))}, "B", true},
        {"game one of another match", {game_deck("m2", 1, spells({"W"}, {}))}, "unknown", false},
    };
    // Each case is filed under m1, including the deck that belongs to m2, so that deck has to be
    // refused by its own match id and not by the entry it sits in.
    for (const Case& c : cases) {
        const std::vector<RecordedMatchDecks> decks{match_decks(id, c.games)};
        const MatchEvidence evidence = match_evidence(match(id, k_event, 1, true), decks);
        EXPECT_EQ(evidence.color_key, c.key) << c.name;
        EXPECT_EQ(evidence.deck_available, c.available) << c.name;
    }
    // The games are listed as 3 then 2 but the replay ids are expected as 2 then 3. They are
    // reported even though no game-one deck exists to give a colour key.
    const std::vector<RecordedMatchDecks> later_games{
        match_decks(id, {game_deck(id, 3, spells({"W"}, {})), game_deck(id, 2, spells({"W"}, {}))})};
    EXPECT_EQ(match_evidence(match(id, k_event, 1, true), later_games).replay_ids,
              (std::vector<std::string>{history_testing::replay_id(id, 2),
                                        history_testing::replay_id(id, 3)}));
}

TEST(LimitedPerformance, RunsAndColourRows) {
    const auto deck = [](const std::string& id, std::vector<std::string> colours) {
        return match_decks(id, {game_deck(id, 1, {card(1, "Spell", std::move(colours))})});
    };
    const auto in_run = [](MatchRecord r, std::string run) {
        r.run_identity_source = Course;
        r.run_id = std::move(run);
        return r;
    };
    MatchRecord draw = match("draw", k_event, 50, true);
    draw.reason = "Draw";
    MatchRecord empty = match("empty", k_event, 51, true);
    empty.games_won = empty.games_lost = 0;
    // A run id of spaces must behave like no run id, so this match ends up among the unlinked ones
    // although its source is a course.
    MatchRecord blank_run = in_run(match("blank", k_event, 4, false), "  ");
    // Eight records go in and five count: the draw and the match without games are undecided, and
    // the second "a" is a repeat. Run id R appears under two events to show that the id alone does
    // not identify a run.
    const std::vector<MatchRecord> records{
        draw, empty,
        in_run(match("a", k_event, 40, true), "R"),
        in_run(match("b", k_event, 10, false), "R"),
        in_run(match("c", "QuickDraft_LCI_1", 20, true), "R"),
        match("d", k_event, 30, true),
        blank_run,
        match("a", k_event, 5, false),  // a repeated id: only the first counts
    };
    const std::vector<RecordedMatchDecks> decks{deck("a", {"W"}), deck("b", {"W"}),
                                                deck("c", {"U", "B"}), deck("blank", {"U"})};
    const LimitedPerformance performance = project(records, decks, {});
    EXPECT_EQ(performance.history_matches, 5u);
    EXPECT_EQ(performance.match_ids, (std::vector<std::string>{"a", "b", "c", "d", "blank"}));
    // The two runs are R under each event; the blank id and the match without an id add none.
    EXPECT_EQ(performance.runs_represented, 2u);

    ASSERT_EQ(performance.runs.size(), 3u);
    EXPECT_EQ(performance.runs[0].key, R"(run:["PremierDraft_LCI_20240101","R"])");
    EXPECT_EQ(performance.runs[0].event_label, "Premier Draft");
    // The run takes the time of its latest match, 40 from "a", although "b" at 10 belongs to it
    // too. Its matches are listed oldest first, and one win in two gives 50.
    EXPECT_EQ(performance.runs[0].completed_at_ms, 40u);
    EXPECT_EQ(performance.runs[0].match_ids, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(performance.runs[0].win_rate, 50.0);
    EXPECT_EQ(performance.runs[1].key, R"(run:["QuickDraft_LCI_1","R"])");
    // The unlinked group comes last whatever its times: its match "d" at 30 is later than the
    // QuickDraft run at 20.
    EXPECT_EQ(performance.runs[2].key, "unlinked");
    EXPECT_EQ(performance.runs[2].event_label, "Unlinked matches");
    EXPECT_FALSE(performance.runs[2].run_id);
    EXPECT_EQ(performance.runs[2].match_ids, (std::vector<std::string>{"blank", "d"}));

    std::vector<std::pair<std::string, std::uint64_t>> colours;
    for (const auto& row : performance.colours) colours.emplace_back(row.key, row.runs);
    // W has two matches and leads; the others have one each and follow the colour order. U counts
    // no run because its only match carries the blank run id, and "d" has no deck, so it is
    // unknown.
    const std::vector<std::pair<std::string, std::uint64_t>> expected{
        {"W", 1}, {"U", 0}, {"UB", 1}, {"unknown", 0}};
    EXPECT_EQ(colours, expected);
    EXPECT_EQ(performance.colours[0].matches, 2u);
    EXPECT_EQ(performance.colours[3].colors, "Unknown colours");

    // A filter keeps the whole-history count.
    const auto none = project(records, decks, personal_profile::ProfileFilter{.from_ms = 1000});
    EXPECT_EQ(none.history_matches, 5u);
    // The latest record completed at 51, so a start of 1000 leaves nothing to list.
    EXPECT_TRUE(none.match_ids.empty() && none.colours.empty() && none.runs.empty());
    EXPECT_EQ(tavo_base::json::dump(project({}, {}, {}).to_json()).value(),
              R"({"history_matches":0,"match_ids":[],"runs_represented":0,"colours":[],"runs":[]})");
}

TEST(LimitedPerformance, ColourRowsOfEqualCountFollowTheColourOrder) {
    std::vector<MatchRecord> records;
    std::vector<RecordedMatchDecks> decks;
    // Each entry yields one match with a different key, so all counts tie and only the colour
    // order can sort the rows. The input is shuffled so that keeping its order would fail.
    const std::vector<std::vector<std::string>> colours{
        {"U", "B"}, {"G", "X"}, {}, {"U"}, {"W", "B"}, {"W", "U"}, {"W"}};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::string id = "m" + std::to_string(i);
        records.push_back(match(id, k_event, 100 + i, true));
        if (colours[i].size() == 2 && colours[i][1] == "X") continue;  // no deck: unknown
        decks.push_back(match_decks(id, {game_deck(id, 1, {card(1, "Spell", colours[i])})}));
    }
    std::vector<std::string> keys;
    for (const auto& row : project(records, decks, {}).colours) keys.push_back(row.key);
    // Keys compare letter by letter through their ranks, so W {0} comes before WU {0,1}, and every
    // key starting with W comes before U {1}.
    EXPECT_EQ(keys, (std::vector<std::string>{"W", "WU", "WB", "U", "UB", "C", "unknown"}));
    EXPECT_EQ(color_order("WU"), (std::vector<std::uint8_t>{0, 1}));
    // An unknown letter ranks 9, after the real colours, and the ranks keep the order of the
    // letters instead of being sorted.
    EXPECT_EQ(color_order("xG"), (std::vector<std::uint8_t>{9, 4}));
}

}  // namespace
}  // namespace tavo_overlay_lib::limited_performance
