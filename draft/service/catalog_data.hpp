#pragma once
// Catalog data for the practice simulator and the card store.

#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "draft/catalog/snapshot.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_draft::remote_catalog {

// The simulator's ratings: of several printings of one name, the one with the lowest card id.
RatingsMap sim_ratings(const catalog::Snapshot& snapshot);

// Writes the snapshot's cards into the card store: minimal rows for missing ids, then costs and
// types of the catalog's cards, then their images; the first failing write is the result. The
// caller holds the store (the engine's mutex); no service lock is taken.
tavo_base::Result<void> backfill_metadata(tavo_cards::CardDb& store,
                                          const catalog::Snapshot& snapshot);

}  // namespace tavo_draft::remote_catalog
