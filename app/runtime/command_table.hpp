#pragma once
// The IPC commands the pages call, registered once on the shell's registry before the event loop
// starts. Each command finds what it works on in this context.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "app/shell/shell.hpp"
#include "draft/catalog/client.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_overlay_lib {

struct CommandContext {
    tavo_shell::Shell& shell;
    std::shared_ptr<SharedEngine> engine;
    tavo_draft::remote_catalog::CatalogService& catalog;
    // Emits to every page; the catalog service's refresh reports through it.
    tavo_draft::remote_catalog::EventEmitter emitter;
    // A catalog client over the cache folder, built anew for each historical snapshot.
    std::function<tavo_draft::catalog_client::CatalogClient()> history_client;
    tavo_draft::remote_catalog::DatabaseLocator game_database;
    SnapshotViews views;
    std::function<SnapshotEnvironment()> environment = SnapshotEnvironment::from_process;
    tavo_shell::SemVer version;
};

// The draft journal's rows with its error.
nlohmann::json get_draft_history(SharedEngine& engine);
// A copy of the record with exactly this id: "invalid draft id" for a blank id, the journal's
// error while one is set, else "unknown draft id".
tavo_base::Result<nlohmann::json> get_draft_replay(SharedEngine& engine, const std::string& id);

// Registers get_snapshot, get_catalog, refresh_catalog, get_catalog_history_snapshot,
// get_gameplay_snapshot, open_gameplay_panel, get_version, get_draft_history and get_draft_replay.
void register_command_table(tavo_shell::CommandRegistry& registry, CommandContext context);

}  // namespace tavo_overlay_lib
