// SPDX-License-Identifier: MIT
// Windows of the GTK shell: creation from a window record, placement, queries and monitors.
// GTK 3 works in logical pixels; the shell's queries answer physical pixels (logical x scale).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/shell/gtk_window_entry.hpp"

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;

// Rounds a length or coordinate to whole logical pixels for GTK calls; the two physical_ helpers
// below do the same for the answers of the queries. The clamp comes before the cast because
// converting an out-of-range double to int is undefined.
int logical_int(double value) {
    double rounded = std::round(value);
    return static_cast<int>(std::clamp(rounded, -1e9, 1e9));
}

// Signed, since positions left of or above the desktop's origin are negative: -10.5 rounds away
// from zero to -11.
std::int32_t physical_i32(double value) {
    double rounded = std::round(value);
    return static_cast<std::int32_t>(std::clamp(rounded,
                                                double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// For sizes only: a negative value becomes 0 instead of wrapping to a huge unsigned number.
std::uint32_t physical_u32(double value) {
    return static_cast<std::uint32_t>(
        std::clamp(std::round(value), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

// GDK reports both rectangles in logical pixels, so each is multiplied by this monitor's own
// scale: a 1920x1080 geometry at scale 2 is answered as 3840x2160. The work area is the geometry
// less panels and docks.
Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    double scale = gdk_monitor_get_scale_factor(monitor);
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model, and building a std::string from null is undefined.
    m.name = model ? model : "";
    m.position = {physical_i32(geometry.x * scale), physical_i32(geometry.y * scale)};
    m.size = {physical_u32(geometry.width * scale), physical_u32(geometry.height * scale)};
    m.work_position = {physical_i32(work.x * scale), physical_i32(work.y * scale)};
    m.work_size = {physical_u32(work.width * scale), physical_u32(work.height * scale)};
    m.scale_factor = scale;
    return m;
}

// Never below 1, so the setters can divide by it. It is returned as a double, which keeps those
// divisions fractional until logical_int rounds them.
double scale_of(const GtkShell::WindowEntry& entry) {
    return std::max(1, gtk_widget_get_scale_factor(entry.window.get()));
}

// Sends the minimum and maximum to GTK together, because each call replaces the hints set before.
// The minimum comes from the entry's current values, which set_inner_size may lower, while the
// maximum comes from the configuration. With no limit at all the mask is 0, which lifts earlier
// hints.
void apply_size_hints(GtkShell::WindowEntry& entry) {
    GdkGeometry geometry{};
    int hints = 0;
    if (entry.min_width > 0 || entry.min_height > 0) {
        geometry.min_width = logical_int(entry.min_width);
        geometry.min_height = logical_int(entry.min_height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (entry.config.max_width || entry.config.max_height) {
        // GTK takes both axes of the maximum at once, so an axis without a limit gets a very large
        // one: only max_width 800 gives 800x32767.
        geometry.max_width = logical_int(entry.config.max_width.value_or(32767));
        geometry.max_height = logical_int(entry.config.max_height.value_or(32767));
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(entry.window.get()), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
}

// Runs from create_window before the window is shown, so these settings hold from its first
// appearance.
void apply_flags(GtkWindow* window, const WindowConfig& c) {
    gtk_window_set_title(window, c.title.c_str());
    gtk_window_set_default_size(window, logical_int(c.width), logical_int(c.height));
    gtk_window_set_resizable(window, c.resizable);
    gtk_window_set_decorated(window, c.decorations);
    gtk_window_set_deletable(window, c.closable);
    gtk_window_set_keep_above(window, c.always_on_top);
    gtk_window_set_keep_below(window, c.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
    gtk_window_set_accept_focus(window, c.focusable);
    // A window that may not take focus must not ask for it when it is mapped, whatever `focus`
    // says.
    gtk_window_set_focus_on_map(window, c.focus && c.focusable);
    if (c.visible_on_all_workspaces) gtk_window_stick(window);
    if (c.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        // The visual has to be chosen before the window is realized. Without an alpha visual the
        // window keeps its default one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        }
        // Keeps GTK from painting the theme's background, which would cover the transparent parts.
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
    // Centering wins over a configured position, and a position counts only when both x and y are
    // given; otherwise the window manager places the window.
    if (c.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (c.x && c.y) {
        gtk_window_move(window, logical_int(*c.x), logical_int(*c.y));
    }
    if (c.maximized) gtk_window_maximize(window);
    if (c.fullscreen) gtk_window_fullscreen(window);
}

// Returning TRUE stops GTK from destroying the window, FALSE lets the close go on to "destroy".
// Without a handler nobody can object, so the window closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<GtkShell::WindowEntry*>(data);
    if (!entry->handler) return FALSE;
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    return entry->handler(event) == CloseResponse::Prevent;
}

// Serves both focus signals and tells them apart by `in`. It returns FALSE so that GTK's own focus
// handling still runs.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* entry = static_cast<GtkShell::WindowEntry*>(data);
    if (entry->handler) {
        WindowEvent event;
        event.kind = focus->in ? WindowEventKind::Focused : WindowEventKind::Unfocused;
        entry->handler(event);
    }
    return FALSE;
}

}  // namespace

// Adapts GTK's C callbacks to members of the shell. The user data is the entry, whose `shell`
// pointer create_window fills in before it connects any signal.
struct GtkWindowCallbacks {
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->shell->window_configured(*entry);
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->shell->window_destroyed(*entry);
    }
};

// The map owns the entry, so the pointer is good only while the label stays registered;
// window_destroyed takes it out.
GtkShell::WindowEntry* GtkShell::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// Used by the queries, which have no answer without a window and so fail. The setters call find
// instead and treat an unknown label as success with nothing done.
Result<const GtkShell::WindowEntry*> GtkShell::require(std::string_view label) const {
    const WindowEntry* entry = find(label);
    if (!entry) return fail(fmt::format("window {} not found", label));
    return entry;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
    const WindowEntry* entry = find(label);
    return entry ? entry->view.get() : nullptr;
}

// Stops at the first window that fails; windows created before it stay open.
Result<void> GtkShell::create_configured_windows() {
    for (const auto& window : m_app.core.config.windows) {
        if (window.create) TAVO_TRY(create_window(window));
    }
    return {};
}

// Builds the entry completely, connects the signals, starts the load and registers the label last.
// Events that arrive before that still work, because the callbacks get the entry itself and look
// up no label.
Result<void> GtkShell::create_window(const WindowConfig& config) {
    // A taken label must be refused here: the emplace at the end would keep the old entry and drop
    // the new one, while the signals of the new window still pointed at it.
    if (config.label.empty() || find(config.label)) {
        return fail(fmt::format("create window: the label `{}` is empty or taken", config.label));
    }
    // On the heap, so its address, which the signals hold as user data, stays the same when the
    // pointer moves into the map.
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = config.label;
    entry->config = config;
    // The minimum in force starts as the configured one; set_inner_size may lower it later, while
    // the copy in `config` stays as the reference.
    entry->min_width = config.min_width.value_or(0);
    entry->min_height = config.min_height.value_or(0);
    // GTK holds a toplevel until it is destroyed; we keep a reference of our own beside it.
    entry->window = GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(entry->window.get());
    apply_flags(window, config);
    apply_size_hints(*entry);
    // The view is born floating: we sink it, and the window takes its own reference on adding.
    entry->view = GObjectPtr<WebKitWebView>::ref_sink(create_view(*entry));
    // GTK sizes a non-resizable window by what its content requests, not by the default size, so
    // the view has to ask for the configured size.
    if (!config.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(entry->view.get()), logical_int(config.width),
                                    logical_int(config.height));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view.get()));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), entry.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), entry.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(GtkWindowCallbacks::on_configure),
                     entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(GtkWindowCallbacks::on_destroy), entry.get());
    // The configured url is a path below the page origin and is joined with a slash, so it should
    // not start with one.
    std::string url = fmt::format("{}/{}", k_page_origin, config.url);
    webkit_web_view_load_uri(entry->view.get(), url.c_str());
    // Showing a window does not show its children. The view is shown even when the window starts
    // hidden, so a later show() needs to touch only the window.
    gtk_widget_show(GTK_WIDGET(entry->view.get()));
    if (config.visible) gtk_widget_show(entry->window.get());
    m_windows.emplace(config.label, std::move(entry));
    return {};
}

// Turns GTK's single configure event into separate Resized and Moved events by comparing with the
// last known values. The comparison is in physical pixels, so 800x600 logical going from scale 1
// to 2 counts as a resize to 1600x1200.
void GtkShell::window_configured(WindowEntry& entry) {
    double scale = scale_of(entry);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(entry.window.get()), &x, &y);
    gtk_window_get_size(GTK_WINDOW(entry.window.get()), &w, &h);
    GdkWindow* gdk = gtk_widget_get_window(entry.window.get());
    // Once the window is realized, the size of its GDK window replaces the one GTK reported.
    if (gdk) {
        w = gdk_window_get_width(gdk);
        h = gdk_window_get_height(gdk);
    }
    PhysicalPosition position{physical_i32(x * scale), physical_i32(y * scale)};
    PhysicalSize size{physical_u32(w * scale), physical_u32(h * scale)};
    // Before the first event both last values are empty, and an empty optional differs from any
    // value, so the first event counts as moved and resized.
    bool moved = entry.last_position != position;
    bool resized = entry.last_size != size;
    // Stored before the handler runs and also without one. A handler attached later therefore
    // hears of the next change, not of the current geometry.
    entry.last_position = position;
    entry.last_size = size;
    if (!entry.handler) return;
    if (resized) {
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.size = size;
        entry.handler(event);
    }
    if (moved) {
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        entry.handler(event);
    }
}

void GtkShell::window_destroyed(WindowEntry& entry) {
    // Closed by the user: the label is free again; the entry goes in a later iteration.
    std::string label = entry.label;
    // Handlers are matched by their user data, the entry. They go first, so that no signal reaches
    // the entry after it has left the map.
    g_signal_handlers_disconnect_by_data(entry.manager.get(), &entry);
    g_signal_handlers_disconnect_by_data(entry.view.get(), &entry);
    g_signal_handlers_disconnect_by_data(entry.window.get(), &entry);
    auto it = m_windows.find(label);
    // Not registered means the window went away before create_window finished, so there is no map
    // entry to release.
    if (it == m_windows.end()) return;
    // Shared rather than unique, because a lambda that captures a unique_ptr cannot be copied into
    // a std::function.
    auto owned = std::shared_ptr<WindowEntry>(std::move(it->second));
    m_windows.erase(it);
    page_replaced(label);
    // The job does nothing; its capture keeps the entry alive until the job is dropped. Code still
    // on the stack, such as window_configured between its two handler calls, can go on using the
    // entry.
    post_to_main([owned] {});
}

bool GtkShell::has_window(std::string_view label) const {
    return find(label) != nullptr;
}

// Returns copies, so a caller may open or close windows while walking the list.
std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, entry] : m_windows) out.push_back(label);
    return out;
}

