// SPDX-License-Identifier: MIT
#include "app/shell/tray.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>

#include "app/shell/gobject_ptr.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

// The few entry points of the indicator library we use (same ABI in both libraries).
struct IndicatorApi {
    // Doubles as the success flag: a null handle makes indicator_api answer null, whether no
    // library opened or a needed symbol was absent.
    void* handle = nullptr;
    GObject* (*indicator_new)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(GObject*, int status) = nullptr;
    void (*set_menu)(GObject*, GtkMenu*) = nullptr;
    void (*set_icon_theme_path)(GObject*, const char*) = nullptr;
    // May stay null: a library without this symbol is still accepted, so test it before calling.
    void (*set_title)(GObject*, const char*) = nullptr;
};

// These mirror the library's enum values, since its header is not included and the calls go
// through plain int parameters.
constexpr int k_category_application_status = 0;
constexpr int k_status_active = 1;

// Opened once per process and kept: the library registers GTypes that cannot be unloaded.
const IndicatorApi* indicator_api() {
    // A function-local static is initialised once even with several threads, so the lookup result,
    // including a failure, holds for the rest of the process.
    static const IndicatorApi api = [] {
        IndicatorApi a;
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
            // RTLD_NOW makes unresolved functions fail here rather than at a first call later;
            // RTLD_LOCAL keeps the library's symbols out of global lookup.
            a.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (a.handle) break;
        }
        if (!a.handle) return a;
        a.indicator_new =
            reinterpret_cast<decltype(a.indicator_new)>(dlsym(a.handle, "app_indicator_new"));
        a.set_status =
            reinterpret_cast<decltype(a.set_status)>(dlsym(a.handle, "app_indicator_set_status"));
        a.set_menu =
            reinterpret_cast<decltype(a.set_menu)>(dlsym(a.handle, "app_indicator_set_menu"));
        a.set_icon_theme_path = reinterpret_cast<decltype(a.set_icon_theme_path)>(
            dlsym(a.handle, "app_indicator_set_icon_theme_path"));
        a.set_title =
            reinterpret_cast<decltype(a.set_title)>(dlsym(a.handle, "app_indicator_set_title"));
        // A library lacking one of these four is treated as not installed, so callers holding a
        // non-null api can call them untested.
        if (!a.indicator_new || !a.set_status || !a.set_menu || !a.set_icon_theme_path) {
            a.handle = nullptr;
        }
        return a;
    }();
    return api.handle ? &api : nullptr;
}

// The indicator library talks to the tray host over the session bus; without a bus it would only
// print warnings.
bool has_session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus) return false;
    // g_bus_get_sync handed over a reference to the shared connection; only its existence
    // mattered, so it is given back.
    g_object_unref(bus);
    return true;
}

// The indicator takes icons by name from a theme folder; the icon is written into a private one.
tavo_base::Result<std::filesystem::path> write_icon(const TrayConfig& config) {
    // The process id keeps two running instances apart: process 4242 gets a folder named
    // tavo-tray-4242, which ~Impl can remove without touching the other's icon.
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) /
                                fmt::format("tavo-tray-{}", static_cast<long>(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return tavo_base::fail(fmt::format("create {}: {}", dir.string(), ec.message()));
    }
    // The file name without .png must equal the icon_name built in Tray::create, or the theme
    // lookup will not find the icon.
    TAVO_TRY(tavo_base::write_atomic(dir / fmt::format("tavo-tray-{}.png", config.id),
                                     config.icon_png, 0600));
    return dir;
}

}  // namespace

// Menu handlers hold a raw pointer to this object, so it must keep its address; moving the owning
// unique_ptr does not relocate it.
struct Tray::Impl {
    TrayConfig config;
    GObjectPtr<GObject> indicator;
    GObjectPtr<GtkMenu> menu;
    std::filesystem::path icon_dir;

    ~Impl() {
        // The menu's own popup window holds it too: destroying it releases the items and their
        // handlers, which point at this object.
        if (menu) gtk_widget_destroy(GTK_WIDGET(menu.get()));
        std::error_code ec;
        // The path is empty when create failed before the icon was written. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        if (!icon_dir.empty()) std::filesystem::remove_all(icon_dir, ec);
    }
};

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

tavo_base::Result<std::unique_ptr<Tray>> Tray::create(TrayConfig config) {
    const IndicatorApi* api = indicator_api();
    if (!api || !has_session_bus()) {
        return std::unique_ptr<Tray>();
    }
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->icon_dir = TAVO_TRY(write_icon(impl->config));
    // A new GTK menu starts with a floating reference; sinking it gives Impl real ownership.
    impl->menu = GObjectPtr<GtkMenu>::ref_sink(GTK_MENU(gtk_menu_new()));
    for (const auto& item : impl->config.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        // The item carries its own copy of the id, which g_free releases together with the widget.
        g_object_set_data_full(G_OBJECT(widget), "tavo-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(w), "tavo-item-id"));
                             if (self->config.on_item && id) self->config.on_item(id);
                         }),
                         impl.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu.get()), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(impl->menu.get()));
    std::string icon_name = fmt::format("tavo-tray-{}", impl->config.id);
    impl->indicator = GObjectPtr<GObject>::adopt(api->indicator_new(
        impl->config.id.c_str(), icon_name.c_str(), k_category_application_status));
    // Returning here destroys impl, which also takes down the menu and the icon folder.
    if (!impl->indicator) {
        return std::unique_ptr<Tray>();
    }
    // The icon folder and menu are set before the status turns active, so the icon name can be
    // resolved by the time the indicator is shown.
    api->set_icon_theme_path(impl->indicator.get(), impl->icon_dir.c_str());
    if (api->set_title) api->set_title(impl->indicator.get(), impl->config.tooltip.c_str());
    api->set_menu(impl->indicator.get(), impl->menu.get());
    api->set_status(impl->indicator.get(), k_status_active);
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace tavo_shell
