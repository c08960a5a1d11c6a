/*
 * Picks the power catalog a live draft is ranked with and derives from it the merged ratings and
 * per-card evidence that ranking needs. The choice runs from the pinned snapshot, completed with
 * built-in power where cards are missing, through an error for known sets without a fitting
 * snapshot, to purely built-in data. ConsensusCache then merges the catalog's source scores into
 * the given ratings, ranks cards neutrally and keeps both results between calls, redoing only what
 * changed. The other functions stand alone: they look up set codes, attach card keys and face
 * images, and convert evidence and provenance for display or storage.
 */
#include "app/engine/live_catalog.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/engine/first_seen.hpp"
#include "cards/image_rules.hpp"
#include "draft/builtin/bundled_power.hpp"
#include "draft/ranking/rank_pack.hpp"
#include "draft/service/limited_event.hpp"

namespace tavo_overlay_lib {

using tavo_draft::EvidenceMap;
using tavo_draft::RatingEvidence;
using tavo_draft::SupplementalMap;
using tavo_draft::sim::PowerCatalog;

// The lambda captures nothing, so the returned function can be copied and kept for any length of
// time.
BuiltinPowerCatalog default_builtin_power_catalog() {
    return [](std::string_view set, std::string_view format,
              const std::vector<std::uint32_t>& ids, const EvidenceMap& observations) {
        return tavo_draft::sim::bundled_power_catalog(set, format, ids, observations);
    };
}

// A view of the wrong shape counts as not listing the set. Each level's type is checked before it
// is read, as get_ref throws on a value that is not a string.
bool view_lists_set(const nlohmann::json& view, std::string_view set) {
    if (!view.is_object()) return false;
    const auto sets = view.find("sets");
    if (sets == view.end() || !sets->is_array()) return false;
    return std::any_of(sets->begin(), sets->end(), [&](const nlohmann::json& entry) {
        if (!entry.is_object()) return false;
        const auto code = entry.find("code");
        return code != entry.end() && code->is_string() &&
               code->get_ref<const std::string&>() == set;
    });
}

bool manifest_lists_set(const tavo_base::Result<tavo_draft::catalog::CatalogManifest>& manifest,
                        std::string_view set) {
    // Must come before the manifest is dereferenced, since a failed load has no sets to read.
    if (!manifest) return false;
    return std::any_of(manifest->sets.begin(), manifest->sets.end(),
                       [&](const auto& entry) { return entry.code == set; });
}

tavo_base::Result<LiveCatalog> live_catalog_of(
    const std::optional<tavo_draft::catalog::Snapshot>& pinned, const LiveCatalogSources& sources,
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const EvidenceMap& evidence) {
    // A snapshot pinned for another set or format is passed over as if none were pinned, and the
    // checks after this block decide.
    if (pinned && tavo_draft::sim::catalog_matches_limited_event(pinned->catalog, set, format)) {
        std::vector<std::uint32_t> missing;
        // Collects each absent id once, in the order given: for ids 10, 11, 11 and a snapshot that
        // knows only 10, `missing` is just 11.
        for (const std::uint32_t id : ids) {
            if (!pinned->catalog.power.contains(id) &&
                std::find(missing.begin(), missing.end(), id) == missing.end()) {
                missing.push_back(id);
            }
        }
        if (missing.empty()) return LiveCatalog::referring_to(pinned->catalog);
        // Only the missing ids are asked for, and with no observations, so the caller's `evidence`
        // has no effect on a draft with a fitting snapshot.
        tavo_base::Result<PowerCatalog> builtin = sources.builtin(set, format, missing, {});
        if (!builtin) return tavo_base::fail(builtin.error());
        // Built-in data that knows none of them adds nothing: the pinned catalog serves as it is.
        if (builtin->power.empty() && builtin->raw_evidence.empty() && builtin->evidence.empty()) {
            return LiveCatalog::referring_to(pinned->catalog);
        }
        // The snapshot is read-only here, so the additions go into a copy, which the result then
        // owns. Its other fields, such as the set, stay those of the snapshot.
        PowerCatalog catalog = pinned->catalog;
        // Built-in entries replace snapshot entries with the same id in all three maps, so a
        // filled-in card takes its power and its evidence from the same source.
        for (auto& [id, power] : builtin->power) catalog.power.insert_or_assign(id, power);
        for (auto& [id, raw] : builtin->raw_evidence) {
            catalog.raw_evidence.insert_or_assign(id, std::move(raw));
        }
        for (auto& [id, entry] : builtin->evidence) {
            catalog.evidence.insert_or_assign(id, std::move(entry));
        }
        return LiveCatalog::owning(std::move(catalog));
    }
    // Reached without a fitting snapshot. A known set fails here instead of being ranked quietly
    // on built-in data alone; only a set unknown to the signed or built-in catalog goes on.
    if (sources.set_is_known(set)) {
        return tavo_base::fail(
            fmt::format("no compatible signed catalog snapshot for {}/{}", set, format));
    }
    // Unlike the fill-in step above, this takes all the ids and the caller's evidence.
    tavo_base::Result<PowerCatalog> builtin = sources.builtin(set, format, ids, evidence);
    if (!builtin) return tavo_base::fail(builtin.error());
    return LiveCatalog::owning(std::move(*builtin));
}

tavo_base::Result<PowerCatalog> live_catalog(
    const std::optional<tavo_draft::catalog::Snapshot>& pinned, const LiveCatalogSources& sources,
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const EvidenceMap& evidence) {
    // An error returns from here at once. Otherwise the catalog is copied out, because the chosen
    // one may only refer to the pinned snapshot.
    const LiveCatalog catalog = TAVO_TRY(live_catalog_of(pinned, sources, set, format, ids, evidence));
    return catalog.get();
}

namespace {

// Copies the row, so the cache can still compare it after the caller's ratings have changed or
// gone.
std::optional<tavo_draft::Rating> row_of(const tavo_draft::RatingsMap& ratings, std::uint32_t id) {
    const auto row = ratings.find(id);
    return row == ratings.end() ? std::nullopt : std::optional<tavo_draft::Rating>(row->second);
}

// A missing row equals only a missing row, so a card that gains or loses its rating counts as
// changed. Comparing in place avoids copying the row on each check.
bool same_row(const std::optional<tavo_draft::Rating>& kept, const tavo_draft::RatingsMap& ratings,
              std::uint32_t id) {
    const auto row = ratings.find(id);
    if (row == ratings.end()) return !kept;
    return kept && *kept == row->second;
}

// The evidence a neutrally ranked card gives, with the proxy flag of the catalog's own evidence.
RatingEvidence consensus_record(const tavo_draft::Suggestion& suggestion,
                                const EvidenceMap& catalog_evidence) {
    const bool consensus = !suggestion.consensus_sources.empty();
    const auto proof = catalog_evidence.find(suggestion.arena_id);
    std::string source = "Verified Power unavailable";
    if (consensus) {
        // A measured statistic is named by its own label, not called a consensus.
        const bool statistics = std::all_of(
            suggestion.source_scores.begin(), suggestion.source_scores.end(),
            [](const auto& s) { return s.source_id == tavo_draft::k_statistics_source_id; });
        source = statistics ? fmt::format("{}", fmt::join(suggestion.consensus_sources, ", "))
                            : fmt::format("Independent consensus: {}",
                                          fmt::join(suggestion.consensus_sources, ", "));
    }
    // `observed` is true only when the ranking named consensus sources, while the proxy flag comes
    // from the catalog and is false for a card it has no evidence for.
    return RatingEvidence{
        .source = std::move(source),
        .grade = suggestion.grade,
        .power = suggestion.base_score,
        .proxy = proof != catalog_evidence.end() && proof->second.proxy,
        .observed = consensus,
    };
}

}  // namespace

// Runs the cache once and throws it away. Both maps are copied into the result because `inputs`
// refers to a member of the local cache.
std::pair<SupplementalMap, EvidenceMap> native_consensus_inputs(
    const PowerCatalog& catalog, const tavo_draft::RatingsMap& ratings,
    const SupplementalMap& supplemental, const std::vector<std::uint32_t>& ids) {
    tavo_draft::sim::DerivedCatalog derived(catalog);
    ConsensusCache cache;
    const ConsensusInputs& inputs = cache.inputs(derived, ratings, supplemental, ids);
    return {inputs.supplemental, inputs.evidence};
}

// Works in three steps: renew the merge if its sources changed, rank the cards that are new or
// whose row changed, then rebuild the evidence for exactly the ids asked for. Rankings of cards
// not asked for stay in `m_ranked` for later calls.
const ConsensusInputs& ConsensusCache::inputs(tavo_draft::sim::DerivedCatalog& catalog,
                                              const tavo_draft::RatingsMap& ratings,
                                              const SupplementalMap& supplemental,
                                              const std::vector<std::uint32_t>& ids) {
    // Fetched before the serials are compared, so that the serial read below belongs to the rows
    // for these ratings.
    const SupplementalMap& catalog_rows = catalog.supplemental_for_ratings(ratings);
    if (catalog.serial() != m_catalog_serial ||
        catalog.supplemental_serial() != m_catalog_rows_serial || supplemental != m_given) {
        // Merges into a copy, with the given rows first and the catalog's after them under each
        // key: two given and one from the catalog make three.
        SupplementalMap merged = supplemental;
        for (const auto& [key, rows] : catalog_rows) {
            auto& target = merged[key];
            target.insert(target.end(), rows.begin(), rows.end());
        }
        m_inputs.supplemental = std::move(merged);
        // Keeps the ratings as given, not as merged; otherwise the comparison above would differ
        // whenever the catalog adds rows, and each call would start afresh.
        m_given = supplemental;
        m_catalog_serial = catalog.serial();
        m_catalog_rows_serial = catalog.supplemental_serial();
        // Every kept ranking was made with the old merge or catalog, so none can be reused. A
        // changed rating row alone does not come here; it is caught card by card below.
        m_ranked.clear();
    }

    // Without repeats, no card is ranked twice in one call or listed twice in the order below.
    const std::vector<std::uint32_t> unique_ids = first_seen(ids);
    std::vector<std::uint32_t> unranked;
    for (const std::uint32_t id : unique_ids) {
        const auto kept = m_ranked.find(id);
        if (kept == m_ranked.end() || !same_row(kept->second.row, ratings, id)) {
            unranked.push_back(id);
        }
    }
    if (!unranked.empty()) {
        // A neutral ranking: no pool, no colour history, no card attributes, every weight 1.
        static const tavo_draft::strategy::CardAttrMap k_no_attributes;
        const tavo_draft::RankOptions options{.evidence = catalog.evidence(),
                                              .set = catalog.catalog().set,
                                              .attributes = k_no_attributes,
                                              .color_history = {},
                                              .source_details = &catalog.source_details()};
        for (tavo_draft::Suggestion& suggestion : tavo_draft::rank_pack_full(
                 unranked, {}, ratings, m_inputs.supplemental, options)) {
            // The id and the evidence are taken first, because the suggestion is moved into the
            // cache entry below.
            const std::uint32_t id = suggestion.arena_id;
            RatingEvidence evidence = consensus_record(suggestion, catalog.evidence());
            // Replaces any outdated entry, and stores the row so that the next call can tell
            // whether this ranking still holds.
            m_ranked.insert_or_assign(id, Ranked{.row = row_of(ratings, id),
                                                 .suggestion = std::move(suggestion),
                                                 .evidence = std::move(evidence)});
        }
    }

    // The order of one neutral ranking of all the ids: the evidence map is filled in it.
    std::vector<const Ranked*> ranked;
    ranked.reserve(unique_ids.size());
    // at() throws for an id without an entry, so the ranking must have returned a suggestion for
    // each unranked id. The pointers stay valid because `m_ranked` is not changed after this.
    for (const std::uint32_t id : unique_ids) ranked.push_back(&m_ranked.at(id));
    // Cards ranked in different calls are put into one order here. The stable sort leaves equals
    // in the order of `unique_ids`.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked* a, const Ranked* b) {
        return tavo_draft::ranked_before(a->suggestion, b->suggestion);
    });
    // Not reserved: the map's iteration order follows its growth, as it always has.
    EvidenceMap evidence;
    for (const Ranked* card : ranked) {
        evidence.insert_or_assign(card->suggestion.arena_id, card->evidence);
    }
    // Replaced on each call, even if nothing was ranked anew, because the ids may differ from last
    // time.
    m_inputs.evidence = std::move(evidence);
    return m_inputs;
}

