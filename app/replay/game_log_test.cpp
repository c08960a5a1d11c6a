// The readable log of a recorded game: line ids and repeats, the lines of each event kind and
// whose card they may show, life changes, turn grouping, the partial flag and the line limit, and
// the Engine's card data behind the lines.

#include "app/replay/game_log.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_test_support.hpp"
#include "base/testing.hpp"
#include "cards/card_testing.hpp"
#include "log/deck_state.hpp"

namespace tavo_overlay_lib::game_log {
namespace {

using tavo_log::gameplay::GameplayEvent;
using tavo_log::replay::ReplayFrame;
using tavo_log::replay::ReplayGame;

// The epoch is fixed at 1, which is why the expected ids below start with "event:1:". Zones and
// card id default to absent, so a case names just what its kind needs.
GameplayEvent event(std::uint64_t seq, std::string kind, std::string actor = "me",
                    std::optional<std::uint32_t> grp_id = std::nullopt,
                    std::optional<std::string> from = std::nullopt,
                    std::optional<std::string> to = std::nullopt,
                    std::string certainty = "observed") {
    GameplayEvent e;
    e.seq = seq;
    e.game_epoch = 1;
    e.actor = std::move(actor);
    e.kind = std::move(kind);
    e.grp_id = grp_id;
    e.from_zone = std::move(from);
    e.to_zone = std::move(to);
    e.certainty = std::move(certainty);
    return e;
}

// Leaves the state at its default, where both life totals are unknown. A frame therefore makes no
// life line until a test sets a total.
ReplayFrame frame(std::vector<GameplayEvent> events, std::optional<std::uint32_t> turn = 1,
                  std::string active = "me") {
    ReplayFrame f;
    f.turn.number = turn;
    f.turn.active_player = std::move(active);
    f.events = std::move(events);
    return f;
}

// Complete by default and not truncated, so a log built from it is partial only when a test
// changes one of those flags or exceeds the line limit.
ReplayGame game_of(std::vector<ReplayFrame> frames, bool complete = true) {
    ReplayGame game;
    game.meta.id = std::string(64, 'a');
    game.meta.complete = complete;
    game.meta.frame_count = frames.size();
    game.frames = std::move(frames);
    return game;
}

// Every id has a card named after it.
std::optional<GameCardView> any_card(std::uint32_t id) {
    GameCardView view;
    view.arena_id = id;
    view.name = "Card " + std::to_string(id);
    view.qty = 1;
    return view;
}

// Joins the turns' entries in order, for tests that care about the lines and not about how they
// are grouped.
std::vector<GameLogEntry> all_entries(const GameLog& log) {
    std::vector<GameLogEntry> out;
    for (const GameLogTurn& turn : log.turns) out.insert(out.end(), turn.entries.begin(), turn.entries.end());
    return out;
}

std::vector<std::string> ids_of(const GameLog& log) {
    std::vector<std::string> ids;
    for (const GameLogEntry& entry : all_entries(log)) ids.push_back(entry.id);
    return ids;
}

TEST(GameLog, ids_and_repeated_events) {
    // Events sit in frames 3 and 4 so that the frame number in a position-based id is not zero and
    // cannot be confused with a missing one.
    std::vector<ReplayFrame> frames(5, frame({}));
    // Sequence 3 has an unknown kind and makes no line, but its id is remembered. The next event
    // is inferred, so it is skipped. The third has sequence 0 in frame 3 at position 2 and becomes
    // "event:1:3:2". The last becomes "event:1:17".
    frames[3].events = {event(3, "inferred-kind"), event(0, "game_end", "me", {}, {}, {}, "inferred"),
                        event(0, "game_start"), event(17, "shuffle")};
    // The same (epoch, seq) later makes no line, even with another kind; an event that made no
    // line the first time is not shown later either.
    frames[4].events = {event(17, "game_end"), event(3, "game_start")};
    const GameLog log = project(game_of(frames), any_card);
    EXPECT_EQ(ids_of(log), (std::vector<std::string>{"event:1:3:2", "event:1:17"}));
    EXPECT_FALSE(log.partial);
}

TEST(GameLog, lines_by_kind_and_the_cards_they_show) {
    struct Case {
        GameplayEvent event;
        std::optional<std::string> text;  // none: no line
        bool card;
        bool noisy;
    };
    // Sequence 1 can be reused because a case is projected as its own game. Several pairs differ
    // in one point: library to hand shows the card for "me" but not for the opponent, while hand
    // to exile shows it for the opponent because one end is public. "Me" and "Shuffle" test exact
    // case for actor and kind, "OBSERVED" the looser rule for certainty, and game_start has a card
    // id that its line must not show.
    const Case cases[] = {
        {event(1, "shuffle", "opponent"), "Shuffled.", false, true},
        {event(1, "game_start", "me", 7), "Game started.", false, false},
        {event(1, "game_end", "Me"), "Game ended.", false, false},
        {event(1, "land_tap", "opponent", 7), "A public land changed status.", true, true},
        {event(1, "land_tap", "opponent"), "A public land changed status.", false, true},
        {event(1, "zone_transfer", "opponent", 7, "library", "hand"),
         "moved from the library to the hand.", false, false},
        {event(1, "zone_transfer", "me", 7, "library", "hand"), "moved from the library to the hand.",
         true, false},
        {event(1, "zone_transfer", "opponent", 7, "ZoneType_Hand", "ZoneType_Battlefield"),
         "entered the battlefield.", true, false},
        {event(1, "zone_transfer", "opponent", 7, "Battlefield", "graveyard"), "left the battlefield.",
         true, false},
        {event(1, "zone_transfer", "opponent", 7, "hand", "exile"), "moved from the hand to exile.", true,
         false},
        {event(1, "zone_transfer", "opponent", 7, "ZoneType_Stack", "ZoneType_Revealed"),
         "moved from the stack to revealed cards.", true, false},
        {event(1, "zone_transfer", "me", 7, "hand", "Limbo"), std::nullopt, false, false},
        {event(1, "zone_transfer", "me", 7, "hand"), std::nullopt, false, false},
        {event(1, "zone_transfer", "me", 7, "hAnd", "battlefield"), std::nullopt, false, false},
        {event(1, "surveil"), std::nullopt, false, false},
        {event(1, "turn"), std::nullopt, false, false},
        {event(1, "Shuffle"), std::nullopt, false, false},
        {event(1, "shuffle", "me", {}, {}, {}, "OBSERVED"), "Shuffled.", false, true},
        {event(1, "shuffle", "me", {}, {}, {}, "inferred"), std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.kind + " " + c.event.actor + " " + c.event.from_zone.value_or("-") +
                     " " + c.event.to_zone.value_or("-"));
        const GameLog log = project(game_of({frame({c.event})}), any_card);
        const std::vector<GameLogEntry> entries = all_entries(log);
        // A case without text expects no entry at all, so there is nothing to index and the loop
        // moves on.
        if (!c.text) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        // Asserting the size first keeps entries[0] from being read when no line was made.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, *c.text);
        EXPECT_EQ(entries[0].card.has_value(), c.card);
        EXPECT_EQ(entries[0].noisy, c.noisy);
        EXPECT_EQ(entries[0].actor, normalize_actor(c.event.actor));
    }
}

TEST(GameLog, life_changes_against_the_last_known_totals) {
    // Frame 1 knows neither total, so the snapshot from frame 0 survives it and 20 is compared
    // with 17 in frame 2.
    std::vector<ReplayFrame> frames(3, frame({}));
    frames[0].state.edit().life_me = 20;
    frames[2].state.edit().life_me = 17;
    GameLog log = project(game_of(frames), any_card);
    ASSERT_EQ(all_entries(log).size(), 1u);
    EXPECT_EQ(all_entries(log)[0],
              (GameLogEntry{"life:2:me", "me", "Life changed from 20 to 17.", std::nullopt, false}));

    // A frame knowing only the opponent's life replaces the whole snapshot.
    frames[1].state.edit().life_opp = 20;
    EXPECT_TRUE(project(game_of(frames), any_card).turns.empty());

    // Both sides in one frame, after the frame's event lines; negative totals are signed.
    frames[1].state.edit().life_me = 3;
    // Replacing the whole frame also discards the 17 set earlier, so the new totals start from an
    // empty state.
    frames[2] = frame({event(9, "game_end")});
    frames[2].state.edit().life_me = -2;
    frames[2].state.edit().life_opp = 25;
    log = project(game_of(frames), any_card);
    // Frame 1 gives a line for me, 20 to 3, but none for the opponent, whose total was unknown
    // before. Frame 2 gives its event line first, then 3 to -2 for me and 20 to 25 for the
    // opponent.
    EXPECT_EQ(ids_of(log), (std::vector<std::string>{"life:1:me", "event:1:9", "life:2:me",
                                                     "life:2:opponent"}));
    EXPECT_EQ(all_entries(log)[2].text, "Life changed from 3 to -2.");
    EXPECT_EQ(all_entries(log)[3].actor, "opponent");
}

TEST(GameLog, frames_grouped_into_turns) {
    // The first three frames share turn 3. Its active player starts unknown, is filled in by
    // "opponent" and is not overwritten by the later "me". The frame without a number forms its
    // own group, with "stranger" normalized to unknown, so the final frame opens a second group
    // for turn 3.
    const GameLog log = project(
        game_of({
            frame({event(1, "shuffle")}, 3, "unknown"),
            frame({event(2, "shuffle")}, 3, "opponent"),
            frame({event(3, "shuffle")}, 3, "me"),
            frame({}, 4, "me"),  // no lines: no turn
            frame({event(4, "shuffle")}, std::nullopt, "stranger"),
            frame({event(5, "shuffle")}, 3, "me"),
        }),
        any_card);
    ASSERT_EQ(log.turns.size(), 3u);
    EXPECT_EQ(log.turns[0].number, 3u);
    EXPECT_EQ(log.turns[0].active_player, "opponent");
    EXPECT_EQ(log.turns[0].entries.size(), 3u);
    EXPECT_EQ(log.turns[1].number, std::nullopt);
    EXPECT_EQ(log.turns[1].active_player, "unknown");
    EXPECT_EQ(log.turns[2].number, 3u);
}

TEST(GameLog, partial_recordings_and_the_line_limit) {
    // The frame is empty, so the flag has to come from the recording's metadata and not from a
    // dropped line.
    EXPECT_TRUE(project(game_of({frame({})}, false), any_card).partial);
    ReplayGame truncated = game_of({frame({})});
    truncated.meta.truncated = true;
    EXPECT_TRUE(project(truncated, any_card).partial);
    EXPECT_FALSE(project(game_of({frame({})}), any_card).partial);

    std::vector<GameplayEvent> events;
    // Sequences 1 to 6000 fill the log exactly. The extra frame then brings one more event and a
    // life change from 2 to 1, and both must be dropped.
    for (std::uint64_t seq = 1; seq <= k_max_log_lines; ++seq) events.push_back(event(seq, "shuffle"));
    ReplayFrame last = frame({event(k_max_log_lines + 1, "shuffle")});
    last.state.edit().life_me = 1;
    std::vector<ReplayFrame> frames{frame(events), last};
    // The first frame's total makes no line, as no earlier snapshot exists; it only prepares the
    // change in the last frame.
    frames[0].state.edit().life_me = 2;
    GameLog log = project(game_of(frames), any_card);
    EXPECT_EQ(all_entries(log).size(), k_max_log_lines);
    EXPECT_TRUE(log.partial);
    EXPECT_EQ(all_entries(log).back().id, "event:1:6000");

    // With the extra frame gone the log holds exactly the maximum and is not partial: reaching the
    // limit is allowed, and a dropped line is what sets the flag.
    frames.pop_back();
    log = project(game_of(frames), any_card);
    EXPECT_EQ(all_entries(log).size(), k_max_log_lines);
    EXPECT_FALSE(log.partial);
}

TEST(GameLog, zone_names_and_actors) {
    // The prefix must match exactly, so "zoneType_Hand" is not stripped and finds no zone. A bare
    // "ZoneType_" leaves an empty name, which is refused as well.
    const std::pair<std::string, std::optional<std::string_view>> zones[] = {
        {"ZoneType_Hand", "the hand"},      {"hand", "the hand"},
        {"Library", "the library"},        {"ZoneType_Command", "the command zone"},
        {"exile", "exile"},                {"ZoneType_Stack", "the stack"},
        {"revealed", "revealed cards"},    {"Graveyard", "the graveyard"},
        {"battlefield", "the battlefield"}, {"BATTLEFIELD", std::nullopt},
        {"ZoneType_", std::nullopt},        {"ZoneType_Limbo", std::nullopt},
        {"zoneType_Hand", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& [zone, display] : zones) EXPECT_EQ(display_zone(zone), display) << zone;
    for (const char* zone : {"exile", "stack", "graveyard", "revealed", "ZoneType_Battlefield", "command"}) {
        EXPECT_TRUE(public_zone(std::string(zone))) << zone;
    }
    // Limbo has no display name, so it counts as hidden, just as the hand and the library do.
    for (const char* zone : {"hand", "ZoneType_Library", "Limbo"}) {
        EXPECT_FALSE(public_zone(std::string(zone))) << zone;
    }
    EXPECT_FALSE(public_zone(std::nullopt));
    for (const auto& [actor, normal] : {std::pair{"me", "me"}, {"opponent", "opponent"},
                                        {"unknown", "unknown"}, {"Me", "unknown"}, {"", "unknown"}}) {
        EXPECT_EQ(normalize_actor(actor), normal);
    }
}

TEST(GameLog, compact_text_in_declared_order) {
    // Sequence 0 gives the position-based id "event:1:0:0". The event names card 7, but a shuffle
    // shows no card, so the text has null there, as it does for the missing turn number.
    ReplayGame game = game_of({frame({event(0, "shuffle", "me", 7)}, std::nullopt, "me")});
    std::string text;
    TAVO_ASSERT_OK(tavo_log::matchtrack::append_json(project(game, any_card), text));
    std::string meta;
    // The metadata is serialized separately and spliced in, so this test pins the log's own keys
    // and their order without depending on the replay's fields.
    TAVO_ASSERT_OK(tavo_log::matchtrack::append_json(game.meta, meta));
    EXPECT_EQ(text, R"({"replay":)" + meta +
                        R"(,"partial":false,"turns":[{"number":null,"active_player":"me","entries":[)"
                        R"({"id":"event:1:0:0","actor":"me","text":"Shuffled.","card":null,"noisy":true}]}]})");
}

// ---- The Engine's log: cards from the store and the game's card database ----

class EngineGameLog : public testing::EngineTest {};

TEST_F(EngineGameLog, cards_from_the_store_and_the_game_database) {
    tavo_base::testing::TempDir arena;
    tavo_cards::testing::GameDb game_db(arena / "Raw_CardDatabase_test.mtga");
    game_db.card(70002, "o2oG", "5", 2, "Imported Bear", "Creature", "Bear");
    // Points the card database search at the temporary directory. It is set before the engine is
    // made and the log requested, so the import finds the test database and not one installed on
    // the machine.
    tavo_base::testing::ScopedEnv data_dir("TAVO_ARENA_DATA_DIR", arena.path().c_str());

    Engine engine = make_engine();
    tavo_cards::testing::RawDb raw(file("cards.sqlite"));
    // Puts 70001 straight into the store's database, so this card is known without an import.
    raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code) "
             "VALUES (70001,'Stored Card','{1}',1,'W','Creature','common','TST')");

