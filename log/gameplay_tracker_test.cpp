/*
 * Checks how the tracker turns game-state messages into numbered events and signals, together with
 * the small reading rules that work rests on. Helpers build a context and JSON messages; a test
 * feeds them through `ingest_gsm` and reads the outcome from a snapshot, or calls `push_event`
 * directly where the ring, the key memory or the cutting of details is at stake. Order matters
 * within a test: a diff is applied only when its previous id names the last applied state, so
 * sequences count up from the state 1 that `started` applies. No tracker is shared between tests.
 */
#include "log/gameplay_tracker.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_log::gameplay {
namespace {

using nlohmann::json;

// Zones: 1 own hand, 2 own library, 3 battlefield, 4 opponent hand; own seat 1.
GameplayContext context(bool in_game = true) {
    GameplayContext c;
    c.own_seat = 1;
    c.in_game = in_game;
    c.zones = {{1, "hand"}, {2, "library"}, {3, "battlefield"}, {4, "hand"}};
    // Zone 3 has no owner entry, as both players' objects lie on the battlefield; the actor of a
    // battlefield object has to come from the object itself.
    c.zone_owners = {{1, 1}, {2, 1}, {4, 2}};
    // Instance ids are 10, 20, 21 and 30, their card ids 100, 200, 201 and 300. The last field
    // says whether the identity may be shown: it is false for 21, so events about 21 must not give
    // away card 201.
    c.objects = {
        {"me", "me", "hand", 100, 10, true},
        {"opponent", "opponent", "battlefield", 200, 20, true},
        {"opponent", "opponent", "battlefield", 201, 21, false},
        {"opponent", "opponent", "hand", 300, 30, true},
    };
    // Both lands are untapped and the coverage is complete, which is what makes the untapped count
    // exactly 2 in the signals test. The hidden identity of 201 does not keep it out of that
    // count.
    c.lands = {{200, false}, {201, false}};
    c.land_coverage_complete = true;
    return c;
}

// Braces around the annotations of a call, as in diff(2, 1, {tap(20, 1)}), make a JSON array of
// one element, the list shape annotations are read in. The default is an empty list, for tests
// that need only the state to advance.
json diff(std::int64_t id, std::int64_t prev, json annotations = json::array()) {
    return {{"type", "GameStateType_Diff"},
            {"gameStateId", id},
            {"prevGameStateId", prev},
            {"annotations", std::move(annotations)}};
}

// A full state names no previous state, so it can join a broken chain again: after state 2,
// full(6) is applied, while full(2) is refused because its id is not above the last applied one.
json full(std::int64_t id) {
    return {{"type", "GameStateType_Full"}, {"gameStateId", id}};
}

// Details are a list of key and value entries, and each value sits in an array of its own: a
// source zone of 2 becomes an entry with key "zone_src" and valueInt32 [2].
json zone_transfer(std::int64_t affected, std::int64_t src, std::int64_t dest, const char* category,
                   std::optional<int> id = std::nullopt) {
    json a = {{"type", {"AnnotationType_ZoneTransfer"}},
              {"affectedIds", {affected}},
              {"details",
               {{{"key", "zone_src"}, {"valueInt32", {src}}},
                {{"key", "zone_dest"}, {"valueInt32", {dest}}},
                {{"key", "category"}, {"valueString", {category}}}}}};
    // With an id, the annotation can be recognised when a later state repeats it; tests that
    // expect several events from equal transfers must therefore give each a different id.
    if (id) a["id"] = *id;
    return a;
}

// A `tapped` of 1 reads as tapped and 0 as untapped.
json tap(std::int64_t affected, int tapped) {
    return {{"type", {"AnnotationType_TappedUntappedPermanent"}},
            {"affectedIds", {affected}},
            {"details", {{{"key", "tapped"}, {"valueInt32", {tapped}}}}}};
}

// Kinds come out oldest first, the order of the ring, so comparing the list checks the order of
// events as well as their presence.
std::vector<std::string> kinds(const GameplaySnapshot& snapshot) {
    std::vector<std::string> out;
    for (const GameplayEvent& event : snapshot.events) out.push_back(event.kind);
    return out;
}

// A tracker whose game 1 has begun with state 1.
GameplayTracker started() {
    GameplayTracker tracker;
    // This records "game_start" as event 1, so the event counts in the tests below are one higher
    // than the events they cause themselves. The next diff has to name 1 as its previous state.
    tracker.ingest_gsm(full(1), context());
    return tracker;
}

TEST(GameplayTracker, fresh_snapshot) {
    // The snapshot is a copy, so it outlives the temporary tracker it was taken from.
    const GameplaySnapshot snapshot = GameplayTracker().snapshot();
    EXPECT_EQ(snapshot.schema, 1);
    EXPECT_EQ(snapshot.game_epoch, 0u);
    EXPECT_EQ(snapshot.event_seq, 0u);
    EXPECT_FALSE(snapshot.in_game);
    EXPECT_EQ(snapshot.turn, TurnInfo{});
    EXPECT_TRUE(snapshot.events.empty() && snapshot.signals.empty());
    EXPECT_FALSE(snapshot.kept_top_supported);
}

TEST(GameplayTracker, first_message_in_game_starts_game_one) {
    GameplayTracker tracker;
    // A state that arrives while the context is out of game starts nothing: the epoch stays 0.
    tracker.ingest_gsm(full(1), context(false));
    EXPECT_EQ(tracker.snapshot().game_epoch, 0u);
    EXPECT_FALSE(tracker.game_seen_since_reset());
    // The id is 2, not 1 again, so the result does not depend on whether the gate remembered the
    // state that came before the game.
    tracker.ingest_gsm(full(2), context());
    EXPECT_TRUE(tracker.game_seen_since_reset());
    const GameplaySnapshot snapshot = tracker.snapshot();
    ASSERT_EQ(snapshot.events.size(), 1u);
    const GameplayEvent& start = snapshot.events[0];
    EXPECT_EQ(start.kind, "game_start");
    EXPECT_EQ(start.seq, 1u);
    EXPECT_EQ(start.game_epoch, 1u);
    EXPECT_EQ(start.actor, "unknown");
    EXPECT_FALSE(start.turn);
    EXPECT_TRUE(snapshot.in_game);
    EXPECT_EQ(snapshot.turn.active_player, "unknown");
}

TEST(GameplayTracker, finds_state_messages_in_every_wrapping) {
    // Moves object 10 from the own library to the own hand, which gives one event when the state
    // is found and applied.
    const json state = diff(2, 1, {zone_transfer(10, 2, 1, "Draw")});
    const json wrappings[] = {
        state,
        {{"greToClientEvent",
          {{"greToClientMessages", {{{"x", 1}}, {{"gameStateMessage", state}}}}}}},
        {{"gameStateMessage", state}},
    };
    for (const json& message : wrappings) {
        // Each wrapping needs a fresh tracker: they all carry state 2, which a tracker that had
        // already applied it would drop as a repeat.
        GameplayTracker tracker = started();
        tracker.ingest_gsm(message, context());
        EXPECT_EQ(kinds(tracker.snapshot()),
                  (std::vector<std::string>{"game_start", "zone_transfer"}))
            << message.dump();
    }
}

TEST(GameplayTracker, state_gate) {
    // The transfers below carry the annotation ids 1 to 6, all different. A state let through by
    // mistake would thus add an event and change the count, not vanish as a repeated key.
    GameplayTracker tracker = started();
    tracker.ingest_gsm(diff(2, 1, {tap(20, 1)}), context());
    tracker.ingest_gsm(diff(2, 1, {tap(21, 0)}), context());  // same id: dropped
    EXPECT_EQ(tracker.snapshot().events.size(), 2u);

    tracker.ingest_gsm(diff(4, 3, {zone_transfer(10, 2, 1, "Draw", 1)}),
                       context());  // chain broken
    tracker.ingest_gsm(diff(5, 4, {zone_transfer(10, 2, 1, "Draw", 2)}),
                       context());           // still dropped
    tracker.ingest_gsm(full(2), context());  // not above the last applied id
    EXPECT_EQ(tracker.snapshot().events.size(), 2u);

    // State 6 is a full state, so it is applied although 3 to 5 never were, and the chain goes on
    // from it: diff 7 names 6 and is applied too. That makes 2 + 2 = 4 events.
    json restore = full(6);
    restore["annotations"] = {zone_transfer(10, 2, 1, "Draw", 3)};
    tracker.ingest_gsm(restore, context());
    tracker.ingest_gsm(diff(7, 6, {zone_transfer(10, 2, 1, "Draw", 4)}), context());
    EXPECT_EQ(tracker.snapshot().events.size(), 4u);

    json no_id = diff(0, 0, {zone_transfer(10, 2, 1, "Draw", 5)});
    // Without an id the message is still recognised as a state by its type. It adds event 5 and
    // leaves 7 as the last applied id, so that diff 8, which names 7, adds event 6.
    no_id.erase("gameStateId");
    tracker.ingest_gsm(no_id, context());  // applied, chain untouched
    tracker.ingest_gsm(diff(8, 7, {zone_transfer(10, 2, 1, "Draw", 6)}), context());
    EXPECT_EQ(tracker.snapshot().events.size(), 6u);
}

TEST(GameplayTracker, game_over_records_its_events_then_game_end) {
    GameplayTracker tracker = started();
    json over = diff(2, 1, {tap(20, 1)});
    // The tap and the end of the game arrive in one state. The tap has to be recorded first, since
    // the game is left once "game_end" is written.
    over["gameInfo"] = {{"stage", "GameStage_GameOver"}};
    tracker.ingest_gsm(over, context());
    GameplaySnapshot snapshot = tracker.snapshot();
    EXPECT_EQ(kinds(snapshot), (std::vector<std::string>{"game_start", "land_tap", "game_end"}));
    // The context still says in game; the game over stage in the state outweighs it.
    EXPECT_FALSE(snapshot.in_game);
    EXPECT_TRUE(snapshot.signals.empty());
    // The game is already closed, so this adds no second "game_end" and the count stays at 3.
    tracker.finish_game();
    EXPECT_EQ(tracker.snapshot().events.size(), 3u);
}

TEST(GameplayTracker, new_match_or_game_number_starts_next_epoch) {
    GameplayTracker tracker;
    json first = full(1);
    first["gameInfo"] = {{"matchID", "m1"}, {"gameNumber", 1}};
    tracker.ingest_gsm(first, context());
    // The new game starts again at state id 1. It can be applied only because the changed game
    // number opens a new game, whose gate does not hold the old ids.
    json second = full(1);
    // The number comes as the string "2" here and as an integer above; both forms must compare as
    // numbers.
    second["gameInfo"] = {{"matchID", "m1"}, {"gameNumber", "2"}};
    tracker.ingest_gsm(second, context());
    GameplaySnapshot snapshot = tracker.snapshot();
    EXPECT_EQ(snapshot.game_epoch, 2u);
    // A new game number that arrives while a game is open leads straight to the next "game_start",
    // with no "game_end" between them.
    EXPECT_EQ(kinds(snapshot), (std::vector<std::string>{"game_start", "game_start"}));
    // Event numbers run on from one game to the next; the count goes back to 1 only after a reset,
    // as the last lines of this test show.
    EXPECT_EQ(snapshot.events.back().seq, 2u);

    // A reset forgets the game but keeps the epoch counter: the next game is epoch 3.
    tracker.reset();
    EXPECT_FALSE(tracker.game_seen_since_reset());
    EXPECT_EQ(tracker.snapshot().game_epoch, 2u);
    EXPECT_TRUE(tracker.snapshot().events.empty());
    // The same match, game number and state id as the very first message: after a reset they count
    // as a new game.
    tracker.ingest_gsm(first, context());
    EXPECT_TRUE(tracker.game_seen_since_reset());
    EXPECT_EQ(tracker.snapshot().events.back().seq, 1u);
    EXPECT_EQ(tracker.snapshot().game_epoch, 3u);
}

TEST(GameplayTracker, ring_keeps_newest_200_and_details_are_cut) {
    GameplayTracker tracker = started();
    // With "game_start" as event 1, these take numbers 2 to 201. That is one more than the ring
    // holds, so exactly the first event is pushed out.
    for (int i = 0; i < 200; ++i) {
        tracker.push_event("shuffle", "me", "x", std::nullopt, std::nullopt, std::nullopt,
                           "observed", "k" + std::to_string(i));
    }
    GameplaySnapshot snapshot = tracker.snapshot();
    ASSERT_EQ(snapshot.events.size(), 200u);
    EXPECT_EQ(snapshot.events.front().seq, 2u);
    EXPECT_EQ(snapshot.event_seq, 201u);
    // The newest event took the room of the oldest ("game_start" by "unknown"): every field is
    // its own.
    const GameplayEvent& newest = snapshot.events.back();
    EXPECT_EQ(newest.seq, 201u);
    EXPECT_EQ(newest.kind, "shuffle");
    EXPECT_EQ(newest.actor, "me");
    EXPECT_EQ(newest.detail, "x");
    EXPECT_EQ(newest.certainty, "observed");

    std::string detail;
    // Each unit is one character of two bytes, so 301 of them are 602 bytes and the cut after 300
    // characters leaves 600.
    for (int i = 0; i < 301; ++i) detail += "\xc3\xa9";
    tracker.push_event("shuffle", "player", detail, std::nullopt, std::nullopt, std::nullopt,
                       "observed", "long");
    const GameplayEvent last = tracker.snapshot().events.back();
    EXPECT_EQ(last.detail, detail.substr(0, 600));
    // "player" is not an actor name the tracker gives out, so it is recorded as "unknown".
    EXPECT_EQ(last.actor, "unknown");
    // The same key in the same game is not recorded again and takes no number.
    tracker.push_event("shuffle", "me", "x", std::nullopt, std::nullopt, std::nullopt, "observed",
                       "long");
    EXPECT_EQ(tracker.snapshot().event_seq, 202u);
}

TEST(GameplayTracker, event_keys_are_remembered_for_512_newer_keys) {
    GameplayTracker tracker = started();  // "game_start" is the first key of the game
    // Tells whether a key was recorded by the growth of the event number; the ring's size could
    // not tell, as it stays the same once the ring is full.
    const auto push = [&](const std::string& key) {
        const std::uint64_t before = tracker.snapshot().event_seq;
        tracker.push_event("shuffle", "me", "Shuffle observed.", std::nullopt, std::nullopt,
                           std::nullopt, "observed", key);
        return tracker.snapshot().event_seq > before;
    };
    EXPECT_TRUE(push("again"));
    // With "game_start" and "again" before them, these 511 keys make 513, one over the limit of
    // 512. The oldest, "game_start", is forgotten and "again" becomes the next to go.
    for (int i = 0; i < 511; ++i) push("k" + std::to_string(i));
    // A refused key keeps its old place in the queue. If this call renewed it, "again" would
    // outlive the next key and the last expectation would fail.
    EXPECT_FALSE(push("again"));  // 511 newer keys: still remembered
    push("k511");
    EXPECT_TRUE(push("again"));  // 512 newer keys: forgotten, recorded anew
}

// Keys past the length held as text are held by digest: around that length, a key is still
// remembered and one that differs in its last character is still told apart.
TEST(GameplayTracker, long_event_keys_are_remembered_and_told_apart) {
    GameplayTracker tracker = started();
    const auto push = [&](const std::string& key) {
        const std::uint64_t before = tracker.snapshot().event_seq;
        tracker.push_event("shuffle", "me", "x", std::nullopt, std::nullopt, std::nullopt,
                           "observed", key);
        return tracker.snapshot().event_seq > before;
    };
    // Sizes 60 to 65 step across the length where a key stops being held as text, and 300 lies
    // well past it. Each size adds two keys, 14 in all, far too few for an earlier one to be
    // forgotten.
    for (const std::size_t size : {60u, 61u, 62u, 63u, 64u, 65u, 300u}) {
        const std::string key(size, 'a');
        EXPECT_TRUE(push(key)) << size;
        EXPECT_FALSE(push(key)) << size;
        // The same length with another last character, so a key told apart by its length or its
        // beginning alone would be refused here.
        EXPECT_TRUE(push(key.substr(0, size - 1) + "b")) << size;
    }
}

// An event written over the ring's oldest keeps nothing of it.
TEST(GameplayTracker, a_recycled_ring_event_keeps_nothing_of_the_old_one) {
    GameplayTracker tracker = started();
    // 250 events fill the ring of 200 and go round it, so the slot written next held a transfer
    // with a card id, both zones and a detail of 40 characters. The shorter text and the absent
    // fields that follow would show anything left behind.
    for (int i = 0; i < 250; ++i) {
        tracker.push_event("zone_transfer", "opponent", std::string(40, 'd'), 7, "hand",
                           "battlefield", "observed", "z" + std::to_string(i));
    }
    tracker.push_event("shuffle", "me", "Shuffle observed.", std::nullopt, std::nullopt,
                       std::nullopt, "unverified", "last");
    const GameplaySnapshot snapshot = tracker.snapshot();
    ASSERT_EQ(snapshot.events.size(), k_event_ring);
    // The number is 252: one "game_start", 250 transfers and this event. All fields are compared
    // at once, so a leftover in any of them fails the test.
    const GameplayEvent expected{252,          1,
                                 std::nullopt, "me",
                                 "shuffle",    "Shuffle observed.",
                                 std::nullopt, std::nullopt,
                                 std::nullopt, "unverified"};
    EXPECT_EQ(snapshot.events.back(), expected);
}

// The newest events read from the tracker's ring equal those filtered from a snapshot, for a
// ring holding two games and every cut point.
TEST(GameplayTracker, events_after_a_number_from_the_ring_equal_the_snapshot_filtered) {
    GameplayTracker tracker;
    json first = full(1);
    first["gameInfo"] = {{"matchID", "m1"}, {"gameNumber", 1}};
    tracker.ingest_gsm(first, context());
    for (int i = 0; i < 150; ++i) {
        tracker.push_event("shuffle", "me", "x", std::nullopt, std::nullopt, std::nullopt,
                           "observed", "a" + std::to_string(i));
    }
    // The first game holds events 1 to 151. This one starts at 152 and ends at 272, so the ring
    // keeps 73 to 272, with 79 events of the old game still in it.
    json second = first;
    second["gameInfo"]["gameNumber"] = 2;
    tracker.ingest_gsm(second, context());
    for (int i = 0; i < 120; ++i) {
        tracker.push_event("shuffle", "me", "x", std::nullopt, std::nullopt, std::nullopt,
                           "observed", "b" + std::to_string(i));
    }
    const GameplaySnapshot snapshot = tracker.snapshot();
    const auto after = [](const ProgressView& view, std::uint64_t seq) {
        std::vector<std::uint64_t> seqs;
        view.for_each_event_after(seq, [&](const GameplayEvent& e) { seqs.push_back(e.seq); });
        return seqs;
    };
    // The cut points run from 0 to one past the newest number, so they cover those already pushed
    // out of the ring, the change of game and the empty result at the end.
    for (std::uint64_t seq = 0; seq <= snapshot.event_seq + 1; ++seq) {
        EXPECT_EQ(after(tracker.progress(), seq), after(ProgressView::of(snapshot), seq)) << seq;
    }
    EXPECT_EQ(after(tracker.progress(), 0).size(), 121u);  // the second game's events only
}

TEST(GameplayTracker, signals) {
    GameplayTracker tracker = started();
    std::vector<GameplaySignal> signals = tracker.snapshot().signals;
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].id, "opponent_untapped_lands");
    EXPECT_EQ(signals[0].detail,
              "Observed untapped opponent lands; this is not an exact resource total.");
    EXPECT_EQ(signals[0].count, 2u);
    EXPECT_TRUE(signals[0].active && signals[1].active);

    // The context is a copy, so tapping its lands leaves the other contexts of this test as they
    // were.
    GameplayContext tapped = context();
    for (auto& land : tapped.lands) land.tapped = true;
    tracker.ingest_gsm(diff(2, 1), tapped);
    signals = tracker.snapshot().signals;
    // A count of 0 is a known result under complete coverage. It differs from the absent count
    // below, where partial coverage means that no number can be given.
    EXPECT_EQ(signals[0].count, 0u);
    EXPECT_EQ(signals[1].detail,
              "No untapped opponent lands are observed; interaction coverage remains limited.");
    EXPECT_FALSE(signals[1].active);

    GameplayContext partial = context();
    partial.land_coverage_complete = false;
    tracker.ingest_gsm(diff(3, 2), partial);
    signals = tracker.snapshot().signals;
    EXPECT_EQ(signals[0].detail, "Opponent land coverage is partial; untapped count is unknown.");
    EXPECT_FALSE(signals[0].count);
    EXPECT_EQ(signals[1].kind, "interaction_possible");
    EXPECT_EQ(signals[1].certainty, "possible");

    GameplayContext no_seat = context();
    // Without an own seat nobody can be called the opponent, so both signals go away and the
    // earlier ones are not kept.
    no_seat.own_seat.reset();
    tracker.ingest_gsm(diff(4, 3), no_seat);
    EXPECT_TRUE(tracker.snapshot().signals.empty());
}

