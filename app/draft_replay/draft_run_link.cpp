// The run link command: validation against the association, then the conditional write.
#include "app/draft_replay/draft_run_link.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/runtime/command_access.hpp"

namespace tavo_overlay_lib {
namespace {

using draft_replay::DraftRecord;
using tavo_base::fail;
using tavo_base::Result;

const DraftRecord* find_record(const std::vector<DraftRecord>& drafts, std::string_view id) {
    const auto found =
        std::find_if(drafts.begin(), drafts.end(), [&](const DraftRecord& r) { return r.id == id; });
    return found == drafts.end() ? nullptr : &*found;
}

bool linkable_status(std::string_view status) {
    return status == draft_association::k_suggested || status == draft_association::k_ambiguous ||
           status == draft_association::k_confirmed;
}

// The association check (when a run is asked for), then the check and the write under the Engine
// mutex; the event goes out once the mutex is released.
tavo_shell::Answer link_task(const RunLinkContext& context, const DraftRecord& snapshot,
                             const std::optional<std::string>& run_id) {
    if (run_id) {
        // All sets, queues and dates, lands left out: every run the draft could have been played in.
        const Result<personal_profile::PersonalProfileView> profile = personal_profile::load_personal_profile(
            *context.engine, context.replays, personal_profile::ProfileFilter{});
        if (!profile) return fail(profile.error());
        if (auto valid = validate_draft_run_link(profile->draft_conversion, snapshot.id, *run_id); !valid) {
            return fail(valid.error());
        }
    }
    Result<bool> changed = fail(std::string(k_engine_unavailable));
    {
        std::optional<SharedEngine::Guard> guard = context.engine->try_lock();
        if (guard) changed = persist_link_if_current((*guard)->journal, snapshot, run_id);
    }
    if (!changed) return fail(std::move(changed.error()));
    if (*changed && context.emit) {
        try {
            context.emit("draft-history-update", nullptr);
        } catch (...) {
            // The link is saved; a page that misses the event refreshes on its next load.
        }
    }
    return nlohmann::json(*changed);
}

}  // namespace

Result<void> validate_draft_run_link(const draft_association::ConversionView& conversion,
                                     std::string_view draft_id, std::string_view run_id) {
    const auto view = std::find_if(conversion.drafts.begin(), conversion.drafts.end(),
                                   [&](const draft_association::DraftView& v) { return v.draft_id == draft_id; });
    if (view == conversion.drafts.end()) return fail(std::string(k_unknown_draft_association));
    const bool link_allows = !view->linked_run_id || *view->linked_run_id == run_id;
    const bool candidate = std::any_of(view->candidates.begin(), view->candidates.end(),
                                       [&](const draft_association::RunCandidate& c) { return c.run_id == run_id; });
    if (!view->pool_complete || !linkable_status(view->status) || !link_allows || !candidate) {
        return fail(std::string(k_not_a_candidate));
    }
    return {};
}

Result<bool> persist_link_if_current(draft_replay::DraftReplayJournal& journal, const DraftRecord& snapshot,
                                     const std::optional<std::string>& run_id) {
    const DraftRecord* current = find_record(std::as_const(journal).drafts(), snapshot.id);
    if (current == nullptr || !(*current == snapshot)) return fail(std::string(k_draft_changed));
    return journal.set_run_link(snapshot.id, run_id);
}

void set_draft_run_link(std::shared_ptr<const RunLinkContext> context, const tavo_shell::Invocation& call,
                        tavo_shell::Responder reply) {
    Result<std::string> draft_id = call.get_string("draftId");
    if (!draft_id) return reply.reject(std::move(draft_id.error()));
    Result<std::optional<std::string>> run_id = call.get_optional_string("runId");
    if (!run_id) return reply.reject(std::move(run_id.error()));
    if (auto refusal = access_refusal(CommandAccess::Dashboard, call.window_label())) {
        return reply.reject(std::move(*refusal));
    }
    std::optional<DraftRecord> snapshot;
    {
        std::optional<SharedEngine::Guard> guard = context->engine->try_lock();
        if (!guard) return reply.reject(std::string(k_engine_unavailable));
        if (const DraftRecord* record = find_record(std::as_const((*guard)->journal).drafts(), *draft_id)) {
            snapshot = *record;
        }
    }
    if (!snapshot) return reply.reject(std::string(k_unknown_draft_id));
    // The profile reads recorded games, so the whole check runs on the pool, off the main thread.
    context->tasks->run(
        [context, snapshot = std::move(*snapshot), run = std::move(*run_id)] {
            return link_task(*context, snapshot, run);
        },
        std::move(reply), std::string(k_link_save_failed));
}

}  // namespace tavo_overlay_lib
