/*
 * Drives a ReplayRecorder with hand-built snapshots and deck states and checks the frames,
 * metadata and finished games it gives back. Small builders make the input, and Fixture feeds it
 * through observe and reads the running game through current. Observations add frames to one
 * running game until finish, or the next game, moves it to a pending list, which take_pending
 * hands over and empties. A truncated game can no longer be read while it runs, so those tests
 * expect an error first and look at its frames only after finish.
 */
#include "log/replay_recorder.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/testing.hpp"

namespace tavo_log::replay {
namespace {

using gameplay::GameplayEvent;
using gameplay::GameplaySnapshot;
using matchtrack::DeckState;

// The state used unless a test passes its own. Its event_id is what the recorder copies into the
// game's metadata.
DeckState live_state() {
    DeckState state;
    state.deck_name = "Deck";
    state.in_game = true;
    state.event_id = "PremierDraft_X";
    return state;
}

// The default epoch 1 matches the one gameplay_with sets, so an event belongs to the running game
// unless a test passes another epoch.
GameplayEvent event(std::uint64_t seq, std::uint64_t epoch = 1, const char* kind = "draw") {
    GameplayEvent out;
    out.seq = seq;
    out.game_epoch = epoch;
    out.actor = "me";
    out.kind = kind;
    out.certainty = "observed";
    return out;
}

// Epoch 1 with the given events; `event_seq` is the newest seq.
GameplaySnapshot gameplay_with(std::vector<GameplayEvent> events,
                               std::optional<std::uint32_t> turn = 1) {
    GameplaySnapshot snapshot;
    snapshot.game_epoch = 1;
    snapshot.in_game = true;
    snapshot.turn.number = turn;
    snapshot.turn.active_player = "me";
    // Takes the highest seq whatever the order of the list, and has to run before the list is
    // moved away below. An empty list leaves event_seq at its default.
    for (const GameplayEvent& e : events) snapshot.event_seq = std::max(snapshot.event_seq, e.seq);
    snapshot.events = std::move(events);
    return snapshot;
}

// The kind matters here: an observation flagged as the first full state needs a game_start event,
// or the recorder truncates the game.
GameplaySnapshot game_start() {
    return gameplay_with({event(1, 1, "game_start")});
}

// A recorder whose clock stands still at 1000 ms unless a test moves it.
struct Fixture {
    // The clock below reads this field through the captured this pointer at each call, so setting
    // it between observations moves the recorder's time. For the same reason a Fixture has to stay
    // where it was built.
    std::int64_t now = 1000;
    ReplayRecorder recorder{ReplaySource::Captured, [this] { return now; }};

