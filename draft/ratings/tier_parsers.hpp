#pragma once
// Re-deriving a supplemental pack's ratings from a structured provider document: a community
// tier sheet (comma-separated, a letter grade in the column "cs") and the Limited Level-Ups tier
// list (JSON). Pure functions of the text; they fill name, grade and note, never a score.

#include <string>
#include <string_view>
#include <vector>

#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

// Comma-separated rows with double-quoted cells; CR is dropped outside quotes.
std::vector<std::vector<std::string>> tokenize_sheet(std::string_view text);

std::vector<SupplementalRating> parse_community_tier_sheet(std::string_view text);
std::vector<SupplementalRating> parse_limitedlevelups_tier_list(std::string_view text);

}  // namespace tavo_draft
