#pragma once
// What a draft record derives from its decisions: decision order, the pool before each pick and
// whether it is whole, the final pool, the pick count, completeness and the derived notes; and
// the card-list comparisons that tell a repeated observation from a conflicting one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/draft_replay/draft_records.hpp"

namespace tavo_overlay_lib::draft_replay {

inline constexpr std::string_view k_note_missing_pack = "missing pack coverage remains unknown";
inline constexpr std::string_view k_note_missing_pick = "missing pick coverage remains unknown";
inline constexpr std::string_view k_note_partial_pool = "prior pool coverage is partial";
inline constexpr std::string_view k_note_partial_capture =
    "completion marker seen, but capture is partial";

// Rebuilds the derived fields in place; never fails, accepts any stored record.
void recompute_record(DraftRecord& record);

// Appends `text` unless an entry equals it; answers whether it appended.
bool add_note(std::vector<std::string>& notes, std::string_view text);

// The same multiset of (arena id, quantity) pairs; names and images do not matter.
bool same_recorded_cards(const std::vector<ReplayCard>& a, const std::vector<ReplayCard>& b);

// Fills placeholder names, absent images and art crops and empty mana costs of `stored` from the
// first card of `fresh` with the same arena id; answers whether anything changed.
bool enrich_recorded_cards(std::vector<ReplayCard>& stored, const std::vector<ReplayCard>& fresh);

// The distinct arena ids of the final pool, the packs and the chosen cards, ascending.
std::vector<std::uint32_t> recorded_card_ids(const DraftRecord& record);

}  // namespace tavo_overlay_lib::draft_replay
