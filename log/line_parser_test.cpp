#include "log/line_parser.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "log/flat_object.hpp"

namespace tavo_log {
namespace {

Pack pack(std::uint32_t pack_number, std::uint32_t pick_number, std::string event_name,
          std::vector<std::uint32_t> ids) {
    Pack result;
    result.pack_number = pack_number;
    result.pick_number = pick_number;
    result.event_name = std::move(event_name);
    result.card_ids = std::move(ids);
    return result;
}

Pick pick(std::uint32_t pack_number, std::uint32_t pick_number, std::string event_name,
          std::vector<std::uint32_t> ids) {
    Pick result;
    static_cast<DraftCards&>(result) = pack(pack_number, pick_number, std::move(event_name),
                                            std::move(ids));
    return result;
}

std::string notify(std::string_view members) {
    return "[UnityCrossThreadLogger]Draft.Notify {\"draftId\":\"d1\"," + std::string(members) +
           "}\r\n";
}

// A human pick request line: `outer` members first, then an id and the request text as written
// inside its JSON string.
std::string pick_line(std::string_view request, std::string_view outer = "") {
    return "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {" + std::string(outer) +
           "\"id\":\"c3\",\"request\":\"" + std::string(request) + "\"}";
}

DraftEvent with(Event event, std::optional<std::string> id, bool authoritative) {
    return DraftEvent{std::move(event), std::move(id), authoritative, false};
}

struct EventCase {
    std::string line;
    std::optional<DraftEvent> event;
};

TEST(ParseLine, reads_every_line_form) {
    struct Case {
        std::string line;
        std::optional<Event> event;
    };
    const Case cases[] = {
        // Pack notifications: 1-based, names built from the set code and the draft kind.
        {notify(R"("SelfPack":1,"SelfPick":1,"PackCards":"101, 102,x,103")"),
         pack(0, 0, "", {101, 102, 103})},
        {notify(R"("SelfPack":2,"SelfPick":3,"SetCode":"XYZ","DraftType":"Quick","PackCards":"5")"),
         pack(1, 2, "QuickDraft_XYZ", {5})},
        {notify(R"("SetCode":"XYZ","DraftType":"Sealed","PackCards":"5")"), pack(0, 0, "", {5})},
        {notify(R"("SetCode":"XYZ","EventType":"TradSomething","PackCards":"5")"),
         pack(0, 0, "TradDraft_XYZ", {5})},
        {notify(R"("SetCode":"XYZ","QueueType":"CompDraft","PackCards":"5")"),
         pack(0, 0, "PremierDraft_XYZ", {5})},
        {notify(R"("SetCode":"XYZ","PackCards":"5")"), pack(0, 0, "PremierDraft_XYZ", {5})},
        {notify(R"("EventName":"QuickDraft_ABC_2024","SetCode":"XYZ","PackCards":"5")"),
         pack(0, 0, "QuickDraft_ABC_2024", {5})},
        {notify(R"("EventName":"NoUnderscore","SetCode":"XYZ","PackCards":"5")"),
         pack(0, 0, "PremierDraft_XYZ", {5})},
        {notify(R"("SelfPick":0,"PackCards":["5","6"])"), pack(0, 0, "", {5, 6})},
        {notify(R"("SelfPick":-2,"SelfPack":1.5,"PackCards":"5")"), pack(0, 0, "", {5})},
        {notify(R"("PackCards":"x,y")"), std::nullopt},
        // Pack status of the draft module, already 0-based.
        {R"({"CurrentModule":"BotDraft","Payload":"{\"DraftPack\":[\"7\",8],\"PackNumber\":1,\"PickNumber\":4,\"EventName\":\"QuickDraft_Q\"}","EventName":"outer"})",
         pack(1, 4, "QuickDraft_Q", {7, 8})},
        {R"({"Payload":"{not json","DraftPack":[1]})", std::nullopt},
        {R"({"Payload":{"Other":1},"DraftPack":[1]})", std::nullopt},
        {R"({"DraftPack":[3],"PackNumber":2,"Inner":{"PickNumber":5,"EventName":"E"}})",
         pack(2, 5, "E", {3})},
        {R"({"Wrapped":{"DraftPack":[4],"PackNumber":1}})", pack(1, 0, "", {4})},
        {R"({"DraftPack":[]})", std::nullopt},
        // A line with both keywords is a pack when the pack status reads, else a bot pick.
        {R"(BotDraftDraftPick {"DraftPack":[9],"request":"{\"CardIds\":[1]}"})", pack(0, 0, "", {9})},
        {R"(BotDraftDraftPick {"DraftPack":"none","request":"{\"PickInfo\":{\"CardIds\":[\"11\"],\"EventName\":\"QuickDraft_B\",\"PackNumber\":2,\"PickNumber\":3}}"})",
         pick(2, 3, "QuickDraft_B", {11})},
        {R"(BotDraftDraftPick {"request":"{\"CardIds\":[]}"})", std::nullopt},
        // Human pick requests, 1-based.
        {R"([UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {"id":"1","request":"{\"EventName\":\"PremierDraft_X\",\"GrpIds\":[123],\"Pack\":2,\"Pick\":3}"})",
         pick(1, 2, "PremierDraft_X", {123})},
        {R"(EventPlayerDraftMakePick {"GrpId":"77","Pack":0,"Pick":1})", pick(0, 0, "", {77})},
        {R"(EventPlayerDraftMakePick {"Pack":1,"Pick":1})", std::nullopt},
        // Older logs: the request's "Payload" is JSON text of its own.
        {R"([UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {"id":"2","request":"{\"Type\":0,\"TransId\":\"t\",\"Payload\":\"{\\\"EventName\\\":\\\"PremierDraft_Y\\\",\\\"GrpId\\\":456,\\\"PackNumber\\\":2,\\\"PickNumber\\\":5}\"}"})",
         pick(1, 4, "PremierDraft_Y", {456})},
        {R"([UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {"request":"{\"Payload\":\"{\\\"GrpIds\\\":[7,8],\\\"PackNumber\\\":1,\\\"PickNumber\\\":1}\"}"})",
         pick(0, 0, "", {7, 8})},
        {R"([UnityCrossThreadLogger]==> Event_Join {"id":"3","request":"{\"Type\":0,\"Payload\":\"{\\\"EventName\\\":\\\"QuickDraft_Z\\\"}\"}"})",
         DraftJoin{"QuickDraft_Z"}},
        // Joins: only event names holding "Draft"; other joins fall through to the header.
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"PremierDraft_X\"}"})",
         DraftJoin{"PremierDraft_X"}},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"Ladder\"}"})",
         Request{"Event_Join"}},
        {"  [UnityCrossThreadLogger]==> Log_Info \t{}\n", Request{"Log_Info"}},
        {"[UnityCrossThreadLogger]==> \n", std::nullopt},
        {"[UnityCrossThreadLogger]==>Event_Join", std::nullopt},
        {"plain text line\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_line(c.line), c.event) << c.line;
    }
}

