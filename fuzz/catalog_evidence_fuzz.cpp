// A card's catalog evidence object with its source scores and observation, and the canonical text
// and bundle hash that catalog payloads are checked against.

#include <cstdint>
#include <cstdlib>

#include "base/json.hpp"
#include "draft/catalog/bundle_hash.hpp"
#include "draft/catalog/canonical_json.hpp"
#include "draft/catalog/evidence.hpp"
#include "draft/catalog/text_rules.hpp"
#include "fuzz/fuzz_support.hpp"

namespace catalog = tavo_draft::catalog;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)catalog::valid_grade(text);
    (void)catalog::parse_card_id_key(text);
    (void)catalog::decode_hex("fuzz", text);
    (void)catalog::is_scryfall_image_url(text);
    auto value = tavo_base::json::parse(text);
    if (!value) return 0;
    if (auto evidence = catalog::parse_catalog_evidence(*value)) {
        if (!evidence->to_json_text()) std::abort();
        tavo_draft::sim::CatalogEvidenceMap map{{1, *evidence}};
        if (!tavo_draft::sim::evidence_map_to_json_text(map)) std::abort();
    }
    (void)catalog::validate_source_scores(*value);
    (void)catalog::validate_observation(*value);
    // Canonical text of what the strict reader accepted reads back to the same value.
    auto canonical = catalog::canonical_text(*value);
    if (!canonical) std::abort();
    auto again = tavo_base::json::parse(*canonical);
    if (!again || *again != *value) std::abort();
    (void)tavo_draft::sim::power_bundle_hash("FRA", "PremierDraft", *value, *value);
    return 0;
}
