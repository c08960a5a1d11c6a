/*
 * Fixes the contract of the rating readers: which JSON shapes they accept, what an absent field
 * becomes, and how errors read. Most tests go through read_rating_list with literal JSON texts;
 * the last two cover a record that is already parsed and the keying by card id. The strictness
 * matters because a single bad record loses the entire list.
 */
#include "draft/ratings/rating.hpp"

#include <gtest/gtest.h>

namespace tavo_draft {
namespace {

// Only the id and name are required. Missing texts become empty strings and missing statistics
// stay absent, so an absent count can be told from a zero.
TEST(RatingList, ReadsCardIdAliasWithDefaults) {
    const auto list = read_rating_list(R"([{"card_id":87131,"name":"X"}])");
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const Rating& r = list->front();
    EXPECT_EQ(r.mtga_id, 87131u);
    EXPECT_EQ(r.name, "X");
    EXPECT_TRUE(r.color.empty() && r.rarity.empty() && r.url.empty() && r.types.empty());
    EXPECT_FALSE(r.avg_seen || r.avg_pick || r.seen_count || r.game_count ||
                 r.ever_drawn_game_count || r.play_rate || r.ever_drawn_win_rate ||
                 r.drawn_improvement_win_rate);
}

// Also covers the number rules: the integer 4 is accepted for a floating-point field, null means
// absent for an optional one, and a negative improvement is kept. The nested "extra" value has to
// be skipped whole for the record to end correctly.
TEST(RatingList, ReadsEveryFieldAndSkipsUnknownKeys) {
    const auto list = read_rating_list(R"([{"name":"Y","mtga_id":5,"color":"WU",
        "rarity":"rare","url":"https://x/y.jpg","types":["Creature - Dinosaur"],
        "avg_seen":4,"avg_pick":2.5,"seen_count":10,"game_count":11,
        "ever_drawn_game_count":12,"play_rate":null,"ever_drawn_win_rate":0.55,
        "drawn_improvement_win_rate":-0.02,"extra":{"a":[1,[2,{"b":null}]]}}])");
    ASSERT_TRUE(list.has_value()) << list.error();
    const Rating& r = list->front();
    EXPECT_EQ(r.mtga_id, 5u);
    EXPECT_EQ(r.color, "WU");
    EXPECT_EQ(r.types, std::vector<std::string>{"Creature - Dinosaur"});
    EXPECT_EQ(r.avg_seen, 4.0);
    EXPECT_EQ(r.avg_pick, 2.5);
    EXPECT_EQ(r.seen_count, 10u);
    EXPECT_EQ(r.ever_drawn_game_count, 12u);
    EXPECT_FALSE(r.play_rate.has_value());
    EXPECT_EQ(r.drawn_improvement_win_rate, -0.02);
}

TEST(RatingList, BadRecordsFailTheWholeList) {
    struct Case {
        const char* text;
        const char* needle;  // a piece of the message that names the fault
    };
    // Notable cases: the alias "card_id" counts as a duplicate of "mtga_id"; 12.0 is refused for a
    // count although it is whole; 4294967296 is 2^32, one more than a 32-bit id can hold; null is
    // allowed for optional statistics but not for "url". The positional rows fail at both ends,
    // one stopping before the required name and one holding 15 values for 14 fields.
    const Case cases[] = {
        {R"([{"mtga_id":1,"card_id":1,"name":"X"}])", "duplicate field `mtga_id`"},
        {R"([{"mtga_id":1,"name":"X","seen_count":12.0}])", "`12.0`"},
        {R"([{"mtga_id":1,"name":"X","seen_count":-1}])", "-1"},
        {R"([{"mtga_id":4294967296,"name":"X"}])", "4294967296"},
        {R"([{"mtga_id":1,"name":"X","url":null}])", "null"},
        {R"([{"mtga_id":1,"name":"X","avg_seen":"4"}])", "\"4\""},
        {R"([{"mtga_id":1,"name":"X","types":"Artifact"}])", "Artifact"},
        {R"([{"mtga_id":1,"name":"X","types":[3]}])", "3"},
        {R"([{"name":"X"}])", "missing field `mtga_id`"},
        {R"([{"mtga_id":1}])", "missing field `name`"},
        {R"([{"mtga_id":1,"name":"ok"},{"mtga_id":"2","name":"X"}])", "\"2\""},
        {R"([] [])", ""},
        {R"({"mtga_id":1,"name":"X"})", ""},
        {R"([[1]])", "expected struct Rating with 14 elements"},
        {R"([[1,"a","","","",[],null,null,null,null,null,null,null,null,1]])", "fewer elements"},
        {R"([7])", "expected struct Rating"},
    };
    for (const auto& c : cases) {
        const auto list = read_rating_list(c.text);
        ASSERT_FALSE(list.has_value()) << c.text;
        // An empty needle is found in any text, so for those two cases only the position check
        // below says something about the message.
        EXPECT_NE(list.error().find(c.needle), std::string::npos)
            << c.text << " → " << list.error();
        EXPECT_NE(list.error().find(" at line "), std::string::npos) << list.error();
    }
}

TEST(RatingList, AcceptsEmptyListsWithWhitespaceAndShortPositionalForm) {
    for (const char* text : {"[]", "[]\n", " \t[]\r\n"}) {
        const auto list = read_rating_list(text);
        ASSERT_TRUE(list.has_value()) << list.error();
        EXPECT_TRUE(list->empty());
    }
    // Positional values fill the fields in declared order, here id, name and colour; the remaining
    // eleven keep their defaults.
    const auto list = read_rating_list(R"([[9,"Z","R"]])");
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->front().mtga_id, 9u);
    EXPECT_EQ(list->front().color, "R");
    EXPECT_TRUE(list->front().rarity.empty());
}

TEST(RatingValue, RefusesScalarsAndReadsParsedObjects) {
    const auto bad = read_rating_value(nlohmann::json("text"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("expected struct Rating"), std::string::npos) << bad.error();
    // nlohmann reads a braced list of key and value pairs as an object, so this is a record with
    // just the two required fields.
    const auto ok = read_rating_value(nlohmann::json{{"mtga_id", 3}, {"name", "A"}});
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->mtga_id, 3u);
}

TEST(RatingsMap, LaterRecordWithSameIdWins) {
    const auto list =
        read_rating_list(R"([{"mtga_id":5,"name":"first"},{"mtga_id":5,"name":"second"}])");
    ASSERT_TRUE(list.has_value()) << list.error();
    // The list itself still holds both records; merging happens only when the map is built, so
    // callers of the list reader must expect repeated ids.
    const RatingsMap map = ratings_map(*list);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(5).name, "second");
}

}  // namespace
}  // namespace tavo_draft
