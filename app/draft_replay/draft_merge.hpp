#pragma once
// The answer of a draft-log import: how many drafts the merge added and changed, and the warnings
// the imported records carry.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/draft_replay/draft_records.hpp"

namespace tavo_overlay_lib::draft_replay {

inline constexpr std::string_view k_empty_identity = "draft import rejected: record has empty identity";
inline constexpr std::string_view k_merge_pack_conflict =
    "conflicting duplicate pack payload; kept existing payload";
inline constexpr std::string_view k_merge_choice_conflict =
    "conflicting duplicate choice payload; kept existing choice";

struct ImportReceipt {
    std::uint64_t drafts_imported = 0;
    std::uint64_t drafts_updated = 0;
    // Sorted by byte order, each text once.
    std::vector<std::string> warnings;
    bool operator==(const ImportReceipt&) const = default;
};

// {"drafts_imported", "drafts_updated", "warnings"} in that order.
nlohmann::ordered_json to_json(const ImportReceipt& receipt);

// Merges `incoming` into `existing` as an import does: the existing record wins where the two
// disagree; the incoming one only fills gaps and adds picks that were not recorded.
void merge_record_into(DraftRecord& existing, const DraftRecord& incoming);

// The record's notes, then each decision's warnings in decision order (repeats kept).
std::vector<std::string> record_warnings(const DraftRecord& record);

}  // namespace tavo_overlay_lib::draft_replay
