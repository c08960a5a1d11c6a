/*
 * Hashes set, format, ratings and cards as one byte string, with both JSON values in canonical
 * form so that layout cannot change the digest.
 */
#include "draft/catalog/bundle_hash.hpp"

#include "base/hash.hpp"
#include "draft/catalog/canonical_json.hpp"

namespace tavo_draft::sim {

tavo_base::Result<std::string> power_bundle_hash(std::string_view set, std::string_view format,
                                                 const nlohmann::json& ratings,
                                                 const nlohmann::json& cards) {
    std::string fields;
    // Without the separator, "AB" + "C" and "A" + "BC" would hash alike.
    fields.append(set).push_back('\0');
    fields.append(format).push_back('\0');
    TAVO_TRY(catalog::write_canonical(ratings, fields));
    fields.push_back('\0');
    TAVO_TRY(catalog::write_canonical(cards, fields));
    return tavo_base::domain_hash_hex("tavo-power-bundle-v1", fields);
}

}  // namespace tavo_draft::sim
