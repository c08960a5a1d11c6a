/*
 * Binds command names to handlers that read the engine, the catalog and the journal and answer in
 * JSON. Registration moves the context into shared ownership, installs the engine's publish hook
 * and then adds the handlers, which capture the shared state. Handlers check their arguments first
 * and pass failures on as the command's answer. Journal reads copy what they need under the engine
 * lock and build the JSON after releasing it.
 */
#include "app/runtime/command_table.hpp"

#include <cstdlib>
#include <utility>

#include "app/draft_replay/draft_records.hpp"
#include "app/runtime/catalog_commands.hpp"
#include "app/runtime/gameplay_commands.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::Answer;
using tavo_shell::Invocation;

// An unset variable gives nothing, while one set to an empty value gives an empty string.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

nlohmann::json get_draft_history(SharedEngine& engine) {
    draft_replay::DraftHistoryResponse response;
    {
        // The inner block limits the lock to the copying. A journal error is answered beside the
        // list here, whereas the replay lookup fails on it.
        auto guard = engine.lock();
        response.drafts = guard->journal.list();
        response.error = guard->journal_error;
    }
    return nlohmann::json(draft_replay::to_json(response));
}

tavo_base::Result<nlohmann::json> get_draft_replay(SharedEngine& engine, const std::string& id) {
    // Trimming serves this blank check alone; the search below compares the id exactly as given,
    // surrounding spaces included.
    if (tavo_base::text::trim(id).empty()) return tavo_base::fail("invalid draft id");
    std::optional<draft_replay::DraftRecord> record;
    {
        auto guard = engine.lock();
        // Checked before the search, so a journal in error answers its own message and not
        // "unknown draft id".
        if (guard->journal_error) return tavo_base::fail(*guard->journal_error);
        for (const auto& candidate : std::as_const(guard->journal).drafts()) {
            if (candidate.id == id) {
                // Copied because the journal may change as soon as the lock is released.
                record = candidate;
                break;
            }
        }
    }
    if (!record) return tavo_base::fail("unknown draft id");
    return nlohmann::json(draft_replay::to_json(*record));
}

void register_command_table(tavo_shell::CommandRegistry& registry, CommandContext context) {
    // The handlers outlive this function, so each holds this pointer and the context lives as long
    // as any of them does.
    auto shared = std::make_shared<CommandContext>(std::move(context));

    // The main thread never waits on the Engine for a snapshot: whoever changes what the pages
    // see publishes a snapshot on the board before telling them, and `get_snapshot` answers from
    // the board whenever the Engine is busy (see `snapshot_without_waiting`).
    auto board = std::make_shared<SnapshotBoard>();
    {
        // The hook is set under the lock because it is part of the engine's state. It is handed
        // the engine as an argument and so takes no lock of its own.
        auto guard = shared->engine->lock();
        guard->publish_snapshot_hook = [board, views = shared->views,
                                        environment = shared->environment](Engine& engine) {
            SnapshotEnvironment quiet = environment();
            quiet.debug = false;  // the debug line reports the snapshots pages ask for
            board->publish(ui_snapshot(engine, views, quiet));
        };
    }
    registry.add_sync("get_snapshot", [shared, board](const Invocation&) -> Answer {
        return snapshot_without_waiting(*shared->engine, *board, shared->views,
                                        shared->environment());
    });
    registry.add_sync("get_catalog", [shared](const Invocation&) -> Answer {
        return get_catalog(shared->catalog);
    });
    registry.add_sync("refresh_catalog", [shared](const Invocation&) -> Answer {
        return refresh_catalog(shared->catalog, shared->emitter);
    });
    // Arguments are read in order, so when both are missing the answer names the failure for
    // "code".
    registry.add_sync("get_catalog_history_snapshot", [shared](const Invocation& call) -> Answer {
        auto code = call.get_string("code");
        if (!code) return tavo_base::fail(code.error());
        auto revision = call.get_string("sourceRevision");
        if (!revision) return tavo_base::fail(revision.error());
        // Kept in a local because the lookup takes the client by reference; a new one is requested
        // for each call.
        const auto client = shared->history_client();
        return get_catalog_history_snapshot(client, shared->game_database(), *code, *revision);
    });
    registry.add_sync("get_gameplay_snapshot", [shared](const Invocation&) -> Answer {
        // The temporary guard lives to the end of the statement, so the view is built into the
        // answer while the lock is held.
        return shared->engine->lock()->gameplay_view();
    });
    registry.add_sync("open_gameplay_panel", [shared](const Invocation&) -> Answer {
        // No lock is taken here; the engine is passed on as it is.
        auto opened = open_gameplay_panel(shared->shell, *shared->engine);
        if (!opened) return tavo_base::fail(opened.error());
        // Success carries no data, so the page receives a JSON null.
        return nlohmann::json(nullptr);
    });
    registry.add_sync("get_version", [shared](const Invocation&) -> Answer {
        // The variable is read on each call, not once at registration.
        return tavo_shell::version_text(shared->version, env("TAVO_GIT_SHA"));
    });
    registry.add_sync("get_draft_history", [shared](const Invocation&) -> Answer {
        return get_draft_history(*shared->engine);
    });
    registry.add_sync("get_draft_replay", [shared](const Invocation& call) -> Answer {
        auto id = call.get_string("id");
        if (!id) return tavo_base::fail(id.error());
        return get_draft_replay(*shared->engine, *id);
    });
}

}  // namespace tavo_overlay_lib
