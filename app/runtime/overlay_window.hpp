#pragma once
// The overlay window "main": its saved rectangle (restored at start when it still lies on a
// screen), the work-area clamp after the sizes it sets itself, the page's placement commands, and
// the one way every other part shows or hides it. Window operations run on the main thread and
// their failures are ignored; an operation on a missing "main" does nothing.

#include <optional>
#include <span>

#include "app/runtime/layout_file.hpp"
#include "app/runtime/window_context.hpp"

namespace tavo_overlay_lib {

// The saved rectangle when the file reads as a valid one; nothing otherwise, silently.
std::optional<OverlayLayout> load_overlay_layout(const WindowContext& windows);
// Hands a valid rectangle to the coalescing writer; an invalid one changes nothing.
void save_overlay_layout(WindowContext& windows, const OverlayLayout& layout);

// Whether the rectangle shows enough of itself on one of the monitors to be grabbed again.
bool layout_on_some_monitor(const OverlayLayout& layout,
                            std::span<const tavo_shell::Monitor> monitors);

// At start: a file that cannot be read as a layout is moved aside as
// "overlay-layout.json.unreadable-<unix ms>"; a valid layout on a monitor is restored (its width
// capped to 240 logical pixels), otherwise the overlay goes to (24, 80) logical.
void restore_overlay_placement(WindowContext& windows);

void clamp_main_window_to_work_area(WindowContext& windows);
// Shows "main", or hides the card preview and then "main"; either way "main" is set on top again.
void set_panel_visible(WindowContext& windows, bool visible);
void set_overlay_hidden(WindowContext& windows, bool hidden);
void move_overlay_by(WindowContext& windows, double dx, double dy);
void set_overlay_compact(WindowContext& windows, bool compact);
void set_draft_detail(WindowContext& windows, bool open);
void fit_overlay_height(WindowContext& windows, double height);
void reset_overlay_position(WindowContext& windows);

}  // namespace tavo_overlay_lib
