#pragma once
// Catalog data for the practice simulator and the card store.

#include <optional>
#include <string>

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

// `backfill_metadata` that remembers what it last wrote: every write of the backfill is
// idempotent, so the same snapshot written again into a store whose rows are unchanged since
// (its change mark is the one taken right after) is skipped. Any other write, of this
// connection or another, moves the mark and the next call writes again.
class MetadataBackfill {
  public:
    tavo_base::Result<void> write(tavo_cards::CardDb& store, const catalog::Snapshot& snapshot);

  private:
    // What the backfill reads of a snapshot.
    struct Written {
        tavo_cards::CardDb::ChangeMark mark;
        std::string set_code;
        std::string metadata_text;
        RatingsMap ratings;
        strategy::CardAttrMap attrs;
    };
    std::optional<Written> m_last;
};

}  // namespace tavo_draft::remote_catalog
