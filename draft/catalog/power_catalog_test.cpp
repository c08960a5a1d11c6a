/*
 * Pins down the byte layout behind a catalog's revision and the rules for reading a catalog back.
 * The revision tests rebuild the hashed bytes by hand and compare digests, so a change of field
 * order, width or separator shows up as a failure. The remaining tests fill catalogs directly or
 * from evidence and check which cards and source scores come through, including missing, null and
 * malformed entries.
 */
#include "draft/catalog/power_catalog.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/testing.hpp"
#include "draft/ratings/consensus.hpp"

namespace tavo_draft::sim {
namespace {

using nlohmann::json;

// Grade "B+" and a false proxy flag are fixed here; the hand-built card block further down relies
// on both.
RatingEvidence ev(double power, std::string source = "src", bool observed = false) {
    return RatingEvidence{std::move(source), "B+", power, false, observed};
}

TEST(PowerCatalogFromEvidence, empty_evidence_revision) {
    const auto catalog = PowerCatalog::from_evidence("FRA", "Limited", {});
    EXPECT_EQ(catalog.catalog_revision,
              "440a45ae85a90b80f5f3cadceed3e6474734e332d20af4c01b71384a26018515");
    // The explicit length 40 keeps the zero bytes in the string: 28 for the domain name, 3 for the
    // set, 7 for the format and one zero after each of the first two.
    EXPECT_EQ(catalog.catalog_revision,
              tavo_base::sha256_hex(std::string("tavo-native-power-catalog-v1\0FRA\0Limited", 40)));
    EXPECT_TRUE(catalog.power.empty() && catalog.raw_evidence.empty() && catalog.evidence.empty());
    // The set is hashed as given, so its letter case counts.
    EXPECT_NE(PowerCatalog::from_evidence("fra", "Limited", {}).catalog_revision,
              catalog.catalog_revision);
}

TEST(PowerCatalogFromEvidence, revision_covers_every_field) {
    // Card 7 is listed before card 3, but the expected bytes below have 3 first, which checks the
    // ordering by id.
    const EvidenceMap base = {{7, ev(30)}, {3, ev(40, "other")}};
    const std::string revision =
        PowerCatalog::from_evidence("FRA", "Limited", base).catalog_revision;
    EXPECT_EQ(PowerCatalog::from_evidence("FRA", "Limited", EvidenceMap(base)).catalog_revision,
              revision);

    // One card block by hand: id, power bits, lengths and texts, flags (all little-endian).
    std::string fields("FRA\0Limited", 11);
    const auto block = [&](std::uint32_t id, double power, std::string_view source) {
        const auto le = [&](std::uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                fields.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        le(id, 4);
        le(std::bit_cast<std::uint64_t>(power), 8);
        le(source.size(), 8);
        fields += source;
        // 2 is the length of the grade "B+" that follows; the two zero bytes after it are the
        // proxy and observed flags.
        le(2, 8);
        fields += "B+";
        fields += std::string("\0\0", 2);
    };
    block(3, 40, "other");
    block(7, 30, "src");
    EXPECT_EQ(revision, tavo_base::domain_hash_hex("tavo-native-power-catalog-v1", fields));

    // Each entry differs from the base in one place: the observed flag, the power, the last letter
    // of a source, or a card id.
    const EvidenceMap changes[] = {
        {{7, ev(30, "src", true)}, {3, ev(40, "other")}},
        {{7, ev(-0.0)}, {3, ev(40, "other")}},
        {{7, ev(30)}, {3, ev(40, "othe")}},
        {{8, ev(30)}, {3, ev(40, "other")}},
    };
    for (const auto& changed : changes) {
        EXPECT_NE(PowerCatalog::from_evidence("FRA", "Limited", changed).catalog_revision,
                  revision);
    }
    // 0.0 and -0.0 compare equal as numbers and differ only in the sign bit, so this holds only
    // while the bit pattern is hashed.
    EXPECT_NE(PowerCatalog::from_evidence("FRA", "Limited", {{7, ev(0.0)}}).catalog_revision,
              PowerCatalog::from_evidence("FRA", "Limited", {{7, ev(-0.0)}}).catalog_revision);
}

TEST(PowerCatalogFromEvidence, maps_and_raw_objects) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto catalog = PowerCatalog::from_evidence(
        "FRA", "Limited", {{5, ev(nan)}, {6, RatingEvidence{"s", "A", 44.5, true, true}}});
    // The NaN survives in the power map, although the raw object checked next holds null for it.
    EXPECT_TRUE(std::isnan(catalog.power.at(5)));
    EXPECT_EQ(tavo_base::json::dump(catalog.raw_evidence.at(5)).value(),
              R"({"base_score":null,"grade":"B+","observed":false,"proxy":false,"source":"src"})");
    EXPECT_EQ(catalog.raw_evidence.at(6)["base_score"], 44.5);
    EXPECT_EQ(catalog.evidence.at(6), (CatalogEvidence{"s", "A", true, true}));
    // Reading back gives exactly the records the catalog was made from.
    const EvidenceMap source = {{6, RatingEvidence{"s", "A", 44.5, true, true}}, {9, ev(12)}};
    EXPECT_EQ(evidence(PowerCatalog::from_evidence("FRA", "Limited", source)), source);
}

TEST(PowerCatalogEvidence, card_without_catalog_evidence) {
    PowerCatalog catalog;
    catalog.catalog_revision = "rev1";
    // Card 1 has power but no evidence, card 2 has both, and card 3 has evidence but no power.
    catalog.power = {{1, 20.0}, {2, 30.0}};
    catalog.evidence = {{2, CatalogEvidence{"payload", "B", true, false}}, {3, CatalogEvidence{}}};
    const EvidenceMap out = evidence(catalog);
    ASSERT_EQ(out.size(), 2u);  // evidence without power is not returned
    EXPECT_EQ(out.at(1), (RatingEvidence{"Tavo Power catalog rev1", "", 20.0, false, false}));
    EXPECT_EQ(out.at(2), (RatingEvidence{"payload", "B", 30.0, true, false}));
}

TEST(PowerCatalogSupplemental, lifts_source_scores_of_rated_cards) {
    PowerCatalog catalog;
    // Card 1 holds one element for each rule of a usable row. Card 2 has an object where an array
    // is expected, card 3 is left out of the ratings below, and card 4 has null evidence; none of
    // these three may add rows.
    catalog.raw_evidence = {
        {1,
         {{"source_scores",
           json::array({{{"source_id", 7}, {"source", "Named"}, {"score", 3}},
                        {{"source", "   "}, {"score", 3}},
                        {{"source", "Five"}, {"score", 5}},
                        {{"source", "Over"}, {"score", 5.0001}},
                        {{"source", "Under"}, {"score", -0.1}},
                        {{"source", "Text score"}, {"score", "4"}},
                        {{"source", "Grade only"}, {"grade", "B"}, {"note", "n"}},
                        {{"source_id", " id "}, {"source", "ignored"}, {"score", 2.5}},
                        "not an object"})}}},
        {2, {{"source_scores", {{"x", 1}}}}},
        {3, {{"source_scores", json::array({{{"source", "Unrated card"}, {"score", 1}}})}}},
        {4, nullptr},
    };
    RatingsMap ratings;
    for (const std::uint32_t id : {1u, 2u, 4u}) {
        Rating rating;
        rating.mtga_id = id;
        // The rated cards share one name, so a row wrongly taken from card 2 or 4 would land in
        // the list checked below.
        rating.name = "Fire // Ice";
        ratings[id] = rating;
    }

    const SupplementalMap out = catalog.supplemental_for_ratings(ratings);
    ASSERT_EQ(out.size(), 1u);
    const auto& rows = out.at(normalize_card_name("Fire // Ice"));
    // Of card 1's elements only "Five", "Grade only" and " id " pass, in their order in the array.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "Five");
    // 5 is the top of the accepted range and belongs to it.
    EXPECT_EQ(rows[0].second.score, 5.0);
    EXPECT_EQ(rows[1].first, "Grade only");
    // The row's name comes from the rating, not from the source element.
    EXPECT_EQ(rows[1].second, (SupplementalRating{"Fire // Ice", std::nullopt, "B", "n"}));
    // The label keeps its spaces, and the "source" text beside it is ignored because "source_id"
    // is there.
    EXPECT_EQ(rows[2].first, " id ");
    EXPECT_TRUE(catalog.supplemental_for_ratings({}).empty());
}

}  // namespace
}  // namespace tavo_draft::sim
