#include "draft/catalog/catalog_derivations.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "draft/ratings/consensus.hpp"

namespace tavo_draft::sim {
namespace {

using nlohmann::json;

json scores(double score, std::string grade = "55.0% GIH WR") {
    return {{"source_scores",
             {{{"source", "17Lands GIH WR LCI PremierDraft"},
               {"source_id", "17lands"},
               {"native_grade", std::move(grade)},
               {"score", score}}}}};
}

PowerCatalog base_catalog() {
    PowerCatalog catalog;
    catalog.set = "LCI";
    catalog.format = "PremierDraft";
    catalog.catalog_revision = "r1";
    catalog.power = {{1, 30.0}, {2, 45.0}};
    catalog.evidence[1] = CatalogEvidence{.source = "Signed", .grade = "C", .proxy = false,
                                          .observed = true};
    catalog.raw_evidence[1] = scores(3.0);
    return catalog;
}

Rating named(std::uint32_t id, std::string name) {
    Rating rating;
    rating.mtga_id = id;
    rating.name = std::move(name);
    return rating;
}

// Every change of a catalog a player could see through its derivations gives new ones (the
// power and grade of its evidence, the score and grade a source detail names): an edit in place
// of its power, short evidence or identity, or the catalog replaced by another.
TEST(CatalogDerivations, DeriveAgainForAnyChangedCatalog) {
    const auto replaced_raw = [](json raw) {
        return [raw](PowerCatalog& c) {
            PowerCatalog other = c;
            other.raw_evidence[1] = raw;
            c = other;
        };
    };
    struct Case {
        const char* change;
        std::function<void(PowerCatalog&)> apply;
    };
    const std::vector<Case> cases{
        {"power", [](PowerCatalog& c) { c.power[2] = 46.0; }},
        {"a card added", [](PowerCatalog& c) { c.power[3] = 10.0; }},
        {"short evidence", [](PowerCatalog& c) { c.evidence[1].grade = "B"; }},
        {"raw evidence of another card",
         [](PowerCatalog& c) { c.raw_evidence[2] = scores(1.0); }},
        {"revision", [](PowerCatalog& c) { c.catalog_revision = "r2"; }},
        {"set", [](PowerCatalog& c) { c.set = "MKM"; }},
        {"replaced: raw source score", replaced_raw(scores(3.5))},
        {"replaced: raw native grade", replaced_raw(scores(3.0, "60% GIH WR"))},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        CatalogDerivations derivations;
        const PowerCatalog original = base_catalog();
        PowerCatalog catalog = original;
        const std::uint64_t serial = derivations.of(catalog).serial();
        EXPECT_EQ(derivations.of(catalog).serial(), serial);
        const std::uint64_t original_serial = derivations.of(original).serial();

        test.apply(catalog);
        const DerivedCatalog& changed = derivations.of(catalog);
        EXPECT_NE(changed.serial(), serial);
        const EvidenceMap expected = evidence(catalog);
        ASSERT_EQ(changed.evidence().size(), expected.size());
        for (const auto& [id, entry] : expected) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(changed.evidence().at(id).power),
                      std::bit_cast<std::uint64_t>(entry.power));
            EXPECT_EQ(changed.evidence().at(id).grade, entry.grade);
        }
        EXPECT_EQ(changed.source_details(), source_details(catalog.raw_evidence));
        // The other catalog is still known: the two may alternate.
        EXPECT_EQ(derivations.of(original).serial(), original_serial);
    }
}

// The source scores of the rated cards follow the ratings: a card's rows are filed under its
// current name, and a card without a rating row has none.
TEST(CatalogDerivations, SupplementalRowsFollowTheRatingNames) {
    const PowerCatalog catalog = base_catalog();
    DerivedCatalog derived(catalog);
    const std::string first = normalize_card_name("First Name");
    const std::string second = normalize_card_name("Second Name");

    RatingsMap ratings{{1, named(1, "First Name")}, {2, named(2, "Unscored")}};
    const std::uint64_t serial = derived.supplemental_serial();
    ASSERT_EQ(derived.supplemental_for_ratings(ratings).count(first), 1u);
    EXPECT_DOUBLE_EQ(*derived.supplemental_for_ratings(ratings).at(first).front().second.score, 3.0);
    const std::uint64_t derived_once = derived.supplemental_serial();
    EXPECT_NE(derived_once, serial);

    // Another row's change that no scored card sees keeps the rows.
    ratings[2].name = "Still Unscored";
    ratings[1].avg_pick = 2.0;
    EXPECT_EQ(derived.supplemental_for_ratings(ratings), catalog.supplemental_for_ratings(ratings));
    EXPECT_EQ(derived.supplemental_serial(), derived_once);

    ratings[1].name = "Second Name";
    const SupplementalMap& renamed = derived.supplemental_for_ratings(ratings);
    EXPECT_EQ(renamed.count(first), 0u);
    ASSERT_EQ(renamed.count(second), 1u);
    EXPECT_EQ(renamed.at(second).front().second.name, "Second Name");
    EXPECT_NE(derived.supplemental_serial(), derived_once);

    ratings.erase(1);
    EXPECT_TRUE(derived.supplemental_for_ratings(ratings).empty());
}

}  // namespace
}  // namespace tavo_draft::sim
