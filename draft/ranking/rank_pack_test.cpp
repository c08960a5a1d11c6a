/*
 * Pins the behaviour of the pack ranking and its helpers: colour signals from a history of colour
 * strings, rarity order for display, and the order of the ranked list. The ranking tests fill a
 * Pack with ratings and optional consensus scores through rate, then call rank, which bundles the
 * maps into options and runs rank_pack_full. Each test builds its own Pack, so no state passes
 * between them.
 */
#include "draft/ranking/rank_pack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "draft/ranking/lci_facts.hpp"

namespace tavo_draft {
namespace {

TEST(ColorSignals, NeedTwentyEntries) {
    EXPECT_TRUE(color_signals(std::vector<std::string>(19, "W")).empty());
    const auto all_white = color_signals(std::vector<std::string>(20, "W"));
    EXPECT_EQ(all_white,
              (ColorSignals{{'W', 1.5}, {'U', -1.2}, {'B', -1.2}, {'R', -1.2}, {'G', -1.2}}));

    // The 15 blank entries still count in the total: W and U each get 5 × 1/2 = 2.5 of 20, or
    // 12.5%, so both signals are negative.
    std::vector<std::string> mixed(15, "");
    mixed.insert(mixed.end(), 5, "WUW");  // repeats count once: 1/2 each to W and U
    const auto signals = color_signals(mixed);
    ASSERT_EQ(signals.size(), 5u);
    EXPECT_DOUBLE_EQ(signals.at('W'), -0.75);
    EXPECT_DOUBLE_EQ(signals.at('U'), -0.75);
    EXPECT_DOUBLE_EQ(signals.at('G'), -1.2);

    // 22% white over 50 entries: d = 2, no entry; 24%: d = 4, signal 0.48.
    std::vector<std::string> history(50, "x");
    std::fill(history.begin(), history.begin() + 11, "W");
    EXPECT_FALSE(color_signals(history).contains('W'));
    std::fill(history.begin(), history.begin() + 12, "W");
    EXPECT_NEAR(color_signals(history).at('W'), 0.48, 1e-9);
}

TEST(DisplayRarityRank, Words) {
    // Case and outer spaces don't matter; an empty or unknown word sorts after common.
    const std::pair<const char*, int> cases[] = {
        {"mythic", 0}, {" Mythic Rare ", 0}, {"MYTHIC RARE", 0},
        {"rare", 1},   {"Uncommon", 2},      {"common", 3},
        {"", 4},       {"special", 4}};
    for (const auto& [word, rank] : cases) EXPECT_EQ(arena_display_rarity_rank(word), rank) << word;
}

struct Pack {
    RatingsMap ratings;
    SupplementalMap supplemental;
    EvidenceMap evidence;
    strategy::CardAttrMap attrs;
    std::array<double, 5> weights{1, 1, 1, 1, 1};

    void rate(std::uint32_t id, const std::string& color, const std::string& rarity,
              std::optional<double> consensus = {}) {
        Rating r;
        r.mtga_id = id;
        r.name = "Card " + std::to_string(id);
        r.color = color;
        r.rarity = rarity;
        ratings[id] = r;
        // The key is what normalize_card_name makes of the name: "Card 7" becomes "card7". A
        // second call for the same id replaces the rating but adds another score row.
        if (consensus) {
            supplemental["card" + std::to_string(id)].push_back(
                {"Site", {r.name, *consensus, {}, {}}});
        }
    }
    std::vector<Suggestion> rank(const std::vector<std::uint32_t>& pack,
                                 const std::vector<std::uint32_t>& pool = {}) const {
        // The options refer to this Pack's maps and live only for this call; the colour history is
        // left empty.
        const RankOptions options{evidence, "FDN", attrs, {}, weights};
        return rank_pack_full(pack, pool, ratings, supplemental, options);
    }
};

TEST(RankPack, EmptyPackGivesEmptyList) {
    EXPECT_TRUE(Pack{}.rank({}).empty());
}

TEST(RankPack, ConsensusFirstThenScore) {
    Pack p;
    p.rate(1, "R", "common", 0.0);  // power 1, then off-colour: -2.5
    p.rate(2, "", "common");        // no consensus, score 0
    p.rate(3, "W", "common", 3.0);
    // Five white picks make white the pool's colour, which puts the red card 1 off-colour.
    for (std::uint32_t id = 10; id < 15; ++id) p.rate(id, "W", "common");
    const auto list = p.rank({2, 1, 3}, {10, 11, 12, 13, 14});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].arena_id, 3u);
    EXPECT_EQ(list[1].arena_id, 1u);
    // Card 1 stands ahead of card 2 despite its lower score, because having a consensus is
    // compared first.
    EXPECT_LT(list[1].score, list[2].score);
    EXPECT_EQ(list[2].arena_id, 2u);
    EXPECT_EQ(list[2].pack_index, 0u);
}

TEST(RankPack, DisplayOrderByRarityThenId) {
    Pack p;
    p.rate(90, "", "uncommon");
    p.rate(95, "", "rare");
    p.rate(97, "", "Mythic Rare");
    // Card 90 is in the pack twice and each copy gets its own entry; with rarity and id equal, the
    // earlier copy is displayed first.
    const auto list = p.rank({90, 95, 90, 97});
    ASSERT_EQ(list.size(), 4u);
    // Equal scores keep pack order in the result.
    std::vector<std::pair<std::size_t, std::size_t>> positions;  // pack index → display index
    for (const auto& s : list) positions.emplace_back(s.pack_index, s.display_index);
    EXPECT_EQ(positions,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 1}, {2, 3}, {3, 0}}));
}

TEST(RankPack, NaNScoresSortLast) {
    Pack p;
    // Weight 1 is the colour fit. A plain less-than on NaN is no valid sort order, so the ranking
    // has to place such scores explicitly.
    p.weights[1] = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t id = 1; id <= 6; ++id) p.rate(id, id % 2 ? "R" : "", "common");
    for (std::uint32_t id = 10; id < 16; ++id) p.rate(id, "W", "common");
    // Odd ids are red: pack positions 0, 2, 4, 6 and 7 score NaN, which leaves three finite scores
    // in front.
    const auto list = p.rank({1, 2, 3, 4, 5, 6, 1, 3}, {10, 11, 12, 13, 14, 15});
    ASSERT_EQ(list.size(), 8u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::isnan(list[i].score), i >= 3)
            << i;  // the off-colour cards: their fit term is NaN
    }
    EXPECT_EQ(list[3].pack_index, 0u);  // NaN ties keep pack order
    EXPECT_EQ(list[7].pack_index, 7u);
}

TEST(RankPack, LciAttributesComeFromTheFacts) {
    const auto attrs = lci_card_attrs();
    EXPECT_EQ(attrs.size(), 286u);
    EXPECT_EQ(attrs, lci::card_attrs());
}

}  // namespace
}  // namespace tavo_draft
