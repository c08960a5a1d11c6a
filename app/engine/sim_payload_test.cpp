/*
 * Exercises the two steps behind a practice draft's overlay: sim_catalog_for, which settles the
 * power catalog a draft's pinned revision stands for, and sim_overlay_payload, which turns the
 * draft, its ratings and a catalog into JSON. The SimCatalog tests need no engine: they wrap one
 * raw evidence entry in a draft and pin it to the revision of the evidence that entry should parse
 * to. The SimPayloadTest tests deal a draft from the LCI snapshot in SetUp and vary copies of it.
 * Refusals are compared by their exact text.
 */
#include "app/engine/sim_payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/engine/engine_test_support.hpp"
#include "draft/service/catalog_data.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_draft::sim::PowerCatalog;
using tavo_draft::sim::SimDraft;

// A draft record whose revision is the one `evidence` rebuilds to.
SimDraft draft_with(nlohmann::json entry, const tavo_draft::EvidenceMap& evidence) {
    SimDraft sim;
    sim.set = "FRA";
    sim.format = "PremierDraft";
    sim.catalog_raw_evidence[123] = std::move(entry);
    // The pin comes from `evidence`, not from `entry`, so a test passes only when the code under
    // test parses the entry into that same evidence.
    sim.catalog_revision = PowerCatalog::from_evidence(sim.set, sim.format, evidence).catalog_revision;
    return sim;
}

// Evidence for card 123, the id draft_with also uses. The default source is what the cases expect
// for an entry that names no source of its own.
tavo_draft::EvidenceMap one(double power, bool proxy = false, std::string source =
                                                                  "Tavo provisional static-facts prior") {
    return {{123, tavo_draft::RatingEvidence{.source = std::move(source), .grade = "", .power = power,
                                             .proxy = proxy, .observed = false}}};
}

TEST(SimCatalog, RebuildsFromRawEvidenceAndKeepsOnlyIt) {
    struct Case {
        nlohmann::json entry;
        tavo_draft::EvidenceMap evidence;
    };
    // The first two entries are the accepted bounds, 1 and 55. `score` stands in when `base_score`
    // is absent and is ignored, even if malformed, when it is present. A top-level `proxy` wins
    // over the one in `quality`, so false with true below it gives false. An entry with only an
    // observation yields no rating but still rebuilds.
    const std::vector<Case> cases = {
        {{{"base_score", 1}}, one(1)},
        {{{"base_score", 55.0}}, one(55)},
        {{{"score", 12}}, one(12)},
        {{{"base_score", 20}, {"score", "x"}, {"source", "S"}}, one(20, false, "S")},
        {{{"base_score", 20}, {"quality", {{"proxy", true}}}}, one(20, true)},
        {{{"base_score", 20}, {"proxy", false}, {"quality", {{"proxy", true}}}}, one(20, false)},
        {{{"observation", {{"source", "Example"}}}}, {}},
    };
    for (const Case& c : cases) {
        const SimDraft sim = draft_with(c.entry, c.evidence);
        // Without a snapshot the catalog can only come from the draft's own raw evidence.
        auto catalog = sim_catalog_for(sim, std::nullopt);
        // gtest evaluates the streamed message only on failure, so error() is not read from a
        // result that holds a catalog.
        ASSERT_TRUE(catalog) << c.entry.dump() << ": " << catalog.error();
        EXPECT_EQ(catalog->catalog_revision, sim.catalog_revision);
        EXPECT_EQ(catalog->raw_evidence, sim.catalog_raw_evidence) << c.entry.dump();
        // The parsed ratings are not handed back: both maps stay empty even for entries that do
        // parse to a power.
        EXPECT_TRUE(catalog->power.empty());
        EXPECT_TRUE(catalog->evidence.empty());
    }
    // The proxy flag takes part in the revision: read from the wrong holder, it fails.
    SimDraft wrong = draft_with({{"base_score", 20}, {"quality", {{"proxy", true}}}}, one(20, false));
    EXPECT_EQ(sim_catalog_for(wrong, std::nullopt).error(),
              "simulator catalog evidence does not match pinned revision");
}

TEST(SimCatalog, RefusesBadEvidenceAndRevisions) {
    const std::string bad = "catalog evidence for 123 has invalid base_score";
    struct Case {
        nlohmann::json entry;
        std::string error;
    };
    // 0.99 and 55.01 lie just outside the accepted range. Text is refused even when it reads as a
    // number, and a valid `score` does not rescue a malformed `base_score`. The mere presence of
    // `source_scores`, here null, is enough for the refusal.
    const std::vector<Case> cases = {
        {{{"base_score", 0.99}}, bad},
        {{{"base_score", 55.01}}, bad},
        {{{"base_score", "12"}}, bad},
        {{{"base_score", "12"}, {"score", 12}}, bad},
        {{{"grade", "A"}}, bad},
        {{{"base_score", 20}, {"source_scores", nullptr}},
         "external consensus requires a verified signed catalog snapshot"},
    };
    for (const Case& c : cases) {
        // All entries are pinned to the evidence for 20. The expected texts are not the revision
        // mismatch, so an entry is judged before revisions are compared.
        const SimDraft sim = draft_with(c.entry, one(20));
        auto catalog = sim_catalog_for(sim, std::nullopt);
        ASSERT_FALSE(catalog) << c.entry.dump();
        EXPECT_EQ(catalog.error(), c.error) << c.entry.dump();
    }
    SimDraft unpinned = draft_with({{"base_score", 20}}, one(20));
    // The entry itself is good, which leaves the cleared pin as the only reason to refuse.
    unpinned.catalog_revision.clear();
    EXPECT_EQ(sim_catalog_for(unpinned, std::nullopt).error(),
              "simulator draft has no pinned catalog revision");
}

