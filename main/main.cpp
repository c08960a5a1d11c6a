// SPDX-License-Identifier: MIT
// The entry point: builds the application context on a thread of its own, opens the shell with
// the configured overlay window, runs the start-up steps and the event loop until the
// application exits.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/runtime/instance_lock.hpp"
#include "app/runtime/log_watcher_start.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/support_dir.hpp"
#include "app/runtime/visibility.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/shell/updater.hpp"
#include "base/allocator.hpp"
#include "base/result.hpp"
#include "draft/ratings/ratings_fetch.hpp"
#include "draft/service/catalog_service.hpp"

namespace {

namespace remote_catalog = tavo_draft::remote_catalog;

// The cache folder of the catalog; none without a home folder, so nothing is cached then.
std::optional<std::filesystem::path> catalog_dir() {
    // Only an unset HOME gives no folder; HOME set to an empty string passes this test and yields
    // a path.
    if (std::getenv("HOME") == nullptr) return std::nullopt;
    // claim_support_folder spells out the same "catalog" subfolder for its clean-up, so the two
    // must change together.
    return tavo_overlay_lib::support_dir() / "catalog";
}

// Gathers what setup needs from the running process. The catalog address and the paths are taken
// at once, so main configures the catalog service before calling this. The engine and the history
// client are given as callables and built only when those are called; the history client works out
// its folder anew on each call.
tavo_overlay_lib::SetupDeps process_setup_deps() {
    return tavo_overlay_lib::SetupDeps{
        .support_dir = tavo_overlay_lib::support_dir(),
        .log_path = tavo_overlay_lib::log_path(),
        .make_engine = [] { return tavo_overlay_lib::Engine::create(); },
        .catalog = &remote_catalog::service(),
        .start_catalog_refresh = remote_catalog::start_auto_refresh,
        .history_client = [] { return tavo_draft::catalog_client::CatalogClient(catalog_dir()); },
        .game_database = tavo_overlay_lib::arena_card_database,
        .analytics = tavo_overlay_lib::desktop_analytics::TransportConfig::from_build(),
        .views = tavo_overlay_lib::engine_snapshot_views(),
        .start_log_watcher =
            [](tavo_overlay_lib::EmitFn emit, std::shared_ptr<tavo_overlay_lib::SharedEngine> engine,
               std::shared_ptr<tavo_overlay_lib::replay_store::ReplayStore> store,
               std::filesystem::path log_path) {
                // The parameters arrive by value, so moving them hands this call's shares of the
                // engine and store to the watcher.
                return tavo_overlay_lib::start_log_watcher(std::move(emit), std::move(engine),
                                                           std::move(store), std::move(log_path));
            },
        .start_visibility_poll = tavo_overlay_lib::spawn_visibility_poll,
    };
}

// Outcome of the single-copy check: the lock to keep for the process's life, or an exit status.
std::variant<std::optional<tavo_overlay_lib::InstanceLock>, int> claim_support_folder() {
    using tavo_overlay_lib::InstanceLock;
    const std::filesystem::path support = tavo_overlay_lib::support_dir();
    auto outcome = InstanceLock::acquire(support);
    // Leaving here, before the clean-up below, keeps this copy from touching the half-written
    // saves of the one that holds the lock.
    if (std::holds_alternative<InstanceLock::Held>(outcome)) {
        fmt::print(stderr, "[startup] Tavo is already running for {}; this copy exits\n",
                   support.string());
        // The int alternative makes main return at once; 0 reports a second launch as a normal
        // exit.
        return 0;
    }
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        // A folder that cannot hold the lock still runs the program, as before the lock.
        fmt::print(stderr, "[startup] single-copy lock unavailable ({}); running without it\n",
                   *error);
        // An empty optional is still the non-int alternative, so main carries on. The clean-up is
        // skipped, since without the lock another copy could be saving.
        return std::optional<InstanceLock>();
    }
    std::vector<std::filesystem::path> folders{support, support / "catalog"};
    // The ratings code has its own support folder, added only when it yields one; the list then
    // holds three folders instead of two.
    if (auto ratings = tavo_draft::support_dir()) folders.push_back(std::move(*ratings));
    tavo_overlay_lib::remove_interrupted_saves(folders);
    return std::optional<InstanceLock>(std::move(std::get<InstanceLock>(outcome)));
}

}  // namespace

int main(int argc, char** argv) {
    tavo_base::tune_allocator();
    auto claim = claim_support_folder();
    // The claim stays a local of main for its whole run. Being declared before the context, shell
    // and runtime, it is destroyed after them, so the lock outlasts their teardown.
    if (const int* status = std::get_if<int>(&claim)) return *status;
    auto context = tavo_shell::build_app_context_on_own_thread();
    if (!context) {
        fmt::print(stderr, "[startup] the application context failed during creation: {}\n",
                   context.error());
        return 101;
    }
    auto shell = tavo_shell::GtkShell::create(*context, {}, &argc, &argv);
    if (!shell) {
        tavo_base::panic(shell.error());
    }
    // Registration comes before the windows are created, so the plugins are in place when the
    // first page loads.
    tavo_shell::updater::register_shell_plugins(**shell);
    remote_catalog::configure_service(remote_catalog::ServiceSettings{
        .catalog_dir = catalog_dir(),
        .game_database = tavo_overlay_lib::arena_card_database,
        .client = {},
    });
    if (auto created = (*shell)->create_configured_windows(); !created) {
        tavo_base::panic(created.error());
    }
    auto runtime = tavo_overlay_lib::setup(**shell, tavo_overlay_lib::SetupEnvironment::from_process(),
                                           process_setup_deps());
    if (!runtime) {
        tavo_base::panic(runtime.error());
    }
    // The status is kept while shutdown cuts the start-up's threads off from the shell; they can
    // outlive the event loop, and the shell is destroyed when main returns.
    const int status = (*shell)->run();
    (*runtime)->shutdown();
    return status;
}
