/*
 * Builds log lines and state messages by hand, feeds them to the match tracker and checks the
 * model, deck snapshot, gameplay context and recorded games that come out, then the one-pass
 * reader of game-server lines. The builders nest: zones, cards and lands go into a full or diff
 * state, and state_line wraps that into a log line for ingest_line. Some tests take this whole
 * path, with its state-id chain and game lifecycle; others call apply_game_state directly or write
 * the public fields to reach one rule alone. Most start from started_game, whose first state has
 * id 1 by default, so the diff that follows is usually 2 after 1. Where a shortcut might change a
 * result, the same input also goes a second way (a new thread, a forced placement of every object,
 * the direct reader switched off) and the two results must agree.
 */
#include "log/match_tracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "base/testing.hpp"
#include "log/direct_reading.hpp"
#include "log/line_json.hpp"

namespace tavo_log::matchtrack {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;
using Cards = std::vector<std::uint32_t>;

// ---- Builders of game-server lines ----

std::string gre_line(const json& messages) {
    // The nested braces build an object whose one member holds the message list. dump() escapes
    // line breaks inside strings and adds none of its own, so the text is one log line and the
    // "\n" is its only line end.
    return "[UnityCrossThreadLogger]greToClientEvent " +
           json{{"greToClientEvent", {{"greToClientMessages", messages}}}}.dump() + "\n";
}

// The default `{1}` becomes the JSON array [1], which makes seat 1 the player. Passing an empty
// array leaves the seat unstated, and the tracker then has to work it out from the hands, as
// seats_teams_life_and_cards_seen does.
json message(const json& state, json seats = {1}) {
    return {{"type", "GREMessageType_GameStateMessage"},
            {"systemSeatIds", std::move(seats)},
            {"gameStateMessage", state}};
}

// The messages member has to be an array even for a single state: empty_event_changes_nothing
// shows that an object in its place is not acted on.
std::string state_line(const json& state, json seats = {1}) {
    return gre_line(json::array({message(state, std::move(seats))}));
}

// Leaving out `ids` and passing an empty Ids are different inputs: nullopt omits objectInstanceIds
// from the message, while Ids{} sends an empty list, which empties the zone. An owner of nullopt
// is likewise omitted and stands for a shared zone such as the battlefield. The visibility
// defaults to private, so a test that depends on a public or hidden zone has to say so.
json zone(std::int64_t id, const char* type, std::optional<std::int64_t> owner,
          std::optional<Ids> ids, const char* visibility = "Visibility_Private") {
    json z = {{"zoneId", id}, {"type", type}, {"visibility", visibility}};
    if (owner) z["ownerSeatId"] = *owner;
    if (ids) z["objectInstanceIds"] = *ids;
    return z;
}

// Without `grp` the grpId member is missing, which is how a card the player cannot identify is
// sent. The controller is set to the owner, and the card type is a creature, so the tracker can
// tell that the card is no land. Tests that need a token, a face-down card or an adventure face
// change the members afterwards.
json card(std::int64_t instance, std::optional<std::uint32_t> grp, std::int64_t zone_id,
          std::int64_t owner, const char* visibility = "Visibility_Public") {
    json o = {{"instanceId", instance},
              {"zoneId", zone_id},
              {"ownerSeatId", owner},
              {"controllerSeatId", owner},
              {"type", "GameObjectType_Card"},
              {"visibility", visibility},
              {"cardTypes", {"CardType_Creature"}}};
    if (grp) o["grpId"] = *grp;
    return o;
}

// Sends isTapped even when it is false, so describing a land again with the default untaps it. A
// test of a message that says nothing about tapping has to erase the member.
json land(std::int64_t instance, std::uint32_t grp, std::int64_t zone_id, std::int64_t owner,
          bool tapped = false) {
    json o = card(instance, grp, zone_id, owner);
    o["cardTypes"] = {"CardType_Land"};
    o["isTapped"] = tapped;
    return o;
}

// With `game` as nullopt the gameNumber member is left out, which recording treats as game 1. The
// match id can be set to another match, or to an empty text to test a game that cannot be
// recorded.
json game_info(const char* stage, std::optional<int> game = 1, const char* match = "m1") {
    json info = {{"matchID", match}, {"stage", stage}, {"superFormat", "SuperFormat_Limited"}};
    if (game) info["gameNumber"] = *game;
    return info;
}

// Lists only what the caller passes: the message replaces the model, so an object not named in
// `objects` or in a zone's list is gone after it. It has no turnInfo, players or annotations;
// tests add them as members.
json full_state(std::int64_t id, json zones, json objects,
                json info = game_info("GameStage_Play")) {
    return {{"type", "GameStateType_Full"},
            {"gameStateId", id},
            {"gameInfo", std::move(info)},
            {"zones", std::move(zones)},
            {"gameObjects", std::move(objects)}};
}

// Carries no gameInfo, turnInfo or players, so the stage stays as an earlier message left it
// unless the test adds them. `prev` has to be the last accepted id or the state chain breaks. The
// zones and gameObjects members are present even when empty; tests that need a message without
// them write the JSON out instead.
json diff_state(std::int64_t id, std::int64_t prev, json zones = json::array(),
                json objects = json::array()) {
    return {{"type", "GameStateType_Diff"},
            {"gameStateId", id},
            {"prevGameStateId", prev},
            {"zones", std::move(zones)},
            {"gameObjects", std::move(objects)}};
}

// The active player is fixed at seat 1, so these turns are the player's own in the tests where the
// player has seat 1.
json turn(int number, const char* phase, const char* step) {
    return {{"turnNumber", number}, {"phase", phase}, {"step", step}, {"activePlayer", 1}};
}

// The defaults describe a draw by seat 1, from library 32 to hand 31. The category stays "Draw"
// when other zones are given, so tests also use it as a plain zone transfer, such as 31 to 28 for
// a played land. The id is derived from the instance (104 gives 1004), which keeps several
// annotations in one message apart.
json draw_annotation(std::int64_t instance, std::int64_t src = 32, std::int64_t dest = 31) {
    return {{"id", 900 + instance},
            {"type", {"AnnotationType_ZoneTransfer"}},
            {"affectedIds", {instance}},
            {"details",
             {{{"key", "zone_src"}, {"valueInt32", {src}}},
              {{"key", "zone_dest"}, {"valueInt32", {dest}}},
              {{"key", "category"}, {"valueString", {"Draw"}}}}}};
}

// The list names one card id for each copy, so {70001, 70001, 70002} is a deck with two of 70001
// and one of 70002. The order does not matter to the counts.
std::string deck_line(const Cards& cards) {
    return "[UnityCrossThreadLogger]==> Event_SetDeck " +
           json{{"Deck", {{"deckCards", cards}}}}.dump() + "\n";
}

// Own hand 31 and library 32, opponent hand 35 and library 36, a shared battlefield 28 and
// graveyards 33 (own) and 37 (opponent).
json board(const Ids& hand, const Ids& library, const Ids& battlefield = {},
           const Ids& opponent_graveyard = {}) {
    // The opponent's hand and library are sent hidden and without a list. The own library is
    // hidden but listed, so its size is known while its cards need not be. Own graveyard 33 is
    // sent empty, as are the battlefield and the opponent's graveyard unless ids are passed.
    return json::array(
        {zone(31, "ZoneType_Hand", 1, hand),
         zone(32, "ZoneType_Library", 1, library, "Visibility_Hidden"),
         zone(35, "ZoneType_Hand", 2, std::nullopt, "Visibility_Hidden"),
         zone(36, "ZoneType_Library", 2, std::nullopt, "Visibility_Hidden"),
         zone(28, "ZoneType_Battlefield", std::nullopt, battlefield, "Visibility_Public"),
         zone(33, "ZoneType_Graveyard", 1, Ids{}, "Visibility_Public"),
         zone(37, "ZoneType_Graveyard", 2, opponent_graveyard, "Visibility_Public")});
}

// Deck 70001 x2, 70002 x1, 70010 (a land) x2; a hand of three and a hidden library of two.
MatchTracker started_game(std::int64_t first_id = 1, bool record = false,
                          json info = game_info("GameStage_Start")) {
    // Leaves the tracker in game 1 of match m1 with `first_id` as its last state id, so the next
    // diff has to be `first_id` + 1 after `first_id`. With the default stage the start of the game
    // counts as seen, which the opening hand and a complete recording both need.
    MatchTracker tracker;
    // Recording has to be on before the first state message, or that state has no frame and the
    // record does not begin with the game.
    if (record) tracker.enable_recording(replay::ReplaySource::Captured);
    // The deck goes in before the state: a deck list that differs from the current one starts a
    // new game, which would clear a model already filled.
    tracker.ingest_line(deck_line({70001, 70001, 70002, 70010, 70010}));
    // The two library cards have no card id, so the library's size is known but not its contents,
    // and what remains of the deck has to be worked out from the cards seen elsewhere.
    const json objects = {card(101, 70001, 31, 1), card(102, 70002, 31, 1), land(103, 70010, 31, 1),
                          card(104, std::nullopt, 32, 1, "Visibility_Hidden"),
                          card(105, std::nullopt, 32, 1, "Visibility_Hidden")};
    tracker.ingest_line(state_line(
        full_state(first_id, board({101, 102, 103}, {104, 105}), objects, std::move(info))));
    return tracker;
}

// ---- Lines and lifecycle ----

TEST(MatchTrackerLines, deck_lines) {
    // Deck lines come from the client outside the game-server messages, and the client may repeat
    // them. A repeat with the same counts must not disturb the running game, while a changed deck
    // starts a new one. The event id belongs to the match room and survives that change.
    MatchTracker tracker;
    tracker.ingest_line(
        "[UnityCrossThreadLogger]Event_MatchGameRoomStateChangedEvent "
        R"({"gameRoomInfo":{"stateType":"MatchGameRoomStateType_Playing","players":[{"eventId":"QuickDraft_X"}]}})");
    EXPECT_TRUE(tracker.ingest_line(deck_line({1, 1, 2})));
    EXPECT_EQ(tracker.deck, (CardCounts{{1, 2}, {2, 1}}));
    EXPECT_EQ(tracker.deck_name, "Deck");
    tracker.my_seat = 1;  // stands for the game model

    // {2, 1, 1} has the counts of {1, 1, 2}, so the two lists are the same deck although the order
    // differs. The seat set by hand would be lost if the comparison looked at the order.
    EXPECT_TRUE(tracker.ingest_line(deck_line({2, 1, 1})));  // the same deck
    EXPECT_EQ(tracker.my_seat, 1);

    EXPECT_TRUE(tracker.ingest_line(deck_line({1, 3})));
    EXPECT_FALSE(tracker.my_seat);  // a new game
    EXPECT_TRUE(tracker.in_game);
    EXPECT_EQ(tracker.event_id, "QuickDraft_X");
    EXPECT_EQ(tracker.deck, (CardCounts{{1, 1}, {3, 1}}));

    // Lists without a card id are passed over; the search goes on to later nodes.
    EXPECT_TRUE(tracker.ingest_line(R"(x {"a":{"deckCards":["5",-1]},"b":{"deckCards":[7,"x"]}})"));
    EXPECT_EQ(tracker.deck, (CardCounts{{7, 1}}));
    // With no usable card id in any node the line reports no change; the text "5" is not taken as
    // an id in a deck list, although numbers given as text are taken elsewhere.
    EXPECT_FALSE(tracker.ingest_line(R"(x {"deckCards":["5"]})"));
}

// Card 7 comes with 1 and with 4294967295. Their sum, 4294967296, would wrap to 0 in 32 bits, so
// the count has to stop at 4294967295. Card 6 has no quantity and gets no entry at all, not one of
// zero copies.
TEST(MatchTrackerLines, course_deck_lines) {
    MatchTracker tracker;
    const std::string line =
        R"(<== Event_Join {"CurrentModule":"CreateMatch","Course":{"CourseDeck":{"MainDeck":[)"
        R"({"cardId":7,"quantity":1},{"cardId":5,"quantity":2},{"cardId":6},)"
        R"({"cardId":7,"quantity":4294967295}]}}})";
    EXPECT_TRUE(tracker.ingest_line(line));
    // A card given twice is summed, up to the largest count.
    EXPECT_EQ(tracker.deck, (CardCounts{{5, 2}, {7, 4294967295u}}));
    EXPECT_EQ(tracker.deck_name, "");  // no summary, no default name on this path
    std::string named = line;
    // The last closing brace is the root object's, so the summary is inserted as a sibling of
    // "Course", not inside it. The name is read from there and the deck counts stay as they were.
    named.insert(named.rfind('}'), R"(,"CourseDeckSummary":{"Name":"Mono Red"})");
    EXPECT_TRUE(tracker.ingest_line(named));
    EXPECT_EQ(tracker.deck_name, "Mono Red");
}

// The bare room marker has no JSON after it, so there is no event id to read and the stored one
// must stay. Of the two scene changes, "Home" keeps the deck, while "Draft" during a game ends it
// and clears the deck. The same "Draft" line outside a game reports no change.
TEST(MatchTrackerLines, room_markers_and_scene_changes) {
    MatchTracker tracker;
    tracker.event_id = "kept";
    EXPECT_TRUE(tracker.ingest_line("MatchGameRoomStateType_Playing\n"));
    EXPECT_TRUE(tracker.in_game);
    EXPECT_EQ(tracker.event_id, "kept");

    tracker.ingest_line(deck_line({1}));
    EXPECT_TRUE(tracker.ingest_line(
        R"([UnityCrossThreadLogger]Client.SceneChange {"toSceneName":"Home"})"));
    EXPECT_EQ(tracker.deck.size(), 1u);
    EXPECT_TRUE(tracker.ingest_line(
        R"([UnityCrossThreadLogger]Client.SceneChange {"toSceneName":"Draft"})"));
    EXPECT_TRUE(tracker.deck.empty());
    EXPECT_FALSE(tracker.in_game);
    // Not in a game: the line is not a scene change for the tracker.
    EXPECT_FALSE(tracker.ingest_line(
        R"([UnityCrossThreadLogger]Client.SceneChange {"toSceneName":"Draft"})"));

    tracker.ingest_line(deck_line({1}));
    // Set by hand so that the check below shows the completed marker clearing it, whatever the
    // deck line before left in the flag.
    tracker.in_game = true;
    EXPECT_TRUE(tracker.ingest_line("MatchGameRoomStateType_MatchCompleted {}"));
    EXPECT_FALSE(tracker.in_game);
    EXPECT_TRUE(tracker.deck.empty() && tracker.deck_name.empty());
}

// Three kinds of message are told apart: a later game of the same match, a message left over from
// an earlier game, and another match. The deck outlives a change of game but not a change of
// match, since the same deck is played on within a match.
TEST(MatchTrackerLines, match_and_game_number_changes) {
    MatchTracker tracker = started_game();
    EXPECT_EQ(tracker.match_id, "m1");
    EXPECT_EQ(tracker.game_number, 1);
    EXPECT_EQ(tracker.match_format, "SuperFormat_Limited");

    // Game 2 of the same match: a new game, the deck stays.
    json second = full_state(1, board({101}, {}), {card(101, 70001, 31, 1)});
    // This state has id 1, which the tracker has already seen in game 1. It is accepted because
    // the game number is new and the ids start over with it; within one game a repeated id is
    // refused.
    second["gameInfo"]["gameNumber"] = 2;
    EXPECT_TRUE(tracker.ingest_line(state_line(second)));
    EXPECT_EQ(tracker.game_number, 2);
    EXPECT_EQ(tracker.match_id, "m1");
    EXPECT_EQ(tracker.deck.size(), 3u);
    EXPECT_EQ(tracker.last_game_state_id, 1);
    // A late message of game 1 is skipped.
    json late = diff_state(7, 6);
    // Id 7 is higher than the last one, 1, so the id alone would let the message through. The
    // older game number is what refuses it, and the last id must not move to 7, or the real
    // messages of game 2 that follow would be taken for old ones.
    late["gameInfo"] = game_info("GameStage_Play", 1);
    EXPECT_FALSE(tracker.ingest_line(state_line(late)));
    EXPECT_EQ(tracker.last_game_state_id, 1);

    // Another match: the deck and its name go.
    json other = full_state(1, board({}, {}), json::array(), game_info("GameStage_Start", 1, "m2"));
    tracker.ingest_line(state_line(other));
    EXPECT_EQ(tracker.match_id, "m2");
    EXPECT_TRUE(tracker.deck.empty() && tracker.deck_name.empty());

    // A stage outside the three stored ones changes nothing.
    json odd = diff_state(2, 1);
    odd["gameInfo"] = game_info("GameStage_Unknown", 1, "m2");
    tracker.ingest_line(state_line(odd));
    EXPECT_EQ(tracker.game_stage, "GameStage_Start");
    EXPECT_TRUE(tracker.in_game);
}

TEST(MatchTrackerLines, client_loading_resets_everything_but_the_recorder) {
    MatchTracker tracker = started_game();
    tracker.enable_recording(replay::ReplaySource::Imported);
    tracker.reset_for_client_loading();
    EXPECT_TRUE(tracker.deck.empty() && tracker.objects.empty());
    EXPECT_FALSE(tracker.gameplay.game_seen_since_reset());
    // A fresh tracker has epoch 0, as empty_event_changes_nothing shows. Here it is 1 after the
    // reset, so the gameplay tracker is not put back to a brand-new one although it has seen no
    // game since.
    EXPECT_EQ(tracker.gameplay_snapshot().game_epoch, 1u);
    ASSERT_TRUE(tracker.recorder);
    EXPECT_EQ(tracker.recorder->source(), replay::ReplaySource::Imported);
}

// ---- Reading rules ----

TEST(MatchTrackerRules, value_i64) {
    // Text may have a sign but no spaces, fraction or hex prefix, and it must fit:
    // "9223372036854775808" is one past INT64_MAX and gives nothing. A JSON number too large for a
    // signed value behaves otherwise and keeps its 64 bits, so 18446744073709551615 becomes -1.
    // Booleans and fractions are no integers here.
    const std::pair<json, std::optional<std::int64_t>> cases[] = {
        {42, 42},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {json::parse("18446744073709551615"), -1},
        {42.5, std::nullopt},
        {true, std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"0x10", std::nullopt},
        {"42.0", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value_i64(value), expected) << value;
    EXPECT_FALSE(value_i64(nullptr));
}

// The one-walk readers find what a search for each name finds, whatever members stand beside,
// between or around the names they read.
TEST(MatchTrackerRules, one_walk_readers_find_what_each_search_finds) {
    // nlohmann keeps an object's members sorted by name, so objectInstanceId and
    // objectInstanceIdsX stand on either side of the place where objectInstanceIds would be, and a
    // reader that compared a prefix or stopped a member early would differ from the search. The
    // later rows give members of the wrong kind, such as "zones":7, and values that are no object
    // or have no members.
    const json objects[] = {
        json::parse(R"({"zoneId":4,"type":"ZoneType_Hand","visibility":"Visibility_Private",)"
                    R"("ownerSeatId":2,"objectInstanceIds":[7,8]})"),
        json::parse(R"({"a":1,"objectInstanceId":[1],"objectInstanceIdsX":[2],"owner":3,)"
                    R"("type":"ZoneType_Library","typeX":1,"zone":5,"zoneIdX":6,"zoneId":9})"),
        json::parse(R"({"zoneId":"12","zz":[1]})"),
        json::parse(R"({"annotations":[{"id":1}],"diffDeletedInstanceIds":[3,4],)"
                    R"("gameObjects":[{"instanceId":5}],"objectIdChanged":[],"zones":[{}]})"),
        json::parse(R"({"annotation":[1],"annotationsX":[1],"gameObjects":{"a":1},)"
                    R"("objectIdChange":[1],"objectIdChanged":[2],"zones":7,"zonesX":[1]})"),
        json::parse(R"({"diffDeletedInstanceIds":[9],"zones":[]})"),
        json::array({1, 2}),
        json::object(),
    };
    for (const json& object : objects) {
        // Both readers run over every row, also over rows made for the other one, so most names
        // are missing in a given row and the absent case is compared as often as the present one.
        const ZoneFields zone = zone_fields(object);
        EXPECT_EQ(zone.instance_ids, direct_member(object, "objectInstanceIds")) << object;
        EXPECT_EQ(zone.owner_seat, direct_member(object, "ownerSeatId")) << object;
        EXPECT_EQ(zone.type, direct_member(object, "type")) << object;
        EXPECT_EQ(zone.visibility, direct_member(object, "visibility")) << object;
        EXPECT_EQ(zone.zone_id, direct_member(object, "zoneId")) << object;
        const StateFields state = state_fields(object);
        EXPECT_EQ(state.annotations, array_member(object, "annotations")) << object;
        EXPECT_EQ(state.deleted_ids, array_member(object, "diffDeletedInstanceIds")) << object;
        EXPECT_EQ(state.game_objects, array_member(object, "gameObjects")) << object;
        EXPECT_EQ(state.object_id_changes, array_member(object, "objectIdChanged")) << object;
        EXPECT_EQ(state.zones, array_member(object, "zones")) << object;
    }
    // The values a player's state is built from, read through the walk.
    EXPECT_EQ(value_i64(zone_fields(objects[1]).zone_id), 9);
    EXPECT_EQ(value_i64(zone_fields(objects[2]).zone_id), 12);
    EXPECT_EQ(state_fields(objects[3]).deleted_ids->size(), 2U);
    EXPECT_EQ(state_fields(objects[4]).object_id_changes->at(0), 2);
}

// Two details read in one walk give what two separate reads give: the first detail of each name
// decides it, in whatever order the names come.
TEST(MatchTrackerRules, detail_pair_reads_as_two_single_reads) {
    const char* annotations[] = {
        R"({"details":[{"key":"orig_id","valueInt32":[10]},{"key":"new_id","valueInt32":[20]}]})",
        R"({"details":[{"key":"new_id","valueInt32":[21]},{"key":"orig_id","valueInt32":[11]}]})",
        R"({"details":[{"key":"new_id","valueInt32":[]},{"key":"new_id","valueInt32":[22]},)"
        R"({"key":"orig_id","valueInt32":["12"]}]})",
        R"({"details":[{"key":"orig_id","valueInt32":[13]},{"key":"orig_id","valueInt32":[14]},)"
        R"({"valueInt32":[1]},{"key":"new_id","valueInt32":[23,24]}]})",
        R"({"details":[{"key":"orig_id"}]})",
        R"({"details":{"key":"orig_id","valueInt32":[1]}})",
        R"({"type":["AnnotationType_ObjectIdChanged"]})",
    };
    // In the third row the first new_id has an empty list, which settles it: the 22 in the second
    // new_id is not used. The text "12" still reads as 12. In the fourth row 13 wins over 14, the
    // detail without a key is passed over, and of [23,24] the first number counts. A details
    // member that is an object instead of an array gives nothing.
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> expected[] = {
        {10, 20}, {11, 21}, {12, std::nullopt}, {13, 23},
        {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}};
    for (std::size_t i = 0; i < std::size(annotations); ++i) {
        const json annotation = json::parse(annotations[i]);
        const auto pair = detail_int_pair(annotation, "orig_id", "new_id");
        EXPECT_EQ(pair, expected[i]) << annotation;
        EXPECT_EQ(pair.first, detail_int(annotation, "orig_id")) << annotation;
        EXPECT_EQ(pair.second, detail_int(annotation, "new_id")) << annotation;
    }
}

TEST(MatchTrackerRules, details_draws_names_and_canonical_form) {
    EXPECT_FALSE(detail_int(json::parse(R"({"details":[{"key":"new_id","valueInt32":[]},)"
                                        R"({"key":"new_id","valueInt32":[7]}]})"),
                            "new_id"));
    EXPECT_EQ(detail_int(json::parse(R"({"details":[{"key":"orig_id","valueInt32":["12",5]}]})"),
                         "orig_id"),
              12);
    // A draw has to be named exactly, as ResultType_Draw in the result or "Draw" in the reason.
    // The third line shows that another letter case, "Drawn" or a number does not count, so a
    // result with an unclear wording is not turned into a draw.
    EXPECT_TRUE(explicit_draw({{"result", "ResultType_Draw"}}));
    EXPECT_TRUE(explicit_draw({{"result", 1}, {"reason", "Draw"}}));
    EXPECT_FALSE(explicit_draw({{"result", "draw"}, {"outcome", "Drawn"}, {"reason", 1}}));
    // The sideboard has no name of its own, so a snapshot lists its cards under "unknown";
    // zone_tables relies on that.
    EXPECT_EQ(zone_name("ZoneType_Sideboard"), "unknown");
    EXPECT_EQ(zone_name("ZoneType_Command"), "command");
    EXPECT_TRUE(is_public_zone("ZoneType_Command"));
    EXPECT_FALSE(is_public_zone("ZoneType_Revealed"));
    // Both the seat and the player's own seat have to be known. While the own seat is still open,
    // seat 2 is "unknown", not "opponent".
    EXPECT_EQ(seat_label(std::nullopt, 2), "unknown");
    EXPECT_EQ(seat_label(2, std::nullopt), "unknown");
    EXPECT_EQ(seat_label(1, 1), "me");
    EXPECT_EQ(seat_label(1, 2), "opponent");
    // Members are sorted by name at each level, also inside arrays, while the order of an array's
    // elements carries meaning and is kept.
    EXPECT_EQ(canonical_json_value(json::parse(R"({"b":[{"d":1,"c":2}],"a":null})")).dump(),
              R"({"a":null,"b":[{"c":2,"d":1}]})");
}

// Near misses share a kind's length and the letter after the prefix, or its prefix alone.
TEST(MatchTrackerRules, zone_names_of_every_kind_and_near_misses) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ZoneType_Hand", "hand"},           {"ZoneType_Library", "library"},
        {"ZoneType_Command", "command"},     {"ZoneType_Exile", "exile"},
        {"ZoneType_Stack", "stack"},         {"ZoneType_Graveyard", "graveyard"},
        {"ZoneType_Battlefield", "battlefield"}, {"ZoneType_Hanx", "unknown"},
        {"ZoneType_Exilf", "unknown"},       {"ZoneType_Graveyarx", "unknown"},
        {"ZoneType_", "unknown"},            {"ZoneType", "unknown"},
        {"", "unknown"},                     {"zonetype_hand", "unknown"},
        {"ZoneType_Hand ", "unknown"},       {"ZoneType_Limbo", "unknown"},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(zone_name_view(type), name) << type;
        EXPECT_EQ(zone_name(type), name) << type;
        // Command, exile, stack, graveyard and battlefield are public. Hand and library have a
        // name but are not public, and a kind without a name is never treated as public.
        EXPECT_EQ(is_public_zone(type), name != "unknown" && name != "hand" && name != "library")
            << type;
    }
}

