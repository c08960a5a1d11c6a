/*
 * Places a second window beside the overlay, in physical pixels, and hands it image addresses
 * through an evaluated script. Showing runs in a fixed order: filter the faces, build the script
 * argument, position, evaluate, show; a failed argument returns before the window is touched.
 * Nothing is stored here: window state stays in the shell, and windows are looked up again by
 * label on each call. A missing preview window makes these calls do nothing.
 */
#include "app/runtime/card_preview.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/runtime/window_math.hpp"
#include "cards/image_rules.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::Unit;
namespace wm = window_math;

constexpr const char* k_main = "main";
constexpr const char* k_preview = "card-preview";

}  // namespace

bool card_face_allowed(const std::string& face) {
    return tavo_cards::approved_image(face).has_value();
}

void show_card_preview(WindowContext& windows, const std::string& image,
                       const std::vector<std::string>& faces, double y) {
    if (image.empty()) {
        hide_card_preview_window(windows);
        return;
    }
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_preview)) return;
    // Starting as an explicit array matters when no face passes the rule: the page then gets []
    // and not null.
    nlohmann::json kept = nlohmann::json::array();
    for (const std::string& face : faces) {
        if (card_face_allowed(face)) kept.push_back(face);
    }
    // Invalid UTF-8 in the image address cannot become JSON; the preview then stays as it is.
    std::string argument;
    try {
        // The dump is a two-element array that the script spreads into two arguments. JSON
        // escaping keeps quotes and backslashes of the image text inside their string literal.
        argument = nlohmann::json::array({image, std::move(kept)}).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // Positioned before it is shown, so it appears at its new place. When positioning gives up,
    // for example on a NaN `y`, the images are still handed over and the window is shown where it
    // was.
    position_card_preview(windows, y);
    (void)shell.eval(k_preview, "window.__tavoSetCardImage(..." + argument + ");");
    (void)shell.show(k_preview);
}

void position_card_preview(WindowContext& windows, double y) {
    // Checked before any shell call, so a NaN or infinite offset never reaches the rounding below.
    if (!std::isfinite(y)) return;
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_main) || !shell.has_window(k_preview)) return;
    const auto overlay = shell.outer_position(k_main);
    const auto overlay_size = shell.inner_size(k_main);
    const auto preview_size = shell.inner_size(k_preview);
    if (!overlay || !overlay_size || !preview_size) return;
    auto scale = shell.scale_factor(k_main);
    // A failed or non-finite scale counts as 1, so the preview is still placed.
    const double factor = scale && std::isfinite(*scale) ? *scale : 1.0;
    const std::int32_t gap = wm::round_i32(12 * factor);
    const std::int32_t dy = wm::round_i32(y * factor);
    const std::int64_t pw = wm::capped(preview_size->width);
    const std::int64_t ph = wm::capped(preview_size->height);
    std::int64_t px = wm::add(wm::add(overlay->x, wm::capped(overlay_size->width)), gap);
    std::int64_t py = wm::add(overlay->y, dy);
    // Either no answer or an answer without a monitor leaves the right-hand place unclamped.
    if (auto monitor = shell.current_monitor(k_main); monitor && *monitor) {
        const std::int64_t mx = (*monitor)->position.x;
        const std::int64_t my = (*monitor)->position.y;
        const std::int64_t right = wm::add(mx, wm::capped((*monitor)->size.width));
        const std::int64_t bottom = wm::add(my, wm::capped((*monitor)->size.height));
        // With the overlay at x 1500, 240 wide, and a gap of 12, a preview 244 wide would span
        // 1752 to 1996. On a monitor ending at 1920 it moves to 1500 - 12 - 244 = 1244.
        if (wm::add(px, pw) > right) px = wm::add(wm::add(overlay->x, -gap), -pw);
        // Wider or taller than the monitor: the left or top edge wins.
        px = std::max<std::int64_t>(std::min<std::int64_t>(px, wm::add(right, -pw)), mx);
        // The minimum is taken first and the maximum last, which is what lets the top edge win. A
        // preview 340 high wanted at 1000 on a monitor ending at 1080 is raised to 740.
        py = std::max<std::int64_t>(std::min<std::int64_t>(py, wm::add(bottom, -ph)), my);
    }
    (void)shell.set_outer_position(k_preview, static_cast<double>(px), static_cast<double>(py),
                                   Unit::Physical);
}

void hide_card_preview_window(WindowContext& windows) {
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_preview)) return;
    (void)shell.eval(k_main, "window.__tavoCardPreviewDismissed?.();");
    (void)shell.hide(k_preview);
}

}  // namespace tavo_overlay_lib
