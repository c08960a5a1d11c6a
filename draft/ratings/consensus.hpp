#pragma once
// Making independent sources' opinions comparable, and combining the agreeing ones.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

// The matching key of a card name: the front face's ASCII letters (lower-cased) and digits.
std::string normalize_card_name(std::string_view name);

// "A+" 5.0 down to "F" 1.0, ignoring surrounding whitespace and letter case; none otherwise.
std::optional<double> grade_score(std::string_view grade);

// The 0 to 5 score written after the first occurrence of `label` in `text`.
std::optional<double> rating_after_label(std::string_view text, std::string_view label);

// The agreeing sources' scores in source-key order, and their notes as sorted "source: note" lines.
std::pair<std::vector<SourceScore>, std::vector<std::string>> consensus_for_card(
    const SupplementalRows& rows);

}  // namespace tavo_draft