TEST(MatchTrackerRules, object_kinds_and_instance_resolution) {
    struct Case {
        std::optional<std::string> type;
        std::optional<bool> is_copy;
        bool token;
        bool ability;
    };
    // The object type decides before the copy flag does: an ability marked as a copy stays an
    // ability and is no token. The flag counts when the type is missing, as in the fifth row, and
    // a plain card is neither.
    const Case cases[] = {
        {"GameObjectType_Copy", false, true, false},
        {"GameObjectType_Token", std::nullopt, true, false},
        {"GameObjectType_Ability", true, false, true},
        {"GameObjectType_TriggerHolder", std::nullopt, false, true},
        {std::nullopt, true, true, false},
        {"GameObjectType_Card", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        TrackedObject object;
        object.object_type = c.type;
        object.is_copy = c.is_copy;
        // is_token and is_ability are derived from the type and the copy flag, so code that sets
        // those two fields itself has to call this afterwards.
        object.refresh_kind();
        EXPECT_EQ(object.is_token, c.token) << c.type.value_or("-");
        EXPECT_EQ(object.is_ability, c.ability) << c.type.value_or("-");
    }

    MatchTracker tracker;
    EXPECT_EQ(tracker.resolve_instance(5), 5);
    tracker.instance_replacements = {{5, 8}};
    EXPECT_EQ(tracker.resolve_instance(5), 8);
    // Here 5 leads to 8 and 8 back to 5. Following the replacements blindly would never end; the
    // search has to notice the circle, and it gives back the id it was asked about.
    tracker.instance_replacements = {{5, 8}, {8, 5}};
    EXPECT_EQ(tracker.resolve_instance(5), 5);
}

TEST(MatchTrackerRules, visibility) {
    MatchTracker tracker;
    tracker.zone_types = {
        {28, "ZoneType_Battlefield"}, {40, "ZoneType_Revealed"}, {31, "ZoneType_Hand"}};
    // The three objects carry the same public visibility, yet only the third counts as public: the
    // first is face down, and the second stands in a revealed zone, which is no public kind. Id 9
    // belongs to no object and is not public either.
    TrackedObject face_down;
    face_down.visibility = "Visibility_Public";
    face_down.zone_id = 28;
    face_down.face_down = true;
    TrackedObject revealed = face_down;
    revealed.face_down = false;
    revealed.zone_id = 40;
    TrackedObject shown = revealed;
    shown.zone_id = 28;
    tracker.objects = {{1, face_down}, {2, revealed}, {3, shown}};
    EXPECT_FALSE(tracker.object_is_public(1));
    EXPECT_FALSE(tracker.object_is_public(2));
    EXPECT_TRUE(tracker.object_is_public(3));
    EXPECT_FALSE(tracker.object_is_public(9));

    // A revealed copy is only a view of a card that really stands elsewhere. With no zone or with
    // revealed zone 40, instance 2 is such a view. Asked about hand 31 it is not, because an id
    // placed in a real zone is a card of that zone.
    tracker.revealed_deleted = {2};
    EXPECT_TRUE(tracker.is_revealed_view_only(2, std::nullopt));
    EXPECT_TRUE(tracker.is_revealed_view_only(2, 40));
    EXPECT_FALSE(tracker.is_revealed_view_only(2, 31));
    EXPECT_FALSE(tracker.is_revealed_view_only(3, std::nullopt));
}

// ---- Game state application ----

TEST(GameState, deletions_skip_values_that_are_no_integer) {
    MatchTracker tracker;
    tracker.apply_game_state(
        diff_state(1, 0, json::array(), {card(5, 1, 28, 1), card(7, 2, 28, 1), card(9, 3, 28, 1)}),
        false);
    // 5 and the text "7" are readable ids and are removed; the other four entries are skipped one
    // by one without giving up the rest of the list. The zone was never listed in a message: its
    // list came from the objects' own zone, and the deleted ids have to leave it too.
    json deletions = diff_state(2, 1);
    deletions["diffDeletedInstanceIds"] = json::parse(R"([5,"7","x",2.5,true,"+"])");
    tracker.apply_game_state(deletions, false);
    EXPECT_EQ(tracker.objects.size(), 1u);
    EXPECT_TRUE(tracker.objects.contains(9));
    EXPECT_EQ(tracker.zone_instances[28], (Ids{9}));
}

TEST(GameState, instance_replacements) {
    MatchTracker tracker;
    json first = diff_state(1, 0, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{10, 20, 10})},
                            {card(10, 7, 28, 1)});
    tracker.apply_game_state(first, false);
    // oldInstanceId is there but holds no number, so the reader goes on to oldId and finds 10; the
    // new id stands under toInstanceId. The list 10, 20, 10 becomes 20, 20, 20 and keeps one
    // entry, and the object moves with its card id 7 to instance 20.
    json change = diff_state(2, 1);
    change["objectIdChanged"] =
        json::parse(R"([{"oldInstanceId":"abc","oldId":10,"toInstanceId":20}])");
    tracker.apply_game_state(change, false);
    EXPECT_EQ(tracker.zone_instances[28], (Ids{20}));
    ASSERT_TRUE(tracker.objects.contains(20));
    EXPECT_EQ(tracker.objects[20].grp_id, 7u);
    EXPECT_FALSE(tracker.objects.contains(10));

    json annotation = diff_state(3, 2);
    annotation["annotations"] = json::parse(
        R"([{"type":["AnnotationType_ObjectIdChanged"],"details":[{"key":"orig_id","valueInt32":[20]},)"
        R"({"key":"new_id","valueInt32":["30"]}]}])");
    tracker.apply_game_state(annotation, false);
    // The older entry 10 to 20 is pointed on to 30 when 20 is replaced, so the table leads
    // straight to the live id. An entry left at 20 would name an instance that no longer exists.
    EXPECT_EQ(tracker.instance_replacements,
              (std::map<std::int64_t, std::int64_t>{{10, 30}, {20, 30}}));
    EXPECT_EQ(tracker.instance_grps[30], 7u);

    // A replaced id still described by a message is skipped.
    tracker.apply_game_state(diff_state(4, 3, json::array(), {card(20, 99, 28, 2)}), false);
    EXPECT_FALSE(tracker.objects.contains(20));
    EXPECT_EQ(tracker.objects[30].grp_id, 7u);
}

// The changes keep the order given. That order matters within one message, where a later pair may
// start from the id an earlier pair ended on.
json id_changes(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs) {
    json changes = json::array();
    for (const auto& [from, to] : pairs) changes.push_back({{"oldId", from}, {"newId", to}});
    return changes;
}

TEST(GameState, replacements_keep_list_order_and_first_occurrences) {
    MatchTracker tracker;
    tracker.apply_game_state(
        diff_state(1, 0,
                   {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{5, 7, 8, 3, 5}),
                    zone(33, "ZoneType_Graveyard", 1, Ids{10, 4, 12, 10})}),
        false);
    // 5 becomes 6 and then 7; 8 becomes 9; 10 and 12 both become 11.
    json change = diff_state(2, 1);
    change["objectIdChanged"] = id_changes({{5, 6}, {6, 7}, {8, 9}, {10, 11}, {12, 11}});
    tracker.apply_game_state(change, false);
    // After the changes the list 5, 7, 8, 3, 5 reads 7, 7, 9, 3, 7, and keeping the first of each
    // gives 7, 9, 3. In the graveyard 10, 4, 12, 10 reads 11, 4, 11, 11 and becomes 11, 4. Sorting
    // the ids to remove repeats would give another order.
    EXPECT_EQ(tracker.zone_instances[28], (Ids{7, 9, 3}));
    EXPECT_EQ(tracker.zone_instances[33], (Ids{11, 4}));
    EXPECT_EQ(tracker.instance_replacements,
              (std::map<std::int64_t, std::int64_t>{{5, 7}, {6, 7}, {8, 9}, {10, 11}, {12, 11}}));
    EXPECT_EQ(tracker.objects[11].zone_id, 33);
}

// Lists short and long: 1..n with 1 repeated, then 1 and n both become n+1.
TEST(GameState, replacements_deduplicate_short_and_long_lists_alike) {
    // For n = 3 the list is 1, 2, 3, 1. With 1 and 3 both becoming 4 it reads 4, 2, 4, 4 and keeps
    // 4, 2. The lengths lie on both sides of 32, and the result has to follow the same rule for
    // each, however repeats are looked for.
    for (const std::int64_t n : {3, 31, 32, 33, 40}) {
        SCOPED_TRACE(n);
        Ids listed;
        for (std::int64_t id = 1; id <= n; ++id) listed.push_back(id);
        listed.push_back(1);
        MatchTracker tracker;
        tracker.apply_game_state(diff_state(1, 0, {zone(33, "ZoneType_Graveyard", 1, listed)}),
                                 false);
        json change = diff_state(2, 1);
        change["objectIdChanged"] = id_changes({{1, n + 1}, {n, n + 1}});
        tracker.apply_game_state(change, false);
        Ids expected{n + 1};
        for (std::int64_t id = 2; id < n; ++id) expected.push_back(id);
        EXPECT_EQ(tracker.zone_instances[33], expected);
    }
}

// The cards of one zone of the snapshot, or none when the snapshot has no such zone.
std::optional<std::vector<ZoneCard>> zone_cards(const DeckState& state, std::string_view name) {
    // nullopt and an empty list are different answers: a zone that holds no card has no entry in
    // the snapshot, so tests compare with nullopt for an emptied hand.
    for (const CardZoneState& zone : state.zones) {
        if (zone.zone == name) return zone.cards;
    }
    return std::nullopt;
}

