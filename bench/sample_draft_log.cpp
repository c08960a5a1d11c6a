// Writes the sample log of one whole LCI Premier Draft (testdata/sample-lci-draft.log) from the
// built-in catalog's LCI cards: sample_draft_log <output path> [seed].

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench/log_generator.hpp"
#include "draft/builtin/bundled_catalog.hpp"

// Exits with 2 on a wrong argument count and with 1 when the snapshot can't be had or the file
// can't be written, each with a line on stderr. The generator is handed the cards in the order the
// snapshot's ratings iterate, a fixed event name and the seed.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <output path> [seed]\n", argv[0]);
        return 2;
    }
    // Without the argument the seed is a constant, so plain runs all start the generator from the
    // same value.
    const std::uint32_t seed =
        argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20231214u;
    auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
    if (!snapshot) {
        std::fprintf(stderr, "built-in LCI snapshot: %s\n", snapshot.error().c_str());
        return 1;
    }
    std::vector<tavo_bench::SampleCard> cards;
    for (const auto& [id, rating] : snapshot->ratings) {
        cards.push_back({.arena_id = id, .rarity = rating.rarity, .color = rating.color});
    }
    const std::string text = tavo_bench::sample_draft_log(cards, "PremierDraft_LCI_20231212", seed);
    const auto written = tavo_base::write_atomic(argv[1], text);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
