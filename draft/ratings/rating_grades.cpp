/*
 * Grades a card by where its win rate stands within its own source. source_stats averages the
 * healthy rates, adjusts each towards that mean and sorts the results; percentile then finds a
 * score's place among them, and percentile_grade turns the share into a letter. Scores passed to
 * percentile must come from adjusted_win_rate with the same mean, or the scales differ.
 */
#include "draft/ratings/rating_grades.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tavo_draft::sources {
namespace {

constexpr double k_prior_games = 300;

// Floors must stay in descending order, since the first one reached decides the grade.
constexpr std::array<std::pair<double, std::string_view>, 7> k_grades{{
    {0.97, "A+"},
    {0.90, "A"},
    {0.78, "B+"},
    {0.58, "B"},
    {0.38, "C+"},
    {0.18, "C"},
    {0.06, "D"},
}};

}  // namespace

bool healthy(const Rating& r) {
    return r.ever_drawn_win_rate && std::isfinite(*r.ever_drawn_win_rate) &&
           *r.ever_drawn_win_rate > 0 && *r.ever_drawn_win_rate <= 1.0 && r.ever_drawn_game_count &&
           *r.ever_drawn_game_count >= 100;
}

double adjusted_win_rate(double rate, std::uint32_t games, double mean) {
    const double g = games;
    // With mean 0.55, a rate of 0.60 over 100 games gives (165 + 60) / 400 = 0.5625, which scores
    // 53.25.
    const double shrunk = (mean * k_prior_games + rate * g) / (g + k_prior_games);
    return shrunk * 100 - mean * 100 + 52;
}

SourceStats source_stats(const RatingsMap& ratings) {
    SourceStats stats;
    double sum = 0;
    std::size_t count = 0;
    for (const auto& [id, r] : ratings) {
        if (!healthy(r)) continue;
        sum += *r.ever_drawn_win_rate;
        ++count;
    }
    if (count > 0) stats.mean = sum / static_cast<double>(count);
    stats.adjusted.reserve(count);
    // A second pass is needed because adjusting requires the finished mean.
    for (const auto& [id, r] : ratings) {
        if (healthy(r)) {
            stats.adjusted.push_back(
                adjusted_win_rate(*r.ever_drawn_win_rate, *r.ever_drawn_game_count, stats.mean));
        }
    }
    std::sort(stats.adjusted.begin(), stats.adjusted.end());
    return stats;
}

double percentile(const SourceStats& stats, double x) {
    // upper_bound counts ties as at or below; an empty source yields 0 / 1 = 0.
    const auto at_or_below = std::upper_bound(stats.adjusted.begin(), stats.adjusted.end(), x);
    const auto count = static_cast<double>(at_or_below - stats.adjusted.begin());
    return count / static_cast<double>(std::max<std::size_t>(stats.adjusted.size(), 1));
}

std::string_view percentile_grade(double p) {
    for (const auto& [floor, grade] : k_grades) {
        if (p >= floor) return grade;
    }
    return "F";
}

}  // namespace tavo_draft::sources