// An id a zone list holds twice is one card of that zone; hidden cards sort first. Small ids,
// ids past 65,535 and negative ones are told apart alike, and again on the next snapshot.
TEST(DeckSnapshot, a_repeated_id_in_a_zone_list_counts_once) {
    for (const std::int64_t base : {std::int64_t{100}, std::int64_t{65'534}, std::int64_t{-200}}) {
        SCOPED_TRACE(base);
        MatchTracker tracker;
        tracker.my_seat = 1;
        tracker.zone_types[31] = "ZoneType_Hand";
        tracker.zone_owners[31] = 1;
        tracker.zone_listed[31] = true;
        // The five entries name three cards, so the count is 3 and not 5: two of 70001 and one
        // without a card id. The public fields are written directly, so no rule for reading
        // messages takes the repeats out before the snapshot sees them.
        tracker.zone_instances[31] = {base + 2, base + 1, base + 3, base + 2, base + 1};
        for (const auto& [id, grp] :
             {std::pair<std::int64_t, std::optional<std::uint32_t>>{base + 1, 70001},
              {base + 2, 70001},
              {base + 3, std::nullopt}}) {
            TrackedObject& object = tracker.objects[id];
            object.owner_seat = 1;
            object.grp_id = grp;
        }
        const DeckState state = tracker.snapshot();
        ASSERT_EQ(state.zones.size(), 1u);
        EXPECT_EQ(state.zones[0].count, 3u);
        EXPECT_EQ(state.zones[0].cards,
                  (std::vector<ZoneCard>{{std::nullopt, 1, false}, {70001, 2, false}}));
        EXPECT_EQ(tracker.snapshot(), state);
    }
}

// A library of 200, then a draw that gives the drawn card an id below every other, a card that
// leaves the game and a cast that moves a card from hand to the battlefield under a new id: each
// card shows once, in the zone it went to, and the library's count follows.
TEST(GameState, objects_moved_between_ids_and_zones_show_where_they_went) {
    MatchTracker tracker;
    Cards deck(100, 70001);
    deck.insert(deck.end(), 100, 70002);
    deck.insert(deck.end(), 3, 70003);
    tracker.ingest_line(deck_line(deck));
    Ids library;
    json objects = {card(101, 70001, 31, 1), card(102, 70002, 31, 1), card(103, 70003, 31, 1)};
    for (std::int64_t id = 1001; id <= 1200; ++id) {
        library.push_back(id);
        objects.push_back(card(id, std::nullopt, 32, 1, "Visibility_Hidden"));
    }
    tracker.ingest_line(state_line(full_state(1, board({101, 102, 103}, library), objects)));
    ASSERT_EQ(tracker.objects.size(), 203u);

    // Instance 1200, the last of the library, becomes 50 and is described in the hand with its
    // card id in the same message. 102 is missing from the new hand list and deleted as well, so
    // it must turn up in no zone.
    library.pop_back();
    json draw = diff_state(2, 1, board({50, 101, 103}, library), {card(50, 70002, 31, 1)});
    draw["objectIdChanged"] = id_changes({{1200, 50}});
    draw["diffDeletedInstanceIds"] = {102};
    tracker.ingest_line(state_line(draw));
    json cast = diff_state(3, 2, board({50, 103}, library, {5000}), {card(5000, 70001, 28, 1)});
    cast["objectIdChanged"] = id_changes({{101, 5000}});
    tracker.ingest_line(state_line(cast));

    const DeckState state = tracker.snapshot();
    EXPECT_EQ(zone_cards(state, "hand"),
              (std::vector<ZoneCard>{{70002, 1, false}, {70003, 1, false}}));
    EXPECT_EQ(zone_cards(state, "battlefield"), (std::vector<ZoneCard>{{70001, 1, false}}));
    EXPECT_EQ(zone_cards(state, "library"), (std::vector<ZoneCard>{{std::nullopt, 199, false}}));
    EXPECT_EQ(state.library_size, 199u);
    // The start had 203 objects. The draw and the cast rename one object each and add none, and
    // 102 was deleted, which leaves 202. A rename that kept the old object beside the new one
    // would show here as a higher number.
    EXPECT_EQ(tracker.objects.size(), 202u);
    for (const std::int64_t gone : {101, 102, 1200}) EXPECT_FALSE(tracker.objects.contains(gone));
    ASSERT_TRUE(tracker.objects.contains(50));
    EXPECT_EQ(tracker.objects.find(50)->zone_id, 31);
    EXPECT_EQ(tracker.objects.find(5000)->grp_id, 70001u);
    // The walk the snapshot takes runs in id order, the drawn card first.
    EXPECT_EQ(tracker.objects.begin()->first, 50);
}

TEST(GameState, a_replacement_cycle_leaves_the_live_object_visible) {
    // 101 becomes 201 and then 101 again, in two messages or in one.
    for (const bool one_message : {false, true}) {
        SCOPED_TRACE(one_message ? "one message" : "two messages");
        MatchTracker tracker = started_game();
        tracker.ingest_line(state_line(diff_state(
            2, 1,
            {zone(31, "ZoneType_Hand", 1, Ids{102, 103}),
             zone(28, "ZoneType_Battlefield", std::nullopt, Ids{101}, "Visibility_Public")},
            {card(101, 70001, 28, 1)})));
        std::int64_t id = 3;
        if (one_message) {
            json change = diff_state(id, id - 1);
            // Both changes in one message: the object ends under the id it began with, so a rule
            // that skips replaced ids must not skip this one after the second change.
            change["objectIdChanged"] = id_changes({{101, 201}, {201, 101}});
            tracker.ingest_line(state_line(change));
            ++id;
        } else {
            for (const auto& pair : {std::pair<std::int64_t, std::int64_t>{101, 201}, {201, 101}}) {
                json change = diff_state(id, id - 1);
                change["objectIdChanged"] = id_changes({pair});
                tracker.ingest_line(state_line(change));
                ++id;
            }
        }
        // When 201 goes back to 101, the entry from 101 has to be dropped. If it stayed, 101 would
        // count as a replaced id, and later messages that describe the live card under 101 would
        // be skipped; the move to the graveyard below depends on this.
        EXPECT_EQ(tracker.instance_replacements, (std::map<std::int64_t, std::int64_t>{{201, 101}}));
        EXPECT_EQ(zone_cards(tracker.snapshot(), "battlefield"),
                  (std::vector<ZoneCard>{{70001, 1, false}}));

        // The object keeps being followed: it moves to the graveyard.
        tracker.ingest_line(state_line(diff_state(
            id, id - 1,
            {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{}, "Visibility_Public"),
             zone(33, "ZoneType_Graveyard", 1, Ids{101}, "Visibility_Public")},
            {card(101, 70001, 33, 1)})));
        ++id;
        EXPECT_EQ(zone_cards(tracker.snapshot(), "graveyard"),
                  (std::vector<ZoneCard>{{70001, 1, false}}));
        EXPECT_EQ(tracker.objects[101].zone_id, 33);

        // A later full state that lists it shows it.
        const json objects = {card(101, 70001, 28, 1), card(102, 70002, 31, 1),
                              land(103, 70010, 31, 1),
                              card(104, std::nullopt, 32, 1, "Visibility_Hidden"),
                              card(105, std::nullopt, 32, 1, "Visibility_Hidden")};
        tracker.ingest_line(
            state_line(full_state(id, board({102, 103}, {104, 105}, {101}), objects)));
        EXPECT_EQ(zone_cards(tracker.snapshot(), "battlefield"),
                  (std::vector<ZoneCard>{{70001, 1, false}}));
    }
}

TEST(GameState, objects_lands_and_full_states) {
    MatchTracker tracker;
    json typed = card(1, 5, 28, 1);
    typed["cardTypes"] = {"CardType_Creature", "CardType_Artifact"};
    // Without "type" the message says nothing of whether the object is a copy, so that field stays
    // unset, while the second object, sent with a type, gets a definite false.
    typed.erase("type");
    json unknown_type = card(2, 6, 28, 1);
    unknown_type["cardTypes"] = {"CardType_Creature", "CardType_Dungeon"};
    json no_grp = card(3, std::nullopt, 28, 1);
    no_grp["grpId"] = 0;
    json hidden = land(4, 9, 28, 1);
    hidden["faceDown"] = true;
    tracker.apply_game_state(
        diff_state(1, 0, json::array(), {typed, unknown_type, no_grp, hidden, land(5, 8, 28, 2)}),
        false);
    // Whether an object is a land has three answers. Creature and artifact are both known types
    // and none is a land, so the answer is false. The second object has a type the tracker does
    // not know, and the answer stays open. A face-down card gives none either, although its
    // message names a land.
    EXPECT_EQ(tracker.objects[1].land_in_zone, false);
    EXPECT_EQ(tracker.objects[1].is_copy, std::nullopt);  // no "type": the flag stays
    EXPECT_EQ(tracker.objects[2].land_in_zone, std::nullopt);
    EXPECT_EQ(tracker.objects[2].is_copy, false);
    // A grpId of 0 is treated as no card id at all, so it enters neither the object nor the table
    // of card ids.
    EXPECT_FALSE(tracker.objects[3].grp_id);
    EXPECT_FALSE(tracker.objects[3].identity_in_zone);
    EXPECT_FALSE(tracker.instance_grps.contains(3));
    EXPECT_FALSE(tracker.objects[4].land_in_zone);
    EXPECT_FALSE(tracker.objects[4].identity_in_zone);
    EXPECT_EQ(tracker.lands[5], (LandObject{2, 28, 8, false, true}));

    // Built as tapped and then stripped of isTapped: the message is silent about tapping, so the
    // stored state, untapped, must hold. Reading a missing member as false would be just as wrong
    // for a land that is tapped.
    json tapped = land(5, 8, 28, 2, true);
    tapped.erase("isTapped");
    tracker.apply_game_state(diff_state(2, 1, json::array(), {tapped}), false);
    EXPECT_FALSE(tracker.lands[5].tapped);  // no "isTapped": kept

    tracker.apply_game_state(full_state(3, json::array(), json::array()), true);
    EXPECT_TRUE(tracker.objects.empty());
    EXPECT_TRUE(tracker.full_state_seen && tracker.state_chain_intact);
}

TEST(GameState, zone_lists) {
    MatchTracker tracker;
    tracker.my_seat = 1;
    tracker.instance_replacements = {{9, 12}};
    tracker.apply_game_state(
        diff_state(1, 0,
                   {zone(28, "ZoneType_Battlefield", std::nullopt, std::nullopt),
                    zone(31, "ZoneType_Hand", 1, std::nullopt)}),
        false);
    json listed = zone(28, "ZoneType_Battlefield", std::nullopt, std::nullopt);
    // 5 and "6" are read. 7.5 is no integer, and 9 is dropped because it was replaced by 12; it is
    // not turned into 12, since a list that still names the old id is out of date on that point.
    listed["objectInstanceIds"] = json::parse(R"([5,"6",7.5,9])");
    tracker.apply_game_state(diff_state(2, 1, {listed}), false);
    EXPECT_EQ(tracker.zone_instances[28], (Ids{5, 6}));
    EXPECT_EQ(tracker.objects[5].zone_id, 28);

    // A hidden zone sent without a list gets an empty one and its objects lose their zone.
    tracker.apply_game_state(diff_state(3, 2, {zone(35, "ZoneType_Hand", 2, Ids{40})}), false);
    tracker.apply_game_state(
        diff_state(4, 3, {zone(35, "ZoneType_Hand", 2, std::nullopt, "Visibility_Hidden")}), false);
    EXPECT_TRUE(tracker.zone_instances[35].empty());
    EXPECT_TRUE(tracker.zone_listed[35]);
    EXPECT_FALSE(tracker.objects[40].zone_id);

    // A zone of unknown type without a list gets none.
    json unknown = {{"zoneId", 50}, {"visibility", "Visibility_Public"}};
    tracker.apply_game_state(diff_state(5, 4, {unknown}), true);
    EXPECT_FALSE(tracker.zone_listed[50]);
    EXPECT_EQ(tracker.zone_types[50], "ZoneType_Unknown");

    // An object whose zone is 28 joins that list and leaves every other.
    tracker.apply_game_state(diff_state(6, 5, {zone(33, "ZoneType_Graveyard", 1, Ids{77})}), false);
    // The zone list sent in this message is empty, but the object described beside it says it
    // stands in zone 28. The object's own zone wins, so 77 joins that list, and the old entry in
    // graveyard 33 goes.
    tracker.apply_game_state(
        diff_state(7, 6, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{})},
                   {card(77, 3, 28, 1)}),
        false);
    EXPECT_EQ(tracker.zone_instances[28], (Ids{77}));
    EXPECT_TRUE(tracker.zone_instances[33].empty());
}

TEST(GameState, own_library_order) {
    struct Case {
        json ids;
        std::optional<Ids> order;
        std::optional<std::uint64_t> size;
    };
    // In these cases the order is kept only when each entry is a distinct id that can be used,
    // since one doubtful entry makes the positions unreliable. The size still counts what could be
    // read: [3,4,4] gives 3, [3,"a"] gives 1, and [5,6,9] gives 2 because 9 was replaced by 90. An
    // empty list is a known order of no cards, not an unknown one.
    const Case cases[] = {
        {json::parse("[3,4,4]"), std::nullopt, 3},    {json::parse("[3,-1]"), std::nullopt, 2},
        {json::parse(R"([3,"a"])"), std::nullopt, 1}, {json::parse("[5,6,9]"), std::nullopt, 2},
        {json::parse(R"([3,"4"])"), Ids{3, 4}, 2},    {json::array(), Ids{}, 0},
    };
    for (const Case& c : cases) {
        MatchTracker tracker;
        tracker.my_seat = 1;
        tracker.instance_replacements = {{9, 90}};
        json library = zone(32, "ZoneType_Library", 1, std::nullopt);
        library["objectInstanceIds"] = c.ids;
        tracker.apply_game_state(full_state(1, {library}, json::array()), true);
        if (c.order) {
            ASSERT_TRUE(tracker.library_order) << c.ids;
            EXPECT_EQ(tracker.library_order->second, *c.order);
        } else {
            EXPECT_FALSE(tracker.library_order) << c.ids;
        }
        EXPECT_EQ(tracker.library_size, c.size) << c.ids;
    }
}

TEST(GameState, library_order_follows_cards_leaving_it) {
    // Zone 31 is sent once as a hand and once as a command zone, and card 2 moves there from the
    // library. With the hand, 2 is struck from the order and 1, 3 remain. With the command zone
    // the order stays 1, 2, 3, so not just any move out of the library changes it.
    for (const char* destination : {"ZoneType_Hand", "ZoneType_Command"}) {
        MatchTracker tracker;
        tracker.my_seat = 1;
        tracker.apply_game_state(
            full_state(
                1, {zone(32, "ZoneType_Library", 1, Ids{1, 2, 3}), zone(31, destination, 1, Ids{})},
                {card(1, 5, 32, 1), card(2, 5, 32, 1), card(3, 5, 32, 1)}),
            true);
        tracker.apply_game_state(diff_state(2, 1, json::array(), {card(2, 5, 31, 1)}), false);
        ASSERT_TRUE(tracker.library_order);
        EXPECT_EQ(tracker.library_order->second,
                  std::string_view(destination) == "ZoneType_Hand" ? (Ids{1, 3}) : (Ids{1, 2, 3}));
    }
}

TEST(GameState, adventure_faces_and_sideboard) {
    MatchTracker tracker;
    tracker.deck = {{70001, 1}};
    // The face is sent as an object of its own, 101, whose parent is the real card 100. Counting
    // both would show two cards in hand where there is one, so 101 is excluded and left out of the
    // zone's list. The alias kept at 100 lets card id 70002 count as deck card 70001; an unrelated
    // id such as 70003 passes through unchanged.
    json face = card(101, 70002, 31, 1);
    face["type"] = "GameObjectType_Adventure";
    face["parentId"] = 100;
    tracker.apply_game_state(
        diff_state(1, 0, {zone(31, "ZoneType_Hand", 1, Ids{100})}, {card(100, 70001, 31, 1), face}),
        false);
    EXPECT_TRUE(tracker.excluded_instances.contains(101));
    EXPECT_EQ(tracker.grp_aliases[100], (std::pair<std::uint32_t, std::uint32_t>{70001, 70002}));
    EXPECT_EQ(tracker.zone_instances[31], (Ids{100}));
    EXPECT_EQ(tracker.deck_group_id(100, 70002), 70001u);
    EXPECT_EQ(tracker.deck_group_id(100, 70003), 70003u);

    // Instance 12 has no object. The annotation alone says that it left zone 60, a sideboard named
    // in the same message, and that is enough to mark it as a sideboard card.
    json transfer = diff_state(2, 1, {zone(60, "ZoneType_Sideboard", 1, std::nullopt)});
    transfer["annotations"] = {draw_annotation(12, 60, 31)};
    tracker.apply_game_state(transfer, false);
    EXPECT_TRUE(tracker.sideboard_instances.contains(12));
}

TEST(GameState, revealed_copies) {
    MatchTracker tracker;
    const auto reveal = [](const char* type, std::int64_t affector, std::int64_t affected) {
        return json{{"type", {type}}, {"affectorId", affector}, {"affectedIds", {affected}}};
    };
    // Zones 40 and 35 both list 300, the case of a card of the opponent's hand that is shown while
    // it stays there. Of the two annotations, the one naming 301 must not make 301 a revealed
    // copy.
    json state = diff_state(
        1, 0, {zone(40, "ZoneType_Revealed", 2, Ids{300}), zone(35, "ZoneType_Hand", 2, Ids{300})});
    state["annotations"] = {reveal("AnnotationType_RevealedCardCreated", 300, 301),
                            reveal("AnnotationType_RevealedCardCreated", 300, 300)};
    tracker.apply_game_state(state, false);
    EXPECT_EQ(tracker.revealed_created, (std::set<std::int64_t>{300}));
    // The live copy stays in the revealed list although its zone is the hand.
    EXPECT_EQ(tracker.zone_instances[40], (Ids{300}));
    EXPECT_EQ(tracker.zone_instances[35], (Ids{300}));
    EXPECT_TRUE(tracker.is_revealed_view_only(300, 40));

    json deleted = diff_state(2, 1);
    deleted["annotations"] = {reveal("AnnotationType_RevealedCardDeleted", 300, 300)};
    tracker.apply_game_state(deleted, false);
    EXPECT_TRUE(tracker.revealed_created.empty());
    // The deletion moves 300 from the created set to the deleted one and takes it out of the
    // revealed list. The id is remembered as deleted, which is what still marks it as a mere view
    // later.
    EXPECT_EQ(tracker.revealed_deleted, (std::set<std::int64_t>{300}));
    EXPECT_TRUE(tracker.zone_instances[40].empty());
}

