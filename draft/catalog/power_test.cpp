/*
 * Checks which power payloads parse_power accepts, the error text for those it refuses, and what
 * the resulting catalog holds. Most payloads start from a valid one for two cards, are changed by
 * a small mutation and then sealed again, so that the rule under test is reached instead of a hash
 * mismatch. The hash and revision test does the reverse and changes the payload after sealing.
 */
#include "draft/catalog/power.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog {
namespace {

using nlohmann::json;
using testing::Mutation;

const CatalogSet& fra() {
    return testing::two_card_set();
}

// Mutates the payload, then states the hash and revision of its (changed) content.
tavo_base::Result<PowerPayload> parse_mutated(const Mutation& mutate,
                                              std::string_view platform = "native") {
    // Built anew for each call, so no mutation carries over to the next case.
    json payload = testing::power_json("FRA", {106225, 106226});
    mutate(payload);
    // Payloads that lost a list or name another set are left unsealed. Their cases expect an
    // identity or missing-list error, not a hash mismatch, so parse_power has to report those
    // first.
    if (payload.contains("ratings") && payload.contains("cards") && payload["set"] == "FRA") {
        testing::seal_power(payload);
    }
    return parse_power(fra(), platform, payload.dump());
}

// Indexing a missing key creates a null entry in the JSON object, so a mutation must use this
// before it erases or renames card 106225.
json& card(json& p) {
    return p["cards"]["106225"];
}
json& raw(json& p) {
    return card(p)["raw_evidence"];
}

TEST(PowerPayload, refusals) {
    // Each case breaks an otherwise valid payload and lists the error it expects. Several sit
    // right at a limit: 4294967296 is one more than a 32-bit id can hold, 55.0001 is just above
    // the top of the scale, and 3000000001 is past the native id limit of 2999999999. A repeated
    // rating id is refused as a duplicate, while a card entry too many shows up as a roster
    // mismatch.
    const testing::Refusal cases[] = {
        {"extra key", [](json& p) { p["extra"] = 1; }, "unknown power field: extra"},
        {"float schema", [](json& p) { p["schema_version"] = 1.0; },
         "power identity or schema mismatch"},
        {"lower format", [](json& p) { p["format"] = "limited"; },
         "power identity or schema mismatch"},
        {"other set", [](json& p) { p["set"] = "HOB"; }, "power identity or schema mismatch"},
        {"no ratings", [](json& p) { p.erase("ratings"); }, "power ratings missing"},
        {"no cards", [](json& p) { p.erase("cards"); }, "power cards missing"},
        {"ratings object", [](json& p) { p["ratings"] = json::object(); },
         "power ratings must be an array"},
        {"cards array", [](json& p) { p["cards"] = json::array(); },
         "power cards must be an object"},
        {"rating not object", [](json& p) { p["ratings"][0] = 5; }, "rating must be object"},
        {"rating extra key", [](json& p) { p["ratings"][0]["notes"] = 1; },
         "unknown rating field: notes"},
        {"rating url host", [](json& p) { p["ratings"][0]["url"] = "https://example.com/x.jpg"; },
         "rating identity or image URL rejected"},
        {"rating blank name", [](json& p) { p["ratings"][0]["name"] = "  "; },
         "rating identity or image URL rejected"},
        {"zero rating id", [](json& p) { p["ratings"][0]["mtga_id"] = 0; },
         "invalid native or zero rating id"},
        {"browser id on native", [](json& p) { p["ratings"][0]["mtga_id"] = 3000000001u; },
         "invalid native or zero rating id"},
        {"duplicate rating", [](json& p) { p["ratings"][1]["mtga_id"] = 106225; },
         "duplicate rating id"},
        {"space key", [](json& p) { p["cards"][" 1"] = p["cards"]["106226"]; },
         "invalid power card id"},
        {"decimal key", [](json& p) { p["cards"]["1.0"] = p["cards"]["106226"]; },
         "invalid power card id"},
        {"overflow key", [](json& p) { p["cards"]["4294967296"] = p["cards"]["106226"]; },
         "invalid power card id"},
        {"zero key", [](json& p) { p["cards"]["0"] = p["cards"]["106226"]; },
         "invalid native or zero power card id"},
        {"card not object", [](json& p) { card(p) = 3; }, "power card must be an object"},
        {"card extra", [](json& p) { card(p)["name"] = "x"; }, "unknown power card field: name"},
        {"no intrinsic", [](json& p) { card(p).erase("intrinsic"); }, "intrinsic missing"},
        {"text intrinsic", [](json& p) { card(p)["intrinsic"] = "30"; },
         "intrinsic must be a number or null"},
        {"55.0001", [](json& p) { card(p)["intrinsic"] = 55.0001; },
         "intrinsic must be finite and in 1..=55"},
        {"0.5", [](json& p) { card(p)["intrinsic"] = 0.5; },
         "intrinsic must be finite and in 1..=55"},
        {"consensus 56", [](json& p) { card(p)["consensus_power"] = 56; },
         "consensus_power out of range"},
        {"consensus text", [](json& p) { card(p)["consensus_power"] = "x"; },
         "consensus_power must be a number or null"},
        {"outside floor",
         [](json& p) {
             // Both bounds are set so that 31 to 40 is a proper range in itself; only the
             // comparison with the card's intrinsic can refuse it.
             raw(p)["floor"] = 31;
             raw(p)["ceiling"] = 40;
         },
         "intrinsic is outside its reviewed bounds"},
        {"outside ceiling",
         [](json& p) {
             // Here 20 to 29 is again a proper range, which tests the other side of the
             // comparison.
             raw(p)["ceiling"] = 29;
             raw(p)["floor"] = 20;
         },
         "intrinsic is outside its reviewed bounds"},
        {"null bounds", [](json& p) { raw(p)["floor"] = nullptr; },
         "positive intrinsic requires numeric bounds"},
        {"null consensus", [](json& p) { raw(p)["consensus_power"] = nullptr; },
         "positive intrinsic is inconsistent with null consensus_power"},
        {"evidence array", [](json& p) { card(p)["raw_evidence"] = json::array(); },
         "raw_evidence must be an object"},
        {"evidence grade", [](json& p) { raw(p)["grade"] = "E"; }, "raw_evidence grade is invalid"},
        {"null intrinsic without evidence",
         [](json& p) {
             // Only a null intrinsic needs evidence to explain it; a card with a numeric intrinsic
             // and no evidence is accepted in a later test.
             card(p)["intrinsic"] = nullptr;
             card(p).erase("raw_evidence");
         },
         "null intrinsic requires raw_evidence object"},
        {"null intrinsic graded", [](json& p) { card(p)["intrinsic"] = nullptr; },
         "null intrinsic requires grade '?'"},
        {"null intrinsic scores",
         [](json& p) {
             // The grade is set to "?" first, since otherwise the grade rule tested in the case
             // above would answer before the source scores are looked at.
             card(p)["intrinsic"] = nullptr;
             raw(p)["grade"] = "?";
         },
         "null intrinsic requires empty source_scores"},
        {"null intrinsic without card consensus",
         [](json& p) {
             // The raw evidence is in the full form required for a null intrinsic, and only the
             // card's own consensus_power is absent. The refusal shows that an absent key does not
             // count as null there.
             card(p)["intrinsic"] = nullptr;
             card(p).erase("consensus_power");
             raw(p) = {{"grade", "?"},
                       {"source_scores", json::array()},
                       {"consensus_power", nullptr},
                       {"floor", nullptr},
                       {"ceiling", nullptr}};
         },
         "null intrinsic requires null consensus_power and bounds"},
        {"extra card", [](json& p) { p["cards"]["5"] = p["cards"]["106226"]; },
         "power ratings/raw evidence roster mismatch"},
        // Without the entry count, "+106225" would silently replace "106225".
        {"same id twice", [](json& p) { p["cards"]["+106225"] = card(p); },
         "power ratings/raw evidence roster mismatch"},
    };
    // The lambda supplies the default platform "native", because default arguments are not part of
    // a function's type.
    testing::expect_refusals(cases, [](const Mutation& m) { return parse_mutated(m); });
}

TEST(PowerPayload, hash_and_revision_checks) {
    json payload = testing::power_json("FRA", {106225, 106226});
    // Sealed once, before the mutations: from here on a changed card no longer fits the stated
    // hash.
    testing::seal_power(payload);
    const std::string hash = payload["catalog_hash"];
    // Changing a card or dropping the hash gives a hash mismatch. The revision is checked for
    // presence, then for its form, then against the hash: a tab in it is refused, and so are
    // sixteen zeros after the prefix or just the first 15 characters of the hash.
    const struct {
        Mutation mutate;
        const char* error;
    } cases[] = {
        {[](json& p) { p["cards"]["106225"]["intrinsic"] = 31; }, "power catalog_hash mismatch"},
        {[](json& p) { p.erase("catalog_hash"); }, "power catalog_hash mismatch"},
        {[](json& p) { p.erase("catalog_revision"); }, "power revision missing"},
        {[](json& p) { p["catalog_revision"] = 5; }, "power revision missing"},
        {[](json& p) { p["catalog_revision"] = "bad\trevision"; }, "invalid catalog revision"},
        {[](json& p) { p["catalog_revision"] = "test-revision-0000000000000000"; },
         "power revision/hash mismatch"},
        {[&](json& p) { p["catalog_revision"] = hash.substr(0, 15); },
         "power revision/hash mismatch"},
    };
    for (const auto& c : cases) {
        // Works on a copy, so each case differs from the sealed payload by its own mutation alone.
        json changed = payload;
        c.mutate(changed);
        TAVO_EXPECT_ERROR_TEXT(parse_power(fra(), "native", changed.dump()), c.error);
    }
    // The expected text is made by calling the JSON reader on the same input, so the test does not
    // depend on the reader's wording.
    TAVO_EXPECT_ERROR_TEXT(parse_power(fra(), "native", "[1,2"),
                           "invalid power JSON: " + tavo_base::json::parse("[1,2").error());
    TAVO_EXPECT_ERROR_TEXT(parse_power(fra(), "native", "[]"), "power must be an object");
    // The strict reader refuses repeated keys, overflow to infinity, deep nesting, trailing text.
    for (const std::string& text :
         {std::string(R"({"set":"FRA","set":"FRA"})"),
          std::string(R"({"cards":{"1":{"intrinsic":1e400}}})"),
          std::string(200, '[') + std::string(200, ']'), std::string("{} {}")}) {
        const auto refused = parse_power(fra(), "native", text);
        ASSERT_FALSE(refused.has_value()) << text;
        // Only the prefix is compared, since the rest is the reader's own message and differs for
        // each input. 1e400, for one, is beyond the largest double, about 1.8e308.
        EXPECT_TRUE(refused.error().starts_with("invalid power JSON: ")) << refused.error();
    }
}

TEST(PowerPayload, accepted_cards_and_catalog) {
    const auto parsed = parse_mutated([](json& p) {
        // "+106225" is card 106225; 55 is the top of the scale; a card without evidence.
        p["cards"]["+106225"] = p["cards"]["106225"];
        // The plain key has to go: with both spellings present the payload has an entry too many
        // and is refused as a roster mismatch.
        p["cards"].erase("106225");
        p["cards"]["+106225"]["intrinsic"] = 35;
        // This card has no consensus_power and no raw_evidence, which is allowed beside a numeric
        // intrinsic.
        p["cards"]["106226"] = {{"intrinsic", 55}};
    });
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto& catalog = parsed->catalog;
    EXPECT_EQ(catalog.set, "FRA");
    EXPECT_EQ(catalog.format, "Limited");
    EXPECT_TRUE(catalog.catalog_revision.starts_with("test-revision-"));
    EXPECT_EQ(catalog.power.at(106225), 35.0);
    EXPECT_EQ(catalog.power.at(106226), 55.0);
    // A card without evidence still gets an entry in raw_evidence, holding null, but none in the
    // short evidence. Code that reads the raw map has to expect the null.
    EXPECT_TRUE(catalog.raw_evidence.at(106226).is_null());
    EXPECT_FALSE(catalog.evidence.contains(106226));
    EXPECT_EQ(catalog.evidence.at(106225), (sim::CatalogEvidence{"test", "B", false, false}));
    EXPECT_EQ(parsed->ratings.at(106225).name, "Card 106225");
}

TEST(PowerPayload, unreviewed_card_and_browser_ids) {
    // The one accepted form of a card without a value: intrinsic, both consensus values and both
    // bounds are null, the grade is "?" and the source scores are an empty array.
    const Mutation unreviewed = [](json& p) {
        card(p) = {{"intrinsic", nullptr},
                   {"consensus_power", nullptr},
                   {"raw_evidence",
                    {{"grade", "?"},
                     {"source_scores", json::array()},
                     {"consensus_power", nullptr},
                     {"floor", nullptr},
                     {"ceiling", nullptr}}}};
    };
    const auto parsed = parse_mutated(unreviewed);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The card has no power entry at all instead of a zero or NaN, yet its evidence is kept, so
    // the "?" grade can still be read.
    EXPECT_FALSE(parsed->catalog.power.contains(106225));
    EXPECT_EQ(parsed->catalog.evidence.at(106225).grade, "?");

    const Mutation browser_ids = [](json& p) {
        // The rating id and the card key change together, since the two lists must name the same
        // cards.
        p["ratings"][0]["mtga_id"] = 3000000001u;
        p["cards"]["3000000001"] = card(p);
        p["cards"].erase("106225");
    };
    TAVO_ASSERT_OK(parse_mutated(browser_ids, "browser"));
    // The same payload fails on the native platform, and with the rating's message: the rating ids
    // are checked before the card keys.
    TAVO_EXPECT_ERROR_TEXT(parse_mutated(browser_ids, "native"),
                           "invalid native or zero rating id");
}

}  // namespace
}  // namespace tavo_draft::catalog
