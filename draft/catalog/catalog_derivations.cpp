/*
 * Keeps what is derived from a power catalog so that repeated requests for an unchanged catalog
 * need no new work. CatalogDerivations::of compares the catalog with the fingerprints of two kept
 * entries and builds a new entry when neither matches. Each built entry owns a DerivedCatalog,
 * which computes the evidence and source details at once and the supplemental map on request,
 * again only when relevant rating names change. Apart from the serial counter nothing here is
 * synchronised, so concurrent calls on one object need outside locking.
 */
#include "draft/catalog/catalog_derivations.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

namespace tavo_draft::sim {

namespace {

// Counts up before returning, so the first serial is 1. Both kinds of serial come from this one
// counter and so differ from each other too.
std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Comparing bit patterns lets a NaN match itself and tells 0.0 from -0.0, which == on doubles does
// not.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

// The supplemental map is not derived here: m_names stays empty, which makes the first
// supplemental_for_ratings call derive it.
DerivedCatalog::DerivedCatalog(const PowerCatalog& catalog)
    : m_catalog(&catalog),
      m_serial(next_serial()),
      m_evidence(tavo_draft::sim::evidence(catalog)),
      m_details(tavo_draft::sim::source_details(catalog.raw_evidence)),
      m_supplemental_serial(next_serial()) {
    for (const auto& [id, raw] : catalog.raw_evidence) {
        if (!raw.is_object()) continue;
        const auto scores = raw.find("source_scores");
        if (scores != raw.end() && scores->is_array()) m_scored_ids.push_back(id);
    }
}

const SupplementalMap& DerivedCatalog::supplemental_for_ratings(const RatingsMap& ratings) {
    // The pointer leads into `ratings` and is used only during this call; null means the card has
    // no rating row.
    const auto name_of = [&ratings](std::uint32_t id) -> const std::string* {
        const auto rating = ratings.find(id);
        return rating == ratings.end() ? nullptr : &rating->second.name;
    };
    // Compared in place first: the names are copied only when one of them changed.
    if (m_names) {
        bool same = true;
        for (std::size_t i = 0; i < m_scored_ids.size() && same; ++i) {
            const std::string* name = name_of(m_scored_ids[i]);
            const std::optional<std::string>& kept = (*m_names)[i];
            // Both must lack a row, or both have one with equal names. The first comparison also
            // guards the dereference of `name`. Index i fits both lists because m_scored_ids does
            // not change after construction.
            same = kept.has_value() == (name != nullptr) && (!kept || *kept == *name);
        }
        if (same) return m_supplemental;
    }
    std::vector<std::optional<std::string>> names;
    names.reserve(m_scored_ids.size());
    for (const std::uint32_t id : m_scored_ids) {
        const std::string* name = name_of(id);
        names.push_back(name == nullptr ? std::nullopt : std::optional<std::string>(*name));
    }
    // The names are replaced after the map, so if the derivation throws, the old names still
    // belong to the old map.
    m_supplemental = m_catalog->supplemental_for_ratings(ratings);
    m_names = std::move(names);
    m_supplemental_serial = next_serial();
    return m_supplemental;
}

CatalogDerivations::Entry CatalogDerivations::Entry::of(const PowerCatalog& catalog) {
    Entry entry;
    entry.stamp = catalog.stamp.value();
    entry.set = catalog.set;
    entry.format = catalog.format;
    entry.revision = catalog.catalog_revision;
    entry.power.reserve(catalog.power.size());
    for (const auto& [id, power] : catalog.power) entry.power.emplace_back(id, bits(power));
    entry.evidence.assign(catalog.evidence.begin(), catalog.evidence.end());
    entry.raw_ids.reserve(catalog.raw_evidence.size());
    for (const auto& [id, raw] : catalog.raw_evidence) entry.raw_ids.push_back(id);
    entry.derived = std::make_unique<DerivedCatalog>(catalog);
    return entry;
}

// An entry that was never filled, or was moved from, has no derivations and matches nothing.
bool CatalogDerivations::Entry::describes(const PowerCatalog& catalog) const {
    if (derived == nullptr || stamp != catalog.stamp.value() || set != catalog.set ||
        format != catalog.format || revision != catalog.catalog_revision) {
        return false;
    }
    const auto same_power = [](const auto& kept, const auto& now) {
        return kept.first == now.first && kept.second == bits(now.second);
    };
    const auto same_evidence = [](const auto& kept, const auto& now) {
        return kept.first == now.first && kept.second == now.second;
    };
    const auto same_id = [](std::uint32_t kept, const auto& now) { return kept == now.first; };
    // With both end iterators std::equal also compares the lengths, so an added or removed card is
    // a mismatch.
    return std::equal(power.begin(), power.end(), catalog.power.begin(), catalog.power.end(),
                      same_power) &&
           std::equal(evidence.begin(), evidence.end(), catalog.evidence.begin(),
                      catalog.evidence.end(), same_evidence) &&
           std::equal(raw_ids.begin(), raw_ids.end(), catalog.raw_evidence.begin(),
                      catalog.raw_evidence.end(), same_id);
}

DerivedCatalog& CatalogDerivations::of(const PowerCatalog& catalog) {
    if (m_recent.describes(catalog)) return *m_recent.derived;
    if (m_older.describes(catalog)) {
        // The swap moves the owning pointers, not the DerivedCatalog objects, so references handed
        // out earlier stay valid. Two catalogs asked for in turn are therefore both found each
        // time.
        std::swap(m_recent, m_older);
        return *m_recent.derived;
    }
    // This destroys the older derivations and leaves m_recent without any, so it matches nothing
    // should building the new entry throw.
    m_older = std::move(m_recent);
    m_recent = Entry::of(catalog);
    return *m_recent.derived;
}

}  // namespace tavo_draft::sim
