/*
 * Checks how the power catalog for a draft pack is chosen and what later steps derive from it. A
 * fixture replaces the built-in power step and the known-set question with recording fakes, so the
 * selection tests can assert both the answer and which source was asked. The consensus tests feed
 * hand-built catalogs, rating rows and supplemental scores through and compare powers, grades,
 * source names and flags. One of them drives a single cache through a chain of changes and holds
 * it against a fresh computation after each.
 */
#include "app/engine/live_catalog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "draft/builtin/bundled_catalog.hpp"
#include "draft/ratings/consensus.hpp"

namespace tavo_overlay_lib::live_catalog_tests {
namespace {

using tavo_draft::EvidenceMap;
using tavo_draft::Rating;
using tavo_draft::RatingEvidence;
using tavo_draft::RatingsMap;
using tavo_draft::SupplementalMap;
using tavo_draft::SupplementalRating;
using tavo_draft::catalog::Snapshot;
using tavo_draft::sim::PowerCatalog;

RatingEvidence noted(std::string note) {
    RatingEvidence evidence;
    evidence.source = std::move(note);
    return evidence;
}

tavo_draft::sim::CatalogEvidence catalog_note(std::string source, std::string grade,
                                              bool proxy = false) {
    tavo_draft::sim::CatalogEvidence evidence;
    evidence.source = std::move(source);
    evidence.grade = std::move(grade);
    evidence.proxy = proxy;
    return evidence;
}

SupplementalRating scored(std::string name, double score) {
    SupplementalRating rating;
    rating.name = std::move(name);
    rating.score = score;
    return rating;
}

// Gives each listed card power 30 and a "Signed" note. The fake built-in step gives 50 and
// "Built-in", so a card's value tells which source supplied it. No raw evidence is written, so a
// raw entry in a result came from the other step.
Snapshot pinned_catalog(std::string set, std::string format,
                        const std::vector<std::uint32_t>& ids) {
    Snapshot snapshot;
    // Set and format are copied here and moved only below; moving them first would leave the
    // snapshot's own code and formats with moved-from strings.
    snapshot.set.code = set;
    snapshot.set.formats = {format};
    snapshot.catalog.set = std::move(set);
    snapshot.catalog.format = std::move(format);
    for (const std::uint32_t id : ids) {
        snapshot.catalog.power[id] = 30;
        snapshot.catalog.evidence[id] = catalog_note("Signed", "C");
    }
    return snapshot;
}

// Both fakes capture the fixture by pointer, so m_sources must not outlive the test object. A test
// sets m_builtin_error to steer the built-in fake; the call lists and the observation count are
// written by the fakes for the test to read.
class LiveCatalogTest : public ::testing::Test {
  protected:
    LiveCatalogTest() {
        m_sources.builtin = [this](std::string_view set, std::string_view format,
                                   const std::vector<std::uint32_t>& ids,
                                   const EvidenceMap& observations) {
            m_builtin_calls.push_back(ids);
            m_builtin_observations = observations.size();
            if (m_builtin_error) return tavo_base::Result<PowerCatalog>(tavo_base::fail(*m_builtin_error));
            PowerCatalog catalog;
            catalog.set = set;
            catalog.format = format;
            for (const std::uint32_t id : ids) {
                catalog.power[id] = 50;
                catalog.raw_evidence[id] = {{"built", "in"}};
                catalog.evidence[id] = catalog_note("Built-in", "B");
            }
            return tavo_base::Result<PowerCatalog>(std::move(catalog));
        };
        // Knows one set, in upper case only. "fra" is therefore an unknown set to this fake, which
        // the refusal test uses to reach the built-in step.
        m_sources.set_is_known = [this](std::string_view set) {
            m_known_asked.emplace_back(set);
            return set == "FRA";
        };
    }

