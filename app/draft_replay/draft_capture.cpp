// Live capture: the journal apply of draft observations, completion, builds and run links.
#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/text.hpp"
#include "draft/ratings/event_name.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using Kind = DraftObservation::Kind;

// Bound on pack and pick numbers after counting from one: index 63 becomes 64 and is accepted,
// index 64 becomes 65 and is refused.
constexpr std::uint32_t k_max_coordinate = 64;
constexpr std::size_t k_max_run_id_bytes = 256;

constexpr std::string_view k_note_anonymous =
    "ambiguous anonymous identity; grouped only within the current live session";
constexpr std::string_view k_note_imported_anonymous =
    "ambiguous anonymous identity; stable file fingerprint and session ordinal used";
constexpr std::string_view k_note_restart =
    "ambiguous anonymous restart; later first pack kept separately";
constexpr std::string_view k_warn_pack_late = "pack observed after choice; historical order was late";
constexpr std::string_view k_warn_pack_missing = "choice observed before pack; pack is missing";
constexpr std::string_view k_warn_pack_conflict =
    "conflicting duplicate pack payload; kept first payload";
constexpr std::string_view k_warn_choice_conflict =
    "conflicting duplicate choice payload; kept first choice";

// Text of whitespace alone counts as blank, so ids and event names made of spaces are handled like
// missing ones.
bool blank(std::string_view text) { return tavo_base::text::trim(text).empty(); }

// Saturates at the top of the range. Without that, the largest index would wrap to 0 and slip
// under the coordinate limit in apply_cards; as it is, it stays huge and is refused.
std::uint32_t counted_from_one(std::uint32_t index) {
    return index == std::numeric_limits<std::uint32_t>::max() ? index : index + 1;
}

// Gives one card per id, in the order of the ids. Repeats are not merged: ids 5, 5 become two
// cards of quantity 1, whatever quantity the resolver had set.
std::vector<ReplayCard> resolve(const std::vector<std::uint32_t>& ids, const CardResolver& resolver) {
    std::vector<ReplayCard> cards;
    cards.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        ReplayCard card = resolver(id);
        card.qty = 1;
        cards.push_back(std::move(card));
    }
    return cards;
}

// Lets restarts compare bare ids with a recorded pack without needing the caller's resolver.
std::vector<ReplayCard> placeholders(const std::vector<std::uint32_t>& ids) {
    return resolve(ids, [](std::uint32_t id) { return ReplayCard::unknown(id); });
}

// An anonymous first pack restarts the draft when the record already moved past an unchosen
// (1, 1), or when the new pack holds other cards than the recorded first pack.
bool restarts(const DraftRecord& record, const std::vector<std::uint32_t>& card_ids) {
    const auto first = std::find_if(record.decisions.begin(), record.decisions.end(),
                                    [](const DraftDecision& d) {
                                        return d.pack_number == 1 && d.pick_number == 1;
                                    });
    // Without a recorded first pack there is nothing to restart from, so the new pack joins the
    // record, even if that already has later picks.
    if (first == record.decisions.end() || !first->pack) return false;
    // A record holding just an unchosen (1, 1) with the same cards has seen a repeated line and
    // goes on. Once (1, 2) exists, or (1, 1) has its choice, the same cards mean a new draft.
    const bool moved_on = std::any_of(record.decisions.begin(), record.decisions.end(),
                                      [](const DraftDecision& d) {
                                          return d.pack_number != 1 || d.pick_number != 1 ||
                                                 !d.chosen.empty();
                                      });
    return moved_on || !same_recorded_cards(placeholders(card_ids), *first->pack);
}

DraftRecord new_record(std::string id, std::string event_name, bool anonymous, bool live) {
    DraftRecord record;
    record.id = std::move(id);
    // Parsed before the name is moved into the record on the next line; the other way round the
    // parser would see a moved-from string.
    const auto event = tavo_draft::parse_event_name(event_name);
    record.event_name = std::move(event_name);
    record.set = event.set;
    record.format = event.format;
    if (anonymous) {
        record.notes.emplace_back(k_note_anonymous);
    } else if (record.id.starts_with("import-")) {
        record.notes.emplace_back(k_note_imported_anonymous);
    }
    record.status = DraftStatus::InProgress;
    record.source = live ? DraftSource::Live : DraftSource::Imported;
    return record;
}

