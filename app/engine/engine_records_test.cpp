// The Engine's rank and match histories.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/engine/engine.hpp"
#include "app/engine/engine_test_support.hpp"
#include "base/files.hpp"

namespace tavo_overlay_lib::engine_records_tests {
namespace {

// A file that cannot be opened gives empty text here, not an error. Tests that care whether a file
// exists therefore ask the file system instead.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two calls with the same arguments give equal values, which is what the duplicate checks below
// rely on. Only the step and the wins vary.
tavo_log::RankDetails rank(std::uint32_t step, std::uint32_t won = 0) {
    return tavo_log::RankDetails{.rank_class = "Gold", .season_ordinal = 80, .level = 2,
                                 .step = step, .matches_won = won, .matches_lost = 1,
                                 .matches_drawn = 0};
}

// The event id decides the kinds stored later: it holds "draft" and "premierdraft", so the record
// becomes "Limited" and "Premier Draft". Passing std::nullopt for `at` makes a completion without
// a time.
tavo_log::CompletedMatch match(std::string id, std::optional<std::uint64_t> at = 100) {
    tavo_log::CompletedMatch out;
    out.match_id = std::move(id);
    out.event_id = "PremierDraft_LCI_20231212";
    out.player_name = "Me";
    out.opponent_name = "You";
    out.won = true;
    out.games_won = 2;
    out.games_lost = 1;
    out.reason = "ResultReason_Game";
    out.timestamp = at;
    return out;
}

class EngineRecordsTest : public testing::EngineTest {
  protected:
    // Built after the base fixture, whose support directory and catalog service it needs. Each
    // test gets its own fixture and so starts with an empty history.
    Engine engine = make_engine();

