#pragma once
// How the web engine paints: without a GPU its GL is a software rasterizer, and painting the
// page's tiles through it is several times slower than the engine's own CPU painting.

#include <filesystem>

namespace tavo_shell {

// Whether `dri` (the folder of DRM devices) holds a render node ("renderD…"): a GPU the engine's
// GL can draw with.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a render node, asks the engine to paint on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING),
// unless the variable is already set. Called before GTK starts, while the process has one thread
// and before any web process is launched (they inherit the variable).
void choose_engine_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tavo_shell
