/*
 * Builds the companion's Runtime step by step and connects it to the shell. Setup creates the
 * shared parts first, registers the commands that use them, then makes the windows and the tray,
 * and starts the log watcher and the visibility poll last, since these need the earlier parts. A
 * failed engine or log watcher panics, while a failed window or tray is returned as an error.
 * Events from background work pass through ShellGate, which shutdown closes so that they stop
 * reaching the shell.
 */
#include "app/runtime/setup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/history/history_commands.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/runtime/badges_window.hpp"
#include "app/runtime/overlay_window.hpp"
#include "app/runtime/sim_commands.hpp"
#include "app/draft_replay/draft_commands.hpp"
#include "app/runtime/tray_icon.hpp"
#include "app/runtime/visibility.hpp"
#include "app/runtime/window_commands.hpp"
#include "app/runtime/window_events.hpp"

namespace tavo_overlay_lib {
namespace {

// The startup lines follow completed steps, so the last one printed shows how far setup got.
void debug_line(const SetupEnvironment& environment, std::string_view line) {
    if (environment.debug) fmt::print(stderr, "{}\n", line);
}

}  // namespace

SetupEnvironment SetupEnvironment::from_process() {
    // Only the presence of each variable counts: TAVO_OVERLAY_DEBUG=0 turns debug on just as 1
    // does.
    return SetupEnvironment{
        .debug = std::getenv("TAVO_OVERLAY_DEBUG") != nullptr,
        .open_dashboard = std::getenv("MTGA_DASHBOARD_OPEN") != nullptr,
    };
}

void ShellGate::emit(std::string event, nlohmann::json payload) {
    // Holding the lock through the shell's emit makes close() wait for an event in progress. After
    // close the pointer is null and events are dropped silently.
    std::lock_guard lock(m_mutex);
    if (m_shell) m_shell->emit(std::move(event), std::move(payload));
}

// Once this returns, no thread is inside the shell through this gate and none can enter it again.
void ShellGate::close() {
    std::lock_guard lock(m_mutex);
    m_shell = nullptr;
}

// Each pointer is tested, so a Runtime that is only partly filled in can be shut down too. The
// bridge is stopped under its own mutex, the same one setup takes to start it.
void Runtime::shutdown() {
    if (bridge) {
        std::lock_guard lock(bridge->mutex);
        bridge->bridge.stop();
    }
    if (gate) gate->close();
    if (windows) windows->close();
}

// The window is created even when visible is false; it then exists hidden, ready to be shown
// later.
tavo_shell::WindowConfig dashboard_window(bool visible) {
    tavo_shell::WindowConfig window;
    window.label = "dashboard";
    window.url = "dashboard.html";
    window.title = "Tavo";
    window.width = 1080;
    window.height = 720;
    window.min_width = 820;
    window.min_height = 560;
    window.center = true;
    window.visible = visible;
    return window;
}

namespace {

// A hidden panel over the game: transparent window and page, undecorated, on top, never taking
// the keyboard focus, not in the taskbar.
tavo_shell::WindowConfig overlay_panel(std::string label, std::string url, std::string title) {
    tavo_shell::WindowConfig window;
    window.label = std::move(label);
    window.url = std::move(url);
    window.title = std::move(title);
    window.visible = false;
    window.transparent = true;
    window.decorations = false;
    window.always_on_top = true;
    window.focus = false;
    window.focusable = false;
    window.skip_taskbar = true;
    return window;
}

}  // namespace

// The preview has a fixed size of 244 by 340, unlike the badges window, which gets its size after
// creation.
tavo_shell::WindowConfig card_preview_window() {
    auto window = overlay_panel("card-preview", "card-preview.html", "Tavo Card Preview");
    window.width = 244;
    window.height = 340;
    window.resizable = false;
    return window;
}

// No size is set here, because setup stretches this window over the primary monitor once it
// exists.
tavo_shell::WindowConfig badges_window() {
    return overlay_panel("draft-badges", "badges.html", "Tavo Draft Power");
}

tavo_shell::TrayConfig companion_tray(tavo_shell::Shell& shell, std::shared_ptr<Runtime> runtime) {
    tavo_shell::TrayConfig tray;
    tray.id = "main";
    tray.icon_png = companion_tray_icon();
    tray.tooltip = "Tavo";
    tray.items = {
        {"dashboard", "Open Companion"},        {"show", "Show Overlay"},
        {"draft-build", "Show Draft Build"},    {"hide", "Hide Overlay"},
        {"reset-position", "Reset Overlay Position"}, {"quit", "Quit"},
    };
    // The handler shares ownership of the runtime but holds the shell by reference, so the shell
    // must outlive the tray's handler.
    tray.on_item = [&shell, runtime = std::move(runtime)](const std::string& item) {
        if (item == "quit") {
            // Shutdown comes before exit so that the gate is closed before the shell starts to go
            // away.
            runtime->shutdown();
            shell.exit(0);
        } else if (runtime->windows) {
            // Every item id other than quit goes on unchanged, so the ids in the list above must
            // match what on_tray_menu_event expects.
            on_tray_menu_event(*runtime->windows, item);
        }
    };
    return tray;
}

tavo_base::Result<std::shared_ptr<Runtime>> setup(tavo_shell::Shell& shell,
                                                  const SetupEnvironment& environment,
                                                  SetupDeps deps) {
    debug_line(environment, "[startup] setup");
    auto runtime = std::make_shared<Runtime>();
    runtime->gate = std::make_shared<ShellGate>(shell);
    const std::string version = shell.context().package.version.text();

    // Usage analytics: the launch event goes out once per process, from its own thread.
    runtime->analytics =
        std::make_shared<desktop_analytics::DesktopAnalytics>(std::move(deps.analytics));
    runtime->analytics->track_launch(version);
    shell.state().manage(runtime->analytics);
    desktop_analytics::register_analytics_commands(shell.commands(), runtime->analytics, version);

    auto engine = deps.make_engine();
    // The engine is dereferenced on the next line and shared by most of the commands below, so
    // setup doesn't go on without it.
    if (!engine) tavo_base::panic("engine init: " + engine.error());
    runtime->engine = std::make_shared<SharedEngine>(std::move(*engine));
    shell.state().manage(runtime->engine);

    runtime->replays =
        std::make_shared<replay_store::ReplayStore>(deps.support_dir / "game-replays");
    shell.state().manage(runtime->replays);

    // Captures the gate instead of the shell, so a late catalog event is dropped after shutdown.
    // It reports success even then, so callers can't tell that an event was dropped.
    tavo_draft::remote_catalog::EventEmitter emitter =
        [gate = runtime->gate](std::string_view event,
                               const nlohmann::json& payload) -> tavo_base::Result<void> {
        gate->emit(std::string(event), payload);
        return {};
    };
    // The start functions in deps are optional: an empty one skips its step, here as well as for
    // the log watcher and the visibility poll.
    if (deps.start_catalog_refresh) deps.start_catalog_refresh(emitter);

    // The bridge is loaded and started before it is put in the shell's state and its commands are
    // registered, so those find it already running.
    runtime->bridge = std::make_shared<seventeenlands::SharedSeventeenLandsBridge>(
        seventeenlands::SeventeenLandsBridge::load(deps.support_dir / "17lands.json"));
    {
        std::lock_guard lock(runtime->bridge->mutex);
        runtime->bridge->bridge.start(deps.log_path);
    }
    shell.state().manage(runtime->bridge);
    seventeenlands::register_seventeenlands_commands(shell.commands(), runtime->bridge,
                                                     deps.log_path);

    // The pool must exist before the replay, history and simulation commands are registered, as
    // each takes a copy of this pointer.
    runtime->tasks = std::make_shared<TaskPool>();
    shell.state().manage(runtime->tasks);
    // The catalog pointer is dereferenced here and again for the simulation commands, so
    // deps.catalog must not be null.
    register_command_table(shell.commands(),
                           CommandContext{
                               .shell = shell,
                               .engine = runtime->engine,
                               .catalog = *deps.catalog,
                               .emitter = emitter,
                               .history_client = deps.history_client,
                               .game_database = deps.game_database,
                               .views = deps.views,
                               .version = shell.context().package.version,
                           });
    // This receives the Runtime as filled so far: engine, replays and tasks are set, but windows
    // is still null until the window context is made below.
    register_draft_commands(shell, *runtime, deps);
    register_replay_commands(shell.commands(), {.engine = runtime->engine, .store = runtime->replays,
                                                .tasks = runtime->tasks, .emitter = emitter,
                                                .log_path = deps.log_path});
    register_history_commands(shell.commands(), {runtime->engine,
                              personal_profile::ReplayReader::of(runtime->replays), runtime->tasks});
    register_sim_commands(shell.commands(), {runtime->engine, SimCatalogSource::of(*deps.catalog),
                                             runtime->tasks, emitter});
    // Made before any window is created here, because the window commands, event handlers and tray
    // all work through this one context.
    runtime->windows = std::make_shared<WindowContext>(
        shell, runtime->engine, WindowSettings{.support_dir = deps.support_dir});
    register_window_commands(shell.commands(), runtime->windows);

    // A window that can't be created ends setup with the shell's error, and the steps after it
    // don't run.
    if (auto made = shell.create_window(dashboard_window(environment.open_dashboard)); !made) {
        return tavo_base::fail(made.error());
    }
    // The handler is attached after the window it belongs to has been created.
    attach_dashboard_handler(runtime->windows);
    debug_line(environment, "[startup] dashboard");
    if (auto made = shell.create_window(card_preview_window()); !made) {
        return tavo_base::fail(made.error());
    }
    debug_line(environment, "[startup] card preview panel");
    // The badges window will cover the whole monitor, so pointer passthrough is switched on right
    // after creation to let clicks reach what lies beneath; a failure of that call is ignored.
    if (auto made = shell.create_window(badges_window()); !made) {
        return tavo_base::fail(made.error());
    }
    (void)shell.set_pointer_passthrough(k_badges_window, true);
    debug_line(environment, "[startup] badges window");
    // Two tests are needed: the query itself can fail, or succeed without finding a primary
    // monitor. Either way the placement is skipped and setup goes on.
    if (auto primary = shell.primary_monitor(); primary && *primary) {
        // Size and position are passed on as physical pixels with no scaling: a monitor of 2560 by
        // 1440 at 0, 0 gives a window of exactly that size and place.
        const tavo_shell::Monitor& monitor = **primary;
        // Failures of either are ignored: the window keeps its creation size and place.
        (void)shell.set_inner_size("draft-badges", monitor.size.width, monitor.size.height,
                                   tavo_shell::Unit::Physical);
        (void)shell.set_outer_position("draft-badges", monitor.position.x, monitor.position.y,
                                       tavo_shell::Unit::Physical);
    }
    debug_line(environment, "[startup] badges panel");
    // The main window isn't created in this function, so its steps run only if the shell already
    // has it. Its placement is restored before it is shown, so that it doesn't appear in one place
    // and then jump to another.
    if (shell.has_window("main")) {
        restore_overlay_placement(*runtime->windows);
        attach_main_handler(runtime->windows);
        set_panel_visible(*runtime->windows, true);
    }
    debug_line(environment, "[startup] main panel");

    // Set after the window context exists, since the menu handler ignores every item but quit
    // while windows is null.
    if (auto tray = shell.set_tray(companion_tray(shell, runtime)); !tray) {
        return tavo_base::fail(tray.error());
    }
    debug_line(environment, "[startup] tray");

    if (deps.start_log_watcher) {
        // Through the gate: the watcher thread outlives the shell at the end of the process.
        EmitFn emit = [gate = runtime->gate](std::string event, nlohmann::json payload) {
            gate->emit(std::move(event), std::move(payload));
        };
        // The watcher shares the engine and the replay store with the commands, so both had to be
        // built first.
        if (auto started = deps.start_log_watcher(std::move(emit), runtime->engine,
                                                  runtime->replays, deps.log_path);
            !started) {
            tavo_base::panic("log watcher thread: " + started.error());
        }
    }
    // The poll gets the window context once all the windows made here exist.
    if (deps.start_visibility_poll) deps.start_visibility_poll(runtime->windows);
    return runtime;
}

}  // namespace tavo_overlay_lib
