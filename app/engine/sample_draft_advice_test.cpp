// The advice a player sees over the committed sample LCI draft, offline with the built-in
// catalog: the power of every ranked card is its catalog power, the order follows it, and basic
// lands never stand above a rated card.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/deck/deck_stats.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/engine/draft_view.hpp"
#include "app/engine/review_facts.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "log/line_parser.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_draft::Suggestion;

const std::set<std::string> k_basics = {"Plains", "Island", "Swamp", "Mountain", "Forest", "Wastes"};

class SampleDraftAdvice : public testing::EngineTest {
  protected:
    SampleDraftAdvice() { serve_builtin_lci(); }

    // The ranked view of every pack of the sample draft, in order.
    std::vector<DraftView> pack_views() {
        Engine engine = make_engine();
        return play_sample(engine);
    }

    // Plays the sample draft's packs and picks live on `engine`; the views of its packs.
    static std::vector<DraftView> play_sample(Engine& engine) {
        std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/testdata/sample-lci-draft.log");
        EXPECT_TRUE(in) << "testdata/sample-lci-draft.log";
        engine.set_replaying(false);
        std::vector<DraftView> views;
        std::string line;
        while (std::getline(in, line)) {
            std::optional<tavo_log::DraftEvent> event = tavo_log::parse_draft_event(line);
            if (!event) continue;
            const bool is_pack = std::holds_alternative<tavo_log::Pack>(event->event);
            auto [view, changed] = engine.on_arena_draft(std::move(*event), true);
            if (!view) continue;
            engine.last_draft_view = view;
            if (is_pack) views.push_back(*view);
        }
        return views;
    }

    std::optional<double> catalog_power(std::uint32_t id) const {
        const auto it = m_lci.catalog.power.find(id);
        if (it == m_lci.catalog.power.end() || !std::isfinite(it->second)) return std::nullopt;
        return it->second;
    }
};

TEST_F(SampleDraftAdvice, EveryCardShowsItsCatalogPowerAndTheOrderFollowsIt) {
    const std::vector<DraftView> views = pack_views();
    ASSERT_EQ(views.size(), 42u);
    std::size_t rated_cards = 0, basic_packs = 0;
    for (const DraftView& view : views) {
        ASSERT_FALSE(view.cards.empty()) << view.pick_label;
        for (const Suggestion& card : view.cards) {
            const std::optional<double> power = catalog_power(card.arena_id);
            const std::string where = view.pick_label + " " + card.name;
            if (!power) {
                EXPECT_FALSE(card.intrinsic_power) << where;
                EXPECT_EQ(card.power, 0u) << where;
                continue;
            }
            ++rated_cards;
            ASSERT_TRUE(card.intrinsic_power) << where;
            EXPECT_NEAR(*card.intrinsic_power, *power, 1e-9) << where;
            EXPECT_NEAR(card.base_score, *power, 1e-9) << where;
            EXPECT_EQ(card.power, static_cast<unsigned>(std::lround(*power))) << where;
            const auto evidence = m_lci.catalog.evidence.find(card.arena_id);
            ASSERT_NE(evidence, m_lci.catalog.evidence.end()) << where;
            EXPECT_EQ(card.grade, evidence->second.grade) << where;
        }
        // The top suggestion of every pack has power (a pack of basic lands only has none to
        // give); no basic land is above a card with power.
        const bool basics_only = std::all_of(view.cards.begin(), view.cards.end(),
                                             [](const Suggestion& c) { return k_basics.contains(c.name); });
        basic_packs += basics_only ? 1 : 0;
        EXPECT_TRUE(basics_only || view.cards.front().intrinsic_power)
            << view.pick_label << ": " << view.cards.front().name << " of " << view.cards.size();
        bool basic_seen = false;
        for (const Suggestion& card : view.cards) {
            if (k_basics.contains(card.name)) {
                EXPECT_FALSE(card.intrinsic_power) << view.pick_label;
                basic_seen = true;
            } else if (card.intrinsic_power) {
                EXPECT_FALSE(basic_seen) << view.pick_label << ": a basic land above " << card.name;
            }
        }
    }
    EXPECT_GT(rated_cards, 250u);
    EXPECT_EQ(basic_packs, 1u);  // pack 1 pick 14 holds a lone Plains

    // Before any pick every card fits alike: pack 1 pick 1 goes by power, cards of equal
    // change by fit in descending power.
    const DraftView& first = views.front();
    ASSERT_GE(first.cards.size(), 10u);
    const Suggestion* best = &first.cards.front();
    for (const Suggestion& card : first.cards) {
        if (card.base_score > best->base_score) best = &card;
    }
    EXPECT_EQ(first.cards.front().name, best->name);
    for (std::size_t i = 1; i < first.cards.size(); ++i) {
        const Suggestion& above = first.cards[i - 1];
        const Suggestion& below = first.cards[i];
        if (std::fabs(above.fit_delta - below.fit_delta) < 1e-9) {
            EXPECT_GE(above.base_score, below.base_score) << above.name << " / " << below.name;
        }
    }
}

