#pragma once
// Number texts of the explanation lines: one decimal, optionally with the sign always written.

#include <fmt/format.h>

#include <string>

namespace tavo_draft {

// "3.0", "-0.5".
inline std::string one_decimal(double value) {
    return fmt::format("{:.1f}", value);
}

// "+1.0", "-0.5"; zero is written "+0.0".
inline std::string signed_one_decimal(double value) {
    return fmt::format("{:+.1f}", value == 0 ? 0.0 : value);
}

}  // namespace tavo_draft
