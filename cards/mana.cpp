/*
 * Translates two text encodings, mana costs and colour lists, by splitting them at a separator and
 * checking each piece strictly. parse_arena_mana hands each symbol to read_symbol, which appends
 * the braces form to the shared output string and returns the value to be summed. The first bad
 * piece ends the parse with an error that quotes it or the whole text, and no partial result gets
 * out.
 */
#include "cards/mana.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "cards/quoted.hpp"

namespace tavo_cards {

using tavo_base::fail;
using tavo_base::Result;

namespace {

bool is_colour_part(std::string_view part) {
    return part.size() == 1 && std::string_view("WUBRGC").find(part[0]) != std::string_view::npos;
}

// Gives at least one piece, and keeps empty ones: "1,,2" has three. Callers rely on this to refuse
// doubled or trailing separators. The pieces are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// The value of a parenthesised symbol, or nothing when its shape is not accepted.
std::optional<float> hybrid_value(std::string_view symbol) {
    // The caller has checked both parentheses. "()" leaves one empty part, which matches no
    // accepted shape.
    const std::vector<std::string_view> parts = split(symbol.substr(1, symbol.size() - 2), '/');
    if (parts.size() == 2) {
        // P is accepted in last place only, and after a colour: (G/P) is worth 1, while (2/P)
        // falls through and is refused.
        if (is_colour_part(parts[0]) && (is_colour_part(parts[1]) || parts[1] == "P")) return 1.0f;
        if (parts[0] == "2" && is_colour_part(parts[1])) return 2.0f;
    }
    if (parts.size() == 3 && is_colour_part(parts[0]) && is_colour_part(parts[1]) &&
        parts[2] == "P") {
        return 1.0f;
    }
    return std::nullopt;
}

// Generic mana: an unsigned 32-bit decimal number, leading zeros allowed.
std::optional<std::uint32_t> generic_value(std::string_view symbol) {
    std::uint64_t value = 0;
    for (const char c : symbol) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value stays far below the 64-bit limit however long the
        // symbol is.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// True for an empty symbol too, so read_symbol must deal with that case first.
bool all_digits(std::string_view symbol) {
    for (const char c : symbol) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Appends one symbol's braces form to `braces` and returns its value.
Result<float> read_symbol(std::string_view symbol, std::string_view text, std::string& braces) {
    if (symbol.empty()) {
        return fail("unsupported empty Arena mana symbol in " + quote(text));
    }
    if (all_digits(symbol)) {
        const auto value = generic_value(symbol);
        if (!value) return fail("unsupported Arena generic mana symbol " + quote(symbol));
        // Doubled braces are literal ones in a format string. The symbol is copied as written, so
        // "007" becomes "{007}" with value 7.
        braces += fmt::format("{{{}}}", symbol);
        // A float holds whole numbers exactly up to 16777216; larger ones may be rounded.
        return static_cast<float>(*value);
    }
    if (symbol.size() == 1 &&
        std::string_view("WUBRGCX").find(symbol[0]) != std::string_view::npos) {
        braces += fmt::format("{{{}}}", symbol);
        return symbol[0] == 'X' ? 0.0f : 1.0f;
    }
    if (symbol.size() >= 2 && symbol.front() == '(' && symbol.back() == ')') {
        const auto value = hybrid_value(symbol);
        if (!value) return fail("unsupported Arena hybrid mana symbol " + quote(symbol));
        braces += fmt::format("{{{}}}", symbol.substr(1, symbol.size() - 2));
        return *value;
    }
    return fail("unsupported Arena mana symbol " + quote(symbol));
}

}  // namespace

Result<std::pair<std::string, float>> parse_arena_mana(std::string_view text) {
    std::pair<std::string, float> result{"", 0.0f};
    if (text.empty()) return result;
    if (text.front() != 'o') return fail("unsupported Arena mana encoding " + quote(text));
    // The leading 'o' is cut off first, as it would otherwise yield an empty first symbol.
    // "o2oWoW" gives "2", "W" and "W".
    const std::vector<std::string_view> symbols = split(text.substr(1), 'o');
    for (const std::string_view symbol : symbols) {
        result.second += TAVO_TRY(read_symbol(symbol, text, result.first));
    }
    return result;
}

Result<std::string> parse_arena_colors(std::string_view text) {
    std::string letters;
    if (text.empty()) return letters;
    for (const std::string_view piece : split(text, ',')) {
        if (piece.size() != 1 || piece[0] < '1' || piece[0] > '5') {
            return fail("unsupported Arena color encoding " + quote(text));
        }
        const char letter = "WUBRG"[piece[0] - '1'];
        // The output doubles as the record of colours already seen.
        if (letters.find(letter) != std::string::npos) {
            return fail("duplicate Arena color encoding " + quote(text));
        }
        letters += letter;
    }
    return letters;
}

}  // namespace tavo_cards