// A measured card names its statistic for what it is, with the source's page and own grade.
TEST_F(SampleDraftAdvice, MeasuredCardsNameTheirStatistic) {
    const std::vector<DraftView> views = pack_views();
    ASSERT_FALSE(views.empty());
    std::size_t checked = 0;
    for (const Suggestion& card : views.front().cards) {
        if (!card.intrinsic_power) continue;
        ++checked;
        ASSERT_EQ(card.source_scores.size(), 1u) << card.name;
        const tavo_draft::SourceScore& source = card.source_scores.front();
        EXPECT_EQ(source.source, "17Lands GIH WR LCI PremierDraft") << card.name;
        EXPECT_EQ(source.source_id, "17lands") << card.name;
        EXPECT_EQ(source.url.rfind("https://", 0), 0u) << card.name;
        ASSERT_TRUE(source.native_grade) << card.name;
        ASSERT_TRUE(card.gih_wr) << card.name;
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.1f%%", *card.gih_wr * 100);
        EXPECT_EQ(source.native_grade->rfind(rate, 0), 0u) << *source.native_grade;
        EXPECT_EQ(card.consensus_sources, std::vector<std::string>{source.source});
        EXPECT_EQ(card.review.find("independent consensus"), std::string::npos) << card.review;
        EXPECT_EQ(card.review.find("Independent consensus"), std::string::npos) << card.review;
        EXPECT_NE(card.review.find(card.grade + " " + card.role +
                                   " rating from 17Lands GIH WR LCI PremierDraft;"),
                  std::string::npos)
            << card.review;
        EXPECT_NE(card.confidence, "independent consensus") << card.name;
    }
    EXPECT_GE(checked, 10u);
}

// The deck a player builds from the sample draft's top build, with the game's LCI basic lands
// (both printings of each): its statistics count every land as a land and no card as unknown.
TEST_F(SampleDraftAdvice, StatisticsOfTheBuiltDeckCountItsBasicLands) {
    Engine engine = make_engine();
    ASSERT_EQ(play_sample(engine).size(), 42u);
    const std::optional<DraftDeckSummary> summary = engine.draft_summary_for_capture(true);
    ASSERT_TRUE(summary);
    // The game's ids of the LCI basic lands, first and second printing.
    const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> basic_ids = {
        {"Plains", {87453, 87454}},   {"Island", {87455, 87456}}, {"Swamp", {87457, 87458}},
        {"Mountain", {87459, 87460}}, {"Forest", {87461, 87462}}};
    std::map<std::uint32_t, std::uint32_t> deck;
    std::uint32_t drafted_lands = 0, basics = 0;
    for (const DraftDeckCard& card : summary->cards) {
        deck[card.arena_id] += card.qty;
        drafted_lands += card.is_land ? card.qty : 0;
    }
    for (const BasicLandPlan& plan : summary->basic_lands) {
        const auto ids = basic_ids.find(plan.name);
        ASSERT_NE(ids, basic_ids.end()) << plan.name;
        deck[ids->second.first] += plan.qty / 2;
        deck[ids->second.second] += plan.qty - plan.qty / 2;
        basics += plan.qty;
    }
    ASSERT_GT(basics, 10u);
    const deck_stats::DeckStats stats = engine.stats_for_quantities(
        deck, with_snapshot_review_facts(engine.pinned_drafts.live_snapshot, {}));
    EXPECT_EQ(stats.total, 40u);
    EXPECT_EQ(stats.unknown, 0u);
    EXPECT_EQ(stats.lands, basics + drafted_lands);
    EXPECT_EQ(stats.lands, summary->land_count);
    EXPECT_EQ(stats.unknown_sources, 0u);
    std::uint32_t land_sources = 0;
    for (const deck_stats::ManaCount& color : stats.mana) land_sources += color.land_sources;
    EXPECT_GE(land_sources, basics);
}

