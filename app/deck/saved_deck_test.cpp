/*
 * Checks saved_deck against a table of log lines, each with the event asked for and the deck
 * expected, where nullopt means the line must be refused. Small helpers build the JSON text from
 * the inside out: entries makes a main deck, course wraps it in a course, and line puts the
 * courses behind a log prefix. One loop runs all the cases and names the failing one.
 */
#include "app/deck/saved_deck.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavo_overlay_lib::deck_stats {
namespace {

using Deck = std::map<std::uint32_t, std::uint32_t>;

constexpr const char* k_event = "PremierDraft_LCI_20231212";

// The deck is pasted in as raw JSON, so a case can pass an object or a malformed entry where an
// array of cards belongs. Nothing is escaped, so event and module must not contain quotes.
std::string course(const std::string& event, const std::string& module, const std::string& deck) {
    return R"({"InternalEventName":")" + event + R"(","CurrentModule":")" + module +
           R"(","CourseDeck":{"MainDeck":)" + deck + "}}";
}

// The text before the object holds no brace, so the first JSON object in the line is the one with
// Courses. Several courses are passed as one string joined by commas.
std::string line(const std::string& courses) {
    return R"([UnityCrossThreadLogger]<== EventGetCoursesV2(1) {"Courses":[)" + courses + "]}";
}

// Ids run upward from 1000 without repeats, so the total is count times qty: entries(125, 2) gives
// ids 1000 to 1124 and 250 cards.
std::string entries(std::uint32_t count, std::uint32_t qty) {
    std::string out = "[";
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += ",";
        out += R"({"cardId":)" + std::to_string(1000 + i) + R"(,"quantity":)" + std::to_string(qty) + "}";
    }
    return out + "]";
}

TEST(SavedDeck, ReadsTheCreateMatchCourseOfTheEvent) {
    // Card 100 appears twice, with 2 and 1 copies, so the expected deck holds 3 of it.
    const std::string deck = R"([{"cardId":100,"quantity":2},{"cardId":100,"quantity":1},{"cardId":7,"quantity":1}])";
    const struct {
        const char* name;
        std::string line;
        std::string event;
        std::optional<Deck> expected;
    } cases[] = {
        {"repeated ids add up", line(course(k_event, "CreateMatch", deck)), k_event,
         Deck{{7, 1}, {100, 3}}},
        {"empty event name", line(course("", "CreateMatch", deck)), "", std::nullopt},
        {"no quoted CourseDeck key", R"({"Courses":[{"InternalEventName":"E","CurrentModule":"CreateMatch","CourseDeckX":1}]})",
         "E", std::nullopt},
        {"other stage beside the CreateMatch one",
         line(course(k_event, "DeckSelect", "[]") + "," + course(k_event, "CreateMatch", deck)),
         k_event, Deck{{7, 1}, {100, 3}}},
        {"two CreateMatch courses",
         line(course(k_event, "CreateMatch", deck) + "," + course(k_event, "CreateMatch", deck)),
         k_event, std::nullopt},
        {"other event only", line(course("QuickDraft_LCI_1", "CreateMatch", deck)), k_event,
         std::nullopt},
        {"quantity 0", line(course(k_event, "CreateMatch", R"([{"cardId":1,"quantity":1},{"cardId":2,"quantity":0}])")),
         k_event, std::nullopt},
        {"card id 0", line(course(k_event, "CreateMatch", R"([{"cardId":0,"quantity":1}])")), k_event,
         std::nullopt},
        {"fractional quantity", line(course(k_event, "CreateMatch", R"([{"cardId":1,"quantity":1.0}])")),
         k_event, std::nullopt},
        {"negative id", line(course(k_event, "CreateMatch", R"([{"cardId":-1,"quantity":1}])")), k_event,
         std::nullopt},
        {"id beyond 32 bits", line(course(k_event, "CreateMatch", R"([{"cardId":4294967296,"quantity":1}])")),
         k_event, std::nullopt},
        {"250 cards", line(course(k_event, "CreateMatch", entries(125, 2))), k_event, std::nullopt},
        {"251 cards", line(course(k_event, "CreateMatch", entries(125, 2).insert(1, R"({"cardId":9,"quantity":1},)"))),
         k_event, std::nullopt},
        {"empty main deck", line(course(k_event, "CreateMatch", "[]")), k_event, std::nullopt},
        {"main deck not an array", line(course(k_event, "CreateMatch", "{}")), k_event, std::nullopt},
        {"matching course without CourseDeck",
         line(R"({"InternalEventName":"PremierDraft_LCI_20231212","CurrentModule":"CreateMatch"},{"CourseDeck":1})"),
         k_event, std::nullopt},
        {"broken JSON", R"({"Courses":[{"CourseDeck": )", k_event, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Deck> expected = c.expected;
        // The largest accepted deck is filled in here rather than in the table, where its expected
        // value is just a nullopt placeholder. The match is by case name, so renaming that case
        // means changing this string too.
        if (std::string(c.name) == "250 cards") {
            expected.emplace();
            for (std::uint32_t i = 0; i < 125; ++i) (*expected)[1000 + i] = 2;
        }
        EXPECT_EQ(saved_deck(c.line, c.event), expected) << c.name;
    }
}

}  // namespace
}  // namespace tavo_overlay_lib::deck_stats
