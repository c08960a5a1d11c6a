// The built-in catalog after its first use, and built-in power catalogs for one 15-card pack:
// 10,000 rounds each, median and worst time per call.
//
//   bundled_manifest, second and later calls (the publication is read and verified once)
//   bundled_power_catalog for a pack of the program's FRA bundle and of LCI with observations
//   build_catalog over a generated 280-card power bundle (the size of a full set's bundle)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "draft/builtin/bundled_catalog.hpp"
#include "draft/builtin/bundled_power.hpp"

namespace {

constexpr int k_rounds = 10'000;
constexpr std::size_t k_pack = 15;

void measure(const char* what, const std::function<std::size_t()>& call) {
    std::vector<double> micros;
    micros.reserve(k_rounds);
    std::size_t sink = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        sink += call();
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%s, %d rounds: median %.2f us, worst %.2f us (%zu)\n", what, k_rounds,
                micros[micros.size() / 2], micros.back(), sink);
}

// A power bundle of 280 cards with raw evidence, as a full set's bundle would be.
std::string generated_bundle() {
    nlohmann::json cards = nlohmann::json::array();
    for (std::uint32_t i = 0; i < 280; ++i) {
        const double power = 1 + (i * 7) % 54;
        cards.push_back(
            {{"arena_ids", {90000 + i}},
             {"intrinsic_power", power},
             {"grade", "B"},
             {"confidence", 0.5},
             {"floor", power - 0.5},
             {"ceiling", power + 0.5},
             {"observed", i % 2 == 0},
             {"evidence_weight", 1.0},
             {"raw_evidence", i % 3 == 0 ? nlohmann::json(nullptr)
                                         : nlohmann::json{{"source", "bench"}, {"grade", "B"}}}});
    }
    return nlohmann::json{{"set", "FRA"},
                          {"format", "Limited"},
                          {"methodology_version", "bench"},
                          {"revision", std::string(64, 'a')},
                          {"cards", cards}}
        .dump();
}

}  // namespace

int main() {
    using namespace tavo_draft;
    if (!catalog::bundled_manifest()) return 1;  // first use: read and verify
    measure("bundled_manifest (cached)",
            [] { return catalog::bundled_manifest().value().sets.size(); });

    std::vector<std::uint32_t> pack;
    for (std::uint32_t i = 0; i < k_pack; ++i) pack.push_back(90000 + i * 17);
    const EvidenceMap none;
    measure("bundled_power_catalog FRA, 15-card pack", [&] {
        return sim::bundled_power_catalog("FRA", "PremierDraft", pack, none).value().power.size();
    });

    const auto& facts = sim::bundled::LCI_FACTS().get();
    if (!facts) return 1;
    std::vector<std::uint32_t> lci_pack;
    EvidenceMap observed;
    for (std::size_t i = 0; i < k_pack; ++i) {
        const std::uint32_t id = facts->cards[(i * 13) % facts->cards.size()].arena_ids.front();
        lci_pack.push_back(id);
        observed[id] = RatingEvidence{"17Lands", "?", 0, false, true};
    }
    measure("bundled_power_catalog LCI, 15-card pack with observations", [&] {
        return sim::bundled_power_catalog("LCI", "PremierDraft", lci_pack, observed)
            .value()
            .raw_evidence.size();
    });

    const std::string text = generated_bundle();
    const std::string empty_hob =
        R"({"set":"HOB","format":"Limited","methodology_version":"m","revision":"r","cards":[]})";
    const std::string empty_facts = R"({"set":"LCI","cards":[]})";
    const sim::bundled::LazyDocument<sim::bundled::V2Bundle> fra(text);
    const sim::bundled::LazyDocument<sim::bundled::V2Bundle> hob(empty_hob);
    const sim::bundled::LazyDocument<sim::bundled::FactsBundle> lci(empty_facts);
    const sim::bundled::Documents documents{fra, hob, lci};
    if (!sim::bundled::build_catalog(documents, "FRA", "Limited", pack, none)) return 1;
    measure("build_catalog over a 280-card bundle, 15-card pack", [&] {
        return sim::bundled::build_catalog(documents, "FRA", "Limited", pack, none)
            .value()
            .power.size();
    });
    return 0;
}
