/*
 * Pins the grading arithmetic at its boundaries: which ratings count as healthy, how far a rate is
 * pulled towards the mean, and where each letter begins. The last test runs the whole chain from a
 * ratings map to a grade.
 */
#include "draft/ratings/rating_grades.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavo_draft::sources {
namespace {

Rating rated(std::uint32_t id, std::optional<double> rate, std::optional<std::uint32_t> games) {
    Rating r;
    r.mtga_id = id;
    r.name = "card " + std::to_string(id);
    r.ever_drawn_win_rate = rate;
    r.ever_drawn_game_count = games;
    return r;
}

TEST(RatingGrades, Health) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pairs sit on both sides of each limit: 100 games pass and 99 do not, 1.0 passes and 1.01
    // does not. The failing rates come with 5000 games, so only the rate can be the cause.
    const struct {
        std::optional<double> rate;
        std::optional<std::uint32_t> games;
        bool healthy;
    } cases[] = {{0.55, 100, true},   {0.55, 99, false},           {1.0, 100, true},
                 {1.01, 5000, false}, {0.0, 5000, false},          {-0.1, 5000, false},
                 {nan, 5000, false},  {0.55, std::nullopt, false}, {std::nullopt, 5000, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(healthy(rated(1, c.rate, c.games)), c.healthy)
            << c.rate.value_or(-1) << " " << c.games.value_or(0);
    }
}

TEST(RatingGrades, AdjustedWinRate) {
    // A card at the mean scores 52 whatever its number of games.
    EXPECT_NEAR(adjusted_win_rate(0.55, 100, 0.55), 52.0, 1e-9);
    EXPECT_NEAR(adjusted_win_rate(0.55, 90'000, 0.55), 52.0, 1e-9);
    EXPECT_NEAR(adjusted_win_rate(0.60, 100, 0.55), 53.25, 1e-9);
    // More games mean less shrinking: (165 + 540) / 1200 = 0.5875 scores 55.75, against 53.25 for
    // the same rate over 100 games.
    EXPECT_NEAR(adjusted_win_rate(0.60, 900, 0.55), 55.75, 1e-9);
}

TEST(RatingGrades, PercentileTable) {
    const struct {
        double p;
        const char* grade;
    } cases[] = {{1.0, "A+"},  {0.97, "A+"},  {0.9699, "A"}, {0.90, "A"},
                 {0.78, "B+"}, {0.58, "B"},   {0.38, "C+"},  {0.18, "C"},
                 {0.06, "D"},  {0.0599, "F"}, {0.0, "F"}};
    for (const auto& c : cases) EXPECT_EQ(percentile_grade(c.p), c.grade) << c.p;
}

TEST(RatingGrades, SourceStatistics) {
    RatingsMap ratings{{1, rated(1, 0.50, 1000)},
                       {2, rated(2, 0.60, 1000)},
                       {3, rated(3, 0.60, 1000)},
                       {4, rated(4, 0.90, 99)},
                       {5, rated(5, std::nullopt, std::nullopt)}};
    const SourceStats stats = source_stats(ratings);
    EXPECT_NEAR(stats.mean, (0.50 + 0.60 + 0.60) / 3, 1e-12);  // the 99-game card does not count
    ASSERT_EQ(stats.adjusted.size(), 3u);
    const double top = adjusted_win_rate(0.60, 1000, stats.mean);
    // The score is recomputed from the same inputs, so it equals the stored values exactly and
    // both ties count: 3 of 3.
    EXPECT_DOUBLE_EQ(percentile(stats, top), 1.0);  // two equal cards share the top percentile
    EXPECT_NEAR(percentile(stats, adjusted_win_rate(0.50, 1000, stats.mean)), 1.0 / 3, 1e-12);
    EXPECT_EQ(source_stats({{5, rated(5, std::nullopt, std::nullopt)}}).mean, 0.52);
    const SourceStats single = source_stats({{1, rated(1, 0.40, 200)}});
    // A lone card is at or below itself, so it gets percentile 1.0 and the top grade even with a
    // 40% win rate.
    EXPECT_EQ(percentile_grade(percentile(single, adjusted_win_rate(0.40, 200, single.mean))),
              "A+");
}

}  // namespace
}  // namespace tavo_draft::sources