    void observe(std::uint32_t game, const GameplaySnapshot& gameplay, bool first = false,
                 std::optional<GameAnalytics> analytics = std::nullopt,
                 const DeckState& state = live_state(), const char* match = "m1") {
        recorder.observe_with_analytics(match, game, state, gameplay, first, std::move(analytics));
    }
    // The recorder answers in two layers: an error for a truncated recording, and an empty
    // optional when no game runs. Either one fails the expectation here, and the empty game
    // returned then lets the test go on without reading a missing value.
    ReplayGame current() {
        auto snapshot = recorder.current_snapshot();
        EXPECT_TRUE(snapshot.has_value() && snapshot->has_value());
        return snapshot.has_value() && snapshot->has_value() ? **snapshot : ReplayGame{};
    }
};

TEST(ReplayRecorder, replay_id_formula) {
    // The literal pins the id, so a changed formula shows up here. The two checks after it prove
    // that both the game number and the match id enter the result.
    EXPECT_EQ(replay_id("m1", 1),
              "0b74701423ce3643940e6e3c1fbe19a266691c23672d74993aab58af57c0c1d1");
    EXPECT_NE(replay_id("m1", 2), replay_id("m1", 1));
    EXPECT_NE(replay_id("m", 1), replay_id("m1", 1));
}

TEST(ReplayRecorder, records_a_game_from_its_start_to_a_complete_finish) {
    Fixture f;
    TAVO_ASSERT_OK_AND_ASSIGN(const auto before, f.recorder.current_snapshot());
    EXPECT_FALSE(before.has_value());

    f.observe(1, game_start(), true);
    f.observe(1, game_start());  // nothing new: still a frame, without events
    // Event 1 is repeated from the earlier snapshots and is not recorded twice: the third frame
    // holds only 2 and 3.
    f.observe(1, gameplay_with({event(1, 1, "game_start"), event(2), event(3)}, 2));
    const ReplayGame game = f.current();
    ASSERT_EQ(game.frames.size(), 3u);
    EXPECT_EQ(game.frames[0].events, std::vector{event(1, 1, "game_start")});
    EXPECT_TRUE(game.frames[1].events.empty());
    EXPECT_EQ(game.frames[2].events, (std::vector{event(2), event(3)}));
    EXPECT_EQ(game.frames[2].turn.number, 2u);
    EXPECT_EQ(game.meta.id, replay_id("m1", 1));
    EXPECT_EQ(game.meta.event_id, "PremierDraft_X");
    EXPECT_EQ(game.meta.game_number, 1u);
    EXPECT_EQ(game.meta.recorded_at_ms, 1000u);
    EXPECT_EQ(game.meta.frame_count, 3u);
    // Each pair is a turn number and the index of the frame where it begins. Frames 0 and 1 are
    // both turn 1 and give one entry, {1, 0}; frame 2 brings turn 2 and adds {2, 2}.
    EXPECT_EQ(game.meta.turns, (std::vector<ReplayTurn>{{1, 0}, {2, 2}}));
    EXPECT_EQ(game.meta.source, ReplaySource::Captured);
    // Completeness is settled by finish, so a faultless game still reads as incomplete while it
    // runs.
    EXPECT_FALSE(game.meta.complete);

    f.recorder.finish(true);
    std::vector<ReplayGame> finished = f.recorder.take_pending();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].meta.complete);
    EXPECT_EQ(finished[0].frames, game.frames);
    // Taking the games empties the list, so a second call gets nothing.
    EXPECT_TRUE(f.recorder.take_pending().empty());
}

// Counts equal to the previous frame's are kept once, shared by the frames; a frame whose
// remaining counts changed keeps its own, and every frame still reads its own values.
TEST(ReplayRecorder, frames_share_counts_unchanged_since_the_previous_frame) {
    Fixture f;
    // Each state is built afresh, as the tracker builds one per frame.
    const auto state_with = [](std::uint32_t left) {
        DeckState state = live_state();
        state.deck = {{70001, 2}, {70002, 1}};
        state.remaining = {{70001, left}, {70002, 1}};
        return state;
    };
    // Frames 1 and 3 repeat the value before them and must share its counts; frames 2 and 4 lower
    // it and must hold their own.
    const std::vector<std::uint32_t> left = {2, 2, 1, 1, 0};
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Later snapshots repeat event 1, which is neither new nor a gap, so the deck state is the
        // only thing that differs between the frames.
        f.observe(1, i == 0 ? game_start() : gameplay_with({event(1, 1, "game_start")}), i == 0,
                  std::nullopt, state_with(left[i]));
    }
    const ReplayGame game = f.current();
    ASSERT_EQ(game.frames.size(), left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(game.frames[i].state, state_with(left[i])) << i;
        EXPECT_EQ(game.frames[i].state->remaining.at(70001), left[i]) << i;
        if (i == 0) continue;
        const DeckState& previous = *game.frames[i - 1].state;
        // The deck stays shared even in frames 2 and 4, where the remaining counts change: sharing
        // is settled for each set of counts, not for the state as a whole.
        EXPECT_TRUE(game.frames[i].state->deck.shares_with(previous.deck)) << i;
        EXPECT_EQ(game.frames[i].state->remaining.shares_with(previous.remaining),
                  left[i] == left[i - 1])
            << i;
    }
}