// Finds the pick or appends an empty one, so it can grow the vector. The reference holds until
// another decision is added or the record is recomputed, which sorts the decisions.
DraftDecision& decision_at(DraftRecord& record, std::uint32_t pack, std::uint32_t pick) {
    for (DraftDecision& d : record.decisions) {
        if (d.pack_number == pack && d.pick_number == pick) return d;
    }
    DraftDecision& added = record.decisions.emplace_back();
    added.pack_number = pack;
    added.pick_number = pick;
    return added;
}

// Context for apply_pack. The last two members are references to the caller's values, so an
// instance must not outlive the call it is built for.
struct PackInput {
    std::uint32_t pack_number;
    std::uint32_t pick_number;
    bool live;
    const std::optional<nlohmann::json>& advice;
    const std::optional<std::string>& active_record_id;
};

// A pack from the client's report of a pick fills only a pick without a pack, and comes after
// the choice by nature; a pack line replaces what a report gave.
bool apply_reported_pack(DraftDecision& decision, std::vector<ReplayCard> cards) {
    // With a pack already present, a report can add details to the same cards but not replace
    // them. If the cards differ, the result is false and no warning is noted.
    if (decision.pack) {
        return same_recorded_cards(*decision.pack, cards) &&
               enrich_recorded_cards(*decision.pack, cards);
    }
    decision.pack = std::move(cards);
    // The mark tells apply_pack that a later pack line may overwrite these cards without it
    // counting as a conflict.
    decision.pack_reported.set = true;
    return true;
}

// Covers three situations: no pack yet, the same cards again, which may add details, and other
// cards, where the first pack stays and a warning is noted. Returns whether the decision changed,
// which in the end decides whether the journal is saved.
bool apply_pack(DraftDecision& decision, std::vector<ReplayCard> cards, const PackInput& in) {
    bool changed = false;
    bool may_advise = true;
    // Must come before the test for a missing pack, so that the emptied decision takes the new
    // cards through the ordinary first-pack branch.
    if (decision.pack && decision.pack_reported.set && !same_recorded_cards(*decision.pack, cards)) {
        decision.pack.reset();  // a pack line replaces what a pick's report gave
    }
    if (!decision.pack) {
        // From here on the pack counts as read from a pack line, so a later line with other cards
        // is a conflict and not a replacement.
        decision.pack_reported.set = false;
        if (!decision.chosen.empty()) decision.warnings.emplace_back(k_warn_pack_late);
        decision.pack = std::move(cards);
        changed = true;
    } else if (same_recorded_cards(*decision.pack, cards)) {
        changed = enrich_recorded_cards(*decision.pack, cards);
    } else {
        changed = add_note(decision.warnings, k_warn_pack_conflict);
        // The advice at hand goes with the incoming pack, which was not kept, so it must not be
        // stored beside the older one.
        may_advise = false;
    }
    // Advice is captured once, from a live line, while the pick is still open. A repeated pack
    // line can still attach it if the first came before the advice was there, but does not
    // overwrite advice already stored.
    if (may_advise && in.live && decision.chosen.empty() && in.advice && !decision.advice &&
        advice_matches_pack(*in.advice, in.active_record_id, in.pack_number, in.pick_number)) {
        decision.advice = DraftAdvice{"captured", std::nullopt, stored_advice_view(*in.advice)};
        changed = true;
    }
    return changed;
}

bool apply_pick(DraftDecision& decision, std::vector<ReplayCard> cards) {
    // An empty chosen list means that the pick is still open, so an observation without cards must
    // not count as a choice.
    if (cards.empty()) return false;
    if (!decision.chosen.empty()) {
        // The first choice wins. A repeat of it can add card details, and a different one leaves a
        // warning.
        if (same_recorded_cards(decision.chosen, cards)) {
            return enrich_recorded_cards(decision.chosen, cards);
        }
        return add_note(decision.warnings, k_warn_choice_conflict);
    }
    if (!decision.pack) decision.warnings.emplace_back(k_warn_pack_missing);
    decision.chosen = std::move(cards);
    return true;
}

// The event of a record that had none, and the set and format it names.
bool fill_event(DraftRecord& record, const std::string& event_name) {
    // Only a blank name is filled. Set and format are derived from the name, so all three are set
    // together.
    if (!blank(record.event_name) || blank(event_name)) return false;
    const auto event = tavo_draft::parse_event_name(event_name);
    record.event_name = event_name;
    record.set = event.set;
    record.format = event.format;
    return true;
}

