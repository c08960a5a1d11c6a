#pragma once
// The draft badges "draft-badges": a transparent window over the whole primary monitor whose page
// draws a rating badge on each card of the game's draft grid. The pointer passes through it except
// while the user calibrates the badges; the backend forwards the layout mode and the calibration
// switch to the page and answers its geometry questions with what this platform knows (nothing).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/runtime/window_context.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_badges_window = "draft-badges";

enum class BadgeLayoutMode { DeckBelow, DeckRight };
std::string_view badge_layout_text(BadgeLayoutMode mode);

// The game window's geometry as the badges page reads it.
struct ArenaWindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double coordinate_scale = 1;
    std::optional<BadgeLayoutMode> draft_layout;  // none: automatic
};
// Keys x, y, width, height, coordinate_scale, draft_layout in that order.
nlohmann::ordered_json to_json(const ArenaWindowGeometry& geometry);

struct CursorPosition {
    double x = 0;
    double y = 0;
};
nlohmann::ordered_json to_json(const CursorPosition& position);

// Shows or hides the badges window. A screen without compositing would paint the transparent
// window opaque over the whole monitor, so there it is never shown (one "[badges]" line says so).
void set_draft_badges_visible(WindowContext& windows, bool visible);
// "deck-below" and "deck-right" stay, any other text is "auto"; the page is told, the text answered.
std::string set_badge_layout_mode(WindowContext& windows, std::string_view mode);
// Starts or stops the page's calibration; the window takes the pointer only while it runs.
void set_badge_calibration(WindowContext& windows, bool enabled);
// No game-window geometry on this platform.
std::optional<ArenaWindowGeometry> sync_badge_geometry();
// No pointer position on this platform: a point far outside every screen.
CursorPosition cursor_position();

}  // namespace tavo_overlay_lib
