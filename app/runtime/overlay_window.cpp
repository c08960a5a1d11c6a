/*
 * Sizes, moves, shows and hides the overlay window through the shell, and reads its saved
 * rectangle back at start. The compact, draft and fit-height commands share one path: they ask for
 * a logical size, then the clamp works in physical pixels to pull the window into its monitor's
 * work area. Moving and resetting bypass that clamp. Hiding by the user is a flag in the engine,
 * written before the window itself is shown or hidden.
 */
#include "app/runtime/overlay_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/runtime/card_preview.hpp"
#include "app/runtime/window_math.hpp"
#include "base/files.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::Unit;
namespace wm = window_math;

constexpr const char* k_main = "main";
constexpr double k_overlay_width = 240;
constexpr double k_overlay_height = 680;

// A failed query, NaN, infinity, zero or a negative scale all become 1.0, so callers can multiply
// by the result and fit_overlay_height can divide by it.
double scale_or_one(const tavo_shell::Shell& shell) {
    auto scale = shell.scale_factor(k_main);
    return scale && std::isfinite(*scale) && *scale > 0 ? *scale : 1.0;
}

// Declared here because resize_and_clamp calls it before its definition; both unnamed namespace
// blocks in a source file are the same namespace.
void clamp_to_work_area(WindowContext& windows, std::optional<tavo_shell::PhysicalSize> asked_inner);

// The inner size set to width x height logical, then the clamp with that size, not the one the
// window may still read.
void resize_and_clamp(WindowContext& windows, double width, double height) {
    tavo_shell::Shell& shell = windows.shell;
    const double scale = scale_or_one(shell);
    (void)shell.set_inner_size(k_main, width, height, Unit::Logical);
    // The clamp compares physical pixels: at scale 1.5, a request for 240 x 680 is passed on as
    // 360 x 1020.
    clamp_to_work_area(
        windows, tavo_shell::PhysicalSize{wm::round_u32(width * scale), wm::round_u32(height * scale)});
}

void place_at_start_position(tavo_shell::Shell& shell) {
    (void)shell.set_outer_position(k_main, 24, 80, Unit::Logical);
}

std::int64_t unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps an unreadable layout file for a look instead of losing it; the next move writes anew.
void move_aside(const std::filesystem::path& file, const std::string& why) {
    // The time suffix keeps a file set aside earlier from being replaced, unless both moves fall
    // in the same millisecond.
    const std::filesystem::path aside = file.string() + fmt::format(".unreadable-{}", unix_ms_now());
    std::error_code failed;
    // The error_code overload reports a failed rename instead of throwing, so the start goes on
    // with the file still in place.
    std::filesystem::rename(file, aside, failed);
    if (failed) {
        fmt::print(stderr, "[layout] {} is unreadable ({}) and could not be moved aside: {}\n",
                   file.string(), why, failed.message());
    } else {
        fmt::print(stderr, "[layout] {} is unreadable ({}); moved aside as {}\n", file.string(), why,
                   aside.filename().string());
    }
}

}  // namespace

std::optional<OverlayLayout> load_overlay_layout(const WindowContext& windows) {
    auto text = tavo_base::read_file(windows.layout_file(), k_layout_file_limit);
    // A missing, unreadable or invalid file gives the same empty result here, and the file stays
    // where it is; moving it aside is left to restore_overlay_placement.
    if (!text) return std::nullopt;
    auto layout = parse_layout_file(*text);
    if (!layout || !is_valid_layout(*layout)) return std::nullopt;
    return *layout;
}

void save_overlay_layout(WindowContext& windows, const OverlayLayout& layout) {
    windows.layout_saver.submit(layout);
}

// More than 64 pixels of the width must overlap one monitor, and the top 38 rows must lie fully
// within its height. With a width of 240 on a 1920 x 1080 monitor at (0, 0), x may run from -175
// to 1855 and y from 0 to 1042. The layout's height plays no part, and the whole monitor counts,
// not its work area.
bool layout_on_some_monitor(const OverlayLayout& layout,
                            std::span<const tavo_shell::Monitor> monitors) {
    const std::int64_t width = wm::capped(layout.width);
    for (const auto& monitor : monitors) {
        const std::int64_t mx = monitor.position.x;
        const std::int64_t my = monitor.position.y;
        const std::int64_t mw = wm::capped(monitor.size.width);
        const std::int64_t mh = wm::capped(monitor.size.height);
        if (wm::add(layout.x, width) > wm::add(mx, 64) &&
            layout.x < wm::add(wm::add(mx, mw), -64) && layout.y >= my &&
            wm::add(layout.y, 38) <= wm::add(my, mh)) {
            return true;
        }
    }
    return false;
}

