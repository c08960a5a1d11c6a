#pragma once
// The run link command: links a journal draft to a run the association currently offers as a
// compatible candidate, or removes its link. The profile is computed off the Engine mutex; the
// final check and the write run under it, only onto a record equal to the one validated.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/draft_replay/draft_import.hpp"
#include "app/draft_replay/draft_records.hpp"
#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/engine/shared_engine.hpp"
#include "app/history/draft_association.hpp"
#include "app/history/personal_profile.hpp"
#include "app/runtime/task_pool.hpp"
#include "app/shell/command_registry.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

inline constexpr std::string_view k_unknown_draft_id = "Unknown draft id";
inline constexpr std::string_view k_unknown_draft_association = "Unknown draft association";
inline constexpr std::string_view k_not_a_candidate =
    "This run is not a current compatible candidate; refresh the profile or undo the existing link first";
inline constexpr std::string_view k_draft_changed =
    "The draft changed while validating its run; refresh and try again";
inline constexpr std::string_view k_link_save_failed = "Draft association save failed";

// Whether the draft conversion of a profile offers `run_id` as a compatible candidate of the
// draft: "Unknown draft association" when it lists no such draft, else the candidate sentence.
tavo_base::Result<void> validate_draft_run_link(const draft_association::ConversionView& conversion,
                                                std::string_view draft_id, std::string_view run_id);

// Sets or clears the link only when the journal's first record of the snapshot's id still equals
// the snapshot; answers whether the link changed (and the journal was saved). Call it with the
// Engine mutex held.
tavo_base::Result<bool> persist_link_if_current(draft_replay::DraftReplayJournal& journal,
                                                const draft_replay::DraftRecord& snapshot,
                                                const std::optional<std::string>& run_id);

struct RunLinkContext {
    std::shared_ptr<SharedEngine> engine;
    // The replay store as the profile reads it.
    personal_profile::ReplayReader replays;
    // Not owned: the pool outlives the commands (a job holding its last owner would join itself).
    TaskPool* tasks = nullptr;
    PageEmitter emit;
};

// The command body: arguments "draftId" and optional "runId", from the dashboard only; answers
// whether the stored link changed, or one sentence.
void set_draft_run_link(std::shared_ptr<const RunLinkContext> context, const tavo_shell::Invocation& call,
                        tavo_shell::Responder reply);

}  // namespace tavo_overlay_lib