// A message without objects or zones skips placing the objects again, unless a zone's kind
// changed since the last placement: here the later entry of zone 60 without a kind leaves it
// unknown while the objects are placed, and the message's cards-seen pass then names it.
TEST(GameState, placement_runs_again_after_a_zone_kind_changes) {
    MatchTracker tracker;
    json first = diff_state(1, 0,
                            json::array({{{"zoneId", 60}, {"type", "ZoneType_Sideboard"}},
                                         {{"zoneId", 60}}}),
                            json::array({card(5, 70001, 60, 1)}));
    first["gameInfo"] = game_info("GameStage_Play");
    tracker.ingest_line(state_line(first));
    ASSERT_EQ(tracker.zone_types[60], "ZoneType_Sideboard");
    EXPECT_EQ(tracker.zone_instances[60], (Ids{5}));
    EXPECT_FALSE(tracker.sideboard_instances.contains(5));

    // Written out instead of built with diff_state, which would add empty zones and gameObjects
    // members: this message has to lack them altogether to reach the case where placing is
    // skipped.
    const json second = {{"type", "GameStateType_Diff"},
                         {"gameStateId", 2},
                         {"prevGameStateId", 1},
                         {"turnInfo", turn(1, "Phase_Main1", "Step_Draw")}};
    tracker.ingest_line(state_line(second));
    EXPECT_TRUE(tracker.sideboard_instances.contains(5));
    EXPECT_EQ(tracker.zone_instances[60], (Ids{5}));
}

// Diffs that move objects by their own zone, rewrite zone lists, delete objects and change ids,
// applied to one tracker as they come and to another whose every diff also names a zone of a
// kind not seen before, which makes it place every object again: the zone lists (ids and
// order), the objects' zones and the sideboard cards must come out the same after each diff.
TEST(GameState, placing_only_the_objects_a_diff_touches_equals_placing_every_object) {
    const auto zones_of = [](const MatchTracker& tracker) {
        std::map<std::int64_t, std::optional<std::int64_t>> placed;
        for (const auto& [id, object] : tracker.objects) placed[id] = object.zone_id;
        return placed;
    };
    constexpr std::array<std::int64_t, 5> k_zones{31, 32, 28, 33, 60};
    json objects = json::array();
    Ids live;
    for (std::int64_t id = 101; id <= 130; ++id) {
        live.push_back(id);
        objects.push_back(card(id, 70001 + static_cast<std::uint32_t>(id % 4),
                               k_zones[static_cast<std::size_t>(id % 3)], 1));
    }
    // These lists contradict the objects' own zones: 101 is listed in the hand, but 101 % 3 is 2,
    // which gives it zone 28, and 102 is listed in the library with zone 31 of its own. Both
    // trackers therefore have placing to do from the first message on.
    json zones = board({101, 104}, {102, 105, 108}, {103});
    zones.push_back(zone(60, "ZoneType_Sideboard", 1, Ids{}));
    const std::string first = state_line(full_state(1, zones, objects));
    MatchTracker touched_only;
    MatchTracker every_object;
    touched_only.ingest_line(first);
    every_object.ingest_line(first);

    // The fixed seed plays the same sort of game on each run, so a failure can be repeated. `pick`
    // takes a remainder instead of using a standard distribution, whose results differ between
    // libraries; std::shuffle below may still differ between them.
    std::mt19937 random(7);
    const auto pick = [&](std::size_t count) {
        return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(count));
    };
    std::int64_t next_id = 1000;
    for (std::int64_t id = 2; id <= 80; ++id) {
        SCOPED_TRACE(id);
        json diff = diff_state(id, id - 1);
        // One to three steps share a message, so a diff can move an object and delete or rename it
        // as well, or list a zone with an object that a later step removes. These mixed messages
        // are the ones where placing only some objects could go wrong.
        const std::size_t steps = 1 + pick(3);
        for (std::size_t step = 0; step < steps && !live.empty(); ++step) {
            const std::size_t at = pick(live.size());
            const std::int64_t object = live[at];
            const std::int64_t zone_id = k_zones[pick(k_zones.size())];
            switch (pick(4)) {
            case 0:  // the object moves, no list names it
                diff["gameObjects"].push_back(card(object, 70001, zone_id, 1));
                break;
            case 1: {  // a zone is listed with some of the live objects, in any order
                Ids listed;
                for (const std::int64_t candidate : live) {
                    if (pick(4) == 0) listed.push_back(candidate);
                }
                std::shuffle(listed.begin(), listed.end(), random);
                const char* type = zone_id == 60 ? "ZoneType_Sideboard"
                                   : zone_id == 28 ? "ZoneType_Battlefield"
                                   : zone_id == 31 ? "ZoneType_Hand"
                                   : zone_id == 32 ? "ZoneType_Library"
                                                   : "ZoneType_Graveyard";
                diff["zones"].push_back(zone(zone_id, type, 1, listed));
                break;
            }
            case 2:  // the object is deleted
                // diff_state does not create this member. Indexing a missing name makes a null,
                // and push_back turns that null into an array, so the member is present only in
                // messages that delete something. The same holds for objectIdChanged below.
                diff["diffDeletedInstanceIds"].push_back(object);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default: {  // the object takes a new id, sometimes described in its new zone
                const std::int64_t renamed = next_id++;
                diff["objectIdChanged"].push_back(
                    {{"oldInstanceId", object}, {"newInstanceId", renamed}});
                if (pick(2) == 0) diff["gameObjects"].push_back(card(renamed, 70002, zone_id, 1));
                live[at] = renamed;
                break;
            }
            }
        }
        touched_only.ingest_line(state_line(diff));
        // Added after the first tracker has read the diff, so only the second one sees it. The
        // zone id 500 + id differs in each round, which makes the zone new every time and forces
        // the full placement; it holds no objects, so the two models should differ in nothing that
        // is compared.
        diff["zones"].push_back({{"zoneId", 500 + id}, {"type", "ZoneType_Limbo"}});
        every_object.ingest_line(state_line(diff));

        ASSERT_EQ(touched_only.zone_instances, every_object.zone_instances);
        ASSERT_EQ(zones_of(touched_only), zones_of(every_object));
        ASSERT_EQ(touched_only.sideboard_instances, every_object.sideboard_instances);
        for (const std::int64_t object : live) {
            const TrackedObject* found = touched_only.objects.find(object);
            // An object can be without a zone when a new list of its zone leaves it out, so it is
            // no error to find none here. The rule checked below applies to zoned objects alone.
            if (found == nullptr || !found->zone_id) continue;
            // A zoned object stands in its own zone's list once.
            const Ids& list = touched_only.zone_instances[*found->zone_id];
            EXPECT_EQ(std::count(list.begin(), list.end(), object), 1) << object;
        }
    }
    // Both saw moves, listings, deletions and renames over the game.
    EXPECT_GT(next_id, 1000);
    EXPECT_LT(live.size(), 30u);
}

// ---- Game-server messages ----

TEST(GameMessages, state_id_chain) {
    MatchTracker tracker = started_game(40);
    EXPECT_TRUE(tracker.state_chain_intact);
    EXPECT_FALSE(tracker.ingest_line(state_line(diff_state(40, 39))));  // repeated id
    // Id 39 lies before the last one, 40. Even a full state is refused then, since it would take
    // the model back to an earlier position.
    EXPECT_FALSE(tracker.ingest_line(state_line(full_state(39, board({}, {}), json::array()))));

    // The diff builds on 41 while the last id is 40, so at least one message is missing. What it
    // says is still applied, because a partly known board is worth showing, but the chain counts
    // as broken and the analytics of this game as incomplete.
    json broken = diff_state(42, 41, json::array(), {card(150, 70002, 28, 1)});
    EXPECT_TRUE(tracker.ingest_line(state_line(broken)));
    EXPECT_FALSE(tracker.state_chain_intact);
    EXPECT_TRUE(tracker.analytics.incomplete);
    EXPECT_TRUE(tracker.objects.contains(150));  // still applied
    EXPECT_EQ(tracker.last_game_state_id, 42);

    // A message without a readable id is applied and leaves the chain alone.
    json unnumbered = diff_state(0, 0, json::array(), {card(151, 70002, 28, 1)});
    unnumbered.erase("gameStateId");
    unnumbered.erase("prevGameStateId");
    EXPECT_TRUE(tracker.ingest_line(state_line(unnumbered)));
    EXPECT_TRUE(tracker.objects.contains(151));
    EXPECT_EQ(tracker.last_game_state_id, 42);

    // A full state restores the chain.
    tracker.ingest_line(state_line(full_state(43, board({101}, {}), {card(101, 70001, 31, 1)})));
    EXPECT_TRUE(tracker.state_chain_intact);

    tracker.mark_continuity_lost();
    EXPECT_FALSE(tracker.state_chain_intact);
    EXPECT_FALSE(tracker.snapshot().zone_tracking_complete);
}

TEST(GameMessages, seats_teams_life_and_cards_seen) {
    MatchTracker tracker;
    json state = full_state(1, board({101}, {}, {}, {201}),
                            {card(101, 70001, 31, 1), card(201, 80001, 37, 2)});
    state["players"] =
        json::parse(R"([{"systemSeatNumber":1,"teamId":1,"controllerSeatId":1,"lifeTotal":20},)"
                    R"({"systemSeatNumber":2,"teamId":2,"controllerSeatId":2,"lifeTotal":17}])");
    // With the seats {2, 1} the player is seat 2, not the lower number, and the team is taken from
    // the entry of that seat. The next message names seat 1 alone and must not change a seat that
    // is already known.
    tracker.ingest_line(state_line(state, {2, 1}));
    EXPECT_EQ(tracker.my_seat, 2);
    EXPECT_EQ(tracker.my_team, 2);
    tracker.ingest_line(state_line(diff_state(2, 1), {1}));
    EXPECT_EQ(tracker.my_seat, 2);
    EXPECT_EQ(tracker.life_totals, (std::map<std::int64_t, std::int64_t>{{1, 20}, {2, 17}}));
    EXPECT_TRUE(tracker.drawn.empty());  // seat 1's hand is not the player's

    // Without seats the owner of the first hand with a known card becomes the own seat.
    MatchTracker unseated;
    // The same state without seats: hand 31 belongs to seat 1 and holds a known card, so seat 1
    // becomes the player. The same cards now count the other way round, 70001 as drawn by the
    // player and 80001 as seen from the opponent.
    unseated.ingest_line(state_line(state, json::array()));
    EXPECT_EQ(unseated.my_seat, 1);
    EXPECT_EQ(unseated.drawn, (Cards{70001}));
    EXPECT_EQ(unseated.opp_cards, (Cards{80001}));

    // A hand card first listed without a card id never enters `drawn`.
    unseated.ingest_line(
        state_line(diff_state(2, 1, {zone(31, "ZoneType_Hand", 1, Ids{101, 102})}, json::array())));
    unseated.ingest_line(state_line(diff_state(3, 2, json::array(), {card(102, 70002, 31, 1)})));
    EXPECT_EQ(unseated.drawn, (Cards{70001}));
}

TEST(GameMessages, lands_taps_and_pruning) {
    MatchTracker tracker = started_game();
    tracker.ingest_line(
        state_line(diff_state(2, 1, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{103, 301})},
                              {land(103, 70010, 28, 1), land(301, 80010, 28, 2)})));
    // The message describes no object; the annotation alone taps two lands of different owners.
    // The tap has to reach the land table that the snapshot reads.
    json taps = diff_state(3, 2);
    taps["annotations"] = json::parse(
        R"([{"type":["AnnotationType_TappedUntappedPermanent"],"affectedIds":[103,301],)"
        R"("details":[{"key":"tapped","valueInt32":[1]}]}])");
    tracker.ingest_line(state_line(taps));
    EXPECT_TRUE(tracker.lands[103].tapped && tracker.lands[301].tapped);
    EXPECT_EQ(tracker.snapshot().opponent_lands_in_play,
              (std::vector<BattlefieldLand>{{80010, true}}));

    // The same instance is now described as a creature, so it has to leave the land table;
    // otherwise a permanent that stopped being a land would still be shown among the lands in
    // play.
    json not_land = card(301, 80010, 28, 2);
    tracker.ingest_line(state_line(diff_state(4, 3, json::array(), {not_land})));
    EXPECT_FALSE(tracker.lands.contains(301));
}

TEST(GameMessages, gameplay_context) {
    MatchTracker tracker = started_game();
    tracker.ingest_line(
        state_line(diff_state(2, 1, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{301, 302})},
                              {land(301, 80010, 28, 2, true), land(302, 80011, 28, 2)})));
    const gameplay::GameplayContext context = tracker.gameplay_context();
    EXPECT_EQ(context.own_seat, 1);
    EXPECT_EQ(context.zones.at(28), "battlefield");
    // The shared battlefield has no entry among the owners, so a reader of the context must look
    // the zone up and not expect an empty value there.
    EXPECT_EQ(context.zone_owners.count(28), 0u);
    EXPECT_EQ(context.zone_owners.at(35), 2);
    // Untapped lands come first, which puts 80011 before 80010 although its card id is higher. The
    // list holds the opponent's lands here; the own land 103 is still in hand.
    EXPECT_EQ(context.lands, (std::vector<BattlefieldLand>{{80011, false}, {80010, true}}));
    EXPECT_TRUE(context.land_coverage_complete);
    // Own hidden library cards are in the context; the opponent's public lands too.
    std::set<std::int64_t> instances;
    for (const auto& object : context.objects) instances.insert(object.instance_id);
    EXPECT_EQ(instances, (std::set<std::int64_t>{101, 102, 103, 104, 105, 301, 302}));
    EXPECT_EQ(tracker.gameplay_snapshot().signals.size(), 2u);
}

// One context refreshed after every message equals a context built new: a zone that changes
// its kind or gains an owner, objects that leave, and a full state with fewer zones.
TEST(GameMessages, a_refreshed_gameplay_context_equals_one_built_new) {
    MatchTracker tracker = started_game();
    gameplay::GameplayContext kept;
    tracker.fill_gameplay_context(kept);
    EXPECT_EQ(kept, tracker.gameplay_context());
    // Each step leaves something in the kept context that has to be overwritten or removed: 28
    // changes from battlefield to exile, gains owner 2, then changes to owner 1 and loses 302. The
    // last full state names zone 31 alone, so entries of the other zones must go. Values left
    // behind would make the kept context differ from a new one.
    const json steps[] = {
        diff_state(2, 1, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{301, 302})},
                   {land(301, 80010, 28, 2, true), land(302, 80011, 28, 2)}),
        diff_state(3, 2, {zone(28, "ZoneType_Exile", std::nullopt, Ids{301, 302})}),
        diff_state(4, 3, {zone(28, "ZoneType_Exile", 2, Ids{301, 302})}),
        diff_state(5, 4, {zone(28, "ZoneType_Exile", 1, Ids{301})}),
        full_state(6, {zone(31, "ZoneType_Hand", 1, Ids{101})}, {card(101, 70001, 31, 1)}),
    };
    for (const json& step : steps) {
        tracker.ingest_line(state_line(step));
        tracker.fill_gameplay_context(kept);
        EXPECT_EQ(kept, tracker.gameplay_context()) << step.dump();
    }
}

// The tracker's own context holds only the objects a message's annotations name; the events
// and signals made over it equal those made over a context of every object: taps of lands
// listed after an id of no object, moves of own and opponent cards, a shuffle, a turn.
TEST(GameMessages, gameplay_over_the_named_objects_equals_gameplay_over_every_object) {
    MatchTracker tracker = started_game();
    // Copied after the start, so both gameplay trackers have the same history and differ only in
    // the context they are given from here on.
    gameplay::GameplayTracker reference = tracker.gameplay;
    const auto tap = [](Ids affected) {
        return json{{"id", 950},
                    {"type", {"AnnotationType_TappedUntappedPermanent"}},
                    {"affectedIds", affected},
                    {"details", {{{"key", "tapped"}, {"valueInt32", {1}}}}}};
    };
    json played = diff_state(
        2, 1,
        {zone(31, "ZoneType_Hand", 1, Ids{101, 102}),
         zone(28, "ZoneType_Battlefield", std::nullopt, Ids{301, 302, 103}, "Visibility_Public")},
        {land(301, 80010, 28, 2), land(302, 80011, 28, 2), land(103, 70010, 28, 1)});
    played["annotations"] = {draw_annotation(103, 31, 28)};
    played["turnInfo"] = turn(1, "Phase_Main1", "Step_None");
    json tapped = diff_state(3, 2, json::array(),
                             {land(301, 80010, 28, 2, true), land(302, 80011, 28, 2, true)});
    // 999 belongs to no object and stands first. Gathering the named objects has to pass over it
    // and still find the two lands behind it.
    tapped["annotations"] = {tap({999, 301, 302})};
    json moved = diff_state(
        4, 3,
        {zone(37, "ZoneType_Graveyard", 2, Ids{301}, "Visibility_Public"),
         zone(28, "ZoneType_Battlefield", std::nullopt, Ids{302, 103}, "Visibility_Public")},
        {card(301, 80010, 37, 2)});
    moved["annotations"] = {draw_annotation(301, 28, 37), draw_annotation(102, 31, 33),
                            {{"type", {"AnnotationType_Shuffle"}}, {"affectorId", 2}}};
    for (const json& step : {played, tapped, moved}) {
        // The tracker reads the step first, so that gameplay_context, built new for the reference,
        // already contains the objects and zones of this step, as the tracker's own context did
        // when it read the message.
        tracker.ingest_line(state_line(step));
        reference.ingest_gsm(step, tracker.gameplay_context());
        EXPECT_EQ(tracker.gameplay_snapshot(), reference.snapshot()) << step.dump();
    }
    std::multiset<std::string> kinds;
    for (const auto& event : tracker.gameplay_snapshot().events) kinds.insert(event.kind);
    // Two taps, one for each land; the id without an object makes none. Three transfers, of 103,
    // 301 and 102, and one shuffle. Without these counts two trackers that both saw nothing would
    // also agree.
    EXPECT_EQ(kinds.count("land_tap"), 2u);
    EXPECT_EQ(kinds.count("zone_transfer"), 3u);
    EXPECT_EQ(kinds.count("shuffle"), 1u);
}