// A frame showing the same state as the one before holds that frame's state; a frame after a
// change shows the new values, never the old ones, and a state kept from a frame stays readable
// after the game and its frames are gone. A change made to one frame's copy shows in no other.
TEST(ReplayRecorder, frames_share_an_unchanged_state_and_show_every_change) {
    Fixture f;
    const auto with_deck = [](std::initializer_list<matchtrack::CardCounts::value_type> deck,
                              std::int64_t life) {
        DeckState state = live_state();
        state.deck = deck;
        state.remaining = {{70001, 1}};
        state.life_me = life;
        state.zones = {{"hand", {{70001, 1, false}}, 1, true}};
        return state;
    };
    // One observation, and whether its frame must hold the very state of the frame before it.
    // Equal values alone would not prove sharing, so both are checked.
    struct Step {
        DeckState state;
        bool shares_previous;
    };
    const std::vector<Step> steps = {
        {with_deck({{70001, 2}}, 20), false},
        {with_deck({{70001, 2}}, 20), true},   // built afresh, equal: the previous frame's
        {with_deck({{70001, 1}, {70002, 1}}, 20), false},  // the deck changed, its size did not
        {with_deck({{70001, 1}, {70002, 1}}, 20), true},
        {with_deck({{70001, 1}, {70002, 1}}, 17), false},  // only the life total changed
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        f.observe(1, i == 0 ? game_start() : gameplay_with({event(1, 1, "game_start")}), i == 0,
                  std::nullopt, steps[i].state);
    }
    f.recorder.finish(true);
    std::vector<ReplayGame> games = f.recorder.take_pending();
    ASSERT_EQ(games.size(), 1u);
    ASSERT_EQ(games[0].frames.size(), steps.size());
    // These handles are copied out of the frames and outlive them, to show that a state does not
    // depend on its game.
    std::vector<matchtrack::SharedDeckState> kept;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const matchtrack::SharedDeckState& state = games[0].frames[i].state;
        EXPECT_EQ(*state, steps[i].state) << i;
        // The first frame has no predecessor to compare with.
        if (i > 0) {
            EXPECT_EQ(state.shares_with(games[0].frames[i - 1].state), steps[i].shares_previous)
                << i;
        }
        kept.push_back(state);
    }
    EXPECT_EQ(games[0].frames[2].state->deck.at(70001), 1u);
    EXPECT_EQ(games[0].frames[2].state->deck.at(70002), 1u);
    EXPECT_EQ(games[0].frames[1].state->deck.at(70001), 2u);
    EXPECT_FALSE(games[0].frames[1].state->deck.contains(70002));
    EXPECT_EQ(games[0].frames[4].state->life_me, 17);
    EXPECT_EQ(games[0].frames[3].state->life_me, 20);

    // A frame's own copy: the frame sharing its state still shows the recorded values.
    games[0].frames[1].state.edit().life_me = 3;
    games[0].frames[1].state.edit().zones.clear();
    EXPECT_EQ(games[0].frames[0].state->life_me, 20);
    EXPECT_EQ(games[0].frames[0].state->zones.size(), 1u);
    EXPECT_EQ(games[0].frames[1].state->life_me, 3);

    games.clear();
    // The handles were taken before the edit above, so kept[1] still shows life 20 and its hand
    // zone, not the 3 and the empty zones written to frame 1.
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(*kept[i], steps[i].state) << i;
    EXPECT_EQ(kept[1]->zones.at(0).cards.at(0).grp_id, 70001u);
}

