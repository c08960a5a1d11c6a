/*
 * Turns a practice draft into the JSON the overlay shows, after establishing which power catalog
 * the draft was started with. Catalog lookup comes first: it accepts the pinned snapshot's catalog
 * or proves the draft's own raw evidence by recomputing its revision. The payload step then checks
 * that identity again, ranks the cards, keeps those of the current pack and fills a draft view
 * around them. Failures travel as error results, so no partial payload is returned.
 */
#include "app/engine/sim_payload.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/deck/deck_stats.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/live_catalog.hpp"
#include "app/engine/pick_comparison.hpp"
#include "app/engine/review_facts.hpp"
#include "base/text.hpp"
#include "draft/ranking/pool_context.hpp"
#include "draft/ratings/supplemental_loader.hpp"
#include "draft/service/limited_event.hpp"

namespace tavo_overlay_lib {

namespace {

using tavo_draft::sim::PowerCatalog;
using tavo_draft::sim::SimDraft;

// Stands in when an evidence entry has no "source" or one that is not a string.
constexpr const char* k_default_evidence_source = "Tavo provisional static-facts prior";

// Keeps "absent" apart from "false", so callers can fall back. A value of another type, such as 1
// or "true", counts as absent.
std::optional<bool> bool_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// "proxy"/"observed" of the entry, else of its "quality" object, else false.
bool quality_flag(const nlohmann::json& entry, const char* key) {
    // The entry's own flag wins even when it is false: {"proxy": false, "quality": {"proxy":
    // true}} gives false.
    if (auto own = bool_member(entry, key)) return *own;
    const auto quality = entry.find("quality");
    if (quality != entry.end() && quality->is_object()) {
        if (auto nested = bool_member(*quality, key)) return *nested;
    }
    return false;
}

// One raw evidence entry as rating evidence; nothing for an observation-only entry.
tavo_base::Result<std::optional<tavo_draft::RatingEvidence>> rebuilt_evidence(
    std::uint32_t id, const nlohmann::json& entry) {
    if (!entry.is_object()) {
        return tavo_base::fail(fmt::format("catalog evidence for {} has invalid base_score", id));
    }
    // Consensus evidence is never rebuilt from the draft's record. A draft with such entries gets
    // its catalog only through the matching pinned snapshot.
    if (entry.contains("source_scores")) {
        return tavo_base::fail("external consensus requires a verified signed catalog snapshot");
    }
    const auto base = entry.find("base_score");
    const auto score = entry.find("score");
    // An entry without any power is acceptable only if it carries an observation. The empty
    // optional tells the caller to skip it, which is different from failing the whole rebuild.
    if (base == entry.end() && score == entry.end() && entry.contains("observation")) {
        return std::optional<tavo_draft::RatingEvidence>{};
    }
    // "base_score" takes precedence over "score". If it is present but not a number the entry
    // fails, even when "score" would be usable.
    const auto power = base != entry.end() ? base : score;
    if (power == entry.end() || !power->is_number()) {
        return tavo_base::fail(fmt::format("catalog evidence for {} has invalid base_score", id));
    }
    const double x = power->get<double>();
    // Both ends are allowed: 1.0 and 55.0 pass, 0.9 and 55.1 fail. The finiteness test is needed
    // for NaN, which compares false with both bounds and would slip through them.
    if (!std::isfinite(x) || x < 1.0 || x > 55.0) {
        return tavo_base::fail(fmt::format("catalog evidence for {} has invalid base_score", id));
    }
    tavo_draft::RatingEvidence evidence;
    const auto source = entry.find("source");
    evidence.source = source != entry.end() && source->is_string() ? source->get<std::string>()
                                                                   : k_default_evidence_source;
    const auto grade = entry.find("grade");
    evidence.grade = grade != entry.end() && grade->is_string() ? grade->get<std::string>() : "";
    evidence.power = x;
    evidence.proxy = quality_flag(entry, "proxy");
    evidence.observed = quality_flag(entry, "observed");
    return std::optional<tavo_draft::RatingEvidence>(std::move(evidence));
}

// Keeps first-come order; a later duplicate is dropped and does not move the earlier one.
void add_unique(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// The archive (or plain 17Lands) first, the catalog's evidence sources, the observation sources
// of the raw evidence, then the consensus sources of the cards; each text once.
std::vector<std::string> practice_rating_sources(const SimDraft& sim, const PowerCatalog& catalog,
                                                 const std::vector<tavo_draft::Suggestion>& cards) {
    std::vector<std::string> sources;
    // The set code matches in any letter case, the format only exactly.
    const bool archive = tavo_base::text::ascii_lower(sim.set) == "lci" && sim.format == "PremierDraft";
    sources.emplace_back(archive ? "17Lands public archive (LCI PremierDraft, Nov–Dec 2023)"
                                 : "17Lands");
    // The maps have no order of their own: their texts are listed sorted.
    std::set<std::string> evidence_sources;
    // A rebuilt catalog has no evidence map, so this adds nothing for it; its sources come from
    // the raw observations and the cards.
    for (const auto& [id, evidence] : catalog.evidence) evidence_sources.insert(evidence.source);
    for (const std::string& source : evidence_sources) add_unique(sources, source);
    std::set<std::string> observation_sources;
    for (const auto& [id, entry] : catalog.raw_evidence) {
        if (!entry.is_object()) continue;
        const auto observation = entry.find("observation");
        if (observation == entry.end() || !observation->is_object()) continue;
        const auto source = observation->find("source");
        if (source == observation->end() || !source->is_string()) continue;
        // The suffix is part of the text, so one source seen both as proxy and as direct
        // observation is listed twice, once in each form.
        const bool proxy = bool_member(*observation, "proxy").value_or(false);
        observation_sources.insert(proxy ? fmt::format("Observation: {} (proxy)", source->get<std::string>())
                                         : fmt::format("Observation: {}", source->get<std::string>()));
    }
    for (const std::string& source : observation_sources) add_unique(sources, source);
    for (const tavo_draft::Suggestion& card : cards) {
        for (const std::string& source : card.consensus_sources) add_unique(sources, source);
    }
    return sources;
}

}  // namespace

tavo_base::Result<const PowerCatalog*> sim_catalog_in(
    const SimDraft& sim, const std::optional<tavo_draft::catalog::Snapshot>& pinned,
    PowerCatalog& rebuilt) {
    // A snapshot of another event is ignored and the rebuild is tried. One that serves this event
    // but has another revision is an error, with no fallback to the raw evidence.
    if (pinned && tavo_draft::sim::catalog_matches_limited_event(pinned->catalog, sim.set, sim.format)) {
        if (pinned->catalog.catalog_revision != sim.catalog_revision) {
            return tavo_base::fail("simulator snapshot revision mismatch");
        }
        return &pinned->catalog;
    }
    // Without a revision there is nothing to check the rebuilt evidence against.
    if (sim.catalog_revision.empty()) {
        return tavo_base::fail("simulator draft has no pinned catalog revision");
    }
    tavo_draft::EvidenceMap evidence;
    for (const auto& [id, entry] : sim.catalog_raw_evidence) {
        // This local result hides the output parameter of the same name inside the loop. One bad
        // entry ends the whole rebuild.
        auto rebuilt = rebuilt_evidence(id, entry);
        if (!rebuilt) return tavo_base::fail(rebuilt.error());
        if (*rebuilt) evidence.emplace(id, std::move(**rebuilt));
    }
    // Built only to recompute the revision from set, format and parsed evidence; it is then
    // discarded.
    const PowerCatalog check = PowerCatalog::from_evidence(sim.set, sim.format, evidence);
    if (check.catalog_revision != sim.catalog_revision) {
        return tavo_base::fail("simulator catalog evidence does not match pinned revision");
    }
    // The caller's object is written only after the revision matched, so a failure leaves it
    // untouched. The reset drops whatever it held before.
    rebuilt = PowerCatalog{};
    rebuilt.set = sim.set;
    rebuilt.format = sim.format;
    rebuilt.catalog_revision = sim.catalog_revision;
    rebuilt.raw_evidence = sim.catalog_raw_evidence;
    return &rebuilt;
}

tavo_base::Result<PowerCatalog> sim_catalog_for(
    const SimDraft& sim, const std::optional<tavo_draft::catalog::Snapshot>& pinned) {
    PowerCatalog rebuilt;
    auto catalog = sim_catalog_in(sim, pinned, rebuilt);
    if (!catalog) return tavo_base::fail(catalog.error());
    // The pointer may refer to the local above, so the catalog is returned by value and never as a
    // pointer.
    if (*catalog == &rebuilt) return rebuilt;
    return **catalog;
}

tavo_base::Result<PowerCatalog> Engine::sim_catalog(const SimDraft& sim) const {
    return sim_catalog_for(sim, pinned_drafts.sim_snapshot);
}

tavo_base::Result<nlohmann::json> sim_overlay_payload(
    const SimDraft& sim, const tavo_draft::RatingsMap& ratings, const PowerCatalog& catalog,
    std::optional<DraftPickRecap> last_pick,
    const std::optional<tavo_draft::catalog::Snapshot>& snapshot, const tavo_cards::CardDb& store) {
    // Checked before any ranking, so powers from another revision or event never reach the view.
    if (catalog.catalog_revision != sim.catalog_revision ||
        !tavo_draft::sim::catalog_matches_limited_event(catalog, sim.set, sim.format)) {
        return tavo_base::fail("simulator catalog identity mismatch");
    }
    const std::vector<std::uint32_t> pool = sim.pool;
    const tavo_draft::SupplementalMap supplemental =
        tavo_draft::load_supplemental_ratings(sim.set, sim.format);
    std::vector<tavo_draft::Suggestion> ranked = tavo_draft::sim::sim_rank_with_catalog(
        sim, ratings, supplemental, {1.0, 1.0, 1.0, 1.0, 1.0}, catalog);
    std::vector<tavo_draft::Suggestion> cards;
    cards.reserve(ranked.size());
    // Ranking order is kept while cards outside the current pack are dropped. Kept cards are moved
    // out, so the ranked list must not be read afterwards.
    for (tavo_draft::Suggestion& card : ranked) {
        if (std::find(sim.current_pack.begin(), sim.current_pack.end(), card.arena_id) !=
            sim.current_pack.end()) {
            cards.push_back(std::move(card));
        }
    }
    attach_card_identity(cards, card_face_images(store, sim.current_pack));
    tavo_draft::PoolContext context = tavo_draft::pool_context(pool, ratings);
    const auto inputs = native_consensus_inputs(catalog, ratings, supplemental, sim.seen);
    std::unordered_map<std::uint32_t, double> powers;
    // Colour power counts observed records only; cards with just an unobserved estimate are left
    // out of the map.
    for (const auto& [id, record] : inputs.second) {
        if (record.observed) powers.emplace(id, record.power);
    }
    std::vector<tavo_draft::ColorPower> color_power =
        tavo_draft::aggregate_color_power(sim.seen, ratings, powers);
    // The comparison and the source list read the cards and the lean, so both must be made before
    // those are moved into the view below.
    PickComparison comparison = tavo_overlay_lib::pick_comparison(cards, context.lean);
    std::vector<std::string> sources = practice_rating_sources(sim, catalog, cards);
    // The snapshot supplies provenance and review facts; the ranking and the view's catalog
    // revision come from the catalog argument.
    CatalogProvenance provenance = catalog_provenance(snapshot);
    const ReviewFacts facts = with_snapshot_review_facts(snapshot, ReviewFacts{});

    DraftView view;
    view.pool_stats = deck_stats::stats_for_pool(pool, store, facts);
    view.set = sim.set;
    view.format = sim.format;
    view.pick_label = draft_pick_label(sim.pack_number, sim.pick_number) + " (practice)";
    view.pool_size = pool.size();
    view.pool_colors = std::move(context.lean);
    view.pool_note = std::move(context.guidance);
    view.rating_sources = std::move(sources);
    view.ratings_age_hours = std::nullopt;
    view.color_power = std::move(color_power);
    view.pick_verdict = std::move(comparison.verdict);
    view.pick_comparison = std::move(comparison.text);
    view.last_pick = std::move(last_pick);
    view.pack_pending = false;
    view.cards = std::move(cards);
    view.catalog_revision = catalog.catalog_revision;
    view.source_revision = std::move(provenance.source_revision);
    view.catalog_source = std::move(provenance.catalog_source);
    view.catalog_status = std::move(provenance.catalog_status);
    view.catalog_freshness = std::move(provenance.catalog_freshness);
    view.catalog_offline = provenance.catalog_offline;

    // Built in the form the events and commands carry, so no caller converts it again.
    nlohmann::json payload = nlohmann::json::object();
    payload["draft"] = tavo_draft::sim::to_plain_json(sim);
    payload["view"] = nlohmann::json(view.to_ordered_json());
    payload["practice"] = true;
    return payload;
}

}  // namespace tavo_overlay_lib
