#pragma once
// The match-history commands of the dashboard: get_match_history (synchronous) and
// get_personal_profile (asynchronous, on the blocking-task pool).

#include <memory>

#include "app/engine/shared_engine.hpp"
#include "app/history/personal_profile.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/command_registry.hpp"

namespace tavo_overlay_lib {

struct HistoryCommandContext {
    std::shared_ptr<SharedEngine> engine;
    // The replay store as the profile reads it.
    personal_profile::ReplayReader replays;
    std::shared_ptr<TaskPool> tasks;
};

// The get_personal_profile answer for one call: the argument error, the dashboard refusal, or
// the profile (settled on the task pool).
void answer_personal_profile(const HistoryCommandContext& context, const tavo_shell::Invocation& call,
                             tavo_shell::Responder responder);

void register_history_commands(tavo_shell::CommandRegistry& registry, HistoryCommandContext context);

}  // namespace tavo_overlay_lib
