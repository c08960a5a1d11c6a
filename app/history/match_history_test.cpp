/*
 * Pins how limited_runs groups records and how get_match_history sums up an engine. The run tests
 * pass records in directly and compare record ids, oldest first inside a run and newest run first.
 * The engine test fills records and ranks under the lock, releases it, and then reads the view.
 */
#include "app/history/match_history.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_test_support.hpp"
#include "app/history/history_test_support.hpp"
#include "base/json.hpp"

namespace tavo_overlay_lib::match_history_tests {
namespace {

using history_testing::match;
constexpr auto Heuristic = RunIdentitySource::CurrentHeuristic;
constexpr auto Course = RunIdentitySource::AuthoritativeCourse;
constexpr auto Legacy = RunIdentitySource::LegacyOpaque;
constexpr std::uint64_t k_day = 86'400'000;
const std::string k_event = "PremierDraft_LCI_20240101";

// Reduces each run to its record ids, so that one comparison checks the membership, the order
// inside the runs and the order of the runs.
std::vector<std::vector<std::string>> run_ids(const std::vector<MatchRecord>& records) {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : limited_runs(records)) out.push_back(run.record_ids);
    return out;
}

TEST(LimitedRuns, HeuristicMatchesJoinWithinADayOfTheLastMatch) {
    // The records are given newest first, so the expected a, b, c also proves the sorting. "a" and
    // "c" are two days apart and still share a run, because the window is measured from the
    // previous match and not from the start of the run.
    std::vector<MatchRecord> records{match("c", k_event, 1000 + 2 * k_day, true),
                                     match("b", k_event, 1000 + k_day, false),
                                     match("a", k_event, 1000, true)};
    const auto runs = limited_runs(records);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].record_ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(runs[0].matches, 3u);
    EXPECT_FALSE(runs[0].identity_verified);
    EXPECT_EQ(runs[0].started_at_ms, 1000u);
    EXPECT_EQ(runs[0].completed_at_ms, 1000 + 2 * k_day);
    EXPECT_EQ(runs[0].games_won, 4u);
    EXPECT_EQ(runs[0].games_lost, 2u);
    // 2 wins of 3 in 32-bit floating point, written through its shortest text.
    EXPECT_EQ(tavo_base::json::dump(runs[0].to_json()).value(),
              R"({"event_id":"PremierDraft_LCI_20240101","queue_kind":"Premier Draft",)"
              R"("deck_name":"Deck","started_at_ms":1000,"completed_at_ms":172801000,)"
              R"("matches":3,"wins":2,"losses":1,"games_won":4,"games_lost":2,)"
              R"("win_rate":66.66667,"record_ids":["a","b","c"],"identity_verified":false})");

    // One millisecond past the window moves "c" to a run of its own, while "a" and "b", exactly
    // one day apart, stay together: the limit itself is inclusive.
    records[0].completed_at_ms = 1000 + 2 * k_day + 1;  // 86,400,001 ms after the second
    EXPECT_EQ(run_ids(records), (std::vector<std::vector<std::string>>{{"c"}, {"a", "b"}}));
}

