/*
 * Checks the rank reading through parse_rank_snapshot alone, on lines built in memory. One nearly
 * full object serves the plain case and is edited afresh for each refusal case. The last test
 * reads hand-written lines twice, as usual and under ReferenceJsonScope, and asks for equal
 * results.
 */
#include "log/rank_snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using nlohmann::json;

// Leaves out constructedMatchesDrawn on purpose of the first test, which expects 0 there; the
// other thirteen keys are given.
json rank_object() {
    return json::parse(R"({"constructedSeasonOrdinal":80,"constructedClass":"Gold","constructedLevel":2,
        "constructedStep":3,"constructedMatchesWon":10,"constructedMatchesLost":4,
        "limitedSeasonOrdinal":80,"limitedClass":"Platinum","limitedLevel":4,"limitedStep":1,
        "limitedMatchesWon":7,"limitedMatchesLost":5,"limitedMatchesDrawn":1})");
}

// The object follows a text prefix and ends in a newline, so the reader has to find it within the
// line.
std::string rank_line(const json& object) {
    return "[UnityCrossThreadLogger]<== Rank_GetCombinedRankInfo(12) " + object.dump() + "\n";
}

TEST(ParseRankSnapshot, reads_both_ladders) {
    // The line is a temporary that is gone after this statement, so the ranks must own their class
    // text.
    const auto ranks = parse_rank_snapshot(rank_line(rank_object()));
    ASSERT_TRUE(ranks.has_value());
    EXPECT_EQ(ranks->first, (RankDetails{"Gold", 80, 2, 3, 10, 4, 0}));
    EXPECT_EQ(ranks->second, (RankDetails{"Platinum", 80, 4, 1, 7, 5, 1}));
}

TEST(ParseRankSnapshot, needs_class_and_season_of_both_ladders) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        bool result;
    };
    const Case cases[] = {
        {"optional counts of another kind read 0",
         [](json& o) { o["limitedLevel"] = -1, o["constructedStep"] = "3"; }, true},
        {"no limited season", [](json& o) { o.erase("limitedSeasonOrdinal"); }, false},
        {"no limited class", [](json& o) { o.erase("limitedClass"); }, false},
        {"constructed class not a string", [](json& o) { o["constructedClass"] = 3; }, false},
        {"season fractional", [](json& o) { o["constructedSeasonOrdinal"] = 80.5; }, false},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh object, so one case's change never reaches the next.
        json object = rank_object();
        c.edit(object);
        EXPECT_EQ(parse_rank_snapshot(rank_line(object)).has_value(), c.result) << c.name;
    }
    // The limited season key must appear with its quotes, even when the rest would read.
    EXPECT_EQ(parse_rank_snapshot(R"({"constructedSeasonOrdinal":1,"constructedClass":"Gold",)"
                                  R"("x":"limitedSeasonOrdinal"})"),
              std::nullopt);
    // Both season keys stand in quotes here but outside the object, so finding them is not enough:
    // the object must read too.
    EXPECT_EQ(parse_rank_snapshot(R"("constructedSeasonOrdinal" "limitedSeasonOrdinal" {broken)"),
              std::nullopt);
}

// The in-place reading gives what the tree reading gives, where the readers' numbers differ too.
TEST(ParseRankSnapshot, in_place_reading_equals_the_tree_reading) {
    // Stops right after the colon of limitedLevel, so each line below supplies that value and its
    // own ending.
    const std::string tail = R"("constructedClass":"Gold","limitedSeasonOrdinal":80,)"
                             R"("limitedClass":"Silver","limitedLevel":)";
    const std::string lines[] = {
        R"({"constructedSeasonOrdinal":80,)" + tail + "4}",
        R"({"constructedSeasonOrdinal":-0,)" + tail + "4}",
        R"({"constructedSeasonOrdinal":80,)" + tail + "-0}",
        R"({"constructedSeasonOrdinal":18446744073709551615,)" + tail + "18446744073709551616}",
        R"({"constructedSeasonOrdinal":80.0,)" + tail + "4}",
        R"({"constructedSeasonOrdinal":80,"constructedSeasonOrdinal":"80",)" + tail + "4}",
        R"({"constructedSeasonOrdinal":"80","constructedSeasonOrdinal":80,)" + tail + "4.5}",
        R"({"constructedSeasonOrdinal":80,)" + tail + "4,\"limitedClass\":null}",
        R"({"constructedSeasonOrdinal":80,)" + tail + "4",
    };
    for (const std::string& line : lines) {
        // Read before the scope below exists; from there to the end of the pass the same call goes
        // through the tree reader.
        const auto fast = parse_rank_snapshot(line);
        const ReferenceJsonScope reference;
        EXPECT_EQ(fast, parse_rank_snapshot(line)) << line;
    }
    // Equality alone would also hold if both readings refused every line, so the first line must
    // give ranks.
    EXPECT_TRUE(parse_rank_snapshot(lines[0]).has_value());
}

}  // namespace
}  // namespace tavo_log
