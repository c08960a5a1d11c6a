// From one pack line of the game log to its draft view (parse, ranking, reviews, synergy, lane
// fit, build options and statistics of the pool) on a 42-card LCI pool, offline on the built-in
// LCI catalog. Prints the median and worst time over 200 warm rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/offline_engine.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "log/line_parser.hpp"

namespace {

constexpr int k_rounds = 200;
using tavo_bench::micros_since;

}  // namespace

int main() {
    auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
    if (!snapshot) {
        std::fprintf(stderr, "built-in LCI snapshot: %s\n", snapshot.error().c_str());
        return 1;
    }
    std::vector<std::uint32_t> ids;
    for (const auto& [id, rating] : snapshot->ratings) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    if (ids.size() < 56) {
        std::fprintf(stderr, "built-in LCI snapshot has only %zu cards\n", ids.size());
        return 1;
    }
    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    auto service = tavo_bench::offline_catalog_service();
    auto engine = tavo_bench::offline_engine(folder.path(), *service);
    if (!engine) return 1;
    engine->set_replaying(false);
    engine->on_arena_draft({.event = tavo_log::DraftJoin{"PremierDraft_LCI_20231212"},
                            .draft_id = std::nullopt},
                           false);
    engine->pool_ids.assign(ids.begin(), ids.begin() + 42);
    std::string pack;
    for (std::size_t i = 42; i < 56; ++i) pack += (pack.empty() ? "" : ",") + std::to_string(ids[i]);
    const std::string line = fmt::format(
        "[UnityCrossThreadLogger]Draft.Notify {{\"draftId\":\"bench\",\"SelfPick\":4,"
        "\"SelfPack\":3,\"PackCards\":\"{}\"}}",
        pack);

    std::vector<double> times;
    std::size_t cards = 0;
    for (int round = -1; round < k_rounds; ++round) {  // round -1 warms the lazy data
        const auto start = std::chrono::steady_clock::now();
        auto event = tavo_log::parse_draft_event(line);
        if (!event) return 1;
        auto [view, changed] = engine->on_arena_draft(std::move(*event), false);
        if (round >= 0) times.push_back(micros_since(start));
        if (!view) {
            std::fprintf(stderr, "no view: %s\n", engine->draft_build_error.value_or("").c_str());
            return 1;
        }
        cards = view->cards.size();
    }
    const tavo_bench::Spread took = tavo_bench::spread(times);
    std::printf("pack line -> draft view, %zu-card pack, 42-card pool: median %.0f us, worst %.0f us\n",
                cards, took.median, took.worst);
    return 0;
}
