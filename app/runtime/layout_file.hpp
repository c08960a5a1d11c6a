#pragma once
// The overlay's saved rectangle ("overlay-layout.json"): its bounds, its compact file text and a
// strict reader. Needs nothing of the application, so the fuzz build compiles it on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_layout_file_name = "overlay-layout.json";
// A layout file is a few dozen bytes; anything past this is not one.
inline constexpr std::size_t k_layout_file_limit = 4096;

// The main window's rectangle in physical pixels: outer position, inner size.
struct OverlayLayout {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OverlayLayout&) const = default;
};

// 230..1400 wide, 300..1600 high, both coordinates within -19999..19999.
bool is_valid_layout(const OverlayLayout& layout);

// {"x":..,"y":..,"width":..,"height":..}: compact, keys in that order.
std::string layout_file_text(const OverlayLayout& layout);

// An object with the four integer keys in any order (other keys ignored) or an array of x, y,
// width, height. Each value must be a JSON integer that fits its field; the failure names the key.
// The rectangle is not checked against the bounds here.
tavo_base::Result<OverlayLayout> parse_layout_file(std::string_view text);

}  // namespace tavo_overlay_lib