std::unordered_map<std::uint32_t, std::vector<std::string>> card_face_images(
    const tavo_cards::CardDb& cards, const std::vector<std::uint32_t>& ids) {
    std::unordered_map<std::uint32_t, std::vector<std::string>> faces;
    // A failed read gives an empty result rather than an error, so the cards simply go without
    // face images.
    const tavo_cards::CardBatch rows = cards.get_many(ids).value_or(tavo_cards::CardBatch{});
    for (const auto& [id, card] : rows.cards) {
        // Cards without faces are left out, and attach_card_identity then leaves their
        // `image_faces` as they were.
        if (!card.image_faces.empty()) faces.emplace(id, card.image_faces);
    }
    return faces;
}

void attach_card_identity(std::vector<tavo_draft::Suggestion>& cards,
                          const std::unordered_map<std::uint32_t, std::vector<std::string>>& faces) {
    // The built-in facts never change while the program runs: their keys are gathered once (and
    // never destroyed: detached worker threads may still rank a pack while the process exits).
    using Keys = std::unordered_map<std::uint32_t, const std::string*>;
    // The initialiser runs once even if several threads arrive together. The map holds pointers to
    // keys inside the built-in facts, not copies of them.
    static const Keys& keys = *new Keys([] {
        std::unordered_map<std::uint32_t, const std::string*> gathered;
        const auto& facts = tavo_draft::sim::bundled::LCI_FACTS().get();
        // If the facts did not load, the map stays empty and cards can get a key only from their
        // image.
        if (facts) {
            for (const auto& card : facts->cards) {
                // emplace keeps the first entry, so an id listed by two facts belongs to the
                // earlier one.
                for (const std::uint32_t id : card.arena_ids) gathered.emplace(id, &card.card_key);
            }
        }
        return gathered;
    }());
    for (tavo_draft::Suggestion& card : cards) {
        // The built-in key wins over the image. A card with neither a known id nor a usable image
        // keeps the key it came with.
        if (const auto key = keys.find(card.arena_id); key != keys.end()) {
            card.card_key = *key->second;
        } else if (card.image) {
            // The built-in ratings of every set file each card's image under its card-API id.
            if (auto id = tavo_cards::card_id_of_image(*card.image)) card.card_key = std::move(*id);
        }
        if (const auto face = faces.find(card.arena_id); face != faces.end()) {
            card.image_faces = face->second;
        }
    }
}

