/*
 * Checks how pool rows and resolved cards choose between store, ratings and placeholder, how cost
 * and land texts are read, and what the JSON form looks like. The grouping and resolution tests
 * fill a temporary card store and give some ids conflicting or partial data, so a wrong choice of
 * source shows in the result. The text readers are tested with tables of inputs and expected
 * values.
 */
#include "app/deck/pool_cards.hpp"

#include <gtest/gtest.h>

#include "app/deck/card_resolution.hpp"
#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::TestCardStore;

tavo_draft::Rating rating(std::uint32_t id, std::string name, std::string color,
                          std::vector<std::string> types, std::string url = "") {
    tavo_draft::Rating r;
    r.mtga_id = id;
    r.name = std::move(name);
    r.color = std::move(color);
    r.types = std::move(types);
    r.url = std::move(url);
    return r;
}

// The tests here vary just the power value; the other evidence members stay fixed.
tavo_draft::RatingEvidence power(double value) {
    return tavo_draft::RatingEvidence{"catalog", "B", value, false, true};
}

TEST(PoolCards, GroupsCopiesAndFallsBackFromStoreToRatingsToPlaceholder) {
    TestCardStore store;
    store.add(7, "Sun Knight", "{1}{W}", 2, "W", "Creature \u2014 Human Knight", "https://x/7.jpg");
    store.add(8, "Quiet Vale", "", 0, "", "Land");
    // Id 7 is both stored and rated with different data, so any field taken from the wrong source
    // would be noticed. Id 9 is rated but not stored, and id 11 is in neither.
    const tavo_draft::RatingsMap ratings = {
        {9, rating(9, "Sky Drake", "U", {"Creature", "Dragon"}, "https://x/9.jpg")},
        {7, rating(7, "Wrong Name", "B", {"Sorcery"})}};
    ReviewFacts facts;
    testing::add_fact(facts, testing::fact("Quiet Vale", "{T}: Add {W}.", "", 0));
    testing::add_fact(facts, testing::fact("#11", "", "{3}{G}", 0));
    // The powers sit at the edges of the conversion: 37.5 rounds up, 0.2 would round to 0, and 60
    // exceeds the upper limit.
    const tavo_draft::EvidenceMap evidence = {{7, power(37.5)}, {9, power(0.2)}, {8, power(60)}};

    // The copies of 7 are not adjacent, so grouping cannot rely on runs of equal ids.
    const std::vector<std::uint32_t> pool = {7, 7, 9, 7, 11, 8};
    const PoolCardMap rows = grouped_cards_for_pool(pool, store.db(), ratings, facts, evidence);
    ASSERT_EQ(rows.size(), 4U);

    const DraftDeckCard& knight = rows.at(7);
    EXPECT_EQ(knight.qty, 3U);
    EXPECT_EQ(knight.name, "Sun Knight");
    EXPECT_EQ(knight.colors, "W");
    EXPECT_EQ(knight.image, "https://x/7.jpg");
    EXPECT_EQ(knight.mana_cost, "{1}{W}");
    EXPECT_FLOAT_EQ(knight.cmc, 2);
    EXPECT_DOUBLE_EQ(knight.score, 37.5);
    EXPECT_EQ(knight.power, 38);
    EXPECT_TRUE(knight.is_creature);
    EXPECT_FALSE(knight.is_land);

    const DraftDeckCard& drake = rows.at(9);
    EXPECT_EQ(drake.qty, 1U);
    EXPECT_EQ(drake.name, "Sky Drake");
    EXPECT_EQ(drake.colors, "U");
    EXPECT_EQ(drake.image, "https://x/9.jpg");
    EXPECT_TRUE(drake.is_creature);
    EXPECT_EQ(drake.mana_cost, "");
    // 0.2 is lifted to 1, as 0 is kept for cards without evidence.
    EXPECT_EQ(drake.power, 1);

    const DraftDeckCard& unknown = rows.at(11);
    EXPECT_EQ(unknown.name, "#11");
    EXPECT_EQ(unknown.colors, "");
    EXPECT_FALSE(unknown.image);
    EXPECT_FALSE(unknown.is_land || unknown.is_creature);
    // The fact's own mana value is 0, so {3}{G} is summed to 3 + 1.
    EXPECT_FLOAT_EQ(unknown.cmc, 4);  // from the fact's cost under the placeholder's key
    EXPECT_EQ(unknown.power, 0);
    EXPECT_DOUBLE_EQ(unknown.score, 0);

    const DraftDeckCard& vale = rows.at(8);
    EXPECT_TRUE(vale.is_land);
    EXPECT_EQ(vale.power, 55);
    // Both the stored value and the fact's value are 0 and the cost is empty, so the fallback ends
    // at 0.
    EXPECT_FLOAT_EQ(vale.cmc, 0);

    EXPECT_TRUE(grouped_cards_for_pool({}, store.db(), ratings, facts, evidence).empty());
}