TEST(ParseDraftEvent, adds_draft_id_and_flags) {
    struct Case {
        std::string line;
        std::optional<DraftEvent> event;
    };
    const auto with = [](Event event, std::optional<std::string> id, bool authoritative,
                         bool join_request) {
        return DraftEvent{std::move(event), std::move(id), authoritative, join_request};
    };
    const Case cases[] = {
        {notify(R"("SelfPack":1,"SelfPick":1,"PackCards":"101, 102,x,103")"),
         with(pack(0, 0, "", {101, 102, 103}), "d1", true, false)},
        {R"([UnityCrossThreadLogger] Draft.Notify {"PackCards":"1"})",
         with(pack(0, 0, "", {1}), std::nullopt, true, false)},
        {R"(Other.Header {"PackCards":"1"})", with(pack(0, 0, "", {1}), std::nullopt, false, false)},
        {R"(Draft.Notify {"Nested":{"PackCards":"1"}})",
         with(pack(0, 0, "", {1}), std::nullopt, false, false)},
        {R"({"CurrentModule":"BotDraft","Payload":"{\"DraftPack\":[7],\"DraftId\":\"b1\"}"})",
         with(pack(0, 0, "", {7}), "b1", true, false)},
        {R"({"CurrentModule":"Other","Payload":{"DraftPack":[7]}})",
         with(pack(0, 0, "", {7}), std::nullopt, false, false)},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"Ladder\",\"draft_id\":\"x\"}"})",
         with(DraftJoin{"Ladder"}, "x", false, true)},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"Ladder\"}"})",
         std::nullopt},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"QuickDraft_X\",\"DraftId\":\"q\"}"})",
         with(DraftJoin{"QuickDraft_X"}, "q", false, false)},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"Payload\":\"{\\\"EventName\\\":\\\"Ladder\\\",\\\"DraftId\\\":\\\"w\\\"}\"}"})",
         with(DraftJoin{"Ladder"}, "w", false, true)},
        {R"([UnityCrossThreadLogger]==> Log_Info {"draftId":"z"})", std::nullopt},
        {"[UnityCrossThreadLogger]==> Event_Join no object", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_draft_event(c.line), c.event) << c.line;
    }
}

