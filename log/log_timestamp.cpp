#include "log/log_timestamp.hpp"

#include "base/text.hpp"
#include "base/time.hpp"

namespace tavo_log {
namespace {

constexpr std::string_view k_prefix = "[UnityCrossThreadLogger]";

// Reads 1 to `max_digits` decimal digits at the front of `text`.
std::optional<int> take_number(std::string_view& text, std::size_t max_digits) {
    std::size_t length = 0;
    int value = 0;
    while (length < text.size() && length < max_digits && text[length] >= '0' &&
           text[length] <= '9') {
        value = value * 10 + (text[length] - '0');
        ++length;
    }
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    return value;
}

bool take_literal(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

// "AM" or "PM" in any letter case; yields the hours to add to a 12-hour clock reading.
std::optional<int> take_meridiem(std::string_view& text) {
    if (text.size() < 2 || (text[1] != 'M' && text[1] != 'm')) return std::nullopt;
    const char first = text[0];
    std::optional<int> offset;
    if (first == 'A' || first == 'a') offset = 0;
    if (first == 'P' || first == 'p') offset = 12;
    if (offset) text.remove_prefix(2);
    return offset;
}

// "%m/%d/%Y %I:%M:%S %p" with nothing left over.
std::optional<tavo_base::time::CivilTime> parse_date_time(std::string_view text) {
    tavo_base::time::CivilTime civil;
    const auto month = take_number(text, 2);
    if (!month || !take_literal(text, "/")) return std::nullopt;
    const auto day = take_number(text, 2);
    if (!day || !take_literal(text, "/")) return std::nullopt;
    const auto year = take_number(text, 4);
    if (!year || !take_literal(text, " ")) return std::nullopt;
    const auto hour = take_number(text, 2);
    if (!hour || *hour < 1 || *hour > 12 || !take_literal(text, ":")) return std::nullopt;
    const auto minute = take_number(text, 2);
    if (!minute || *minute > 59 || !take_literal(text, ":")) return std::nullopt;
    const auto second = take_number(text, 2);
    if (!second || *second > 59 || !take_literal(text, " ")) return std::nullopt;
    const auto meridiem = take_meridiem(text);
    if (!meridiem || !text.empty()) return std::nullopt;
    civil.year = *year;
    civil.month = *month;
    civil.day = *day;
    civil.hour = *hour % 12 + *meridiem;
    civil.minute = *minute;
    civil.second = *second;
    return civil;
}

}  // namespace

std::optional<std::int64_t> parse_log_timestamp_ms(std::string_view line) {
    const std::string_view trimmed = tavo_base::text::trim(line);
    if (!trimmed.starts_with(k_prefix)) return std::nullopt;
    const auto civil = parse_date_time(trimmed.substr(k_prefix.size()));
    if (!civil || !tavo_base::time::is_valid_civil(*civil)) return std::nullopt;
    return tavo_base::time::local_to_unix_ms(*civil);
}

}  // namespace tavo_log
