#pragma once
// Re-deriving a supplemental pack's ratings from the provider document it carries: the Draftsim
// rating script, the AetherHub ratings page and the Card Game Base tier list. Pure functions of
// the text; a document of another shape yields fewer ratings or none.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

// One (name, rating) pair as found between the quotes of the Draftsim script.
struct DraftsimJsEntry {
    std::string name;
    std::string myrating;
};

// An HTML fragment as plain text: tags dropped, five entities decoded, white space collapsed.
std::string html_text(std::string_view fragment);

std::vector<DraftsimJsEntry> scan_draftsim_entries(std::string_view script);
std::vector<SupplementalRating> parse_draftsim_ratings(std::string_view script);

struct AetherhubRatings {
    std::vector<SupplementalRating> ai;
    std::vector<SupplementalRating> pro;
};
AetherhubRatings parse_aetherhub_ratings(std::string_view page);

std::vector<SupplementalRating> parse_cardgamebase_tier_list(std::string_view page);

}  // namespace tavo_draft