TEST(PoolCards, ManaValueOfCostText) {
    // The unusual inputs are a bare "3" without braces, which has no symbol to count, an unclosed
    // "{G", and a number that overflows 64 bits and adds 0. {2/W}{2/W} gives 4 because each hybrid
    // counts by its digit.
    const std::pair<const char*, float> cases[] = {
        {"{X}{R}{R}", 2}, {"{2/W}{2/W}", 4}, {"{1}{W} // {3}{U}", 2}, {"", 0}, {"3", 0},
        {"{x}", 0},       {"{XX}", 1},       {"{10}", 10},            {"{C}", 1}, {"{W/U}{W/P}", 2},
        {"{S}", 1},       {"{2}{G", 3},      {"{99999999999999999999999}", 0}};
    for (const auto& [cost, value] : cases) {
        EXPECT_FLOAT_EQ(mana_value_from_cost(cost), value) << cost;
    }
}

TEST(PoolCards, ColoursAPoolLandProduces) {
    ReviewFacts facts;
    testing::add_fact(facts, testing::fact("Dual", "({T}: Add {W} or {U}.)"));
    testing::add_fact(facts, testing::fact("Prism", "{T}: ADD one mana of any color."));
    // The green symbol stands on the cycling line, which has no "add", and {C} is not one of the
    // five colours, so nothing is left.
    testing::add_fact(facts, testing::fact("Waste", "{T}: Add {C}.\nCycling {2}{G}"));
    testing::add_fact(facts, testing::fact("Lower", "{T}: Add {g}."));
    const std::pair<const char*, const char*> cases[] = {
        {"Dual", "WU"}, {"Prism", "WUBRG"}, {"Waste", ""}, {"Lower", ""}, {"Nofact", ""}};
    for (const auto& [name, colors] : cases) {
        EXPECT_EQ(produced_land_colors(testing::card(1, name, "", 0, "Land"), facts), colors) << name;
    }
    // The fact would give "WU", but the row is not a land and the lookup is skipped.
    EXPECT_EQ(produced_land_colors(testing::card(1, "Dual", "", 0, "Creature"), facts), "");
}

TEST(PoolCards, BasicLandColoursInWubrgOrder) {
    // One type comes from the name and the other from the type line; the result follows colour
    // order, not text order.
    EXPECT_EQ(basic_land_colors("Forest", "Basic Land \u2014 Plains"), "WG");
    EXPECT_EQ(basic_land_colors("Overgrown Tomb", "Land \u2014 SWAMP Forest"), "BG");
    EXPECT_EQ(basic_land_colors("Wastes", "Basic Land"), "");
}

TEST(PoolCards, JsonFormHasThirteenKeysInOrderInBothForms) {
    DraftDeckCard c = testing::card(5, "Bolt \"Q\"", "R", 1.5F, "Instant", 2, 37.5);
    c.image_faces = {"https://x/a.jpg"};
    const nlohmann::ordered_json value = c.to_ordered_json();
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    // Readers of the JSON may depend on these keys and their order, and the two fields left out of
    // it must stay out.
    EXPECT_EQ(keys, (std::vector<std::string>{"arena_id", "name", "colors", "qty", "image",
                                              "art_crop", "image_faces", "mana_cost", "cmc",
                                              "score", "power", "is_land", "is_creature"}));
    EXPECT_TRUE(value["image"].is_null());
    EXPECT_TRUE(value["art_crop"].is_null());
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, to_json_text({c}));
    // The quotes in the name check the escaping of the compact writer. The power of 37 is the
    // value held by the test card, not the 38 that grouping would derive from a score of 37.5.
    EXPECT_EQ(text,
              "[{\"arena_id\":5,\"name\":\"Bolt \\\"Q\\\"\",\"colors\":\"R\",\"qty\":2,\"image\":null,"
              "\"art_crop\":null,\"image_faces\":[\"https://x/a.jpg\"],\"mana_cost\":\"\","
              "\"cmc\":1.5,\"score\":37.5,\"power\":37,\"is_land\":false,\"is_creature\":false}]");
    // The compact text and the JSON tree must describe the same value, so a change to one form has
    // to reach the other.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), to_ordered_json(std::vector{c}));
}

TEST(CardResolution, StoreThenRatingsThenPlaceholder) {
    TestCardStore store;
    store.add(1, "Woodland", "", 0, "", "Land \u2014 Forest");
    store.add(2, "Plain Bear", "{1}{G}", 2, "G", "Creature \u2014 Bear");
    const tavo_draft::RatingsMap ratings = {{2, rating(2, "Other", "U", {}, "https://x/2.jpg")},
                                            {3, rating(3, "Rated", "B", {}, "")}};
    // The card has no stored colours and no rating, so the G can only come from the Forest in its
    // type line.
    EXPECT_EQ(resolve_card(store.db(), 1, ratings), (ResolvedCard{"Woodland", "G", std::nullopt}));
    // Name and colour come from the store, while the missing image is filled from the rating.
    EXPECT_EQ(resolve_card(store.db(), 2, ratings),
              (ResolvedCard{"Plain Bear", "G", "https://x/2.jpg"}));
    // An empty rating address must give no image rather than an image with empty text.
    EXPECT_EQ(resolve_card(store.db(), 3, ratings), (ResolvedCard{"Rated", "B", std::nullopt}));
    EXPECT_EQ(resolve_card(store.db(), 44, ratings), (ResolvedCard{"#44", "", std::nullopt}));
}

}  // namespace
}  // namespace tavo_overlay_lib
