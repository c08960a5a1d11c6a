#pragma once
// The metadata payload of a catalog set: card facts beside the power values, reduced here to the
// strategy attributes (mana value, creature) of each card.

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "draft/ranking/card_attr.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_draft::catalog {

// Validates the payload against the set entry, the platform and the power payload's rating rows.
tavo_base::Result<strategy::CardAttrMap> parse_metadata(const CatalogSet& set,
                                                        std::string_view platform,
                                                        std::string_view text,
                                                        const RatingsMap& ratings);

// Brace notation: one or more symbols of 0-9 W U B R G C X / P H Y, balanced braces.
tavo_base::Result<void> validate_mana_cost(std::string_view cost);

// The words of the front face's type line (before " // ") ahead of its subtypes (before the em
// dash): "Artifact Land // Instant" gives "Artifact", "Land".
std::vector<std::string_view> front_type_words(std::string_view type_line);

// The front face's mana value: numbers count their value, X counts 0, other symbols 1.
double mana_value_of_cost(std::string_view cost);

}  // namespace tavo_draft::catalog