TEST(GameplayDerivation, land_taps) {
    GameplayTracker tracker = started();
    tracker.ingest_gsm(diff(2, 1, {tap(20, 0), tap(21, 1), tap(99, 1)}), context());
    const GameplaySnapshot snapshot = tracker.snapshot();
    ASSERT_EQ(snapshot.events.size(), 2u);  // 21's identity is hidden, 99 is unknown
    EXPECT_EQ(snapshot.events[1].detail, "Public land untapped.");
    EXPECT_EQ(snapshot.events[1].grp_id, 200u);
    EXPECT_EQ(snapshot.events[1].actor, "opponent");
}

TEST(GameplayDerivation, zone_transfers_and_surveil) {
    GameplayTracker tracker = started();
    // Three transfers in one state: an own draw, a card reaching the opponent's hand, which must
    // leave no event, and a surveil that stays within the library.
    tracker.ingest_gsm(diff(2, 1,
                            {zone_transfer(10, 2, 1, "Draw", 7), zone_transfer(30, 2, 4, "Draw"),
                             zone_transfer(10, 2, 2, "Surveil")}),
                       context());
    GameplaySnapshot snapshot = tracker.snapshot();
    ASSERT_EQ(kinds(snapshot),
              (std::vector<std::string>{"game_start", "zone_transfer", "surveil"}));
    const GameplayEvent& draw = snapshot.events[1];
    EXPECT_EQ(draw.actor, "me");
    EXPECT_EQ(draw.grp_id, 100u);
    EXPECT_EQ(draw.from_zone, "library");
    EXPECT_EQ(draw.to_zone, "hand");
    const GameplayEvent& surveil = snapshot.events[2];
    EXPECT_EQ(surveil.certainty, "unverified");
    EXPECT_EQ(surveil.detail, "Surveil observed; the top-card outcome is unverified.");
    // Object 10 may be shown, and the draw above does give its card id; the surveil still
    // withholds it, since the outcome is not known.
    EXPECT_FALSE(surveil.grp_id);

    // The same annotation id in a later state of the game gives nothing new.
    tracker.ingest_gsm(diff(3, 2, {zone_transfer(10, 2, 1, "Draw", 7)}), context());
    EXPECT_EQ(tracker.snapshot().events.size(), 3u);
}

