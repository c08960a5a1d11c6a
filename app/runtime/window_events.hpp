#pragma once
// The user's direct controls besides the pages: the tray menu's items, the dashboard's close
// (a hide, so its page keeps its state) and the overlay's moves and resizes (saved as its layout).

#include <string>

#include "app/runtime/window_context.hpp"

namespace tavo_overlay_lib {

// Carries out the tray items "show", "hide", "dashboard", "draft-build" and "reset-position";
// "quit" and unknown ids are left to the caller (quit ends the process) and do nothing here.
void on_tray_menu_event(WindowContext& windows, const std::string& item);

// A close request of "dashboard" hides it instead.
tavo_shell::CloseResponse on_dashboard_window_event(WindowContext& windows,
                                                    const tavo_shell::WindowEvent& event);
// A move or resize of "main" hands the window's rectangle to the layout writer.
tavo_shell::CloseResponse on_main_window_event(WindowContext& windows,
                                               const tavo_shell::WindowEvent& event);

// Attach the handlers above to their windows, which hold the context weakly.
void attach_dashboard_handler(const std::shared_ptr<WindowContext>& windows);
void attach_main_handler(const std::shared_ptr<WindowContext>& windows);

}  // namespace tavo_overlay_lib