TEST(ReplayRecorder, complete_needs_start_unbroken_chain_and_no_truncation) {
    // One recording of two observations. The flags say how it starts, whether it is marked broken
    // in between, whether an event is missing, and what the caller tells finish.
    struct Case {
        const char* name;
        bool first_full_state;
        std::optional<std::uint32_t> first_turn;
        bool finish_complete;
        bool break_chain;
        bool gap;
        bool expected;
    };
    // Each row that expects false differs from the whole game in a single input, so each condition
    // is shown to be enough on its own to deny completeness. An unknown first turn is accepted; a
    // first turn of 2 is not.
    const Case cases[] = {
        {"whole game", true, 1, true, false, false, true},
        {"turn unknown at start", true, std::nullopt, true, false, false, true},
        {"joined later", false, 1, true, false, false, false},
        {"first state in turn 2", true, 2, true, false, false, false},
        {"caller saw a broken chain", true, 1, false, false, false, false},
        {"chain marked broken", true, 1, true, true, false, false},
        {"truncated by a gap", true, 1, true, false, true, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.observe(1, gameplay_with({event(1, 1, "game_start")}, c.first_turn), c.first_full_state);
        // The mark falls between the two observations because it acts on the running game only.
        if (c.break_chain) f.recorder.mark_broken();
        // After event 1, seq 2 continues the chain, while seq 3 leaves 2 missing and truncates the
        // game.
        f.observe(1, gameplay_with({event(c.gap ? 3 : 2)}, 3));
        f.recorder.finish(c.finish_complete);
        const auto finished = f.recorder.take_pending();
        ASSERT_EQ(finished.size(), 1u) << c.name;
        EXPECT_EQ(finished[0].meta.complete, c.expected) << c.name;
        // Only the gap truncates. A late start or a broken chain costs completeness but leaves the
        // recording whole as far as it goes.
        EXPECT_EQ(finished[0].meta.truncated, c.gap) << c.name;
    }
}

TEST(ReplayRecorder, next_game_of_the_match_finishes_the_running_one) {
    Fixture f;
    f.observe(1, game_start(), true);
    // Starting game 2 ends game 1 without a call to finish, and game 1 is then stored as
    // incomplete. With the clock still at 1000, the new stamp becomes 1001, one past the previous
    // one.
    f.observe(2, game_start(), true);  // same millisecond
    f.now = -5;                        // a clock before the epoch
    f.observe(3, game_start(), true);
    auto finished = f.recorder.take_pending();
    // Game 3 is still running, so only the first two are pending.
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].meta.game_number, 1u);
    EXPECT_FALSE(finished[0].meta.complete);
    EXPECT_EQ(finished[0].meta.recorded_at_ms, 1000u);
    EXPECT_EQ(finished[1].meta.recorded_at_ms, 1001u);
    // The clock gave -5, but stamps keep rising: 1001 plus one makes 1002.
    EXPECT_EQ(f.current().meta.recorded_at_ms, 1002u);
    f.now = 5000;
    // Game 1 of another match is a new game. The clock is now ahead of the last stamp, 1002, so
    // 5000 is used as it stands.
    f.observe(1, game_start(), true, std::nullopt, live_state(), "m2");
    EXPECT_EQ(f.current().meta.recorded_at_ms, 5000u);
}

TEST(ReplayRecorder, stamps_games_with_the_system_clock_and_its_source) {
    // No clock is passed, unlike in Fixture, so the stamp comes from the recorder's default.
    ReplayRecorder recorder(ReplaySource::Imported);
    recorder.observe_with_analytics("m1", 1, live_state(), game_start(), true, std::nullopt);
    TAVO_ASSERT_OK_AND_ASSIGN(const auto current, recorder.current_snapshot());
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->meta.source, ReplaySource::Imported);
    EXPECT_GT(current->meta.recorded_at_ms, 1'700'000'000'000u);  // later than November 2023
}