// The grade ladder a consensus score is read by.
std::string ladder_grade(double score) {
    const std::pair<double, const char*> ladder[] = {
        {4.85, "A+"}, {4.55, "A"}, {4.25, "A-"}, {3.95, "B+"}, {3.65, "B"}, {3.35, "B-"}, {3.1, "C+"},
        {2.85, "C"},  {2.55, "C-"}, {2.25, "D+"}, {1.95, "D"}, {1.4, "D-"}};
    for (const auto& [at_least, grade] : ladder) {
        if (score >= at_least) return grade;
    }
    return "F";
}

// Every built-in set: each card has a review fact, basic lands have no power, and each measured
// card's one source score gives its power and grade back.
TEST(BuiltinAdviceData, EveryCardHasAFactAndEveryPowerItsSourceScore) {
    for (const char* set : {"BLB", "LCI", "MKM", "WOE"}) {
        auto snapshot = tavo_draft::catalog::bundled_snapshot(set, "native");
        ASSERT_TRUE(snapshot) << set << ": " << snapshot.error();
        const ReviewFacts facts =
            with_snapshot_review_facts(std::optional<tavo_draft::catalog::Snapshot>(*snapshot), {});
        std::size_t lands = 0, lands_with_fact = 0, rated = 0;
        for (const auto& [id, rating] : snapshot->ratings) {
            const bool fact = facts.contains(review_fact_key(rating.name));
            EXPECT_TRUE(fact) << set << " " << rating.name;
            const bool land = std::any_of(rating.types.begin(), rating.types.end(), [](const auto& t) {
                return t.find("Land") != std::string::npos;
            });
            lands += land ? 1 : 0;
            lands_with_fact += land && fact ? 1 : 0;

            const std::string front = rating.name.substr(0, rating.name.find(" // "));
            const auto power = snapshot->catalog.power.find(id);
            const bool has_power = power != snapshot->catalog.power.end() && std::isfinite(power->second);
            if (k_basics.contains(front)) {
                EXPECT_FALSE(has_power) << set << " " << rating.name;
                continue;
            }
            if (!has_power) continue;
            ++rated;
            const nlohmann::json& raw = snapshot->catalog.raw_evidence.at(id);
            ASSERT_EQ(raw.at("source_scores").size(), 1u) << set << " " << rating.name;
            const nlohmann::json& source = raw.at("source_scores").at(0);
            const double score = source.at("score").get<double>();
            EXPECT_NEAR(1 + 10.8 * score, power->second, 1e-9) << set << " " << rating.name;
            EXPECT_EQ(source.at("source_id"), "17lands");
            EXPECT_EQ(source.at("source"), std::string("17Lands GIH WR ") + set + " PremierDraft");
            EXPECT_EQ(snapshot->catalog.evidence.at(id).grade, ladder_grade(score)) << rating.name;
            EXPECT_NEAR(raw.at("consensus_power").get<double>(), power->second, 1e-12);
        }
        EXPECT_GT(rated, 250u) << set;
        EXPECT_GT(lands, 20u) << set;
        EXPECT_EQ(lands_with_fact, lands) << set;
    }
}

}  // namespace
}  // namespace tavo_overlay_lib