Result<void> GtkShell::show(std::string_view label) {
    if (WindowEntry* e = find(label)) gtk_widget_show(e->window.get());
    return {};
}

Result<void> GtkShell::hide(std::string_view label) {
    if (WindowEntry* e = find(label)) gtk_widget_hide(e->window.get());
    return {};
}

Result<void> GtkShell::focus(std::string_view label) {
    if (WindowEntry* e = find(label)) gtk_window_present(GTK_WINDOW(e->window.get()));
    return {};
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool on_top) {
    if (WindowEntry* e = find(label)) {
        gtk_window_set_keep_above(GTK_WINDOW(e->window.get()), on_top);
    }
    return {};
}

// Resizes the content area, in logical or physical pixels. The order matters: the minimum is
// adjusted first, because GTK holds a resize to the hints in force.
Result<void> GtkShell::set_inner_size(std::string_view label, double width, double height,
                                      Unit unit) {
    WindowEntry* e = find(label);
    if (!e) return {};
    // Clamping does not catch a NaN, so non-finite values must be refused before logical_int casts
    // them.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
        return fail(fmt::format("resize window {}: invalid size {}x{}", label, width, height));
    }
    double scale = unit == Unit::Physical ? scale_of(*e) : 1;
    // A tiny size may round to 0, but GTK needs at least 1. At scale 2, 1001 physical pixels
    // become 500.5 and round to 501.
    int w = std::max(1, logical_int(width / scale));
    int h = std::max(1, logical_int(height / scale));
    // The overlay's compact and fitted sizes are below its configured minimum: lower it first,
    // only as far as this size needs, and back to the configured one once a size allows it, so
    // the user still cannot shrink the full-size overlay below it.
    double min_width = std::min<double>(e->config.min_width.value_or(0), w);
    // With a configured minimum of 400x300, a request for 200x500 leaves 200x300 in force, and a
    // later 800x600 restores 400x300.
    double min_height = std::min<double>(e->config.min_height.value_or(0), h);
    if (min_width != e->min_width || min_height != e->min_height) {
        e->min_width = min_width;
        e->min_height = min_height;
        apply_size_hints(*e);
    }
    // A non-resizable window follows the view's size request, so the request set at creation has
    // to change along with it.
    if (!e->config.resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view.get()), w, h);
    gtk_window_resize(GTK_WINDOW(e->window.get()), w, h);
    return {};
}

