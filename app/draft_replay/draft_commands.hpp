#pragma once
// Registers the draft-history commands that change the journal: import_draft_log and
// set_draft_run_link, both asynchronous.

#include "app/draft_replay/draft_import.hpp"
#include "app/draft_replay/draft_run_link.hpp"
#include "app/runtime/setup.hpp"
#include "app/shell/shell.hpp"

namespace tavo_overlay_lib {

struct DraftCommandContext {
    DraftImportContext import{};
    RunLinkContext run_link{};
};

void register_draft_commands(tavo_shell::CommandRegistry& registry, DraftCommandContext context);

// The program's commands over the runtime start-up made: the shell's file dialog, the runtime's
// Engine, replay store, task pool and emitter, and an import-only Engine on the same support
// directory.
void register_draft_commands(tavo_shell::Shell& shell, const Runtime& runtime, const SetupDeps& deps);

}  // namespace tavo_overlay_lib