// The draft's last pick is made: its latest pick lies in the third pack and has its choice.
bool last_pick_made(const DraftRecord& record) {
    // Compares pack first, then pick, as the decisions need not be sorted here. If the latest is
    // (3, 14) with a choice, the result is true; if (3, 14) has just its pack, it is false even
    // though (3, 13) was chosen.
    const auto latest = std::max_element(record.decisions.begin(), record.decisions.end(),
                                         [](const DraftDecision& a, const DraftDecision& b) {
                                             return std::pair(a.pack_number, a.pick_number) <
                                                    std::pair(b.pack_number, b.pick_number);
                                         });
    return latest != record.decisions.end() && latest->pack_number == 3 && !latest->chosen.empty();
}

// What a deck submitted for the course tells the record of the draft just made: its event when
// it had none, and, after its last pick, that it is complete. A record of another event is left.
bool submit_deck(DraftRecord& record, const std::string& event_name) {
    if (!blank(record.event_name) && record.event_name != event_name) return false;
    bool changed = fill_event(record, event_name);
    // Only a draft in progress can be completed here, so an interrupted record keeps its status.
    if (record.status == DraftStatus::InProgress && last_pick_made(record)) {
        record.status = DraftStatus::Completed;
        changed = true;
    }
    if (!changed) return false;
    recompute_record(record);
    // Read after the recompute, so that the flag reflects the record as it now stands.
    if (record.status == DraftStatus::Completed && !record.complete) {
        add_note(record.notes, k_note_partial_capture);
    }
    return true;
}

// The unsigned integer under `key`, else under `alternative`.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& view, const char* key,
                                             const char* alternative) {
    // The first name wins if its value is usable. A value of the wrong type under the first name
    // does not end the search; the alternative is still tried.
    for (const char* name : {key, alternative}) {
        const auto it = view.find(name);
        if (it == view.end()) continue;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        // A non-negative integer held as signed is an unsigned integer too.
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return std::nullopt;
}

// The pointer leads into view itself, so it is valid only while view lives unchanged.
const std::string* text_member(const nlohmann::json& view, const char* key, const char* alternative) {
    for (const char* name : {key, alternative}) {
        const auto it = view.find(name);
        if (it != view.end() && it->is_string()) return &it->get_ref<const std::string&>();
    }
    return nullptr;
}

}  // namespace

// Packs, picks, joins and deck submissions become observations; any other event gives nothing. The
// draft id comes from the caller, not from the event.
std::optional<DraftObservation> observation_from_event(const tavo_log::Event& event,
                                                       const std::optional<std::string>& draft_id) {
    const auto cards = [&](Kind kind, const tavo_log::DraftCards& in) {
        // Filled by position, so the order of these values must follow the order of the members of
        // DraftObservation.
        return DraftObservation{kind,          in.pack_number, in.pick_number, draft_id,
                                in.event_name, in.card_ids,    false,          std::nullopt};
    };
    if (const auto* pack = std::get_if<tavo_log::Pack>(&event)) return cards(Kind::Pack, *pack);
    if (const auto* pick = std::get_if<tavo_log::Pick>(&event)) return cards(Kind::Pick, *pick);
    const auto named = [&](Kind kind, const std::string& event_name) {
        DraftObservation observation;
        observation.kind = kind;
        observation.draft_id = draft_id;
        observation.event_name = event_name;
        return observation;
    };
    if (const auto* join = std::get_if<tavo_log::DraftJoin>(&event)) {
        return named(Kind::DraftJoin, join->event_name);
    }
    if (const auto* deck = std::get_if<tavo_log::DeckSubmission>(&event)) {
        return named(Kind::DeckSubmission, deck->event_name);
    }
    return std::nullopt;
}

std::optional<DraftObservation> observation_from_event(const tavo_log::DraftEvent& event) {
    std::optional<DraftObservation> observation = observation_from_event(event.event, event.draft_id);
    // The plain overload does not know whether a pack came from a pick's report, so the flag is
    // added here. apply_cards uses it to choose between apply_reported_pack and apply_pack.
    if (observation) observation->pick_report = event.pick_report;
    return observation;
}

// Tests only what the view states: a missing pack, pick or draft id is no mismatch, and a view
// that is not an object matches any pick. A view for pack 2 fails against pack 1.
bool advice_matches_pack(const nlohmann::json& view, const std::optional<std::string>& active_record_id,
                         std::uint32_t pack_number, std::uint32_t pick_number) {
    if (!view.is_object()) return true;
    const auto low32 = [](std::uint64_t value) { return static_cast<std::uint32_t>(value); };
    if (const auto pack = unsigned_member(view, "pack_number", "packNumber")) {
        if (low32(*pack) != pack_number) return false;
    }
    if (const auto pick = unsigned_member(view, "pick_number", "pickNumber")) {
        if (low32(*pick) != pick_number) return false;
    }
    if (const std::string* draft = text_member(view, "draft_id", "draftId")) {
        // A view that names its draft needs an active record with that very id; with no active
        // record it is refused.
        return active_record_id && *active_record_id == *draft;
    }
    return true;
}