    // Three ids for three outcomes: 70001 is in the store, 70002 is in the game's database and
    // 70003 is in neither. The moves are mine and end on the battlefield, so visibility rules hide
    // none of them and a missing card can only come from the lookup.
    const ReplayGame game = game_of({frame({
        event(1, "zone_transfer", "me", 70001, "hand", "battlefield"),
        event(2, "zone_transfer", "me", 70002, "hand", "battlefield"),
        event(3, "zone_transfer", "me", 70003, "hand", "battlefield"),
    })});
    const GameLog log = game_log_for(engine, game);
    const std::vector<GameLogEntry> entries = all_entries(log);
    // Three entries are expected although one card is unknown: a failed lookup removes the card,
    // not the line.
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(entries[0].card);
    EXPECT_EQ(entries[0].card->name, "Stored Card");
    EXPECT_EQ(entries[0].card->qty, 1u);
    ASSERT_TRUE(entries[1].card);
    EXPECT_EQ(entries[1].card->name, "Imported Bear");
    // An id neither knows shows no card, and the game database is not asked for it again.
    EXPECT_FALSE(entries[2].card);
    EXPECT_TRUE(engine.game_db_lacking_ids.contains(70003));
    // The imported id must stay out of the lacking set, which would otherwise record a card that
    // was found as missing.
    EXPECT_FALSE(engine.game_db_lacking_ids.contains(70002));
}

}  // namespace
}  // namespace tavo_overlay_lib::game_log