// Ratings and deal both come from m_lci, so the draft's pinned revision agrees with the catalog
// the tests pass in.
class SimPayloadTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        serve_builtin_lci();
        ratings = tavo_draft::remote_catalog::sim_ratings(m_lci);
        auto dealt = tavo_draft::sim::sim_start_with_catalog("LCI", "PremierDraft", 7, ratings,
                                                             m_lci.catalog);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
        // draft that was not dealt.
        ASSERT_TRUE(dealt);
        sim = *dealt;
    }
    tavo_draft::RatingsMap ratings;
    SimDraft sim;
};

TEST_F(SimPayloadTest, PinnedSnapshotDecidesWhenItServesTheEvent) {
    std::optional<tavo_draft::catalog::Snapshot> pinned = m_lci;
    auto catalog = sim_catalog_for(sim, pinned);
    ASSERT_TRUE(catalog) << catalog.error();
    // A rebuilt catalog has an empty power map, so this comparison tells the snapshot path from
    // the evidence path.
    EXPECT_EQ(catalog->power, m_lci.catalog.power);

    SimDraft other = sim;
    // A snapshot of the right event with another revision is an error; the draft's own evidence is
    // not tried as a fallback.
    other.catalog_revision = "0123";
    EXPECT_EQ(sim_catalog_for(other, pinned).error(), "simulator snapshot revision mismatch");

    // A snapshot of another set is ignored and the draft's own evidence decides.
    pinned->catalog.set = "FRA";
    SimDraft unpinned = sim;
    // Clearing the pin makes the path visible: the evidence path reports a missing pin, where the
    // snapshot path would report a mismatch.
    unpinned.catalog_revision.clear();
    EXPECT_EQ(sim_catalog_for(unpinned, pinned).error(),
              "simulator draft has no pinned catalog revision");
}

TEST_F(SimPayloadTest, PayloadRanksThePracticePack) {
    auto engine = make_engine();
    auto payload = sim_overlay_payload(sim, ratings, m_lci.catalog, std::nullopt, m_lci, engine.card_db);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ((*payload)["practice"], true);
    EXPECT_EQ((*payload)["draft"], nlohmann::json(tavo_draft::sim::to_json(sim)));
    const auto& view = (*payload)["view"];
    EXPECT_EQ(view["pick_label"], "Pack 1 Pick 1 (practice)");
    EXPECT_EQ(view["last_pick"], nullptr);
    EXPECT_EQ(view["catalog_revision"], sim.catalog_revision);
    ASSERT_EQ(view["cards"].size(), sim.current_pack.size());
    // The cards come in ranking order, so each is looked up in the pack by id instead of being
    // compared by position.
    for (const auto& card : view["cards"]) {
        const std::uint32_t id = card["arena_id"].get<std::uint32_t>();
        EXPECT_NE(std::find(sim.current_pack.begin(), sim.current_pack.end(), id), sim.current_pack.end());
        EXPECT_FALSE(card["name"].get<std::string>().empty());
    }
    const auto sources = view["rating_sources"].get<std::vector<std::string>>();
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front(), "17Lands public archive (LCI PremierDraft, Nov–Dec 2023)");
    // A set drops duplicates, so equal sizes mean that no source is listed twice.
    EXPECT_EQ(std::set<std::string>(sources.begin(), sources.end()).size(), sources.size());

    DraftPickRecap recap{.picked_name = "A", .rank = 2, .recommended_name = "B", .note = "n"};
    SimDraft later = sim;
    // Both numbers count from zero while the label counts from one: 2 and 14 read as Pack 3 Pick
    // 15.
    later.pack_number = 2;
    later.pick_number = 14;
    auto last = sim_overlay_payload(later, ratings, m_lci.catalog, recap, m_lci, engine.card_db);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ((*last)["view"]["pick_label"], "Pack 3 Pick 15 (practice)");
    EXPECT_EQ((*last)["view"]["last_pick"]["picked_name"], "A");
}

