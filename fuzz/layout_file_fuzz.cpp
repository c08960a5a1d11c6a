// The overlay's layout file: whatever the reader accepts is written as the compact text and read
// back to the same rectangle; the bounds check takes any rectangle.

#include <cstdint>
#include <cstdlib>

#include "app/runtime/layout_file.hpp"
#include "fuzz/fuzz_support.hpp"

namespace overlay = tavo_overlay_lib;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    auto layout = overlay::parse_layout_file(tavo_fuzz::as_text(data, size));
    if (!layout) return 0;
    (void)overlay::is_valid_layout(*layout);
    const std::string text = overlay::layout_file_text(*layout);
    auto again = overlay::parse_layout_file(text);
    if (!again || !(*again == *layout)) std::abort();
    if (overlay::layout_file_text(*again) != text) std::abort();
    return 0;
}