Result<ApplyResult> DraftReplayJournal::apply_inner(const DraftObservation& observation, bool live,
                                                    const std::optional<nlohmann::json>& advice,
                                                    const CardResolver& resolver) {
    if (observation.kind == Kind::DraftJoin) {
        const std::string_view trimmed = tavo_base::text::trim(observation.event_name);
        // A join changes no record. Its name is kept for apply_cards, which gives it to later
        // lines that carry none; a blank join leaves the earlier name in place.
        if (!trimmed.empty() && m_join_event_name != trimmed) m_join_event_name = std::string(trimmed);
        return ApplyResult{};
    }
    return apply_cards(observation, live, advice, resolver, nullptr);
}

// Does the work on the records in memory and writes no file. Changes to records go through
// change_record with undo, which is how stage_apply can take them back. The steps run in order:
// check the input, find or create the record, make it active, then apply the cards to one pick.
Result<ApplyResult> DraftReplayJournal::apply_cards(const DraftObservation& observation, bool live,
                                                    const std::optional<nlohmann::json>& advice,
                                                    const CardResolver& resolver, ApplyUndo* undo) {
    if (observation.kind == Kind::DeckSubmission) {
        // The draft just made is the active record.
        ApplyResult result;
        if (!m_active_record_id) return result;
        for (std::size_t i = 0; i < m_drafts.size(); ++i) {
            if (m_drafts[i].id != *m_active_record_id) continue;
            // Tried on a copy, so that a submission which changes nothing does not touch the
            // stored record or its undo.
            DraftRecord copy = m_drafts[i];
            if (!submit_deck(copy, observation.event_name)) return result;
            change_record(i, undo) = std::move(copy);
            result.changed = true;
            return result;
        }
        return result;
    }
    std::optional<std::string> draft_id;
    // A blank id is dropped, which makes the observation anonymous: it is then looked up without
    // an id and may start a fallback record.
    if (observation.draft_id && !blank(*observation.draft_id)) draft_id = observation.draft_id;
    const std::uint32_t pack_number = counted_from_one(observation.pack_index);
    const std::uint32_t pick_number = counted_from_one(observation.pick_index);
    // Refused before any record is created or changed.
    if (pack_number > k_max_coordinate || pick_number > k_max_coordinate) {
        return fail("draft observation coordinate exceeds bounded journal limits");
    }
    std::string event_name;
    if (!blank(observation.event_name)) {
        // The line's own event name comes first; the one from the last join is just a substitute.
        event_name = observation.event_name;
    } else if (m_join_event_name) {
        event_name = *m_join_event_name;
    }

    std::optional<std::size_t> index = find_record(draft_id, event_name);
    // Only anonymous lines need this guess, as a draft id already tells two drafts apart. Clearing
    // the index after closing the old record sends control into the creation branch below.
    if (!draft_id && observation.kind == Kind::Pack && pack_number == 1 && pick_number == 1 &&
        index && restarts(m_drafts[*index], observation.card_ids)) {
        DraftRecord& restarted = change_record(*index, undo);
        restarted.status = DraftStatus::Interrupted;
        add_note(restarted.notes, k_note_restart);
        index.reset();
    }
    ApplyResult result;
    if (!index) {
        std::string id;
        if (draft_id) {
            id = *draft_id;
        } else {
            // The counter moves on with each anonymous record, so the ids run fallback-0,
            // fallback-1 and so on when it starts at 0. It stops at its maximum instead of
            // wrapping round to ids already given out.
            id = std::string("fallback-") + std::to_string(m_fallback_counter);
            if (m_fallback_counter < std::numeric_limits<std::uint64_t>::max()) ++m_fallback_counter;
        }
        m_drafts.push_back(new_record(std::move(id), event_name, !draft_id, live));
        // m_texts runs parallel to m_drafts, one entry per record, so a new record needs its own
        // entry at the same index.
        if (m_texts.size() + 1 == m_drafts.size()) m_texts.emplace_back();
        index = m_drafts.size() - 1;
        result.created = true;
    }
    if (*index >= m_drafts.size()) return fail("draft journal index vanished");
    // Below, only the pick at these coordinates changes before the record is recomputed.
    DraftRecord& record = change_record(*index, undo, PickChange{pack_number, pick_number});
    if (live) record.source = DraftSource::Live;
    // Compared before the next line overwrites the active id. A switch to another record counts as
    // a change by itself, so it gets saved even if the cards bring nothing new.
    result.changed = result.created || m_active_record_id != record.id;
    // Set before the cards are applied, because apply_pack checks advice that names a draft
    // against this id.
    m_active_record_id = record.id;
    // A record begun without its event takes the first one a later line names.
    result.changed = fill_event(record, event_name) || result.changed;
    // The first known start time stays; later observations do not move it.
    if (!record.started_at_ms && observation.started_at_ms) {
        record.started_at_ms = observation.started_at_ms;
        result.changed = true;
    }

    // May append an empty pick even if the observation then adds nothing to it. In that case the
    // result can remain unchanged, and stage_apply takes the pick out again.
    DraftDecision& decision = decision_at(record, pack_number, pick_number);
    touch_pick(*index, pack_number, pick_number);
    std::vector<ReplayCard> cards = resolve(observation.card_ids, resolver);
    bool decision_changed = false;
    if (observation.kind == Kind::Pack && observation.pick_report) {
        decision_changed = apply_reported_pack(decision, std::move(cards));
    } else if (observation.kind == Kind::Pack) {
        decision_changed = apply_pack(decision, std::move(cards),
                                      PackInput{pack_number, pick_number, live, advice,
                                                m_active_record_id});
    } else {
        decision_changed = apply_pick(decision, std::move(cards));
    }
    result.changed = result.changed || decision_changed;
    recompute_record(record);  // sorts the decisions (stably) and rebuilds what derives from them
    return result;
}

