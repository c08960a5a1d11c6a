// The bundled sample log, read the way the log watcher reads it: tailed, then every line reader.

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "log/completed_match.hpp"
#include "log/course_identity.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"
#include "log/tailer.hpp"

namespace tavo_log {
namespace {

// Offers every line to each reader in turn, since a line may matter to one and mean nothing to the
// others, and then checks what each has gathered. The counts and ids belong to the sample file.
TEST(SampleLog, yields_a_draft_a_rank_and_a_match_on_its_course) {
    const std::filesystem::path sample = TAVO_SOURCE_DIR "/testdata/sample-player.log";
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer,
                              tailing::LogTailer::open(sample, 0, tailing::SkipPartial::No));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
    EXPECT_TRUE(batch.caught_up);
    EXPECT_TRUE(batch.notices.empty());

    course_identity::CourseIdentityTracker courses;
    std::vector<DraftEvent> draft_events;
    std::vector<CompletedMatch> matches;
    int ranks = 0;
    int time_stamps = 0;
    for (const auto& line : batch.lines) {
        if (auto event = parse_draft_event(line)) draft_events.push_back(std::move(*event));
        if (parse_rank_snapshot(line)) ++ranks;
        if (parse_log_timestamp_ms(line)) ++time_stamps;
        // The tracker takes in the line before it is asked for a match, so the match can be tied
        // to a course already seen.
        courses.ingest_line(line);
        if (auto match = courses.parse_completed_match(line, 1)) matches.push_back(*match);
    }

    // Fatal, because the indexes up to 6 below depend on it.
    ASSERT_EQ(draft_events.size(), 7U);
    EXPECT_EQ(draft_events[0].event, Event(DraftJoin{"PremierDraft_BLB_20240801"}));
    // `std::get_if` gives null when the event holds another alternative, so the pointer is checked
    // before use.
    const auto* first_pack = std::get_if<Pack>(&draft_events[1].event);
    ASSERT_NE(first_pack, nullptr);
    EXPECT_EQ(first_pack->card_ids.size(), 14U);
    EXPECT_TRUE(draft_events[1].authoritative_pack);
    EXPECT_EQ(draft_events[1].draft_id, "6f1a3c2e-7b4d-4e5f-9a8b-0c1d2e3f4a5b");
    const auto* third_pick = std::get_if<Pick>(&draft_events[6].event);
    ASSERT_NE(third_pick, nullptr);
    EXPECT_EQ(third_pick->pick_number, 2U);

    EXPECT_EQ(ranks, 1);
    // A lower bound, so other stamped lines may be added to the sample without breaking this.
    EXPECT_GE(time_stamps, 4);
    ASSERT_EQ(matches.size(), 1U);
    EXPECT_TRUE(matches[0].won);
    EXPECT_EQ(matches[0].games_won, 2U);
    EXPECT_EQ(matches[0].opponent_name, "SampleOpponent");
    // The match carries the hashed course id, so the expected value goes through the same hash
    // function.
    EXPECT_EQ(matches[0].authoritative_course_id,
              hash_authoritative_course_id("3b9d2f4e-5a6c-4d7e-8f90-a1b2c3d4e5f6"));
}

}  // namespace
}  // namespace tavo_log
