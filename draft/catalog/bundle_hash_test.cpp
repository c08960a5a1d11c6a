/*
 * Pins the power bundle hash to an independently computed digest, and the canonical JSON text it
 * is built on to exact spellings. Inputs go through the project's JSON parser, except for NaN,
 * which JSON text cannot express and which is built in memory.
 */
#include "draft/catalog/bundle_hash.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.hpp"
#include "base/testing.hpp"
#include "draft/catalog/canonical_json.hpp"

namespace tavo_draft::catalog {
namespace {

nlohmann::json parsed(std::string_view text) { return TAVO_MUST(tavo_base::json::parse(text)); }

// Set, format and ratings are fixed, so two results differ only through the cards.
std::string hash_of(std::string_view cards) {
    return TAVO_MUST(sim::power_bundle_hash("FRA", "Limited", parsed("[]"), parsed(cards)));
}

TEST(PowerBundleHash, empty_payload_matches_independent_digest) {
    // printf 'tavo-power-bundle-v1\0FRA\0Limited\0[]\0{}' | sha256sum
    EXPECT_EQ(hash_of("{}"), "fe80f237750f7f5589ee898f5460076209a2d512007f3f38a30a452b95e01956");
}

TEST(PowerBundleHash, canonical_numbers) {
    // Integers keep their digits up to the unsigned 64-bit maximum; one more is written as the
    // double 1.8446744073709552e19. Among these doubles, 0.000034 and 1e15 come out in plain
    // notation, 1e-6 and 1e16 with an exponent.
    const struct {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"3.4e-05", "0.000034"},
        {"0.000001", "1e-6"},
        {"1e16", "1e16"},
        {"1e15", "1000000000000000.0"},
        {"1.5e-7", "1.5e-7"},
        {"3.0", "3.0"},
        {"3.50", "3.5"},
        {"-0.0", "-0.0"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"123.456", "123.456"},
        {"-2.5e20", "-2.5e20"},
        {"3", "3"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TAVO_MUST(canonical_text(parsed(c.text))), c.canonical) << c.text;
    }
}

TEST(PowerBundleHash, canonical_strings_and_member_order) {
    // The escaped slash comes out bare, and U+007F and U+00E9 as raw UTF-8; the other control
    // characters stay escaped.
    const auto text = TAVO_MUST(canonical_text(
        parsed(R"({ "b" : [true, null, "\"\\/\u0001\b\t\n\f\r\u007f\u00e9"], "a" : {} })")));
    EXPECT_EQ(text, "{\"a\":{},\"b\":[true,null,\"\\\"\\\\/\\u0001\\b\\t\\n\\f\\r\x7f\xc3\xa9\"]}");
}

TEST(PowerBundleHash, depends_on_content_not_layout) {
    const std::string base = hash_of(R"({"1":{"intrinsic":3.5,"consensus_power":null}})");
    EXPECT_EQ(hash_of("{ \"1\" : {\n \"consensus_power\": null, \"intrinsic\": 3.50 } }"), base);
    // The integer 3 and the double 3.0 have different canonical texts, so they hash differently.
    EXPECT_NE(hash_of(R"({"1":{"intrinsic":3,"consensus_power":null}})"),
              hash_of(R"({"1":{"intrinsic":3.0,"consensus_power":null}})"));
    EXPECT_NE(TAVO_MUST(sim::power_bundle_hash("FRA", "Limited", parsed("[]"), parsed("{}"))),
              TAVO_MUST(sim::power_bundle_hash("fra", "Limited", parsed("[]"), parsed("{}"))));
}

TEST(PowerBundleHash, refuses_non_finite_numbers) {
    const nlohmann::json cards = {{"1", {{"intrinsic", std::nan("")}}}};
    EXPECT_FALSE(sim::power_bundle_hash("FRA", "Limited", parsed("[]"), cards).has_value());
}

}  // namespace
}  // namespace tavo_draft::catalog
