/*
 * Checks the summary's JSON form: which keys it has and in what order, and that the top build's
 * fields repeat the first build option. One test starts from an empty pool and the other from
 * thirty cards, and both parse the written text again to compare it with the JSON tree.
 */
#include "app/deck/draft_deck_summary.hpp"

#include <gtest/gtest.h>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

// ordered_json keeps insertion order, so the returned list shows the order in which the keys were
// written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& value) {
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    return keys;
}

// Compared as a vector, so moving a field in the visitor fails the tests just as adding or
// dropping one does.
const std::vector<std::string> k_summary_keys = {
    "pool_stats", "set",          "format",       "catalog_revision", "catalog_evidence",
    "colors",     "pool_size",    "spell_count",  "land_count",       "cards",
    "alternatives", "basic_lands", "build_options", "confidence",     "alternative_limit",
    "capture_complete"};

TEST(DraftDeckSummary, EmptyTopBuildStillWritesSixteenKeys) {
    const DraftDeckSummary summary =
        make_draft_deck_summary(build_options_for_pool({}, {}), deck_stats::summarize({}), {});
    const nlohmann::ordered_json value = summary.to_ordered_json();
    EXPECT_EQ(keys_of(value), k_summary_keys);
    EXPECT_EQ(value["cards"], nlohmann::ordered_json::array());
    EXPECT_EQ(value["alternatives"], nlohmann::ordered_json::array());
    EXPECT_EQ(value["catalog_evidence"], nlohmann::ordered_json::object());
    // The 17 lands show that an empty pool still yields a build option; with no option at all the
    // count would stay 0.
    EXPECT_EQ(value["land_count"], 17);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, summary.to_json_text());
    EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(text)), k_summary_keys);
    EXPECT_EQ(nlohmann::ordered_json::parse(text), value);
}

TEST(DraftDeckSummary, TopBuildCutsAndEvidenceKeyedByDecimalId) {
    // Twenty white cards and ten blue ones, with ids 1 to 30 and scores rising from 20 to 49,
    // leave more cards than one build needs, so there is something to cut.
    std::vector<DraftDeckCard> cards;
    for (std::uint32_t i = 0; i < 30; ++i) {
        cards.push_back(testing::card(i + 1, "Card " + std::to_string(i), i < 20 ? "W" : "U", 3,
                                      "Creature", 1, 20 + i));
    }
    const BuildOptions builds = build_options_for_pool(testing::pool_of(cards), {});
    DraftSummaryContext context;
    context.set = "TST";
    context.format = "PremierDraft";
    context.catalog_revision = "rev";
    // Ids 10 and 9 differ in number of digits, which makes numeric and text order disagree.
    context.catalog_evidence = {{10, {"catalog", "A", false, true}}, {9, {"catalog", "B", true, false}}};
    context.pool_size = 30;
    context.capture_complete = true;
    // builds is passed as a copy, since its options are compared with the JSON afterwards and a
    // move would have emptied them.
    const DraftDeckSummary summary =
        make_draft_deck_summary(builds, deck_stats::summarize({}), context);
    const nlohmann::ordered_json value = summary.to_ordered_json();
    ASSERT_FALSE(value["build_options"].empty());
    EXPECT_EQ(value["build_options"][0], builds.options[0].to_ordered_json());
    EXPECT_EQ(value["alternatives"], value["build_options"][0]["cuts"]);
    EXPECT_EQ(value["cards"], value["build_options"][0]["cards"]);
    EXPECT_EQ(value["colors"], builds.options[0].colors);
    // The keys sort as text, so "10" comes before "9".
    EXPECT_EQ(keys_of(value["catalog_evidence"]), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(value["catalog_evidence"]["9"]["proxy"], true);
    EXPECT_EQ(value["pool_size"], 30);
    EXPECT_EQ(value["confidence"], builds.confidence);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, summary.to_json_text());
    EXPECT_EQ(nlohmann::ordered_json::parse(text), value);
}

}  // namespace
}  // namespace tavo_overlay_lib