// The practice draft names a card's one measured statistic as the live ranking does: its label,
// page and own grade, never "independent consensus"; its cards carry their card key. Checked on
// the first pack and on the pack after a pick.
TEST_F(SimPayloadTest, PracticeTextsNameTheMeasuredStatistic) {
    auto engine = make_engine();
    const std::string label = "17Lands GIH WR LCI PremierDraft";
    // `shown` is true for cards of the overlay view, which must carry a card key, and false for
    // the ranking returned by a pick. A failed ASSERT inside returns from this lambda alone, so
    // the test goes on to its next call.
    const auto check = [&](const nlohmann::json& cards, const std::string& where, bool shown) {
        std::size_t measured = 0;
        for (const auto& card : cards) {
            const std::string name = where + " " + card["name"].get<std::string>();
            if (shown) {
                EXPECT_FALSE(card["card_key"].get<std::string>().empty()) << name;
            }
            const std::string review = card["review"].get<std::string>();
            // The first letter is left out so that both "Independent" and "independent" are found.
            EXPECT_EQ(review.find("ndependent consensus"), std::string::npos) << name << ": " << review;
            EXPECT_NE(card["confidence"], "independent consensus") << name;
            // A card without a power has no measured statistic to name; the checks above still
            // apply to it.
            if (card["intrinsic_power"].is_null()) continue;
            ++measured;
            ASSERT_EQ(card["source_scores"].size(), 1u) << name;
            const auto& source = card["source_scores"][0];
            EXPECT_EQ(source["source"], label) << name;
            EXPECT_EQ(source["source_id"], "17lands") << name;
            EXPECT_EQ(source["url"].get<std::string>().rfind("https://", 0), 0u) << name;
            ASSERT_TRUE(source.contains("native_grade")) << name;
            // A rate of 0.5634 gives "56.3% GIH WR". The longest valid text, "100.0% GIH WR",
            // takes 13 characters and the terminator, so 16 bytes suffice.
            char rate[16];
            std::snprintf(rate, sizeof rate, "%.1f%% GIH WR", card["gih_wr"].get<double>() * 100);
            EXPECT_EQ(source["native_grade"], rate) << name;
            EXPECT_NE(review.find(card["grade"].get<std::string>() + " " + card["role"].get<std::string>() +
                                  " rating from " + label + ";"),
                      std::string::npos)
                << name << ": " << review;
            EXPECT_NE(review.find(" Rating: "), std::string::npos) << name << ": " << review;
        }
        // Keeps the loop from passing merely because it skipped nearly every card.
        EXPECT_GE(measured, 10u) << where;
    };
    auto first = sim_overlay_payload(sim, ratings, m_lci.catalog, std::nullopt, m_lci, engine.card_db);
    ASSERT_TRUE(first) << first.error();
    check((*first)["view"]["cards"], "P1p1", true);

    auto picked = tavo_draft::sim::sim_pick_with_catalog(sim, sim.current_pack.front(), ratings, {},
                                                         {1.0, 1.0, 1.0, 1.0, 1.0}, m_lci.catalog);
    ASSERT_TRUE(picked) << picked.error();
    check(nlohmann::json(tavo_draft::to_json(picked->suggestions)), "pick ranking", false);
    auto second = sim_overlay_payload(picked->draft, ratings, m_lci.catalog, std::nullopt, m_lci,
                                      engine.card_db);
    ASSERT_TRUE(second) << second.error();
    check((*second)["view"]["cards"], "P1p2", true);
}

TEST_F(SimPayloadTest, FirstRatingSourceAndIdentity) {
    auto engine = make_engine();
    struct Case {
        std::string set, format, first;
    };
    // The set matches in any letter case, the format only as written: "lci" still gets the archive
    // label, "premierdraft" does not.
    const std::vector<Case> cases = {
        {"lci", "PremierDraft", "17Lands public archive (LCI PremierDraft, Nov–Dec 2023)"},
        {"LCI", "premierdraft", "17Lands"},
        {"LCI", "QuickDraft", "17Lands"},
    };
    for (const Case& c : cases) {
        SimDraft renamed = sim;
        renamed.set = c.set;
        renamed.format = c.format;
        PowerCatalog catalog = m_lci.catalog;
        catalog.format = "Limited";  // a Limited catalog serves every draft format
        auto payload = sim_overlay_payload(renamed, ratings, catalog, std::nullopt, m_lci, engine.card_db);
        ASSERT_TRUE(payload) << c.set << "/" << c.format << ": " << payload.error();
        const auto sources = (*payload)["view"]["rating_sources"].get<std::vector<std::string>>();
        EXPECT_EQ(sources.front(), c.first);
        if (c.first == "17Lands") {
            EXPECT_EQ(std::count(sources.begin(), sources.end(), c.first), 1);
        }
    }
    PowerCatalog other = m_lci.catalog;
    other.catalog_revision += "x";
    EXPECT_EQ(sim_overlay_payload(sim, ratings, other, std::nullopt, m_lci, engine.card_db).error(),
              "simulator catalog identity mismatch");
    // Starting again from the snapshot's catalog restores the revision, so the set is the only
    // difference left.
    other = m_lci.catalog;
    other.set = "FRA";
    EXPECT_EQ(sim_overlay_payload(sim, ratings, other, std::nullopt, m_lci, engine.card_db).error(),
              "simulator catalog identity mismatch");
}

}  // namespace
}  // namespace tavo_overlay_lib