void restore_overlay_placement(WindowContext& windows) {
    tavo_shell::Shell& shell = windows.shell;
    const std::filesystem::path file = windows.layout_file();
    std::optional<OverlayLayout> layout;
    std::error_code missing;
    // With the error_code overload, a failed check counts as no file instead of throwing.
    if (std::filesystem::exists(file, missing)) {
        auto text = tavo_base::read_file(file, k_layout_file_limit);
        auto parsed = text ? parse_layout_file(*text) : tavo_base::Result<OverlayLayout>(text);
        // Text that cannot be read or parsed is moved aside. Text that parses but breaks the
        // bounds stays in place and leaves `layout` empty, which leads to the start position.
        if (!parsed) {
            move_aside(file, parsed.error());
        } else if (is_valid_layout(*parsed)) {
            layout = *parsed;
        }
    }
    // Checked only after the file was handled, so an unreadable file is moved aside even when
    // there is no window to place.
    if (!shell.has_window(k_main)) return;
    auto monitors = shell.available_monitors();
    if (!layout || !monitors || !layout_on_some_monitor(*layout, *monitors)) {
        place_at_start_position(shell);
        return;
    }
    std::uint32_t width = layout->width;
    if (auto scale = shell.scale_factor(k_main)) {
        // The saved width is physical, so the cap is scaled: 400 becomes 240 at scale 1 but stays
        // 400 at scale 2, where the cap is 480. Without a scale the width is restored uncapped;
        // the height has no cap here.
        width = std::min(width, wm::round_u32(*scale * k_overlay_width));
    }
    (void)shell.set_inner_size(k_main, width, layout->height, Unit::Physical);
    (void)shell.set_outer_position(k_main, layout->x, layout->y, Unit::Physical);
}

void clamp_main_window_to_work_area(WindowContext& windows) { clamp_to_work_area(windows, {}); }

namespace {

// The clamp; `asked_inner`, the inner size just asked for (physical), stands for the window's own
// size, which may not have changed yet.
void clamp_to_work_area(WindowContext& windows, std::optional<tavo_shell::PhysicalSize> asked_inner) {
    tavo_shell::Shell& shell = windows.shell;
    auto monitor = shell.current_monitor(k_main);
    // Either the query failed or the window is on no monitor; with no work area to compare with,
    // size and position stay as they are.
    if (!monitor || !*monitor) return;
    auto position = shell.outer_position(k_main);
    auto size = shell.outer_size(k_main);
    if (!position || !size) return;
    if (asked_inner) {
        // A window system may apply a resize later than it was asked (GTK does): the outer size
        // to keep inside is the one asked for with the frame around it.
        auto inner = shell.inner_size(k_main);
        if (!inner) return;
        // The frame is outer minus inner, taken as 0 when inner is not smaller because the
        // unsigned subtraction would wrap. For example, outer 256 x 719 around inner 240 x 680
        // gives 16 x 39, so asking for 410 x 660 is clamped as 426 x 699.
        const std::uint32_t frame_w = size->width > inner->width ? size->width - inner->width : 0;
        const std::uint32_t frame_h = size->height > inner->height ? size->height - inner->height : 0;
        size = tavo_shell::PhysicalSize{
            static_cast<std::uint32_t>(wm::add(wm::capped(asked_inner->width), frame_w)),
            static_cast<std::uint32_t>(wm::add(wm::capped(asked_inner->height), frame_h))};
    }
    const std::int64_t wx = (*monitor)->work_position.x;
    const std::int64_t wy = (*monitor)->work_position.y;
    const std::int64_t ww = wm::capped((*monitor)->work_size.width);
    const std::int64_t wh = wm::capped((*monitor)->work_size.height);
    // At least 1, so an oversized window in an empty work area is shrunk to 1 pixel and not to 0.
    const std::int64_t W = std::max<std::int64_t>(ww, 1);
    const std::int64_t H = std::max<std::int64_t>(wh, 1);
    const std::int64_t ow = size->width;
    const std::int64_t oh = size->height;
    const std::int64_t fit_w = std::min(W, ow);
    const std::int64_t fit_h = std::min(H, oh);
    // The furthest origin that still keeps the far edge inside: 1920 - 240 = 1680. Raising it to
    // at least wx keeps the lower bound of std::clamp from exceeding the upper one, which would be
    // undefined behaviour.
    const std::int64_t max_x = std::max<std::int64_t>(wm::add(wm::add(wx, ww), -fit_w), wx);
    const std::int64_t max_y = std::max<std::int64_t>(wm::add(wm::add(wy, wh), -fit_h), wy);
    const std::int64_t nx = std::clamp<std::int64_t>(position->x, wx, max_x);
    const std::int64_t ny = std::clamp<std::int64_t>(position->y, wy, max_y);
    // Size and position are set independently: a window that fits but sticks out is only moved,
    // and one already inside gets no call.
    if (ow > W || oh > H) {
        (void)shell.set_inner_size(k_main, static_cast<double>(fit_w), static_cast<double>(fit_h),
                                   Unit::Physical);
    }
    if (nx != position->x || ny != position->y) {
        (void)shell.set_outer_position(k_main, static_cast<double>(nx), static_cast<double>(ny),
                                       Unit::Physical);
    }
}

}  // namespace