// The opening-hand moment of `started_game`, with a draw of 104 in the same message.
json upkeep_with_draw(json hand_objects = json::array()) {
    json objects = {card(104, 70001, 31, 1)};
    for (const json& o : hand_objects) objects.push_back(o);
    // The hand is listed with four cards although the opening hand had three. 104 arrives by a
    // draw in the same message, so the annotation below is the one sign that it does not belong to
    // the opening hand.
    json state = diff_state(2, 1, {zone(31, "ZoneType_Hand", 1, Ids{101, 102, 103, 104})}, objects);
    state["gameInfo"] = game_info("GameStage_Play");
    state["turnInfo"] = turn(1, "Phase_Beginning", "Step_Upkeep");
    state["annotations"] = {draw_annotation(104)};
    return state;
}

TEST(GameMessages, opening_hand_and_draws) {
    MatchTracker tracker = started_game();
    tracker.ingest_line(state_line(upkeep_with_draw()));
    EXPECT_TRUE(tracker.analytics.start_seen && tracker.analytics.opening_captured);
    EXPECT_FALSE(tracker.analytics.incomplete);
    // Of the four cards in hand, 104 is left out because its draw is in this message, and the
    // other three are given in ascending order. 104 is the first entry of the drawn cards instead.
    EXPECT_EQ(tracker.analytics.opening_hand, (Cards{70001, 70002, 70010}));
    EXPECT_EQ(tracker.analytics.drawn_cards, (Cards{70001}));

    // A later draw of the card again (same instance) is counted once; a new one is added.
    json next = diff_state(3, 2, {zone(31, "ZoneType_Hand", 1, Ids{101, 102, 103, 104, 105})},
                           {card(105, 70010, 31, 1)});
    next["gameInfo"] = game_info("GameStage_Play");
    // Instance 104 is named as drawn again. Draws are remembered by instance, so its card 70001 is
    // not added a second time, while 105 is new and adds 70010.
    next["annotations"] = {draw_annotation(104), draw_annotation(105)};
    tracker.ingest_line(state_line(next));
    EXPECT_EQ(tracker.analytics.drawn_cards, (Cards{70001, 70010}));
}

TEST(GameMessages, uncertain_opening_hands) {
    json face_down = card(102, 70002, 31, 1);
    face_down["faceDown"] = true;
    json token = card(102, 70002, 31, 1);
    token["type"] = "GameObjectType_Token";
    // Each spoiler replaces card 102 by one that cannot be trusted as a deck card: face down, a
    // token, or an id the deck does not contain. The whole hand is then given up and marked
    // incomplete, because two known cards out of three would look like a real hand of two.
    for (const json& spoiler : {face_down, token, card(102, 99999, 31, 1)}) {
        MatchTracker tracker = started_game();
        tracker.ingest_line(state_line(upkeep_with_draw({spoiler})));
        EXPECT_TRUE(tracker.analytics.opening_moment_seen);
        EXPECT_TRUE(tracker.analytics.opening_hand.empty()) << spoiler;
        EXPECT_TRUE(tracker.analytics.incomplete) << spoiler;
    }
    // Without the start of the game seen the hand is not trusted either.
    MatchTracker late = started_game();
    // Cleared by hand to stand for a tracker that joined late. The hand at the first upkeep may
    // then not be the opening hand, so nothing is captured.
    late.analytics.start_seen = false;
    late.ingest_line(state_line(upkeep_with_draw()));
    EXPECT_TRUE(late.analytics.incomplete);
    EXPECT_FALSE(late.analytics.opening_captured);
}

TEST(GameMessages, outcomes) {
    const auto outcome_of = [](const char* results) {
        MatchTracker tracker = started_game();
        // The states here have no players, so the team has to be set by hand; winningTeamId is
        // compared with it to tell a win from a loss.
        tracker.my_team = 1;
        json over = diff_state(2, 1);
        over["gameInfo"] = game_info("GameStage_GameOver");
        over["gameInfo"]["results"] = json::parse(results);
        tracker.ingest_line(state_line(over));
        return tracker.analytics.outcome;
    };
    using replay::GameOutcome;
    EXPECT_EQ(outcome_of(R"([{"scope":"MatchScope_Game","winningTeamId":1}])"), GameOutcome::Win);
    EXPECT_EQ(outcome_of(R"([{"scope":"MatchScope_Game","winningTeamId":"2","gameNumber":1}])"),
              GameOutcome::Loss);
    // A result that says it is a draw wins over the winning team named beside it; without that
    // order this game would count as a win.
    EXPECT_EQ(
        outcome_of(R"([{"scope":"MatchScope_Game","result":"ResultType_Draw","winningTeamId":1}])"),
        GameOutcome::Draw);
    // Two results for the same game name different winners. Neither is preferred, so the outcome
    // stays unknown.
    EXPECT_EQ(outcome_of(R"([{"scope":"MatchScope_Game","winningTeamId":1},)"
                         R"({"scope":"MatchScope_Game","winningTeamId":2}])"),
              std::nullopt);
    // A result for the whole match says nothing certain about this game, and the second one
    // belongs to another match. With neither usable the outcome stays unknown.
    EXPECT_EQ(outcome_of(R"([{"scope":"MatchScope_Match","winningTeamId":1},)"
                         R"({"scope":"MatchScope_Game","matchID":"other","winningTeamId":1}])"),
              std::nullopt);
}

TEST(GameMessages, empty_event_changes_nothing) {
    MatchTracker tracker;
    EXPECT_FALSE(
        tracker.ingest_gre(json::parse(R"({"greToClientEvent":{"greToClientMessages":[]}})")));
    EXPECT_FALSE(
        tracker.ingest_gre(json::parse(R"({"greToClientEvent":{"greToClientMessages":{}}})")));
    // The word gameStateMessage is in the line, but as a value, not as a member. A quick search of
    // the text finds it, and only the parsed message shows that there is no state to process.
    EXPECT_FALSE(tracker.ingest_line(
        R"(greToClientEvent {"greToClientEvent":{"greToClientMessages":[{"x":"gameStateMessage"}]}})"));
    EXPECT_EQ(tracker.gameplay_snapshot().game_epoch, 0u);
}

// ---- Deck snapshot ----

TEST(DeckSnapshot, fresh_tracker) {
    const DeckState state = MatchTracker().snapshot();
    EXPECT_EQ(state, DeckState{});
}

TEST(DeckSnapshot, live_game) {
    MatchTracker tracker = started_game();
    tracker.ingest_line(state_line(
        diff_state(2, 1, {zone(28, "ZoneType_Battlefield", std::nullopt, Ids{106, 107, 108, 301})},
                   {land(106, 70010, 28, 1), land(107, 70003, 28, 1, true),
                    land(108, 70002, 28, 1, true), land(301, 80010, 28, 2)})));
    tracker.drawn = {1, 2, 3};
    const DeckState state = tracker.snapshot();
    // Draws are stored oldest first and shown newest first.
    EXPECT_EQ(state.drawn, (Cards{3, 2, 1}));
    // Untapped first, then by card id.
    EXPECT_EQ(state.lands_in_play,
              (std::vector<BattlefieldLand>{{70010, false}, {70002, true}, {70003, true}}));
    // 102 is in hand too and shares card 70002 with land 108, yet it is not among the lands in
    // hand: 102 itself was described as a creature. land_ids below, in contrast, collects card ids
    // of lands from both seats, in hand or in play.
    EXPECT_EQ(state.lands_in_hand, (Cards{70010}));
    EXPECT_EQ(state.land_ids, (Cards{70002, 70003, 70010, 80010}));

    std::vector<std::string> names;
    for (const CardZoneState& zone : state.zones) names.push_back(zone.zone);
    EXPECT_EQ(names, (std::vector<std::string>{"battlefield", "hand", "library"}));
    const CardZoneState& library = state.zones[2];
    EXPECT_EQ(library.cards, (std::vector<ZoneCard>{{std::nullopt, 2, false}}));
    EXPECT_EQ(library.count, 2u);
    EXPECT_FALSE(library.complete);
    EXPECT_TRUE(state.zones[1].complete);
    EXPECT_EQ(state.zones[1].count, 3u);
    ASSERT_EQ(state.opp_public_zones.size(), 1u);
    EXPECT_EQ(state.opp_public_zones[0].cards, (std::vector<ZoneCard>{{80010, 1, false}}));

    // Deck minus seen: 70010 is in hand and on the battlefield, the deck holds two.
    EXPECT_EQ(state.remaining, (CardCounts{{70001, 1}, {70002, 0}, {70010, 0}}));
    EXPECT_FALSE(state.zone_tracking_complete);
    EXPECT_FALSE(state.remaining_counts_exact);  // library of 2 against 1 remaining
}

TEST(DeckSnapshot, zone_tables) {
    MatchTracker tracker = started_game();
    // 302 and 303 stand in a public zone, but the one is face down and the other private. They
    // still count as cards of the graveyard, listed without a card id, so the total stays right
    // and their identity does not appear.
    json hidden_face = card(302, 80002, 37, 2);
    hidden_face["faceDown"] = true;
    json private_card = card(303, 80003, 37, 2, "Visibility_Private");
    json sideboard = card(110, 70001, 60, 1);
    tracker.ingest_line(state_line(diff_state(
        2, 1,
        {zone(37, "ZoneType_Graveyard", 2, Ids{301, 302, 303, 301}),
         zone(60, "ZoneType_Sideboard", 1, Ids{110}), zone(35, "ZoneType_Hand", 2, Ids{304})},
        {card(301, 80001, 37, 2), hidden_face, private_card, sideboard,
         card(304, 80004, 35, 2, "Visibility_Hidden")})));
    const DeckState state = tracker.snapshot();
    ASSERT_EQ(state.opp_public_zones.size(), 1u);  // the hidden hand is never shown
    const CardZoneState& graveyard = state.opp_public_zones[0];
    EXPECT_EQ(graveyard.zone, "graveyard");
    EXPECT_EQ(graveyard.cards,
              (std::vector<ZoneCard>{{std::nullopt, 2, false}, {80001, 1, false}}));
    EXPECT_EQ(graveyard.count, 3u);  // 301 listed twice counts once
    const auto unknown = std::find_if(state.zones.begin(), state.zones.end(),
                                      [](const CardZoneState& z) { return z.zone == "unknown"; });
    ASSERT_NE(unknown, state.zones.end());
    EXPECT_EQ(unknown->cards, (std::vector<ZoneCard>{{70001, 1, false}}));
    // The sideboard card is no deck card seen outside the library.
    EXPECT_EQ(state.remaining.at(70001), 1u);
}

TEST(DeckSnapshot, too_many_copies_seen) {
    MatchTracker tracker = started_game();
    // With 102 in hand, three copies of 70002 are now seen against one in the deck. The count is
    // unsigned, so it has to stop at 0 instead of wrapping to a huge number, and the surplus means
    // that the counts are not exact.
    tracker.ingest_line(
        state_line(diff_state(2, 1, {zone(33, "ZoneType_Graveyard", 1, Ids{108, 109})},
                              {card(108, 70002, 33, 1), card(109, 70002, 33, 1)})));
    const DeckState state = tracker.snapshot();
    EXPECT_EQ(state.remaining.at(70002), 0u);
    EXPECT_FALSE(state.remaining_counts_exact);
}

// Own cards outside the deck, below, between and above its card ids, take nothing off the
// remaining counts; each deck card seen takes one copy off its own count alone.
TEST(DeckSnapshot, cards_outside_the_deck_leave_the_remaining_counts) {
    MatchTracker tracker = started_game();
    tracker.ingest_line(state_line(diff_state(
        2, 1, {zone(33, "ZoneType_Graveyard", 1, Ids{110, 111, 112, 113})},
        {card(110, 60000, 33, 1), card(111, 70010, 33, 1), card(112, 70005, 33, 1),
         card(113, 90000, 33, 1)})));
    const DeckState state = tracker.snapshot();
    // 70001: two in the deck, one in hand; 70002: its one copy in hand; 70010: one in hand,
    // one in the graveyard.
    EXPECT_EQ(state.remaining, (CardCounts{{70001, 1}, {70002, 0}, {70010, 0}}));
    EXPECT_FALSE(state.remaining_counts_exact);  // cards outside the deck were seen
}

// Small instance and zone ids are looked up through tables, others by search: the same game
// under ids past the tables or below zero gives the same snapshot, and each instance set
// (excluded, sideboard, revealed copies created and deleted) leaves its mark on it.
TEST(DeckSnapshot, same_snapshot_for_any_ids) {
    // Shifts instance and zone ids alike and leaves the card ids alone. A snapshot shows card ids
    // and zone names but no instance or zone ids, so two shifts have to give equal snapshots,
    // however the ids are looked up.
    const auto snapshot_of = [](std::int64_t shift) {
        MatchTracker tracker;
        tracker.my_seat = 1;
        tracker.in_game = tracker.full_state_seen = tracker.state_chain_intact = true;
        tracker.deck = {{70001, 2}, {70002, 1}};
        tracker.library_size = 1;
        const auto add_zone = [&](std::int64_t id, const char* type, Ids ids) {
            for (std::int64_t& instance : ids) instance += shift;
            tracker.zone_types[id + shift] = type;
            tracker.zone_owners[id + shift] = 1;
            tracker.zone_listed[id + shift] = true;
            tracker.zone_instances[id + shift] = ids;
        };
        const auto add_card = [&](std::int64_t id, std::optional<std::uint32_t> grp,
                                  std::int64_t zone_id) {
            TrackedObject object;
            object.owner_seat = object.controller_seat = 1;
            object.zone_id = zone_id + shift;
            object.object_type = "GameObjectType_Card";
            object.visibility = "Visibility_Public";
            object.grp_id = grp;
            tracker.objects[id + shift] = object;
        };
        add_zone(31, "ZoneType_Hand", {101, 102, 105});
        add_zone(32, "ZoneType_Library", {104});
        add_zone(33, "ZoneType_Graveyard", {103});
        add_zone(40, "ZoneType_Revealed", {300, 301, 302});
        add_card(101, 70001, 31);
        add_card(102, 70002, 31);
        add_card(105, 70001, 31);
        add_card(104, std::nullopt, 32);
        add_card(103, 70001, 33);
        add_card(300, 70001, 40);
        add_card(301, 70001, 40);
        add_card(302, 80003, 40);
        tracker.excluded_instances = {105 + shift};
        tracker.sideboard_instances = {103 + shift};
        tracker.revealed_deleted = {300 + shift};
        tracker.revealed_created = {301 + shift};
        return tracker.snapshot();
    };
    const DeckState small = snapshot_of(0);
    // Only 101 and 102 count as seen: 105 is excluded, 103 a sideboard card, 300 and 301
    // revealed copies; the unidentified library leaves the counts to the cards seen.
    EXPECT_EQ(small.remaining, (CardCounts{{70001, 1}, {70002, 0}}));
    // The hand shows two cards because 105 is excluded. The revealed zone has no name of its own
    // and appears as "unknown", with 80003 alone: 300 and 301 are revealed copies and leave no
    // card there. The sideboard mark on 103 keeps it out of the cards seen, but not out of the
    // graveyard it stands in.
    const std::vector<CardZoneState> zones = {
        {"graveyard", {{70001, 1, false}}, 1, true},
        {"hand", {{70001, 1, false}, {70002, 1, false}}, 2, true},
        {"library", {{std::nullopt, 1, false}}, 1, false},
        {"unknown", {{80003, 1, false}}, 1, true}};
    EXPECT_EQ(small.zones, zones);
    // 1 << 20 moves the ids past a million, and -1000 makes them all negative, since the highest
    // id used is 302.
    for (const std::int64_t shift : {std::int64_t{1} << 20, std::int64_t{-1000}}) {
        EXPECT_EQ(snapshot_of(shift), small) << shift;
    }
}

// The snapshot built on a thread of its own, whose scratch holds nothing of earlier snapshots.
DeckState snapshot_on_new_thread(const MatchTracker& tracker) {
    DeckState state;
    // join waits for the thread to end, so `state` is complete before it is returned, and the
    // objects captured by reference outlive their use.
    std::thread([&] { state = tracker.snapshot(); }).join();
    return state;
}

