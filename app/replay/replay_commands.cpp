/*
 * Registers the replay commands as asynchronous handlers that share one read-only context. A call
 * goes through the handler built by add_command: its arguments are read into a CommandArgs, the
 * calling window and the optional precheck are tested, and the work then runs as a job on the
 * pool. Jobs reach the store through store_call and the live game state through EngineHold, and
 * they close one before they open the other. Expected errors travel back as the text of a failed
 * Answer, while a job that throws answers its command's failure sentence.
 */
#include "app/replay/replay_commands.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "app/replay/game_log.hpp"
#include "app/replay/replay_command_frame.hpp"
#include "app/replay/replay_frame_view.hpp"
#include "app/replay/replay_lock_order.hpp"

namespace tavo_overlay_lib {

using nlohmann::json;
using tavo_shell::Answer;

// All six keys are written whatever the outcome, so a page can read them without testing for
// presence. An unopened bookmark has null for frame and log, and reason is null when nothing is
// partial.
json BookmarkOpenResult::to_json() const {
    json out = json::object();
    out["bookmark"] = json(tavo_log::compact::field_json(bookmark));
    out["availability"] = available ? "available" : "unavailable";
    out["partial"] = partial;
    out["reason"] = reason ? json(*reason) : json(nullptr);
    out["frame"] = frame ? *frame : json(nullptr);
    out["log"] = log ? json(tavo_log::compact::field_json(*log)) : json(nullptr);
    return out;
}

namespace replay_commands {
namespace {

using replay_locks::EngineHold;
using replay_locks::store_call;

// A failure to emit changes no answer.
void announce_store_change(const ReplayCommandContext& context) {
    // An empty emitter is skipped, because calling an empty std::function would throw and turn a
    // finished save into a failure. The cast drops the returned result on purpose.
    if (context.emitter) static_cast<void>(context.emitter(k_replays_update_event, json(nullptr)));
}

// Fills the one field that belongs to `arg`; TAVO_TRY returns the reader's error at once and
// leaves that field as it was. Fields of arguments a command does not list keep their defaults.
tavo_base::Result<void> read_arg(const tavo_shell::Invocation& call, Arg arg, CommandArgs& out) {
    switch (arg) {
        case Arg::ExpectedGameEpoch:
            out.expected_game_epoch = TAVO_TRY(call.get_u64("expectedGameEpoch"));
            return {};
        case Arg::BookmarkId:
            out.bookmark_id = TAVO_TRY(call.get_string("bookmarkId"));
            return {};
        case Arg::ReplayId:
            out.replay_id = TAVO_TRY(call.get_string("replayId"));
            return {};
        case Arg::FrameIndex:
            out.frame_index = TAVO_TRY(call.get_u64("frameIndex"));
            return {};
        case Arg::Text:
            out.text = TAVO_TRY(call.get_string("text"));
            return {};
        case Arg::RecordId:
            out.record_id = TAVO_TRY(call.get_string("recordId"));
            return {};
    }
    return {};
}

// The live game of the expected epoch, taken under the Engine mutex, then bookmarked in the
// store after the mutex is released.
Answer bookmark_current_game_moment(const ReplayCommandContext& context, const CommandArgs& args) {
    // Declared outside the block so that the copied game outlives the Engine hold and can be
    // written to disk without it.
    tavo_log::replay::ReplayGame game;
    {
        auto engine = EngineHold::take(*context.engine);
        if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
        auto live = current_bookmark_game(**engine, args.expected_game_epoch);
        if (!live) return tavo_base::fail(live.error());
        game = std::move(*live);
    }
    auto summary = store_call([&] { return context.store->save_bookmark(game); });
    if (!summary) return tavo_base::fail(summary.error());
    // Reached only after a successful save, so a failed capture sends no event.
    announce_store_change(context);
    return answer_value(*summary);
}

// Resolves the bookmark in the store first and takes the Engine only when a recording came back. A
// missing recording is therefore a normal answer marked unavailable, even when the Engine cannot
// be used, whereas a failed lookup, a failed Engine hold or a failed frame view is an error.
Answer open_replay_bookmark(const ReplayCommandContext& context, const CommandArgs& args) {
    auto resolved = store_call([&] { return context.store->resolve_bookmark(args.bookmark_id); });
    if (!resolved) return tavo_base::fail(resolved.error());
    BookmarkOpenResult result;
    result.bookmark = resolved->bookmark;
    if (!resolved->game) {
        // An unopened bookmark is always partial; the Engine is not needed.
        result.partial = true;
        result.reason = resolved->reason;
        return result.to_json();
    }
    {
        // One hold covers both views, so the frame and the log are built from the same Engine
        // state.
        auto engine = EngineHold::take(*context.engine);
        if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
        auto frame = replay_frame_view(**engine, *resolved->game,
                                       static_cast<std::size_t>(result.bookmark.at.frame_index));
        if (!frame) return tavo_base::fail(frame.error());
        result.frame = std::move(*frame);
        result.log = game_log_for(**engine, *resolved->game);
    }
    result.available = true;
    // The log was set in the block above, so it can be dereferenced here. Either a flag from the
    // store or a partial log is enough to mark the whole answer partial.
    result.partial = resolved->unavailable || result.log->partial;
    if (result.partial) result.reason = k_partial_bookmark_reason;
    return result.to_json();
}

// The import runs whatever happens next; every attempt, failed or thrown, is announced.
Answer import_game_replays(const ReplayCommandContext& context, const CommandArgs&) {
    // The destructor sends the event, which covers the normal return, the early error return and
    // an exception from the import. It must be constructed before the import starts.
    struct Announce {
        const ReplayCommandContext& context;
        ~Announce() { announce_store_change(context); }
    } announce{context};
    auto imported = store_call([&] { return context.store->import_file(context.log_path); });
    if (!imported) return tavo_base::fail(imported.error());
    return answer_value(*imported);
}

// The stored game, loaded before the Engine mutex is taken for `view`; `reply` turns the view's
// result into the answer after the mutex is released (a long game's JSON is megabytes).
template <class View, class Reply>
Answer with_loaded_game(const ReplayCommandContext& context, const std::string& replay_id, View view,
                        Reply reply) {
    auto game = store_call([&] { return context.store->load(replay_id); });
    if (!game) return tavo_base::fail(game.error());
    // The optional lets the result be created inside the lock scope and used after it, without
    // asking the view's type for a default constructor.
    std::optional<std::invoke_result_t<View&, Engine&, const tavo_log::replay::ReplayGame&>> made;
    {
        auto engine = EngineHold::take(*context.engine);
        if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
        made.emplace(view(**engine, *game));
    }
    return reply(std::move(*made));
}

template <class Record>
Answer store_answer(tavo_base::Result<Record> record) {
    if (!record) return tavo_base::fail(record.error());
    return answer_value(*record);
}

// Builds the commands defined here; an entry that names no access keeps the Dashboard default. The
// order of `args` is the order of reading, so it decides which error a call with several bad
// arguments gets.
std::vector<ReplayCommand> replay_command_table() {
    std::vector<ReplayCommand> table;
    table.push_back({
        .name = "bookmark_current_game_moment",
        .access = CommandAccess::OverlayOrDashboard,
        .failure = "Replay bookmark save failed",
        .args = {Arg::ExpectedGameEpoch},
        .work = bookmark_current_game_moment,
    });
    table.push_back({
        .name = "list_replay_bookmarks",
        .failure = "Replay bookmark listing failed",
        .work = [](const ReplayCommandContext& context, const CommandArgs&) -> Answer {
            return store_answer(store_call([&] { return context.store->list_bookmarks(); }));
        },
    });
    table.push_back({
        .name = "open_replay_bookmark",
        .failure = "Replay bookmark open failed",
        .args = {Arg::BookmarkId},
        .work = open_replay_bookmark,
    });
    table.push_back({
        .name = "list_game_replays",
        .failure = "Replay listing failed",
        .work = [](const ReplayCommandContext& context, const CommandArgs&) -> Answer {
            return store_answer(store_call([&] { return context.store->list(); }));
        },
    });
    table.push_back({
        .name = "import_game_replays",
        .failure = "Replay import failed",
        .work = import_game_replays,
    });
    table.push_back({
        .name = "get_game_replay_frame",
        .failure = "Replay frame lookup failed",
        .args = {Arg::ReplayId, Arg::FrameIndex},
        .precheck = [](const CommandArgs& args) -> std::optional<std::string> {
            // The limit itself is allowed: 5999 passes and 6000 is refused, before the index is
            // cast to std::size_t or the recording is loaded.
            if (args.frame_index > k_max_replay_frame_index) return k_frame_index_over_limit;
            return std::nullopt;
        },
        .work = [](const ReplayCommandContext& context, const CommandArgs& args) -> Answer {
            // The view captures `args` by reference, which holds because with_loaded_game calls it
            // before returning.
            return with_loaded_game(
                context, args.replay_id,
                [&](Engine& engine, const tavo_log::replay::ReplayGame& game) -> Answer {
                    return replay_frame_view(engine, game,
                                             static_cast<std::size_t>(args.frame_index));
                },
                [](Answer answer) { return answer; });
        },
    });
    table.push_back({
        .name = "get_game_log",
        .failure = "Game log lookup failed",
        .args = {Arg::ReplayId},
        .work = [](const ReplayCommandContext& context, const CommandArgs& args) -> Answer {
            // The view only builds the log; turning it into JSON is left to the reply, after the
            // Engine is released.
            return with_loaded_game(
                context, args.replay_id,
                [](Engine& engine, const tavo_log::replay::ReplayGame& game) { return game_log_for(engine, game); },
                [](const game_log::GameLog& log) -> Answer { return json(tavo_log::compact::field_json(log)); });
        },
    });
    table.push_back({
        .name = "get_game_note",
        .failure = "Game note lookup failed",
        .args = {Arg::ReplayId},
        .work = [](const ReplayCommandContext& context, const CommandArgs& args) -> Answer {
            return store_answer(
                store_call([&] { return context.store->get_game_note(args.replay_id); }));
        },
    });
    table.push_back({
        .name = "save_game_note",
        .failure = "Game note save failed",
        .args = {Arg::ReplayId, Arg::Text},
        .work = [](const ReplayCommandContext& context, const CommandArgs& args) -> Answer {
            return store_answer(store_call(
                [&] { return context.store->save_game_note(args.replay_id, args.text); }));
        },
    });
    return table;
}

}  // namespace

void add_command(tavo_shell::CommandRegistry& registry, std::shared_ptr<TaskPool> tasks,
                 Context context, ReplayCommand command) {
    // The handler and its jobs share this one immutable command, so a job can still reach the
    // name, work and failure text however long it waits in the pool.
    auto shared = std::make_shared<const ReplayCommand>(std::move(command));
    registry.add_async(shared->name, [tasks = std::move(tasks), context = std::move(context),
                                      command = shared](
                                         tavo_shell::Invocation call, tavo_shell::Responder responder) {
        CommandArgs args;
        // Arguments are read before the caller is checked, so a refused window that also sends a
        // bad argument sees the argument error. The first argument that fails ends the call.
        for (const Arg arg : command->args) {
            if (auto read = read_arg(call, arg, args); !read) return responder.reject(read.error());
        }
        if (auto refusal = access_refusal(command->access, call.window_label())) {
            return responder.reject(*refusal);
        }
        if (command->precheck) {
            if (auto refused = command->precheck(args)) return responder.reject(*refused);
        }
        auto job = [context, command, args = std::move(args)]() -> Answer {
            // Any abnormal end, not only a standard exception, answers the fixed sentence.
            try {
                // The hook runs inside the try block, so an exception it throws is answered like
                // one from the work itself, and the work is not started.
                if (context->before_work) context->before_work(command->name);
                return command->work(*context, args);
            } catch (...) {
                return tavo_base::fail(command->failure);
            }
        };
        tasks->run(std::move(job), std::move(responder), command->failure);
    });
}

}  // namespace replay_commands

void register_replay_commands(tavo_shell::CommandRegistry& registry, ReplayCommandContext context) {
    // Takes the pool out before the context becomes shared and const. Left in, it would be owned
    // by the context that each job holds, and a worker could end up destroying its own pool.
    const std::shared_ptr<TaskPool> tasks = std::exchange(context.tasks, nullptr);
    const replay_commands::Context shared =
        std::make_shared<const ReplayCommandContext>(std::move(context));
    for (replay_commands::ReplayCommand& command : replay_commands::replay_command_table()) {
        replay_commands::add_command(registry, tasks, shared, std::move(command));
    }
    replay_commands::register_saved_match_commands(registry, tasks, shared);
}

}  // namespace tavo_overlay_lib
