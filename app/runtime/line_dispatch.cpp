/*
 * Takes one log line, updates the Engine from it and sends the pages the events that follow.
 * dispatch_line reads the time stamp, locks the Engine and calls dispatch_locked, which scans the
 * line once for keywords and offers it to the rank, restart, draft, saved build and live game
 * steps in that order; one line can pass through several. The handlers share an Emitter, which
 * drops events during a catch-up and publishes the snapshot before the first one it sends. The
 * Engine's activity text, empty for idle, carries the overlay's mode from line to line.
 */
#include "app/runtime/line_dispatch.hpp"

#include <iostream>
#include <variant>

#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"
#include "log/rank_snapshot.hpp"

namespace tavo_overlay_lib {

namespace {

using nlohmann::json;

json deck_stats_payload(const Engine& engine) {
    std::optional<deck_stats::StatsView> stats = engine.deck_stats_view();
    return stats ? json(stats->to_ordered_json()) : json(nullptr);
}

// Emits only outside a catch-up. Before the first event of a line the snapshot `get_snapshot`
// answers while the Engine is busy is published anew (and again at the line's end), so that it
// is never older than an event the pages have had.
struct Emitter {
    const EmitFn& emit;
    bool replaying;
    Engine& engine;
    // Belongs to dispatch_line, which reads it after the line to decide on the second publish.
    bool& emitted;
    void operator()(std::string event, json payload) const {
        if (replaying) return;
        if (!emitted) engine.publish_snapshot();
        emitted = true;
        emit(std::move(event), std::move(payload));
    }
};

void handle_client_restart(Engine& engine, DispatchContext& context, const Emitter& emit) {
    // Taken before the reset so that it reflects the state the line found; with no activity then,
    // no idle event is sent.
    const bool had_activity = !engine.activity.empty();
    engine.reset_log_session();
    // dispatch_locked returns right after this handler and skips its own call at the end, so
    // recorded games are queued here.
    queue_recorded_games(engine.match_tracker, context.replay, context.store);
    if (had_activity) emit("activity-update", "idle");
    emit("gameplay-update", engine.gameplay_view());
}

void handle_draft_completion(Engine& engine, const Emitter& emit) {
    const bool live = engine.live_game_active();
    const std::optional<std::string> record_id = engine.journal.active_record_id();
    std::optional<DraftDeckSummary> summary = engine.complete_recorded_draft(record_id, live);
    // During a live game the draft is still completed and the history refreshed, but the summary
    // does not replace the game's view.
    if (!live) {
        emit("draft-summary-update", summary ? json(summary->to_ordered_json()) : json(nullptr));
        emit("activity-update", "draft-summary");
        emit("draft-status-update", engine.draft_status(false));
    }
    emit("draft-history-update", nullptr);
}

void handle_draft_event(Engine& engine, tavo_log::DraftEvent event, const Emitter& emit) {
    // A pick's report only completes the journal: it is no pack shown.
    const auto* pack = event.pick_report ? nullptr : std::get_if<tavo_log::Pack>(&event.event);
    // Pack 0, pick 0 opens a new draft. If the Engine is still waiting for a full game state, the
    // log session starts anew here, before the event is applied, so that the draft lands in the
    // fresh session.
    if (engine.awaiting_full_state && pack != nullptr && pack->pack_number == 0 &&
        pack->pick_number == 0) {
        engine.reset_log_session();
    }
    const std::string before = engine.activity;
    // Stored now because pack points into the event, which is moved away below; the pointer must
    // not be followed after that.
    const bool was_pack = pack != nullptr;
    const bool live = engine.live_game_active();
    // A catch-up ranks only the packs whose views are still read at its end.
    auto [view, journal_changed] = engine.on_arena_draft(
        std::move(event), !emit.replaying, Engine::JournalSave::Deferred,
        emit.replaying ? Engine::PackRanking::WhenRead : Engine::PackRanking::Now);
    if (!emit.replaying) emit("deck-stats", deck_stats_payload(engine));
    if (journal_changed) emit("draft-history-update", nullptr);
    // A deferred view counts as one: in a catch-up the ranking waits until the view is read, but
    // the activity must still turn to draft.
    if (view || engine.gave_deferred_view()) {
        if (view) engine.last_draft_view = *view;
        // A draft view that arrives during a live game is kept in last_draft_view but leaves the
        // activity alone.
        if (!live) {
            engine.activity = "draft";
            engine.force_show = false;
            // A catch-up sends nothing: the view's JSON is not built only to be dropped.
            if (view && !emit.replaying) emit("draft-update", json(view->to_ordered_json()));
        }
    }
    // The journal is written once the view is out: the overlay does not wait for the disk.
    engine.finish_journal_save();
    bool status_check = false;
    // With a tracking error the activity turns to syncing unless a game is live, and the status is
    // checked even during a game. Without an error a live game leaves the check out.
    if (engine.tracking_error) {
        if (!live) engine.activity = "syncing";
        status_check = !emit.replaying;
    } else {
        status_check = !live && !emit.replaying;
    }
    // A shown pack sends its status even if the activity stayed the same; other events need a
    // change.
    if (status_check && (engine.activity != before || was_pack)) {
        emit("activity-update", engine.activity);
        emit("draft-status-update", draft_status_payload(engine));
    }
}

void handle_live_game(Engine& engine, std::string_view line, const tavo_log::LineKeys& keys,
                      const Emitter& emit) {
    // The line's keywords answer `is_match_end_line` without another search.
    const bool match_end = keys.room_completed || keys.room_concluded;
    std::optional<tavo_log::CompletedMatch> completed;
    std::string deck_name;
    if (match_end) {
        // The seat and deck name are read before ingest_line takes the line that ends the match
        // and can change the tracker's state.
        tavo_log::matchtrack::DeckState before = engine.match_tracker.snapshot();
        completed = engine.match_tracker.parse_completed_match(line, before.my_seat);
        deck_name = std::move(before.deck_name);
    }

    const bool changed = engine.match_tracker.ingest_line(line, keys);
    if (changed && engine.awaiting_full_state && line_has_full_game_state(line)) {
        engine.recover_tracking();
    }
    // The tracker's own flag: the full deck snapshot is not built just to read it.
    const bool in_game = engine.match_tracker.in_game;
    const bool replaying = emit.replaying;

    bool reconcile = false;
    // In a game the overlay is rebuilt when the tracker changed, when the deck is not the activity
    // yet, or when there is no deck view. Outside one it is rebuilt only if the activity is still
    // the deck. A tracking error blocks the first case, a catch-up both.
    if (in_game) {
        reconcile = !engine.tracking_error && !replaying &&
                    (changed || engine.activity != "deck" || !engine.last_deck_view);
    } else {
        reconcile = !replaying && engine.activity == "deck";
    }
    std::pair<bool, std::optional<DeckView>> result;
    // Without a rebuild the result stays false and empty, so the checks below send nothing for it.
    if (reconcile) result = engine.reconcile_game_overlay();
    auto& [activity_changed, deck] = result;

    if (in_game) {
        if (replaying) return;
        if (activity_changed) emit("activity-update", "deck");
        if (deck) emit("deck-update", json(deck->to_ordered_json()));
        if (changed) {
            engine.prepare_gameplay_metadata();
            emit("gameplay-update", engine.gameplay_view());
        }
        return;
    }

    if (activity_changed) emit("activity-update", "idle");
    // A line that changed nothing in the tracker stops here, so a repeated match end of that kind
    // is not recorded again.
    if (!changed) return;
    if (match_end) {
        if (completed && engine.record_match(std::move(*completed), deck_name)) {
            emit("history-update", nullptr);
        }
        engine.last_deck_view.reset();
        // A catch-up makes no overlay rebuild, so the activity can still be set here and has to be
        // cleared; the event itself is then dropped by emit.
        if (!engine.activity.empty()) {
            engine.force_show = false;
            engine.activity.clear();
            emit("activity-update", "idle");
        }
    }
    if (!replaying) {
        engine.prepare_gameplay_metadata();
        emit("gameplay-update", engine.gameplay_view());
    }
}

void dispatch_locked(Engine& engine, DispatchContext& context, std::string_view line,
                     const Emitter& emit, std::uint64_t last_timestamp_ms);

}  // namespace

bool is_client_loading_line(std::string_view line) {
    return tavo_log::scan_line_keys(line).client_loading;
}

bool line_has_full_game_state(std::string_view line) {
    std::optional<std::string_view> object = tavo_log::first_json_object_pub(line);
    if (!object) return false;
    const json value = json::parse(*object, nullptr, false);
    if (value.is_discarded()) return false;
    const json::json_pointer messages_path("/greToClientEvent/greToClientMessages");
    // A step missing anywhere on the path makes contains answer false, so the at() below does not
    // throw.
    if (!value.contains(messages_path)) return false;
    const json& messages = value.at(messages_path);
    if (!messages.is_array()) return false;
    const json::json_pointer type_path("/gameStateMessage/type");
    for (const json& message : messages) {
        if (message.is_object() && message.contains(type_path) &&
            message.at(type_path) == "GameStateType_Full") {
            return true;
        }
    }
    return false;
}

bool is_match_end_line(std::string_view line) {
    return tavo_log::contains(line, k_match_completed_marker) ||
           tavo_log::contains(line, k_match_concluded_marker);
}

json draft_status_payload(const Engine& engine) { return engine.draft_status(engine.activity == "draft"); }

std::string shown_activity(const Engine& engine) {
    return engine.activity.empty() ? std::string("idle") : engine.activity;
}

DispatchResult dispatch_line(DispatchContext& context, std::string_view line, bool replaying,
                             std::uint64_t& last_timestamp_ms) {
    // A line without a stamp, or with a negative one, keeps the last time and so is dated by the
    // latest stamped line before it. The update comes before the lock is tried, so it stands even
    // when the Engine is unavailable.
    if (std::optional<std::int64_t> stamp = tavo_log::parse_log_timestamp_ms(line);
        stamp && *stamp >= 0) {
        last_timestamp_ms = static_cast<std::uint64_t>(*stamp);
    }
    std::optional<SharedEngine::Guard> guard = context.engine.try_lock();
    if (!guard) return DispatchResult::EngineUnavailable;
    Engine& engine = guard->get();
    // Zero stands for no time known yet, and the draft clock is then left as it is.
    if (last_timestamp_ms != 0) engine.draft_clock.stamp(last_timestamp_ms);
    bool emitted = false;
    const Emitter emit{context.emit, replaying, engine, emitted};
    dispatch_locked(engine, context, line, emit, last_timestamp_ms);
    if (emitted) engine.publish_snapshot();
    return DispatchResult::Done;
}

namespace {

void dispatch_locked(Engine& engine, DispatchContext& context, std::string_view line,
                     const Emitter& emit, std::uint64_t last_timestamp_ms) {
    // One scan finds the keywords every reader checks before it parses, and the texts of a
    // client restart and of a finished draft.
    const tavo_log::LineKeys keys = tavo_log::scan_line_keys(line);

    // Comes before the restart check, whose early return would otherwise skip a rank on the same
    // line.
    if (auto rank = tavo_log::parse_rank_snapshot(line, keys)) {
        if (engine.record_rank(*rank, last_timestamp_ms)) emit("history-update", nullptr);
    }
    if (keys.client_loading) {
        handle_client_restart(engine, context, emit);
        return;
    }
    if (keys.draft_completion) handle_draft_completion(engine, emit);
    if (std::optional<tavo_log::DraftEvent> event = tavo_log::parse_draft_event(line, keys)) {
        if (!std::holds_alternative<tavo_log::DeckSubmission>(event->event)) {
            handle_draft_event(engine, std::move(*event), emit);
        } else if (engine.on_deck_submission(*event)) {
            // The deck submitted after the last pick closes the draft as a completion line does.
            handle_draft_completion(engine, emit);
        }
    }
    // A saved build names its "CourseDeck": other lines are not searched for one again.
    if (keys.course_deck && engine.observe_saved_build(line) && !emit.replaying) {
        emit("deck-stats", deck_stats_payload(engine));
    }
    handle_live_game(engine, line, keys, emit);
    // Runs after the tracker has taken the line, in a catch-up too, so a game finished by this
    // line is queued without waiting for the next.
    queue_recorded_games(engine.match_tracker, context.replay, context.store);
}

}  // namespace

}  // namespace tavo_overlay_lib