TEST(GameplayDerivation, turn_events) {
    GameplayTracker tracker = started();
    json state = diff(2, 1);
    state["turnInfo"] = {{"turnNumber", 1}, {"phase", "Phase_Beginning"}, {"activePlayer", 2}};
    tracker.ingest_gsm(state, context());
    GameplayEvent turn = tracker.snapshot().events.back();
    EXPECT_EQ(turn.detail, "Turn 1: Phase_Beginning / unknown.");
    EXPECT_EQ(turn.actor, "opponent");
    EXPECT_EQ(turn.turn, 1u);

    state = diff(3, 2);
    // The negative turn number is ignored and turn 1 stays. A change of active player updates the
    // turn record but is not an event by itself.
    state["turnInfo"] = {{"turnNumber", -4}, {"activePlayer", 1}};  // only the actor changes
    tracker.ingest_gsm(state, context());
    EXPECT_EQ(tracker.snapshot().events.size(), 2u);
    EXPECT_EQ(tracker.snapshot().turn.number, 1u);
    EXPECT_EQ(tracker.snapshot().turn.active_player, "me");

    // A phase without a step clears the step; a turn info with neither keeps both.
    state = diff(4, 3);
    state["turnInfo"] = {{"phase", "Phase_Beginning"}, {"step", "Step_Upkeep"}};
    tracker.ingest_gsm(state, context());
    EXPECT_EQ(tracker.snapshot().events.back().detail, "Turn 1: Phase_Beginning / Step_Upkeep.");
    state = diff(5, 4);
    state["turnInfo"] = {{"phase", "Phase_Main1"}};
    tracker.ingest_gsm(state, context());
    EXPECT_EQ(tracker.snapshot().events.back().detail, "Turn 1: Phase_Main1 / unknown.");
    EXPECT_FALSE(tracker.snapshot().turn.step);
    // Neither phase nor step is given, so the phase stays "Phase_Main1" and the new number alone
    // causes an event.
    state = diff(6, 5);
    state["turnInfo"] = {{"turnNumber", 2}};
    tracker.ingest_gsm(state, context());
    EXPECT_EQ(tracker.snapshot().turn.phase, "Phase_Main1");
    EXPECT_FALSE(tracker.snapshot().turn.step);
    EXPECT_EQ(tracker.snapshot().events.back().detail, "Turn 2: Phase_Main1 / unknown.");
}

