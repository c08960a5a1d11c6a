#pragma once
// The pages' window commands: the overlay's placement, the card preview and the draft badges.
// All synchronous, on the main thread, answering null unless said otherwise; none fails besides
// the argument reader's "invalid args" texts.

#include <memory>

#include "app/runtime/window_context.hpp"
#include "app/shell/command_registry.hpp"

namespace tavo_overlay_lib {

// move_overlay_by, set_overlay_hidden, set_overlay_compact, fit_overlay_height,
// reset_overlay_position, set_draft_detail, show_card_preview, move_card_preview,
// hide_card_preview, set_badge_layout_mode, set_badge_calibration, sync_badge_geometry and
// cursor_position.
void register_window_commands(tavo_shell::CommandRegistry& registry,
                              std::shared_ptr<WindowContext> windows);

}  // namespace tavo_overlay_lib