TEST(ReplayRecorder, a_finished_game_is_not_reopened) {
    Fixture f;
    f.observe(1, game_start(), true, GameAnalytics{{1}, {}, true, std::nullopt});
    f.recorder.finish(true);
    // The same match and game number after finish are ignored as a whole: no game starts, the
    // pending one gets no second frame, and its analytics do not take over the new card or the
    // win.
    f.observe(1, gameplay_with({event(1, 1, "game_start"), event(2)}), false,
              GameAnalytics{{1}, {2}, true, GameOutcome::Win});
    TAVO_ASSERT_OK_AND_ASSIGN(const auto current, f.recorder.current_snapshot());
    EXPECT_FALSE(current.has_value());
    const auto finished = f.recorder.take_pending();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].meta.frame_count, 1u);
    EXPECT_EQ(finished[0].meta.analytics, (GameAnalytics{{1}, {}, true, std::nullopt}));
}

TEST(ReplayRecorder, a_start_without_game_start_keeps_one_truncated_frame) {
    // Two starts that lack the game_start event: one without events, and one whose event 1 is of
    // kind draw.
    for (const auto& first : {gameplay_with({}), gameplay_with({event(1)})}) {
        Fixture f;
        f.observe(1, first, true, GameAnalytics{{5}, {}, true, std::nullopt});
        // Event 2 would follow on from event 1, yet the game is already cut off and gains no
        // second frame.
        f.observe(1, gameplay_with({event(1), event(2)}));
        TAVO_EXPECT_ERROR_TEXT(f.recorder.current_snapshot(), "Current recording is truncated");
        f.recorder.finish(true);
        const auto finished = f.recorder.take_pending();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].frames.size(), 1u);
        EXPECT_TRUE(finished[0].meta.truncated);
        EXPECT_FALSE(finished[0].meta.complete);
        // The analytics came in with a complete hand; truncation withdraws that claim.
        EXPECT_FALSE(finished[0].meta.analytics->hand_complete);
    }
}

TEST(ReplayRecorder, event_gaps_truncate_and_foreign_or_old_events_are_skipped) {
    Fixture f;
    GameplaySnapshot first = gameplay_with({event(5), event(6), event(7)});
    // Recording may begin at seq 5, because this observation is not flagged as the first full
    // state and nothing came before it.
    f.observe(1, first);
    // Of these five only 8 is recorded: 6 and 7 were seen in the first snapshot, and the events
    // with seq 3 and 9 carry epochs 2 and 0 instead of 1.
    GameplaySnapshot next = gameplay_with({event(6), event(7), event(3, 2), event(8), event(9, 0)});
    next.event_seq = 9;
    f.observe(1, next);
    ReplayGame game = f.current();
    ASSERT_EQ(game.frames.size(), 2u);
    EXPECT_EQ(game.frames[1].events, std::vector{event(8)});

    f.observe(1, gameplay_with({event(11)}));  // 10 went missing
    TAVO_EXPECT_ERROR_TEXT(f.recorder.current_snapshot(), "Current recording is truncated");
    f.recorder.finish(false);
    // The observation that reveals the gap adds no frame, and the two recorded before it are kept.
    EXPECT_EQ(f.recorder.take_pending()[0].frames.size(), 2u);
}

TEST(ReplayRecorder, turn_index_follows_changes_of_the_turn_number) {
    Fixture f;
    std::uint64_t seq = 0;
    for (const std::optional<std::uint32_t> turn :
         {std::optional<std::uint32_t>(), std::optional(1u), std::optional(1u), std::optional(3u),
          std::optional(2u), std::optional<std::uint32_t>(), std::optional(2u)}) {
        // Each observation brings the next seq, so no gap can cut the recording short while the
        // turns jump about.
        ++seq;
        f.observe(1, gameplay_with({event(seq)}, turn));
    }
    // The turns by frame are none, 1, 1, 3, 2, none, 2. Going back from 3 to 2 counts as a change.
    // The unknown turn in frame 5 adds no entry and does not reset the last known one, so frame 6
    // adds none either.
    EXPECT_EQ(f.current().meta.turns, (std::vector<ReplayTurn>{{1, 1}, {3, 3}, {2, 4}}));
}

