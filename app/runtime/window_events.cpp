/*
 * Turns the user's tray choices and window events into changes of engine flags, window visibility
 * and saved layout. Tray items arrive by id and either run here or pass to the overlay helpers,
 * while window events reach the handlers through closures registered on the shell. The engine is
 * shared behind a lock, which is held just long enough to read or set its state and is released
 * before the shell is called.
 */
#include "app/runtime/window_events.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "app/runtime/overlay_window.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::CloseResponse;
using tavo_shell::WindowEventKind;

// Leaves without any effect while a live game or a draft is active, so a retained build cannot
// replace live data. Otherwise the summary and status are taken under one lock, so both describe
// the same engine state.
void show_draft_build(WindowContext& windows) {
    std::optional<nlohmann::json> summary;
    nlohmann::json status;
    {
        auto engine = windows.engine->lock();
        if (engine->live_game_active() || engine->activity == "draft") return;
        summary = engine->show_retained_draft_build();
        status = engine->draft_status(false);
    }
    tavo_shell::Shell& shell = windows.shell;
    // Without a retained build the page still gets the event, with a JSON null as its payload.
    shell.emit("draft-summary-update", summary ? std::move(*summary) : nlohmann::json(nullptr));
    shell.emit("activity-update", "draft-summary");
    shell.emit("draft-status-update", std::move(status));
    set_panel_visible(windows, true);
}

}  // namespace

void on_tray_menu_event(WindowContext& windows, const std::string& item) {
    if (item == "show" || item == "hide") {
        const bool show = item == "show";
        {
            auto engine = windows.engine->lock();
            // The two flags are written as opposites under one lock, so no other lock holder sees
            // them half changed.
            engine->user_hidden = !show;
            engine->force_show = show;
        }
        set_panel_visible(windows, show);
    } else if (item == "dashboard") {
        set_panel_visible(windows, false);
        // The overlay is hidden even when no dashboard window exists; show and focus are then
        // skipped.
        if (windows.shell.has_window("dashboard")) {
            (void)windows.shell.show("dashboard");
            (void)windows.shell.focus("dashboard");
        }
    } else if (item == "draft-build") {
        show_draft_build(windows);
    } else if (item == "reset-position") {
        reset_overlay_position(windows);
    }
}

CloseResponse on_dashboard_window_event(WindowContext& windows,
                                        const tavo_shell::WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return CloseResponse::Allow;
    (void)windows.shell.hide("dashboard");
    return CloseResponse::Prevent;
}

CloseResponse on_main_window_event(WindowContext& windows, const tavo_shell::WindowEvent& event) {
    tavo_shell::Shell& shell = windows.shell;
    if (event.kind == WindowEventKind::Resized) {
        // A resize event is used for its size alone, so the position is asked of the shell; if
        // that fails, nothing is saved.
        if (auto position = shell.outer_position("main")) {
            save_overlay_layout(windows, {position->x, position->y, event.size.width,
                                          event.size.height});
        }
    } else if (event.kind == WindowEventKind::Moved) {
        if (auto size = shell.inner_size("main")) {
            save_overlay_layout(windows,
                                {event.position.x, event.position.y, size->width, size->height});
        }
    }
    return CloseResponse::Allow;
}

void attach_dashboard_handler(const std::shared_ptr<WindowContext>& windows) {
    // The closure holds a weak pointer because the context refers to the shell that keeps the
    // closure. Once the context is gone, a dashboard close is still prevented.
    windows->shell.on_window_event(
        "dashboard", [weak = std::weak_ptr(windows)](const tavo_shell::WindowEvent& event) {
            auto context = weak.lock();
            return context ? on_dashboard_window_event(*context, event) : CloseResponse::Prevent;
        });
}

void attach_main_handler(const std::shared_ptr<WindowContext>& windows) {
    windows->shell.on_window_event(
        "main", [weak = std::weak_ptr(windows)](const tavo_shell::WindowEvent& event) {
            auto context = weak.lock();
            return context ? on_main_window_event(*context, event) : CloseResponse::Allow;
        });
}

}  // namespace tavo_overlay_lib
