#pragma once
// The practice draft as the overlay shows it: its pinned power catalog proven again from the
// draft's own record, and the payload wrapping the draft with its ranked draft view.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/engine/draft_view.hpp"
#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/catalog/snapshot.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/sim/sim_draft.hpp"

namespace tavo_overlay_lib {

// The catalog of the practice draft: the pinned snapshot's when it serves the draft's event (its
// revision must be the draft's), else rebuilt from the draft's raw evidence and checked against
// the draft's revision. The rebuilt catalog carries only the raw evidence.
tavo_base::Result<tavo_draft::sim::PowerCatalog> sim_catalog_for(
    const tavo_draft::sim::SimDraft& sim,
    const std::optional<tavo_draft::catalog::Snapshot>& pinned);

// The same without copying the pinned snapshot's catalog: the answer points at it, or at
// `rebuilt`, which then holds the rebuilt catalog.
tavo_base::Result<const tavo_draft::sim::PowerCatalog*> sim_catalog_in(
    const tavo_draft::sim::SimDraft& sim,
    const std::optional<tavo_draft::catalog::Snapshot>& pinned,
    tavo_draft::sim::PowerCatalog& rebuilt);

// {"draft", "view", "practice": true}: the practice pack ranked with the catalog, as a draft
// view. The pool statistics read the card store, which holds the snapshot's cards once the draft
// has started. Fails with "simulator catalog identity mismatch" when the catalog is another one.
tavo_base::Result<nlohmann::json> sim_overlay_payload(
    const tavo_draft::sim::SimDraft& sim, const tavo_draft::RatingsMap& ratings,
    const tavo_draft::sim::PowerCatalog& catalog, std::optional<DraftPickRecap> last_pick,
    const std::optional<tavo_draft::catalog::Snapshot>& snapshot, const tavo_cards::CardDb& store);

}  // namespace tavo_overlay_lib
