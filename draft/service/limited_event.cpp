/*
 * Rejects a catalog of another set first, then accepts an equal format or a Limited catalog for a
 * broader event.
 */
#include "draft/service/limited_event.hpp"

#include <string>

#include "base/text.hpp"

namespace tavo_draft::sim {

bool catalog_matches_limited_event(const PowerCatalog& catalog, std::string_view set,
                                   std::string_view format) {
    using tavo_base::text::ascii_lower;
    if (ascii_lower(catalog.set) != ascii_lower(set)) return false;
    const std::string event = ascii_lower(format);
    if (ascii_lower(catalog.format) == event) return true;
    // The search runs on the lowered event name, so "PremierDraft" matches through "draft".
    return catalog.format == "Limited" &&
           (event.find("draft") != std::string::npos || event.find("sealed") != std::string::npos);
}

}  // namespace tavo_draft::sim
