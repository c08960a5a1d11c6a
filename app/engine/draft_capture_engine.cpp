// The Engine side of the draft journal: each pack and pick recorded with the advice shown, a
// finished draft closed with its deck-build summary, the retained build shown again, and the
// deck the game saved for the course.

#include "app/engine/draft_capture_engine.hpp"

#include <iostream>
#include <limits>
#include <utility>
#include <unordered_map>

#include "app/deck/pool_cards.hpp"
#include "app/deck/saved_deck.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/live_catalog.hpp"
#include "app/engine/review_facts.hpp"
#include "draft/ratings/event_name.hpp"

namespace tavo_overlay_lib {

// Turns draft events into journal observations, saves them at once or staged, and builds a deck
// summary from a finished draft's recorded pool. An event passes through journal_draft_event,
// which encodes the advice, to record_draft_observation, which resolves the cards and applies it.
// A staged change waits in the journal until finish_journal_save writes it, so code that needs the
// saved state calls that first. complete_recorded_draft marks the record, expands its pool and
// stores the build; show_retained_draft_build falls back on it when a completed draft has no
// build. These steps share and overwrite the Engine's pool, event name, activity and notices.
std::optional<nlohmann::json> json_of_text(const tavo_base::Result<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Sums and checks the quantities before it stores a single id, so a huge quantity fails without a
// large allocation. An empty pool gives an empty list, and a card with quantity zero adds nothing.
tavo_base::Result<std::vector<std::uint32_t>> recorded_pool_ids(
    std::span<const draft_replay::ReplayCard> final_pool) {
    std::uint64_t total = 0;
    for (const draft_replay::ReplayCard& card : final_pool) {
        // Compares with the room left instead of adding first, because an unsigned sum would wrap
        // to a small number and pass the limit below.
        if (card.qty > std::numeric_limits<std::uint64_t>::max() - total) {
            return tavo_base::fail("recorded draft pool is too large");
        }
        total += card.qty;
    }
    // A total of 4096 passes and 4097 fails. The bound also keeps the cast to size_t below from
    // losing bits.
    if (total > k_review_pool_limit) {
        return tavo_base::fail("recorded draft pool exceeds the review limit");
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(static_cast<std::size_t>(total));
    for (const draft_replay::ReplayCard& card : final_pool) ids.insert(ids.end(), card.qty, card.arena_id);
    return ids;
}

// Colours and cards keep their defaults. The same constant fills the land count and the Wastes
// quantity, so the two agree.
DraftBuildOption fallback_build_option(std::uint8_t confidence) {
    DraftBuildOption option;
    option.archetype = "Midrange";
    option.health = "Needs tuning";
    option.confidence = confidence;
    option.spell_count = 0;
    option.land_count = k_build_lands;
    option.basic_lands = {BasicLandPlan{.name = "Wastes", .qty = k_build_lands}};
    return option;
}

// An event that holds no observation gives a default result, which counts as unchanged. A failed
// apply is noted in journal_error here, so callers need not report it again.
tavo_base::Result<draft_replay::ApplyResult> Engine::record_draft_observation(
    const tavo_log::Event& event, const std::optional<std::string>& draft_id, bool live,
    const std::optional<nlohmann::json>& advice, JournalSave save, bool pick_report) {
    using Kind = draft_replay::DraftObservation::Kind;
    std::optional<draft_replay::DraftObservation> observation =
        draft_replay::observation_from_event(event, draft_id);
    if (!observation) return draft_replay::ApplyResult{};
    observation->pick_report = pick_report;
    std::unordered_map<std::uint32_t, draft_replay::ReplayCard> cards;
    // Other kinds, such as a deck submission, go on with just what the event carried: no name
    // fallback, start time or card lookup.
    if (observation->kind == Kind::Pack || observation->kind == Kind::Pick) {
        if (observation->event_name.empty()) observation->event_name = draft_event_name;
        observation->started_at_ms = draft_clock.start();
        cards = replay_cards(observation->card_ids);
    }
    // Reads the map filled above by reference, so it is valid only during this call. An id the map
    // lacks becomes a placeholder, so an unknown card does not block the record.
    const draft_replay::CardResolver resolver = [&cards](std::uint32_t id) {
        const auto found = cards.find(id);
        return found == cards.end() ? draft_replay::ReplayCard::unknown(id) : found->second;
    };
    const bool now = save == JournalSave::Now;
    tavo_base::Result<draft_replay::ApplyResult> applied =
        now ? journal.apply_with(*observation, live, advice, resolver)
            : journal.stage_apply(*observation, live, advice, resolver);
    if (!applied) {
        note_journal_failure(applied.error());
        return applied;
    }
    if (applied->created) draft_clock.record_created();
    // A staged change is not saved yet, so an older error stays until finish_journal_save settles
    // it. An unchanged apply leaves the error too.
    if (applied->changed && now) journal_error.reset();
    return applied;
}

// Both texts are null when there is nothing to report, so the keys are present either way. The
// unsaved notice comes from the journal itself, not from journal_error, which also holds failed
// applies.
nlohmann::json Engine::draft_status(bool detected) const {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return nlohmann::json{{"detected", detected},
                          {"error", text_or_null(draft_build_error)},
                          {"journal_unsaved", text_or_null(journal.save_problem())}};
}

void Engine::note_journal_failure(const std::string& error) {
    journal_error = error;
    std::cerr << "[draft-replay] " << error << "\n";
}

// `record` has two uses: it is the live flag of the observation and the permission to attach
// advice, so a pack from the backlog is stored without any.
bool Engine::journal_draft_event(const tavo_log::DraftEvent& event, bool proof, bool record,
                                 const std::optional<DraftView>& view, JournalSave save) {
    std::optional<nlohmann::json> advice;
    if (record && view && std::holds_alternative<tavo_log::Pack>(event.event)) {
        advice = json_of_text(view->to_json_text());
    }
    const tavo_base::Result<draft_replay::ApplyResult> applied =
        record_draft_observation(event.event, event.draft_id, record, advice, save,
                                 event.pick_report);
    // A failure counts as a change, since journal_error has just been set.
    if (!applied) return true;
    // The draft id is pinned after the staged save, not here. The kept proof also tells
    // finish_journal_save that a save is due, even when its value is false.
    if (save == JournalSave::Deferred && applied->changed) {
        m_deferred_journal_proof = proof;
        return true;
    }
    if (proof) pinned_drafts.recorded_draft_id = journal.active_record_id();
    return applied->changed;
}

// True just when this submission moves the active draft to completed, found by comparing its
// status before and after the apply. Without an active draft the answer is false, even if the
// submission was recorded.
bool Engine::on_deck_submission(const tavo_log::DraftEvent& event) {
    finish_journal_save();
    // Copied before the apply, which may change the active draft, so that both status checks look
    // at the same record.
    const std::optional<std::string> active = journal.active_record_id();
    const auto completed = [&] {
        for (const draft_replay::DraftRecord& record : journal.drafts()) {
            if (active && record.id == *active) {
                return record.status == draft_replay::DraftStatus::Completed;
            }
        }
        return false;
    };
    const bool before = completed();
    const tavo_base::Result<draft_replay::ApplyResult> applied =
        record_draft_observation(event.event, event.draft_id, false, std::nullopt);
    if (!applied || !applied->changed) return false;
    if (draft_event_name.empty()) {
        for (const draft_replay::DraftRecord& record : journal.drafts()) {
            if (active && record.id == *active) draft_event_name = record.event_name;
        }
    }
    return !before && completed();
}

void Engine::finish_journal_save() {
    if (!m_deferred_journal_proof) return;
    const bool proof = *m_deferred_journal_proof;
    // Cleared before the save, so a failed save is not tried again by the next call; the next
    // staged change sets it anew.
    m_deferred_journal_proof.reset();
    if (const tavo_base::Result<void> saved = journal.save_staged(); !saved) {
        note_journal_failure(saved.error());
        return;
    }
    journal_error = journal.save_problem();  // a write of the journal's own thread that failed
    if (proof) pinned_drafts.recorded_draft_id = journal.active_record_id();
}

// The staged save comes first, so the advice is replaced in a settled journal. The shown pick
// counts from 0 and the journal from 1: pack_index 0 with pick_index 2 addresses pack 1, pick 3.
void Engine::record_reranked_advice(const ShownPick& pick, const DraftView& view) {
    if (replaying()) return;  // a pick read while catching up records no advice
    finish_journal_save();
    const std::optional<nlohmann::json> shown = json_of_text(view.to_json_text());
    if (!shown) return;
    const tavo_base::Result<bool> replaced = journal.replace_shown_advice(
        pick.pack.pack_index + 1, pick.pack.pick_index + 1, *shown);
    if (!replaced) note_journal_failure(replaced.error());
}

// Drops the old summary, payload and pending id first, so a failure cannot leave an earlier build
// on show. The record is marked completed before the build is tried and stays so when no build can
// be made.
std::optional<DraftDeckSummary> Engine::complete_recorded_draft(
    const std::optional<std::string>& draft_id, bool live_match) {
    drop_last_draft_view();
    draft_summary.reset();
    draft_summary_payload.reset();
    pending_build_draft_id.reset();
    // Shared exit for failures before there is a usable pool. It empties pool_ids so that no stale
    // cards pass for this draft's, and leaves the activity alone while a match is live.
    const auto fail = [&](std::string_view text) -> std::optional<DraftDeckSummary> {
        pool_ids.clear();
        draft_build_error = std::string(text);
        if (!live_match) activity = "draft-summary";
        return std::nullopt;
    };
    if (!draft_id) return fail(k_no_recorded_draft);
    const tavo_base::Result<bool> marked = journal.mark_completed(draft_id, "");
    if (!marked) {
        journal_error = marked.error();
        return fail(marked.error());
    }
    const draft_replay::DraftRecord* record = nullptr;
    for (const draft_replay::DraftRecord& candidate : std::as_const(journal).drafts()) {
        if (candidate.id == *draft_id) {
            record = &candidate;
            break;
        }
    }
    if (record == nullptr) return fail(k_recorded_draft_not_found);
    tavo_base::Result<std::vector<std::uint32_t>> ids = recorded_pool_ids(record->final_pool);
    if (!ids) return fail(ids.error());
    pool_ids = std::move(*ids);
    draft_event_name = record->event_name;
    const bool final_pool_complete = record->final_pool_complete;
    const std::string record_id = record->id;

    std::optional<DraftDeckSummary> summary = draft_summary_for_capture(final_pool_complete);
    draft_summary = summary;
    if (summary) {
        const std::optional<nlohmann::json> view = json_of_text(summary->to_json_text());
        const draft_replay::DraftBuild build{.kind = std::string(k_reanalysis_build),
                                             .view = view.value_or(nlohmann::json())};
        const tavo_base::Result<bool> stored = journal.set_build(draft_id, "", build);
        // A build that cannot be stored leaves an error, but the summary is still shown and
        // returned.
        if (!stored) journal_error = stored.error();
        pinned_drafts.parked_pack.reset();
        pinned_drafts.parked_while_live = false;
        pinned_drafts.parked_with_proof = false;
        draft_build_error.reset();
        draft_summary_payload = view;
    } else {
        if (!draft_build_error) draft_build_error = std::string(k_no_build_available);
        // With a pool at hand just the build is lacking, so the id is kept for resume_pending_pack
        // to try again once a catalog arrives.
        if (!pool_ids.empty()) pending_build_draft_id = record_id;
    }
    if (!live_match) activity = "draft-summary";
    return summary;
}

// Works on the Engine's current pool_ids and draft_event_name, which the caller must set first. An
// empty pool returns nothing without a notice; a missing catalog leaves its error in
// draft_build_error.
std::optional<DraftDeckSummary> Engine::draft_summary_for_capture(bool capture_complete) {
    if (pool_ids.empty()) return std::nullopt;
    ensure_card_metadata(pool_ids);
    tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(draft_event_name);
    if (parsed.set.empty()) {
        parsed.format = draft_event_name.empty() ? "UnknownDraft" : draft_event_name;
    }
    // Ratings and catalog are asked for the packs seen as well as the pool, while the grouping and
    // statistics below use the pool alone.
    std::vector<std::uint32_t> ids = pool_ids;
    for (const SeenDraftPack& seen : seen_packs) {
        ids.insert(ids.end(), seen.card_ids.begin(), seen.card_ids.end());
    }
    const tavo_draft::sources::ResolvedRatings resolved = draft_ratings(parsed.set, parsed.format, ids);
    tavo_base::Result<LiveCatalog> catalog =
        live_catalog(parsed.set, parsed.format, ids, resolved.evidence);
    if (!catalog) {
        draft_build_error = catalog.error();
        return std::nullopt;
    }
    draft_build_error.reset();
    // The consensus inputs are a pure function of the catalog and ratings: one computation serves
    // both the pool rows and the summary's catalog evidence.
    auto [supplemental, evidence] =
        native_consensus_inputs(catalog->get(), resolved.ratings, resolved.supplemental, ids);
    (void)supplemental;
    const ReviewFacts facts = with_snapshot_review_facts(pinned_drafts.live_snapshot,
                                                         load_card_review_facts(support_dir()));
    const PoolCardMap grouped =
        grouped_cards_for_pool(pool_ids, card_db, resolved.ratings, facts, evidence);
    BuildOptions builds = build_options_for_pool(grouped, facts);
    // Read before `builds` is moved into the summary.
    const bool no_option = builds.options.empty();
    const std::uint8_t confidence = builds.confidence;
    DraftDeckSummary summary = make_draft_deck_summary(
        std::move(builds), deck_stats::stats_for_pool(pool_ids, card_db, facts),
        DraftSummaryContext{
            .set = parsed.set,
            .format = parsed.format,
            .catalog_revision = catalog->get().catalog_revision,
            .catalog_evidence = native_catalog_evidence(std::move(evidence)),
            .pool_size = pool_ids.size(),
            .capture_complete = capture_complete,
        });
    if (no_option) {
        const DraftBuildOption fallback = fallback_build_option(confidence);
        summary.colors = fallback.colors;
        summary.spell_count = fallback.spell_count;
        summary.land_count = fallback.land_count;
        summary.cards = fallback.cards;
        summary.alternatives = fallback.cuts;
        summary.basic_lands = fallback.basic_lands;
    }
    return summary;
}

// The refusal comes before the flags are touched, so a request during a draft or game does not
// unhide the window.
std::optional<nlohmann::json> Engine::show_retained_draft_build() {
    if (match_tracker.in_game || activity == "draft") return std::nullopt;
    user_hidden = false;
    force_show = true;
    const std::vector<draft_replay::DraftRecord>& drafts = std::as_const(journal).drafts();
    const draft_replay::DraftRecord* record = nullptr;
    if (const std::optional<std::string>& active = journal.active_record_id()) {
        for (const draft_replay::DraftRecord& candidate : drafts) {
            if (candidate.id == *active) {
                if (candidate.status == draft_replay::DraftStatus::Completed) record = &candidate;
                break;
            }
        }
    }
    // Runs only when the active draft is not a completed one, and takes the last completed record
    // in the journal's list.
    for (auto it = drafts.rbegin(); record == nullptr && it != drafts.rend(); ++it) {
        if (it->status == draft_replay::DraftStatus::Completed) record = &*it;
    }
    if (record == nullptr) {
        draft_summary.reset();
        draft_summary_payload.reset();
        draft_build_error = std::string(k_no_retained_build);
        activity = "draft-summary";
        return std::nullopt;
    }
    if (!record->build) {
        // Copied because complete_recorded_draft changes the journal that `record` points into.
        const std::string id = record->id;
        const std::string set = record->set;
        pinned_drafts.live_snapshot = catalog().lookup_snapshot(set, record->format, false);
        pinned_drafts.last_lookup_set = set;
        if (!pinned_drafts.live_snapshot) catalog().request_refresh(std::nullopt, false);
        const std::optional<DraftDeckSummary> summary = complete_recorded_draft(id, false);
        if (!summary) return std::nullopt;
        return json_of_text(summary->to_json_text());
    }
    nlohmann::json view = record->build->view;
    // The record's own state wins over the stored view. The object check matters because a build
    // whose summary could not be encoded is stored as null, and indexing that would turn it into
    // an object.
    if (view.is_object() && !record->final_pool_complete) view["capture_complete"] = false;
    drop_last_draft_view();
    last_deck_view.reset();
    pending_build_draft_id.reset();
    draft_summary_payload = view;
    draft_summary.reset();
    draft_build_error.reset();
    activity = "draft-summary";
    return view;
}

// True only for a deck that differs from the one held. A line without a matching deck keeps the
// held one.
bool Engine::observe_saved_build(std::string_view line) {
    if (activity == "draft" || match_tracker.in_game) return false;
    std::optional<std::map<std::uint32_t, std::uint32_t>> deck =
        deck_stats::saved_deck(line, draft_event_name);
    if (!deck || deck == saved_deck) return false;
    saved_deck = std::move(deck);
    return true;
}

}  // namespace tavo_overlay_lib
