#pragma once
// The desktop shell as the application sees it: windows by label with one web view each, the
// page bridge (commands, plugins, permission check), events to listening windows, the tray,
// managed shared state and posting to the main thread.
//
// Window operations run on the main thread. An operation on a label that has no window does
// nothing and succeeds; a query on it fails with "window {label} not found".
// Sizes and positions of queries are physical pixels; setters take a `Unit`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/bridge_message.hpp"
#include "app/shell/command_registry.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/file_dialog.hpp"
#include "app/shell/permissions.hpp"
#include "app/shell/state_store.hpp"

namespace tavo_shell {

enum class Unit { Logical, Physical };

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Focused, Unfocused };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    PhysicalPosition position;  // Moved: the new outer position
    PhysicalSize size;          // Resized: the new inner size
};

enum class CloseResponse { Allow, Prevent };
using WindowEventHandler = std::function<CloseResponse(const WindowEvent&)>;

struct TrayItem {
    std::string id;
    std::string label;
};

struct TrayConfig {
    std::string id;
    std::string icon_png;  // PNG bytes
    std::string tooltip;
    std::vector<TrayItem> items;
    std::function<void(const std::string& item_id)> on_item;  // main thread
};

// What the shell knows of the application: identity, version and the permission table.
struct CoreContext {
    AppConfig config;
    PackageInfo package;
    PermissionTable permissions;
};
// Builds the configuration, the package information (parsing the version) and the table.
tavo_base::Result<CoreContext> build_core_context();

// Who sent a command.
struct Caller {
    std::string window_label;
    std::string webview_label;
    PageOrigin origin;
};

class Shell {
public:
    // How jobs reach the main thread: callable from any thread, and still safe to call once the
    // shell is gone (answers of commands still running then are dropped).
    using MainPoster = std::function<void(std::function<void()>)>;

    Shell(const CoreContext& context, MainPoster poster);
    virtual ~Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // ---- Windows ----
    virtual tavo_base::Result<void> create_window(const WindowConfig& config) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual tavo_base::Result<void> show(std::string_view label) = 0;
    virtual tavo_base::Result<void> hide(std::string_view label) = 0;
    virtual tavo_base::Result<void> focus(std::string_view label) = 0;
    virtual tavo_base::Result<void> set_always_on_top(std::string_view label, bool on_top) = 0;
    // Lowers the minimum size first when the new size is below it.
    virtual tavo_base::Result<void> set_inner_size(std::string_view label, double width,
                                                   double height, Unit unit) = 0;
    virtual tavo_base::Result<void> set_outer_position(std::string_view label, double x, double y,
                                                       Unit unit) = 0;
    virtual tavo_base::Result<PhysicalSize> inner_size(std::string_view label) const = 0;
    virtual tavo_base::Result<PhysicalSize> outer_size(std::string_view label) const = 0;
    virtual tavo_base::Result<PhysicalPosition> inner_position(std::string_view label) const = 0;
    virtual tavo_base::Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
    virtual tavo_base::Result<double> scale_factor(std::string_view label) const = 0;
    virtual tavo_base::Result<bool> is_visible(std::string_view label) const = 0;
    virtual tavo_base::Result<std::string> title(std::string_view label) const = 0;
    virtual tavo_base::Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;
    virtual tavo_base::Result<std::optional<Monitor>> primary_monitor() const = 0;
    virtual tavo_base::Result<std::vector<Monitor>> available_monitors() const = 0;
    // Runs a script in the window's page (fire and forget).
    virtual tavo_base::Result<void> eval(std::string_view label, std::string script) = 0;
    // Pointer input passes through the window to what lies below it (true), or the whole
    // window takes it again (false).
    virtual tavo_base::Result<void> set_pointer_passthrough(std::string_view label,
                                                            bool passthrough) = 0;
    // Whether a compositing manager runs, so transparent windows show what lies below them.
    virtual bool is_composited() const = 0;
    // One handler per window; a later one replaces the earlier.
    virtual void on_window_event(std::string_view label, WindowEventHandler handler) = 0;

    // ---- Application ----
    // Without a tray host or indicator library there is no icon and no error.
    virtual tavo_base::Result<void> set_tray(TrayConfig tray) = 0;
    virtual void exit(int status) = 0;
    // Shows the native open-file dialog on the main thread and waits for the user; called from a
    // worker thread (the main thread would wait on itself).
    virtual FilePick pick_file(const OpenFileDialog& dialog) = 0;
    // Runs `job` on the main thread in a later loop iteration; callable from any thread.
    void post_to_main(std::function<void()> job) { m_post(std::move(job)); }

    // ---- Bridge ----
    // Emits to every window listening to `event`; callable from any thread.
    void emit(std::string event, nlohmann::json payload);
    // Emits to one window, when it listens.
    void emit_to(std::string window, std::string event, nlohmann::json payload);

    CommandRegistry& commands() { return m_commands; }
    // Plugin commands by plugin name ("updater", "process", ...): "plugin:<name>|<command>".
    CommandRegistry& plugin(std::string_view name);
    StateStore& state() { return m_state; }
    const EventHub& events() const { return m_events; }
    const CoreContext& context() const { return m_context; }

    // Checks and runs one page request; the answer reaches `sink` exactly once (main thread).
    void dispatch(const BridgeRequest& request, const Caller& caller, AnswerSink sink);
    // A page's new document in `window` starts without listeners.
    void page_replaced(std::string_view window);

protected:
    std::weak_ptr<int> alive_token() const { return m_alive; }
    // Delivers a channel message into a window's page (main thread).
    void send_to_channel(const std::string& window, std::uint32_t id, nlohmann::json message);

private:
    void register_builtin_plugins();

    const CoreContext& m_context;
    const MainPoster m_post;
    // Jobs posted to the main thread hold this weakly and do nothing once the shell is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    CommandRegistry m_commands;
    std::map<std::string, CommandRegistry, std::less<>> m_plugins;
    EventHub m_events;
    StateStore m_state;
};

}  // namespace tavo_shell
