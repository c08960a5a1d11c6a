#include "app/runtime/gameplay_commands.hpp"

namespace tavo_overlay_lib {

tavo_base::Result<void> open_gameplay_panel(tavo_shell::Shell& shell, SharedEngine& engine) {
    if (!shell.has_window("dashboard")) return tavo_base::fail(std::string(k_companion_unavailable));
    engine.lock()->companion_view = "gameplay";
    // The lock is released before the shell is asked anything.
    if (auto shown = shell.show("dashboard"); !shown) return shown;
    if (auto focused = shell.focus("dashboard"); !focused) return focused;
    shell.emit("gameplay-open", nullptr);
    return {};
}

}  // namespace tavo_overlay_lib