// Negative coordinates are valid, for example on a monitor left of the main one; only non-finite
// ones are refused.
Result<void> GtkShell::set_outer_position(std::string_view label, double x, double y, Unit unit) {
    WindowEntry* e = find(label);
    if (!e) return {};
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return fail(fmt::format("move window {}: invalid position {},{}", label, x, y));
    }
    double scale = unit == Unit::Physical ? scale_of(*e) : 1;
    gtk_window_move(GTK_WINDOW(e->window.get()), logical_int(x / scale), logical_int(y / scale));
    return {};
}

Result<PhysicalSize> GtkShell::inner_size(std::string_view label) const {
    const WindowEntry* e = TAVO_TRY(require(label));
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(e->window.get()), &w, &h);
    double scale = scale_of(*e);
    return PhysicalSize{physical_u32(w * scale), physical_u32(h * scale)};
}

// Includes the frame drawn by the window manager. Before the window is realized there is no frame
// to measure, so the inner size is answered.
Result<PhysicalSize> GtkShell::outer_size(std::string_view label) const {
    const WindowEntry* e = TAVO_TRY(require(label));
    GdkWindow* gdk = gtk_widget_get_window(e->window.get());
    if (!gdk) return inner_size(label);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    double scale = scale_of(*e);
    return PhysicalSize{physical_u32(frame.width * scale), physical_u32(frame.height * scale)};
}

