#pragma once
// Number texts of the explanation lines: one decimal, optionally with the sign always written;
// and the reading of a decimal number text found in a provider document.

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tavo_draft {

// The whole text as a decimal floating-point number (digits with an optional point and exponent,
// a leading minus, or inf and nan), nothing around it. A value beyond the range of a double reads
// as what it rounds to: zero for one too small, an infinity for one too large.
inline std::optional<double> read_decimal(std::string_view text) {
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The rounding of strtod, in the C locale so that the decimal point is always ".".
        static const locale_t k_c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        const std::string copy(text);
        return strtod_l(copy.c_str(), nullptr, k_c);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// "3.0", "-0.5".
inline std::string one_decimal(double value) {
    return fmt::format("{:.1f}", value);
}

// "+1.0", "-0.5"; zero is written "+0.0".
inline std::string signed_one_decimal(double value) {
    return fmt::format("{:+.1f}", value == 0 ? 0.0 : value);
}

}  // namespace tavo_draft
