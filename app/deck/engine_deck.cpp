// The Engine's card resolution and deck statistics, over its card store, saved deck and pool.

#include "app/deck/card_resolution.hpp"
#include "app/deck/deck_stats.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/review_facts.hpp"

namespace tavo_overlay_lib {

// The engine supplies its own card store and the caller supplies the ratings to fall back on; an
// id known to neither comes back as a placeholder such as "#7" with no colours and no image.
ResolvedCard Engine::resolve_full(std::uint32_t arena_id,
                                  const tavo_draft::RatingsMap& fallback) const {
    return resolve_card(card_db, arena_id, fallback);
}

deck_stats::DeckStats Engine::stats_for_quantities(
    const std::map<std::uint32_t, std::uint32_t>& quantities, const ReviewFacts& facts) const {
    // The namespace qualifier is needed: inside the class the plain name would find this member
    // and hide the free function.
    return deck_stats::stats_for_quantities(quantities, card_db, facts);
}

deck_stats::DeckStats Engine::stats_for_pool(std::span<const std::uint32_t> pool,
                                             const ReviewFacts& facts) const {
    return deck_stats::stats_for_pool(pool, card_db, facts);
}

std::optional<deck_stats::StatsView> Engine::deck_stats_view() const {
    // The facts are read again on each call, so a facts file written after the engine was made
    // still shows up in the next view.
    const ReviewFacts facts =
        with_snapshot_review_facts(pinned_drafts.live_snapshot, load_card_review_facts(support_dir()));
    return deck_stats::stats_view(saved_deck, pool_ids, card_db, facts);
}

}  // namespace tavo_overlay_lib
