/*
 * Wires the import and run-link handlers to their contexts in two layers. The inner overload
 * freezes each context in a shared const object that its handler captures, so every call of a
 * command reads the same one. The outer overload fills those contexts from the runtime and
 * start-up services, then delegates to the inner one.
 */
#include "app/draft_replay/draft_commands.hpp"

#include <memory>
#include <utility>

#include "app/card_sources/scryfall_client.hpp"

namespace tavo_overlay_lib {

void register_draft_commands(tavo_shell::CommandRegistry& registry, DraftCommandContext context) {
    auto import = std::make_shared<const DraftImportContext>(std::move(context.import));
    registry.add_async("import_draft_log", [import](tavo_shell::Invocation, tavo_shell::Responder reply) {
        import_draft_log(import, std::move(reply));
    });
    auto run_link = std::make_shared<const RunLinkContext>(std::move(context.run_link));
    registry.add_async("set_draft_run_link", [run_link](tavo_shell::Invocation call, tavo_shell::Responder reply) {
        set_draft_run_link(run_link, call, std::move(reply));
    });
}

void register_draft_commands(tavo_shell::Shell& shell, const Runtime& runtime, const SetupDeps& deps) {
    tavo_draft::remote_catalog::CatalogService* catalog = deps.catalog;
    // Copied because the factory below runs at import time, long after this call has returned.
    const std::filesystem::path support = deps.support_dir;
    PageEmitter emit = [gate = runtime.gate](std::string event, nlohmann::json payload) {
        // The lambda holds its own copy of the gate; with no gate the event is dropped silently.
        if (gate) gate->emit(std::move(event), std::move(payload));
    };
    DraftCommandContext context{
        .import =
            DraftImportContext{
                .engine = runtime.engine,
                .tasks = runtime.tasks.get(),
                .pick_file = [&shell](const tavo_shell::OpenFileDialog& dialog) {
                    // The shell is captured by reference, so it must outlive the registered
                    // command.
                    return shell.pick_file(dialog);
                },
                .make_engine = [catalog, support]() -> tavo_base::Result<Engine> {
                    // Checked for each import, not at registration: without a catalog the command
                    // still exists and answers "draft import initialization failed: no catalog
                    // service".
                    if (catalog == nullptr) return tavo_base::fail("no catalog service");
                    return Engine::create(EngineServices{
                        .support_dir = support,
                        .catalog = *catalog,
                        .card_api = std::make_unique<ScryfallCardApi>(CardApiSettings{}),
                        .ratings_loader = default_ratings_loader(),
                        .import_only = true,
                    });
                },
                .emit = emit,
            },
        .run_link =
            RunLinkContext{
                .engine = runtime.engine,
                .replays = personal_profile::ReplayReader::of(runtime.replays),
                .tasks = runtime.tasks.get(),
                .emit = emit,
            },
    };
    register_draft_commands(shell.commands(), std::move(context));
}

}  // namespace tavo_overlay_lib
