#pragma once
// Per-set power data built into the program, and the catalog builder that makes a power catalog
// from it for the cards of one pack without any network.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ranking/facts.hpp"
#include "draft/ranking/suggestion.hpp"

// The records and documents of the builder; `bundled_power_catalog` below is the builder itself
// (a function and a namespace cannot share that name).
namespace tavo_draft::sim::bundled {

// One card of a power bundle.
struct V2Card {
    std::vector<std::uint32_t> arena_ids;
    double intrinsic_power = 0;
    std::string grade;
    double confidence = 0;
    double floor = 0;
    double ceiling = 0;
    bool observed = false;
    double evidence_weight = 0;
    nlohmann::json raw_evidence;  // null: the card has no raw evidence

    static tavo_base::Result<V2Card> read_json(const tavo_base::json::Node& node);
};

// One set's power bundle.
struct V2Bundle {
    std::string set;
    std::string format;
    std::string methodology_version;
    std::string revision;
    std::vector<V2Card> cards;

    static tavo_base::Result<V2Bundle> read_json(const tavo_base::json::Node& node);
    static tavo_base::Result<V2Bundle> parse(std::string_view text);
};

// One set's verified card facts.
struct FactsBundle {
    std::string set;
    std::vector<facts::CardFacts> cards;

    static tavo_base::Result<FactsBundle> read_json(const tavo_base::json::Node& node);
    static tavo_base::Result<FactsBundle> parse(std::string_view text);
};

// A document read on first use; the record, or the reading error, then stays for the life of the
// object. Threads that ask first at the same time wait for one reading.
template <class T>
class LazyDocument {
  public:
    explicit LazyDocument(std::string_view text) : m_text(text) {}
    LazyDocument(const LazyDocument&) = delete;
    LazyDocument& operator=(const LazyDocument&) = delete;

    const tavo_base::Result<T>& get() const {
        std::call_once(m_once, [this] {
            m_reads.fetch_add(1, std::memory_order_relaxed);
            m_value.emplace(T::parse(m_text));
        });
        return *m_value;
    }
    // How often the text was read (at most once).
    std::size_t reads() const { return m_reads.load(std::memory_order_relaxed); }

  private:
    std::string_view m_text;
    mutable std::once_flag m_once;
    mutable std::optional<tavo_base::Result<T>> m_value;
    mutable std::atomic<std::size_t> m_reads{0};
};

// The program's three documents.
const LazyDocument<V2Bundle>& FRA_V2();
const LazyDocument<V2Bundle>& HOB_V2();
const LazyDocument<FactsBundle>& LCI_FACTS();

struct Documents {
    const LazyDocument<V2Bundle>& fra;
    const LazyDocument<V2Bundle>& hob;
    const LazyDocument<FactsBundle>& lci;
};

// The builder over any three documents (the program's, or a test's).
tavo_base::Result<PowerCatalog> build_catalog(const Documents& documents, std::string_view set,
                                              std::string_view format,
                                              const std::vector<std::uint32_t>& ids,
                                              const EvidenceMap& observations);

}  // namespace tavo_draft::sim::bundled

namespace tavo_draft::sim {

// A power catalog of `set` for the pack's card ids: FRA and HOB from their power bundles, any
// other set (LCI after its card facts are checked) holding only the given observations.
tavo_base::Result<PowerCatalog> bundled_power_catalog(std::string_view set, std::string_view format,
                                                      const std::vector<std::uint32_t>& ids,
                                                      const EvidenceMap& observations);

}  // namespace tavo_draft::sim
