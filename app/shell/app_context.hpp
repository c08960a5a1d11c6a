#pragma once
// The application context: everything the shell needs before it opens a window, built once at
// start and never changed: configuration, package information, permission table, the embedded
// asset table, the default window icon and the page scripts injected into every page.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/asset_resolver.hpp"
#include "app/shell/shell.hpp"
#include "base/result.hpp"

namespace tavo_shell {

// A decoded image of 8-bit RGBA pixels, rows without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

struct AppContext {
    CoreContext core;
    const AssetSource* assets = nullptr;  // lives for the process (embedded) or the test
    RgbaImage default_icon;
    std::vector<std::string> page_scripts;  // injection order
};

// Decodes PNG bytes into RGBA.
tavo_base::Result<RgbaImage> decode_png(const std::string& png);

// The context over the embedded pages; `assets` replaces them (tests).
tavo_base::Result<AppContext> build_app_context(const AssetSource* assets = nullptr);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; fails when that
// thread cannot be started or the building fails.
tavo_base::Result<AppContext> build_app_context_on_own_thread();

}  // namespace tavo_shell
