#pragma once
// The pool's colour lean with a sentence of advice, and its power split among the five colours.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"

namespace tavo_draft {

// The colour letters in their fixed order.
inline constexpr std::string_view k_color_letters = "WUBRG";

// Index of a colour letter in WUBRG, or -1 for any other character.
int color_index(char c);

PoolContext pool_context(const std::vector<std::uint32_t>& pool, const RatingsMap& ratings);

// Always five rows, W U B R G.
std::vector<ColorPower> aggregate_color_power(
    const std::vector<std::uint32_t>& pool, const RatingsMap& ratings,
    const std::unordered_map<std::uint32_t, double>& power);

}  // namespace tavo_draft
