#pragma once
// The shell over GTK 3 and WebKitGTK 4.1 (X11 backend).
//
// Every window holds one web view bearing the window's label, with its own user content manager
// (so a command's sender is known) on one shared web context (one origin, one local storage).
// Pages come from the "tavo" scheme; navigation elsewhere, new windows and dropped files are
// refused, except that an https link the dashboard opens in a new window goes to the browser.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/app_context.hpp"
#include "app/shell/gobject_ptr.hpp"
#include "app/shell/shell.hpp"
#include "base/result.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace tavo_shell {

class Tray;

struct GtkShellOptions {
    bool ephemeral_storage = false;      // tests: no local storage on disk
    bool block_remote_requests = false;  // tests: a content-blocker rule refuses every http(s) load
    bool debug = false;                  // developer tools and page console on stdout
    // Opens an https address the dashboard asked to open in a new window; unset: the desktop's
    // default browser. Tests record the address instead.
    std::function<void(const std::string& uri)> open_in_browser;
};

class GtkShell final : public Shell {
  public:
    // Initialises GTK on X11; fails when no display can be opened. `argc`/`argv` go to GTK.
    static tavo_base::Result<std::unique_ptr<GtkShell>> create(const AppContext& context,
                                                               GtkShellOptions options = {},
                                                               int* argc = nullptr,
                                                               char*** argv = nullptr);
    ~GtkShell() override;

    // Creates the configuration's windows marked `create`.
    tavo_base::Result<void> create_configured_windows();
    // Runs the main loop until `exit`; answers the exit status.
    int run();

    tavo_base::Result<void> create_window(const WindowConfig& config) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    tavo_base::Result<void> show(std::string_view label) override;
    tavo_base::Result<void> hide(std::string_view label) override;
    tavo_base::Result<void> focus(std::string_view label) override;
    tavo_base::Result<void> set_always_on_top(std::string_view label, bool on_top) override;
    tavo_base::Result<void> set_inner_size(std::string_view label, double width, double height,
                                           Unit unit) override;
    tavo_base::Result<void> set_outer_position(std::string_view label, double x, double y,
                                               Unit unit) override;
    tavo_base::Result<PhysicalSize> inner_size(std::string_view label) const override;
    tavo_base::Result<PhysicalSize> outer_size(std::string_view label) const override;
    tavo_base::Result<PhysicalPosition> inner_position(std::string_view label) const override;
    tavo_base::Result<PhysicalPosition> outer_position(std::string_view label) const override;
    tavo_base::Result<double> scale_factor(std::string_view label) const override;
    tavo_base::Result<bool> is_visible(std::string_view label) const override;
    tavo_base::Result<std::string> title(std::string_view label) const override;
    tavo_base::Result<std::optional<Monitor>> current_monitor(
        std::string_view label) const override;
    tavo_base::Result<std::optional<Monitor>> primary_monitor() const override;
    tavo_base::Result<std::vector<Monitor>> available_monitors() const override;
    tavo_base::Result<void> eval(std::string_view label, std::string script) override;
    tavo_base::Result<void> set_pointer_passthrough(std::string_view label,
                                                    bool passthrough) override;
    bool is_composited() const override;
    void on_window_event(std::string_view label, WindowEventHandler handler) override;
    tavo_base::Result<void> set_tray(TrayConfig tray) override;
    void exit(int status) override;
    FilePick pick_file(const OpenFileDialog& dialog) override;  // gtk_file_dialog.cpp

    // The web view of a window, or null (tests: reload, screenshots).
    WebKitWebView* web_view(std::string_view label) const;

    struct WindowEntry;  // one window with its view; defined in gtk_window.cpp
    // Open-file dialogs still waiting for the user; defined in gtk_file_dialog.cpp.
    struct PendingPick;
    struct FileDialogs;

    // Shut-down (main thread): every open-file dialog still shown is closed and its caller
    // answered "the file dialog was closed with the application"; later picks fail at once.
    // `exit`, the end of `run` and the destructor do it.
    void close_file_dialogs();
    static std::shared_ptr<FileDialogs> make_file_dialogs();

  private:
    GtkShell(const AppContext& context, GtkShellOptions options);
    tavo_base::Result<void> init_web_context();
    tavo_base::Result<void> compile_request_blocker();
    WindowEntry* find(std::string_view label) const;
    tavo_base::Result<const WindowEntry*> require(std::string_view label) const;

    // Page side.
    WebKitWebView* create_view(WindowEntry& entry);
    void receive_message(WindowEntry& entry, void* value, void* reply);
    // Answers the page's reply `id` once (main thread); an unknown one was answered already.
    void settle_reply(std::uint64_t id, const Answer& answer);
    // At the end: every reply still open is answered "the command was abandoned".
    void abandon_replies();
    void window_configured(WindowEntry& entry);
    void window_destroyed(WindowEntry& entry);
    void open_in_browser(const std::string& uri);

    friend struct GtkShellCallbacks;
    friend struct GtkWindowCallbacks;

    const AppContext& m_app;
    GtkShellOptions m_options;
    GObjectPtr<WebKitWebContext> m_web_context;
    // A boxed type with its own reference count, not a GObject.
    struct ContentFilterUnref {
        void operator()(WebKitUserContentFilter* filter) const;
    };
    std::unique_ptr<WebKitUserContentFilter, ContentFilterUnref> m_request_blocker;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> m_windows;
    // Replies of commands still running, by number; main thread only.
    class PendingReply;
    std::map<std::uint64_t, PendingReply> m_replies;
    std::uint64_t m_last_reply_id = 0;
    std::unique_ptr<Tray> m_tray;
    std::shared_ptr<FileDialogs> m_dialogs;
    void* m_loop = nullptr;  // GMainLoop* while run() runs
    std::optional<int> m_exit_status;
};

}  // namespace tavo_shell
