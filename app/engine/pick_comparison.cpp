// Suggestion order and the pick verdict.

#include "app/engine/pick_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tavo_overlay_lib {

// A later field counts only when all earlier ones tie: an unrated card scoring 9 still follows a
// rated one scoring 2.
bool compare_suggestions(const tavo_draft::Suggestion& a, const tavo_draft::Suggestion& b) {
    if (a.evidence_observed != b.evidence_observed) return a.evidence_observed;
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    // Exactly one score is NaN here, and the number goes first. Without this branch a NaN would
    // tie with every score and fall through to the name, so 5, NaN and 1 could form a cycle and
    // break the ordering that `std::stable_sort` requires.
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.name < b.name;
}

void sort_suggestions(std::vector<tavo_draft::Suggestion>& suggestions) {
    std::stable_sort(suggestions.begin(), suggestions.end(), compare_suggestions);
}

PickComparison pick_comparison(const std::vector<tavo_draft::Suggestion>& suggestions,
                               std::string_view lean) {
    if (suggestions.empty()) return {"No recommendation", "No ranked cards in this pack."};
    if (suggestions.size() == 1) {
        return {"Only option", "This is the only ranked card in the pack."};
    }
    // Only the two leading cards are compared, so the caller must have sorted the list. The size
    // checks above make both indexes valid.
    const tavo_draft::Suggestion& first = suggestions[0];
    const tavo_draft::Suggestion& second = suggestions[1];
    if (!first.evidence_observed || !second.evidence_observed) {
        return {"Unrated card present",
                fmt::format("Power comparison unavailable for {} and {}: at least one card is "
                            "unrated.",
                            first.name, second.name)};
    }
    if (first.evidence_proxy || second.evidence_proxy) {
        return {"Proxy recommendation",
                fmt::format("{} leads {} on Tavo Power intrinsic and pool fit. At least one "
                            "observation comes from another draft environment.",
                            first.name, second.name)};
    }
    const double gap = first.score - second.score;
    // Comparisons with a NaN gap are false, which leaves the middle verdict.
    const bool close = gap <= 1.25;
    // Both bounds are inclusive: a gap of 1.25 is close, 2.0 is preferred and 3.0 is clear.
    std::string verdict = gap >= 3.0 ? "Clear pick" : close ? "Close pick" : "Preferred pick";
    std::string text;
    // Colour fit is tested before closeness, so a gap of 0.5 with only the first card on-color
    // gives "Close pick" beside the sentence about the plan.
    if (first.color_fit.starts_with("on-color") && !second.color_fit.starts_with("on-color")) {
        text = fmt::format("Keeps the {} plan while {} is off-color.", lean, second.name);
    } else if (close) {
        text = fmt::format("{} and {} are close; this is a flexible decision based on intrinsic "
                           "Power and your next picks.",
                           first.name, second.name);
    } else {
        text = fmt::format("{} has the stronger Tavo Power plus current fit than {}.", first.name,
                           second.name);
    }
    return {std::move(verdict), std::move(text)};
}

}  // namespace tavo_overlay_lib
