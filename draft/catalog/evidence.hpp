#pragma once
// The evidence object behind a card's Tavo Power, its nested source scores and observation, and
// its short summary `CatalogEvidence`.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_draft::sim {

// One card's short catalog evidence.
struct CatalogEvidence {
    std::string source;
    std::string grade;
    bool proxy = false;
    bool observed = false;

    // In-memory object (keys in ascending order) and compact text (keys in declaration order).
    nlohmann::json to_json() const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const CatalogEvidence&) const = default;
};

using CatalogEvidenceMap = std::unordered_map<std::uint32_t, CatalogEvidence>;

// A map written as an object keyed by the decimal card id: the value form sorts the member names,
// the text form keeps the map's iteration order.
nlohmann::json evidence_map_to_json(const CatalogEvidenceMap& map);
tavo_base::Result<std::string> evidence_map_to_json_text(const CatalogEvidenceMap& map);

}  // namespace tavo_draft::sim

namespace tavo_draft::catalog {

// "A+" .. "F" with plus and minus forms (no "F+"/"F-"), and "?" for unrated.
bool valid_grade(std::string_view grade);

tavo_base::Result<sim::CatalogEvidence> parse_catalog_evidence(const nlohmann::json& value);
tavo_base::Result<void> validate_source_scores(const nlohmann::json& value);
tavo_base::Result<void> validate_observation(const nlohmann::json& value);

}  // namespace tavo_draft::catalog
