#pragma once
// Test helper of the runtime's command and start-up tests: the built-in core context, built once.

#include <stdexcept>

#include "app/shell/shell.hpp"

namespace tavo_overlay_lib::testing {

inline const tavo_shell::CoreContext& core_context() {
    static const tavo_shell::CoreContext context = [] {
        auto built = tavo_shell::build_core_context();
        if (!built) throw std::runtime_error(built.error());
        return std::move(*built);
    }();
    return context;
}

}  // namespace tavo_overlay_lib::testing
