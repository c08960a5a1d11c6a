/*
 * Drives a course tracker with hand-made log lines and checks which course it ties to a match.
 * Small builders turn course records and match states into JSON, put text in front and pass the
 * line to `ingest_line`. Course lines teach the tracker which id belongs to an event, a match
 * start then binds the course of its event, and a completed match parsed afterwards carries the
 * hash of the bound id. That order matters in the tests, since a start binds only what earlier
 * lines taught. Other tests compare two trackers fed the same text, or check the id parser and
 * hash directly.
 */
#include "log/course_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/line_json.hpp"

namespace tavo_log::course_identity {
namespace {

using nlohmann::json;

// The digest expected in the tests below is the hash of exactly this text, so changing the id
// means changing the digest as well.
constexpr const char* k_id_a = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* k_id_b = "00000000-1111-2222-3333-444444444444";

// The default module is one that `parse_course` accepts, so a test names a module only when it
// wants another accepted one or a refusal.
json course(const char* id, const char* event, const char* module = "DeckSelect") {
    return {{"CourseId", id}, {"InternalEventName", event}, {"CurrentModule", module}};
}

std::string line(const json& object) {
    return "[UnityCrossThreadLogger]<== Event_GetCourses(3) " + object.dump() + "\n";
}

std::string course_list(std::initializer_list<json> courses) {
    return line(json{{"Courses", json(courses)}});
}

// Builds a room state with one reserved player per entry of `event_ids`, seated from 1, each seat
// its own team. The entries are JSON values rather than strings so that a test can pass a
// malformed event id, such as the number 5.
std::string match_line(const char* state, const json& event_ids, const char* match_id) {
    json players = json::array();
    int seat = 1;
    for (const auto& event_id : event_ids) {
        players.push_back({{"systemSeatId", seat}, {"teamId", seat}, {"eventId", event_id},
                           {"playerName", "P" + std::to_string(seat)}});
        ++seat;
    }
    json room = {{"stateType", state},
                 {"gameRoomConfig", {{"matchId", match_id}, {"reservedPlayers", players}}}};
    // The view makes this a comparison of text; two `const char*` would be compared by address.
    // Only a completed room gets a result, won by team 1, which is the player in seat 1.
    if (std::string_view(state) == "MatchGameRoomStateType_MatchCompleted") {
        room["finalMatchResult"] = {
            {"matchId", match_id},
            {"resultList", {{{"scope", "MatchScope_Match"}, {"winningTeamId", 1}}}}};
    }
    return line(json{{"matchGameRoomStateChangedEvent", {{"gameRoomInfo", room}}}});
}

// Both players get the same event, so the match points to a single course. A test that needs
// differing events calls `match_line` itself.
std::string start(const char* event, const char* match_id = "m1") {
    return match_line("MatchGameRoomStateType_Playing", json::array({event, event}), match_id);
}

std::string completed(const char* event, const char* match_id = "m1") {
    return match_line("MatchGameRoomStateType_MatchCompleted", json::array({event, event}),
                      match_id);
}

TEST(HashAuthoritativeCourseId, hashes_the_id_as_written) {
    EXPECT_EQ(hash_authoritative_course_id("123e4567-e89b-12d3-a456-426614174000"),
              "246f728622df453664875917d7c42d4c4495f6b63b5e052e5fafd6e2b7338fb6");
    // The same id in upper case must give another digest: the text is hashed without folding its
    // case.
    EXPECT_EQ(hash_authoritative_course_id("123E4567-E89B-12D3-A456-426614174000"),
              "0d1f4df20f0344d56d0465be8c70ec175aca9d31c48a14ed3ae3e4ace9de0ac6");
}

TEST(ParseCourse, accepts_only_course_records) {
    struct Case {
        json value;
        bool accepted;
    };
    // Each refused record breaks one rule. Module names are case-sensitive and must be present,
    // and the event must not be empty. Among the ids, one has a dash moved to its end and so keeps
    // the length of 36, one ends in a non-hex `g`, and one is a digit too long.
    const Case cases[] = {
        {course(k_id_a, "E"), true},
        {course("123E4567-E89B-12D3-A456-42661417400F", "E", "CreateMatch"), true},
        {course(k_id_a, "E", "deckselect"), false},
        {course(k_id_a, "E", "Complete"), false},
        {course(k_id_a, ""), false},
        {course("123e4567e89b-12d3-a456-426614174000-", "E"), false},
        {course("123e4567-e89b-12d3-a456-42661417400g", "E"), false},
        {course("123e4567-e89b-12d3-a456-4266141740000", "E"), false},
        {json{{"CourseId", k_id_a}, {"InternalEventName", "E"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_course(c.value).has_value(), c.accepted) << c.value.dump();
    }
}

// A tracker reading in place learns what a tracker reading through the tree learns, line by line,
// from lines where the two readers' values differ ("-0", past 64 bits) or keys repeat.
TEST(CourseIdentityTracker, in_place_reading_equals_the_tree_reading) {
    // The id with its JSON quotes around it, ready to be spliced into the raw lines below.
    const std::string id_a = std::string(R"(")") + k_id_a + R"(")";
    const std::string lines[] = {
        line(json{{"Courses", {course(k_id_a, "E"), course(k_id_b, "F"), course(k_id_b, "F")}}}),
        R"(x {"Courses":[{"CourseId":)" + id_a +
            R"(,"InternalEventName":"G","CurrentModule":"DeckSelect","n":-0}]})",
        R"(x {"Courses":[{"CourseId":)" + id_a +
            R"(,"InternalEventName":"H","CurrentModule":"DeckSelect","n":1e999999}]})",
        R"(x {"CourseId":)" + id_a +
            R"(,"InternalEventName":"E","CurrentModule":"Draft","CurrentModule":"DeckSelect"})",
        R"(x {"CourseId":)" + id_a + R"(,"InternalEventName":"F","n":99999999999999999999})",
        R"(x {"Courses":{"CourseId":1},"CourseId":)" + id_a +
            R"(,"InternalEventName":"G","CurrentModule":"CreateMatch"})",
        start("E"),
        R"(MatchGameRoomStateType_Playing {"matchGameRoomStateChangedEvent":{"gameRoomInfo":{)"
        R"("stateType":"MatchGameRoomStateType_Playing","gameRoomConfig":{"matchId":"m2",)"
        R"("reservedPlayers":[{"eventId":"G"},{"eventId":"G","x":-0}]}}}})",
        completed("E"),
        match_line("MatchGameRoomStateType_Playing", json::array({"E", 5}), "m3"),
        R"(x {"Courses":[]} {"CourseId":1})",
    };
    CourseIdentityTracker fast;
    CourseIdentityTracker tree;
    bool bound = false;
    for (const std::string& text : lines) {
        fast.ingest_line(text);
        const auto fast_match = fast.parse_completed_match(text, 1);
        // Created after `fast` has read the line and destroyed at the end of each pass, so only
        // the calls on `tree` run inside the scope. Moving it above the calls on `fast` would make
        // both trackers read the same way and the comparison would prove nothing.
        const ReferenceJsonScope reference;
        tree.ingest_line(text);
        EXPECT_EQ(fast_match, tree.parse_completed_match(text, 1)) << text;
        EXPECT_EQ(fast.courses(), tree.courses()) << text;
        EXPECT_EQ(fast.ambiguous_events(), tree.ambiguous_events()) << text;
        EXPECT_EQ(fast.current(), tree.current()) << text;
        EXPECT_EQ(fast.current_match_id(), tree.current_match_id()) << text;
        // Two trackers that learned nothing would also agree on every line, so the test asks that
        // a course was bound at least once.
        bound = bound || fast.current().has_value();
    }
    EXPECT_TRUE(bound);
}

TEST(CourseIdentityTracker, stamps_the_match_that_started_on_the_bound_course) {
    CourseIdentityTracker tracker;
    tracker.ingest_line(course_list({course(k_id_a, "PremierDraft_X")}));
    tracker.ingest_line(start("PremierDraft_X", "m1"));
    ASSERT_TRUE(tracker.current().has_value());
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*tracker.current(), (CourseIdentity{k_id_a, "PremierDraft_X"}));

    const auto match = tracker.parse_completed_match(completed("PremierDraft_X", "m1"), 1);
    ASSERT_TRUE(match.has_value());
    EXPECT_TRUE(match->course_authoritative);
    EXPECT_EQ(match->authoritative_course_id,
              "246f728622df453664875917d7c42d4c4495f6b63b5e052e5fafd6e2b7338fb6");

    // The event matches but the match id is not the one that started, so the match is still parsed
    // and goes without a stamp.
    const auto other_match = tracker.parse_completed_match(completed("PremierDraft_X", "m2"), 1);
    ASSERT_TRUE(other_match.has_value());
    EXPECT_FALSE(other_match->course_authoritative);
    EXPECT_EQ(other_match->authoritative_course_id, std::nullopt);

    // A reset drops the courses, the binding and the match id, so the completion that was stamped
    // before now parses without one.
    tracker.reset();
    const auto after_reset = tracker.parse_completed_match(completed("PremierDraft_X", "m1"), 1);
    ASSERT_TRUE(after_reset.has_value());
    EXPECT_EQ(after_reset->authoritative_course_id, std::nullopt);
    EXPECT_TRUE(tracker.courses().empty());
    EXPECT_EQ(tracker.current_match_id(), std::nullopt);
}

TEST(CourseIdentityTracker, ambiguous_and_forgotten_courses_bind_nothing) {
    CourseIdentityTracker tracker;
    // Event E appears with two different ids and becomes ambiguous, F appears once and is kept,
    // and the entry that is no object is passed over without spoiling the rest. That leaves one
    // known course.
    tracker.ingest_line(course_list({course(k_id_a, "E"), course(k_id_a, "E"), course(k_id_b, "E"),
                                     course(k_id_b, "F"), json("not a course")}));
    EXPECT_EQ(tracker.ambiguous_events(), (std::set<std::string, std::less<>>{"E"}));
    EXPECT_EQ(tracker.courses().size(), 1U);
    tracker.ingest_line(start("E"));
    EXPECT_EQ(tracker.current(), std::nullopt);
    // The start is remembered even though no course could be bound to it.
    EXPECT_EQ(tracker.current_match_id(), "m1");

    // A single course record settles the event again.
    tracker.ingest_line(line(course(k_id_b, "E")));
    EXPECT_TRUE(tracker.ambiguous_events().empty());
    tracker.ingest_line(start("E"));
    EXPECT_EQ(tracker.current(), (CourseIdentity{k_id_b, "E"}));

    // A list that no longer holds the course forgets it; the bound course stays until a start.
    tracker.ingest_line(course_list({course(k_id_a, "F")}));
    EXPECT_EQ(tracker.current(), (CourseIdentity{k_id_b, "E"}));
    tracker.ingest_line(start("E", "m2"));
    EXPECT_EQ(tracker.current(), std::nullopt);
}

TEST(CourseIdentityTracker, other_course_lines_forget_the_event) {
    CourseIdentityTracker tracker;
    tracker.ingest_line(line(course(k_id_a, "E")));
    ASSERT_EQ(tracker.courses().count("E"), 1U);
    // The record is no longer an accepted course, but it still names E, and that is enough to drop
    // what was known about E.
    tracker.ingest_line(line(course(k_id_a, "E", "Complete")));
    EXPECT_EQ(tracker.courses().count("E"), 0U);

    // E is taught again so that the null id below has something to forget.
    tracker.ingest_line(line(course(k_id_a, "E")));
    tracker.ingest_line(line(json{{"InternalEventName", "E"}, {"CourseId", nullptr}}));
    EXPECT_EQ(tracker.courses().count("E"), 0U);
    // Keys spelled with escapes are still read.
    tracker.ingest_line(
        R"({"\u0043ourseId":"123e4567-e89b-12d3-a456-426614174000","InternalEventName":"G","CurrentModule":"DeckSelect"})");
    EXPECT_EQ(tracker.courses().count("G"), 1U);
}

TEST(CourseIdentityTracker, match_start_needs_one_event_and_a_match_id) {
    CourseIdentityTracker tracker;
    tracker.ingest_line(course_list({course(k_id_a, "E"), course(k_id_b, "F")}));
    tracker.ingest_line(start("E"));
    ASSERT_TRUE(tracker.current().has_value());

    // Both events have a known course, yet two different events in one match leave the choice
    // open. The earlier binding to E must go, while the new match id is kept.
    tracker.ingest_line(match_line("MatchGameRoomStateType_Playing", json::array({"E", "F"}), "m3"));
    EXPECT_EQ(tracker.current(), std::nullopt);
    EXPECT_EQ(tracker.current_match_id(), "m3");

    // An empty match id counts as none: the id becomes absent rather than an empty string, and
    // nothing is bound although E is known.
    tracker.ingest_line(start("E", ""));
    EXPECT_EQ(tracker.current(), std::nullopt);
    EXPECT_EQ(tracker.current_match_id(), std::nullopt);
}

// A join reply holds its course one level down and changes nothing; the same course as the
// object's own members is read, and so is one whose key is spelled with an escape.
TEST(CourseIdentityTracker, only_the_objects_own_course_members_count) {
    CourseIdentityTracker tracker;
    tracker.ingest_line(course_list({course(k_id_a, "E"), course(k_id_b, "F")}));
    const std::string reply = "[UnityCrossThreadLogger]<== Event_Join(9) ";
    // Were the nested record read, its `Draft` module would make the tracker forget E; the id
    // taught by the list must remain.
    tracker.ingest_line(reply + json{{"Course", course(k_id_b, "E", "Draft")}}.dump());
    EXPECT_EQ(tracker.courses().at("E"), k_id_a);
    tracker.ingest_line(reply + json{{"Course", 1}, {"x", course(k_id_b, "F")}}.dump() +
                        R"( {"CourseId":1})");
    EXPECT_EQ(tracker.courses().at("F"), k_id_b);

    // Here the course members belong to the object itself, so E moves from the first id to the
    // second.
    tracker.ingest_line(reply + course(k_id_b, "E").dump());
    EXPECT_EQ(tracker.courses().at("E"), k_id_b);
    tracker.ingest_line(reply + course(k_id_b, "F", "Draft").dump());
    EXPECT_EQ(tracker.courses().count("F"), 0U);
    tracker.ingest_line(reply + R"({"Cours\u0065Id":")" + k_id_a +
                        R"(","InternalEventName":"E","CurrentModule":"CreateMatch"})");
    EXPECT_EQ(tracker.courses().at("E"), k_id_a);
}

// The stamp follows the bound course as it changes, back and forth.
TEST(CourseIdentityTracker, the_stamp_follows_the_bound_course) {
    CourseIdentityTracker tracker;
    tracker.ingest_line(course_list({course(k_id_a, "E"), course(k_id_b, "F")}));
    // Only the first pair spells its type, which fixes the type of the whole list. All rounds use
    // match id `m1`, so a stamp remembered by match id alone would be wrong in the second round.
    for (const auto& [event, id] : {std::pair{"E", k_id_a}, {"F", k_id_b}, {"E", k_id_a}}) {
        tracker.ingest_line(start(event));
        const auto match = tracker.parse_completed_match(completed(event), 1);
        ASSERT_TRUE(match.has_value()) << event;
        EXPECT_EQ(match->authoritative_course_id, hash_authoritative_course_id(id)) << event;
    }
}

// Every place of an id takes exactly what it may hold: a dash at the four dash places, a hex
// digit of either case elsewhere, and no byte beside those ranges.
TEST(IsUuid36, each_place_takes_only_its_own_bytes) {
    const std::string_view hex = "0123456789abcdefABCDEF";
    // Beside valid digits stand the characters just outside each range: `/` and `:` around the
    // digits, `@` and `G` around the upper-case letters, the backquote and `g` around the
    // lower-case ones. The last three bytes are `A`, `a` and `F` with the top bit set, which
    // catches a check that ignores that bit.
    const std::string_view tried = "09afAF-/:@G`g \xc1\xe1\xc6";
    EXPECT_TRUE(is_uuid36(k_id_a));
    for (std::size_t at = 0; at < 36; ++at) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8+1+4 = 13, 18 and 23.
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        for (const char c : tried) {
            // A fresh copy for each try keeps every other place valid, so the result depends on
            // this byte alone.
            std::string id = k_id_a;
            id[at] = c;
            const bool valid = dash ? c == '-' : hex.find(c) != std::string_view::npos;
            EXPECT_EQ(is_uuid36(id), valid) << id;
        }
    }
    // One character more gives 37 and one fewer gives 35, and both must be refused.
    EXPECT_FALSE(is_uuid36(std::string(k_id_a) + "0"));
    EXPECT_FALSE(is_uuid36(std::string_view(k_id_a).substr(1)));
}

// A course list replaces what the lists before it taught, also when it repeats, shrinks, grows,
// swaps ids or makes an event ambiguous: the tracker then knows what a new one knows from it.
TEST(CourseIdentityTracker, a_list_replaces_what_earlier_lists_taught) {
    std::vector<json> many;
    // The temporary string behind `c_str()` lives until the end of the statement, by which time
    // `course` has copied the text into its JSON.
    for (int i = 0; i < 20; ++i) many.push_back(course(k_id_a, ("E" + std::to_string(i)).c_str()));
    // The order is part of the test, as each list is read on top of the one before it. Among the
    // steps are an identical repeat, E and F exchanging ids, an empty list after a filled one, and
    // a drop from twenty events to one.
    const std::vector<std::vector<json>> lists = {
        {course(k_id_a, "E"), course(k_id_b, "F")},
        {course(k_id_a, "E"), course(k_id_b, "F")},
        {course(k_id_a, "E")},
        {course(k_id_a, "E"), course(k_id_b, "F")},
        {course(k_id_b, "E"), course(k_id_a, "F")},
        {course(k_id_a, "E"), course(k_id_a, "E"), course(k_id_b, "F")},
        {course(k_id_a, "E"), course(k_id_a, "E"), course(k_id_b, "F")},
        {course(k_id_a, "E"), course(k_id_b, "F"), course(k_id_b, "F"), course(k_id_b, "F")},
        {course(k_id_a, "G"), course(k_id_b, "F"), course(k_id_b, "F")},
        {course(k_id_a, "E"), course(k_id_a, "F", "Draft")},
        {},
        many,
        many,
        {course(k_id_a, "E0")},
    };
    CourseIdentityTracker tracker;
    for (const auto& list : lists) {
        const std::string text = line(json{{"Courses", list}});
        tracker.ingest_line(text);
        // The fresh tracker has seen only this list, so anything `tracker` wrongly kept from
        // earlier lists shows up as a difference.
        CourseIdentityTracker fresh;
        fresh.ingest_line(text);
        EXPECT_EQ(tracker.courses(), fresh.courses()) << text;
        EXPECT_EQ(tracker.ambiguous_events(), fresh.ambiguous_events()) << text;
    }
}

}  // namespace
}  // namespace tavo_log::course_identity
