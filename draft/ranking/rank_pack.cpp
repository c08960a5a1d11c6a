/*
 * Scores every card of a pack against the drafted pool and returns the suggestions best first.
 * rank_pack_full builds one shared context, with the lean from the pool and the signals from the
 * colour history, and scores the cards in pack order. It then numbers them in the display order
 * and finally sorts by rank. The display order is only recorded in display_index, so the returned
 * list itself follows ranked_before.
 */
#include "draft/ranking/rank_pack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "base/text.hpp"
#include "draft/ranking/lci_facts.hpp"
#include "draft/ranking/pool_context.hpp"

namespace tavo_draft {
namespace {

constexpr std::size_t k_min_history = 20;

// Descending score as a strict weak ordering: a NaN sorts after every number and ties with NaN.
bool better_score(double a, double b) {
    // Testing a first makes two NaNs tie. A bare a > b would make NaN equivalent to every number,
    // which breaks the ordering std::stable_sort requires.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// Sorts indices instead of the suggestions, so the list keeps its order and each card just
// receives its place. Copies of a card share rarity and id, and pack_index then separates them.
void assign_display_order(std::vector<Suggestion>& list) {
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::uint8_t> rank(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        rank[i] = arena_display_rarity_rank(list[i].rarity);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank[a] != rank[b]) return rank[a] < rank[b];
        if (list[a].arena_id != list[b].arena_id) return list[a].arena_id < list[b].arena_id;
        return list[a].pack_index < list[b].pack_index;
    });
    for (std::size_t place = 0; place < order.size(); ++place)
        list[order[place]].display_index = place;
}

}  // namespace

bool ranked_before(const Suggestion& a, const Suggestion& b) {
    const bool a_power = a.intrinsic_power.has_value();
    const bool b_power = b.intrinsic_power.has_value();
    // A card without a consensus ranks below one with a consensus even if its score is higher;
    // scores are compared only within the same group.
    if (a_power != b_power) return a_power;
    return better_score(a.score, b.score);
}

ColorSignals color_signals(const std::vector<std::string>& history) {
    ColorSignals signals;
    // With fewer than 20 entries there are no signals at all, so a short history does not affect
    // any score.
    if (history.size() < k_min_history) return signals;
    std::array<double, 5> weight{};
    for (const auto& entry : history) {
        std::array<bool, 5> seen{};
        std::size_t k = 0;
        for (const char c : entry) {
            const int i = color_index(c);
            if (i >= 0 && !seen[static_cast<std::size_t>(i)]) {
                seen[static_cast<std::size_t>(i)] = true;
                ++k;
            }
        }
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Each entry spreads a weight of 1 over its distinct colours, and seen[i] guarantees
            // that k is at least 1.
            if (seen[i]) weight[i] += 1.0 / static_cast<double>(k);
        }
    }
    const auto total = static_cast<double>(history.size());
    for (std::size_t i = 0; i < weight.size(); ++i) {
        // The distance in percentage points from an even fifth. Colourless entries add no weight
        // but still count in the total, so they lower every colour's share.
        const double d = (weight[i] / total - 0.2) * 100.0;
        if (d > 3.0) {
            // If 10 of 40 entries are plain W, the share is 0.25, d is 5 and the signal 0.6. The
            // cap of 1.5 is reached at 12.5 points and the floor of -1.2 at -12. From -6 to 3 the
            // colour gets no entry.
            signals[k_color_letters[i]] = std::min(d * 0.12, 1.5);
        } else if (d < -6.0) {
            signals[k_color_letters[i]] = std::max(d * 0.1, -1.2);
        }
    }
    return signals;
}

std::uint8_t arena_display_rarity_rank(std::string_view rarity) {
    const std::string word = tavo_base::text::ascii_lower(tavo_base::text::trim(rarity));
    if (word == "mythic" || word == "mythic rare") return 0;
    if (word == "rare") return 1;
    if (word == "uncommon") return 2;
    if (word == "common") return 3;
    return 4;
}

strategy::CardAttrMap lci_card_attrs() {
    return lci::card_attrs();
}

std::vector<Suggestion> rank_pack_full(const std::vector<std::uint32_t>& pack,
                                       const std::vector<std::uint32_t>& pool,
                                       const RatingsMap& ratings,
                                       const SupplementalMap& supplemental,
                                       const RankOptions& options) {
    std::vector<Suggestion> list;
    if (pack.empty()) return list;
    // The context keeps references to the arguments, so it must not outlive this call; lean and
    // signals are its own values.
    const ScoreContext ctx{pool,
                           ratings,
                           supplemental,
                           options,
                           pool_context(pool, ratings).lean,
                           color_signals(options.color_history)};
    list.reserve(pack.size());
    for (std::size_t i = 0; i < pack.size(); ++i) list.push_back(score_card(ctx, pack[i], i));
    assign_display_order(list);
    // The stable sort leaves cards that tie, including those with NaN scores in the same group, in
    // pack order.
    std::stable_sort(list.begin(), list.end(), ranked_before);
    return list;
}

}  // namespace tavo_draft