    // Reads the history in memory, in its stored order, so one comparison checks order, count and
    // content together. ids_in() does the same for the file.
    std::vector<std::string> match_ids() const {
        std::vector<std::string> ids;
        for (const MatchRecord& record : engine.matches) ids.push_back(record.id);
        return ids;
    }
};

TEST_F(EngineRecordsTest, ARankIsAddedOncePerModeWhateverLiesBetween) {
    // The two ranks are equal but both are stored, because a duplicate is looked for within one
    // mode only.
    EXPECT_TRUE(engine.record_rank({rank(1), rank(1)}, 10));
    ASSERT_EQ(engine.ranks.size(), 2u);
    EXPECT_EQ(engine.ranks[0].mode, "Constructed");
    EXPECT_EQ(engine.ranks[1].mode, "Limited");

    // Only the limited values change: one Limited point.
    EXPECT_TRUE(engine.record_rank({rank(1), rank(2)}, 20));
    // Two points plus one: the Constructed values are already known, so the call adds nothing for
    // that mode and still returns true for the Limited one.
    ASSERT_EQ(engine.ranks.size(), 3u);
    EXPECT_EQ(engine.ranks[2].mode, "Limited");
    EXPECT_EQ(engine.ranks[2].step, 2u);
    EXPECT_EQ(engine.ranks[2].captured_at_ms, 20u);

    // Back to an earlier point: known at any position, whatever its time.
    EXPECT_FALSE(engine.record_rank({rank(1), rank(1)}, 30));
    EXPECT_EQ(engine.ranks.size(), 3u);
    // The refused call leaves file and memory equal. value() throws when the file cannot be
    // parsed, which fails the test.
    EXPECT_EQ(read_rank_points(read_all(file("ranks.json"))).value(), engine.ranks);
}

TEST_F(EngineRecordsTest, RanksStaySortedByTimeAndKeepTheNewest5000) {
    EXPECT_TRUE(engine.record_rank({rank(0), rank(0)}, 50));
    EXPECT_TRUE(engine.record_rank({rank(1), rank(1)}, 40));  // older, sorts first
    EXPECT_EQ(engine.ranks.front().captured_at_ms, 40u);
    EXPECT_EQ(engine.ranks[1].mode, "Limited");  // equal times keep their order
    EXPECT_EQ(engine.ranks[1].captured_at_ms, 40u);

    engine.ranks.clear();
    // Fills the vector directly with 2500 x 2 = 5000 points at times 100 to 2599, which avoids
    // thousands of saves. The differing wins keep the points of a mode distinct.
    for (std::uint32_t i = 0; i < 2500; ++i) {
        for (const char* mode : {"Constructed", "Limited"}) {
            RankPoint point;
            point.captured_at_ms = 100 + i;
            point.mode = mode;
            point.wins = i;
            engine.ranks.push_back(point);
        }
    }
    // 9000 wins occur in no filled point, so both modes are new. That makes 5002 points, and the
    // two oldest, both at time 100, are dropped, which leaves 101 at the front.
    EXPECT_TRUE(engine.record_rank({rank(9, 9000), rank(9, 9000)}, 10'000));
    ASSERT_EQ(engine.ranks.size(), Engine::k_max_history);
    EXPECT_EQ(engine.ranks.front().captured_at_ms, 101u);
    EXPECT_EQ(engine.ranks.back().captured_at_ms, 10'000u);
    EXPECT_EQ(read_rank_points(read_all(file("ranks.json")))->size(), Engine::k_max_history);
}

TEST_F(EngineRecordsTest, AMatchRecordIsBuiltFromTheCompletedMatch) {
    struct Case {
        const char* reason;
        const char* stored;
    };
    // The prefix "ResultReason_" is taken off as often as it starts the text, so the doubled one
    // leaves "Concede" and the bare one leaves nothing. Inside a text it stays, as the last case
    // shows.
    const Case reasons[] = {
        {"ResultReason_ResultReason_Concede", "Concede"},
        {"ResultReason_Game", "Game"},
        {"ResultReason_", ""},
        {"Timeout", "Timeout"},
        {"XResultReason_Game", "XResultReason_Game"},
    };
    int n = 0;
    for (const Case& c : reasons) {
        // Each case needs its own id, because a second completion with a known id would be
        // refused.
        auto completed = match("m" + std::to_string(n++));
        completed.reason = c.reason;
        ASSERT_TRUE(engine.record_match(completed, "Deck"));
        // All these matches have time 100 and equal times keep their order, so the record just
        // added is the last one.
        EXPECT_EQ(engine.matches.back().reason, c.stored) << c.reason;
    }

    auto completed = match("course");
    completed.authoritative_course_id = std::string(64, 'a');
    completed.course_authoritative = true;
    ASSERT_TRUE(engine.record_match(completed, ""));
    const MatchRecord& record = engine.matches.back();
    // An empty deck name is replaced when the record is built, so the history has a name to show.
    EXPECT_EQ(record.deck_name, "Unknown deck");
    EXPECT_EQ(record.run_id, std::string(64, 'a'));
    EXPECT_EQ(record.run_identity_source, RunIdentitySource::AuthoritativeCourse);
    EXPECT_EQ(record.match_kind, "Limited");
    EXPECT_EQ(record.queue_kind, "Premier Draft");
    EXPECT_EQ(record.completed_at_ms, 100u);
    // The first record came without a course id: it has no run id, and its source says that no
    // course proved it.
    EXPECT_EQ(engine.matches.front().run_identity_source, RunIdentitySource::CurrentHeuristic);
    EXPECT_EQ(engine.matches.front().run_id, std::nullopt);
    EXPECT_EQ(read_match_records(read_all(file("matches.json"))).value(), engine.matches);

    EXPECT_FALSE(engine.record_match(match(""), "Deck"));
    // Five reasons and the course match make six. The completion with an empty id is refused and
    // adds nothing.
    EXPECT_EQ(engine.matches.size(), 6u);
}

TEST_F(EngineRecordsTest, MatchesAreNewestFirstAndEqualTimesKeepTheirOrder) {
    EXPECT_TRUE(engine.record_match(match("a", 100), "Deck"));
    EXPECT_TRUE(engine.record_match(match("none", std::nullopt), "Deck"));
    EXPECT_TRUE(engine.record_match(match("b", 100), "Deck"));
    EXPECT_TRUE(engine.record_match(match("new", 300), "Deck"));
    // Time 300 comes first, then "a" before "b" because both have 100 and "a" was recorded
    // earlier. The match without a time is stored as 0 and sorts last.
    EXPECT_EQ(match_ids(), (std::vector<std::string>{"new", "a", "b", "none"}));
    EXPECT_EQ(engine.matches.back().completed_at_ms, 0u);
}

TEST_F(EngineRecordsTest, ASecondCompletionOnlyUpgradesToTheProvenCourse) {
    ASSERT_TRUE(engine.record_match(match("m"), "Deck"));
    // The id alone decides that the match is known, so the other deck name does not make it a new
    // record.
    EXPECT_FALSE(engine.record_match(match("m"), "Other deck"));

    auto proven = match("m");
    proven.authoritative_course_id = std::string(64, 'c');
    proven.course_authoritative = true;
    // The course is proven here, but the stored record has one lost game and this one has two. A
    // completion with a different result may not upgrade the record.
    auto changed = proven;
    changed.games_lost = 2;
    EXPECT_FALSE(engine.record_match(changed, "Deck"));
    // The course id alone is not enough: without the authoritative flag the record keeps its run
    // identity.
    auto unproven = proven;
    unproven.course_authoritative = false;
    EXPECT_FALSE(engine.record_match(unproven, "Deck"));

    // Same result and a proven course: the existing record takes over the run id and its source,
    // and the history still holds one match.
    EXPECT_TRUE(engine.record_match(proven, "Deck"));
    ASSERT_EQ(engine.matches.size(), 1u);
    EXPECT_EQ(engine.matches[0].run_id, std::string(64, 'c'));
    EXPECT_EQ(engine.matches[0].run_identity_source, RunIdentitySource::AuthoritativeCourse);
    EXPECT_EQ(read_match_records(read_all(file("matches.json"))).value(), engine.matches);

    proven.authoritative_course_id = std::string(64, 'd');
    EXPECT_FALSE(engine.record_match(proven, "Deck"));  // already authoritative
    EXPECT_EQ(engine.matches[0].run_id, std::string(64, 'c'));
}

TEST_F(EngineRecordsTest, The5000thMatchPushesOutTheOldest) {
    // Times run from 10000 down to 5001, so the vector is already newest first, the order the
    // history keeps. The loop fills it exactly to the limit.
    for (std::uint64_t i = 0; i < Engine::k_max_history; ++i) {
        MatchRecord record;
        record.id = "old" + std::to_string(i);
        record.completed_at_ms = 10'000 - i;
        engine.matches.push_back(record);
    }
    // The call returns true although the new match does not survive the trim: time 1 sorts behind
    // 5001, the time of "old4999".
    EXPECT_TRUE(engine.record_match(match("oldest", 1), "Deck"));  // older than all: dropped
    EXPECT_EQ(engine.matches.size(), Engine::k_max_history);
    EXPECT_EQ(engine.matches.back().id, "old4999");
    EXPECT_TRUE(engine.record_match(match("newest", 20'000), "Deck"));
    EXPECT_EQ(engine.matches.front().id, "newest");
    EXPECT_EQ(engine.matches.back().id, "old4998");
    EXPECT_EQ(read_match_records(read_all(file("matches.json")))->size(), Engine::k_max_history);
}

// Shows what a later start would load, in file order. An unreadable file makes value() throw.
std::vector<std::string> ids_in(const std::filesystem::path& path) {
    const std::vector<MatchRecord> records = read_match_records(read_all(path)).value();
    std::vector<std::string> ids;
    for (const MatchRecord& record : records) ids.push_back(record.id);
    return ids;
}

TEST_F(EngineRecordsTest, AMatchesFileChangedFromOutsideIsMergedNotReplaced) {
    ASSERT_TRUE(engine.record_match(match("mine", 100), "Deck"));
    // Another writer (a second copy, a sync tool) adds its own match to the file.
    MatchRecord theirs;
    theirs.id = "theirs";
    theirs.completed_at_ms = 150;
    std::vector<MatchRecord> on_disk = read_match_records(read_all(file("matches.json"))).value();
    // Appended at the end although its time lies before the next match, so the expected order
    // below also shows that the merge sorts again.
    on_disk.push_back(theirs);
    ASSERT_TRUE(tavo_base::write_atomic(file("matches.json"), *match_records_text(on_disk)));

    ASSERT_TRUE(engine.record_match(match("next", 200), "Deck"));
    EXPECT_EQ(ids_in(file("matches.json")), (std::vector<std::string>{"next", "theirs", "mine"}));
    // The merge works in both directions: the foreign match reaches the memory as well as the
    // file, at 150 between 200 and 100.
    EXPECT_EQ(match_ids(), (std::vector<std::string>{"next", "theirs", "mine"}));

    // Deleted from outside: the history in memory is written again whole.
    std::filesystem::remove(file("matches.json"));
    ASSERT_TRUE(engine.record_match(match("last", 300), "Deck"));
    EXPECT_EQ(ids_in(file("matches.json")),
              (std::vector<std::string>{"last", "next", "theirs", "mine"}));
}

TEST_F(EngineRecordsTest, ARanksFileChangedFromOutsideIsMergedNotReplaced) {
    ASSERT_TRUE(engine.record_rank({rank(1), rank(1)}, 10));
    RankPoint theirs{.captured_at_ms = 15, .mode = "Limited", .season_ordinal = 80,
                     .rank_class = "Silver", .level = 1, .step = 0};
    std::vector<RankPoint> on_disk = read_rank_points(read_all(file("ranks.json"))).value();
    on_disk.push_back(theirs);
    ASSERT_TRUE(tavo_base::write_atomic(file("ranks.json"), *rank_points_text(on_disk)));
    ASSERT_TRUE(engine.record_rank({rank(1), rank(2)}, 20));
    const std::vector<RankPoint> saved = read_rank_points(read_all(file("ranks.json"))).value();
    // Two points from the first call, the foreign one and one new Limited point. Constructed is
    // unchanged and adds nothing.
    ASSERT_EQ(saved.size(), 4u);
    // Ranks are stored oldest first, unlike matches: the times are 10, 10, 15 and 20, which puts
    // the foreign point at index 2.
    EXPECT_EQ(saved[2], theirs);
    EXPECT_EQ(saved[3].captured_at_ms, 20u);
}

TEST_F(EngineRecordsTest, AFailedSaveKeepsTheMatchAndSavesItAtTheNextChange) {
    // The disk refuses every write (a read-only or full support folder).
    tavo_base::testing_hooks::before_rename = [] {
        return tavo_base::Result<void>(tavo_base::fail("No space left on device"));
    };
    ::testing::internal::CaptureStderr();
    // The result tells that the history changed, not that it reached the disk, so a failed save
    // still returns true.
    EXPECT_TRUE(engine.record_match(match("kept", 100), "Deck"));
    EXPECT_TRUE(engine.record_match(match("second", 200), "Deck"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The hook is global and would make later writes fail too, in this test and in others. It is
    // reset before the first check.
    tavo_base::testing_hooks::before_rename = nullptr;
    // Two saves failed but only one line is printed: a repeated failure is not reported again.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("[history] matches.json not saved ("), std::string::npos) << err;
    EXPECT_NE(err.find("kept in memory and saved again at the next change"), std::string::npos);
    EXPECT_EQ(match_ids(), (std::vector<std::string>{"second", "kept"}));

    EXPECT_FALSE(std::filesystem::exists(file("matches.json")));
    EXPECT_TRUE(engine.record_match(match("third", 300), "Deck"));
    // One successful save is enough to bring all three matches to the disk, because the whole
    // history is written and not just the latest change.
    EXPECT_EQ(ids_in(file("matches.json")), (std::vector<std::string>{"third", "second", "kept"}));
}

TEST_F(EngineRecordsTest, ACatchUpSavesItsMatchesAndRanksOnceAtItsEnd) {
    // As the program runs: the journal written in the background, a catch-up under way.
    EngineServices program = services();
    program.journal_in_background = true;
    // A second Engine on the same support directory. The fixture's own `engine` records nothing in
    // this test, so the files can only come from this one.
    Engine caught_up = std::move(Engine::create(std::move(program)).value());
    caught_up.set_replaying(true);
    ASSERT_TRUE(caught_up.record_match(match("older", 100), "Deck"));
    ASSERT_TRUE(caught_up.record_match(match("newer", 200), "Deck"));
    ASSERT_TRUE(caught_up.record_rank({rank(1), rank(1)}, 10));
    // The three calls returned true, so the records are in memory, but no file is written while
    // the catch-up lasts.
    EXPECT_FALSE(std::filesystem::exists(file("matches.json")));
    EXPECT_FALSE(std::filesystem::exists(file("ranks.json")));

    // Ending the catch-up is what writes both files. Without this call the recorded matches and
    // ranks would exist in memory only.
    caught_up.set_replaying(false);
    EXPECT_EQ(ids_in(file("matches.json")), (std::vector<std::string>{"newer", "older"}));
    EXPECT_EQ(read_rank_points(read_all(file("ranks.json"))).value(), caught_up.ranks);
    // Live again: each change is saved at once.
    ASSERT_TRUE(caught_up.record_match(match("live", 300), "Deck"));
    EXPECT_EQ(ids_in(file("matches.json")), (std::vector<std::string>{"live", "newer", "older"}));
}

}  // namespace
}  // namespace tavo_overlay_lib::engine_records_tests
