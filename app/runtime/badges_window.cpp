/*
 * Turns badge requests into shell calls on one window and into short scripts run in its page. Each
 * request first checks that the window exists; without it the shell is left alone, though the
 * layout call still returns its normalised mode. Visibility also depends on compositing, with a
 * flag in the shared window context limiting the notice to one line.
 */
#include "app/runtime/badges_window.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tavo_overlay_lib {

std::string_view badge_layout_text(BadgeLayoutMode mode) {
    return mode == BadgeLayoutMode::DeckBelow ? "deck-below" : "deck-right";
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the key order
// of the output.
nlohmann::ordered_json to_json(const ArenaWindowGeometry& geometry) {
    nlohmann::ordered_json out;
    out["x"] = geometry.x;
    out["y"] = geometry.y;
    out["width"] = geometry.width;
    out["height"] = geometry.height;
    out["coordinate_scale"] = geometry.coordinate_scale;
    out["draft_layout"] = geometry.draft_layout
                              ? nlohmann::ordered_json(std::string(badge_layout_text(*geometry.draft_layout)))
                              : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const CursorPosition& position) {
    nlohmann::ordered_json out;
    out["x"] = position.x;
    out["y"] = position.y;
    return out;
}

void set_draft_badges_visible(WindowContext& windows, bool visible) {
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_badges_window)) return;
    // Only a request to show is checked. It is turned into a hide instead of returning early, so a
    // window that was already visible is hidden as well.
    if (visible && !shell.is_composited()) {
        if (!windows.badges_notice_written) {
            windows.badges_notice_written = true;
            fmt::print(stderr,
                       "[badges] the screen has no compositing manager; the draft badges window "
                       "stays hidden\n");
        }
        visible = false;
    }
    if (visible) {
        (void)shell.show(k_badges_window);
    } else {
        (void)shell.hide(k_badges_window);
    }
}

std::string set_badge_layout_mode(WindowContext& windows, std::string_view mode) {
    // The match is exact and case-sensitive: "Deck-Below" becomes "auto".
    const std::string normalised =
        mode == "deck-below" || mode == "deck-right" ? std::string(mode) : std::string("auto");
    if (windows.shell.has_window(k_badges_window)) {
        // Dumping the text as JSON adds the quotes that make it a script string literal. The
        // optional call in the script does nothing while the page has not defined the function.
        const std::string argument = nlohmann::json(normalised).dump();
        (void)windows.shell.eval(k_badges_window,
                                 "window.__tavoSetBadgeLayoutMode?.(" + argument + ");");
    }
    return normalised;
}

// Changes pointer handling and the page's calibration state, but never shows the window;
// visibility remains a separate request.
void set_badge_calibration(WindowContext& windows, bool enabled) {
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_badges_window)) return;
    // A monitor-sized window on top would swallow every click on the draft: it takes the pointer
    // only while the user drags the calibration marks.
    (void)shell.set_pointer_passthrough(k_badges_window, !enabled);
    (void)shell.eval(k_badges_window, enabled ? "window.__tavoStartBadgeCalibration?.();"
                                              : "window.__tavoStopBadgeCalibration?.();");
}

std::optional<ArenaWindowGeometry> sync_badge_geometry() { return std::nullopt; }

CursorPosition cursor_position() { return CursorPosition{-10000.0, -10000.0}; }

}  // namespace tavo_overlay_lib