// The client's report of a pick holds the pick's pack two JSON texts deep; a deck submitted for
// a course names its event. Every reading gives the same event, and a near miss gives none.
TEST(ParseDraftEvent, reads_pick_reports_and_deck_submissions) {
    const auto report = [](std::string_view payload) {
        std::string escaped;
        for (const char c : payload) {
            if (c == '"') escaped += "\\\\\\\"";
            else escaped += c;
        }
        return "[UnityCrossThreadLogger]==> LogBusinessEvents {\"id\":\"a1\",\"request\":\"{\\\"Type\\\":1912,"
               "\\\"Payload\\\":\\\"" + escaped + "\\\"}\"}";
    };
    const auto submission = [](std::string_view event) {
        return "[UnityCrossThreadLogger]==> EventSetDeckV3 {\"id\":\"b2\",\"request\":\"{\\\"EventName\\\":\\\"" +
               std::string(event) + "\\\",\\\"Deck\\\":{\\\"MainDeck\\\":[{\\\"cardId\\\":5,\\\"quantity\\\":1}]}}\"}";
    };
    const auto reported = [](Pack cards, std::optional<std::string> id) {
        DraftEvent event{std::move(cards), std::move(id), false, false};
        event.pick_report = true;
        return event;
    };
    const std::string full =
        R"({"DraftId":"d7","EventId":"PremierDraft_VOW_20211111","PackNumber":0,"PickNumber":0,)"
        R"("PickGrpId":78917,"CardsInPack":[85647,78982,78917],"AutoPick":false})";
    const EventCase cases[] = {
        {report(full), reported(pack(0, 0, "PremierDraft_VOW_20211111", {85647, 78982, 78917}), "d7")},
        // Numbers as written, counted from 0.
        {report(R"({"DraftId":"d7","EventId":"E","PackNumber":2,"PickNumber":13,"PickGrpId":1,"CardsInPack":[1]})"),
         reported(pack(2, 13, "E", {1}), "d7")},
        {report(R"({"DraftId":"d7","PackNumber":0,"PickNumber":3,"PickGrpId":1,"CardsInPack":[4,1]})"),
         reported(pack(0, 3, "", {4, 1}), "d7")},
        // Not a pick: no card taken, no numbers, no pack, or an empty one.
        {report(R"({"DraftId":"d7","PackNumber":0,"PickNumber":0,"CardsInPack":[1]})"), std::nullopt},
        {report(R"({"DraftId":"d7","PickNumber":0,"PickGrpId":1,"CardsInPack":[1]})"), std::nullopt},
        {report(R"({"DraftId":"d7","PackNumber":0,"PickNumber":0,"PickGrpId":1})"), std::nullopt},
        {report(R"({"DraftId":"d7","PackNumber":0,"PickNumber":0,"PickGrpId":1,"CardsInPack":[]})"),
         std::nullopt},
        {report(R"({"DraftId":"d7","PackNumber":0,"PickNumber":0,"PickGrpId":1,"CardsInPack":"1,2"})"),
         std::nullopt},
        {report("not json"), std::nullopt},
        {R"([UnityCrossThreadLogger]==> LogBusinessEvents {"id":"a1","request":"{\"Payload\":{\"CardsInPack\":[1]}}"})",
         std::nullopt},
        // Another method with the same start, and the report read only as a request.
        {R"([UnityCrossThreadLogger]==> LogBusinessEventsV2 {"request":"{}"})", std::nullopt},
        {R"([UnityCrossThreadLogger]<== LogBusinessEvents {"request":"{}"})", std::nullopt},
        {submission("PremierDraft_OTJ_20240416"),
         DraftEvent{DeckSubmission{"PremierDraft_OTJ_20240416"}, std::nullopt, false, false}},
        {"  " + submission("QuickDraft_MKM_20240301") + "\r\n",
         DraftEvent{DeckSubmission{"QuickDraft_MKM_20240301"}, std::nullopt, false, false}},
        // A deck for an event that is no draft, or without an event.
        {submission("Ladder"), std::nullopt},
        {R"([UnityCrossThreadLogger]==> EventSetDeckV3 {"id":"b2","request":"{\"Deck\":{}}"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_draft_event(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_value(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_tree(c.line), c.event) << c.line;
    }
}

// The common pick and pack lines are read in place; whatever they hold, the draft event must be
// the one the general tree reading gives, including lines the in-place reading hands back to it.
TEST(ParseDraftEvent, in_place_reading_equals_the_tree_reading) {
    const EventCase cases[] = {
        {pick_line(R"({\"DraftId\":\"d9\",\"GrpIds\":[5,6],\"Pack\":1,\"Pick\":2})"),
         with(pick(0, 1, "", {5, 6}), "d9", false)},
        // The last of a repeated key counts, for the ids, the numbers and the draft id.
        {pick_line(R"({\"GrpIds\":[1],\"GrpIds\":[2],\"Pack\":3,\"Pack\":2,\"DraftId\":\"a\",\"DraftId\":\" \"})"),
         with(pick(1, 0, "", {2}), std::nullopt, false)},
        // A direct key wins over a deeper one; deeper keys are found in key order.
        {pick_line(R"({\"Z\":{\"EventName\":\"deep_z\"},\"A\":[{\"EventName\":\"deep_a\"}],\"GrpId\":7})"),
         with(pick(0, 0, "deep_a", {7}), std::nullopt, false)},
        {pick_line(R"({\"A\":[1,[]],\"B\":{\"EventName\":\"deep_b\"},\"GrpIds\":[3]})"),
         with(pick(0, 0, "deep_b", {3}), std::nullopt, false)},
        {pick_line(R"({\"Inner\":{\"Pack\":9},\"Pack\":2,\"GrpId\":\"7\"})"),
         with(pick(1, 0, "", {7}), std::nullopt, false)},
        // "PackNumber" only when "Pack" is absent, whatever "Pack" holds.
        {pick_line(R"({\"Pack\":\"x\",\"PackNumber\":3,\"GrpId\":1})"),
         with(pick(0, 0, "", {1}), std::nullopt, false)},
        // Draft ids in key order, spelled any way, blank ones skipped, found inside JSON text.
        {pick_line(R"({\"draft_id\":\"late\",\"DraftId\":\"\",\"Draft_ID\":\"first\",\"GrpId\":1})"),
         with(pick(0, 0, "", {1}), "first", false)},
        {pick_line(R"({\"Note\":\"{\\\"draftId\\\":\\\"inner\\\"}\",\"GrpId\":1})"),
         with(pick(0, 0, "", {1}), "inner", false)},
        {pick_line(R"({\"GrpId\":1,\"Note\":\"\\\\u0041{\"})"), with(pick(0, 0, "", {1}), std::nullopt, false)},
        // Numbers the two JSON readers tell apart only through the tree: -0, fractions, huge.
        {pick_line(R"({\"GrpIds\":[-0,4],\"Pack\":-0})"), with(pick(0, 0, "", {4}), std::nullopt, false)},
        {pick_line(R"({\"GrpIds\":[4.0,5],\"Pick\":2.0})"), with(pick(0, 0, "", {5}), std::nullopt, false)},
        {pick_line(R"({\"GrpIds\":[99999999999999999999,5]})"), with(pick(0, 0, "", {5}), std::nullopt, false)},
        {pick_line(R"({\"GrpIds\":[4294967297]})"), with(pick(0, 0, "", {1}), std::nullopt, false)},
        // Unreadable or empty requests fall through to the other readers.
        {pick_line(R"({not json)"), std::nullopt},
        {pick_line(R"({\"GrpIds\":[]})"), std::nullopt},
        {R"([UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {"id":"c3","request":"{\"GrpId\":1}"} {"tail":1})",
         with(pick(0, 0, "", {1}), std::nullopt, false)},
        // Joins of draft events; other joins go on to the later readers.
        {R"([UnityCrossThreadLogger]==> Event_Join {"id":"j","request":"{\"EventName\":\"PremierDraft_X\",\"Other\":{\"DraftId\":\"in\"}}"})",
         with(DraftJoin{"PremierDraft_X"}, "in", false)},
        {R"(<== Event_Join(j) {"Course":{"CourseId":"c","InternalEventName":"PremierDraft_X","CurrentModule":"BotDraft"}})",
         std::nullopt},
        {R"(<== EventJoin(j) {"Course":{"EventName":"Draft_Q"},"Course":{"EventName":"Ladder"}})", std::nullopt},
        {R"([UnityCrossThreadLogger]==> Event_Join {"request":"{\"EventName\":\"Ladder\",\"draft_id\":\"x\"}"})",
         DraftEvent{DraftJoin{"Ladder"}, "x", false, true}},
        // Pack notifications.
        {notify(R"("SelfPack":2,"SelfPick":1,"PackCards":"5,6","PackCards":"7")"),
         with(pack(1, 0, "", {7}), "d1", true)},
        {notify(R"("SetCode":"ABC","Meta":{"DraftType":"Trad"},"PackCards":[8])"),
         with(pack(0, 0, "TradDraft_ABC", {8}), "d1", true)},
        {notify(R"("CurrentModule":"BotDraft","Payload":"{\"Other\":1}","PackCards":"5")"),
         with(pack(0, 0, "", {5}), "d1", true)},
        {R"([UnityCrossThreadLogger]Draft.Notify {"Deep":{"PackCards":"5"},"draftId":"e"})",
         with(pack(0, 0, "", {5}), "e", false)},
        {R"(Draft.Notify {"PackCards":"5","draftId":"\u0064"})", with(pack(0, 0, "", {5}), "d", true)},
        // A draft id whose key repeats with a value of another kind, and ids in two members.
        {R"([UnityCrossThreadLogger]Draft.Notify {"draftId":"a","PackCards":"5","draftId":5})",
         with(pack(0, 0, "", {5}), std::nullopt, true)},
        {R"([UnityCrossThreadLogger]Draft.Notify {"b":{"draftId":"deep"},"a":"{\"draft_id\":\"text\"}","PackCards":"5"})",
         with(pack(0, 0, "", {5}), "text", true)},
    };
    for (const auto& c : cases) {
        const auto event = parse_draft_event(c.line);
        EXPECT_EQ(event, c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_value(c.line), c.event) << c.line;
        EXPECT_EQ(event, parse_draft_event_from_tree(c.line)) << c.line;
    }
    // An object of more members than the in-place reading sorts is read through the tree.
    std::string members;
    for (int i = 0; i < 40; ++i) members += "\"k" + std::to_string(i) + "\":{},";
    const std::string wide = notify(members + R"("draft_Id":"w","PackCards":"3")");
    EXPECT_EQ(parse_draft_event(wide), with(pack(0, 0, "", {3}), "d1", true));
}

