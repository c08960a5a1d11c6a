// The recovery of a parked pack or of a completed draft still waiting for its build once a
// catalog is there, and the resets and repairs of tracking when the log is read anew or becomes
// unreliable.

#include <iostream>
#include <utility>

#include "app/engine/draft_capture_engine.hpp"
#include "app/engine/engine.hpp"
#include "draft/ratings/event_name.hpp"
#include "draft/service/catalog_data.hpp"
#include "draft/service/catalog_service.hpp"
#include "draft/service/limited_event.hpp"

namespace tavo_overlay_lib {

namespace {

// The pointer refers into `event`, so it is valid only as long as that optional keeps its value.
// An absent event, another kind of event and a pack without cards all give null.
const tavo_log::Pack* pack_with_cards(const std::optional<tavo_log::Event>& event) {
    if (!event) return nullptr;
    const auto* pack = std::get_if<tavo_log::Pack>(&*event);
    return pack != nullptr && !pack->card_ids.empty() ? pack : nullptr;
}

}  // namespace

// A pending build is decided by its draft id alone, and the parked pack is not consulted then.
// Otherwise the parked pack needs proof, cards and the event name of the current draft.
bool Engine::confirmed_draft_for_recovery() const {
    const remote_catalog::PinnedDrafts& pinned = pinned_drafts;
    if (pending_build_draft_id) {
        return pinned.recorded_draft_id && *pinned.recorded_draft_id == *pending_build_draft_id;
    }
    const tavo_log::Pack* pack = pack_with_cards(pinned.parked_pack);
    return pinned.parked_with_proof && pack != nullptr && pack->event_name == draft_event_name;
}

std::optional<tavo_draft::catalog::Snapshot> Engine::snapshot_for_draft_recovery() const {
    const tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(draft_event_name);
    if (parsed.set.empty()) return std::nullopt;
    return catalog().lookup_snapshot(parsed.set, parsed.format, confirmed_draft_for_recovery());
}

// A confirmed draft goes through its own conversion, while an unconfirmed one is accepted only if
// its catalog matches the event's set and format.
std::optional<tavo_draft::catalog::Snapshot> Engine::recovery_snapshot(
    std::optional<tavo_draft::catalog::Snapshot> snapshot, bool confirmed, std::string_view set,
    std::string_view format) {
    if (!snapshot) return std::nullopt;
    if (confirmed) return tavo_draft::remote_catalog::confirmed_draft_snapshot(std::move(*snapshot), set, format);
    if (!tavo_draft::sim::catalog_matches_limited_event(snapshot->catalog, set, format)) {
        return std::nullopt;
    }
    return snapshot;
}

void Engine::pin_recovery_snapshot(tavo_draft::catalog::Snapshot snapshot, std::string set,
                                   std::string event_name) {
    // Runs before the snapshot is moved into `pinned_drafts`. A failure is only logged: the
    // snapshot is pinned all the same, just without the extra card metadata.
    const tavo_base::Result<void> backfill =
        tavo_draft::remote_catalog::backfill_metadata(card_db, snapshot);
    if (!backfill) {
        std::cerr << "[catalog] could not enrich local metadata: " << backfill.error() << "\n";
    }
    pinned_drafts.live_snapshot = std::move(snapshot);
    pinned_drafts.last_lookup_set = std::move(set);
    pinned_drafts.last_lookup_event = std::move(event_name);
}

// Handles a draft waiting for its build first, and a parked pack only if there is none. The flag
// in the result tells whether the journal changed. A return without a view mostly leaves the
// pending item in place, so that a later catalog can try again.
std::optional<std::pair<DraftView, bool>> Engine::resume_pending_pack(
    std::optional<tavo_draft::catalog::Snapshot> snapshot) {
    settle_draft_views();  // the pack resumed replaces the views shown
    remote_catalog::PinnedDrafts& pinned = pinned_drafts;
    if (pending_build_draft_id) {
        const draft_replay::DraftRecord* record = nullptr;
        for (const draft_replay::DraftRecord& candidate : std::as_const(journal).drafts()) {
            if (candidate.id == *pending_build_draft_id) {
                record = &candidate;
                break;
            }
        }
        if (record == nullptr) return std::nullopt;
        // The player has moved on to another activity or event, so the build is given up instead
        // of being retried.
        if (activity != "draft-summary" || record->event_name != draft_event_name) {
            pending_build_draft_id.reset();
            return std::nullopt;
        }
        const tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(record->event_name);
        if (parsed.set.empty()) return std::nullopt;
        std::optional<tavo_draft::catalog::Snapshot> chosen = recovery_snapshot(
            std::move(snapshot), confirmed_draft_for_recovery(), parsed.set, parsed.format);
        // No fitting catalog yet: the pending id stays set for the next attempt.
        if (!chosen) return std::nullopt;
        pin_recovery_snapshot(std::move(*chosen), parsed.set, draft_event_name);
        // A copy, so the call does not depend on `pending_build_draft_id` keeping its value while
        // the draft is completed.
        const std::string draft_id = *pending_build_draft_id;
        (void)complete_recorded_draft(draft_id, false);
        // Completing a draft produces no pack view, so there is nothing to hand back even when it
        // succeeds.
        return std::nullopt;
    }

    // A parked pack is of use only while drafting. Its flags are cleared with it so that they
    // cannot apply to the next one.
    if (activity != "draft") {
        pinned.parked_pack.reset();
        pinned.parked_while_live = false;
        pinned.parked_with_proof = false;
        return std::nullopt;
    }
    if (!pinned.parked_pack) return std::nullopt;
    // Works on a copy because `pack_inputs` resets the parked pack once a live snapshot is pinned,
    // and because the event name may be filled in below.
    tavo_log::Event parked = *pinned.parked_pack;
    auto* pack = std::get_if<tavo_log::Pack>(&parked);
    if (pack == nullptr || pack->card_ids.empty()) return std::nullopt;
    // A pack without an event name takes that of the current draft. One that names another event
    // stays parked and is not ranked.
    if (pack->event_name.empty()) {
        if (draft_event_name.empty()) return std::nullopt;
        pack->event_name = draft_event_name;
    } else if (pack->event_name != draft_event_name) {
        return std::nullopt;
    }
    const tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(pack->event_name);
    if (parsed.set.empty()) return std::nullopt;
    // Read before the pack is ranked, since ranking with a live snapshot clears the parked flags.
    // `parked_while_live` is saved below for the same reason.
    const bool confirmed = confirmed_draft_for_recovery();
    std::optional<tavo_draft::catalog::Snapshot> chosen =
        recovery_snapshot(std::move(snapshot), confirmed, parsed.set, parsed.format);
    if (!chosen) return std::nullopt;
    const bool parked_while_live = pinned.parked_while_live;
    // Taken before the pack is processed, so the observation goes to the record that was active at
    // that point.
    const std::optional<std::string> active_record_id = journal.active_record_id();
    pin_recovery_snapshot(std::move(*chosen), parsed.set, pack->event_name);

    std::optional<DraftView> view = on_draft_with_proof(parked, confirmed);
    if (!view) return std::nullopt;
    last_draft_view = view;
    // A pack that was not parked live is shown but not written to the journal, hence the false.
    if (!parked_while_live) return std::pair(std::move(*view), false);
    const std::optional<nlohmann::json> advice = json_of_text(view->to_json_text());
    const tavo_base::Result<draft_replay::ApplyResult> applied =
        record_draft_observation(parked, active_record_id, true, advice);
    // A failed write counts as a change, so the caller does not take the journal for unaltered.
    const bool changed = applied ? applied->changed : true;
    return std::pair(std::move(*view), changed);
}

// Clears what was learned from the old log, so that nothing of it mixes with the new reading. The
// parked pack goes together with its flags, and the event name with the pinned lookup, because
// recovery compares them with each other.
void Engine::reset_log_session() {
    remote_catalog::PinnedDrafts& pinned = pinned_drafts;
    saved_deck.reset();
    last_deck_view.reset();
    drop_draft_views();
    draft_summary.reset();
    draft_summary_payload.reset();
    pending_build_draft_id.reset();
    draft_build_error.reset();
    pinned.live_snapshot.reset();
    pinned.last_lookup_set.reset();
    pinned.last_lookup_event.reset();
    pinned.known_identity.reset();
    pinned.recorded_draft_id.reset();
    pinned.pending_join.reset();
    pinned.parked_pack.reset();
    pinned.parked_while_live = false;
    pinned.parked_with_proof = false;
    tracking_error.reset();
    pool_ids.clear();
    seen_packs.clear();
    draft_event_name.clear();
    activity.clear();
    force_show = false;
    awaiting_full_state = false;
    match_tracker.reset_for_client_loading();
}

// Without `wait` only the message and the activity change. With it, tracking also holds out for a
// full game state.
void Engine::mark_tracking_error(std::string text, bool wait) {
    tracking_error = std::move(text);
    if (wait) {
        awaiting_full_state = true;
        // Waits for a full game state and marks a running recording as broken.
        match_tracker.mark_continuity_lost();
    }
    activity = "syncing";
}

// The activity from before the error was overwritten with "syncing", so it is worked out anew from
// what is known.
void Engine::recover_tracking() {
    tracking_error.reset();
    awaiting_full_state = false;
    // Another activity has already taken over, and it must not be replaced.
    if (activity != "syncing") return;
    activity.clear();
    // A running game comes before a draft. A stored build error counts as a draft too, since it is
    // set when a pack could not be ranked. With neither, the activity stays empty.
    if (match_tracker.in_game) {
        activity = "deck";
    } else if (last_draft_view || draft_build_error) {
        activity = "draft";
    }
}

}  // namespace tavo_overlay_lib
