#pragma once
// The card preview "card-preview": a large image of the hovered card beside the overlay, at the
// height of its row, on the overlay's left when the right side has no room on the monitor.

#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/window_context.hpp"

namespace tavo_overlay_lib {

// Whether a face image may reach the preview page: the card-image rule of the card store (the
// approved image host's prefix, byte for byte, and no control, blank or white-space character).
bool card_face_allowed(const std::string& face);

// An empty image hides the preview. Otherwise the faces are filtered, the preview is placed for
// `y` (logical pixels below the overlay's top), handed the images and shown.
void show_card_preview(WindowContext& windows, const std::string& image,
                       const std::vector<std::string>& faces, double y);
void position_card_preview(WindowContext& windows, double y);
// Tells the overlay page the preview went ("main" defines the hook), then hides the preview.
void hide_card_preview_window(WindowContext& windows);

}  // namespace tavo_overlay_lib
