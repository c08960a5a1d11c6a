/*
 * Tests parse_metadata by taking a payload that parses, changing one part of it and checking the
 * outcome. One table pairs each broken payload with the error text expected for it; the other
 * pairs whole cards with the attributes they should produce. Both go through parse_mutated, which
 * serialises the changed JSON so that the text parser is covered too. Cards 5 and 6 are always the
 * rated ones, and card 5 is the one the card cases edit.
 */
#include "draft/catalog/metadata.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog::metadata_tests {
namespace {

using nlohmann::json;
using testing::Mutation;

const CatalogSet& fra() {
    return testing::two_card_set();
}

// parse_metadata looks only at the size and the ids of this map, so the remaining rating fields
// keep their defaults.
RatingsMap ratings_for(std::initializer_list<std::uint32_t> ids) {
    RatingsMap ratings;
    for (const auto id : ids) {
        Rating rating;
        rating.mtga_id = id;
        rating.name = "Card";
        ratings[id] = rating;
    }
    return ratings;
}

// The ratings stay fixed at cards 5 and 6 whatever the mutation does, which is how the roster
// cases create a disagreement between the two sides.
tavo_base::Result<strategy::CardAttrMap> parse_mutated(const Mutation& mutate,
                                                       std::string_view platform = "native") {
    // The identity kind has to follow the platform, or each case would stop at the binding check
    // before reaching the rule it is about.
    json payload =
        testing::metadata_json("FRA", platform == "native" ? "arena" : "browser", {5, 6});
    mutate(payload);
    return parse_metadata(fra(), platform, payload.dump(), ratings_for({5, 6}));
}

// Returns a reference into the payload, so assigning to it replaces the whole card and indexing it
// edits one field.
json& card(json& p) {
    return p["cards"]["5"];
}

// Checks run in a fixed order and the first failure wins, so each mutation must leave everything
// checked earlier intact. Moving a check in the parser can change which message a case receives.
TEST(MetadataPayload, refusals) {
    const testing::Refusal cases[] = {
        {"array", [](json& p) { p = json::array(); }, "metadata must be an object"},
        {"extra key", [](json& p) { p["notes"] = 1; }, "unknown metadata field: notes"},
        {"other set", [](json& p) { p["set"] = "HOB"; },
         "metadata identity/format/attribution mismatch"},
        {"blank attribution", [](json& p) { p["attribution"] = " "; },
         "metadata identity/format/attribution mismatch"},
        {"identity extra", [](json& p) { p["identity"]["x"] = 1; },
         "unknown metadata identity field: x"},
        {"browser kind on native", [](json& p) { p["identity"]["kind"] = "browser"; },
         "metadata identity/revision binding mismatch"},
        {"other revision", [](json& p) { p["identity"]["source_revision"] = std::string(64, '1'); },
         "metadata identity/revision binding mismatch"},
        {"no cards", [](json& p) { p.erase("cards"); }, "metadata cards missing"},
        {"count", [](json& p) { p["cards"].erase("6"); }, "metadata roster count mismatch"},
        {"bad key",
         [](json& p) {
             // The card is renamed, not added: the count stays at two, so the parser gets past the
             // count check and reaches the key.
             p["cards"]["x"] = p["cards"]["6"];
             p["cards"].erase("6");
         },
         "invalid metadata card id"},
        {"zero key",
         [](json& p) {
             // Zero parses as an id, so it is refused by the roster test and not as a malformed
             // key.
             p["cards"]["0"] = p["cards"]["6"];
             p["cards"].erase("6");
         },
         "metadata/power roster mismatch"},
        {"unrated key",
         [](json& p) {
             // Seven is a well-formed id, but the ratings hold only 5 and 6.
             p["cards"]["7"] = p["cards"]["6"];
             p["cards"].erase("6");
         },
         "metadata/power roster mismatch"},
        {"card array", [](json& p) { card(p) = json::array(); }, "metadata card must be object"},
        {"card name", [](json& p) { card(p)["name"] = "X"; }, "unknown metadata card field: name"},
        {"image number", [](json& p) { card(p)["image"] = 1; }, "metadata image must be string"},
        {"image empty", [](json& p) { card(p)["image"] = ""; }, "metadata image host rejected"},
        {"image host", [](json& p) { card(p)["art_crop"] = "https://example.com/a.jpg"; },
         "metadata image host rejected"},
        {"keywords", [](json& p) { card(p)["keywords"] = "Flying"; },
         "metadata keywords must be an array"},
        {"keyword",
         [](json& p) {
             // The braces build the array ["Flying", 2], so the array check passes and the second
             // element causes the refusal.
             card(p)["keywords"] = {"Flying", 2};
         },
         "metadata keyword must be a string"},
        {"cost type", [](json& p) { card(p)["mana_cost"] = 2; },
         "metadata mana_cost must be a string"},
        {"cost blank", [](json& p) { card(p)["mana_cost"] = "  "; }, "metadata mana_cost is empty"},
        {"cost lower", [](json& p) { card(p)["mana_cost"] = "{2}{w}"; },
         "malformed metadata mana_cost"},
        {"cost empty braces", [](json& p) { card(p)["mana_cost"] = "{}"; },
         "malformed metadata mana_cost"},
        {"cost unclosed", [](json& p) { card(p)["mana_cost"] = "{2}{W"; },
         "malformed metadata mana_cost"},
        {"cost no braces", [](json& p) { card(p)["mana_cost"] = "2W"; },
         "malformed metadata mana_cost"},
        {"cost nested", [](json& p) { card(p)["mana_cost"] = "{{W}}"; },
         "malformed metadata mana_cost"},
        {"value type", [](json& p) { card(p)["mana_value"] = "2"; },
         "metadata mana_value must be a number"},
        {"value -1", [](json& p) { card(p)["mana_value"] = -1; }, "invalid metadata mana value"},
        {"value 101", [](json& p) { card(p)["mana_value"] = 101; },
         "metadata mana value outside supported range"},
        {"no type line", [](json& p) { card(p).erase("type_line"); }, "metadata type_line missing"},
        {"blank type line", [](json& p) { card(p)["type_line"] = " "; },
         "metadata type_line missing"},
        {"artifact without value",
         [](json& p) {
             // Replacing the whole card removes any cost or value it had. An artifact needs one of
             // them, while the bare "Land" row in the attributes test is accepted with 0.
             card(p) = {{"type_line", "Artifact"}};
         },
         "metadata mana value missing"},
        {"oracle type", [](json& p) { card(p)["oracle_text"] = 1; },
         "metadata text field must be a string"},
    };
    // The lambda is needed because a default argument is not part of a function's type:
    // parse_mutated passed directly would require a platform.
    testing::expect_refusals(cases, [](const Mutation& m) { return parse_mutated(m); });
}

TEST(MetadataPayload, attributes) {
    // Each row replaces card 5 entirely, so nothing from the base payload leaks into the result.
    // "{2}{W} // {1}{U}" expects 3 and not 5 because the back face is left out, and the 100 in the
    // last row is the highest value accepted.
    const struct {
        json card;
        double mana_value;
        bool creature;
    } cases[] = {
        {{{"type_line", "Creature — Elf"}, {"mana_cost", "{2}{W}{W}"}}, 4, true},
        {{{"type_line", "Sorcery"}, {"mana_cost", "{X}{R}"}}, 1, false},
        {{{"type_line", "Instant"}, {"mana_cost", "{W/U}{W/U}"}}, 2, false},
        {{{"type_line", "Sorcery"}, {"mana_cost", "{10}"}}, 10, false},
        {{{"type_line", "Instant // Instant"}, {"mana_cost", "{2}{W} // {1}{U}"}}, 3, false},
        {{{"type_line", "Creature — Elf // Sorcery"}, {"mana_cost", "{G}"}}, 1, true},
        {{{"type_line", "Sorcery // Creature — Elf"}, {"mana_cost", "{G}"}}, 1, false},
        {{{"type_line", "Land"}}, 0, false},
        {{{"type_line", "Artifact Creature — Golem"}, {"mana_cost", ""}}, 0, true},
        {{{"type_line", "Creature — Elf"}, {"mana_cost", "{1}{G}"}, {"mana_value", 5}}, 5, true},
        {{{"type_line", "Land Creature — Forest Dryad"}, {"mana_value", -0.0}}, 0, true},
        {{{"type_line", "Creature — Land Elf"}, {"mana_value", 100}}, 100, true},
    };
    for (const auto& c : cases) {
        const auto result = parse_mutated([&](json& p) { card(p) = c.card; });
        // A failed assertion ends the test here, which keeps the lookup below from reading a
        // result that holds an error.
        ASSERT_TRUE(result.has_value()) << c.card.dump() << ": " << result.error();
        const auto attr = result->at(5);
        // Exact comparison of doubles works because all the expected values are small whole
        // numbers.
        EXPECT_EQ(attr.mana_value, c.mana_value) << c.card.dump();
        // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check; the row that
        // states -0.0 depends on it.
        EXPECT_FALSE(std::signbit(attr.mana_value)) << c.card.dump();
        EXPECT_EQ(attr.creature, c.creature) << c.card.dump();
    }
    // The unchanged payload must also pass with the browser kind, since the table above runs on
    // the native platform only.
    TAVO_ASSERT_OK(parse_mutated([](json&) {}, "browser"));
    // Two keys naming card 5 leave fewer attributes than rating rows (the snapshot refuses it).
    const auto doubled = parse_mutated([](json& p) {
        // Adding "+5" and dropping "6" keeps two keys against two ratings, so the count check
        // passes and both keys are read as card 5.
        p["cards"]["+5"] = card(p);
        p["cards"].erase("6");
    });
    ASSERT_TRUE(doubled.has_value()) << doubled.error();
    EXPECT_EQ(doubled->size(), 1u);
}

}  // namespace
}  // namespace tavo_draft::catalog::metadata_tests
