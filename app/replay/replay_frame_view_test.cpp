// One recorded frame as the replay viewer shows it, and the live game a bookmark captures.

#include "app/replay/replay_frame_view.hpp"

#include <gtest/gtest.h>

#include "app/replay/replay_engine_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using tavo_log::gameplay::GameplayEvent;
using tavo_log::matchtrack::CardZoneState;
using tavo_log::replay::ReplayFrame;
using tavo_log::replay::ReplayGame;

// Frames with `per_frame` events each, numbered by seq from 1 across the game.
ReplayGame game_with_events(std::size_t frames, std::size_t per_frame, bool complete = true) {
    // The header count is set from the same argument as the loop, so header and frames agree.
    ReplayGame game;
    game.meta.id = std::string(64, 'b');
    game.meta.complete = complete;
    game.meta.frame_count = frames;
    std::uint64_t seq = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        ReplayFrame frame;
        // Only the last frame of a complete game lies outside the game: with 4 frames, 0 to 2 are
        // in game and 3 is not. An incomplete game stays in game throughout.
        frame.state.edit().in_game = !(complete && f + 1 == frames);
        frame.turn.number = static_cast<std::uint32_t>(f + 1);
        frame.turn.active_player = "me";
        for (std::size_t k = 0; k < per_frame; ++k) {
            GameplayEvent event;
            // The counter runs on across frames, so with 20 events each, frame 0 holds 1 to 20 and
            // frame 2 holds 41 to 60.
            event.seq = ++seq;
            event.game_epoch = 1;
            event.actor = "me";
            event.kind = "shuffle";
            event.certainty = "observed";
            frame.events.push_back(event);
        }
        game.frames.push_back(std::move(frame));
    }
    return game;
}

// Keeps the order of the view, so comparing the result checks the order of events as well as which
// ones were chosen.
std::vector<std::uint64_t> seqs(const json& view) {
    std::vector<std::uint64_t> out;
    for (const json& event : view["events"]) out.push_back(event["seq"].get<std::uint64_t>());
    return out;
}

// Both ends are included: 11 to 60 gives 50 numbers.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

class FrameView : public testing::ReplayEngineTest {};

// Four frames of 20 events put the 50-event limit inside the walk: frame 0 has too few events to
// reach it, while frame 2 has to cut into frame 0. Index 4 is the first one past the end.
TEST_F(FrameView, index_bound_and_the_recent_events) {
    Engine engine = make_engine();
    const ReplayGame game = game_with_events(4, 20);
    TAVO_EXPECT_ERROR_TEXT(replay_frame_view(engine, game, 4), "Recorded frame is outside this replay");

    TAVO_ASSERT_OK_AND_ASSIGN(const json first, replay_frame_view(engine, game, 0));
    EXPECT_EQ(seqs(first), range(1, 20));
    // 60 events up to frame 2: the last 50, oldest first, ending with the frame's newest.
    TAVO_ASSERT_OK_AND_ASSIGN(const json third, replay_frame_view(engine, game, 2));
    EXPECT_EQ(seqs(third), range(11, 60));
    EXPECT_EQ(third["frame_index"], 2);
    EXPECT_EQ(third["turn"]["number"], 3);
    EXPECT_EQ(third["state"], "game");

    // The game is complete, so its last frame is the one marked as outside the game.
    TAVO_ASSERT_OK_AND_ASSIGN(const json last, replay_frame_view(engine, game, 3));
    EXPECT_EQ(last["state"], "post_game");
    EXPECT_EQ(last["replay"], json(game.meta.to_ordered_json()));
}

