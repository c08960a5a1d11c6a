/*
 * Checks how a match-completed line becomes a CompletedMatch, and how a signed seat is narrowed.
 * Most tests start from one valid line built by completed_line and change a single part of its
 * JSON through an edit function, so a failure points at one rule. The reader comparison writes its
 * JSON as raw text instead and runs each line through both readers.
 */
#include "log/completed_match.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using nlohmann::json;

json player(int seat, int team, const char* name, const char* event = "PremierDraft_X") {
    return {{"systemSeatId", seat}, {"teamId", team}, {"playerName", name}, {"eventId", event}};
}

// Carries no reason, so a match decided by a game entry has an empty one.
json game(int winner) {
    return {{"scope", "MatchScope_Game"}, {"winningTeamId", winner}};
}

// A match-completed line; `edit` adjusts its object before it is written out.
std::string completed_line(const std::function<void(json&)>& edit = {}) {
    // Team 1 wins the games 2 to 1 and the match. The two matchId values differ so that a test can
    // tell which one was read.
    json object = {
        {"timestamp", "1705349045123"},
        {"matchGameRoomStateChangedEvent",
         {{"gameRoomInfo",
           {{"stateType", "MatchGameRoomStateType_MatchCompleted"},
            {"gameRoomConfig",
             {{"matchId", "config-match"},
              {"reservedPlayers", {player(1, 1, "Me"), player(2, 2, "Them")}}}},
            {"finalMatchResult",
             {{"matchId", "m-1"},
              {"resultList",
               {game(1), game(2), game(1),
                {{"scope", "MatchScope_Match"}, {"winningTeamId", 1},
                 {"reason", "ResultReason_Game"}}}}}}}}}}};
    // The default edit is an empty std::function, and calling it would throw.
    if (edit) edit(object);
    // Text before the object and a newline after it make the reader find the object inside the
    // line.
    return "[UnityCrossThreadLogger]" + object.dump() + "\n";
}

// Returns a reference into the object, so edits made through it change the line that is written
// out.
json& room(json& object) {
    return object["matchGameRoomStateChangedEvent"]["gameRoomInfo"];
}
json& results(json& object) {
    return room(object)["finalMatchResult"]["resultList"];
}

TEST(ParseCompletedMatch, reads_the_result_for_the_own_seat) {
    const auto match = parse_completed_match(completed_line(), 1);
    ASSERT_TRUE(match.has_value());
    // The whole struct is compared, so the course fields must also still hold their defaults: no
    // course id and not authoritative.
    CompletedMatch expected;
    expected.match_id = "m-1";
    expected.event_id = "PremierDraft_X";
    expected.player_name = "Me";
    expected.opponent_name = "Them";
    expected.won = true;
    expected.games_won = 2;
    expected.games_lost = 1;
    expected.reason = "ResultReason_Game";
    expected.timestamp = 1705349045123ULL;
    EXPECT_EQ(*match, expected);

    // The same line from seat 2 swaps everything: team 2 won one game of three and lost the match.
    const auto other_side = parse_completed_match(completed_line(), 2);
    ASSERT_TRUE(other_side.has_value());
    EXPECT_FALSE(other_side->won);
    EXPECT_EQ(other_side->games_won, 1U);
    EXPECT_EQ(other_side->games_lost, 2U);
    EXPECT_EQ(other_side->opponent_name, "Me");
}

