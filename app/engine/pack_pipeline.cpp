// Ranking one pack for the drafted pool and assembling its draft view: ratings and the live
// catalog, the ranking with its reviews, nudges and lane fit, and the pool summaries around it.

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <iostream>
#include <set>
#include <string_view>

#include "app/deck/card_resolution.hpp"
#include "app/deck/deck_stats.hpp"
#include "app/deck/pool_cards.hpp"
#include "app/deck/potential_builds.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/lane_fit.hpp"
#include "app/engine/live_catalog.hpp"
#include "app/engine/mechanic_labels.hpp"
#include "app/engine/pick_comparison.hpp"
#include "base/text.hpp"
#include "draft/ranking/pool_context.hpp"
#include "draft/ranking/rank_pack.hpp"

namespace tavo_overlay_lib {

namespace {

// The distinct observation pairs of the evidence, in note order so the output never follows the
// map's. Most cards share their source, and the sources shown keep only a note's first pair.
std::vector<ObservationPair> observation_pairs(const tavo_draft::EvidenceMap& evidence) {
    // Pairs are ordered by note text and then by flag, false before true. The views point into
    // `evidence`, which must stay unchanged until the notes are copied below.
    std::set<std::pair<std::string_view, bool>> distinct;  // the notes are copied once each
    // `insert` looks for the pair before it makes a node; `emplace` makes one for every card.
    for (const auto& [id, record] : evidence) {
        distinct.insert(std::pair<std::string_view, bool>(record.source, record.proxy));
    }
    std::vector<ObservationPair> pairs;
    pairs.reserve(distinct.size());
    for (const auto& [note, proxy] : distinct) pairs.emplace_back(std::string(note), proxy);
    return pairs;
}

// The delta is a snapshot of the scores at the time of the call, so it has to be set again after
// any step that moves `score`. A base score of 50 and a score of 52.5 give 2.5.
void set_fit_deltas(std::vector<tavo_draft::Suggestion>& suggestions) {
    for (tavo_draft::Suggestion& suggestion : suggestions) {
        suggestion.fit_delta = suggestion.score - suggestion.base_score;
    }
}

}  // namespace

// Returns one entry per pool entry in pool order, so a card drafted twice appears twice.
std::vector<DraftedCardText> Engine::drafted_card_texts(
    const tavo_draft::RatingsMap& ratings) const {
    std::vector<DraftedCardText> drafted;
    drafted.reserve(pool_ids.size());
    // A failed store read is treated as an empty batch: names and types then come from the ratings
    // as far as they have them.
    const tavo_cards::CardBatch rows = card_db.get_many(pool_ids).value_or(tavo_cards::CardBatch{});
    for (const std::uint32_t id : pool_ids) {
        const tavo_cards::Card* stored = rows.find(id);
        DraftedCardText card{.name = resolve_card(stored, id, ratings).name, .type_text = {}};
        if (stored != nullptr && !stored->type_line.empty()) {
            card.type_text = stored->type_line;
        } else if (const auto rating = ratings.find(id); rating != ratings.end()) {
            // Joins the rating's types into one line, so "Artifact" and "Creature" become
            // "Artifact Creature". A card in neither source keeps an empty type text.
            card.type_text = fmt::format("{}", fmt::join(rating->second.types, " "));
        }
        drafted.push_back(std::move(card));
    }
    return drafted;
}

// The ranking looks up only the pool's and the pack's cards, so only theirs are gathered: the
// live snapshot's attributes first, then the built-in facts', then the card store's.
tavo_draft::strategy::CardAttrMap Engine::pack_card_attrs(const tavo_log::Pack& pack) const {
    // Never destroyed: detached threads may rank a pack while the process exits.
    static const tavo_draft::strategy::CardAttrMap& builtin =
        *new tavo_draft::strategy::CardAttrMap(tavo_draft::lci_card_attrs());
    const tavo_draft::strategy::CardAttrMap* snapshot =
        pinned_drafts.live_snapshot ? &pinned_drafts.live_snapshot->attrs : nullptr;
    tavo_draft::strategy::CardAttrMap attrs;
    attrs.reserve(pool_ids.size() + pack.card_ids.size());
    std::vector<std::uint32_t> wanted;
    for (const auto* ids : {&pool_ids, &pack.card_ids}) {
        for (const std::uint32_t id : *ids) {
            // Covers cards repeated in the pool or present in both lists. The first source that
            // knew the card keeps it.
            if (attrs.contains(id)) continue;
            if (snapshot != nullptr) {
                if (const auto found = snapshot->find(id); found != snapshot->end()) {
                    attrs.emplace(id, found->second);
                    continue;
                }
            }
            if (const auto found = builtin.find(id); found != builtin.end()) {
                attrs.emplace(id, found->second);
                continue;
            }
            // Only ids unknown to both the snapshot and the built-in facts reach the store query,
            // each of them once.
            if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) wanted.push_back(id);
        }
    }
    // If the read fails, these cards simply have no attributes, and the ranking still runs.
    const tavo_cards::CardBatch rows = card_db.get_many(wanted).value_or(tavo_cards::CardBatch{});
    for (const auto& [id, card] : rows.cards) {
        // Cannot overwrite a snapshot or built-in entry, because only ids missing from both were
        // asked for.
        attrs[id] = tavo_draft::strategy::CardAttr{
            .mana_value = card.cmc,
            .creature = tavo_base::text::ascii_lower(card.type_line).find("creature") !=
                        std::string::npos,
        };
    }
    return attrs;
}

