// The Engine's draft tracker: draft identity and its proof, and the per-event state machine of
// packs, picks and joins. Ranking a pack that is not parked is in pack_pipeline.cpp.

#include <algorithm>
#include <map>
#include <span>
#include <fmt/format.h>
#include <iostream>

#include "app/engine/engine.hpp"
#include "app/engine/live_catalog.hpp"
#include "app/engine/review_facts.hpp"
#include "base/text.hpp"
#include "draft/ratings/event_name.hpp"
#include "draft/service/catalog_data.hpp"

namespace tavo_overlay_lib {

namespace {

std::string recap_note(std::size_t position, const std::string& recommended) {
    if (position == 0) return "Matched the top recommendation.";
    if (position <= 2) {
        return fmt::format("Close alternative; top recommendation was {}.", recommended);
    }
    return fmt::format("Different choice; top recommendation was {}.", recommended);
}

// The recap of picking `picked` from a ranked view; none when the view does not hold it.
std::optional<DraftPickRecap> recap_of(const DraftView& view, std::uint32_t picked) {
    const std::vector<tavo_draft::Suggestion>& cards = view.cards;
    std::size_t position = 0;
    while (position < cards.size() && cards[position].arena_id != picked) ++position;
    if (position == cards.size()) return std::nullopt;
    return DraftPickRecap{
        .picked_name = cards[position].name,
        .rank = static_cast<std::uint32_t>(position + 1),
        .recommended_name = cards.front().name,
        .note = recap_note(position, cards.front().name),
    };
}

// The record a draft event continues: the one of its draft id, else the active record while it
// is in progress.
const draft_replay::DraftRecord* continued_record(const draft_replay::DraftReplayJournal& journal,
                                                  const std::optional<std::string>& draft_id) {
    const std::optional<std::string>& id = draft_id ? draft_id : journal.active_record_id();
    if (!id) return nullptr;
    for (const draft_replay::DraftRecord& record : journal.drafts()) {
        if (record.id != *id) continue;
        if (!draft_id && record.status != draft_replay::DraftStatus::InProgress) return nullptr;
        return &record;
    }
    return nullptr;
}

const draft_replay::DraftDecision* decision_at(const draft_replay::DraftRecord& record,
                                               const tavo_log::DraftCards& cards) {
    for (const draft_replay::DraftDecision& decision : record.decisions) {
        if (decision.pack_number == cards.pack_number + 1 &&
            decision.pick_number == cards.pick_number + 1) {
            return &decision;
        }
    }
    return nullptr;
}

// A pack notification sent again for a pick already made (a client re-sends its last one after
// a reconnect): the same cards at the same pack and pick.
bool repeats_made_pick(const draft_replay::DraftRecord& record, const tavo_log::Pack& pack) {
    const draft_replay::DraftDecision* decision = decision_at(record, pack);
    if (decision == nullptr || decision->chosen.empty() || !decision->pack) return false;
    std::vector<std::uint32_t> recorded;
    for (const draft_replay::ReplayCard& card : *decision->pack) {
        recorded.insert(recorded.end(), card.qty, card.arena_id);
    }
    std::vector<std::uint32_t> offered = pack.card_ids;
    std::sort(recorded.begin(), recorded.end());
    std::sort(offered.begin(), offered.end());
    return recorded == offered;
}

// The cards the record's picks before `cards`' pack and pick took, in pick order.
std::vector<std::uint32_t> pool_before(const draft_replay::DraftRecord& record,
                                       const tavo_log::DraftCards& cards) {
    std::vector<std::uint32_t> pool;
    const auto at = std::pair(cards.pack_number + 1, cards.pick_number + 1);
    for (const draft_replay::DraftDecision& decision : record.decisions) {
        if (std::pair(decision.pack_number, decision.pick_number) >= at) continue;
        for (const draft_replay::ReplayCard& card : decision.chosen) {
            pool.insert(pool.end(), card.qty, card.arena_id);
        }
    }
    return pool;
}

// The set more than half of the pack's cards known to the card store belong to, in capitals as
// event names write it; empty when the store knows none of them or no set has that many. A
// bonus sheet's few cards in a pack never outnumber the set's own.
std::string pack_set_in_store(const tavo_cards::CardDb& store, std::span<const std::uint32_t> ids) {
    const tavo_cards::CardBatch rows = store.get_many(ids).value_or(tavo_cards::CardBatch{});
    std::map<std::string, std::size_t> counts;
    std::size_t known = 0;
    for (const std::uint32_t id : ids) {
        const tavo_cards::Card* card = rows.find(id);
        if (card == nullptr || tavo_base::text::trim(card->set_code).empty()) continue;
        ++known;
        ++counts[tavo_base::text::ascii_upper(tavo_base::text::trim(card->set_code))];
    }
    for (const auto& [set, count] : counts) {
        if (2 * count > known) return set;
    }
    return {};
}

}  // namespace

bool Engine::restore_draft_from_journal(const tavo_log::DraftEvent& event,
                                        tavo_log::DraftCards& cards) {
    if (!cards.event_name.empty() || !event.draft_id) return false;
    const draft_replay::DraftRecord* record = continued_record(journal, event.draft_id);
    if (record == nullptr || tavo_base::text::trim(record->event_name).empty()) return false;
    // Only a draft whose event this session does not know: after a client restart, or when the
    // reading began after the join.
    if (!draft_event_name.empty() && draft_event_name == record->event_name) return false;
    cards.event_name = record->event_name;
    pool_ids = pool_before(*record, cards);
    seen_packs.clear();
    return true;
}

std::pair<std::optional<DraftView>, bool> Engine::on_arena_draft(tavo_log::DraftEvent event,
                                                                 bool record, JournalSave save,
                                                                 PackRanking ranking) {
    finish_journal_save();  // a save left waiting comes before any further change
    // Packs, picks and requests leave views waiting, and so does a join while replaying (it
    // only drops the views of another event); any other event finds them ranked.
    const bool waits =
        ranking == PackRanking::WhenRead &&
        (std::holds_alternative<tavo_log::Pack>(event.event) ||
         std::holds_alternative<tavo_log::Pick>(event.event) ||
         std::holds_alternative<tavo_log::Request>(event.event) ||
         (std::holds_alternative<tavo_log::DraftJoin>(event.event) && replaying()));
    if (!waits) settle_draft_views();
    m_gave_deferred_view = false;
    struct RankingScope {
        PackRanking& ranking;
        ~RankingScope() { ranking = PackRanking::Now; }
    } scope{m_pack_ranking};
    m_pack_ranking = waits ? PackRanking::WhenRead : PackRanking::Now;
    // The event's many card look-ups read the store's version once.
    const tavo_cards::CardDb::ReadBurst card_reads(card_db);
    remote_catalog::PinnedDrafts& pinned = pinned_drafts;
    if (std::holds_alternative<tavo_log::DeckSubmission>(event.event)) return {std::nullopt, false};
    if (const auto* join = std::get_if<tavo_log::DraftJoin>(&event.event)) {
        if (event.join_request && event.draft_id) {
            pinned.pending_join = std::pair(*event.draft_id, join->event_name);
        } else {
            pinned.pending_join.reset();
        }
        if (event.join_request) return {std::nullopt, false};
        draft_clock.joined();
    }
    // A pick's report is written after the pick: it only gives the journal the pack of a pick
    // that no pack line gave, and is never ranked.
    if (event.pick_report) {
        return {std::nullopt, journal_draft_event(event, false, record, std::nullopt, save)};
    }
    auto* pack = std::get_if<tavo_log::Pack>(&event.event);
    if (pack != nullptr) {
        const draft_replay::DraftRecord* recorded = continued_record(journal, event.draft_id);
        if (recorded != nullptr && repeats_made_pick(*recorded, *pack)) return {std::nullopt, false};
    }
    if (auto* pick = std::get_if<tavo_log::Pick>(&event.event)) {
        restore_draft_from_journal(event, *pick);
    } else if (pack != nullptr) {
        restore_draft_from_journal(event, *pack);
    }
    bool proof = false;
    if (pack != nullptr && event.authoritative_pack) {
        if (pack->event_name.empty() && pinned.pending_join && event.draft_id &&
            *event.draft_id == pinned.pending_join->first) {
            pack->event_name = pinned.pending_join->second;
        }
        pinned.pending_join.reset();
        const bool same_draft = pinned.known_identity && event.draft_id &&
                                *event.draft_id == pinned.known_identity->first;
        if (same_draft && pack->event_name.empty()) {
            pack->event_name = pinned.known_identity->second;
        }
        if (!pack->event_name.empty()) {
            if (pinned.known_identity && !same_draft) {
                // A new draft has begun: nothing pinned or parked for the old one carries over.
                pinned.live_snapshot.reset();
                pinned.parked_pack.reset();
                pinned.parked_with_proof = false;
                pinned.recorded_draft_id.reset();
            }
            if (event.draft_id) {
                pinned.known_identity = std::pair(*event.draft_id, pack->event_name);
            } else {
                pinned.known_identity.reset();
            }
            proof = true;
        }
    }
    std::optional<DraftView> view = on_draft_with_proof(event.event, proof);
    const bool journal_changed = journal_draft_event(event, proof, record, view, save);
    return {std::move(view), journal_changed};
}

std::optional<DraftView> Engine::on_draft_with_proof(const tavo_log::Event& event, bool proof) {
    remote_catalog::PinnedDrafts& pinned = pinned_drafts;
    if (std::holds_alternative<tavo_log::Request>(event)) return std::nullopt;

    if (const auto* join = std::get_if<tavo_log::DraftJoin>(&event)) {
        if (join->event_name != draft_event_name) {
            saved_deck.reset();
            pool_ids.clear();
            seen_packs.clear();
            drop_draft_views();
            draft_build_error.reset();
            draft_summary_payload.reset();
            pending_build_draft_id.reset();
            draft_summary.reset();
            pinned.live_snapshot.reset();
            pinned.last_lookup_set.reset();
            pinned.last_lookup_event.reset();
            pinned.known_identity.reset();
            pinned.recorded_draft_id.reset();
            pinned.parked_pack.reset();
            pinned.parked_while_live = false;
            pinned.parked_with_proof = false;
        }
        draft_event_name = join->event_name;
        if (replaying()) return std::nullopt;
        const tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(draft_event_name);
        if (parsed.set.empty()) return std::nullopt;
        // A set loaded already has its cards written into the store and its metadata's facts read
        // now, so the first pack finds both done. A failed write is told by the first pack, which
        // writes again.
        if (const auto snapshot = catalog().prioritize_join(parsed.set, parsed.format)) {
            static_cast<void>(metadata_backfill.write(card_db, *snapshot));
            static_cast<void>(with_snapshot_review_facts(snapshot, {}));
        }
        // The set's built-in power data is read now as well (once per process), for the cards a
        // pinned catalog lacks, so that no pack waits for it.
        static_cast<void>(default_builtin_power_catalog()(parsed.set, parsed.format, {}, {}));
        return std::nullopt;
    }

    if (const auto* pick = std::get_if<tavo_log::Pick>(&event)) {
        pinned.parked_pack.reset();
        pinned.parked_while_live = false;
        pinned.parked_with_proof = false;
        if (!pick->event_name.empty()) draft_event_name = pick->event_name;
        pool_ids.insert(pool_ids.end(), pick->card_ids.begin(), pick->card_ids.end());
        if (pick->card_ids.empty() || !shows_draft_view()) return std::nullopt;
        const std::string label = draft_pick_label(pick->pack_number, pick->pick_number);
        if ((m_deferred_last || m_deferred_previous) && pick_for_deferred_view(*pick, label)) {
            return std::nullopt;
        }
        if (label == last_draft_view->pick_label) {
            std::optional<DraftPickRecap> recap = recap_of(*last_draft_view, pick->card_ids.front());
            if (!recap) return std::nullopt;
            last_draft_view->last_pick = std::move(recap);
            last_draft_view->pack_pending = true;
            return last_draft_view;
        }
        // The pick of the pack shown before, logged after the next pack's line: the next pack
        // stays shown, with this pick's recap.
        if (!previous_draft_view || label != previous_draft_view->pick_label) return std::nullopt;
        std::optional<DraftPickRecap> recap = recap_of(*previous_draft_view, pick->card_ids.front());
        if (!recap) return std::nullopt;
        last_draft_view->last_pick = std::move(recap);
        return last_draft_view;
    }

    const auto* shown = std::get_if<tavo_log::Pack>(&event);
    if (shown == nullptr) return std::nullopt;
    const tavo_log::Pack& pack = *shown;
    if (shows_draft_view() &&
        shown_pick_label() != draft_pick_label(pack.pack_number, pack.pick_number)) {
        if (m_deferred_last) {
            m_deferred_previous = m_deferred_last;
            previous_draft_view.reset();
        } else {
            previous_draft_view = last_draft_view;
            m_deferred_previous.reset();
        }
    }
    const bool event_changed = !pack.event_name.empty() && !draft_event_name.empty() &&
                               pack.event_name != draft_event_name;
    draft_summary.reset();
    draft_summary_payload.reset();
    pending_build_draft_id.reset();
    if (activity != "draft") user_hidden = false;
    activity = "draft";
    force_show = false;
    if (!pack.event_name.empty()) draft_event_name = pack.event_name;
    const bool first_pick = pack.pack_number == 0 && pack.pick_number == 0;
    if (first_pick) {
        saved_deck.reset();
        pool_ids.clear();
        seen_packs.clear();
    }
    tavo_draft::EventSetFormat parsed = tavo_draft::parse_event_name(draft_event_name);
    if (parsed.set.empty()) {
        // An event name that names no set: its text stands for the format.
        parsed.format = draft_event_name.empty() ? "UnknownDraft" : draft_event_name;
    }
    if (draft_event_name.empty()) {
        // No line named the event yet (a newer client's draft read from after its join): the
        // pack's own cards tell the set, ranked with the ratings' default format. The event stays
        // unknown until a line names it.
        if (std::string inferred = pack_set_in_store(card_db, pack.card_ids); !inferred.empty()) {
            parsed.set = std::move(inferred);
            parsed.format = "PremierDraft";
        }
    }
    const std::string& set = parsed.set;
    const std::string& format = parsed.format;

    bool force_lookup = event_changed;
    if (!pinned.parked_pack && first_pick) {
        const bool showing_first_pick = shows_draft_view() &&
                                        shown_pick_label() == "Pack 1 Pick 1" &&
                                        shown_set() == set;
        force_lookup = showing_first_pick ? event_changed : true;
    }
    if (!proof && pinned.live_snapshot) {
        // A snapshot relabelled for a confirmed draft serves only proven packs.
        const tavo_draft::catalog::Snapshot& snapshot = *pinned.live_snapshot;
        const std::vector<std::string>& offered = snapshot.set.formats;
        if (snapshot.catalog.format == format &&
            std::find(offered.begin(), offered.end(), format) == offered.end()) {
            return std::nullopt;
        }
    }
    const bool lookup = force_lookup ||
                        (pinned.last_lookup_event && *pinned.last_lookup_event != draft_event_name) ||
                        !pinned.last_lookup_set || *pinned.last_lookup_set != set ||
                        !pinned.live_snapshot;
    if (lookup) {
        // The snapshot and the store a waiting ranking reads are about to change.
        settle_draft_views();
        const bool confirmed = proof && !pack.card_ids.empty();
        catalog().lookup_snapshot_into(pinned.live_snapshot, set, format, confirmed);
        pinned.last_lookup_set = set;
        pinned.last_lookup_event = draft_event_name;
        if (pinned.live_snapshot) {
            const tavo_base::Result<void> backfill =
                metadata_backfill.write(card_db, *pinned.live_snapshot);
            if (!backfill) {
                std::cerr << "[catalog] could not enrich local metadata: " << backfill.error()
                          << "\n";
            }
        }
        if (!replaying()) catalog().request_refresh(std::nullopt, false);
    }
    if (!pinned.live_snapshot) {
        pinned.parked_pack = pack;
        pinned.parked_while_live = !replaying();
        pinned.parked_with_proof = proof;
        if (signed_or_bundled_set_is_known(set)) {
            drop_last_draft_view();
            draft_build_error = "Loading card data for this set…";
            return std::nullopt;
        }
    }
    if (m_pack_ranking == PackRanking::WhenRead) {
        defer_pack(pack, set, format);
        return std::nullopt;
    }
    return rank_pack(pack, set, format);
}

bool Engine::pick_for_deferred_view(const tavo_log::Pick& pick, const std::string& label) {
    const std::uint32_t card = pick.card_ids.front();
    if (label == shown_pick_label()) {
        // A view ranked already takes its pick as ever.
        if (!m_deferred_last) return false;
        if (m_deferred_last->pack->ranks(card)) {
            m_deferred_last->recap(m_deferred_last->pack, card);
            m_deferred_last->pack_pending = true;
            m_gave_deferred_view = true;
        }
        return true;
    }
    // The pick of the pack shown before, logged after the next pack's line.
    if (!has_previous_draft_view() || label != previous_pick_label()) return true;
    if (m_deferred_previous) {
        if (!m_deferred_previous->pack->ranks(card)) return true;
        if (!m_deferred_last) {
            settle_draft_views();
            return false;
        }
        m_deferred_last->recap(m_deferred_previous->pack, card);
    } else {
        std::optional<DraftPickRecap> recap = recap_of(*previous_draft_view, card);
        if (!recap) return true;
        if (!m_deferred_last) return false;
        m_deferred_last->known_recap(std::move(recap));
    }
    m_gave_deferred_view = true;
    return true;
}

void Engine::defer_pack(const tavo_log::Pack& pack, const std::string& set,
                        const std::string& format) {
    std::optional<PackInputs> inputs = pack_inputs(pack, set, format);
    if (!inputs) return;
    // The rows serve the next pack's resolution, as a ranking would have left them.
    m_kept_catalog_ratings.give_back(std::move(inputs->resolved), inputs->ratings_ticket);
    DeferredDraftView view;
    view.pack = std::make_shared<const DeferredPack>(DeferredPack{.pack = pack,
                                                                  .set = set,
                                                                  .format = format,
                                                                  .pool_ids = pool_ids,
                                                                  .seen_packs = seen_packs,
                                                                  .without_facts = replaying()});
    view.pick_label = draft_pick_label(pack.pack_number, pack.pick_number);
    // A new view keeps the recap of the last pick shown.
    if (m_deferred_last) {
        view.take_last_pick_of(*m_deferred_last);
    } else if (last_draft_view) {
        view.last_pick = last_draft_view->last_pick;
    }
    last_draft_view.reset();
    m_deferred_last = std::move(view);
    m_gave_deferred_view = true;
}

std::optional<DraftView> Engine::rank_deferred(const DeferredPack& deferred) {
    // The ranking reads the pool and the packs seen as the pack found them, and what it sets
    // on the way (the pack's parking, the draft notice, a failure's dropped view) was set when
    // the pack was read: all of it is put back as it is now.
    struct Restore {
        Engine& engine;
        std::vector<std::uint32_t> pool_ids;
        std::vector<SeenDraftPack> seen_packs;
        std::optional<DraftView> last_view;
        std::optional<std::string> notice;
        std::optional<tavo_log::Event> parked;
        bool parked_while_live;
        bool parked_with_proof;
        ~Restore() {
            engine.pool_ids = std::move(pool_ids);
            engine.seen_packs = std::move(seen_packs);
            engine.last_draft_view = std::move(last_view);
            engine.draft_build_error = std::move(notice);
            engine.pinned_drafts.parked_pack = std::move(parked);
            engine.pinned_drafts.parked_while_live = parked_while_live;
            engine.pinned_drafts.parked_with_proof = parked_with_proof;
        }
    } restore{.engine = *this,
              .pool_ids = std::exchange(pool_ids, deferred.pool_ids),
              .seen_packs = std::exchange(seen_packs, deferred.seen_packs),
              .last_view = std::exchange(last_draft_view, std::nullopt),
              .notice = draft_build_error,
              .parked = pinned_drafts.parked_pack,
              .parked_while_live = pinned_drafts.parked_while_live,
              .parked_with_proof = pinned_drafts.parked_with_proof};
    std::optional<PackInputs> inputs = pack_inputs(deferred.pack, deferred.set, deferred.format);
    if (!inputs) return std::nullopt;
    return ranked_view(deferred.pack, deferred.set, deferred.format, std::move(*inputs),
                       deferred.without_facts);
}

void Engine::settle_draft_views() {
    if (!m_deferred_last && !m_deferred_previous) return;
    const std::optional<DeferredDraftView> last = std::exchange(m_deferred_last, std::nullopt);
    const std::optional<DeferredDraftView> previous =
        std::exchange(m_deferred_previous, std::nullopt);
    // Each pack is ranked once, however many of the views read it (four at most).
    std::vector<std::pair<const DeferredPack*, std::optional<DraftView>>> ranked;
    ranked.reserve(4);
    const auto view_of = [&](const std::shared_ptr<const DeferredPack>& pack)
        -> const std::optional<DraftView>& {
        for (const auto& [from, view] : ranked) {
            if (from == pack.get()) return view;
        }
        ranked.emplace_back(pack.get(), rank_deferred(*pack));
        return ranked.back().second;
    };
    const auto settled = [&](const DeferredDraftView& deferred) -> std::optional<DraftView> {
        std::optional<DraftView> view = view_of(deferred.pack);
        if (!view) return std::nullopt;
        if (deferred.recap_from) {
            const std::optional<DraftView>& from = view_of(deferred.recap_from);
            view->last_pick = from ? recap_of(*from, deferred.recap_card) : std::nullopt;
        } else {
            view->last_pick = deferred.last_pick;
        }
        view->pack_pending = deferred.pack_pending;
        return view;
    };
    if (previous) previous_draft_view = settled(*previous);
    if (last) last_draft_view = settled(*last);
}

}  // namespace tavo_overlay_lib
