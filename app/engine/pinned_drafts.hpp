#pragma once
// The catalog snapshots pinned for the live draft and the practice draft, with the live draft's
// lookup, identity and parked-pack state. A plain record: the Engine's draft handling reads and
// writes the fields directly.

#include <optional>
#include <string>
#include <utility>

#include "draft/catalog/snapshot.hpp"
#include "log/line_parser.hpp"

namespace tavo_overlay_lib::remote_catalog {

struct PinnedDrafts {
    // The signed snapshot used for the live draft.
    std::optional<tavo_draft::catalog::Snapshot> live_snapshot;
    // Set code and event name of the last catalog lookup.
    std::optional<std::string> last_lookup_set;
    std::optional<std::string> last_lookup_event;
    // (draft id, event name) of the draft the player is proven to be in.
    std::optional<std::pair<std::string, std::string>> known_identity;
    // The journal record id of that draft.
    std::optional<std::string> recorded_draft_id;
    // (draft id, event name) of the last join request seen.
    std::optional<std::pair<std::string, std::string>> pending_join;
    // The snapshot the practice draft runs on.
    std::optional<tavo_draft::catalog::Snapshot> sim_snapshot;
    // A `Pack` waiting for card data or a catalog.
    std::optional<tavo_log::Event> parked_pack;
    // Captured when the pack was parked: not replaying at that time; the pack's proof.
    bool parked_while_live = false;
    bool parked_with_proof = false;
};

}  // namespace tavo_overlay_lib::remote_catalog