// Takes the map by value so that the strings can be moved out of it; a caller done with its
// evidence can move it in and avoid copying.
tavo_draft::sim::CatalogEvidenceMap native_catalog_evidence(EvidenceMap evidence) {
    tavo_draft::sim::CatalogEvidenceMap converted;
    converted.reserve(evidence.size());
    for (auto& [id, entry] : evidence) {
        converted.emplace(id, tavo_draft::sim::CatalogEvidence{
                                  .source = std::move(entry.source),
                                  .grade = std::move(entry.grade),
                                  .proxy = entry.proxy,
                                  .observed = entry.observed,
                              });
    }
    return converted;
}

CatalogProvenance catalog_provenance(const std::optional<tavo_draft::catalog::Snapshot>& snapshot) {
    // Without a snapshot the view reports an empty revision and counts as offline.
    if (!snapshot) return {"", "Unknown", "unavailable", "Unknown", true};
    const std::string& label = snapshot->source;
    // A view, not a string assigned in place: GCC 12 at -O3 warns falsely on the latter.
    std::string_view status = "Unknown";
    // Only these three labels have a status. Any other label is still shown as the source, with
    // the status left at "Unknown".
    if (label == "remote") {
        status = "online";
    } else if (label == "cache") {
        status = "offline/cache";
    } else if (label == "bundled") {
        status = "offline/bundled";
    }
    // Offline means anything but "remote", so an empty or unfamiliar label counts as offline too.
    // The freshness is "Unknown" in both returns.
    return {snapshot->set.source_revision, label.empty() ? std::string("Unknown") : label,
            std::string(status), "Unknown", label != "remote"};
}

}  // namespace tavo_overlay_lib
