#pragma once
// The power catalog the live draft ranks with (the pinned signed snapshot completed from the
// built-in data, or the built-in catalog when the signed catalog does not know the set), the
// consensus inputs derived from it, and the provenance block of a draft view.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "draft/catalog/catalog_derivations.hpp"
#include "draft/catalog/evidence.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/catalog/snapshot.hpp"
#include "cards/card_db.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_overlay_lib {

// Builds a power catalog of the set for the ids from the built-in data and the observations.
using BuiltinPowerCatalog = std::function<tavo_base::Result<tavo_draft::sim::PowerCatalog>(
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const tavo_draft::EvidenceMap& observations)>;

// `tavo_draft::sim::bundled_power_catalog`.
BuiltinPowerCatalog default_builtin_power_catalog();

// A catalog service view (its "sets" array) lists an entry whose "code" is `set`, byte for byte.
bool view_lists_set(const nlohmann::json& view, std::string_view set);
// A manifest that loaded lists a set whose code is `set`, byte for byte; a failed one lists none.
bool manifest_lists_set(const tavo_base::Result<tavo_draft::catalog::CatalogManifest>& manifest,
                        std::string_view set);

// What `live_catalog` reaches besides the pinned snapshot.
struct LiveCatalogSources {
    BuiltinPowerCatalog builtin;
    // Whether the signed catalog service or the built-in catalog knows the set.
    std::function<bool(std::string_view set)> set_is_known;
};

// A live power catalog: the pinned snapshot's own when it serves as it is (referred to, not
// copied: the snapshot must outlive this and stay unchanged meanwhile), else a catalog of its own.
class LiveCatalog {
public:
    static LiveCatalog referring_to(const tavo_draft::sim::PowerCatalog& pinned) {
        LiveCatalog catalog;
        catalog.m_pinned = &pinned;
        return catalog;
    }
    static LiveCatalog owning(tavo_draft::sim::PowerCatalog own) {
        LiveCatalog catalog;
        catalog.m_owned = std::move(own);
        return catalog;
    }
    const tavo_draft::sim::PowerCatalog& get() const { return m_owned ? *m_owned : *m_pinned; }

private:
    LiveCatalog() = default;
    const tavo_draft::sim::PowerCatalog* m_pinned = nullptr;
    std::optional<tavo_draft::sim::PowerCatalog> m_owned;
};

// The pinned snapshot's catalog when it serves the set and format, with the built-in power of
// the cards it lacks; else the error "no compatible signed catalog snapshot for {set}/{format}"
// when the set is known to the signed or built-in catalog; else the built-in catalog of the ids
// with the pack's evidence. Errors of the built-in step are returned unchanged.
tavo_base::Result<LiveCatalog> live_catalog_of(
    const std::optional<tavo_draft::catalog::Snapshot>& pinned, const LiveCatalogSources& sources,
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const tavo_draft::EvidenceMap& evidence);
// The same as a catalog of its own.
tavo_base::Result<tavo_draft::sim::PowerCatalog> live_catalog(
    const std::optional<tavo_draft::catalog::Snapshot>& pinned, const LiveCatalogSources& sources,
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const tavo_draft::EvidenceMap& evidence);

// The supplemental ratings merged with the catalog's own source scores, and per-card evidence
// from a neutral ranking of the ids (its consensus, grade and base score).
std::pair<tavo_draft::SupplementalMap, tavo_draft::EvidenceMap> native_consensus_inputs(
    const tavo_draft::sim::PowerCatalog& catalog, const tavo_draft::RatingsMap& ratings,
    const tavo_draft::SupplementalMap& supplemental, const std::vector<std::uint32_t>& ids);

struct ConsensusInputs {
    tavo_draft::SupplementalMap supplemental;
    tavo_draft::EvidenceMap evidence;
};

// `native_consensus_inputs` kept between calls. Without a pool a card's neutral ranking depends
// only on its own rating row, the merged supplemental ratings and the catalog, so a card is
// ranked again only when its row changed or it is new; the merge is made again only when the
// given supplemental ratings or the catalog's source scores of the rated cards changed.
class ConsensusCache {
public:
    // The inputs of the derived catalog's catalog; the reference holds until the next call.
    const ConsensusInputs& inputs(tavo_draft::sim::DerivedCatalog& catalog,
                                  const tavo_draft::RatingsMap& ratings,
                                  const tavo_draft::SupplementalMap& supplemental,
                                  const std::vector<std::uint32_t>& ids);

private:
    struct Ranked {
        std::optional<tavo_draft::Rating> row;  // the rating row it was ranked with
        tavo_draft::Suggestion suggestion;
        tavo_draft::RatingEvidence evidence;  // what the ranking gives as the card's evidence
    };
    std::uint64_t m_catalog_serial = 0;
    std::uint64_t m_catalog_rows_serial = 0;
    tavo_draft::SupplementalMap m_given;
    std::unordered_map<std::uint32_t, Ranked> m_ranked;
    ConsensusInputs m_inputs;
};

// The card store's face images of the ids whose rows have any, by card id.
std::unordered_map<std::uint32_t, std::vector<std::string>> card_face_images(
    const tavo_cards::CardDb& cards, const std::vector<std::uint32_t>& ids);

// The card presentation's own fields of ranked cards: the card key of the built-in card facts, else
// the card-API id the card's image is filed under, and the face images of the card store's rows
// (`faces`, by card id).
void attach_card_identity(std::vector<tavo_draft::Suggestion>& cards,
                          const std::unordered_map<std::uint32_t, std::vector<std::string>>& faces);

// The evidence as the short catalog evidence a draft summary stores (the power is dropped).
tavo_draft::sim::CatalogEvidenceMap native_catalog_evidence(tavo_draft::EvidenceMap evidence);

// The provenance values of a draft view.
struct CatalogProvenance {
    std::string source_revision;
    std::string catalog_source;
    std::string catalog_status;
    std::string catalog_freshness;
    bool catalog_offline = true;

    bool operator==(const CatalogProvenance&) const = default;
};

CatalogProvenance catalog_provenance(const std::optional<tavo_draft::catalog::Snapshot>& snapshot);

}  // namespace tavo_overlay_lib
