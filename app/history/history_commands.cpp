/*
 * Answers two history requests from one shared context. The match history is built within the
 * call, while the profile request is checked first and then loaded on the task pool.
 */
#include "app/history/history_commands.hpp"

#include <utility>

#include "app/history/match_history.hpp"
#include "app/runtime/command_access.hpp"

namespace tavo_overlay_lib {

void answer_personal_profile(const HistoryCommandContext& context, const tavo_shell::Invocation& call,
                             tavo_shell::Responder responder) {
    std::optional<nlohmann::json> argument;
    // A call without a filter leaves the argument empty and still goes through
    // read_filter_argument, which settles what that means.
    if (const auto it = call.args().find("filter"); it != call.args().end()) argument = *it;
    auto filter = personal_profile::read_filter_argument(argument);
    if (!filter) {
        responder.reject(call.invalid_args("filter", filter.error()));
        return;
    }
    // Checked after the filter, so a bad filter from a refused window gets the argument error.
    if (auto refusal = access_refusal(CommandAccess::Dashboard, call.window_label())) {
        responder.reject(std::move(*refusal));
        return;
    }
    // The task owns its copies and the moved filter, because context and call are references that
    // may end before it runs.
    context.tasks->run(
        [engine = context.engine, replays = context.replays,
         filter = std::move(*filter)]() -> tavo_shell::Answer {
            auto view = personal_profile::load_personal_profile(*engine, replays, filter);
            if (!view) return tavo_base::fail(view.error());
            return nlohmann::json(view->to_json());
        },
        std::move(responder), std::string(personal_profile::k_profile_failed));
}

void register_history_commands(tavo_shell::CommandRegistry& registry, HistoryCommandContext context) {
    // Both handlers hold this pointer, so the context lives as long as either of them.
    auto shared = std::make_shared<HistoryCommandContext>(std::move(context));
    registry.add_sync("get_match_history", [shared](const tavo_shell::Invocation&) -> tavo_shell::Answer {
        return get_match_history(*shared->engine).to_value();
    });
    registry.add_async("get_personal_profile",
                       [shared](tavo_shell::Invocation call, tavo_shell::Responder responder) {
                           answer_personal_profile(*shared, call, std::move(responder));
                       });
}

}  // namespace tavo_overlay_lib