// Flat pick and pack lines are read from their text; at every edge of what that reading takes
// (white space, literals, escapes, bytes past ASCII, long numbers, member counts, braces in
// strings) the event must be the fast reader's and the tree's.
TEST(ParseDraftEvent, text_reading_of_flat_lines_equals_the_other_readings) {
    std::string many;
    for (int i = 0; i < 16; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const EventCase cases[] = {
        {pick_line(R"( { \"DraftId\" : \"d9\" , \"GrpIds\" : [ 5 , 6 ] , \"Pack\" : 1 , \"Pick\" : 2 } )"),
         with(pick(0, 1, "", {5, 6}), "d9", false)},
        {pick_line(R"({\"IsBotDraft\":false,\"Note\":null,\"GrpId\":7,\"PackNumber\":3,\"PickNumber\":0,\"EventName\":\"QuickDraft_Q\"})"),
         with(pick(2, 0, "QuickDraft_Q", {7}), std::nullopt, false)},
        // 18 digits are read here, 19 only by the general readers; ids keep their low 32 bits.
        {pick_line(R"({\"GrpIds\":[999999999999999999,4294967297],\"Pack\":1000000000000000000})"),
         with(pick(2808348671U, 0, "", {2808348671U, 1}), std::nullopt, false)},
        {pick_line(R"({\"GrpIds\":[07]})"), std::nullopt},
        {pick_line(R"({\"GrpId\":1,\"Pick\":1e1,\"Pack\":true,\"PackNumber\":3})"),
         with(pick(0, 0, "", {1}), std::nullopt, false)},
        {pick_line(R"({\"GrpId\":1,\"EventName\":\"Draft_\u00e9\"})"),
         with(pick(0, 0, "Draft_\u00e9", {1}), std::nullopt, false)},
        {pick_line("{\\\"GrpId\\\":1,\\\"EventName\\\":\\\"Dr\xc3\xa9\\\"}"),
         with(pick(0, 0, "Dr\xc3\xa9", {1}), std::nullopt, false)},
        {pick_line(R"({\"GrpId\":1,\"EventName\":\"a\\\\b\"})"),
         with(pick(0, 0, "a\\b", {1}), std::nullopt, false)},
        {pick_line(R"({\"GrpId\":1,\"Note\":\"{x\"})"), with(pick(0, 0, "", {1}), std::nullopt, false)},
        {pick_line(R"({\"Payload\":5,\"GrpId\":2})"), with(pick(0, 0, "", {2}), std::nullopt, false)},
        {pick_line("{\\\"GrpId\\\":1,\\\"Note\\\":\\\"a\tb\\\"}"), std::nullopt},
        // Draft ids of the line and of its request, in key order, the last request counting.
        {pick_line(R"({\"GrpId\":1,\"DraftId\":\"inner\"})", R"("draftId":"outer",)"),
         with(pick(0, 0, "", {1}), "outer", false)},
        {pick_line(R"({\"GrpId\":1,\"DraftId\":\"inner\"})", R"("draftId":" ",)"),
         with(pick(0, 0, "", {1}), "inner", false)},
        {pick_line(R"({\"GrpId\":1})", R"("draftId":"a\"b",)"), with(pick(0, 0, "", {1}), "a\"b", false)},
        {pick_line(R"({\"GrpId\":2,\"DraftId\":\"r2\"})", R"("request":"{\"GrpId\":1}",)"),
         with(pick(0, 0, "", {2}), "r2", false)},
        {pick_line(R"({\"GrpId\":1})", many), with(pick(0, 0, "", {1}), std::nullopt, false)},
        // Pack notifications.
        {R"([UnityCrossThreadLogger]Draft.Notify { "draftId" : "d1" , "SelfPack" : 2 , "Flag" : true , "PackCards" : "5,6" } )",
         with(pack(1, 0, "", {5, 6}), "d1", true)},
        {notify(R"("PackCards":"5,\"6")"), with(pack(0, 0, "", {5}), "d1", true)},
        {notify(R"("EventName":"Quick\"Draft_X","PackCards":"5")"),
         with(pack(0, 0, "Quick\"Draft_X", {5}), "d1", true)},
        {notify("\"SetCode\":\"X\xc3\x9dZ\",\"PackCards\":\"5\""),
         with(pack(0, 0, "PremierDraft_X\xc3\x9dZ", {5}), "d1", true)},
        {notify(R"("draftId":"  ","Draft_Id":"x","PackCards":[1, 2 ,3])"),
         with(pack(0, 0, "", {1, 2, 3}), "x", true)},
        {notify(R"("PackCards":1234567890123456789)"), with(pack(0, 0, "", {2112454933U}), "d1", true)},
        {notify(R"("Pack\"Cards":"1","PackCards":"2")"), with(pack(0, 0, "", {2}), "d1", true)},
        {notify(R"("PackCArds":"1","PackCards":"2","PackCArds":"3")"),
         with(pack(0, 0, "", {2}), "d1", true)},
        {notify(R"("Meta":"{\"draftId\":\"m\"}","PackCards":"5")"), with(pack(0, 0, "", {5}), "m", true)},
        {notify(R"("PackCards":null)"), std::nullopt},
        {notify(many + R"("PackCards":"5")"), with(pack(0, 0, "", {5}), "d1", true)},
        {R"([UnityCrossThreadLogger]Draft.Notify {"PackCards":"5","SelfPick":2} trailing)",
         with(pack(0, 1, "", {5}), std::nullopt, true)},
        {R"([UnityCrossThreadLogger]Draft.Notify {"PackCards":"5"} {"SelfPick":2})",
         with(pack(0, 0, "", {5}), std::nullopt, true)},
        // The header is the text before the brace, trimmed at its end of Unicode white space too;
        // white space before the line's text stays in it.
        {"[UnityCrossThreadLogger]Draft.Notify \xe3\x80\x80{\"PackCards\":\"5\"}",
         with(pack(0, 0, "", {5}), std::nullopt, true)},
        {"\t[UnityCrossThreadLogger]Draft.Notify {\"PackCards\":\"5\"}",
         with(pack(0, 0, "", {5}), std::nullopt, false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_draft_event(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_value(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_tree(c.line), c.event) << c.line;
    }
}

// A string's escaped quotes, wherever they fall against the blocks the text reading scans, stay
// in it and mark it escaped: the name is the unescaped text.
TEST(ParseDraftEvent, escaped_quotes_at_every_block_offset_stay_in_their_string) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
        const std::string a(pad, 'a');
        const std::string line =
            notify(R"("PackCards":"5","EventName":")" + a + R"(\"b\"\"_X","SelfPick":2)");
        EXPECT_EQ(parse_draft_event(line), with(pack(0, 1, a + R"("b""_X)", {5}), "d1", true))
            << line;
    }
}

TEST(DraftCompletion, recognises_every_completion_text) {
    const std::pair<const char*, bool> cases[] = {
        {R"(<== Draft.Notify {"DraftStatus":"Completed"})", true},
        {R"({"payload":"{\"DraftStatus\":\"Completed\"}"})", true},
        {"[UnityCrossThreadLogger]==> DraftCompleteDraft {\"id\":\"1\"}", true},
        {"[UnityCrossThreadLogger]==> Draft_CompleteDraft {\"id\":\"1\"}", true},
        {R"({"DraftStatus":"PickNext"})", false},
        {R"({"DraftStatus": "Completed"})", false},
        {"[UnityCrossThreadLogger]==> Draft_MakePick", false},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(is_draft_completion_line(line), expected) << line;
    }
}

// The one search for the markers' shared text finds each marker wherever it stands in a long
// line: at its start, across the 16-byte steps, in the bytes after the last step and at its end,
// after places where the shared text stands without a marker around it.
TEST(DraftCompletion, finds_a_completion_text_at_every_place_of_a_long_line) {
    const std::array<std::string, 4> markers = {
        R"("DraftStatus":"Completed")", R"(DraftStatus\":\"Completed\")",
        "==> DraftCompleteDraft", "==> Draft_CompleteDraft"};
    // Each holds "Complete" without being a completion text.
    const std::array<std::string, 4> near_misses = {
        R"("DraftStatus":"Complete")", R"(DraftStatus\":\"Completes)", "=> DraftCompleteDraft",
        "==> Draft CompleteDraft"};
    const std::string filler = R"({"gameObjects":[{"instanceId":431,"zoneId":36}],"Complete":1,)";
    for (std::size_t before = 0; before < 70; ++before) {
        const std::string head = (filler + filler).substr(0, before);
        for (std::size_t after = 0; after < 40; after += 13) {
            const std::string tail = filler.substr(0, after);
            for (const std::string& marker : markers) {
                const std::string line = head + marker + tail;
                EXPECT_TRUE(is_draft_completion_line(line)) << line;
                // A marker cut short by the line's end is no marker.
                EXPECT_FALSE(is_draft_completion_line(head + marker.substr(0, marker.size() - 1)))
                    << line;
            }
            for (const std::string& miss : near_misses) {
                const std::string line = head + miss + tail;
                EXPECT_FALSE(is_draft_completion_line(line)) << line;
            }
        }
    }
    // Deep in a game-server line of a few hundred kilobytes, after many near misses.
    std::string big = "[UnityCrossThreadLogger]{\"greToClientEvent\":[";
    while (big.size() < 300'000) big += filler + near_misses[big.size() % 4];
    EXPECT_FALSE(is_draft_completion_line(big));
    EXPECT_TRUE(is_draft_completion_line(big + markers[1] + "]}"));
}

// A pick or join request's text is read as an object in the same pass as its string; wherever the
// object or the string ends first, and whichever "request" member is the last, the event is the
// tree reading's.
TEST(ParseDraftEvent, request_text_read_with_its_string_equals_the_tree_reading) {
    const std::string join = "[UnityCrossThreadLogger]==> Event_Join ";
    const EventCase cases[] = {
        {pick_line(R"(  {\"GrpId\":4,\"Pack\":2}  )"),
         with(pick(1, 0, "", {4}), std::nullopt, false)},
        {pick_line(R"({\"GrpId\":1} x)"), std::nullopt},
        {pick_line(R"({\"GrpId\":1}\")"), std::nullopt},
        {pick_line(R"({})"), std::nullopt},
        // White space inside a string is spaces only: a raw tab leaves the line unreadable.
        {pick_line("{\\\"GrpId\\\":1,\t\\\"Pack\\\":2}"), std::nullopt},
        {pick_line("{\\\"GrpId\\\":1,\n\\\"Pack\\\":2}"), std::nullopt},
        // The last "request" counts, read or not.
        {pick_line(R"(none)", R"("request":"{\"GrpId\":1}",)"), std::nullopt},
        {pick_line(R"({\"GrpId\":3})", R"("request":"none",)"),
         with(pick(0, 0, "", {3}), std::nullopt, false)},
        {R"([UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {"request":{"GrpId":5}})",
         with(pick(0, 0, "", {5}), std::nullopt, false)},
        // Joins: a draft event's name, its id beside it or in the line, others left unclaimed.
        {join + R"({"id":"j","request":"{\"EventName\":\"QuickDraft_X\",\"draftId\":\"q\"}"})",
         with(DraftJoin{"QuickDraft_X"}, "q", false)},
        {join + R"({"draftId":"o","request":"{\"EventName\":\"PremierDraft_Y\",\"Paid\":1}"})",
         with(DraftJoin{"PremierDraft_Y"}, "o", false)},
        {join + R"({"request":"{\"EventName\":\"Quick\\\"Draft\"}"})",
         with(DraftJoin{"Quick\"Draft"}, std::nullopt, false)},
        {join + R"({"request":"{\"EventName\":\"Ladder\",\"draftId\":\"l\"}"})",
         DraftEvent{DraftJoin{"Ladder"}, "l", false, true}},
        {join + R"({"request":"{\"EventName\":7}"})", std::nullopt},
        {join + R"({"request":"{\"Payload\":\"{\\\"EventName\\\":\\\"QuickDraft_P\\\"}\"}"})",
         with(DraftJoin{"QuickDraft_P"}, std::nullopt, false)},
        {join + R"({"request":"{\"Payload\":\"x\",\"EventName\":\"QuickDraft_Q\"}"})",
         with(DraftJoin{"QuickDraft_Q"}, std::nullopt, false)},
        // Request headers of other methods yield nothing, with or without white space first.
        {"[UnityCrossThreadLogger]==> Event_SetDeck " +
             std::string(R"({"request":"{\"EventName\":\"QuickDraft_Z\"}"})"),
         std::nullopt},
        {"\t[UnityCrossThreadLogger]==> Log_Info {\"draftId\":\"z\"}", std::nullopt},
        // A join reply names no "EventName" key (only one that ends so), unless an escape spells it.
        {R"(<== Event_Join(a1) {"Course":{"InternalEventName":"QuickDraft_R","draftId":"r"}})",
         std::nullopt},
        {R"(<== Event_Join(a1) {"\u0045ventName":"QuickDraft_U","draftId":"u"})",
         with(DraftJoin{"QuickDraft_U"}, "u", false)},
        {R"(<== Event_Join(a1) {"Course":{"EventName":"QuickDraft_C"}})",
         with(DraftJoin{"QuickDraft_C"}, std::nullopt, false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_draft_event(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_value(c.line), c.event) << c.line;
        EXPECT_EQ(parse_draft_event_from_tree(c.line), c.event) << c.line;
    }
}

// A key set finds each of its keys and nothing else: keys shorter than a word, keys that share
// their first and last eight bytes, and a set whose keys no slot tells apart.
TEST(FlatKeySet, finds_exactly_its_own_keys) {
    constexpr std::size_t none = flat_object::KeySet::k_none;
    const flat_object::KeySet short_keys({"", "a", "id", "ab", "abc", "Pick", "Pack", "PackCards"});
    const flat_object::KeySet long_keys({"abcdefgh_X_12345678", "abcdefgh_YY_12345678"});
    const flat_object::KeySet twins({"abcdefgh_X_12345678", "abcdefgh_Y_12345678"});
    const flat_object::KeySet sixteen({"abcdefghijklmnop", "abcdefghijklmnopX"});
    struct Case {
        const flat_object::KeySet& keys;
        std::string_view key;
        std::size_t place;
    };
    const Case cases[] = {
        {short_keys, "", 0},           {short_keys, "a", 1},
        {short_keys, "id", 2},         {short_keys, "ab", 3},
        {short_keys, "abc", 4},        {short_keys, "Pick", 5},
        {short_keys, "Pack", 6},       {short_keys, "PackCards", 7},
        {short_keys, "b", none},       {short_keys, "di", none},
        {short_keys, "PackCArds", none}, {short_keys, "Pac", none},
        {long_keys, "abcdefgh_X_12345678", 0}, {long_keys, "abcdefgh_YY_12345678", 1},
        {long_keys, "abcdefgh_Z_12345678", none},
        {twins, "abcdefgh_X_12345678", 0}, {twins, "abcdefgh_Y_12345678", 1},
        {twins, "abcdefgh_Z_12345678", none},
        {sixteen, "abcdefghijklmnop", 0}, {sixteen, "abcdefghijklmnopX", 1},
        {sixteen, "abcdefghijklmnopY", none}, {sixteen, "abcdefghijklmno", none},
    };
    for (const auto& c : cases) EXPECT_EQ(c.keys.find(c.key), c.place) << c.key;
}

// A member's key is found alike wherever it ends against the text's end and whatever its length
// up to past sixteen bytes, plain or held in a string; a key one byte off is not found.
TEST(FlatObject, finds_keys_of_every_length_at_every_distance_from_the_end) {
    const std::string letters = "abcdefghijklmnopqrstu";
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string key = letters.substr(0, length);
        std::string near = key;
        near.back() = 'z';
        const flat_object::KeySet keys({"x", key});
        for (std::size_t pad = 0; pad <= 18; ++pad) {
            for (const bool in_string : {false, true}) {
                const std::string quote = in_string ? "\\\"" : "\"";
                const auto text = [&](const std::string& name) {
                    return "{" + quote + "x" + quote + ":1," + quote + name + quote + ":7" +
                           std::string(pad, ' ') + "}";
                };
                const auto quoting =
                    in_string ? flat_object::Quoting::InString : flat_object::Quoting::Plain;
                flat_object::Object object;
                ASSERT_TRUE(flat_object::read(text(key), quoting, keys, object)) << text(key);
                EXPECT_EQ(flat_object::non_negative_integer(object.field(1)), 7U) << text(key);
                ASSERT_TRUE(flat_object::read(text(near), quoting, keys, object)) << text(near);
                EXPECT_FALSE(object.field(1).has_value()) << text(near);
                EXPECT_EQ(object.count, 2U) << text(near);
            }
        }
    }
}

// Every key of a full set keeps its own last member, repeated keys in any order; keys past the
// eighth are kept apart from the first eight.
TEST(FlatObject, each_key_of_a_full_set_finds_its_last_member) {
    const flat_object::KeySet keys({"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"});
    for (const std::size_t first : {0U, 5U, 7U}) {
        // Each key once, from `first` on and around, then five of them again: the second value
        // is the one that counts.
        std::string text = "{\"other\":1";
        std::array<std::uint64_t, 10> expected{};
        for (std::size_t step = 0; step < 15; ++step) {
            const std::size_t key = (first + step) % 10;
            const std::uint64_t value = step < 10 ? key : 100 + key;
            text += ",\"k" + std::to_string(key) + "\":" + std::to_string(value);
            expected[key] = value;
        }
        text += "}";
        flat_object::Object object;
        ASSERT_TRUE(flat_object::read(text, flat_object::Quoting::Plain, keys, object)) << text;
        for (std::size_t key = 0; key < 10; ++key) {
            EXPECT_EQ(flat_object::non_negative_integer(object.field(key)), expected[key])
                << "k" << key << " in " << text;
        }
    }
}

}  // namespace
}  // namespace tavo_log