    LiveCatalogSources m_sources;
    std::vector<std::vector<std::uint32_t>> m_builtin_calls;
    std::size_t m_builtin_observations = 0;
    std::optional<std::string> m_builtin_error;
    std::vector<std::string> m_known_asked;
};

// The request says "fra" and the snapshot "FRA", so the set comparison must ignore case. The pack
// {3, 1} has all its powers in the snapshot, which then comes back with card 2 included and
// neither fake asked.
TEST_F(LiveCatalogTest, PinnedSnapshotCoveringThePack) {
    const std::optional<Snapshot> pinned = pinned_catalog("FRA", "PremierDraft", {1, 2, 3});
    const auto got = live_catalog(pinned, m_sources, "fra", "PremierDraft", {3, 1}, {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->power, pinned->catalog.power);
    EXPECT_TRUE(m_builtin_calls.empty());
    EXPECT_TRUE(m_known_asked.empty());
}

// A "Limited" snapshot is accepted for a "QuickDraft" request and keeps its own format. Card 1
// keeps its signed power, cards 3 and 4 come from the built-in step, which is asked once for the
// repeated 3, and card 2 stays although the pack lacks it: four powers in all.
TEST_F(LiveCatalogTest, PinnedSnapshotCompletedFromBuiltIn) {
    std::optional<Snapshot> pinned = pinned_catalog("FRA", "Limited", {1, 2});
    // Evidence without a power does not count as coverage. Card 3 must still be requested, and the
    // stale note must give way to the built-in one.
    pinned->catalog.evidence[3] = catalog_note("stale", "");
    const EvidenceMap pack_evidence{{4, noted("pack")}};
    const auto got =
        live_catalog(pinned, m_sources, "FRA", "QuickDraft", {1, 3, 4, 3}, pack_evidence);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(m_builtin_calls, (std::vector<std::vector<std::uint32_t>>{{3, 4}}));
    EXPECT_EQ(m_builtin_observations, 0u);  // the built-in step gets no observations here
    EXPECT_EQ(got->power.size(), 4u);
    EXPECT_EQ(got->power.at(1), 30);
    EXPECT_EQ(got->power.at(3), 50);
    EXPECT_EQ(got->evidence.at(3).source, "Built-in");
    EXPECT_EQ(got->raw_evidence.count(4), 1u);
    EXPECT_EQ(got->format, "Limited");

    // The real built-in step knows no power for an unknown set: the copy comes back as it is.
    m_sources.builtin = default_builtin_power_catalog();
    // Card 2 is the uncovered one here. The result still succeeds, so a pack card can lack a power
    // in a successful answer.
    pinned = pinned_catalog("ZZQ", "PremierDraft", {1});
    const auto unknown = live_catalog(pinned, m_sources, "ZZQ", "PremierDraft", {1, 2}, {});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->power, pinned->catalog.power);
    EXPECT_EQ(unknown->evidence, pinned->catalog.evidence);
}

// Card 2 is not in the snapshot, which forces the built-in step. Its error replaces the whole
// result: no partly completed catalog is handed back, and the message arrives unchanged.
TEST_F(LiveCatalogTest, BuiltInErrorIsReturned) {
    m_builtin_error = "bundled facts set does not match requested catalog";
    const std::optional<Snapshot> pinned = pinned_catalog("LCI", "PremierDraft", {1});
    const auto got = live_catalog(pinned, m_sources, "LCI", "PremierDraft", {1, 2}, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *m_builtin_error);

    // Without a pinned snapshot, an unknown set goes to the built-in step with the evidence.
    const auto fallback = live_catalog(std::nullopt, m_sources, "LCI", "Sealed", {1},
                                       {{1, noted("x")}});
    ASSERT_FALSE(fallback);
    EXPECT_EQ(fallback.error(), *m_builtin_error);
    // The fallback passes the pack evidence on, one entry here, while completing a pinned snapshot
    // passes none.
    EXPECT_EQ(m_builtin_observations, 1u);
}

// For a known set, a missing or foreign snapshot is an error and the built-in step is not tried.
// The message repeats the set and format of the request, not those of the pinned snapshot.
TEST_F(LiveCatalogTest, KnownSetWithoutFittingSnapshotIsRefused) {
    const auto none = live_catalog(std::nullopt, m_sources, "FRA", "PremierDraft", {1}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no compatible signed catalog snapshot for FRA/PremierDraft");

    // A pinned snapshot of another set does not fit either.
    const std::optional<Snapshot> other = pinned_catalog("HOB", "PremierDraft", {1});
    const auto mismatch = live_catalog(other, m_sources, "FRA", "QuickDraft", {1}, {});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "no compatible signed catalog snapshot for FRA/QuickDraft");
    EXPECT_TRUE(m_builtin_calls.empty());

    // The known-set question is asked with the spelling of the request, so "fra" is unknown to the
    // fake and the built-in catalog is used, with the set name kept in lower case.
    const auto unknown = live_catalog(std::nullopt, m_sources, "fra", "PremierDraft", {1}, {});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->set, "fra");
}

// A set is listed when "sets" is an array holding an object whose "code" is that exact string. A
// number as code, a bare "HOB" in the array, an object or string in place of the array, and a null
// view all answer false instead of throwing.
TEST(SetIsKnown, ViewAndManifest) {
    const nlohmann::json view = {{"sets", {{{"code", "FRA"}}, {{"code", 5}}, "HOB"}}};
    EXPECT_TRUE(view_lists_set(view, "FRA"));
    EXPECT_FALSE(view_lists_set(view, "fra"));
    EXPECT_FALSE(view_lists_set(view, "HOB"));
    EXPECT_FALSE(view_lists_set({{"sets", {{"FRA", true}}}}, "FRA"));
    EXPECT_FALSE(view_lists_set({{"sets", "FRA"}}, "FRA"));
    EXPECT_FALSE(view_lists_set(nullptr, "FRA"));

    tavo_draft::catalog::CatalogManifest manifest;
    manifest.sets.resize(1);
    manifest.sets[0].code = "HOB";
    EXPECT_TRUE(manifest_lists_set(manifest, "HOB"));
    EXPECT_FALSE(manifest_lists_set(manifest, "hob"));
    EXPECT_FALSE(manifest_lists_set(tavo_base::fail("manifest signature mismatch"), "HOB"));
}

// Cards made here differ only in id and name. The name matters most: supplemental ratings are
// looked up by its normalized form.
Rating rating(std::uint32_t id, std::string name) {
    Rating r;
    r.mtga_id = id;
    r.name = std::move(name);
    r.color = "G";
    r.rarity = "common";
    r.types = {"Creature"};
    return r;
}

// The consensus power is 1.0 + 10.8 times the mean score. Card 2 has scores 4.0 and 3.0, mean 3.5,
// so its power is 38.8, not the catalog's 45. Card 1 has no score, so its signed power 30 does not
// make it observed and its grade is "?".
TEST(NativeConsensusInputs, EvidenceFromNeutralRanking) {
    PowerCatalog catalog;
    catalog.set = "FRA";
    catalog.format = "PremierDraft";
    catalog.power = {{1, 30}, {2, 45}};
    catalog.evidence = {{1, catalog_note("Signed", "C", true)},
                        {2, catalog_note("Signed", "B")}};
    const RatingsMap ratings{{1, rating(1, "Quiet Card")}, {2, rating(2, "Loud Card")}};
    SupplementalMap supplemental;
    const std::string loud = tavo_draft::normalize_card_name("Loud Card");
    supplemental[loud] = {{"A", scored("Loud Card", 4.0)},
                          {"B", scored("Loud Card", 3.0)}};

    const auto [merged, evidence] =
        native_consensus_inputs(catalog, ratings, supplemental, {1, 2, 2});
    EXPECT_EQ(merged.at(loud).size(), 2u);
    ASSERT_EQ(evidence.size(), 2u);
    const RatingEvidence& quiet = evidence.at(1);
    EXPECT_EQ(quiet.source, "Verified Power unavailable");
    EXPECT_FALSE(quiet.observed);
    // The proxy flag is taken from the catalog entry of the same id.
    EXPECT_TRUE(quiet.proxy);
    const RatingEvidence& voiced = evidence.at(2);
    EXPECT_EQ(voiced.source, "Independent consensus: A, B");
    EXPECT_TRUE(voiced.observed);
    EXPECT_FALSE(voiced.proxy);
    EXPECT_EQ(voiced.grade, "B-");
    EXPECT_EQ(quiet.grade, "?");
    EXPECT_DOUBLE_EQ(voiced.power, 1.0 + 10.8 * 3.5);

    // A card the catalog has no evidence for is never a proxy.
    const auto [unused, lone] = native_consensus_inputs(catalog, {{7, rating(7, "New")}}, {}, {7});
    EXPECT_FALSE(lone.at(7).proxy);
}

// A measured power reaches the ranking only through the source score its evidence carries; it
// is then named by its own label (a statistic, not a consensus) and gives the power back.
TEST(NativeConsensusInputs, MeasuredCatalogPowerComesFromItsSourceScore) {
    PowerCatalog catalog;
    catalog.set = "LCI";
    catalog.format = "PremierDraft";
    // The four cards separate the cases: 1 has an observed flag and a source score, 2 an observed
    // flag and a supplemental rating, 3 neither, and 4 the flag alone.
    catalog.power = {{1, 30}, {2, 45}, {3, 20}, {4, 40}};
    catalog.evidence = {{1, catalog_note("17Lands GIH WR LCI PremierDraft", "C")},
                        {2, catalog_note("17Lands GIH WR LCI PremierDraft", "B", true)},
                        {3, catalog_note("Tavo prior", "D")},
                        {4, catalog_note("17Lands GIH WR LCI PremierDraft", "B")}};
    for (const std::uint32_t id : {1u, 2u, 4u}) catalog.evidence[id].observed = true;
    // The score is the inverse of the power formula: (30 - 1) / 10.8 = 29 / 10.8, so that 1.0 +
    // 10.8 * score returns the catalog power 30.
    catalog.raw_evidence[1] = {{"source_scores",
                                {{{"source", "17Lands GIH WR LCI PremierDraft"},
                                  {"source_id", "17lands"},
                                  {"native_grade", "55.0% GIH WR"},
                                  {"url", "https://www.17lands.com/public_datasets"},
                                  {"score", 29.0 / 10.8}}}}};
    const RatingsMap ratings{{1, rating(1, "Measured Card")},
                             {2, rating(2, "Borrowed Card")},
                             {3, rating(3, "Guessed Card")},
                             {4, rating(4, "Flagged Card")}};
    SupplementalMap supplemental;
    const std::string borrowed = tavo_draft::normalize_card_name("Borrowed Card");
    supplemental[borrowed] = {{"A", scored("Borrowed Card", 4.0)}};

    const auto [merged, evidence] =
        native_consensus_inputs(catalog, ratings, supplemental, {1, 2, 3, 4});
    const RatingEvidence& measured = evidence.at(1);
    EXPECT_TRUE(measured.observed);
    EXPECT_FALSE(measured.proxy);
    EXPECT_EQ(measured.source, "17Lands GIH WR LCI PremierDraft");
    EXPECT_NEAR(measured.power, 30.0, 1e-9);
    EXPECT_EQ(measured.grade, "C-");  // the consensus ladder on 29/10.8 = 2.69
    // Consensus names the sources when there is one; the proxy flag stays the catalog's.
    EXPECT_TRUE(evidence.at(2).observed);
    EXPECT_TRUE(evidence.at(2).proxy);
    EXPECT_EQ(evidence.at(2).source, "Independent consensus: A");
    EXPECT_FALSE(evidence.at(3).observed);
    EXPECT_EQ(evidence.at(3).source, "Verified Power unavailable");
    // An observed flag without any source score gives no power.
    EXPECT_FALSE(evidence.at(4).observed);
    EXPECT_EQ(evidence.at(4).source, "Verified Power unavailable");
    EXPECT_EQ(evidence.at(4).power, 0.0);
}

// Every card of every built-in set carries its card key: LCI's from the built-in card facts, the
// other sets' from the card-API id their images are filed under.
TEST(CardIdentity, EveryBuiltInCardHasItsCardKey) {
    struct Case {
        const char* set;
        std::uint32_t arena_id;
        const char* card_key;
    };
    const Case cases[] = {
        {"BLB", 91552, "ee7207f8-5daa-42af-aeea-7a489047110b"},  // Hop to It
        {"LCI", 87391, "01739030-c280-492b-a5c9-b3e9f6debc6d"},  // Kellan, Daring Traveler
        {"MKM", 88969, "0c3d7e2c-a104-4757-9984-fb31088f92c4"},  // Cryptic Coat
        {"WOE", 86731, "888e3c71-e21d-4e77-b1b6-09769f9cd3d6"},  // Bitter Chill
    };
    for (const Case& c : cases) {
        auto snapshot = tavo_draft::catalog::bundled_snapshot(c.set, "native");
        ASSERT_TRUE(snapshot) << c.set << ": " << snapshot.error();
        std::vector<tavo_draft::Suggestion> cards;
        for (const auto& [id, rating] : snapshot->ratings) {
            tavo_draft::Suggestion card;
            card.arena_id = id;
            card.name = rating.name;
            if (!rating.url.empty()) card.image = rating.url;
            cards.push_back(std::move(card));
        }
        attach_card_identity(cards, {});
        bool found = false;
        for (const tavo_draft::Suggestion& card : cards) {
            // 36 characters is the text length of a UUID: 32 hexadecimal digits and 4 hyphens. An
            // empty key fails here.
            EXPECT_EQ(card.card_key.size(), 36u) << c.set << " " << card.name;
            if (card.arena_id == c.arena_id) {
                found = true;
                EXPECT_EQ(card.card_key, c.card_key) << c.set << " " << card.name;
            }
        }
        // Without this check a snapshot that lacks the pinned card would pass, because the exact
        // comparison would not run.
        EXPECT_TRUE(found) << c.set;
        EXPECT_GT(cards.size(), 300u) << c.set;
    }
}

// The power 51 has no counterpart in the expected value, while source, grade and both flags pass
// through. Comparing the whole object also catches a field changed by the conversion.
TEST(NativeCatalogEvidence, DropsThePower) {
    const auto converted = native_catalog_evidence(
        {{4, RatingEvidence{.source = "note", .grade = "A-", .power = 51, .proxy = true,
                            .observed = true}}});
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(converted.at(4), (tavo_draft::sim::CatalogEvidence{
                                   .source = "note", .grade = "A-", .proxy = true,
                                   .observed = true}));
}

TEST(CatalogProvenance, FromSnapshotSource) {
    EXPECT_EQ(catalog_provenance(std::nullopt),
              (CatalogProvenance{"", "Unknown", "unavailable", "Unknown", true}));
    // source label, status, offline
    const std::tuple<std::string, std::string, std::string, bool> cases[] = {
        {"remote", "remote", "online", false},
        {"cache", "cache", "offline/cache", true},
        {"bundled", "bundled", "offline/bundled", true},
        {"Remote", "Remote", "Unknown", true},
        {"arena-bound", "arena-bound", "Unknown", true},
        {"", "Unknown", "Unknown", true},
    };
    // The label match is exact, so "Remote" keeps its spelling as the source but gets status
    // "Unknown". Only "remote" counts as online; an unrecognised or empty label is treated as
    // offline.
    for (const auto& [label, source, status, offline] : cases) {
        Snapshot snapshot;
        snapshot.source = label;
        snapshot.set.source_revision = std::string(64, 'a');
        EXPECT_EQ(catalog_provenance(snapshot),
                  (CatalogProvenance{std::string(64, 'a'), source, status, "Unknown", offline}))
            << label;
    }
}

// One cache serves a draft from pack to pack: whatever changed between two calls (a rating row,
// the supplemental ratings, the catalog, the cards seen), its answer is the one a fresh
// computation gives, in power, grade and source.
TEST(ConsensusCache, FollowsEveryChangeOfItsInputs) {
    PowerCatalog catalog;
    catalog.set = "LCI";
    catalog.format = "PremierDraft";
    catalog.power = {{1, 30}, {2, 45}, {3, 20}};
    catalog.evidence = {{1, catalog_note("Signed", "C")}, {2, catalog_note("Signed", "B", true)}};
    const auto measured = [](double score) {
        return nlohmann::json{{"source_scores",
                               {{{"source", "17Lands GIH WR LCI PremierDraft"},
                                 {"source_id", "17lands"},
                                 {"score", score}}}}};
    };
    catalog.raw_evidence[1] = measured(3.0);
    RatingsMap ratings{{1, rating(1, "Measured Card")}, {2, rating(2, "Loud Card")}};
    SupplementalMap supplemental;
    supplemental[tavo_draft::normalize_card_name("Loud Card")] = {{"A", scored("Loud Card", 4.0)}};
    std::vector<std::uint32_t> ids{1, 2};

    // The steps are cumulative: each apply changes the same captured locals, so their order
    // matters. Card 3 ends at 22.6 because step three gave it a rated name and step four lowered
    // that rating to 2.0. A power of 0 can stand for no consensus, as the formula gives at least 1
    // for a score of 0 or more.
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::uint32_t card;
        double power;  // of `card` afterwards; 0 when it has no consensus
    };
    const std::vector<Step> steps{
        {"first pack", [] {}, 2, 1.0 + 10.8 * 4.0},
        {"a card seen", [&] { ids.push_back(3); }, 3, 0},
        {"its row renamed onto a rated name",
         [&] { ratings[3] = rating(3, "Loud Card"); }, 3, 1.0 + 10.8 * 4.0},
        {"the supplemental ratings changed",
         [&] {
             supplemental[tavo_draft::normalize_card_name("Loud Card")] = {
                 {"A", scored("Loud Card", 2.0)}};
         },
         2, 1.0 + 10.8 * 2.0},
        {"the catalog replaced by one with another source score",
         [&] {
             // Only the source score of card 1 differs in the new catalog, so a cache that
             // compared the powers alone would miss the change.
             PowerCatalog updated = catalog;
             updated.raw_evidence[1] = measured(4.5);
             catalog = updated;
         },
         1, 1.0 + 10.8 * 4.5},
        {"the measured card's rating row gone", [&] { ratings.erase(1); }, 1, 0},
        {"a card no longer seen", [&] { ids = {1, 3}; }, 3, 1.0 + 10.8 * 2.0},
    };
    // Both objects must live outside the loop; created per step they would hold nothing from
    // before, and no stale answer could show.
    tavo_draft::sim::CatalogDerivations derivations;
    ConsensusCache cache;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        const ConsensusInputs& kept =
            cache.inputs(derivations.of(catalog), ratings, supplemental, ids);
        const auto [merged, fresh] = native_consensus_inputs(catalog, ratings, supplemental, ids);
        EXPECT_EQ(kept.supplemental, merged);
        // Equal sizes together with the lookup of each fresh id show that both maps hold the same
        // cards. In the last step an entry left over for card 2 would fail here.
        ASSERT_EQ(kept.evidence.size(), fresh.size());
        for (const auto& [id, evidence] : fresh) {
            const RatingEvidence& cached = kept.evidence.at(id);
            EXPECT_EQ(cached.source, evidence.source) << id;
            EXPECT_EQ(cached.grade, evidence.grade) << id;
            EXPECT_EQ(cached.observed, evidence.observed) << id;
            EXPECT_EQ(cached.proxy, evidence.proxy) << id;
            EXPECT_DOUBLE_EQ(cached.power, evidence.power) << id;
        }
        // Comparing with the fresh computation alone would miss an error both share, so the power
        // is also held against the number written in the step.
        const RatingEvidence& card = kept.evidence.at(step.card);
        EXPECT_EQ(card.observed, step.power != 0);
        if (step.power != 0) {
            EXPECT_NEAR(card.power, step.power, 1e-9);
        }
    }
}

}  // namespace
}  // namespace tavo_overlay_lib::live_catalog_tests
