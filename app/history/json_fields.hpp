#pragma once
// Small writers shared by the history views: optional values as null, 32-bit rates widened
// through their shortest text so a page sees 66.66667 rather than the float's binary tail.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace tavo_overlay_lib::history_json {

template <class T>
nlohmann::ordered_json optional_value(const std::optional<T>& value) {
    if (!value) return nullptr;
    return nlohmann::ordered_json(*value);
}

inline nlohmann::ordered_json rate_f32(float value) {
    return tavo_base::json::widen_f32(value);
}

// A percentage of two counts in 64-bit floating point; none when the denominator is 0.
inline std::optional<double> percentage(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return std::nullopt;
    return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// Adds with saturation at the largest unsigned 64-bit value.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace tavo_overlay_lib::history_json
