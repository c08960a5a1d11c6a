#pragma once
// The power payload of a catalog set: rating rows and per-card Tavo Power with its evidence.

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_draft::catalog {

// Card ids above this belong to the browser variant's synthetic ids.
inline constexpr std::uint32_t k_max_native_card_id = 2'999'999'999;

struct PowerPayload {
    RatingsMap ratings;
    sim::PowerCatalog catalog;
};

// Validates the payload against the set entry and platform ("native" or "browser").
tavo_base::Result<PowerPayload> parse_power(const CatalogSet& set, std::string_view platform,
                                            std::string_view text);

// One row of the payload's "ratings" list.
tavo_base::Result<Rating> parse_rating(const nlohmann::json& value);

}  // namespace tavo_draft::catalog
