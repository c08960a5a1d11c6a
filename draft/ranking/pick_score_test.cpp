/*
 * Exercises score_card and card_role on tiny hand-made inputs and pins the exact numbers and
 * wording they return. Each scoring case fills a World with ratings, attributes, evidence and
 * source rows, and World::score turns that state into a ScoreContext and scores one card. Since
 * the context is built at the moment of the call, everything a case needs must be set before
 * score() runs. Lean and signals are set by hand here, whereas rank_pack_full derives them from
 * the pool and the colour history. Most numeric cases leave the card without a consensus, so the
 * base is 0 and the score shows just the term under test.
 */
#include "draft/ranking/pick_score.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavo_draft {
namespace {

constexpr std::uint32_t k_card = 1;  // the scored card; pool cards have ids from 100

// A small world: ratings, evidence, attributes and supplemental rows built per test.
struct World {
    RatingsMap ratings;
    EvidenceMap evidence;
    strategy::CardAttrMap attrs;
    SupplementalMap supplemental;
    std::vector<std::uint32_t> pool;
    std::array<double, 5> weights{1, 1, 1, 1, 1};
    ColorSignals signals;

    // Returns a reference to the stored entry so that a test can fill in further fields. Rating
    // the same id again replaces the whole entry, including fields set through an earlier
    // reference.
    Rating& rate(std::uint32_t id, const std::string& color, const std::string& name = "") {
        Rating r;
        r.mtga_id = id;
        r.name = name.empty() ? "Card " + std::to_string(id) : name;
        r.color = color;
        return ratings.insert_or_assign(id, r).first->second;
    }
    // Adds `count` pool cards of one colour; creatures when `mana_value` is given.
    void add_pool(std::size_t count, const std::string& color,
                  std::optional<double> mana_value = {}) {
        for (std::size_t i = 0; i < count; ++i) {
            // The id comes from the current pool size, so a second call continues where the first
            // stopped: 5 white then 3 blue cards get ids 100 to 104 and 105 to 107.
            const auto id = static_cast<std::uint32_t>(100 + pool.size());
            rate(id, color);
            // Cards added without a mana value get no attribute entry at all; that is how a case
            // adds pool cards that do not count as creatures.
            if (mana_value) attrs[id] = {*mana_value, true};
            pool.push_back(id);
        }
    }
    void source_score(const std::string& source, double score, const std::string& name = "Card 1") {
        // Rows are filed under a folded key, "card1" for "Card 1", while the row itself keeps the
        // display name. Repeated calls append, which is how a card gets several sources.
        supplemental[name == "Card 1" ? "card1" : name].push_back({source, {name, score, {}, {}}});
    }
    Suggestion score(std::uint32_t id = k_card) const {
        // The context refers to these options and to the World's members, so both locals only have
        // to outlive the call; the Suggestion comes back by value. The 3 is the pack position that
        // the tests expect back.
        const RankOptions options{evidence, "FDN", attrs, {}, weights, &details};
        const ScoreContext ctx{pool, ratings, supplemental, options, lean, signals};
        return score_card(ctx, id, 3);
    }
    std::string lean;
    SourceDetailMap details;
};

TEST(PickScore, UnratedCardInASmallPool) {
    World w;
    w.add_pool(3, "W");
    // Id 42 has no rating entry, so the name falls back to "#42". The display index still equals
    // the pack index here, because it is rank_pack_full that later overwrites it with the display
    // order.
    const Suggestion s = w.score(42);
    EXPECT_EQ(s.name, "#42");
    EXPECT_EQ(s.score, 0.0);
    EXPECT_EQ(s.grade, "?");
    EXPECT_EQ(s.confidence, "unrated (no verified Power)");
    EXPECT_EQ(s.color_fit, "flexible early pick");
    EXPECT_TRUE(s.reasons.empty());
    EXPECT_EQ(s.review, "? unrated card; flexible early pick.");
    EXPECT_EQ(s.role, "card");
    EXPECT_EQ(s.pack_index, 3u);
    EXPECT_EQ(s.display_index, 3u);
    EXPECT_EQ(s.gih_source, "unknown");
    EXPECT_FALSE(s.intrinsic_power || s.consensus_score || s.consensus_power ||
                 s.consensus_disagreement);
}

// A consensus source the catalog names is shown under the catalog's label with its id, page and
// own grade; a measured statistic alone is named for what it is, never "independent consensus".
TEST(PickScore, CatalogNamedSourcesAndMeasuredStatistics) {
    const SourceScore statistic{.source = "17Lands GIH WR LCI PremierDraft",
                                .score = 4.0,
                                .source_id = "17lands",
                                .url = "https://www.17lands.com/public_datasets",
                                .native_grade = "59.1% GIH WR"};
    const SourceScore review{.source = "Set Review Site",
                             .score = 3.0,
                             .source_id = "set-review",
                             .url = "https://reviews.example/lci",
                             .native_grade = "C"};
    struct Case {
        std::vector<std::pair<std::string, double>> rows;  // supplemental label, score
        std::vector<std::string> sources;
        std::string review;
        std::string confidence;
    };
    const Case cases[] = {
        {{{"17lands", 4.0}},
         {"17Lands GIH WR LCI PremierDraft"},
         "B+ creature rating from 17Lands GIH WR LCI PremierDraft; GIH win rate 59.1% across 14000 "
         "games is context only; flexible early pick. Rating: 4.0/5 from 17Lands GIH WR LCI "
         "PremierDraft.",
         "high confidence"},
        {{{"17lands", 4.0}, {"set-review", 3.0}},
         {"17Lands GIH WR LCI PremierDraft", "Set Review Site"},
         "B- creature rating from independent consensus; GIH win rate 59.1% across 14000 games is "
         "context only; flexible early pick. Independent consensus: 3.5/5 from 17Lands GIH WR LCI "
         "PremierDraft, Set Review Site.",
         "independent consensus"},
        // A source the catalog does not name keeps its own label and stays a consensus.
        {{{"Other Site", 4.0}},
         {"Other Site"},
         "B+ creature rating from independent consensus; GIH win rate 59.1% across 14000 games is "
         "context only; flexible early pick. Independent consensus: 4.0/5 from Other Site.",
         "independent consensus"},
    };
    for (const Case& c : cases) {
        World w;
        Rating& r = w.rate(k_card, "R");
        r.types = {"Creature - Dinosaur"};
        r.ever_drawn_win_rate = 0.591;
        r.ever_drawn_game_count = 14000;
        // Both catalog entries are present in every case, even when one has no matching row. The
        // first case expects a single source, so a catalog entry alone must not count towards the
        // consensus.
        w.details[k_card] = {statistic, review};
        for (const auto& [label, score] : c.rows) w.source_score(label, score);
        const Suggestion s = w.score();
        EXPECT_EQ(s.consensus_sources, c.sources);
        EXPECT_EQ(s.review, c.review);
        EXPECT_EQ(s.confidence, c.confidence);
        ASSERT_EQ(s.source_scores.size(), c.sources.size());
        // Only cases led by the 17lands row check the full catalog entry. One source of 4.0 gives
        // 44.2; adding the 3.0 lowers the mean to 3.5 and the power to 38.8.
        if (c.sources.front() == statistic.source) {
            EXPECT_EQ(s.source_scores.front(), statistic);
            EXPECT_DOUBLE_EQ(*s.consensus_power, c.rows.size() == 1 ? 44.2 : 38.8);
        } else if (c.sources.front() == "Other Site") {
            EXPECT_TRUE(s.source_scores.front().source_id.empty());
            EXPECT_FALSE(s.source_scores.front().native_grade);
        }
    }
}

TEST(PickScore, ConsensusPowerAndGrade) {
    World w;
    w.rate(k_card, "");
    w.source_score("Site", 4.0);
    const Suggestion s = w.score();
    EXPECT_EQ(s.grade, "B+");
    EXPECT_DOUBLE_EQ(*s.consensus_power, 44.2);
    // With a consensus present, intrinsic power, base score and consensus power are one value;
    // power is that value rounded, 44.2 to 44.
    EXPECT_EQ(s.intrinsic_power, s.consensus_power);
    EXPECT_EQ(s.base_score, *s.consensus_power);
    EXPECT_EQ(s.power, 44);
    EXPECT_EQ(s.consensus_disagreement, 0.0);
    EXPECT_EQ(s.confidence, "independent consensus");
    EXPECT_EQ(s.reasons, std::vector<std::string>{"1 consensus 4.0/5"});
    EXPECT_EQ(s.consensus_sources, std::vector<std::string>{"Site"});
    EXPECT_EQ(s.review,
              "B+ card rating from independent consensus; flexible early pick. "
              "Independent consensus: 4.0/5 from Site.");

    // The expected powers fit 1 + 10.8 × mean score, rounded: 5 gives 55, 0 gives 1, 3.1 gives
    // 34.48 and so 34, and {2, 4} has mean 3, giving 33.4 and so 33. A change to the scale has to
    // keep both ends, 1 and 55.
    const std::tuple<std::vector<double>, std::uint8_t, const char*> cases[] = {
        {{5, 5}, 55, "A+"}, {{0}, 1, "F"}, {{1.39}, 16, "F"}, {{3.1}, 34, "C+"}, {{2, 4}, 33, "C"}};
    for (const auto& [scores, power, grade] : cases) {
        World v;
        v.rate(k_card, "");
        for (std::size_t i = 0; i < scores.size(); ++i)
            v.source_score("S" + std::to_string(i), scores[i]);
        const Suggestion t = v.score();
        EXPECT_EQ(t.power, power) << scores.front();
        EXPECT_EQ(t.grade, grade) << scores.front();
    }
}

TEST(PickScore, ColourFit) {
    struct Case {
        std::size_t white, blue;  // pool make-up; the lean is WU when white > blue
        const char* card_color;
        double weight;
        double term;
        const char* reason;  // empty: none
        const char* fit;
    };
    // The on-colour terms fit 0.35 per pool card, 8 cards giving 2.8 and 5 giving 1.75, but 12
    // cards stop at 3.2 instead of 4.2. Off-colour is -3.5 times the weight. Tiny terms differ by
    // sign: on-colour 2.8 × 0.03 = 0.084 is expected as 0 with no reason, while off-colour -0.175
    // still counts and merely loses its reason. Four pool cards are too few for any fit term.
    const Case cases[] = {
        {5, 3, "W", 1, 2.8, "fits your WU pool", "on-color for WU"},
        {3, 2, "W", 1, 1.75, "fits your WU pool", "on-color for WU"},
        {7, 5, "WU", 1, 3.2, "fits your WU pool", "on-color for WU"},
        {5, 3, "W", 0.03, 0, "", "on-color for WU"},
        {5, 3, "RW", 1, -1.2, "needs an additional color beyond WU", "partial fit for WU"},
        {5, 3, "R", 2, -7.0, "off-color against your WU lean", "off-color from WU"},
        {5, 3, "R", 0.05, -0.175, "", "off-color from WU"},
        {2, 2, "W", 1, 0, "", "flexible early pick"},
    };
    for (const auto& c : cases) {
        World w;
        w.add_pool(c.white, "W");
        w.add_pool(c.blue, "U");
        w.lean = "WU";
        w.weights[1] = c.weight;
        w.rate(k_card, c.card_color);
        const Suggestion s = w.score();
        EXPECT_NEAR(s.score, c.term, 1e-12) << c.card_color << " " << c.weight;
        // The card has no consensus and no attributes, so the whole score must come from the fit.
        EXPECT_EQ(s.fit_delta, s.score);
        EXPECT_EQ(s.color_fit, c.fit);
        EXPECT_EQ(s.reasons,
                  *c.reason ? std::vector<std::string>{c.reason} : std::vector<std::string>{})
            << c.card_color;
    }
    World open;
    open.add_pool(5, "");
    open.rate(k_card, "G");
    EXPECT_EQ(open.score().color_fit, "off-color from ");
}

TEST(PickScore, CreatureNeedAndCurve) {
    struct Case {
        std::size_t creatures, others;
        double pool_mana_value;
        double card_mana_value;
        double creature_term, curve_term;
    };
    // The first three rows use 15 pool cards and fit 0.4 per creature short of 14: 11 creatures
    // give 1.2, 12 give 0.8 and 14 give nothing. The later rows hold 9 or 10 cards, where no
    // creature term is expected even with four creatures, so the curve term stands alone.
    const Case cases[] = {
        {11, 4, 4, 4, 1.2, 0},  // four-drops: no curve term
        {12, 3, 4, 4, 0.8, 0},
        {14, 1, 4, 4, 0, 0},
        {4, 6, 3, 2, 0, 0.9},   // pool of 10, four cheap creatures
        {5, 5, 3, 2, 0, 0},     // five cheap creatures already
        {4, 5, 3, 2, 0, 0},     // pool of 9: no curve term
        {5, 5, 5, 6, 0, -0.8},  // top-heavy
        {4, 6, 0, 0, 0, 0.9},   // mana value 0 is not counted in the pool, falls in bucket 0
        {4, 6, 3, std::nan(""), 0, 0.9},  // no readable mana value: bucket 0 as well
    };
    for (const auto& c : cases) {
        World w;
        w.add_pool(c.creatures, "W", c.pool_mana_value);
        w.add_pool(c.others, "W");
        w.lean = "W";
        w.weights[1] = 0;  // isolate the terms under test
        w.rate(k_card, "W");
        w.attrs[k_card] = {c.card_mana_value, true};
        const Suggestion s = w.score();
        EXPECT_NEAR(s.score, c.creature_term + c.curve_term, 1e-12)
            << c.creatures << "/" << c.others;
        // The reason ends with the creature count, which differs per row, so only its fixed start
        // is compared.
        const bool need = std::any_of(s.reasons.begin(), s.reasons.end(), [](const std::string& r) {
            return r.rfind("on-color body — pool needs creatures (", 0) == 0;
        });
        EXPECT_EQ(need, c.creature_term != 0);
    }
    World w;
    w.add_pool(11, "W", 4);
    w.add_pool(4, "W");
    w.lean = "W";
    w.weights = {1, 0, 0, 0, 0};  // a zero weight drops the term but keeps its reason
    w.rate(k_card, "W");
    w.attrs[k_card] = {4, true};
    const Suggestion s = w.score();
    EXPECT_EQ(s.score, 0.0);
    // The exact list also shows that the colour-fit reason vanishes with its zero-weighted term,
    // although the card is on-colour; the creature reason does not depend on its weight.
    EXPECT_EQ(s.reasons,
              std::vector<std::string>{"on-color body — pool needs creatures (11 so far)"});
}

TEST(PickScore, ColourSignals) {
    // 0.3 is the smallest open signal that counts and 0.29 is ignored entirely. The term is the
    // signal itself at weight 1, and the reason prints the card's full colour string although one
    // letter was looked up.
    const std::tuple<double, double, const char*> cases[] = {
        {0.3, 0.3, "WU looks open — unusually available lately"},
        {0.29, 0, ""},
        {-1.2, -1.2, "WU looks contested — drying up around the table"},
    };
    for (const auto& [signal, term, reason] : cases) {
        World w;
        w.rate(k_card, "WU");
        w.signals['W'] = signal;
        w.signals['U'] = 5;  // only the first letter is read
        const Suggestion s = w.score();
        EXPECT_DOUBLE_EQ(s.score, term);
        EXPECT_EQ(s.reasons,
                  *reason ? std::vector<std::string>{reason} : std::vector<std::string>{});
    }
}

TEST(PickScore, DraftStatisticsLines) {
    struct Case {
        std::optional<double> avg_seen, avg_pick, iwd;
        std::vector<std::string> reasons;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Reasons come in a fixed order: ALSA, average pick, IWD. An ALSA of 4.0 lies between the two
    // remarks and yields no line, while an IWD of exactly 0 is still reported as +0.0pp. Rates are
    // fractions, so 0.034 prints as 3.4.
    const Case cases[] = {
        {6.0, {}, 0.034, {"ALSA 6.0 — often wheels", "IWD +3.4pp"}},
        {2.5,
         3.3,
         -0.02,
         {"ALSA 2.5 — premium, taken early", "usually taken around pick 3.3", "IWD -2.0pp"}},
        {4.0, {}, 0.0, {"IWD +0.0pp"}},
        {{}, {}, inf, {}},
    };
    for (const auto& c : cases) {
        World w;
        Rating& r = w.rate(k_card, "");
        r.avg_seen = c.avg_seen;
        r.avg_pick = c.avg_pick;
        r.drawn_improvement_win_rate = c.iwd;
        const Suggestion s = w.score();
        EXPECT_EQ(s.reasons, c.reasons);
        EXPECT_EQ(s.alsa, c.avg_seen);
        // A non-finite IWD must be dropped everywhere, from the field as well as the texts, so
        // that "inf" never reaches the reader.
        if (c.iwd && std::isinf(*c.iwd)) {
            EXPECT_FALSE(s.iwd.has_value());
            EXPECT_EQ(s.review.find("IWD"), std::string::npos);
        }
    }
}

TEST(PickScore, ReviewEvidenceAndConfidence) {
    World w;
    Rating& r = w.rate(k_card, "", "Card 1");
    r.types = {"Creature - Dinosaur"};
    r.ever_drawn_win_rate = 0.5631;
    r.ever_drawn_game_count = 1200;
    r.drawn_improvement_win_rate = 0.05;
    // The "B" and 40 given here must not steer the result: the review still opens with C, which
    // comes from the two 3.0 source scores.
    w.evidence[k_card] = {"Tavo Power v2", "B", 40, true, true};
    w.source_score("Site", 3.0);
    // Added after "Site", yet expected first in the review's source list, so the list does not
    // follow insertion order. The last field is the remark that the review quotes behind its
    // source label.
    w.supplemental["card1"].push_back({"Other", {"Card 1", 3.0, {}, "strong in aggro"}});
    const Suggestion s = w.score();
    EXPECT_EQ(s.reasons.front(),
              "Source: Tavo Power v2 — cross-format/set proxy metadata; not a ranking authority.");
    EXPECT_EQ(
        s.review,
        "C creature rating from independent consensus; GIH win rate 56.3% across 1200 games is "
        "context only; flexible early pick. Source: Tavo Power v2 — cross-format/set proxy "
        "metadata; not a ranking authority. Observed IWD is +5.0 percentage points when drawn "
        "(context, not causation). Independent consensus: 3.0/5 from Other, Site. Curator "
        "note: Other: strong in aggro.");
    EXPECT_EQ(s.evidence_source, "Tavo Power v2");
    EXPECT_TRUE(s.evidence_observed && s.evidence_proxy);

    // No card here has a consensus, so the label follows the game count, and 100 against 99 marks
    // the step from limited to early data. A missing count, or evidence that is only provisional,
    // gives the unrated label, even with 5000 games.
    const std::tuple<std::optional<std::uint32_t>, bool, const char*> confidence[] = {
        {1000, false, "high confidence"},
        {300, false, "solid sample"},
        {100, false, "limited sample"},
        {99, false, "early data"},
        {{}, false, "unrated (no verified Power)"},
        {5000, true, "unrated (no verified Power)"}};
    for (const auto& [games, unobserved, label] : confidence) {
        World v;
        Rating& card = v.rate(k_card, "");
        card.ever_drawn_win_rate = 0.55;
        card.ever_drawn_game_count = games;
        if (unobserved) v.evidence[k_card] = provisional_rating_evidence();
        const Suggestion t = v.score();
        EXPECT_EQ(t.confidence, label);
        // The win rate is quoted as context while the grade stays "?": a measured rate without a
        // consensus does not produce a grade.
        if (games && *games >= 100 && !unobserved) {
            EXPECT_EQ(t.review, fmt::format("? unrated card; GIH win rate 55.0% across {} games is "
                                            "context only; flexible early pick.",
                                            *games));
        }
    }
}

TEST(CardRole, FirstMatchingRule) {
    // Types that match several rules fix the order: "Artifact Land" is a land and "Artifact
    // Creature" a creature, so both must be tested before artifact. "SORCERY" shows that case is
    // ignored, and an unknown or empty type list ends at "card".
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"Artifact Land"}, "land"},
        {{"Artifact Creature - Golem"}, "creature"},
        {{"Instant"}, "spell"},
        {{"SORCERY"}, "spell"},
        {{"Artifact"}, "artifact"},
        {{"Enchantment", "Aura"}, "enchantment"},
        {{"Legendary Planeswalker"}, "planeswalker"},
        {{"Battle"}, "card"},
        {{}, "card"}};
    for (const auto& [types, role] : cases) EXPECT_EQ(card_role(types), role);
}

}  // namespace
}  // namespace tavo_draft