// A game of random moves between both seats' zones, listings, deletions, renames, reveals,
// taps, life changes and now and then a full state. At every message, the snapshot built on
// this thread right after the one of the message before (which may reuse what that one built)
// is the snapshot built from nothing.
TEST(DeckSnapshot, a_snapshot_after_another_equals_one_built_from_nothing) {
    constexpr std::array<std::int64_t, 9> k_zones{31, 32, 28, 33, 60, 35, 36, 37, 40};
    const auto zone_type = [](std::int64_t zone_id) {
        switch (zone_id) {
        case 31:
        case 35:
            return "ZoneType_Hand";
        case 32:
        case 36:
            return "ZoneType_Library";
        case 28:
            return "ZoneType_Battlefield";
        case 60:
            return "ZoneType_Sideboard";
        case 40:
            return "ZoneType_Revealed";
        default:
            return "ZoneType_Graveyard";
        }
    };
    const auto zone_owner = [](std::int64_t zone_id) -> std::optional<std::int64_t> {
        // Zones 28 and 40 are shared and get no owner. 35 to 37 belong to the opponent, and the
        // rest, sideboard 60 included, to seat 1.
        if (zone_id == 28 || zone_id == 40) return std::nullopt;
        return zone_id >= 35 && zone_id <= 37 ? 2 : 1;
    };
    std::size_t zones_kept_as_others_changed = 0;
    for (const std::uint32_t seed : {3u, 11u, 29u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t count) {
            return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(count));
        };
        const auto object = [&](std::int64_t id, std::int64_t zone_id) {
            // The owner follows from the id alone. Ids given at renames start at 1000, so a
            // renamed card of seat 1 belongs to the opponent when it is described again; a rename
            // can therefore change whose card it is.
            const std::int64_t owner = id >= 300 ? 2 : 1;
            const std::uint32_t grp =
                (owner == 1 ? 70001 : 80001) + static_cast<std::uint32_t>(id % 5);
            const char* shown = pick(3) == 0 ? "Visibility_Private" : "Visibility_Public";
            json o = id % 5 == 4 ? land(id, grp, zone_id, owner, pick(2) == 0)
                                 : card(id, pick(6) == 0 ? std::nullopt : std::optional(grp),
                                        zone_id, owner, shown);
            if (pick(8) == 0) o["faceDown"] = true;
            if (pick(10) == 0) o["type"] = "GameObjectType_Token";
            return o;
        };
        MatchTracker tracker;
        tracker.ingest_line(deck_line({70001, 70001, 70002, 70003, 70004, 70004, 70005}));
        Ids live;
        json objects = json::array();
        for (std::int64_t id = 101; id <= 118; ++id) {
            live.push_back(id);
            objects.push_back(object(id, id < 108 ? 31 : 32));
        }
        for (std::int64_t id = 301; id <= 308; ++id) {
            live.push_back(id);
            objects.push_back(object(id, id < 305 ? 35 : 37));
        }
        // Built from the starting objects, whatever was deleted, moved or renamed since. A full
        // state in the middle of the game therefore brings back old ids, while `live` keeps the
        // current ones, and later diffs may name objects that the model no longer has.
        const auto full = [&](std::int64_t id) {
            json zones = json::array();
            for (const std::int64_t zone_id : k_zones) {
                Ids listed;
                for (const json& o : objects) {
                    if (o["zoneId"] == zone_id) {
                        listed.push_back(o["instanceId"].get<std::int64_t>());
                    }
                }
                zones.push_back(zone(zone_id, zone_type(zone_id), zone_owner(zone_id), listed));
            }
            return full_state(id, zones, objects);
        };
        tracker.ingest_line(state_line(full(1)));
        std::optional<DeckState> before;
        std::int64_t next_id = 1000;
        for (std::int64_t id = 2; id <= 120; ++id) {
            SCOPED_TRACE(id);
            json diff = diff_state(id, id - 1);
            if (pick(25) == 0) {
                diff = full(id);
            } else {
                // Zero, one or two steps. A message with no step has nothing but empty lists,
                // which is the case where a snapshot can take over most of the one before it.
                const std::size_t steps = pick(3);
                for (std::size_t step = 0; step < steps && !live.empty(); ++step) {
                    const std::size_t at = pick(live.size());
                    const std::int64_t moved = live[at];
                    const std::int64_t zone_id = k_zones[pick(k_zones.size())];
                    switch (pick(7)) {
                    case 0:  // moves, no list names it
                        diff["gameObjects"].push_back(object(moved, zone_id));
                        break;
                    case 1: {  // a zone listed with some of the live objects
                        Ids listed;
                        for (const std::int64_t candidate : live) {
                            if (pick(4) == 0) listed.push_back(candidate);
                        }
                        diff["zones"].push_back(
                            zone(zone_id, zone_type(zone_id), zone_owner(zone_id), listed));
                        break;
                    }
                    case 2:  // deleted
                        diff["diffDeletedInstanceIds"].push_back(moved);
                        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    case 3: {  // a new id, sometimes described in its new zone
                        const std::int64_t renamed = next_id++;
                        diff["objectIdChanged"].push_back(
                            {{"oldInstanceId", moved}, {"newInstanceId", renamed}});
                        if (pick(2) == 0) {
                            diff["gameObjects"].push_back(object(renamed, zone_id));
                        }
                        live[at] = renamed;
                        break;
                    }
                    case 4:  // life totals
                        diff["players"] = {{{"systemSeatNumber", 1},
                                            {"controllerSeatId", 1},
                                            {"lifeTotal", 20 - static_cast<int>(pick(5))}},
                                           {{"systemSeatNumber", 2},
                                            {"controllerSeatId", 2},
                                            {"lifeTotal", 20 - static_cast<int>(pick(5))}}};
                        break;
                    // Takes two of the seven numbers, 5 and 6, so describing an object again in
                    // place is the most frequent step. The object may be missing from the model
                    // after a full state, or have no zone, and then the step adds nothing.
                    default: {  // described again where it stands (taps, visibility, identity)
                        const TrackedObject* found = tracker.objects.find(moved);
                        if (found != nullptr && found->zone_id) {
                            diff["gameObjects"].push_back(object(moved, *found->zone_id));
                        }
                        break;
                    }
                    }
                }
            }
            tracker.ingest_line(state_line(diff));
            // This snapshot has to come from the test's own thread, which also built the one of
            // the message before; that is the path that may reuse earlier work. The second
            // snapshot, on a new thread, is the measure.
            const DeckState after = tracker.snapshot();
            ASSERT_EQ(after, snapshot_on_new_thread(tracker));
            // Counts the frames in which something changed but the zones did not. These show
            // whether zones taken over from the last snapshot go together with new values in the
            // other fields.
            if (before && before->zones == after.zones && !(*before == after)) {
                ++zones_kept_as_others_changed;
            }
            before = after;
        }
    }
    // The games had frames whose zones stayed while other fields changed.
    EXPECT_GT(zones_kept_as_others_changed, 10u);

    // The recorded sample game, message by message.
    const std::filesystem::path sample = TAVO_SOURCE_DIR "/testdata/sample-game.log";
    std::ifstream in(sample);
    ASSERT_TRUE(in);
    MatchTracker tracker;
    std::size_t sample_changes = 0;
    for (std::string line; std::getline(in, line);) {
        // Lines that report no change are skipped, so the snapshots compared are those after lines
        // that may have changed what is shown. The count at the end makes sure that the sample
        // really had some.
        if (!tracker.ingest_line(line)) continue;
        ASSERT_EQ(tracker.snapshot(), snapshot_on_new_thread(tracker)) << line.substr(0, 80);
        ++sample_changes;
    }
    EXPECT_GE(sample_changes, 5u);
}

// Every input of the snapshot, changed alone between two snapshots on this thread: the second
// shows the change, as the snapshot built from nothing does.
TEST(DeckSnapshot, each_input_changed_alone_shows_in_the_next_snapshot) {
    // The counts are exact by the cards seen outside the hidden library (one 70001 only
    // revealed): 70001 and 70010 are left, one each, for a library of two.
    const auto base = [] {
        MatchTracker tracker;
        tracker.ingest_line(deck_line({70001, 70001, 70001, 70002, 70010, 70010}));
        // 150 is listed with no object: a card of the graveyard's owner.
        json zones = board({101, 102}, {104, 105}, {106, 303}, {302, 150});
        zones.push_back(zone(40, "ZoneType_Revealed", std::nullopt, Ids{120}, "Visibility_Public"));
        json objects = {card(101, 70001, 31, 1),
                        card(102, 70002, 31, 1),
                        card(104, std::nullopt, 32, 1, "Visibility_Hidden"),
                        card(105, std::nullopt, 32, 1, "Visibility_Hidden"),
                        land(106, 70010, 28, 1),
                        card(302, 80020, 37, 2),
                        land(303, 80030, 28, 2),
                        card(120, 70001, 40, 1)};
        tracker.ingest_line(state_line(full_state(1, zones, objects)));
        TrackedObject outside;  // an own card of no zone, never zoned
        outside.owner_seat = 1;
        outside.object_type = "GameObjectType_Card";
        outside.grp_id = 70001;
        tracker.objects[110] = outside;
        // Listing 150 in the graveyard made an object for it. Erasing that object leaves an id
        // that stands in a list alone, whose owner can be known only through the zone.
        tracker.objects.erase(150);
        return tracker;
    };
    {
        const DeckState state = base().snapshot();
        // 1 + 0 + 1 cards are left, which is the library's size of 2, so the base state is exact.
        // An edit that changes a count, the size or what was seen can then also show in
        // remaining_counts_exact.
        ASSERT_TRUE(state.remaining_counts_exact) << to_json_value(state).dump();
        ASSERT_EQ(state.remaining, (CardCounts{{70001, 1}, {70002, 0}, {70010, 1}}));
    }
    using Edit = std::pair<const char*, std::function<void(MatchTracker&)>>;
    const std::vector<Edit> edits = {
        {"seat", [](MatchTracker& t) { t.my_seat = 2; }},
        {"library size", [](MatchTracker& t) { t.library_size = 3; }},
        {"chain", [](MatchTracker& t) { t.state_chain_intact = false; }},
        {"full state", [](MatchTracker& t) { t.full_state_seen = false; }},
        {"deck",
         [](MatchTracker& t) {
             t.deck = {{70001, 4}, {70002, 1}, {70010, 2}};
         }},
        {"list", [](MatchTracker& t) { t.zone_instances[31].push_back(104); }},
        {"list moved",
         [](MatchTracker& t) {
             // The list itself stays the same and only moves to zone 34, which has no kind or
             // owner recorded. A check that looked at the ids in the lists but not at their zone
             // would miss it.
             t.zone_instances[34] = t.zone_instances[31];
             t.zone_instances.erase(31);
         }},
        {"grp", [](MatchTracker& t) { t.objects[101].grp_id = 70002; }},
        {"owner", [](MatchTracker& t) { t.objects[102].owner_seat = 2; }},
        {"object zone", [](MatchTracker& t) { t.objects[102].zone_id = 32; }},
        {"no zone", [](MatchTracker& t) { t.objects[102].zone_id.reset(); }},
        {"land zone", [](MatchTracker& t) { t.objects[303].zone_id = 35; }},
        {"token", [](MatchTracker& t) { t.objects[101].is_token = true; }},
        {"ability", [](MatchTracker& t) { t.objects[101].is_ability = true; }},
        {"face down", [](MatchTracker& t) { t.objects[302].face_down = true; }},
        {"visibility", [](MatchTracker& t) { t.objects[302].visibility = "Visibility_Private"; }},
        {"object type",
         [](MatchTracker& t) { t.objects[110].object_type = "GameObjectType_Copy"; }},
        {"zoned", [](MatchTracker& t) { t.zoned_instances.insert(110); }},
        {"object gone", [](MatchTracker& t) { t.objects.erase(102); }},
        {"object made",
         [](MatchTracker& t) {
             // Copied before the new entry is made: the object table is flat, and adding to it may
             // move the objects it holds.
             TrackedObject made = *t.objects.find(102);
             made.zone_id = 33;
             t.objects[700] = made;
         }},
        {"zone kind", [](MatchTracker& t) { t.zone_types[28] = "ZoneType_Exile"; }},
        {"zone owner", [](MatchTracker& t) { t.zone_owners[37] = 1; }},
        {"zone listed", [](MatchTracker& t) { t.zone_listed[31] = false; }},
        {"alias",
         [](MatchTracker& t) {
             t.grp_aliases[101] = {70010, 70001};
         }},
        {"excluded", [](MatchTracker& t) { t.excluded_instances.insert(101); }},
        {"sideboard", [](MatchTracker& t) { t.sideboard_instances.insert(101); }},
        {"revealed created", [](MatchTracker& t) { t.revealed_created.insert(120); }},
        {"revealed deleted", [](MatchTracker& t) { t.revealed_deleted.insert(120); }},
        {"lands", [](MatchTracker& t) { t.lands[106].tapped = true; }},
        {"life", [](MatchTracker& t) { t.life_totals[1] = 7; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        MatchTracker tracker = base();
        // Has to be taken on this thread before the edit, so that there is an earlier snapshot
        // whose parts might wrongly be used again.
        const DeckState before = tracker.snapshot();
        edit(tracker);
        const DeckState after = tracker.snapshot();
        // Shows that the edit matters to the snapshot at all. Without it, an edit with no effect
        // would pass the comparison below and prove nothing.
        EXPECT_NE(after, before);
        ASSERT_EQ(after, snapshot_on_new_thread(tracker));
    }
}

TEST(DeckSnapshot, counted_library_is_exact) {
    MatchTracker tracker;
    tracker.ingest_line(deck_line({70001, 70001, 70002}));
    tracker.ingest_line(state_line(
        full_state(1, board({}, {104, 105}), {card(104, 70001, 32, 1), card(105, 70002, 32, 1)})));
    DeckState state = tracker.snapshot();
    // The counts come from the library itself. The deck has two of 70001 and no card was seen
    // elsewhere, so subtracting the seen cards would give 2 and 1; the listed and identified
    // library shows 1 and 1.
    EXPECT_EQ(state.remaining, (CardCounts{{70001, 1}, {70002, 1}}));
    EXPECT_TRUE(state.remaining_counts_exact);
    EXPECT_TRUE(state.zone_tracking_complete);
    const VerifiedLibrary verified = tracker.independently_verified_library();
    EXPECT_EQ(verified.counts, (CardCounts{{70001, 1}, {70002, 1}}));
    EXPECT_EQ(verified.land_count, 0u);

    // A library size one off makes neither exact nor verified.
    tracker.library_size = 3;
    EXPECT_FALSE(tracker.snapshot().remaining_counts_exact);
    // The zone still lists two cards while the size says 3. One of them must be wrong, so the
    // whole verified library is given up, land count included, and the result equals an empty one.
    EXPECT_EQ(tracker.independently_verified_library(), VerifiedLibrary{});
}

// ---- Library verification ----

TEST(LibraryCheck, verification_refusals) {
    // `change` edits the objects and zones before the message is built, so each case differs from
    // the accepted library in exactly the one thing it changes.
    const auto verified_with = [](const auto& change) {
        MatchTracker tracker;
        tracker.ingest_line(deck_line({70001, 70002}));
        json objects = {card(104, 70001, 32, 1), card(105, 70002, 32, 1)};
        json zones = board({}, {104, 105});
        change(objects, zones);
        tracker.ingest_line(state_line(full_state(1, zones, objects)));
        return tracker.independently_verified_library();
    };
    EXPECT_EQ(verified_with([](json&, json&) {}).counts, (CardCounts{{70001, 1}, {70002, 1}}));
    // A second own library zone, even an empty one.
    EXPECT_EQ(verified_with([](json&, json& zones) {
                  zones.push_back(zone(39, "ZoneType_Library", 1, Ids{}));
              }),
              VerifiedLibrary{});
    // One card face down.
    EXPECT_EQ(verified_with([](json& objects, json&) { objects[0]["faceDown"] = true; }),
              VerifiedLibrary{});
    // One card whose identity was not given: no counts, but the land count stands.
    const VerifiedLibrary unnamed =
        verified_with([](json& objects, json&) { objects[1].erase("grpId"); });
    // The card types were sent for both cards, so the number of lands is known even though one
    // card's id is not. Counts per card would be short by one and are left empty.
    EXPECT_TRUE(unnamed.counts.empty());
    EXPECT_EQ(unnamed.land_count, 0u);
    // More copies than the deck holds: that card is left out.
    EXPECT_EQ(verified_with([](json& objects, json&) { objects[1]["grpId"] = 70001; }).counts,
              (CardCounts{{70002, 0}}));
}

TEST(LibraryCheck, adventure_face_counts_as_its_card) {
    MatchTracker tracker;
    tracker.ingest_line(deck_line({70001}));
    json face = card(101, 70002, 32, 1, "Visibility_Hidden");
    face["type"] = "GameObjectType_Adventure";
    face["parentId"] = 100;
    json parent = card(100, 70001, 32, 1);
    tracker.ingest_line(state_line(full_state(1, board({}, {100}), {parent, face})));
    // The game renames the library card to its adventure face.
    tracker.ingest_line(state_line(diff_state(2, 1, json::array(), {card(100, 70002, 32, 1)})));
    // Card 100 now carries 70002, which is not in the deck. The alias stored when the face was
    // first seen leads it back to 70001; without it the library would seem to hold a card from
    // outside the deck.
    EXPECT_EQ(tracker.independently_verified_library().counts, (CardCounts{{70001, 1}}));
}

TEST(LibraryCheck, draws) {
    MatchTracker tracker = started_game();
    // Draws count during play alone. started_game leaves the stage at the start, so it is moved on
    // by hand, and the last part sets it back to show that the same annotation is then ignored
    // without being marked incomplete.
    tracker.game_stage = "GameStage_Play";
    json state = {{"annotations", {draw_annotation(101)}}};
    DrawInstances draws = tracker.qualifying_draw_instances(state);
    EXPECT_EQ(draws.draws, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{101, 70001}}));
    EXPECT_FALSE(draws.incomplete);

    state["annotations"] = {draw_annotation(104)};  // a hidden card
    EXPECT_TRUE(tracker.qualifying_draw_instances(state).incomplete);
    // The drawn card is now known and is simply not a deck card, so it is passed over. That
    // differs from the hidden card above, where a draw took place but could not be named, and the
    // list has to say that something is missing.
    tracker.objects[104].grp_id = 99999;  // known, but not in the deck
    tracker.objects[104].visibility = "Visibility_Public";
    draws = tracker.qualifying_draw_instances(state);
    EXPECT_TRUE(draws.draws.empty());
    EXPECT_FALSE(draws.incomplete);

    // With no owner for the library nobody can tell whose draw it was. It might be the player's,
    // so the result is marked incomplete.
    tracker.zone_owners[32].reset();  // no owner recorded for the library
    state["annotations"] = {draw_annotation(101)};
    EXPECT_TRUE(tracker.qualifying_draw_instances(state).incomplete);

    tracker.game_stage = "GameStage_Start";
    draws = tracker.qualifying_draw_instances(state);
    EXPECT_TRUE(draws.draws.empty());
    EXPECT_FALSE(draws.incomplete);
}

// ---- Recording ----

TEST(Recording, records_a_complete_game) {
    MatchTracker tracker = started_game(1, true, game_info("GameStage_Start", std::nullopt));
    tracker.ingest_line(state_line(upkeep_with_draw()));

    TAVO_ASSERT_OK_AND_ASSIGN(const auto live, tracker.current_recording_snapshot());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->meta.game_number, 1u);  // no game number: game 1
    // One frame for each accepted state message: the start and the upkeep.
    EXPECT_EQ(live->frames.size(), 2u);

    // A change of the model without a frame makes the recording stale.
    tracker.life_totals[1] = 3;
    TAVO_EXPECT_ERROR_TEXT(tracker.current_recording_snapshot(), "Current recording is stale");
    // The states of this game name no players, so the totals were empty before. Clearing them
    // makes the model equal to the last frame again, and the recording can go on.
    tracker.life_totals.clear();

    json over = diff_state(3, 2);
    over["gameInfo"] = game_info("GameStage_GameOver", std::nullopt);
    tracker.ingest_line(state_line(over));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto after, tracker.current_recording_snapshot());
    // The game is over, so there is no current recording and the result is empty rather than an
    // error. The finished game waits in take_recorded_games, which hands it out once.
    EXPECT_FALSE(after);

    std::vector<replay::ReplayGame> games = tracker.take_recorded_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_TRUE(games[0].meta.complete);
    ASSERT_TRUE(games[0].meta.analytics);
    EXPECT_TRUE(games[0].meta.analytics->hand_complete);
    EXPECT_EQ(games[0].meta.analytics->opening_hand, (Cards{70001, 70002, 70010}));
    EXPECT_TRUE(tracker.take_recorded_games().empty());
}

