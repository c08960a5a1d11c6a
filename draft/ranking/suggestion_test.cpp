/*
 * Checks that the tree form and the streamed form of the ranking records agree, key by key and as
 * text. The suggestion tests fill records with absent, present and non-finite values, dump the
 * tree from to_json and compare it with what write_json puts into a string sink. Literal snippets
 * pin the exact text in places, since two forms that merely agree could both be wrong. Shorter
 * tests cover colour rows, the evidence of an unrated card and card attributes.
 */
#include "draft/ranking/suggestion.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "draft/ranking/card_attr.hpp"

namespace tavo_draft {
namespace {

// A separate copy of the wire order, written out by hand so that a reordered, renamed or missing
// member in the writer shows up as a failure. It has to be updated with every intended change of
// the members.
const std::vector<std::string> k_keys = {"arena_id",
                                         "pack_index",
                                         "display_index",
                                         "name",
                                         "card_key",
                                         "color",
                                         "rarity",
                                         "image",
                                         "image_faces",
                                         "gih_wr",
                                         "gih_sample_size",
                                         "gih_source",
                                         "gih_format",
                                         "gih_proxy",
                                         "iwd",
                                         "alsa",
                                         "score",
                                         "base_score",
                                         "fit_delta",
                                         "power",
                                         "intrinsic_power",
                                         "grade",
                                         "confidence",
                                         "evidence_source",
                                         "evidence_observed",
                                         "evidence_proxy",
                                         "review",
                                         "color_fit",
                                         "role",
                                         "mechanics",
                                         "consensus_score",
                                         "consensus_power",
                                         "consensus_disagreement",
                                         "source_scores",
                                         "consensus_sources",
                                         "consensus_notes",
                                         "reasons"};

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value; after a
// failed write it still returns whatever the sink holds.
std::string text_form(const Suggestion& s) {
    tavo_base::json::StringSink sink;
    EXPECT_TRUE(write_json(s, sink).has_value());
    return sink.str();
}

TEST(SuggestionJson, WritesAllKeysInOrderInBothForms) {
    // This card leaves every optional and list empty; the rated copy below fills some of them, so
    // both branches of the helpers run.
    Suggestion unrated;
    unrated.arena_id = 87131;
    unrated.name = "#87131";
    unrated.role = "card";
    Suggestion rated = unrated;
    rated.name = "Card";
    rated.image = "https://img/x.jpg";
    rated.gih_wr = 0.5625;
    rated.source_scores = {{"Site A", 3.5}, {"Site B", 4.0}};
    rated.consensus_score = 3.75;
    rated.reasons = {"1 consensus 4.0/5"};
    for (const Suggestion& s : {unrated, rated}) {
        const auto value = to_json(s);
        // Must stop the test on a mismatch: the loop below indexes the key list by position and
        // would run past its end if the tree had more keys.
        ASSERT_EQ(value.size(), k_keys.size());
        std::size_t i = 0;
        for (const auto& item : value.items()) EXPECT_EQ(item.key(), k_keys[i++]);
        EXPECT_EQ(text_form(s), *tavo_base::json::dump(value));
    }
    const auto value = to_json(unrated);
    EXPECT_EQ(value["name"], "#87131");
    EXPECT_EQ(value["role"], "card");
    // These are all the optional fields of a suggestion. The value is const, so looking up a key
    // doesn't add it, and each key must already be there.
    for (const char* key : {"image", "gih_wr", "gih_sample_size", "iwd", "alsa", "intrinsic_power",
                            "consensus_score", "consensus_power", "consensus_disagreement"}) {
        EXPECT_TRUE(value[key].is_null()) << key;
    }
    // Lists differ from optionals: without entries they are empty arrays, never null.
    EXPECT_TRUE(value["source_scores"].is_array() && value["source_scores"].empty());
    const std::string text = text_form(rated);
    // The sources have no id, address or own grade, so only two keys appear for each. A whole
    // number keeps its decimal point: 4.0, not 4.
    EXPECT_NE(
        text.find(
            R"("source_scores":[{"source":"Site A","score":3.5},{"source":"Site B","score":4.0}])"),
        std::string::npos)
        << text;

    // A source the catalog names carries its id, page and own grade, in both forms alike.
    Suggestion named = rated;
    named.card_key = "0f2b-key";
    named.image_faces = {"https://cards.scryfall.io/large/front/a.jpg",
                         "https://cards.scryfall.io/large/back/a.jpg"};
    // All three optional details are set here; the expected text below fixes their order after the
    // score.
    named.source_scores = {{.source = "17Lands GIH WR LCI PremierDraft",
                            .score = 4.25,
                            .source_id = "17lands",
                            .url = "https://www.17lands.com/public_datasets",
                            .native_grade = "59.1% GIH WR"}};
    EXPECT_EQ(text_form(named), *tavo_base::json::dump(to_json(named)));
    EXPECT_NE(text_form(named).find(
                  R"("source_scores":[{"source":"17Lands GIH WR LCI PremierDraft","score":4.25,)"
                  R"("source_id":"17lands","url":"https://www.17lands.com/public_datasets",)"
                  R"("native_grade":"59.1% GIH WR"}])"),
              std::string::npos)
        << text_form(named);
    EXPECT_EQ(to_json(named)["card_key"], "0f2b-key");
    EXPECT_EQ(to_json(named)["image_faces"].size(), 2u);
}

TEST(SuggestionJson, WritesNumbersJsonCannotHoldAsNullInBothForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Suggestion s;
    s.arena_id = 1;
    // Covers each route a number can take: plain fields, optional fields that are present but not
    // finite, and the score inside a nested source record.
    s.score = nan;
    s.base_score = inf;
    s.fit_delta = -inf;
    s.gih_wr = nan;
    s.intrinsic_power = inf;
    s.consensus_score = nan;
    s.source_scores = {{"Site A", nan}};
    // Two equal entries make the list writer emit a comma between elements as well as the
    // brackets.
    const std::vector<Suggestion> list = {s, s};
    tavo_base::json::StringSink sink;
    ASSERT_TRUE(write_json(list, sink).has_value());
    const auto tree = tavo_base::json::dump(to_json(list));
    // Stops here with the error text if the tree can't be dumped, since the next line dereferences
    // the result.
    ASSERT_TRUE(tree.has_value()) << tree.error();
    EXPECT_EQ(*tree, sink.str());
    const auto value = to_json(s);
    for (const char* key :
         {"score", "base_score", "fit_delta", "gih_wr", "intrinsic_power", "consensus_score"}) {
        EXPECT_TRUE(value[key].is_null()) << key;
    }
    EXPECT_TRUE(value["source_scores"][0]["score"].is_null());
}

// Fractional counts in key order; a number JSON cannot hold is null.
TEST(ColorPowerJson, WritesFractionalCountsInKeyOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the second row NaN and both infinities become null, while the finite count next to them
    // stays 1.0: one bad number doesn't affect its neighbours.
    const std::pair<ColorPower, const char*> cases[] = {
        {{"W", 20.0, 40.0, 2.5, 50.0},
         R"([{"color":"W","total_power":20.0,"average_power":40.0,"card_count":2.5,"share_pct":50.0}])"},
        {{"W", nan, inf, 1.0, -inf},
         R"([{"color":"W","total_power":null,"average_power":null,"card_count":1.0,"share_pct":null}])"},
    };
    for (const auto& [row, text] : cases) {
        // Wrapped in a one-element list to run the list overloads too, which is why the expected
        // texts have square brackets.
        const std::vector<ColorPower> rows = {row};
        tavo_base::json::StringSink sink;
        ASSERT_TRUE(write_json(rows, sink).has_value());
        EXPECT_EQ(sink.str(), text);
        EXPECT_EQ(*tavo_base::json::dump(to_json(rows)), sink.str());
    }
}

// An unrated card must not pass for a measured one: its power of 0 comes with the grade "?" and
// both flags off.
TEST(ProvisionalEvidence, IsUnobservedAndUngraded) {
    const RatingEvidence e = provisional_rating_evidence();
    EXPECT_EQ(e.source, "unrated: no verified external Power");
    EXPECT_EQ(e.grade, "?");
    EXPECT_EQ(e.power, 0.0);
    EXPECT_FALSE(e.proxy || e.observed);
}

TEST(CardAttrJson, WritesSortedMembersAndNullForNonFinite) {
    // The numeric card id becomes a string, as JSON object keys must be. The initialiser gives the
    // mana value first, yet "creature" comes first in the text because these members are sorted by
    // name.
    const strategy::CardAttrMap attrs = {{87237, {2.0, true}}};
    EXPECT_EQ(*tavo_base::json::dump(strategy::to_json(attrs)),
              R"({"87237":{"creature":true,"mana_value":2.0}})");
    EXPECT_TRUE(strategy::to_json(strategy::CardAttr{std::nan(""), false})["mana_value"].is_null());
}

}  // namespace
}  // namespace tavo_draft