// Swaps the advice stored for an open pick of the active record and writes the journal at once,
// apart from the staging used by observations. Returns false when there is nothing to replace: no
// matching record or pick, a choice already made, no captured advice, or the same advice again.
Result<bool> DraftReplayJournal::replace_shown_advice(std::uint32_t pack_number, std::uint32_t pick_number,
                                                      const nlohmann::json& view) {
    if (!m_active_record_id || !advice_matches_pack(view, m_active_record_id, pack_number, pick_number)) {
        return false;
    }
    const std::optional<std::size_t> index = find_record(m_active_record_id, "");
    if (!index) return false;
    // Looks the decision up afresh each time it is called: before the change, in the record that
    // change_record hands out, and after a failed write. No pointer has to survive those steps.
    const auto shown = [&](DraftRecord& record) -> DraftDecision* {
        for (DraftDecision& d : record.decisions) {
            if (d.pack_number == pack_number && d.pick_number == pick_number) {
                const bool open = d.chosen.empty() && d.advice && d.advice->kind == "captured";
                return open ? &d : nullptr;
            }
        }
        return nullptr;
    };
    const DraftDecision* before = shown(m_drafts[*index]);
    if (before == nullptr) return false;
    // Keeps the original capture time, so a view with equal content compares equal and causes no
    // write.
    DraftAdvice next{"captured", before->advice->captured_at_ms, stored_advice_view(view)};
    if (next == *before->advice) return false;
    // Taken before change_record and touch_pick, so that a failed write can put back which texts
    // were current.
    const std::vector<bool> saved = current_texts();
    DraftDecision& decision = *shown(change_record(*index, nullptr));
    touch_pick(*index, pack_number, pick_number);
    DraftAdvice kept = std::exchange(*decision.advice, std::move(next));
    if (auto written = persist(); !written) {
        DraftDecision* undone = shown(m_drafts[*index]);
        if (undone != nullptr) undone->advice = std::move(kept);
        // Entries added since the snapshot have no saved flag and are marked as not current.
        for (std::size_t i = 0; i < m_texts.size(); ++i) m_texts[i].current = i < saved.size() && saved[i];
        return fail(std::move(written.error()));
    }
    return true;
}

// Stages and saves in one call. A failed save is returned as the error in place of the apply's
// result.
Result<ApplyResult> DraftReplayJournal::apply_with(const DraftObservation& observation, bool live,
                                                   const std::optional<nlohmann::json>& advice,
                                                   const CardResolver& resolver) {
    const Result<ApplyResult> result = stage_apply(observation, live, advice, resolver);
    if (!result) return result;
    TAVO_TRY(save_staged());
    return result;
}