// A frame after a state message that leaves the model as it was may take the previous frame's
// state; whatever came between (another line, a change made from outside, a message naming
// players or annotations the model takes), each frame shows the model as it stands.
TEST(Recording, every_frame_shows_the_model_as_it_stands) {
    const auto quiet = [](std::int64_t id) {
        // Written out without zones, gameObjects or gameInfo, so that the message changes nothing
        // the snapshot shows and the frame may share the state of the one before.
        return json{{"type", "GameStateType_Diff"},
                    {"gameStateId", id},
                    {"prevGameStateId", id - 1},
                    {"turnInfo", turn(2, "Phase_Main1", "Step_Main1")}};
    };
    struct Step {
        const char* name;
        void (*before)(MatchTracker&);
        json extra;  // members added to the step's message
        void (*check)(const DeckState&);
    };
    const json life = json::array({{{"controllerSeatId", 1}, {"lifeTotal", 15}}});
    const json taps = json::parse(
        R"([{"type":["AnnotationType_TappedUntappedPermanent"],"affectedIds":[103],)"
        R"("details":[{"key":"tapped","valueInt32":[1]}]}])");
    const std::vector<Step> steps = {
        {"quiet", [](MatchTracker&) {}, json::object(),
         [](const DeckState& s) { EXPECT_EQ(s.deck.size(), 3u); }},
        {"room line between",
         [](MatchTracker& t) {
             t.ingest_line(
                 "[UnityCrossThreadLogger]Event_MatchGameRoomStateChangedEvent "
                 R"({"gameRoomInfo":{"stateType":"MatchGameRoomStateType_Playing",)"
                 R"("players":[{"eventId":"QuickDraft_X"}]}})");
         },
         json::object(), [](const DeckState& s) { EXPECT_EQ(s.event_id, "QuickDraft_X"); }},
        {"life written from outside", [](MatchTracker& t) { t.life_totals[2] = 7; },
         json::object(), [](const DeckState& s) { EXPECT_EQ(s.life_opp, 7); }},
        {"life in the message", [](MatchTracker&) {}, json{{"players", life}},
         [](const DeckState& s) { EXPECT_EQ(s.life_me, 15); }},
        {"land played",
         [](MatchTracker& t) {
             // This line uses up a state id of its own, the one after the last, to keep the chain
             // whole. It makes a frame itself, and the quiet message that follows has to show the
             // land as well.
             t.ingest_line(state_line(diff_state(
                 t.last_game_state_id.value_or(0) + 1, t.last_game_state_id.value_or(0),
                 {zone(31, "ZoneType_Hand", 1, Ids{101, 102}),
                  zone(28, "ZoneType_Battlefield", std::nullopt, Ids{103}, "Visibility_Public")},
                 {land(103, 70010, 28, 1)})));
         },
         json::object(),
         [](const DeckState& s) {
             EXPECT_EQ(s.lands_in_play, (std::vector<BattlefieldLand>{{70010, false}}));
         }},
        {"land tapped", [](MatchTracker&) {}, json{{"annotations", taps}},
         [](const DeckState& s) {
             EXPECT_EQ(s.lands_in_play, (std::vector<BattlefieldLand>{{70010, true}}));
         }},
        {"quiet again", [](MatchTracker&) {}, json::object(),
         [](const DeckState& s) { EXPECT_EQ(s.life_me, 15); }},
    };
    MatchTracker tracker = started_game(1, true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before(tracker);
        // The id is worked out after `before` has run, because that step may have read a state
        // message of its own and moved the last id on.
        json state = quiet(tracker.last_game_state_id.value_or(0) + 1);
        for (const auto& [key, value] : step.extra.items()) state[key] = value;
        tracker.ingest_line(state_line(state));
        ASSERT_TRUE(tracker.recorder);
        // The pointer leads to the recorder's shared state, so the first * gives the handle and
        // the second the deck state. It must equal a snapshot taken now; a frame that wrongly kept
        // the older state would differ.
        const SharedDeckState* kept = tracker.recorder->last_kept_state();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(**kept, tracker.snapshot());
        step.check(**kept);
    }
}

// Frames after messages that leave the model as it was hold one state between them; the frame
// after a change (a life total, the next game's sideboarded deck) shows the model as it then
// stood, the frames before it still show theirs, and the recorded games outlive the tracker.
TEST(Recording, unchanged_frames_share_their_state_and_changes_show) {
    const auto quiet = [](std::int64_t id, json extra = json::object()) {
        json state = {{"type", "GameStateType_Diff"},
                      {"gameStateId", id},
                      {"prevGameStateId", id - 1},
                      {"turnInfo", turn(2, "Phase_Main1", "Step_Main1")}};
        for (const auto& [key, value] : extra.items()) state[key] = value;
        return state_line(state);
    };
    const json life = json::array({{{"controllerSeatId", 1}, {"lifeTotal", 15}}});
    const json objects = {card(101, 70001, 31, 1), card(102, 70002, 31, 1), land(103, 70010, 31, 1),
                          card(104, std::nullopt, 32, 1, "Visibility_Hidden"),
                          card(105, std::nullopt, 32, 1, "Visibility_Hidden")};
    json over = diff_state(5, 4);
    over["gameInfo"] = game_info("GameStage_GameOver");
    // States 2 and 3 change nothing, 4 changes a life total and 5 ends game 1. With the starting
    // state, game 1 has five frames. The deck line between the games adds no frame, and the ids
    // start over at 1 for game 2, which has two.
    const std::vector<std::string> lines = {
        quiet(2), quiet(3), quiet(4, {{"players", life}}), state_line(over),
        // Game 2, after sideboarding: one copy of 70001 out, one more 70002 in.
        deck_line({70001, 70002, 70002, 70010, 70010}),
        state_line(full_state(1, board({101, 102, 103}, {104, 105}), objects,
                              game_info("GameStage_Start", 2))),
        quiet(2)};
    std::vector<DeckState> seen;
    std::vector<replay::ReplayGame> games;
    {
        MatchTracker tracker = started_game(1, true);
        seen.push_back(tracker.snapshot());
        for (const std::string& line : lines) {
            tracker.ingest_line(line);
            // Only lines with a state message make a frame, so only those add an expected
            // snapshot. The two lists are compared position by position below, and an extra entry
            // for the deck line would shift the rest.
            if (line.find("gameStateMessage") != std::string::npos) {
                seen.push_back(tracker.snapshot());
            }
        }
        // Game 2 never reaches its end, so its recording has to be closed here before the games
        // are taken. After this block the tracker is gone and the games have to hold their states
        // themselves.
        tracker.finish_recording(false);
        games = tracker.take_recorded_games();
    }
    ASSERT_EQ(games.size(), 2u);
    const std::vector<replay::ReplayFrame>& first = games[0].frames;
    const std::vector<replay::ReplayFrame>& second = games[1].frames;
    ASSERT_EQ(first.size() + second.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const replay::ReplayFrame& frame =
            i < first.size() ? first[i] : second[i - first.size()];
        EXPECT_EQ(*frame.state, seen[i]) << i;
    }
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first[1].state.shares_with(first[0].state));
    EXPECT_TRUE(first[2].state.shares_with(first[1].state));
    EXPECT_FALSE(first[3].state.shares_with(first[2].state));
    EXPECT_EQ(first[2].state->life_me, std::nullopt);
    EXPECT_EQ(first[3].state->life_me, 15);
    for (const replay::ReplayFrame& frame : first) {
        // The frames of game 1 keep the deck they were recorded with, although the tracker has
        // read a different deck since; a state shared with the live model would show the new one.
        EXPECT_EQ(frame.state->deck, (CardCounts{{70001, 2}, {70002, 1}, {70010, 2}}));
    }
    ASSERT_EQ(second.size(), 2u);
    for (const replay::ReplayFrame& frame : second) {
        EXPECT_EQ(frame.state->deck, (CardCounts{{70001, 1}, {70002, 2}, {70010, 2}}));
        EXPECT_EQ(frame.state->remaining.at(70002), 1u);  // one in hand, one left
    }
    EXPECT_TRUE(second[1].state.shares_with(second[0].state));
}

TEST(Recording, broken_chain_and_missing_start) {
    MatchTracker tracker = started_game(1, true, game_info("GameStage_Start"));
    tracker.ingest_line(state_line(upkeep_with_draw()));
    EXPECT_TRUE(tracker.analytics.opening_captured);
    // Builds on 4 while the last id is 2, so messages are missing. The game stays incomplete, and
    // its opening hand is no longer vouched for although it had been captured before the gap.
    tracker.ingest_line(state_line(diff_state(5, 4)));  // the chain breaks
    json over = diff_state(6, 5);
    over["gameInfo"] = game_info("GameStage_GameOver");
    tracker.ingest_line(state_line(over));
    std::vector<replay::ReplayGame> games = tracker.take_recorded_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_FALSE(games[0].meta.complete);
    ASSERT_TRUE(games[0].meta.analytics);
    EXPECT_FALSE(games[0].meta.analytics->hand_complete);

    // Lost continuity breaks a recorded game the same way.
    MatchTracker lost = started_game(1, true);
    lost.mark_continuity_lost();
    lost.ingest_line("MatchGameRoomStateType_MatchCompleted {}");
    games = lost.take_recorded_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_FALSE(games[0].meta.complete);

    // A game first seen at state 2 was not recorded from its start.
    MatchTracker late;
    late.enable_recording(replay::ReplaySource::Captured);
    // The first state seen has id 2, so the beginning of the game is missing even though this is a
    // full state with an unbroken chain. The record is kept, marked as not complete and without
    // analytics.
    late.ingest_line(state_line(full_state(2, board({}, {}), json::array())));
    late.ingest_line("MatchGameRoomStateType_MatchCompleted {}");
    games = late.take_recorded_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_FALSE(games[0].meta.complete);
    EXPECT_FALSE(games[0].meta.analytics);  // nothing gathered
}

TEST(Recording, preconditions) {
    const auto frames_with = [](const json& info) {
        MatchTracker tracker;
        tracker.enable_recording(replay::ReplaySource::Captured);
        tracker.ingest_line(state_line(full_state(1, board({}, {}), json::array(), info)));
        const auto live = tracker.current_recording_snapshot();
        // The result can be an error, empty or a game. The first two both count as no frames here,
        // so a refusal of either kind gives 0.
        return live && *live ? (*live)->frames.size() : 0;
    };
    EXPECT_EQ(frames_with(game_info("GameStage_Play")), 1u);
    // Without a match id there is nothing to file the game under, so no frame is taken.
    EXPECT_EQ(frames_with(game_info("GameStage_Play", 1, "")), 0u);
    json huge = game_info("GameStage_Play");
    // 4294967296 is one more than the largest 32-bit value, and cutting it down would give game 0.
    // The game is not recorded instead.
    huge["gameNumber"] = 4294967296;
    EXPECT_EQ(frames_with(huge), 0u);

    // Without a recorder nothing is recorded or handed out.
    MatchTracker plain = started_game();
    EXPECT_TRUE(plain.take_recorded_games().empty());
    TAVO_ASSERT_OK_AND_ASSIGN(const auto none, plain.current_recording_snapshot());
    EXPECT_FALSE(none);
}