std::optional<DraftView> Engine::rank_pack(const tavo_log::Pack& pack, const std::string& set,
                                           const std::string& format) {
    std::optional<PackInputs> inputs = pack_inputs(pack, set, format);
    if (!inputs) return std::nullopt;
    // While replaying the ranking sees no facts: reviews and nudges of old packs are not shown.
    return ranked_view(pack, set, format, std::move(*inputs), replaying());
}

// Gathers what the ranking needs and updates the draft's state on the way: the build error, the
// parked pack and the list of seen packs. Returns nothing when no catalog can be had, and then the
// pack is not added to the seen ones.
std::optional<Engine::PackInputs> Engine::pack_inputs(const tavo_log::Pack& pack,
                                                      const std::string& set,
                                                      const std::string& format) {
    // Earlier packs are included because `ranked_view` reads the colors of all seen cards from
    // these same ratings. Duplicates are left in.
    std::vector<std::uint32_t> lookup_ids = pool_ids;
    lookup_ids.insert(lookup_ids.end(), pack.card_ids.begin(), pack.card_ids.end());
    for (const SeenDraftPack& seen : seen_packs) {
        lookup_ids.insert(lookup_ids.end(), seen.card_ids.begin(), seen.card_ids.end());
    }
    tavo_draft::sources::ResolvedRatings resolved = draft_ratings(set, format, lookup_ids);
    // Travels with the rows it belongs to, so that `ranked_view` can present it when it gives them
    // back.
    const std::uint64_t ratings_ticket = m_kept_catalog_ratings.ticket;

    tavo_base::Result<LiveCatalog> catalog =
        live_catalog(set, format, lookup_ids, resolved.evidence);
    // The old view is dropped so that it is not shown for this pack. The stored error also lets
    // `recover_tracking` return to the draft when there is no view.
    if (!catalog) {
        drop_last_draft_view();
        draft_build_error = catalog.error();
        return std::nullopt;
    }
    draft_build_error.reset();
    // With a live snapshot pinned there is nothing left to recover, so the pack and both its flags
    // are cleared together.
    if (pinned_drafts.live_snapshot) {
        pinned_drafts.parked_pack.reset();
        pinned_drafts.parked_while_live = false;
        pinned_drafts.parked_with_proof = false;
    }
    SeenDraftPack seen{.card_ids = pack.card_ids,
                       .pack_index = pack.pack_number,
                       .pick_index = pack.pick_number};
    // A pack that is ranked again must not be listed twice, or its cards would weigh double in the
    // color history and the color power.
    if (std::find(seen_packs.begin(), seen_packs.end(), seen) == seen_packs.end()) {
        seen_packs.push_back(std::move(seen));
    }
    return PackInputs{.lookup_ids = std::move(lookup_ids),
                      .resolved = std::move(resolved),
                      .ratings_ticket = ratings_ticket,
                      .catalog = std::move(*catalog)};
}

