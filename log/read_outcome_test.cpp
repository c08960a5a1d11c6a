// Every shipped sample log read twice, the log JSON once by the fast reader (game-server lines
// with only the members the tracker reads) and once by the tree reader alone, whole: the readers
// and the recording tracker must make the same of both.

#include "log/read_outcome.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "log/line_json.hpp"
#include "log/match_tracker.hpp"
#include "log/tailer.hpp"

namespace tavo_log::outcome {
namespace {

// Reads a whole sample through the log tailer. If the file does not open the result is empty, and
// if a poll fails it is the lines gathered so far; both have already marked the test as failed.
std::vector<std::string> sample_lines(const std::string& name) {
    // The directory macro is joined to the literal after it by the compiler, so it has to be a
    // string literal itself.
    const std::filesystem::path path = std::string(TAVO_SOURCE_DIR "/testdata/") + name;
    auto tailer = tailing::LogTailer::open(path, 0, tailing::SkipPartial::No);
    // EXPECT and a plain return, because the ASSERT macros return nothing and do not compile in a
    // function with a result.
    EXPECT_TRUE(tailer) << name;
    if (!tailer) return {};
    std::vector<std::string> lines;
    while (true) {
        auto batch = tailer->poll();
        EXPECT_TRUE(batch) << name;
        if (!batch) return lines;
        for (auto& line : batch->lines) lines.push_back(std::move(line));
        // Tested after the batch's lines are taken, so the last batch is not lost. A batch that is
        // not yet caught up leads to another poll, even when it is empty.
        if (batch->caught_up) return lines;
    }
}

// Keeps the records and tracks matches. Each call starts from a new recorder, so nothing one
// reading learned can reach the other, and finish() brings in the games that are still open after
// the last line.
OutcomeRecorder read_all(const std::vector<std::string>& lines) {
    OutcomeRecorder recorder(true, true);
    for (const std::string& line : lines) recorder.line(line);
    recorder.finish();
    return recorder;
}

TEST(ReadOutcome, the_fast_and_the_tree_json_readers_agree_on_every_sample_log) {
    struct Case {
        const char* file;
        // Lowest counts to accept. A field that a case leaves out is 0 and so asks for nothing.
        Tally at_least;
    };
    const Case cases[] = {
        {"sample-player.log", {.draft_events = 7, .ranks = 1, .time_stamps = 4, .matches = 1}},
        {"sample-game.log", {.accepted_lines = 5, .games = 1, .frames = 5}},
        {"sample-lci-draft.log", {.draft_events = 40, .completions = 1}},
    };
    for (const Case& c : cases) {
        const auto lines = sample_lines(c.file);
        // Two readings of no lines would agree, so an empty sample has to stop the test here.
        ASSERT_FALSE(lines.empty()) << c.file;
        const OutcomeRecorder fast = read_all(lines);
        // The lambda limits the scope to this one reading: it is alive for every line and for
        // finish(), and gone before the comparisons below.
        const OutcomeRecorder tree = [&] {
            const ReferenceJsonScope reference;
            return read_all(lines);
        }();
        // The records come first because a mismatch there shows which result differs; the digest
        // is computed from the same texts.
        EXPECT_EQ(fast.records(), tree.records()) << c.file;
        EXPECT_EQ(fast.digest(), tree.digest()) << c.file;
        // The number of lines read appears in no record, so it is compared here alone.
        EXPECT_EQ(fast.tally(), tree.tally()) << c.file;
        // Agreement proves little if both readings found nothing, so the counts must also reach
        // the case's floor. One reading is enough, as the two tallies have just been compared.
        const Tally& got = fast.tally();
        const Tally& want = c.at_least;
        EXPECT_GE(got.draft_events, want.draft_events) << c.file;
        EXPECT_GE(got.completions, want.completions) << c.file;
        EXPECT_GE(got.ranks, want.ranks) << c.file;
        EXPECT_GE(got.time_stamps, want.time_stamps) << c.file;
        EXPECT_GE(got.matches, want.matches) << c.file;
        EXPECT_GE(got.accepted_lines, want.accepted_lines) << c.file;
        EXPECT_GE(got.games, want.games) << c.file;
        EXPECT_GE(got.frames, want.frames) << c.file;
    }
}

// Game-server lines whose objects carry members the tracker never reads, repeated keys, values
// of other kinds and text the fast reader leaves to the tree reader.
TEST(ReadOutcome, game_server_lines_read_lean_give_what_the_whole_tree_gives) {
    const std::string head = "[UnityCrossThreadLogger]greToClientEvent ";
    // Has no comma at either end; the first and the fifth line put it between other members and
    // add their own.
    const std::string info =
        R"("gameInfo":{"matchID":"m-1","gameNumber":1,"stage":"GameStage_Start"})";
    // The order matters: the state ids run from 1 to 8, and the prevGameStateId, where given,
    // names the line before. The first line is a full state with a repeated zoneId, a bare 42
    // among the objects and a grpId written as text. The second repeats gameObjects and the third
    // the whole gameStateMessage. The fourth has stray braces after its object, and the fifth
    // writes a number as 1e2.
    const std::vector<std::string> lines = {
        head + R"({"transactionId":"t1","greToClientEvent":{"greToClientMessages":[)"
               R"({"type":"GREMessageType_ConnectResp","connectResp":{"deckMessage":{"deckCards":[1,2]}}},)"
               R"({"type":"GREMessageType_GameStateMessage","msgId":3,"systemSeatIds":[1],)"
               R"("gameStateMessage":{"type":"GameStateType_Full","gameStateId":1,)" + info +
               R"(,"turnInfo":{"turnNumber":1,"phase":"Phase_Beginning","step":"Step_Upkeep","activePlayer":1},)"
               R"("zones":[{"zoneId":31,"type":"ZoneType_Hand","ownerSeatId":1,"objectInstanceIds":[10,11]},)"
               R"({"zoneId":32,"type":"ZoneType_Library","ownerSeatId":1,"objectInstanceIds":[12]},)"
               R"({"zoneId":28,"type":"ZoneType_Battlefield","visibility":"Visibility_Public","objectInstanceIds":[13]}],)"
               R"("gameObjects":[{"instanceId":10,"grpId":7,"zoneId":32,"zoneId":31,"ownerSeatId":1,)"
               R"("abilities":[{"grpId":99,"instanceId":11}],"name":5,"power":{"value":2},"type":"GameObjectType_Card"},)"
               R"(42,{"instanceId":11,"grpId":"8","zoneId":31,"ownerSeatId":1,"visibility":7},)"
               R"({"instanceId":13,"grpId":9,"zoneId":28,"ownerSeatId":2,"controllerSeatId":2,)"
               R"("cardTypes":["CardType_Land"],"isTapped":true,"visibility":"Visibility_Public","subtypes":["x"]}],)"
               R"("players":[{"systemSeatNumber":1,"teamId":1,"lifeTotal":20,"controllerSeatId":1}]}}]}})",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"systemSeatIds":[1],"gameStateMessage":)"
               R"({"type":"GameStateType_Diff","gameStateId":2,"prevGameStateId":1,)"
               R"("gameObjects":[{"instanceId":14,"grpId":7,"zoneId":31,"ownerSeatId":1}],)"
               R"("gameObjects":[{"instanceId":15,"grpId":8,"zoneId":31,"ownerSeatId":1,"isCopy":false,)"
               R"("faceDown":true,"overlayGrpId":3,"parentId":10,"type":"GameObjectType_Adventure"}],)"
               R"("diffDeletedInstanceIds":[11],"objectIdChanged":[{"oldId":12,"newId":16}],)"
               R"("annotations":[{"id":4,"type":["AnnotationType_ZoneTransfer"],"affectedIds":[16],)"
               R"("details":[{"key":"zone_src","valueInt32":[32]},{"key":"zone_dest","valueInt32":[31]},)"
               R"({"key":"category","valueString":["Draw"]}]}]}}]}})",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"type":"GameStateType_Diff",)"
               R"("gameStateId":3,"prevGameStateId":2,"gameObjects":[{"instanceId":16,"grpId":-0,"zoneId":31}]},)"
               R"("gameStateMessage":{"type":"GameStateType_Diff","gameStateId":3,"prevGameStateId":2,)"
               R"("gameObjects":[{"instanceId":16,"grpId":9,"zoneId":28,"ownerSeatId":1,"name":-0}]}}]}})",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"type":"GameStateType_Diff",)"
               R"("gameStateId":4,"prevGameStateId":3,"gameObjects":[{"instanceId":17,"grpId":1}]}}]}} trailing } {)",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"gameStateId":5,)" + info +
               R"(,"gameObjects":[{"instanceId":18,"grpId":1e2}]}}]}})",
        // "-0" in ids and texts, then as integers after white space and after '['.
        head + R"({"transactionId":"de84-0a5-x:-0","greToClientEvent":{"greToClientMessages":[)"
               R"({"systemSeatIds":[1],"gameStateMessage":{"type":"GameStateType_Diff","gameStateId":6,)"
               R"("prevGameStateId":5,"gameObjects":[{"instanceId":19,"grpId":3,"zoneId":31,)"
               R"("type":"GameObjectType_Card-0"}],"players":[{"controllerSeatId":1,"lifeTotal":17}]}}]}})",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"systemSeatIds":[1],"gameStateMessage":)"
               R"({"type":"GameStateType_Diff","gameStateId":7,"prevGameStateId":6,)"
               R"("players":[{"controllerSeatId":1,"lifeTotal": -0},{"controllerSeatId":2,"lifeTotal":9}]}}]}})",
        head + R"({"greToClientEvent":{"greToClientMessages":[{"systemSeatIds":[1],"gameStateMessage":)"
               R"({"type":"GameStateType_Diff","gameStateId":8,"prevGameStateId":7,)"
               R"("diffDeletedInstanceIds":[-0,19]}}]}})",
    };
    // Both readings go through all eight lines with one recorder each, so a difference in an early
    // line can also show in the snapshots of later ones.
    const OutcomeRecorder lean = read_all(lines);
    const OutcomeRecorder whole = [&] {
        const ReferenceJsonScope scope;
        return read_all(lines);
    }();
    EXPECT_EQ(lean.records(), whole.records());
    EXPECT_EQ(lean.tally(), whole.tally());
    // At least half of the eight lines must be accepted, or the equal records could come from two
    // trackers that refused them all.
    EXPECT_GE(lean.tally().accepted_lines, 4u);

    // The lean reading keeps every member the game model reads, the last of a repeated one, and
    // elements of other kinds; it drops the rest.
    const auto value = matchtrack::parse_game_server_line(lines[0]);
    // Stops the test when nothing was read, since the checks below look into the value.
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->contains("transactionId"));
    const auto& messages = value->at("greToClientEvent").at("greToClientMessages");
    // The size is asserted before the elements are used by index.
    ASSERT_EQ(messages.size(), 2u);
    // The first message held a type and a connectResp, both of which are dropped. The emptied
    // object still keeps its place, so the game state stays at index 1.
    EXPECT_EQ(messages[0], nlohmann::json::object());
    EXPECT_FALSE(messages[1].contains("msgId"));
    const auto& objects = messages[1].at("gameStateMessage").at("gameObjects");
    // Four elements: three objects and the bare 42, which counts as one and keeps its position.
    ASSERT_EQ(objects.size(), 4u);
    // The object gave zoneId 32 and then 31, and the later one stands. Its abilities, name and
    // power are gone.
    EXPECT_EQ(objects[0], nlohmann::json::parse(
                              R"({"instanceId":10,"grpId":7,"zoneId":31,"ownerSeatId":1,)"
                              R"("type":"GameObjectType_Card"})"));
    EXPECT_EQ(objects[1], 42);
    // The member is kept by its name, not by its kind: this visibility is a number where the next
    // object has a text.
    EXPECT_EQ(objects[2].at("visibility"), 7);
    EXPECT_EQ(objects[3].at("cardTypes"), nlohmann::json::parse(R"(["CardType_Land"])"));
    EXPECT_FALSE(objects[3].contains("subtypes"));
    // A line end after the object changes nothing in the result.
    EXPECT_EQ(*value, *matchtrack::parse_game_server_line(lines[0] + "\n"));
}

