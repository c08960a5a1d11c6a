/*
 * Checks how supplemental packs are read from JSON text and how ratings compare. The input may be
 * one pack or a list of them, and packs and ratings may each be written as objects or as
 * positional arrays. Refusals are checked at two levels: the record readers give specific
 * messages, while the whole-input reader answers with one general message.
 */
#include "draft/ratings/supplemental.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavo_draft {
namespace {

Result<std::vector<SupplementalRatingPack>> read(const char* text) {
    return read_supplemental_input(text);
}

TEST(SupplementalPack, ReadsNamedAndPositionalForms) {
    // The unknown key "url" is skipped, a null grade reads as absent, and a rating with nothing
    // but a name is still accepted at this stage.
    const auto packs = read(R"({"source":"Site","set":"LCI","url":"x","ratings":[
        {"name":"Only"},{"name":"Four","score":4,"grade":null},["Arr",3.5]]})");
    ASSERT_TRUE(packs.has_value()) << packs.error();
    ASSERT_EQ(packs->size(), 1u);
    const auto& p = packs->front();
    EXPECT_EQ(p.label(), "Site");
    EXPECT_FALSE(p.format.has_value());
    ASSERT_EQ(p.ratings.size(), 3u);
    EXPECT_EQ(p.ratings[0], (SupplementalRating{"Only", {}, {}, {}}));
    EXPECT_EQ(p.ratings[1].score, 4.0);
    EXPECT_EQ(p.ratings[2], (SupplementalRating{"Arr", 3.5, {}, {}}));

    // The positional order is source, source_id, set, format, ratings. The label is the source_id
    // when there is one, else the source, as for "Site" above.
    const auto two = read(R"([{"source":"A","source_id":"a-id","set":"LCI","ratings":[]},
                              ["B",null,"LCI","QuickDraft",[]]])");
    ASSERT_TRUE(two.has_value()) << two.error();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].label(), "a-id");
    EXPECT_EQ((*two)[1].format, "QuickDraft");
}

TEST(SupplementalPack, RefusesBadRecords) {
    // Five elements where a rating has four fields; the empty array below fails at the other end
    // of the range.
    const tavo_base::json::Node rating_array = *tavo_base::json::parse_node(R"(["a",1,"B","n",5])");
    const auto long_rating = SupplementalRating::read_json(rating_array);
    ASSERT_FALSE(long_rating.has_value());
    EXPECT_NE(long_rating.error().find("fewer elements in array"), std::string::npos);
    const auto empty_rating = SupplementalRating::read_json(*tavo_base::json::parse_node("[]"));
    ASSERT_FALSE(empty_rating.has_value());
    EXPECT_NE(empty_rating.error().find("struct SupplementalRating with 4 elements"),
              std::string::npos);
    const auto scalar = SupplementalRatingPack::read_json(*tavo_base::json::parse_node("3"));
    ASSERT_FALSE(scalar.has_value());
    EXPECT_NE(scalar.error().find("struct SupplementalRatingPack"), std::string::npos);

    // A scalar, a missing member, a score given as text and a short positional pack each fail
    // inside a variant, yet the caller sees only the general message.
    const char* const untagged[] = {
        R"("text")",
        R"({"source":"A","set":"LCI"})",
        R"({"source":"A","set":"LCI","ratings":[{"name":"x","score":"4"}]})",
        R"(["A",null,"LCI"])",
    };
    for (const char* text : untagged) {
        const auto packs = read(text);
        ASSERT_FALSE(packs.has_value()) << text;
        EXPECT_EQ(packs.error(), "data did not match any variant of untagged enum Input");
    }
    // A repeated key is refused instead of letting one of the two values win.
    const auto twice = read(R"({"source":"A","source":"B","set":"LCI","ratings":[]})");
    EXPECT_FALSE(twice.has_value());
}

// The score compares as a floating-point number: 0.0 equals -0.0, and a rating whose score is NaN
// differs even from itself, also inside a vector.
TEST(SupplementalRating, EqualityTreatsNaNAsUnequal) {
    const SupplementalRating a{"x", 0.0, "B", {}};
    const SupplementalRating b{"x", -0.0, "B", {}};
    const SupplementalRating c{"x", std::nan(""), "B", {}};
    EXPECT_EQ(a, b);
    EXPECT_NE(c, c);
    EXPECT_NE(std::vector<SupplementalRating>{a}, std::vector<SupplementalRating>{c});
}

}  // namespace
}  // namespace tavo_draft