TEST(ReplayRecorder, keeps_6000_frames_then_truncates) {
    Fixture f;
    // A snapshot without events can be repeated without causing a gap, which leaves the frame
    // count as the only limit in play.
    const GameplaySnapshot quiet = gameplay_with({});
    const DeckState state = live_state();
    const auto observe = [&] {
        f.recorder.observe_with_analytics("m1", 1, state, quiet, false, {});
    };
    // The frame that reaches the limit is still kept; it is the next one that truncates the game.
    for (std::size_t i = 0; i < k_max_frames; ++i) observe();
    EXPECT_EQ(f.current().meta.frame_count, k_max_frames);
    observe();
    TAVO_EXPECT_ERROR_TEXT(f.recorder.current_snapshot(), "Current recording is truncated");
    f.recorder.finish(false);
    EXPECT_EQ(f.recorder.take_pending()[0].frames.size(), k_max_frames);
}

// Measures a record by writing it against a byte budget and reading how much was used. The
// expectation catches a record too large for the budget, whose count would be meaningless.
std::uint64_t compact_size(const auto& record) {
    ByteBudget budget(k_max_header_bytes);
    EXPECT_TRUE(write_json(record, budget).has_value());
    return budget.written();
}

TEST(ReplayRecorder, a_frame_that_fills_the_room_exactly_is_kept) {
    // With 0 the second frame ends exactly at the limit and is kept; with 1 it is a single byte
    // too long.
    for (const std::uint64_t extra : {0u, 1u}) {
        Fixture f;
        f.observe(1, gameplay_with({}));
        const ReplayGame game = f.current();
        // What is left for the second frame: the limit less the metadata, the reserve and the
        // first frame, all measured on the real recording.
        const std::uint64_t room = k_max_header_bytes - compact_size(game.meta) -
                                   k_header_reserve_bytes - compact_size(game.frames[0]);
        ReplayFrame big{live_state(), gameplay_with({}).turn, {}};
        // The name must be empty while the frame is measured. Each x put into it later adds one
        // byte, so the padding makes up the difference exactly.
        big.state.edit().deck_name.clear();
        const std::uint64_t padding = room - compact_size(big) + extra;
        DeckState state = live_state();
        state.deck_name.assign(padding, 'x');
        f.observe(1, gameplay_with({}), false, std::nullopt, state);
        const auto snapshot = f.recorder.current_snapshot();
        if (extra == 0) {
            ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
            EXPECT_EQ((*snapshot)->frames.size(), 2u);
        } else {
            TAVO_EXPECT_ERROR_TEXT(snapshot, "Current recording is truncated");
        }
    }
}

TEST(ReplayRecorder, an_oversized_header_truncates_before_any_frame) {
    Fixture f;
    DeckState state = live_state();
    // The event id is part of the metadata and by itself as long as the whole limit, so not even
    // the first frame fits.
    state.event_id.assign(k_max_header_bytes, 'e');
    f.observe(1, game_start(), true, std::nullopt, state);
    TAVO_EXPECT_ERROR_TEXT(f.recorder.current_snapshot(), "Current recording is truncated");
    f.recorder.finish(true);
    // Without frames nothing is queued, yet the game counts as finished.
    EXPECT_TRUE(f.recorder.take_pending().empty());
    // The same match and game number with a header of normal size still start nothing.
    f.observe(1, game_start(), true);
    TAVO_ASSERT_OK_AND_ASSIGN(const auto current, f.recorder.current_snapshot());
    EXPECT_FALSE(current.has_value());
}

