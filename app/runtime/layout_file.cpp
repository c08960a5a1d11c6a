/*
 * Turns the text of a layout file into a rectangle and back, and holds the bounds of a valid one.
 * The reader checks the size, parses, accepts an object or an array, and passes the four values to
 * one shared conversion that checks each against the range of its field. Reading and bounds are
 * separate steps: a width of 0 parses and only is_valid_layout refuses it, so a caller that needs
 * both has to ask for both.
 */
#include "app/runtime/layout_file.hpp"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

// The value as an integer within [low, high]; floats, strings and out-of-range numbers fail.
Result<std::int64_t> integer_in(const json& value, std::string_view key, std::int64_t low,
                                std::int64_t high) {
    std::int64_t number = 0;
    // The JSON library also counts unsigned numbers as integers, so they are tested first. Read
    // straight as int64, 18446744073709551615 would become -1 and pass as an x; compared as
    // unsigned, it is refused.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(high)) {
            return fail(fmt::format("layout {} {} is out of range", key, raw));
        }
        number = static_cast<std::int64_t>(raw);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return fail(fmt::format("layout {} is not an integer: {}", key, value.dump()));
    }
    if (number < low || number > high) {
        return fail(fmt::format("layout {} {} is out of range", key, number));
    }
    return number;
}

Result<OverlayLayout> from_values(const json& x, const json& y, const json& width,
                                  const json& height) {
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    OverlayLayout layout;
    // The casts lose nothing: integer_in has already kept each number within the range of the
    // field it goes into.
    layout.x = static_cast<std::int32_t>(TAVO_TRY(integer_in(x, "x", i32_min, i32_max)));
    layout.y = static_cast<std::int32_t>(TAVO_TRY(integer_in(y, "y", i32_min, i32_max)));
    layout.width = static_cast<std::uint32_t>(TAVO_TRY(integer_in(width, "width", 0, u32_max)));
    layout.height = static_cast<std::uint32_t>(TAVO_TRY(integer_in(height, "height", 0, u32_max)));
    return layout;
}

}  // namespace

bool is_valid_layout(const OverlayLayout& layout) {
    return layout.width >= 230 && layout.width <= 1400 && layout.height >= 300 &&
           layout.height <= 1600 && layout.x >= -19999 && layout.x <= 19999 &&
           layout.y >= -19999 && layout.y <= 19999;
}

std::string layout_file_text(const OverlayLayout& layout) {
    // Doubled braces are fmt's escape for a literal brace; the single pairs take the numbers.
    return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", layout.x, layout.y,
                       layout.width, layout.height);
}

Result<OverlayLayout> parse_layout_file(std::string_view text) {
    if (text.size() > k_layout_file_limit) {
        return fail(fmt::format("layout file of {} bytes is over the {}-byte limit", text.size(),
                                k_layout_file_limit));
    }
    // The size limit above bounds the nesting the parser can meet.
    json document = json::parse(text, nullptr, false);
    // The parser was told not to throw, so malformed text arrives here as a discarded value.
    if (document.is_discarded()) return fail("layout file is not JSON");
    if (document.is_array()) {
        if (document.size() != 4) {
            return fail(fmt::format("layout array has {} values, not 4", document.size()));
        }
        return from_values(document[0], document[1], document[2], document[3]);
    }
    if (!document.is_object()) return fail("layout file is neither an object nor an array");
    static constexpr const char* k_keys[] = {"x", "y", "width", "height"};
    // All four keys are checked before one is read, because operator[] on a non-const object would
    // add a missing key as null.
    for (const char* key : k_keys) {
        if (!document.contains(key)) return fail(fmt::format("layout key {} is missing", key));
    }
    return from_values(document["x"], document["y"], document["width"], document["height"]);
}

}  // namespace tavo_overlay_lib