TEST(LimitedRuns, RunBoundaries) {
    struct Case {
        const char* name;
        std::vector<MatchRecord> records;
        std::vector<std::vector<std::string>> runs;  // newest first
    };
    auto lost = [](std::string id, std::uint64_t at) { return match(std::move(id), k_event, at, false); };
    // Sets the source and the id separately, since a run id may also sit on a heuristic or a
    // legacy record, where it is treated differently.
    auto with_run = [](MatchRecord r, RunIdentitySource s, std::string run) {
        r.run_identity_source = s;
        r.run_id = std::move(run);
        return r;
    };
    auto other_deck = [](MatchRecord r) {
        r.deck_name = "Other";
        return r;
    };
    // Times in most cases are 1 ms apart, so the window cannot explain a split. Losses a, b and c
    // fill a run and push "d" into the next. Course matches join nine days apart and across an
    // interleaved course, but not across events. In the heuristic-to-course case "b" joins "a" and
    // brings the id "r", through which "c" then finds the run. In the last case only "c" is both
    // Limited and not legacy.
    const std::vector<Case> cases{
        {"three losses close a heuristic run",
         {lost("a", 1), lost("b", 2), lost("c", 3), lost("d", 4)},
         {{"d"}, {"a", "b", "c"}}},
        {"two heuristic matches that both carry a run id",
         {with_run(lost("a", 1), Heuristic, "r"), with_run(lost("b", 2), Heuristic, "r")},
         {{"b"}, {"a"}}},
        {"course matches days apart share their course id",
         {with_run(match("a", k_event, 1, true), Course, "r"),
          with_run(match("b", k_event, 9 * k_day, true), Course, "r")},
         {{"a", "b"}}},
        {"the same course id under another event",
         {with_run(match("a", k_event, 1, true), Course, "r"),
          with_run(match("b", "QuickDraft_LCI_1", 2, true), Course, "r")},
         {{"b"}, {"a"}}},
        {"a heuristic match after a course run",
         {with_run(match("a", k_event, 1, true), Course, "r"), match("b", k_event, 2, true)},
         {{"b"}, {"a"}}},
        {"interleaved courses each keep their own matches",
         {with_run(match("a", k_event, 1, true), Course, "r"), with_run(match("b", k_event, 2, true), Course, "s"),
          with_run(match("c", k_event, 3, true), Course, "r")},
         {{"a", "c"}, {"b"}}},
        {"a course match joins the run whose heuristic match carried its id",
         {lost("a", 1), with_run(lost("b", 2), Heuristic, "r"), with_run(match("c", k_event, 3, true), Course, "r")},
         {{"a", "b", "c"}}},
        {"another deck", {lost("a", 1), other_deck(lost("b", 2))}, {{"b"}, {"a"}}},
        {"legacy and non-Limited records join no run",
         {with_run(lost("a", 1), Legacy, "r"), match("b", "Ladder", 2, true), lost("c", 3)},
         {{"c"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_ids(c.records), c.runs) << c.name;

    // Index 2 is the case of course matches days apart, so a case inserted before it would change
    // what is checked here. Both of its matches carry the same course id, which is what keeps the
    // run verified.
    const auto verified = limited_runs(cases[2].records);
    EXPECT_TRUE(verified[0].identity_verified);
    // Two course ids under one event stay two runs although the matches are 1 ms apart with the
    // same deck.
    const auto mixed = limited_runs(std::vector<MatchRecord>{
        with_run(match("a", k_event, 1, true), Course, "r"),
        with_run(match("b", k_event, 2, true), Course, "s")});
    EXPECT_EQ(mixed.size(), 2u);
}

TEST(LimitedRuns, AnEmptyQueueKindComesFromTheEventId) {
    MatchRecord record = match("a", "QuickDraft_LCI_20240101", 5, true);
    // With the stored kind cleared, start_run has to derive the label from the event id, here
    // "Quick Draft" from QuickDraft_LCI_20240101.
    record.queue_kind.clear();
    const auto runs = limited_runs(std::vector<MatchRecord>{record});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].queue_kind, "Quick Draft");
}

class MatchHistoryTest : public testing::EngineTest {};

TEST_F(MatchHistoryTest, ViewCountsEveryRecordAndCopiesTheRanks) {
    SharedEngine engine(make_engine());
    {
        // Without records the rate must be a plain 0.0 and not the result of dividing zero by
        // zero, and the lists must be written as [].
        const HistoryView empty = get_match_history(engine);
        EXPECT_EQ(tavo_base::json::dump(empty.to_json()).value(),
                  R"({"matches":0,"wins":0,"losses":0,"win_rate":0.0,"records":[],"runs":[],)"
                  R"("ranks":[]})");
    }
    {
        // The guard lives in its own block because get_match_history locks the same engine again.
        auto guard = engine.lock();
        // Every record counts in the totals, but only "a" can form a run: "c" is not Limited and
        // "b" has a legacy identity.
        guard->matches = {match("c", "Ladder", 30, true),
                          match("b", k_event, 20, false, Legacy, "old"),
                          match("a", k_event, 10, true)};
        RankPoint point;
        point.captured_at_ms = 5;
        point.mode = "Limited";
        guard->ranks = {point};
    }
    const HistoryView view = get_match_history(engine);
    EXPECT_EQ(view.matches, 3u);
    EXPECT_EQ(view.wins, 2u);
    EXPECT_EQ(view.losses, 1u);
    // The rate is 2 wins of 3 over all records; the single run below would give 100.
    EXPECT_EQ(tavo_base::json::dump(view.to_json()["win_rate"]).value(), "66.66667");
    ASSERT_EQ(view.records.size(), 3u);
    EXPECT_EQ(view.records[0].id, "c");
    ASSERT_EQ(view.runs.size(), 1u);
    EXPECT_EQ(view.runs[0].record_ids, std::vector<std::string>{"a"});
    ASSERT_EQ(view.ranks.size(), 1u);
    // A legacy run id is ignored by the grouping but still written with its record.
    EXPECT_EQ(view.to_value()["records"][1]["run_id"], "old");
}

}  // namespace
}  // namespace tavo_overlay_lib::match_history_tests