// Touches the windows only. Callers acting on the user's choice write user_hidden themselves
// beforehand.
void set_panel_visible(WindowContext& windows, bool visible) {
    tavo_shell::Shell& shell = windows.shell;
    if (visible) {
        (void)shell.show(k_main);
    } else {
        hide_card_preview_window(windows);
        (void)shell.hide(k_main);
    }
    if (shell.has_window(k_main)) (void)shell.set_always_on_top(k_main, true);
}

void set_overlay_hidden(WindowContext& windows, bool hidden) {
    // The temporary guard from lock() ends with this statement, so the engine is not locked during
    // the window calls.
    windows.engine->lock()->user_hidden = hidden;
    set_panel_visible(windows, !hidden);
}

void move_overlay_by(WindowContext& windows, double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_main)) return;
    const double scale = scale_or_one(shell);
    // Each delta is scaled and rounded before it is added: at scale 1.5, (10, -5) moves the window
    // by (15, -8). The result is not clamped to the work area.
    const std::int32_t ddx = wm::round_i32(dx * scale);
    const std::int32_t ddy = wm::round_i32(dy * scale);
    auto position = shell.outer_position(k_main);
    if (!position) return;
    (void)shell.set_outer_position(k_main, wm::add(position->x, ddx), wm::add(position->y, ddy),
                                   Unit::Physical);
}

void set_overlay_compact(WindowContext& windows, bool compact) {
    // Done before the check for "main", so the preview is hidden even when the overlay is missing.
    if (compact) hide_card_preview_window(windows);
    if (!windows.shell.has_window(k_main)) return;
    resize_and_clamp(windows, k_overlay_width, compact ? 38 : k_overlay_height);
}

void set_draft_detail(WindowContext& windows, bool open) {
    if (!windows.shell.has_window(k_main)) return;
    // Closing the detail gives 262 x 118, not the full overlay size; that comes back with
    // set_overlay_compact(false) or a reset.
    resize_and_clamp(windows, open ? 410 : 262, open ? 660 : 118);
}

void fit_overlay_height(WindowContext& windows, double height) {
    if (!std::isfinite(height)) return;
    tavo_shell::Shell& shell = windows.shell;
    if (!shell.has_window(k_main)) return;
    const double scale = scale_or_one(shell);
    const auto inner = shell.inner_size(k_main);
    // The shell reports physical pixels while resize_and_clamp takes logical ones: 360 at scale
    // 1.5 goes in as 240, which keeps the current width.
    const double width = inner ? inner->width / scale : k_overlay_width;
    // Rounded first, then limited: 300.5 gives 301, 90 gives 112 and 1000 gives 760.
    const double fitted = std::clamp(std::round(height), 112.0, 760.0);
    resize_and_clamp(windows, width, fitted);
}

void reset_overlay_position(WindowContext& windows) {
    windows.layout_saver.remove_file();
    tavo_shell::Shell& shell = windows.shell;
    if (shell.has_window(k_main)) {
        (void)shell.set_inner_size(k_main, k_overlay_width, k_overlay_height, Unit::Logical);
        place_at_start_position(shell);
    }
    // Cleared before the window is shown, so flag and window agree; the engine's other flags keep
    // their values.
    windows.engine->lock()->user_hidden = false;
    set_panel_visible(windows, true);
}

}  // namespace tavo_overlay_lib
