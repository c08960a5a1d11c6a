#pragma once
// The summary of a finished draft: the pool's statistics, the power catalog's provenance, the
// top build spelled out and every build option with the confidence.

#include <cstdint>
#include <string>
#include <vector>

#include "app/deck/build_options.hpp"
#include "app/deck/deck_stats.hpp"
#include "app/deck/pool_cards.hpp"
#include "draft/catalog/evidence.hpp"

namespace tavo_overlay_lib {

struct DraftDeckSummary {
    deck_stats::DeckStats pool_stats;
    std::string set;
    std::string format;
    std::string catalog_revision;
    tavo_draft::sim::CatalogEvidenceMap catalog_evidence;  // written keyed by decimal id, sorted
    std::string colors;
    std::uint64_t pool_size = 0;
    std::uint32_t spell_count = 0;
    std::uint32_t land_count = 0;
    std::vector<DraftDeckCard> cards;
    std::vector<DraftDeckCard> alternatives;  // the top build's cuts
    std::vector<BasicLandPlan> basic_lands;
    std::vector<DraftBuildOption> build_options;
    std::uint8_t confidence = 0;
    std::uint8_t alternative_limit = 0;
    bool capture_complete = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("pool_stats", pool_stats);
        visit("set", set);
        visit("format", format);
        visit("catalog_revision", catalog_revision);
        visit("catalog_evidence", deck_json::Value{
                                      nlohmann::ordered_json(tavo_draft::sim::evidence_map_to_json(
                                          catalog_evidence))});
        visit("colors", colors);
        visit("pool_size", pool_size);
        visit("spell_count", spell_count);
        visit("land_count", land_count);
        visit("cards", cards);
        visit("alternatives", alternatives);
        visit("basic_lands", basic_lands);
        visit("build_options", build_options);
        visit("confidence", confidence);
        visit("alternative_limit", alternative_limit);
        visit("capture_complete", capture_complete);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const DraftDeckSummary&) const = default;
};

// What the summary takes beside the build options and the pool statistics.
struct DraftSummaryContext {
    std::string set;
    std::string format;
    std::string catalog_revision;
    tavo_draft::sim::CatalogEvidenceMap catalog_evidence;
    std::uint64_t pool_size = 0;
    bool capture_complete = false;
};

// The summary with the first option as its top build (empty build fields without options).
DraftDeckSummary make_draft_deck_summary(BuildOptions builds, deck_stats::DeckStats pool_stats,
                                         DraftSummaryContext context);

}  // namespace tavo_overlay_lib