// The tree kept from line to line: each line reads as it reads alone, whatever the lines before
// it left (members gone, a repeated key, values of another kind or sign, shorter lists, a line
// the fast reader leaves to the tree reader, a line without an object).
TEST(ReadOutcome, a_game_server_line_read_into_the_kept_tree_reads_as_it_reads_alone) {
    const std::string head = "[UnityCrossThreadLogger]greToClientEvent ";
    // The closing text ends, in order, the message, the message list, greToClientEvent and the
    // outer object, so `state` must be a complete value itself.
    const auto event = [&](const std::string& state) {
        return head + R"({"greToClientEvent":{"greToClientMessages":[{"systemSeatIds":[1],)"
                      R"("gameStateMessage":)" + state + "}]}}";
    };
    // An annotation detail of `count` members named from `prefix`: large objects are built afresh.
    const auto wide = [&](const std::string& prefix, int count) {
        // A prefix "a" with a count of 3 gives "a0":0,"a1":1,"a2":2; each member but the first
        // brings the comma before it.
        std::string details;
        for (int i = 0; i < count; ++i) {
            details += (i == 0 ? "" : ",") + ("\"" + prefix + std::to_string(i) + "\":" + std::to_string(i));
        }
        return event(R"({"gameStateId":7,"annotations":[{"id":3,"details":[{)" + details + "}]}]}");
    };
    // Each line is chosen for what it changes in the tree left by the one before, so reordering
    // them weakens the test. The second line, for instance, has one object where the first had
    // two, drops its visibility, gives grpId twice and turns turnInfo from an object into a text;
    // the third makes it an object again. The wide lines go from 80 members to 80 with other
    // names, down to 3 and back up to 80.
    const std::vector<std::string> lines = {
        event(R"({"type":"GameStateType_Full","gameStateId":1,"turnInfo":{"phase":"Phase_Main1",)"
              R"("step":"Step_Draw"},"gameObjects":[{"instanceId":10,"grpId":7,"zoneId":31,)"
              R"("visibility":"Visibility_Public","cardTypes":["CardType_Land"]},)"
              R"({"instanceId":11,"grpId":8}],"annotations":[{"id":1,"details":[{"key":"a",)"
              R"("valueInt32":[1]}]}]})"),
        event(R"({"type":"GameStateType_Diff","gameStateId":2,"gameObjects":[{"instanceId":10,)"
              R"("grpId":9,"grpId":"x","zoneId":{"z":1}}],"turnInfo":"none",)"
              R"("annotations":[{"id":2,"details":[{"key":"b"}]}]})"),
        event(R"({"gameStateId":3,"gameObjects":[{"instanceId":"ten","zoneId":[]}],)"
              R"("turnInfo":{"step":"Step_Upkeep"}})"),
        event(R"({"gameStateId":4,"gameObjects":[{"instanceId":12,"grpId":-0}]})"),
        event(R"({"gameStateId":5,"gameObjects":[]})"),
        event(R"({"gameStateId":-6,"gameObjects":[{"instanceId":-13,"ownerSeatId":2.5}]})"),
        head + "no object here",
        event(R"({"type":"GameStateType_Full","gameStateId":6,"gameObjects":[{"instanceId":13,)"
              R"("visibility":"Visibility_Public","visibility":"Visibility_Hidden"}]})"),
        wide("a", 80), wide("b", 80), wide("a", 3), wide("c", 80),
        // Members and elements a line leaves out come back in later lines with other contents.
        event(R"({"gameStateId":8,"gameObjects":[{"instanceId":1,"grpId":2,"zoneId":3,)"
              R"("cardTypes":["CardType_Land"]},{"instanceId":4,"type":"GameObjectType_Card",)"
              R"("isTapped":true},{"instanceId":5}],"zones":[{"zoneId":3,"objectInstanceIds":[1,4]}],)"
              R"("annotations":[{"id":1,"type":["A"]},{"id":2,"affectorId":1}]})"),
        event(R"({"gameStateId":9,"annotations":[{"id":3}]})"),
        event(R"({"gameStateId":10,"gameObjects":[{"instanceId":6},{"zoneId":7,"instanceId":8,)"
              R"("visibility":"x"},{"grpId":9}],"zones":[{"type":"ZoneType_Hand"}],"annotations":)"
              R"([{"details":[{"key":"k"}]},{"affectedIds":[1]},{"id":"s"}]})"),
        event(R"({"gameStateId":11,"zones":{"zoneId":1},"gameObjects":[[1],{"instanceId":2}]})"),
        event(R"({"gameStateId":12,"gameObjects":[{"instanceId":3,"grpId":4},{"type":[5]}],)"
              R"("zones":[{"zoneId":2,"objectInstanceIds":[3]}]})"),
    };
    for (const std::string& line : lines) {
        // Gives a value of its own for this line, the measure for the reading into the kept tree
        // that follows.
        const auto alone = matchtrack::parse_game_server_line(line);
        // Points into the tree that the next call reads into, so it has to be compared within this
        // pass and not stored.
        const nlohmann::json* kept = matchtrack::read_game_server_line(line);
        // Both ways must refuse the same lines. The assertion also guards the comparison below,
        // which would otherwise look into an empty `alone` when just the kept reading succeeded.
        ASSERT_EQ(kept != nullptr, alone.has_value()) << line;
        // nlohmann::json holds an object's members sorted by key, so the texts do not depend on
        // the order in which members were added to the kept tree.
        if (kept != nullptr) {
            // Text too: a number kept unsigned would still compare equal to its signed value.
            EXPECT_EQ(kept->dump(), alone->dump()) << line;
        }
    }
}

}  // namespace
}  // namespace tavo_log::outcome
