// SPDX-License-Identifier: MIT
#include "app/shell/engine_painting.hpp"

#include <cstdlib>

namespace tavo_shell {

// Looks for a render node and, finding none, sets the variable for CPU painting. A folder that
// cannot be opened counts as having none, because the error_code overload yields an empty
// iteration instead of throwing.
bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

void choose_engine_painting(const std::filesystem::path& dri) {
    if (has_gpu_render_node(dri)) return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace tavo_shell