TEST(Recording, live_recording_checks) {
    struct Case {
        const char* name;
        void (*change)(MatchTracker&);
        const char* error;
    };
    // The first two cases end the game for one side only, the tracker or its gameplay tracker, and
    // either is enough to refuse. The other two leave the game running but let the live model move
    // past the last frame: a different turn makes the recording stale, and an event that no frame
    // holds gives an error of its own.
    const Case cases[] = {
        {"tracker left the game", [](MatchTracker& t) { t.in_game = false; },
         "Current game is no longer live"},
        {"gameplay game ended", [](MatchTracker& t) { t.gameplay.finish_game(); },
         "Current game is no longer live"},
        {"turn moved on", [](MatchTracker& t) { t.gameplay.turn().number = 9; },
         "Current recording is stale"},
        {"event not yet recorded",
         [](MatchTracker& t) {
             t.gameplay.push_event("shuffle", "me", "Shuffle observed.", std::nullopt, std::nullopt,
                                   std::nullopt, "observed", "probe");
         },
         "Current recording event sequence is stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchTracker tracker;
        tracker.enable_recording(replay::ReplaySource::Captured);
        tracker.ingest_line(state_line(full_state(1, board({}, {}), json::array())));
        // A good snapshot before the change shows that the error below comes from the change
        // alone.
        TAVO_ASSERT_OK_AND_ASSIGN(const auto live, tracker.current_recording_snapshot());
        ASSERT_TRUE(live);
        c.change(tracker);
        TAVO_EXPECT_ERROR_TEXT(tracker.current_recording_snapshot(), c.error);
    }
}

// An object the game moves to another zone leaves the list that still holds it and joins its
// own zone's list, a sideboard marking it; zone ids small, large and negative alike.
TEST(GameState, a_moved_object_joins_its_zone_of_any_id) {
    for (const std::int64_t sideboard : {std::int64_t{3}, std::int64_t{1023}, std::int64_t{1024},
                                         std::int64_t{70'000}, std::int64_t{-5}}) {
        SCOPED_TRACE(sideboard);
        MatchTracker tracker;
        // The sideboard is sent without a list, so the one it has in the end is made by the move
        // itself.
        const json zones = {zone(28, "ZoneType_Battlefield", 1, Ids{50, 51}),
                            zone(sideboard, "ZoneType_Sideboard", 1, std::nullopt)};
        tracker.apply_game_state(
            diff_state(1, 0, zones, {card(50, 7, 28, 1), card(51, 8, 28, 1)}), false);
        // No zone is listed here; the object's own zone is the only sign of the move. It has to be
        // enough to take 50 off list 28, add it to the sideboard's list and mark it as a sideboard
        // card.
        tracker.apply_game_state(diff_state(2, 1, json::array(), {card(50, 7, sideboard, 1)}),
                                 false);
        EXPECT_EQ(tracker.zone_instances[28], (Ids{51}));
        EXPECT_EQ(tracker.zone_instances[sideboard], (Ids{50}));
        EXPECT_EQ(tracker.sideboard_instances, (std::set<std::int64_t>{50}));
    }
}

// One annotation naming two types is acted on for each of them.
TEST(GameState, an_annotation_of_two_types_applies_both) {
    MatchTracker tracker;
    tracker.apply_game_state(diff_state(1, 0, {zone(60, "ZoneType_Sideboard", 1, Ids{})}), false);
    json change = diff_state(2, 1);
    change["annotations"] = json::parse(
        R"([{"type":["AnnotationType_ZoneTransfer","AnnotationType_ObjectIdChanged"],)"
        R"("affectedIds":[400],"details":[{"key":"zone_src","valueInt32":[60]},)"
        R"({"key":"orig_id","valueInt32":[400]},{"key":"new_id","valueInt32":[401]}]}])");
    tracker.apply_game_state(change, false);
    EXPECT_EQ(tracker.instance_replacements, (std::map<std::int64_t, std::int64_t>{{400, 401}}));
    // The transfer marks 400 as having come from the sideboard, and the id change turns 400 into
    // 401. The mark has to follow to the new id; either type handled alone would leave the set
    // empty or with 400 in it.
    EXPECT_EQ(tracker.sideboard_instances, (std::set<std::int64_t>{401}));
}

// A list without repeats keeps its order when its ids are replaced: n..1, whose middle id
// becomes 1000 and whose last becomes 2000.
TEST(GameState, replacements_keep_the_order_of_lists_without_repeats) {
    for (const std::int64_t n : {4, 9, 20, 40}) {
        SCOPED_TRACE(n);
        Ids listed;
        // Counts down so that the order is not the sorted one. With ascending ids a replacement
        // that sorted the list could pass for one that keeps the order.
        for (std::int64_t id = n; id >= 1; --id) listed.push_back(id);
        MatchTracker tracker;
        tracker.apply_game_state(diff_state(1, 0, {zone(36, "ZoneType_Library", 1, listed)}),
                                 false);
        json change = diff_state(2, 1);
        change["objectIdChanged"] = id_changes({{n / 2, 1000}, {1, 2000}});
        tracker.apply_game_state(change, false);
        Ids expected = listed;
        // The id n - i stands at index i, so n / 2 is at n - n / 2. For n = 9 the list is 9 down
        // to 1, and 4 stands at index 5.
        expected[static_cast<std::size_t>(n - n / 2)] = 1000;
        expected.back() = 2000;
        EXPECT_EQ(tracker.zone_instances[36], expected);
    }
}

// ---- The one-pass reader of game-server lines ----

namespace direct_reading_cases {

std::string event_line(const std::string& state) {
    // Put together as text and not with dump(), because many cases need what a JSON value cannot
    // hold: repeated names, odd spacing, a wrong number format or broken syntax. msgId is a member
    // the tracker does not read, so a lean reading leaves it out.
    return R"([UnityCrossThreadLogger]greToClientEvent {"greToClientEvent":{"greToClientMessages":)"
           R"([{"systemSeatIds":[1],"msgId":3,"gameStateMessage":)" +
           state + "}]}}";
}

// An annotation whose details object holds `count` members named from `prefix`, then `tail`.
std::string wide_details(const std::string& prefix, int count, const std::string& tail = "") {
    // The details are an object here, where the game sends an array, with as many members as the
    // case asks for. `tail` can repeat an earlier name, so the rule for repeated names is tested
    // with few members and with many.
    std::string members;
    for (int i = 0; i < count; ++i) {
        members += (i == 0 ? "\"" : ",\"") + prefix + std::to_string(i) + "\":" + std::to_string(i);
    }
    return event_line(R"({"gameStateId":7,"annotations":[{"id":3,"details":{)" + members + tail +
                      "}}]}");
}

// Arrays within arrays, such as [[[]]] for a depth of 3.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A state of `count` objects from instance `first`, past 8 KiB when `count` is some dozens; the
// objects of `tapped_shape` carry tap and type members, the others a parent and a visibility.
std::string many_objects(int id, int first, int count, bool tapped_shape) {
    std::string objects;
    for (int i = 0; i < count; ++i) {
        const std::string instance = std::to_string(first + i);
        objects += (i == 0 ? "" : ",");
        objects += tapped_shape ? R"({"instanceId":)" + instance + R"(,"grpId":7,"isTapped":true,)" +
                                      R"("cardTypes":["CardType_Land"],"zoneId":28})"
                                : R"({"zoneId":32,"instanceId":)" + instance +
                                      R"(,"parentId":1,"visibility":"Visibility_Hidden"})";
    }
    return event_line(R"({"type":"GameStateType_Full","gameStateId":)" + std::to_string(id) +
                      R"(,"gameObjects":[)" + objects + "]}");
}

}  // namespace direct_reading_cases

// Game-server lines read in one pass give what the reading without it gives, alone and into the
// tree kept from line to line, both for the texts that reader takes and for those it leaves to
// simdjson (escapes, non-ASCII or control bytes, fractions, long integers, deep nesting, bad
// syntax), also when it gives up late in a line; and a "-0" in a string reads as any text does,
// by both.
TEST(GameServerLine, read_in_one_pass_as_simdjson_reads_it) {
    using namespace direct_reading_cases;
    const std::string full =
        R"({"type":"GameStateType_Full","gameStateId":1,"gameInfo":{"matchID":"m","gameNumber":1,)"
        R"("variant":"V","deckConstraintInfo":{"minDeckSize":40}},"players":[{"seatId":1,)"
        R"("lifeTotal":20,"timerIds":[1,2]}],"turnInfo":{"phase":"P","priorityPlayer":1},)"
        R"("zones":[{"zoneId":31,"objectInstanceIds":[160,161],"viewers":[1]}],"gameObjects":)"
        R"([{"instanceId":160,"grpId":7,"isTapped":false,"name":1,"overlayGrpId":null}],)"
        R"("annotations":[{"id":1,"affectedIds":[1],"type":["A"],"details":[{"key":"k",)"
        R"("valueInt32":[-1,0,9]}]}],"update":"U"})";
    // The order of the rows is part of the test. The kept tree is reused from row to row, so each
    // line is also read over what the one before left, and a member or element that was not
    // cleared would show in the comparison. That is why the full state comes again after the
    // broken and the wide lines.
    const std::vector<std::string> lines = {
        event_line(full),
        event_line(R"({"gameStateId":2,"gameObjects":[{"instanceId":160,"grpId":"x","grpId":8}]})"),
        event_line(full.substr(0, full.size() - 1) + R"(,"update":"a\"b"})"),
        event_line(R"({"gameStateId":3,"zones":[{"type":"Z\u00e9"}]})"),
        event_line("{\"gameStateId\":4,\"zones\":[{\"type\":\"Z\xC3\xA9\"}]}"),
        event_line("{\"gameStateId\":5,\"zones\":[{\"type\":\"Z\x01\"}]}"),
        event_line(" { \"gameStateId\" :\t5 ,\r\n\"turnInfo\" : { \"step\" : \"S\" } } "),
        event_line(R"({"gameStateId":123456789012345678,"prevGameStateId":-123456789012345678})"),
        event_line(R"({"gameStateId":9223372036854775807,"prevGameStateId":-9223372036854775808})"),
        event_line(R"({"gameStateId":18446744073709551615,"update":123456789012345678901})"),
        event_line(R"({"gameStateId":-0,"update":"U"})"),
        event_line(R"({"gameStateId":12,"update":"a,-0"})"),
        event_line(R"({"gameStateId":12,"turnInfo":{"phase":"a -0b","step":"[-0"}})"),
        event_line(R"({"gameStateId":12,"turnInfo":{"phase":"x-0","step":"-0"}})"),
        event_line(R"({"gameStateId":12,"turnInfo":{"phase":":-05","step":"a:-0"}})"),
        event_line(R"({"gameStateId":1.5})"),
        event_line(R"({"gameStateId":1e3})"),
        event_line(R"({"gameStateId":7,"update":0.25})"),
        event_line(R"({"gameStateId":07})"),
        event_line(R"({"gameStateId":-})"),
        event_line(R"({"gameStateId":tru})"),
        event_line(R"({"gameStateId":nulll})"),
        event_line(R"({"gameStateId":trve,"prevGameStateId":nul1})"),
        event_line(R"({"gameStateId":true,"prevGameStateId":false,"type":null})"),
        event_line(R"({"gameStateId":8,"gameObjects":[1,]})"),
        event_line(R"({"gameStateId":8,"update":{"a":1,}})"),
        event_line(R"({"gameStateId":8,"update":{"a" 1}})"),
        event_line(R"({"gameStateId":8}} {"gameStateId":9})"),
        event_line(R"({"gameStateId":8 "update":1})"),
        event_line(R"({"gameStateId":8,"update":[1 2]})"),
        event_line(R"({"gameStateId":8,"zones":[{"zoneId":1 ]})"),
        event_line(R"({"gameStateId":8,"update":{"a":1 ]}})"),
        event_line(R"({"gameStateId":8,"gameObjects":[1}})"),
        event_line(R"({"gameStateId":8,"update":[{"a":[]]}})"),
        event_line(R"({"gameStateId":10,"update":)" + nested(90) + "}"),
        event_line(R"({"gameStateId":10,"annotations":[{"details":)" + nested(90) + "}]}"),
        event_line(R"({"gameStateId":11,"update":)" + nested(126) + "}"),
        event_line(R"({"gameStateId":11,"update":)" + nested(130) + "}"),
        wide_details("a", 10),
        wide_details("b", 70, R"(,"b3":"again","a1":1)"),
        wide_details("a", 3),
        wide_details("c", 64, R"(,"c0":[1])"),
        event_line(full),
        // Elements of whole values left out by one line and taken up by the next as values of
        // another kind.
        event_line(R"({"gameStateId":13,"annotations":[{"id":1,"details":[{"key":"a",)"
                   R"("valueInt32":[1,2]},{"key":"b","valueString":["x"]},{"key":"c"}]}]})"),
        event_line(R"({"gameStateId":14,"annotations":[{"id":1,"details":[]}]})"),
        event_line(R"({"gameStateId":15,"annotations":[{"id":1,"details":[7,"s",{"key":"d"},)"
                   R"([1],null,{"valueInt32":[5]}]}]})"),
        event_line(R"({"gameStateId":16,"annotations":[{"id":2,"details":[{"key":"e"}]},)"
                   R"({"id":3,"details":[[],{}]}]})"),
        // Long states of fewer objects, then more, of other members than the ones before.
        many_objects(17, 1, 300, true),
        many_objects(18, 500, 60, false),
        event_line(R"({"gameStateId":19,"gameObjects":[{"instanceId":3,"grpId":9}]})"),
        many_objects(20, 900, 280, false),
        many_objects(21, 2000, 320, true),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 300));
        const auto alone = parse_game_server_line(line);
        // Points into the tree this thread keeps and holds until the next read_game_server_line,
        // so it has to be compared before the loop goes on to another line.
        const json* kept = read_game_server_line(line);
        std::optional<json> by_simdjson;
        {
            // Switches the direct reader off until the end of this block, so the reference reading
            // is made without it and the next row is read normally again.
            const DirectReadingOff off;
            by_simdjson = parse_game_server_line(line);
        }
        ASSERT_EQ(alone.has_value(), by_simdjson.has_value());
        ASSERT_EQ(kept != nullptr, by_simdjson.has_value());
        // A line that no reader accepts is settled by the two checks above, which require all
        // three to give nothing; there is no value to compare.
        if (!by_simdjson) continue;
        // As text too: a number kept unsigned would still compare equal to its signed value.
        EXPECT_EQ(alone->dump(), by_simdjson->dump());
        EXPECT_EQ(kept->dump(), by_simdjson->dump());
    }
}

// The integer -0 anywhere in a game-server line (a member the tracker reads or not, an array
// element, after white space, before the end of an object or array) sends the line to the tree
// reader, which reads it as a fraction, whole; a "-0" that only strings hold leaves the line to
// the fast readers, which give the tracker's members alone.
TEST(GameServerLine, an_integer_minus_zero_is_read_by_the_tree_reader) {
    using namespace direct_reading_cases;
    // The zero stands in places the tracker reads, in one it does not ("update") and after a space
    // and a tab. In the last row a string ends with an escaped backslash. Taking its closing quote
    // for an escaped one would make the -0 that follows look like part of a string.
    const std::vector<std::string> zeros = {
        event_line(R"({"gameStateId":-0})"),
        event_line(R"({"gameStateId":3,"turnInfo":{"turnNumber":-0,"phase":"P"}})"),
        event_line(R"({"gameStateId":3,"zones":[{"zoneId":1,"objectInstanceIds":[4, -0]}]})"),
        event_line(R"({"gameStateId":3,"update":[1,-0],"type":"T"})"),
        event_line(R"({"gameStateId":3,"gameObjects":[{"instanceId":-0}],"timers":[]})"),
        event_line("{\"gameStateId\":3,\"annotations\":[{\"id\":\t-0}]}"),
        event_line(R"({"gameStateId":3,"update":"\\","turnInfo":{"turnNumber":-0}})"),
    };
    for (const std::string& line : zeros) {
        SCOPED_TRACE(line);
        const auto tree = parse_first_object(line);
        ASSERT_TRUE(tree.has_value());
        const auto alone = parse_game_server_line(line);
        const json* kept = read_game_server_line(line);
        ASSERT_TRUE(alone.has_value());
        ASSERT_NE(kept, nullptr);
        // The tree reader gives the whole object, msgId included. Equal text therefore shows that
        // the line was not cut down to the tracker's members.
        EXPECT_EQ(alone->dump(), tree->dump());
        EXPECT_EQ(kept->dump(), tree->dump());
        const DirectReadingOff off;
        EXPECT_EQ(parse_game_server_line(line)->dump(), tree->dump());
    }
    // In the second row an escaped quote stands just before -0, so the text goes on and the -0 is
    // still inside it. In the third, -0.0 and -0e1 are written as fractions, not as the integer
    // -0, so the lean reading is kept and both print as -0.0.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {R"({"gameStateId":12,"update":"a,-0","turnInfo":{"phase":"[-0"}})",
         R"({"gameStateId":12,"turnInfo":{"phase":"[-0"}})"},
        {R"({"gameStateId":12,"turnInfo":{"step":"x\"-0","phase":":-0"},"update":"-0"})",
         R"({"gameStateId":12,"turnInfo":{"phase":":-0","step":"x\"-0"}})"},
        {R"({"gameStateId":-0.0,"turnInfo":{"phase":"P","turnNumber":-0e1},"update":-0.5})",
         R"({"gameStateId":-0.0,"turnInfo":{"phase":"P","turnNumber":-0.0}})"},
    };
    for (const auto& [state, lean] : texts) {
        const std::string line = event_line(state);
        SCOPED_TRACE(line);
        // Has neither msgId nor "update", the members left out by a lean reading. With the direct
        // reader off the result must be just as lean, since leaving them out does not depend on
        // which of the fast readers is used.
        const json expected = json::parse(
            R"({"greToClientEvent":{"greToClientMessages":[{"systemSeatIds":[1],)"
            R"("gameStateMessage":)" + lean + "}]}}");
        const auto alone = parse_game_server_line(line);
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(alone->dump(), expected.dump());
        const DirectReadingOff off;
        EXPECT_EQ(parse_game_server_line(line)->dump(), expected.dump());
    }
}

// A full state of `count` hidden library cards from `first` on, a hand of `hand` (card
// `hand_card` each) and the lands of `lands` on the battlefield: a line past 1 MiB when `count`
// is some thousands.
std::string long_full_state(std::int64_t id, std::int64_t first, std::int64_t count,
                            const Ids& hand, std::uint32_t hand_card, const Ids& lands) {
    Ids library;
    json objects = json::array();
    for (const std::int64_t instance : hand) objects.push_back(card(instance, hand_card, 31, 1));
    for (const std::int64_t instance : lands) objects.push_back(land(instance, 70010, 28, 1, true));
    // The hidden library cards make up nearly all of the line's length, so `count` sets its size
    // while the hand and the lands stay easy to check.
    for (std::int64_t instance = first; instance < first + count; ++instance) {
        library.push_back(instance);
        objects.push_back(card(instance, std::nullopt, 32, 1, "Visibility_Hidden"));
    }
    return state_line(full_state(id, board(hand, library, lands), objects));
}

// Two full states past 1 MiB of other objects, one read over the tree the other left, then a
// short diff: each shows only its own cards, the library counts its own, and the draw after
// them is seen.
TEST(GameServerLine, a_long_line_read_over_another_shows_only_its_own_cards) {
    MatchTracker tracker;
    tracker.ingest_line(deck_line({70001, 70002, 70010}));
    const std::string first = long_full_state(1, 1000, 8000, {101, 102, 103}, 70001, {});
    const std::string second = long_full_state(2, 20'000, 7000, {201, 202}, 70002, {301, 302});
    for (const std::string* line : {&first, &second}) {
        ASSERT_GT(line->size(), std::size_t{1} << 20);  // past the size a kept tree was dropped at
        ASSERT_LT(line->size(), std::size_t{2} << 20);  // and still read in one pass
    }
    ASSERT_TRUE(tracker.ingest_line(first));
    EXPECT_EQ(zone_cards(tracker.snapshot(), "hand"), (std::vector<ZoneCard>{{70001, 3, false}}));
    EXPECT_EQ(tracker.library_size, 8000u);

    ASSERT_TRUE(tracker.ingest_line(second));
    DeckState state = tracker.snapshot();
    EXPECT_EQ(zone_cards(state, "hand"), (std::vector<ZoneCard>{{70002, 2, false}}));
    EXPECT_EQ(zone_cards(state, "library"), (std::vector<ZoneCard>{{std::nullopt, 7000, false}}));
    EXPECT_EQ(state.lands_in_play,
              (std::vector<BattlefieldLand>{{.grp_id = 70010, .tapped = true},
                                            {.grp_id = 70010, .tapped = true}}));
    EXPECT_EQ(state.library_size, 7000u);
    // 7000 library cards, two in hand and two lands. 101, 1000 and 8999 are a hand card and the
    // first and last library card of the state before, and none of them may survive the second
    // full state.
    EXPECT_EQ(tracker.objects.size(), 7004u);
    for (const std::int64_t gone : {101, 1000, 8999}) EXPECT_FALSE(tracker.objects.contains(gone));
    EXPECT_EQ(tracker.objects.find(301)->grp_id, 70010u);

    // A draw of the library's first card, which becomes a known card in hand.
    Ids library;
    // The library loses its first card, 20000, and runs from 20001 to 26999, which is 6999 cards.
    // The drawn card keeps its instance id here and only now gets a card id, so the same object
    // changes from hidden to known as it moves to the hand.
    for (std::int64_t instance = 20'001; instance < 27'000; ++instance) library.push_back(instance);
    ASSERT_TRUE(tracker.ingest_line(state_line(diff_state(
        3, 2, {zone(31, "ZoneType_Hand", 1, Ids{201, 202, 20'000}),
               zone(32, "ZoneType_Library", 1, library, "Visibility_Hidden")},
        {card(20'000, 70001, 31, 1)}))));
    state = tracker.snapshot();
    EXPECT_EQ(zone_cards(state, "hand"),
              (std::vector<ZoneCard>{{70001, 1, false}, {70002, 2, false}}));
    EXPECT_EQ(zone_cards(state, "battlefield"), (std::vector<ZoneCard>{{70010, 2, false}}));
    EXPECT_EQ(state.library_size, 6999u);
}

// Full states of some thousands of objects, fewer then more, each read over the tree the one
// before left: each shows its own hand, lands and library, whatever the diffs between them.
TEST(GameServerLine, full_states_of_changing_size_show_only_their_own_cards) {
    struct Case {
        std::int64_t first;  // the first library instance
        std::int64_t library;
        Ids hand;
        std::uint32_t hand_card;
        Ids lands;
    };
    // The libraries go from 600 to 90, 500 and 40 cards, so a line is read over a larger tree and
    // over a smaller one. The last case also has an empty hand, where cards left over from the
    // state before would show at once.
    const std::vector<Case> cases = {
        {.first = 1000, .library = 600, .hand = {101, 102, 103}, .hand_card = 70001, .lands = {}},
        {.first = 5000, .library = 90, .hand = {201}, .hand_card = 70002, .lands = {301, 302}},
        {.first = 8000, .library = 500, .hand = {401, 402}, .hand_card = 70001, .lands = {501}},
        {.first = 9000, .library = 40, .hand = {}, .hand_card = 70001, .lands = {601, 602, 603}},
    };
    MatchTracker tracker;
    tracker.ingest_line(deck_line({70001, 70002, 70010}));
    std::int64_t state_id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string line =
            long_full_state(state_id, c.first, c.library, c.hand, c.hand_card, c.lands);
        ASSERT_GT(line.size(), std::size_t{8} << 10);  // read as a long line
        ASSERT_TRUE(tracker.ingest_line(line));
        // A short diff between full states: a turn change.
        ASSERT_TRUE(tracker.ingest_line(state_line(
            {{"type", "GameStateType_Diff"}, {"gameStateId", state_id + 1},
             {"prevGameStateId", state_id}, {"turnInfo", {{"turnNumber", state_id}}}})));
        state_id += 2;
        const DeckState state = tracker.snapshot();
        if (c.hand.empty()) {
            // The hand zone is sent with an empty list, and a zone without cards has no entry in
            // the snapshot, so the answer is nullopt and not an empty list.
            EXPECT_EQ(zone_cards(state, "hand"), std::nullopt);
        } else {
            const auto copies = static_cast<std::uint32_t>(c.hand.size());
            EXPECT_EQ(zone_cards(state, "hand"),
                      (std::vector<ZoneCard>{{c.hand_card, copies, false}}));
        }
        EXPECT_EQ(state.lands_in_play.size(), c.lands.size());
        EXPECT_EQ(state.library_size, static_cast<std::uint64_t>(c.library));
        EXPECT_EQ(tracker.objects.size(),
                  static_cast<std::size_t>(c.library) + c.hand.size() + c.lands.size());
        EXPECT_FALSE(tracker.objects.contains(c.first - 1));
    }
}

}  // namespace
}  // namespace tavo_log::matchtrack
