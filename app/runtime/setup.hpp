#pragma once
// Start-up: the shared state, the windows besides "main", the tray and the threads, created in a
// fixed order on the main thread once the "main" window exists and before the event loop runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/shared_engine.hpp"
#include "app/replay/replay_store.hpp"
#include "app/runtime/command_table.hpp"
#include "app/runtime/desktop_analytics.hpp"
#include "app/runtime/replay_queue.hpp"
#include "app/runtime/seventeenlands.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/runtime/window_context.hpp"
#include "app/shell/shell.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

// What start-up reads of the environment: TAVO_OVERLAY_DEBUG and MTGA_DASHBOARD_OPEN, each
// counting when set to any value, the empty one included.
struct SetupEnvironment {
    bool debug = false;
    bool open_dashboard = false;
    static SetupEnvironment from_process();
};

// The collaborators start-up builds on; the program's come from `process_setup_deps`.
struct SetupDeps {
    std::filesystem::path support_dir;
    std::filesystem::path log_path;
    std::function<tavo_base::Result<Engine>()> make_engine;
    tavo_draft::remote_catalog::CatalogService* catalog = nullptr;
    std::function<void(tavo_draft::remote_catalog::EventEmitter)> start_catalog_refresh;
    std::function<tavo_draft::catalog_client::CatalogClient()> history_client;
    tavo_draft::remote_catalog::DatabaseLocator game_database;
    desktop_analytics::TransportConfig analytics;
    SnapshotViews views;
    // Starts the log-watcher thread, which emits through the start-up's gate; none: no watcher.
    std::function<tavo_base::Result<void>(EmitFn, std::shared_ptr<SharedEngine>,
                                          std::shared_ptr<replay_store::ReplayStore>,
                                          std::filesystem::path)>
        start_log_watcher;
    // Starts the visibility thread over the windows; none: no thread.
    std::function<void(std::shared_ptr<WindowContext>)> start_visibility_poll{};
};

// Emits through the shell until `close`, after which emits from late threads are dropped.
class ShellGate {
public:
    explicit ShellGate(tavo_shell::Shell& shell) : m_shell(&shell) {}
    void emit(std::string event, nlohmann::json payload);
    void close();

private:
    std::mutex m_mutex;
    tavo_shell::Shell* m_shell;
};

// The long-lived objects start-up made, for the end of the process.
struct Runtime {
    std::shared_ptr<desktop_analytics::DesktopAnalytics> analytics;
    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<replay_store::ReplayStore> replays;
    std::shared_ptr<seventeenlands::SharedSeventeenLandsBridge> bridge;
    std::shared_ptr<TaskPool> tasks;
    std::shared_ptr<ShellGate> gate;
    std::shared_ptr<WindowContext> windows;
    // Stops the 17Lands client, writes the overlay's pending layout and closes the gate and the
    // windows' posting; safe to call twice.
    void shutdown();
};

// The window records start-up creates.
tavo_shell::WindowConfig dashboard_window(bool visible);
tavo_shell::WindowConfig card_preview_window();
tavo_shell::WindowConfig badges_window();
// The tray "main" with its six items; "quit" stops the 17Lands client and exits with status 0.
tavo_shell::TrayConfig companion_tray(tavo_shell::Shell& shell, std::shared_ptr<Runtime> runtime);

// Registers the command table and runs the start-up steps. An Engine that cannot be built ends
// the process ("engine init: ..."); a window or tray error is returned at once.
tavo_base::Result<std::shared_ptr<Runtime>> setup(tavo_shell::Shell& shell,
                                                  const SetupEnvironment& environment,
                                                  SetupDeps deps);

}  // namespace tavo_overlay_lib
