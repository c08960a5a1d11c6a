/*
 * Checks the lean, the advice and the power split on small pools whose ids point into a hand-made
 * ratings table. The same id may appear more than once in a pool, and ids absent from the table
 * stand for unrated cards.
 */
#include "draft/ranking/pool_context.hpp"

#include <gtest/gtest.h>

namespace tavo_draft {
namespace {

RatingsMap ratings_of(const std::vector<std::pair<std::uint32_t, std::string>>& colors) {
    RatingsMap out;
    for (const auto& [id, color] : colors) {
        Rating r;
        r.mtga_id = id;
        r.name = "c" + std::to_string(id);
        r.color = color;
        out.emplace(id, r);
    }
    return out;
}

TEST(PoolContext, LeanAndGuidance) {
    // Card 4 is colourless, and the x of card 5 is not a colour letter, so that card counts for W
    // and U only.
    const RatingsMap ratings = ratings_of({{1, "W"}, {2, "U"}, {3, "B"}, {4, ""}, {5, "WUx"}});
    struct Case {
        std::vector<std::uint32_t> pool;
        const char* lean;
        const char* guidance;
    };
    // The pools cover all three size bands of the advice, with and without a lean. In {5, 3}, W, U
    // and B each count once; character order gives B, U, W, and the cut to two leaves "BU".
    const Case cases[] = {
        {{}, "", "Stay open — the first picks should maximize card quality."},
        {{1, 1, 1, 2, 2, 2}, "UW", "Leaning UW; keep a second color flexible."},
        {{1, 1, 1, 2, 2, 3, 3}, "WB", "Building toward WB; fit now matters more."},
        {{4, 4, 4}, "", "Still open — colorless cards do not define a lane."},
        {{90, 91, 92, 93, 94, 95, 96}, "", "Flexible pool — prioritize raw card quality."},
        {{2, 1, 1}, "WU", "Leaning WU; keep a second color flexible."},  // a repeat counts twice
        {{5, 3}, "BU", "Stay open — the first picks should maximize card quality."},
    };
    for (const auto& c : cases) {
        const PoolContext ctx = pool_context(c.pool, ratings);
        EXPECT_EQ(ctx.lean, c.lean);
        EXPECT_EQ(ctx.guidance, c.guidance);
        EXPECT_EQ(ctx.pool_size, c.pool.size());
    }
    // With no ratings at all the lean is empty, whatever the pool holds.
    EXPECT_EQ(pool_context({1, 2, 3}, {}).lean, "");
}

TEST(ColorPower, SplitsPowerAmongColours) {
    const RatingsMap ratings = ratings_of({{1, "WU"}, {2, ""}, {3, "RR"}, {4, "G"}});
    const std::unordered_map<std::uint32_t, double> power = {{1, 40.0}, {2, 30.0}, {3, 10.0}};
    const auto rows = aggregate_color_power({1, 2, 4, 99}, ratings, power);
    // Stops the test on a wrong size, because red[3] below relies on a fixed row for each colour.
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<ColorPower> expected = {{"W", 20, 40, 0.5, 50},
                                              {"U", 20, 40, 0.5, 50},
                                              {"B", 0, 0, 0, 0},
                                              {"R", 0, 0, 0, 0},
                                              {"G", 0, 0, 0, 0}};
    EXPECT_EQ(rows, expected);
    // A repeated letter counts once: the red card's whole power goes to R.
    const auto red = aggregate_color_power({3, 3}, ratings, power);
    // Two copies of power 10 total 20 over 2 cards, which averages 10 and takes the whole share.
    EXPECT_EQ(red[3], (ColorPower{"R", 20, 10, 2, 100}));
    // One card has power but no colour, the other a colour but no power; neither may leave a trace
    // in any row.
    for (const auto& row : aggregate_color_power({2, 4}, ratings, power)) {
        EXPECT_EQ(row.total_power + row.card_count + row.share_pct, 0.0) << row.color;
    }
}

}  // namespace
}  // namespace tavo_draft