// The corner of the window including its frame, which is also the point set_outer_position moves.
Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) const {
    const WindowEntry* e = TAVO_TRY(require(label));
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(e->window.get()), &x, &y);
    double scale = scale_of(*e);
    return PhysicalPosition{physical_i32(x * scale), physical_i32(y * scale)};
}

// The corner of the content. With the outer corner at y 100 and a title bar 30 logical pixels
// high, scale 2 gives 260 here and 200 from outer_position.
Result<PhysicalPosition> GtkShell::inner_position(std::string_view label) const {
    const WindowEntry* e = TAVO_TRY(require(label));
    GdkWindow* gdk = gtk_widget_get_window(e->window.get());
    if (!gdk) return outer_position(label);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    double scale = scale_of(*e);
    return PhysicalPosition{physical_i32(x * scale), physical_i32(y * scale)};
}

Result<double> GtkShell::scale_factor(std::string_view label) const {
    return scale_of(*TAVO_TRY(require(label)));
}

// Tells whether the widget is set to be shown; a minimized or covered window still counts as
// visible.
Result<bool> GtkShell::is_visible(std::string_view label) const {
    return gtk_widget_get_visible(TAVO_TRY(require(label))->window.get()) != FALSE;
}

Result<std::string> GtkShell::title(std::string_view label) const {
    const char* t = gtk_window_get_title(GTK_WINDOW(TAVO_TRY(require(label))->window.get()));
    return std::string(t ? t : "");
}

// An unknown label is an error, while a window for which GDK names no monitor gives an empty
// optional.
Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) const {
    const WindowEntry* e = TAVO_TRY(require(label));
    GdkDisplay* display = gtk_widget_get_display(e->window.get());
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(e->window.get())) {
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(e->window.get()), &x, &y);
        // GDK expects logical coordinates here, so the position is passed on unscaled.
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
}

// A desktop need not name a primary monitor; that, like a missing display, is an empty answer and
// not an error.
Result<std::optional<Monitor>> GtkShell::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
}

Result<std::vector<Monitor>> GtkShell::available_monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
    }
    return out;
}

Result<void> GtkShell::set_pointer_passthrough(std::string_view label, bool passthrough) {
    WindowEntry* e = find(label);
    if (!e) return {};
    // An empty input shape lets every pointer event through; no shape gives the whole window
    // back. GTK keeps the shape and applies it again whenever the window is realized.
    if (passthrough) {
        cairo_region_t* empty = cairo_region_create();
        // GTK keeps a copy of the region, so ours is freed right after the call.
        gtk_widget_input_shape_combine_region(e->window.get(), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(e->window.get(), nullptr);
    }
    return {};
}

bool GtkShell::is_composited() const {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen) != FALSE;
}

// Each window has one handler, so a new one replaces the old. For an unknown label the handler is
// dropped; call this after create_window.
void GtkShell::on_window_event(std::string_view label, WindowEventHandler handler) {
    if (WindowEntry* e = find(label)) e->handler = std::move(handler);
}

}  // namespace tavo_shell
