#pragma once
// A parsed power catalog of one set and format: Tavo Power, raw evidence and short evidence per
// card id. Built from a power payload or from rating evidence.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "draft/catalog/evidence.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft::sim {

// A number unique in the process to one catalog object: a copied, moved-to or assigned catalog
// gets a new one. What is derived from a catalog is kept while its stamp stays the same.
class CatalogStamp {
public:
    CatalogStamp() : m_value(next()) {}
    CatalogStamp(const CatalogStamp&) : m_value(next()) {}
    CatalogStamp& operator=(const CatalogStamp&) {
        m_value = next();
        return *this;
    }
    ~CatalogStamp() = default;
    std::uint64_t value() const { return m_value; }

private:
    static std::uint64_t next();
    std::uint64_t m_value;
};

struct PowerCatalog {
    std::string set;
    std::string format;
    std::string catalog_revision;
    std::unordered_map<std::uint32_t, double> power;
    std::unordered_map<std::uint32_t, nlohmann::json> raw_evidence;
    CatalogEvidenceMap evidence;
    // Whatever is derived from the raw evidence is kept while the stamp is the same: raw evidence
    // is replaced with the catalog (which stamps it anew), never edited in place.
    CatalogStamp stamp;

    // A catalog whose revision is a SHA-256 over the set, the format and the evidence in card-id
    // order, so that equal inputs give equal revisions.
    static PowerCatalog from_evidence(std::string_view set, std::string_view format,
                                      const EvidenceMap& evidence);
    // The source scores kept in the raw evidence of the rated cards, keyed by normalized name.
    SupplementalMap supplemental_for_ratings(const RatingsMap& ratings) const;
};

// One `RatingEvidence` per card with a power value (a free function: `evidence` is also the
// field's name).
EvidenceMap evidence(const PowerCatalog& catalog);

// Per card id of a catalog's raw evidence, its source score records that name a source ("source"
// or "source_id" text): label, id, page, own grade and score. The live and the practice rankings
// name a card's sources by these.
SourceDetailMap source_details(const std::unordered_map<std::uint32_t, nlohmann::json>& raw_evidence);

}  // namespace tavo_draft::sim
