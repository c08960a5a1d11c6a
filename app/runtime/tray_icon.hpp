#pragma once
// The tray icon built into the program: an 18 x 18 RGBA PNG.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavo_overlay_lib {

// The icon's PNG bytes after a check of their header; a failing check ends the process
// ("embedded tray icon decodes: ...").
std::string companion_tray_icon();

// Checks the PNG signature, the header's size and 8-bit RGBA form, and the closing chunk.
tavo_base::Result<void> check_rgba_png(std::string_view png, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace tavo_overlay_lib
