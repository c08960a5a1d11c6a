// A short recorded game in the log's own line forms, tailed and fed to a recording tracker the way
// the log watcher does: the snapshot mid-game, the gameplay events and the finished recording.

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "log/match_tracker.hpp"
#include "log/tailer.hpp"

namespace tavo_log::matchtrack {
namespace {

// Feeds the sample line by line and checks three results: a snapshot taken before the game ends,
// the one recorded game, and the tracker's state afterwards. The expected values belong to the
// sample file, so editing that file means recomputing them.
TEST(SampleGame, is_tracked_and_recorded_whole) {
    const std::filesystem::path sample = TAVO_SOURCE_DIR "/testdata/sample-game.log";
    TAVO_ASSERT_OK_AND_ASSIGN(auto tailer,
                              tailing::LogTailer::open(sample, 0, tailing::SkipPartial::No));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto batch, tailer.poll());
    // There is a single poll, so it has to reach the end of the file; otherwise the checks below
    // would run on part of a game.
    ASSERT_TRUE(batch.caught_up && batch.notices.empty());

    MatchTracker tracker;
    tracker.enable_recording(replay::ReplaySource::Captured);
    std::vector<replay::ReplayGame> games;
    std::optional<DeckState> before_game_over;
    for (const std::string& line : batch.lines) {
        // Taken before the line is ingested, so the snapshot shows what the earlier lines left. A
        // later line with the same text would replace it.
        if (line.find("\"gameStateId\":7") != std::string::npos)
            before_game_over = tracker.snapshot();
        tracker.ingest_line(line);
        for (auto& game : tracker.take_recorded_games()) games.push_back(std::move(game));
    }

    ASSERT_TRUE(before_game_over);
    const DeckState& state = *before_game_over;
    EXPECT_EQ(state.deck_name, "Deck");
    EXPECT_EQ(state.event_id, "QuickDraft_BLB_20240815");
    EXPECT_EQ(state.match_format, "SuperFormat_Limited");
    EXPECT_EQ(state.my_seat, 1);
    // Eight cards in all: the seven of the opening hand and the one in `drawn_cards` below.
    EXPECT_EQ(state.drawn,
              (std::vector<std::uint32_t>{91541, 91600, 91600, 91600, 91600, 91541, 91540, 91540}));
    EXPECT_EQ(state.opp_cards, (std::vector<std::uint32_t>{91601}));
    EXPECT_EQ(state.lands_in_play, (std::vector<BattlefieldLand>{{91600, false}}));
    EXPECT_EQ(state.opponent_lands_in_play, (std::vector<BattlefieldLand>{{91601, true}}));
    // Three of the four drawn copies of 91600; the fourth is the land in play.
    EXPECT_EQ(state.lands_in_hand, (std::vector<std::uint32_t>{91600, 91600, 91600}));
    // A card with no copies left stays listed with 0. The counts add up to the library size, 1 + 0
    // + 1 = 2, and with the cards drawn they give 3, 2 and 5, ten cards in total.
    EXPECT_EQ(state.remaining, (CardCounts{{91540, 1}, {91541, 0}, {91600, 1}}));
    EXPECT_EQ(state.library_size, 2u);
    EXPECT_TRUE(state.remaining_counts_exact);
    EXPECT_FALSE(state.zone_tracking_complete);  // the library's cards are not identified
    EXPECT_EQ(state.life_me, 20);
    EXPECT_EQ(state.life_opp, 20);
    std::vector<std::string> zones;
    for (const CardZoneState& zone : state.zones) zones.push_back(zone.zone);
    // The order matters because the checks below pick the hand as index 1 and the library as index
    // 2.
    EXPECT_EQ(zones, (std::vector<std::string>{"battlefield", "hand", "library"}));
    // Eight drawn less the one land played.
    EXPECT_EQ(state.zones[1].count, 7u);
    EXPECT_TRUE(state.zones[1].complete);
    // Cards without an identity share one entry, whose count of 2 matches `library_size`.
    EXPECT_EQ(state.zones[2].cards, (std::vector<ZoneCard>{{std::nullopt, 2, false}}));

    ASSERT_EQ(games.size(), 1u);
    const replay::ReplayGame& game = games[0];
    EXPECT_TRUE(game.meta.complete);
    EXPECT_FALSE(game.meta.truncated);
    EXPECT_EQ(game.meta.event_id, "QuickDraft_BLB_20240815");
    EXPECT_EQ(game.frames.size(), 7u);  // one per state; the repeated state 5 is skipped
    ASSERT_TRUE(game.meta.analytics);
    const replay::GameAnalytics& analytics = *game.meta.analytics;
    // Listed in ascending id order, unlike `drawn` in the snapshot.
    EXPECT_EQ(analytics.opening_hand,
              (std::vector<std::uint32_t>{91540, 91540, 91541, 91600, 91600, 91600, 91600}));
    EXPECT_EQ(analytics.drawn_cards, (std::vector<std::uint32_t>{91541}));
    EXPECT_TRUE(analytics.hand_complete);
    EXPECT_EQ(analytics.outcome, replay::GameOutcome::Win);

    // Joins the events of all frames into one list, so their order across frames is checked and
    // not just within a frame. A dash stands for an event without a card id.
    std::vector<std::string> kinds;
    for (const replay::ReplayFrame& frame : game.frames) {
        for (const gameplay::GameplayEvent& event : frame.events) {
            kinds.push_back(event.kind + ":" + event.actor + ":" +
                            (event.grp_id ? std::to_string(*event.grp_id) : "-"));
        }
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{
                  "game_start:unknown:-", "turn:me:-", "turn:me:-", "zone_transfer:me:91600",
                  "turn:opponent:-", "zone_transfer:opponent:91601", "land_tap:opponent:91601",
                  "turn:me:-", "zone_transfer:me:91541", "game_end:unknown:-"}));
    // Finishing the match clears the live state, which is why the deck checks above use the
    // earlier snapshot.
    EXPECT_FALSE(tracker.in_game);
    EXPECT_TRUE(tracker.deck.empty());  // the match completed
}

}  // namespace
}  // namespace tavo_log::matchtrack
