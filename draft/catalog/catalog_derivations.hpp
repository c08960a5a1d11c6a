#pragma once
// What the rankings derive from a power catalog alone: its per-card evidence, the source details
// of its raw evidence and the source scores of its rated cards. Every pack of a draft is ranked
// with the same catalog, so these are derived once per catalog and kept while it stays the same.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "draft/catalog/power_catalog.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft::sim {

// The derivations of one catalog, which must outlive this and stay unchanged meanwhile.
class DerivedCatalog {
public:
    explicit DerivedCatalog(const PowerCatalog& catalog);

    const PowerCatalog& catalog() const { return *m_catalog; }
    // `evidence(catalog())`.
    const EvidenceMap& evidence() const { return m_evidence; }
    // `source_details(catalog().raw_evidence)`.
    const SourceDetailMap& source_details() const { return m_details; }
    // `catalog().supplemental_for_ratings(ratings)`: derived again only when a card with source
    // scores in the raw evidence gains, loses or renames its rating row since the last call.
    const SupplementalMap& supplemental_for_ratings(const RatingsMap& ratings);
    // Serials unique in the process: one for these derivations, and one that changes whenever
    // `supplemental_for_ratings` derives its map again. A cache of what follows from them keys
    // on both; neither is ever 0.
    std::uint64_t serial() const { return m_serial; }
    std::uint64_t supplemental_serial() const { return m_supplemental_serial; }

private:
    const PowerCatalog* m_catalog;
    std::uint64_t m_serial;
    EvidenceMap m_evidence;
    SourceDetailMap m_details;
    // The cards whose raw evidence carries source scores, in its iteration order, and the name
    // of each one's rating row at the last derivation (none without a row).
    std::vector<std::uint32_t> m_scored_ids;
    std::optional<std::vector<std::optional<std::string>>> m_names;
    SupplementalMap m_supplemental;
    std::uint64_t m_supplemental_serial = 0;
};

// The derivations of the last two catalogs asked for (the pinned one and a completed copy of it
// may alternate). A catalog is the one derived before while its stamp is the same and its
// set, format, revision, power, short evidence and raw evidence ids are unchanged, in order.
class CatalogDerivations {
public:
    // The derivations of `catalog`, which must outlive their use; the reference holds until the
    // call after next.
    DerivedCatalog& of(const PowerCatalog& catalog);

private:
    struct Entry {
        std::uint64_t stamp = 0;
        std::string set;
        std::string format;
        std::string revision;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> power;  // by bit pattern
        std::vector<std::pair<std::uint32_t, CatalogEvidence>> evidence;
        std::vector<std::uint32_t> raw_ids;
        std::unique_ptr<DerivedCatalog> derived;

        static Entry of(const PowerCatalog& catalog);
        bool describes(const PowerCatalog& catalog) const;
    };
    Entry m_recent;
    Entry m_older;
};

}  // namespace tavo_draft::sim
