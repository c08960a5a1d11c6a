/*
 * Joins the build options, pool statistics and draft context into one summary, and writes it as
 * JSON through its field visitor, so the tree and the text share one list of keys.
 */
#include "app/deck/draft_deck_summary.hpp"

namespace tavo_overlay_lib {

nlohmann::ordered_json DraftDeckSummary::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void DraftDeckSummary::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
tavo_base::Result<std::string> DraftDeckSummary::to_json_text() const {
    return deck_json::compact_text(*this);
}

DraftDeckSummary make_draft_deck_summary(BuildOptions builds, deck_stats::DeckStats pool_stats,
                                         DraftSummaryContext context) {
    DraftDeckSummary summary;
    summary.pool_stats = std::move(pool_stats);
    summary.set = std::move(context.set);
    summary.format = std::move(context.format);
    summary.catalog_revision = std::move(context.catalog_revision);
    summary.catalog_evidence = std::move(context.catalog_evidence);
    summary.pool_size = context.pool_size;
    summary.capture_complete = context.capture_complete;
    // The top build's fields are copied, not moved, because the same option also stays first in
    // build_options. This must come before the options are moved out below, since top refers into
    // that vector. Without options these fields keep their empty or zero defaults.
    if (!builds.options.empty()) {
        const DraftBuildOption& top = builds.options.front();
        summary.colors = top.colors;
        summary.spell_count = top.spell_count;
        summary.land_count = top.land_count;
        summary.cards = top.cards;
        summary.alternatives = top.cuts;
        summary.basic_lands = top.basic_lands;
    }
    summary.build_options = std::move(builds.options);
    summary.confidence = builds.confidence;
    summary.alternative_limit = builds.alternative_limit;
    return summary;
}

}  // namespace tavo_overlay_lib