TEST(GameplayRules, reading_values_and_names) {
    // The largest signed 64-bit value is accepted and the next one up is refused, not wrapped to a
    // negative number. Both are parsed from text because the second does not fit a signed literal.
    const json largest = json::parse("9223372036854775807");
    EXPECT_EQ(value_i64(&largest), INT64_MAX);
    const json too_big = json::parse("9223372036854775808");
    EXPECT_FALSE(value_i64(&too_big));
    // The whole string has to be a number: a lone sign, an empty string and a trailing space are
    // all refused. Fractions and booleans are not converted.
    for (const json& absent : {json("-"), json(""), json(1.5), json(true), json("1 ")}) {
        EXPECT_FALSE(value_i64(&absent)) << absent.dump();
    }
    const json plus = "+42";
    EXPECT_EQ(value_i64(&plus), 42);
    const json negative = -7;
    EXPECT_EQ(scalar_string(&negative), "-7");

    EXPECT_EQ(zone_name("ZoneType_Battlefield"), "battlefield");
    EXPECT_EQ(zone_name("Battlefield"), "battlefield");
    EXPECT_EQ(zone_name("battlefield"), "battlefield");
    // Capitals throughout are not folded to lower case, and a zone outside the known names also
    // gives "unknown".
    EXPECT_EQ(zone_name("BATTLEFIELD"), "unknown");
    EXPECT_EQ(zone_name("ZoneType_Sideboard"), "unknown");
    EXPECT_FALSE(is_public_zone("hand"));
    EXPECT_TRUE(is_public_zone("revealed"));

    GameplayContext c = context();
    EXPECT_EQ(actor_for_seat(2, c), "opponent");
    EXPECT_EQ(actor_for_seat(9, c), "unknown");
    // With the own seat unknown the two readers differ: a seat number still gives "opponent",
    // while an object's actor becomes "unknown".
    c.own_seat.reset();
    EXPECT_EQ(actor_for_seat(1, c), "opponent");
    EXPECT_EQ(actor_for_object(PublicObject{"opponent", "opponent", "hand", 1, 1, true}, false),
              "unknown");
}

