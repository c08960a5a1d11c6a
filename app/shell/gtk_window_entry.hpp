#pragma once
// One window of the GTK shell with its web view (private to the GTK shell's sources).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/gtk_shell.hpp"

namespace tavo_shell {

struct GtkShell::WindowEntry {
    GtkShell* shell = nullptr;
    std::string label;
    WindowConfig config;
    // Our own references: both stay valid until the entry goes, also after the window was
    // destroyed (closing it destroys it and its view at once).
    GObjectPtr<GtkWidget> window;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> manager;
    WindowEventHandler handler;
    std::optional<PhysicalPosition> last_position;
    std::optional<PhysicalSize> last_size;
    double min_width = 0;
    double min_height = 0;
    // Ends of the page process within the current minute (reloads stop after a few).
    std::int64_t crash_period_start_us = 0;
    int crashes_in_period = 0;
};

}  // namespace tavo_shell