Result<ApplyResult> DraftReplayJournal::stage_apply(const DraftObservation& observation, bool live,
                                                    const std::optional<nlohmann::json>& advice,
                                                    const CardResolver& resolver) {
    // Holds one undo at a time; staging again drops the previous one, so a staged change has to be
    // saved before the next apply if its undo is to be used.
    m_staged.reset();
    // A join only updates the remembered event name, so there is nothing to undo or save.
    if (observation.kind == Kind::DraftJoin) return apply_inner(observation, live, advice, resolver);
    // Changed in place; what the apply changed is put back unless it is saved, so that a failed
    // or empty change leaves journal and file as they were.
    ApplyUndo undo{.draft_count = m_drafts.size(), .active_record_id = m_active_record_id,
                   .fallback_counter = m_fallback_counter, .saved = current_texts(), .records = {}};
    const Result<ApplyResult> result = apply_cards(observation, live, advice, resolver, &undo);
    // An unchanged result is restored as well, since apply_cards may have added an empty pick on
    // the way. A pick without cards for a known, active record is such a case.
    if (!result || !result->changed) {
        restore(undo);
        return result;
    }
    // The change is already in memory; the undo waits here until save_staged either writes the
    // journal or rolls back.
    m_staged = std::move(undo);
    return result;
}

Result<void> DraftReplayJournal::save_staged() {
    if (!m_staged) return {};
    if (m_hold) {  // a catch-up: its applies are saved once, when the hold ends
        // The undo is given up here, so this change can no longer be rolled back one by one.
        // m_held_change records that there is something to write.
        m_staged.reset();
        m_held_change = true;
        return {};
    }
    // Moved out before the write, so that nothing is left staged whether persist succeeds or
    // fails.
    ApplyUndo undo = std::move(*m_staged);
    m_staged.reset();
    if (auto saved = persist(); !saved) {
        restore(undo);
        return fail(std::move(saved.error()));
    }
    return {};
}

// Completes the target record without looking at its picks, unlike submit_deck, which waits for
// the last one. A record with gaps is completed too and gets the partial-capture note.
Result<bool> DraftReplayJournal::mark_completed(const std::optional<std::string>& draft_id,
                                                std::string_view event_name) {
    const auto index = TAVO_TRY(target_record_index(draft_id, event_name));
    if (!index) return false;
    return commit_record_change(*index, [](DraftRecord& record) {
        record.status = DraftStatus::Completed;
        recompute_record(record);
        if (!record.complete) add_note(record.notes, k_note_partial_capture);
    });  // saved even when it was completed already
}

Result<bool> DraftReplayJournal::set_build(const std::optional<std::string>& draft_id,
                                           std::string_view event_name, const DraftBuild& build) {
    const auto index = TAVO_TRY(target_record_index(draft_id, event_name));
    // The first build stays: a record that has one is left alone, and the result is false.
    if (!index || m_drafts[*index].build) return false;
    return commit_record_change(*index, [&](DraftRecord& record) { record.build = build; });
}

// Links a draft to a run, or removes the link when run_id is empty. A run belongs to at most one
// draft, while true means that the link was changed and false that it already was as asked.
Result<bool> DraftReplayJournal::set_run_link(std::string_view draft_id,
                                              const std::optional<std::string>& run_id) {
    const auto found = std::find_if(m_drafts.begin(), m_drafts.end(),
                                    [&](const DraftRecord& r) { return r.id == draft_id; });
    if (found == m_drafts.end()) return fail("draft run link rejected: unknown draft id");
    const std::size_t index = static_cast<std::size_t>(found - m_drafts.begin());
    if (run_id) {
        // The length counts bytes, not characters: 256 bytes pass, 257 are refused.
        if (run_id->size() > k_max_run_id_bytes || blank(*run_id)) {
            return fail("draft run link rejected: invalid run id");
        }
        for (std::size_t i = 0; i < m_drafts.size(); ++i) {
            // Skips the draft's own record, so that repeating its present link is no conflict but
            // reaches the unchanged case below.
            if (i != index && m_drafts[i].linked_run_id == *run_id) {
                return fail("draft run link rejected: run id is already linked to another draft");
            }
        }
        if (found->linked_run_id == *run_id) return false;
    } else if (!found->linked_run_id) {
        return false;
    }
    return commit_record_change(index, [&](DraftRecord& record) { record.linked_run_id = run_id; });
}

}  // namespace tavo_overlay_lib::draft_replay
