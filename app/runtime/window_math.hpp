#pragma once
// Pixel arithmetic of the window placement: nearest-integer conversions (halves away from zero)
// and additions that saturate at the signed 32-bit limits instead of wrapping.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavo_overlay_lib::window_math {

inline constexpr std::int64_t k_i32_min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t k_i32_max = std::numeric_limits<std::int32_t>::max();

inline std::int32_t saturate_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, k_i32_min, k_i32_max));
}

// a + b without overflow (both fit in 32 bits, so the 64-bit sum is exact).
inline std::int32_t add(std::int64_t a, std::int64_t b) { return saturate_i32(a + b); }

// The nearest integer, halves away from zero, saturated; NaN gives 0.
inline std::int32_t round_i32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(
        std::clamp(std::round(value), static_cast<double>(k_i32_min), static_cast<double>(k_i32_max)));
}

inline std::uint32_t round_u32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(
        std::round(value), 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

// An unsigned size limited to 2^31 - 1, so it takes part in signed sums.
inline std::int64_t capped(std::uint32_t size) { return std::min<std::int64_t>(size, k_i32_max); }

}  // namespace tavo_overlay_lib::window_math
