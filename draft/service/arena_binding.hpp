#pragma once
// Binding of a shared (browser) catalog snapshot to the game's own card ids. The browser variant
// is keyed by synthetic ids that the game does not know; each of its cards is matched by
// canonical front-face name, mana cost and colours to the printings in the game's card database,
// and a new snapshot is made whose every id is a game card id, with both payload texts rewritten.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "cards/card.hpp"
#include "draft/catalog/snapshot.hpp"

namespace tavo_draft::arena_catalog {

// One browser card's facts from the shared metadata payload.
struct BrowserMetadata {
    std::string mana_cost;

    bool operator==(const BrowserMetadata&) const = default;
};

using BrowserMetadataMap = std::map<std::uint32_t, BrowserMetadata>;

// (browser card id, game card id); a binding list is sorted by browser id, then game id.
using BindingPair = std::pair<std::uint32_t, std::uint32_t>;
using BindingList = std::vector<BindingPair>;

// The typographic quotes become straight ones and the ellipsis character becomes "..."; every
// other character is copied. No case folding, no trimming.
std::string fold_name_characters(std::string_view text);

// The matching key of a card name: the front face, folded, without the <nobr>/<i> markup, with
// white space collapsed and " . . ." written as "...". Letter case is kept.
std::string canonical_front_name(std::string_view name);

// Each character of a colour text as its own text: "WU" gives "W", "U".
std::vector<std::string> color_letters(std::string_view letters);

// True when the colour list and the colour letters are equal as multisets (case-sensitive).
bool same_colors(const std::vector<std::string>& colors, std::string_view letters);

// The mana cost of every card of the shared metadata's "cards" object, keys in byte order.
tavo_base::Result<BrowserMetadataMap> metadata_cards(const nlohmann::json& cards);

// The rating rows of a power payload's "ratings" array by card id: "mtga_id", or "card_id" when
// the row has no "mtga_id"; only non-negative integers count. A later row replaces an earlier one.
std::map<std::uint32_t, const nlohmann::json*> rating_index(const nlohmann::json& ratings);

// Stable sort by "mtga_id" ascending; rows without a non-negative integer "mtga_id" come first.
void sort_rating_rows(std::vector<nlohmann::json>& rows);

// "arena-bind-v1-" and the SHA-256 of the entry's source revision, the catalog revision and the
// pairs, so that one signed catalog bound against one game database always gets one revision.
std::string binding_revision(const catalog::Snapshot& snapshot, const BindingList& bindings);

struct RemappedPower {
    std::string text;
    std::string catalog_revision;  // the binding revision, "-", 16 characters of the new hash
};

// The power payload with only the bound cards, under their game ids, and a new hash and revision.
tavo_base::Result<RemappedPower> remap_power_text(const catalog::Snapshot& snapshot,
                                                  const BindingList& bindings,
                                                  std::string_view binding_revision);

// The metadata payload with only the bound cards, under their game ids; its identity says "arena".
tavo_base::Result<std::string> remap_metadata_text(std::string_view text,
                                                   const BindingList& bindings);

// Copies ratings (with the game id as `mtga_id`), power, evidence and attributes of each pair
// into `out`, keyed by the game id; a game id bound twice is an error.
tavo_base::Result<void> bind_cards(const catalog::Snapshot& input, const BindingList& bindings,
                                   catalog::Snapshot& out);

// The binding against game cards already read; pure.
tavo_base::Result<catalog::Snapshot> bind_arena_cards(const catalog::Snapshot& snapshot,
                                                      const std::vector<tavo_cards::Card>& cards);

// Reads the game card database at `path` and binds the snapshot against it. The input is only
// read; the result is labelled "arena-bound".
tavo_base::Result<catalog::Snapshot> bind_arena_snapshot(const catalog::Snapshot& snapshot,
                                                         const std::filesystem::path& path);

}  // namespace tavo_draft::arena_catalog
