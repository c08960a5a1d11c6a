#pragma once
// The dashboard's gameplay panel: bringing the dashboard forward on its gameplay view.

#include "app/engine/shared_engine.hpp"
#include "app/shell/shell.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_companion_unavailable = "Companion window is unavailable";

// Sets the Engine's `companion_view` to "gameplay", shows and focuses "dashboard" and emits
// "gameplay-open"; without a dashboard window nothing changes.
tavo_base::Result<void> open_gameplay_panel(tavo_shell::Shell& shell, SharedEngine& engine);

}  // namespace tavo_overlay_lib
