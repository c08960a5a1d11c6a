#pragma once
// Whether a power catalog serves a Limited event of a set.

#include <string_view>

#include "draft/catalog/power_catalog.hpp"

namespace tavo_draft::sim {

// True when the catalog's set is the set code (ASCII case ignored) and its format is the event
// format (ASCII case ignored), or it is a "Limited" catalog and the event is a draft or sealed one.
bool catalog_matches_limited_event(const PowerCatalog& catalog, std::string_view set,
                                   std::string_view format);

}  // namespace tavo_draft::sim