// The order of steps matters: rank, attach reviews and observed rates, nudge, then build decks
// from the pool and apply their lane fit. The deltas and the order of the cards are settled again
// after the steps that can move scores. `seen_packs` must already hold this pack, which
// `pack_inputs` sees to.
DraftView Engine::ranked_view(const tavo_log::Pack& pack, const std::string& set,
                              const std::string& format, PackInputs inputs, bool without_facts) {
    const std::vector<std::uint32_t>& lookup_ids = inputs.lookup_ids;
    tavo_draft::sources::ResolvedRatings& resolved = inputs.resolved;
    const tavo_draft::RatingsMap& ratings = resolved.ratings;
    // Taken from the resolved evidence, before the consensus evidence takes its place for the rest
    // of the method.
    const std::vector<ObservationPair> observations = observation_pairs(resolved.evidence);
    const LiveCatalog& catalog = inputs.catalog;
    tavo_draft::sim::DerivedCatalog& derived = m_catalog_derivations.of(catalog.get());
    const ConsensusInputs& consensus =
        m_consensus.inputs(derived, ratings, resolved.supplemental, lookup_ids);
    const tavo_draft::SupplementalMap& supplemental = consensus.supplemental;
    const tavo_draft::EvidenceMap& evidence = consensus.evidence;

    // Logs once per pair of set and entry count, so ranking the same draft again stays quiet until
    // one of the two changes.
    if (!supplemental.empty() &&
        supplemental_announced != std::pair{set, supplemental.size()}) {
        supplemental_announced = {set, supplemental.size()};
        std::cerr << fmt::format("[composite] {}: {} supplemental source entr(ies) loaded\n", set,
                                 supplemental.size());
    }

    const std::shared_ptr<const ReviewFacts> shared_facts = shared_snapshot_review_facts(
        pinned_drafts.live_snapshot, load_card_review_facts(support_dir()));
    const ReviewFacts& facts = *shared_facts;
    const ReviewFacts no_facts;
    // Leaving the facts out affects only the mechanic reviews and the synergy nudge. The curve,
    // the builds, the lane fit and the pool statistics below still use the full facts.
    const ReviewFacts& ranking_facts = without_facts ? no_facts : facts;
    const tavo_draft::strategy::CardAttrMap attrs = pack_card_attrs(pack);

    // One color per rated card in the order the packs were seen, with repeats kept. Cards without
    // a rating are skipped.
    std::vector<std::string> color_history;
    for (const SeenDraftPack& shown : seen_packs) {
        for (const std::uint32_t id : shown.card_ids) {
            if (const auto rating = ratings.find(id); rating != ratings.end()) {
                color_history.push_back(rating->second.color);
            }
        }
    }
    const tavo_draft::RankOptions options{
        .evidence = evidence,
        .set = set,
        .attributes = attrs,
        .color_history = std::move(color_history),
        .source_details = &derived.source_details(),
    };
    std::vector<tavo_draft::Suggestion> cards =
        tavo_draft::rank_pack_full(pack.card_ids, pool_ids, ratings, supplemental, options);
    attach_card_identity(cards, card_face_images(card_db, pack.card_ids));
    apply_mechanic_reviews(cards, ranking_facts);
    for (tavo_draft::Suggestion& card : cards) {
        const auto observed = native_observations.find(card.arena_id);
        // A card without a remembered observation keeps the values the ranking gave it.
        if (observed == native_observations.end()) continue;
        const NativeGihObservation& gih = observed->second;
        card.gih_wr = gih.gih_wr;
        card.gih_sample_size = gih.gih_sample_size;
        card.gih_source = gih.gih_source;
        card.gih_format = gih.gih_format;
        card.gih_proxy = gih.gih_proxy;
        card.iwd = gih.iwd;
        card.alsa = gih.alsa;
    }
    SynergyNudge nudge = synergy_tiebreaker(cards, drafted_card_texts(ratings), ranking_facts);
    // A nudge can change the order, so the cards are sorted again before the later steps read
    // them.
    if (nudge.nudged) sort_suggestions(cards);
    set_fit_deltas(cards);
    if (cards.size() >= 2) sort_suggestions(cards);

    PoolCurve curve = pool_curve(pool_ids, card_db, ratings, facts);
    tavo_draft::PoolContext context = tavo_draft::pool_context(pool_ids, ratings);

    // Repeats stay in: a card seen in two packs is passed on twice.
    std::vector<std::uint32_t> seen_ids;
    for (const SeenDraftPack& shown : seen_packs) {
        seen_ids.insert(seen_ids.end(), shown.card_ids.begin(), shown.card_ids.end());
    }
    std::unordered_map<std::uint32_t, double> power;
    for (const auto& [id, record] : evidence) {
        // Only powers backed by an observation count here. Other evidence is left out of the map
        // instead of being entered as zero.
        if (record.observed) power.emplace(id, record.power);
    }
    std::vector<tavo_draft::ColorPower> color_power =
        tavo_draft::aggregate_color_power(seen_ids, ratings, power);
    std::vector<std::string> sources = rating_sources(pack.card_ids, evidence, observations, cards);

    // The grouped pool feeds the deck builds, which in turn feed the lane fit, so these steps
    // cannot trade places.
    const PoolCardMap grouped = grouped_cards_for_pool(pool_ids, card_db, ratings, facts, evidence);
    BuildOptions builds = build_options_for_pool(grouped, facts);
    std::vector<LivePotentialBuild> potentials =
        build_live_potentials(std::move(builds.options), facts, grouped);
    apply_live_lane_fit(cards, potentials, facts);
    // Lane fit works on the scores, so the earlier deltas and order no longer hold. Without this
    // the view could show a delta that does not match its score.
    set_fit_deltas(cards);
    if (cards.size() >= 2) sort_suggestions(cards);

    // Runs after the last sort, so it compares the cards in the order shown. It also reads
    // `context.lean` before that is moved into the view below.
    PickComparison comparison = tavo_overlay_lib::pick_comparison(cards, context.lean);
    CatalogProvenance provenance = catalog_provenance(pinned_drafts.live_snapshot);

    DraftView view;
    view.pool_stats = deck_stats::stats_for_pool(pool_ids, card_db, facts);
    view.set = set;
    view.format = format;
    view.pick_label = draft_pick_label(pack.pack_number, pack.pick_number);
    view.pool_size = pool_ids.size();
    view.pool_colors = std::move(context.lean);
    view.pool_note = std::move(context.guidance);
    view.synergy_note = std::move(nudge.note);
    view.rating_sources = std::move(sources);
    view.ratings_age_hours = std::nullopt;
    view.signals = draft_signals(seen_packs, ratings);
    view.color_power = std::move(color_power);
    view.curve = curve.counts;
    view.curve_note = std::move(curve.note);
    view.pick_verdict = std::move(comparison.verdict);
    view.pick_comparison = std::move(comparison.text);
    // Carries the last pick over from the previous view, which must therefore still be in place
    // while the new one is built.
    if (last_draft_view && last_draft_view->last_pick) view.last_pick = last_draft_view->last_pick;
    view.pack_pending = false;
    view.cards = std::move(cards);
    view.catalog_revision = catalog.get().catalog_revision;
    view.source_revision = std::move(provenance.source_revision);
    view.catalog_source = std::move(provenance.catalog_source);
    view.catalog_status = std::move(provenance.catalog_status);
    view.catalog_freshness = std::move(provenance.catalog_freshness);
    view.catalog_offline = provenance.catalog_offline;
    view.potential_builds = std::move(potentials);
    // Read only above: the next pack starts from these rows.
    m_kept_catalog_ratings.give_back(std::move(resolved), inputs.ratings_ticket);
    return view;
}

}  // namespace tavo_overlay_lib