// Each case must still give a match for seat 1; only the field under test changes.
TEST(ParseCompletedMatch, field_rules) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::function<void(const CompletedMatch&)> check;
    };
    const Case cases[] = {
        {"no match entry: winner of the last entry",
         [](json& o) { results(o) = {game(1), game(2)}; },
         [](const CompletedMatch& m) {
             // The last entry is a game won by team 2, so team 1 loses although it won the first
             // game.
             EXPECT_FALSE(m.won);
             EXPECT_EQ(m.reason, "");
         }},
        {"game winners missing or fractional are not counted",
         [](json& o) {
             // Of the winners 1, 2, 1 only the third stays readable, which leaves one game won and
             // none lost. The match entry is untouched and still decides the match.
             results(o)[0].erase("winningTeamId");
             results(o)[1]["winningTeamId"] = 2.5;
         },
         [](const CompletedMatch& m) {
             EXPECT_EQ(m.games_won, 1U);
             EXPECT_EQ(m.games_lost, 0U);
         }},
        {"single reserved player",
         [](json& o) { room(o)["gameRoomConfig"]["reservedPlayers"] = {player(1, 1, "Me")}; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.opponent_name, "Opponent"); }},
        {"names missing or empty",
         [](json& o) {
             auto& players = room(o)["gameRoomConfig"]["reservedPlayers"];
             // A missing own name and an empty opponent name both end up empty. The "Opponent"
             // fallback must not replace a name that is present but empty.
             players[0].erase("playerName");
             players[1]["playerName"] = "";
         },
         [](const CompletedMatch& m) {
             EXPECT_EQ(m.player_name, "");
             EXPECT_EQ(m.opponent_name, "");
         }},
        {"an entry without a seat counts as the opponent",
         [](json& o) {
             auto& players = room(o)["gameRoomConfig"]["reservedPlayers"];
             // The seatless entry comes first, so this also shows that the own player is found at
             // a later place in the list.
             players = {{{"playerName", "Seatless"}}, player(1, 1, "Me")};
         },
         [](const CompletedMatch& m) { EXPECT_EQ(m.opponent_name, "Seatless"); }},
        {"match id from the configuration when the result has none",
         [](json& o) { room(o)["finalMatchResult"].erase("matchId"); },
         [](const CompletedMatch& m) { EXPECT_EQ(m.match_id, "config-match"); }},
        {"match id of another type is empty",
         [](json& o) { room(o)["finalMatchResult"]["matchId"] = 5; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.match_id, ""); }},
        {"numeric timestamp", [](json& o) { o["timestamp"] = 1705349045123ULL; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.timestamp, 1705349045123ULL); }},
        {"negative timestamp", [](json& o) { o["timestamp"] = -5; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.timestamp, std::nullopt); }},
        {"timestamp text with a leading plus",
         [](json& o) { o["timestamp"] = "+12"; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.timestamp, 12U); }},
        {"timestamp text that is not a number",
         [](json& o) { o["timestamp"] = "12a"; },
         [](const CompletedMatch& m) { EXPECT_EQ(m.timestamp, std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = parse_completed_match(completed_line(c.edit), 1);
        // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace above
        // names the one that failed.
        ASSERT_TRUE(match.has_value());
        c.check(*match);
    }
}

TEST(ParseCompletedMatch, yields_nothing_without_the_needed_parts) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        // Cases that give only a name and an edit are read for seat 1.
        std::optional<std::uint32_t> seat = 1;
    };
    // The first case is refused for its absent seat before any JSON is read. The Playing case is
    // refused by its keywords, since read_match does not look at stateType. The others pass that
    // check and fail inside read_match: for example, a match entry without a winner gives nothing,
    // even though the games before it name theirs.
    const Case cases[] = {
        {"no own seat", {}, std::nullopt},
        {"seat not in the room", {}, 3},
        {"not a completion",
         [](json& o) { room(o)["stateType"] = "MatchGameRoomStateType_Playing"; }},
        {"own team not an integer",
         [](json& o) { room(o)["gameRoomConfig"]["reservedPlayers"][0]["teamId"] = "1"; }},
        {"no result list", [](json& o) { room(o)["finalMatchResult"].erase("resultList"); }},
        {"empty result list", [](json& o) { results(o) = json::array(); }},
        {"match winner missing", [](json& o) { results(o).back().erase("winningTeamId"); }},
        {"players not a list",
         [](json& o) { room(o)["gameRoomConfig"]["reservedPlayers"] = json::object(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_completed_match(completed_line(c.edit), c.seat), std::nullopt) << c.name;
    }
    // The keyword lets this line through to the JSON reading, where the broken object must give no
    // match.
    EXPECT_EQ(parse_completed_match("MatchGameRoomStateType_Concluded {broken", 1), std::nullopt);
}

// The in-place reading of the fast reader's value gives what the tree reading gives, also where
// the two readers' numbers differ ("-0", past 64 bits, past the signed range) and keys repeat.
TEST(ParseCompletedMatch, in_place_reading_equals_the_tree_reading) {
    // Builds the text by hand, because a json object could not hold a repeated key or keep the
    // spelling of a number. The state word stands before the object, which is enough for the
    // keyword check. Values are inserted as given, so a text value brings its own quotes, and
    // `extra` lands inside gameRoomInfo, where it can repeat a key already written.
    const auto line = [](std::string_view team, std::string_view winner, std::string_view stamp,
                         std::string_view extra = "") {
        return std::string(R"(MatchGameRoomStateType_MatchCompleted {"timestamp":)") +
               std::string(stamp) + R"(,"matchGameRoomStateChangedEvent":{"gameRoomInfo":{)" +
               R"("gameRoomConfig":{"matchId":"c","reservedPlayers":[{"systemSeatId":1,"teamId":)" +
               std::string(team) + R"(,"playerName":"Me"},{"systemSeatId":2,"teamId":2}]},)" +
               R"("finalMatchResult":{"matchId":"m","resultList":[{"scope":"MatchScope_Game",)" +
               R"("winningTeamId":)" + std::string(winner) +
               R"(},{"scope":"MatchScope_Match","winningTeamId":1,"reason":"R"}]})" +
               std::string(extra) + "}}}";
    };
    // 9223372036854775808 is one past the signed 64-bit range, 18446744073709551615 is the largest
    // unsigned value, and the twenty nines exceed both. The escaped digits spell "12", and the
    // last line is cut off inside its object. No expected result is written down; the two readings
    // only have to agree.
    const std::string lines[] = {
        line("1", "1", R"("12")"),
        line("-0", "1", "12"),
        line("1", "-0", "-0"),
        line("1.0", "1", "12"),
        line("9223372036854775808", "1", "18446744073709551615"),
        line("99999999999999999999", "1", "99999999999999999999"),
        line("1", "-1", R"("+12")"),
        line("1", "1", "1e3"),
        line("1", "1", "12", R"(,"finalMatchResult":{"resultList":[{"winningTeamId":2}]})"),
        line("1", "1", "12", R"(,"gameRoomConfig":[])"),
        line("1", "1", "12", R"(,"finalMatchResult":{"resultList":[]})"),
        line("1", "1", "12", R"(,"finalMatchResult":{"resultList":[7,{"winningTeamId":1}]})"),
        line("1", "1", R"("\u0031\u0032")"),
        line("1", "1", "12").substr(0, 120),
    };
    for (const std::string& text : lines) {
        // Seat 1 has the varied team number and seat 2 the fixed team 2, so each line is judged
        // from both sides.
        for (const std::optional<std::uint32_t> seat : {std::optional<std::uint32_t>(1), {2}}) {
            // Must run before the scope object below exists, or both readings would use the tree.
            // The scope ends with each pass, so the next seat starts with the fast reader again.
            const auto fast = parse_completed_match(text, seat);
            const ReferenceJsonScope reference;
            EXPECT_EQ(fast, parse_completed_match(text, seat)) << text;
        }
    }
    // Two empty results are also equal, so this makes sure that at least the plain line really
    // gives a match.
    EXPECT_TRUE(parse_completed_match(lines[0], 1).has_value());
}

TEST(SeatFromI64, keeps_only_seats_that_fit) {
    EXPECT_EQ(seat_from_i64(2), 2U);
    // The largest 32-bit value is itself a valid seat; the first refused one is the next number
    // up.
    EXPECT_EQ(seat_from_i64(4294967295LL), 4294967295U);
    EXPECT_EQ(seat_from_i64(4294967296LL), std::nullopt);
    EXPECT_EQ(seat_from_i64(-1), std::nullopt);
    EXPECT_EQ(seat_from_i64(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavo_log