TEST_F(FrameView, zones_life_and_event_cards) {
    Engine engine = make_engine();
    // Registers the card under the id that the zones and the first event use below, so that its
    // name can appear in the view.
    add_card(70001, "Stored Bear", "Creature — Bear");
    // Passing false keeps the single frame in game; otherwise the first frame would also be the
    // last and count as finished. The second event never gets a card id, as a contrast to the
    // first.
    ReplayGame game = game_with_events(1, 2, false);
    ReplayFrame& frame = game.frames[0];
    frame.events[0].grp_id = 70001;
    frame.state.edit().life_me = 18;
    frame.state.edit().remaining_counts_exact = true;
    frame.state.edit().zones = {CardZoneState{"battlefield", {{70001, 2, false}}, 2, true}};
    // The hidden zone sits between two shown ones, so the checks below cover both the filter and
    // the order it keeps. The empty exile zone shows that a zone is chosen by name, not by whether
    // it has cards.
    frame.state.edit().opp_public_zones = {
        CardZoneState{"graveyard", {{70001, 1, false}}, 1, true},
        CardZoneState{"revealed", {{70001, 1, false}}, 1, true},
        CardZoneState{"exile", {}, 0, true},
    };

    TAVO_ASSERT_OK_AND_ASSIGN(const json view, replay_frame_view(engine, game, 0));
    // The JSON object iterates in sorted key order, so the list can be compared as a whole and an
    // added or missing key fails the test. `life_opp` is listed although it was never set, because
    // an absent total is written as null.
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"events", "frame_index", "life_me", "life_opp",
                                              "opponent_public_zones", "remaining_counts_exact",
                                              "replay", "state", "turn", "zones"}));
    EXPECT_EQ(view["life_me"], 18);
    EXPECT_TRUE(view["life_opp"].is_null());
    EXPECT_EQ(view["remaining_counts_exact"], true);
    ASSERT_EQ(view["zones"].size(), 1u);
    EXPECT_EQ(view["zones"][0]["cards"][0]["name"], "Stored Bear");
    EXPECT_EQ(view["zones"][0]["cards"][0]["qty"], 2);
    // Three zones went in and "revealed" was dropped.
    ASSERT_EQ(view["opponent_public_zones"].size(), 2u);
    EXPECT_EQ(view["opponent_public_zones"][0]["zone"], "graveyard");
    EXPECT_EQ(view["opponent_public_zones"][1]["zone"], "exile");
    ASSERT_EQ(view["events"].size(), 2u);
    EXPECT_EQ(view["events"][0]["card"]["name"], "Stored Bear");
    EXPECT_EQ(view["events"][0]["card"]["qty"], 1);
    // The event's own `grp_id` key is still written without a card; only the added "card" key is
    // left out.
    EXPECT_FALSE(view["events"][1].contains("card"));
    EXPECT_TRUE(view["events"][1].contains("grp_id"));
}

// Each refusal is provoked in a state where the checks before it pass, or where a later check
// would fail too, which pins the order as well as the sentences.
TEST_F(FrameView, bookmark_game_checks_in_order) {
    Engine engine = live_engine();
    TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(engine, 0), "Expected game epoch must be positive");
    // No game has been fed yet, so there is no live game either; the epoch mismatch is reported
    // because it is compared first.
    TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(engine, 1), "The live game changed before the bookmark was captured");

    // Three client reloads: the fourth game has epoch 4.
    for (int game = 0; game < 4; ++game) {
        // The reset comes before each game except the first, so the fourth one is not followed by
        // a reset and stays live for the checks after the loop.
        if (game > 0) {
            engine.match_tracker.reset_for_client_loading();
            engine.match_tracker.take_recorded_games();
        }
        feed_sample(engine, testing::k_sample_mid_game);
    }
    ASSERT_EQ(engine.match_tracker.gameplay_snapshot().game_epoch, 4u);
    // Epoch 3 belonged to the game just before, the nearest stale value a caller could hold.
    TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(engine, 3),
                           "The live game changed before the bookmark was captured");

    // An unsettled recording is refused whatever the epoch.
    for (const auto unsettle : std::initializer_list<void (*)(Engine&)>{
             [](Engine& e) { e.tracking_error = "lost"; },
             [](Engine& e) { e.set_replaying(true); },
             [](Engine& e) { e.awaiting_full_state = true; },
         }) {
        // A new engine each round keeps one round's condition from leaking into the next. The
        // successful capture first shows that the refusal afterwards comes from `unsettle` alone.
        Engine settled = live_engine();
        feed_sample(settled, testing::k_sample_mid_game);
        TAVO_ASSERT_OK_AND_ASSIGN(const ReplayGame live, current_bookmark_game(settled, 1));
        EXPECT_FALSE(live.frames.empty());
        EXPECT_EQ(live.meta.frame_count, live.frames.size());
        unsettle(settled);
        TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(settled, 1),
                               "Live recording is still catching up or has a reader error");
        // Epoch 9 is wrong as well, yet the unsettled sentence wins, since that check runs before
        // the epoch is compared.
        TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(settled, 9),
                               "Live recording is still catching up or has a reader error");
    }

    // Fed without the mid-game stop, the sample leaves the tracker at epoch 1 but out of the game,
    // so the epoch check passes and the in-game check refuses.
    Engine after = live_engine();
    feed_sample(after);
    TAVO_EXPECT_ERROR_TEXT(current_bookmark_game(after, 1), "There is no live game to bookmark");
}

}  // namespace
}  // namespace tavo_overlay_lib
