#pragma once
// The draft-log import command: the user picks a saved game log, its drafts are rebuilt and
// prepared for review by an import-only Engine off the Engine mutex, then merged into the live
// journal in one copy-on-write change.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/draft_replay/draft_records.hpp"
#include "app/engine/shared_engine.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/command_registry.hpp"
#include "app/shell/file_dialog.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

// Builds the import-only Engine of one import (`EngineServices::import_only`).
using ImportEngineFactory = std::function<tavo_base::Result<Engine>()>;
// Emits an event to every page; a failed emission is ignored.
using PageEmitter = std::function<void(std::string event, nlohmann::json payload)>;
// Shows the open-file dialog and waits for the user (a pool thread, never the main thread).
using FilePicker = std::function<tavo_shell::FilePick(const tavo_shell::OpenFileDialog&)>;

// The dialog of the import: no title, no starting folder, one filter "Arena log" (log, txt).
tavo_shell::OpenFileDialog draft_log_dialog();

// Rebuilds the drafts of the log and prepares them for review: card data from the card store
// (catalog metadata written first), and a "reanalysis" build for every completed draft.
tavo_base::Result<std::vector<draft_replay::DraftRecord>> prepare_draft_import(
    const std::filesystem::path& path, const ImportEngineFactory& make_engine);

struct DraftImportContext {
    std::shared_ptr<SharedEngine> engine;
    // Not owned: the pool outlives the commands (a job holding its last owner would join itself).
    TaskPool* tasks = nullptr;
    FilePicker pick_file;
    ImportEngineFactory make_engine;
    PageEmitter emit;
};

// The command body: answers the receipt, null when the dialog is cancelled, or one sentence.
void import_draft_log(std::shared_ptr<const DraftImportContext> context, tavo_shell::Responder reply);

}  // namespace tavo_overlay_lib
