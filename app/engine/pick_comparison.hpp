#pragma once
// The display order of a pack's ranked cards (the first is the recommendation) and the short
// verdict with one sentence comparing the two top cards.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draft/ranking/suggestion.hpp"

namespace tavo_overlay_lib {

// Strict weak ordering, for `std::stable_sort`: observed cards first, then score descending (a
// NaN after every number and equal to another NaN), then name in byte order.
bool compare_suggestions(const tavo_draft::Suggestion& a, const tavo_draft::Suggestion& b);

// Stable sort of the list by `compare_suggestions`.
void sort_suggestions(std::vector<tavo_draft::Suggestion>& suggestions);

struct PickComparison {
    std::string verdict;
    std::string text;
};

// `suggestions` in display order; `lean` the pool's colour lean.
PickComparison pick_comparison(const std::vector<tavo_draft::Suggestion>& suggestions,
                               std::string_view lean);

}  // namespace tavo_overlay_lib
