#pragma once
// One catalog set on one platform, verified: the manifest entry, both payload texts whose digests
// match it, and their parsed contents.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "draft/ranking/card_attr.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_draft::catalog {

struct Snapshot {
    CatalogSet set;             // the manifest entry the payloads were verified against
    std::string power_text;     // exactly as received
    std::string metadata_text;  // exactly as received
    sim::PowerCatalog catalog;
    std::string source;  // "bundled" when built here; relabelled by the loaders
    RatingsMap ratings;
    strategy::CardAttrMap attrs;
};

// Builds a snapshot of `set` (from a verified manifest) for "native" or "browser".
tavo_base::Result<Snapshot> validate_snapshot(const CatalogSet& set, std::string_view platform,
                                              std::string_view power_text,
                                              std::string_view metadata_text);

}  // namespace tavo_draft::catalog
