/*
 * Summarises the drafted pool by colour in two independent ways. pool_context counts colour
 * letters to find the one or two leading colours and picks a sentence of advice from the pool size
 * and that lean. aggregate_color_power divides each card's power evenly among its colours and
 * reports totals, averages and shares. Both look cards up in the ratings and pass over ids without
 * an entry, and both depend on color_index to ignore characters that are not colours.
 */
#include "draft/ranking/pool_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tavo_draft {

// Callers must check for -1 before converting to an unsigned index, since the cast would turn it
// into a huge one.
int color_index(char c) {
    const auto at = k_color_letters.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

namespace {

// Counts every letter of every pool entry, so a card drafted twice counts twice and a gold card
// adds one to each of its colours. Unlike aggregate_color_power, it does not fold a letter
// repeated within one card.
std::string lean_of(const std::vector<std::uint32_t>& pool, const RatingsMap& ratings) {
    std::array<std::size_t, 5> counts{};
    if (!ratings.empty()) {
        for (const std::uint32_t id : pool) {
            const auto it = ratings.find(id);
            if (it == ratings.end()) continue;
            for (const char c : it->second.color) {
                const int i = color_index(c);
                if (i >= 0) ++counts[static_cast<std::size_t>(i)];
            }
        }
    }
    std::vector<char> letters;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) letters.push_back(k_color_letters[i]);
    }
    // Highest count first; equal counts in ascending character order.
    std::sort(letters.begin(), letters.end(), [&](char a, char b) {
        const auto ca = counts[static_cast<std::size_t>(color_index(a))];
        const auto cb = counts[static_cast<std::size_t>(color_index(b))];
        return ca != cb ? ca > cb : a < b;
    });
    // Cutting after the sort keeps the two strongest colours: with W 3, U 2 and B 2 the tie puts B
    // before U, and the lean is "WB".
    if (letters.size() > 2) letters.resize(2);
    return std::string(letters.begin(), letters.end());
}

// Here n is the full pool size, including cards without a rating, so the advice moves on with the
// draft even if no colour is known.
std::string guidance_for(std::size_t n, const std::string& lean) {
    if (n <= 2) return "Stay open — the first picks should maximize card quality.";
    if (n <= 6) {
        return lean.empty() ? "Still open — colorless cards do not define a lane."
                            : fmt::format("Leaning {}; keep a second color flexible.", lean);
    }
    return lean.empty() ? "Flexible pool — prioritize raw card quality."
                        : fmt::format("Building toward {}; fit now matters more.", lean);
}

}  // namespace

PoolContext pool_context(const std::vector<std::uint32_t>& pool, const RatingsMap& ratings) {
    PoolContext out;
    out.lean = lean_of(pool, ratings);
    out.pool_size = pool.size();
    out.guidance = guidance_for(pool.size(), out.lean);
    return out;
}

std::vector<ColorPower> aggregate_color_power(
    const std::vector<std::uint32_t>& pool, const RatingsMap& ratings,
    const std::unordered_map<std::uint32_t, double>& power) {
    std::array<double, 5> totals{};
    std::array<double, 5> counts{};
    for (const std::uint32_t id : pool) {
        const auto rating = ratings.find(id);
        if (rating == ratings.end()) continue;
        std::array<bool, 5> has{};
        std::size_t k = 0;
        for (const char c : rating->second.color) {
            const int i = color_index(c);
            if (i >= 0 && !has[static_cast<std::size_t>(i)]) {
                has[static_cast<std::size_t>(i)] = true;
                ++k;
            }
        }
        const auto p = power.find(id);
        // Testing k first keeps the divisions below from dividing by zero. A card without a power
        // is left out of the count too, so it cannot pull an average down.
        if (k == 0 || p == power.end()) continue;
        const double share = p->second / static_cast<double>(k);
        const double count = 1.0 / static_cast<double>(k);
        for (std::size_t i = 0; i < has.size(); ++i) {
            if (!has[i]) continue;
            // A WU card of power 40 adds 20 power and 0.5 cards to both W and U, so each average
            // is still 40.
            totals[i] += share;
            counts[i] += count;
        }
    }
    double grand = 0;
    for (const double t : totals) grand += t;
    std::vector<ColorPower> rows;
    rows.reserve(5);
    for (std::size_t i = 0; i < totals.size(); ++i) {
        ColorPower row;
        row.color = std::string(1, k_color_letters[i]);
        row.total_power = totals[i];
        row.card_count = counts[i];
        // Colours with no cards, or a pool whose total is not positive, report 0 instead of
        // dividing by zero.
        row.average_power = counts[i] > 0 ? totals[i] / counts[i] : 0.0;
        row.share_pct = grand > 0 ? totals[i] / grand * 100.0 : 0.0;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tavo_draft