TEST(ReplayRecorder, long_analytics_lists_are_cut) {
    // One list exactly at the limit and one a single entry beyond it, to test both sides of the
    // cut.
    const std::vector<std::uint32_t> full(k_max_analytics_entries, 7);
    const std::vector<std::uint32_t> over(k_max_analytics_entries + 1, 7);
    struct Case {
        std::vector<std::uint32_t> hand;
        std::vector<std::uint32_t> drawn;
        bool hand_complete;
    };
    // Each case is sent in with a complete hand. Cutting either list clears that flag, even when
    // the opening hand itself fits, as in the last case.
    const Case cases[] = {
        {full, full, true}, {over, {1}, false}, {over, over, false}, {{1}, over, false}};
    for (const Case& c : cases) {
        Fixture f;
        f.observe(1, game_start(), true, GameAnalytics{c.hand, c.drawn, true, std::nullopt});
        const GameAnalytics kept = *f.current().meta.analytics;
        EXPECT_EQ(kept.opening_hand.size(), std::min(c.hand.size(), k_max_analytics_entries));
        EXPECT_EQ(kept.drawn_cards.size(), std::min(c.drawn.size(), k_max_analytics_entries));
        EXPECT_EQ(kept.hand_complete, c.hand_complete);
    }
}

TEST(ReplayRecorder, analytics_are_replaced_even_without_a_frame) {
    Fixture f;
    f.observe(1, game_start(), true, GameAnalytics{{1}, {}, true, std::nullopt});
    // The jump from seq 1 to 3 truncates the game and adds no frame, but the analytics sent along
    // are still taken.
    f.observe(1, gameplay_with({event(3)}), false,
              GameAnalytics{{1}, {9}, true, GameOutcome::Loss});
    // Analytics keep being replaced after the truncation, so the last outcome, a win, is the one
    // stored.
    f.observe(1, gameplay_with({event(4)}), false, GameAnalytics{{1}, {9}, true, GameOutcome::Win});
    f.recorder.finish(true);
    const auto finished = f.recorder.take_pending();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].meta.frame_count, 1u);
    // Truncated by the gap, so the hand no longer counts as complete.
    EXPECT_EQ(finished[0].meta.analytics, (GameAnalytics{{1}, {9}, false, GameOutcome::Win}));
}

TEST(ReplayRecorder, a_broken_chain_keeps_the_hand_incomplete) {
    Fixture f;
    f.recorder.mark_broken();  // nothing runs yet: no effect on the next game
    f.observe(1, game_start(), true, GameAnalytics{{1, 2}, {}, true, std::nullopt});
    EXPECT_TRUE(f.current().meta.analytics->hand_complete);
    f.recorder.mark_broken();
    // The mark changes the analytics already held, without waiting for the next observation.
    EXPECT_FALSE(f.current().meta.analytics->hand_complete);
    // The new analytics claim a complete hand again, but the mark stays with the game and
    // overrules them.
    f.observe(1, gameplay_with({event(1, 1, "game_start"), event(2)}), false,
              GameAnalytics{{1, 2}, {3}, true, std::nullopt});
    const ReplayGame game = f.current();
    EXPECT_FALSE(game.meta.truncated);
    EXPECT_FALSE(game.meta.analytics->hand_complete);
    f.recorder.finish(true);
    const auto finished = f.recorder.take_pending();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].meta.complete);
    EXPECT_FALSE(finished[0].meta.analytics->hand_complete);

    // The mark ends with its game: one from another match starts unmarked and can be complete.
    f.observe(1, game_start(), true, GameAnalytics{{4}, {}, true, std::nullopt}, live_state(),
              "m2");
    f.recorder.finish(true);
    EXPECT_TRUE(f.recorder.take_pending()[0].meta.complete);
}

TEST(ReplayRecorder, pending_holds_the_newest_20_games) {
    Fixture f;
    // One game more than the list holds, so the first is dropped. The rest come out oldest first,
    // from game 2 to the last.
    for (std::uint32_t game = 1; game <= k_max_pending_games + 1; ++game) {
        f.observe(game, game_start(), true);
        f.recorder.finish(true);
    }
    const auto finished = f.recorder.take_pending();
    ASSERT_EQ(finished.size(), k_max_pending_games);
    EXPECT_EQ(finished.front().meta.game_number, 2u);
    EXPECT_EQ(finished.back().meta.game_number, k_max_pending_games + 1);
}

}  // namespace
}  // namespace tavo_log::replay