// A detail is cut after its 300th character, however many bytes its characters take.
TEST(GameplayTracker, details_are_cut_by_characters_not_bytes) {
    const auto repeated = [](std::string_view unit, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    struct Case {
        std::string detail;
        std::string expected;
    };
    // The case of 151 two-byte characters is the telling one: its 302 bytes would be cut by a
    // limit on bytes, yet it must stay whole. The three-byte cases go from 900 bytes uncut to 903
    // cut to 900.
    const Case cases[] = {
        {repeated("a", 300), repeated("a", 300)},
        {repeated("a", 301), repeated("a", 300)},
        {repeated("\xc3\xa9", 151), repeated("\xc3\xa9", 151)},
        {repeated("\xe2\x82\xac", 300), repeated("\xe2\x82\xac", 300)},
        {repeated("\xe2\x82\xac", 301), repeated("\xe2\x82\xac", 300)},
    };
    GameplayTracker tracker = started();
    int key = 0;
    for (const Case& c : cases) {
        // The sizes in bytes are 300, 301, 302, 900 and 903, all different, so the trace names the
        // failing case.
        SCOPED_TRACE(c.detail.size());
        // Each case has its own key; with a repeated one the event would be dropped and the check
        // would read the detail of the case before.
        tracker.push_event("shuffle", "me", c.detail, std::nullopt, std::nullopt, std::nullopt,
                           "observed", "cut" + std::to_string(key++));
        EXPECT_EQ(tracker.snapshot().events.back().detail, c.expected);
    }
}

}  // namespace
}  // namespace tavo_log::gameplay
