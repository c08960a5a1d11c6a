// From one pack line of the game log to its draft view (parse, ranking, reviews, synergy, lane
// fit, build options and statistics of the pool) on a 42-card LCI pool, offline on the built-in
// LCI catalog. Prints the median and worst time over 200 warm rounds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/engine/engine.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "log/line_parser.hpp"

namespace {

using tavo_base::fail;
using tavo_draft::catalog::CatalogManifest;
using tavo_draft::catalog::Snapshot;

constexpr int k_rounds = 200;

// The built-in catalog only: no cache, no network.
class BuiltinAccess final : public tavo_draft::remote_catalog::CatalogAccess {
  public:
    tavo_base::Result<CatalogManifest> manifest() const override { return fail("offline"); }
    tavo_base::Result<CatalogManifest> refresh_manifest() override { return fail("offline"); }
    tavo_base::Result<Snapshot> load_cached_set(std::string_view) const override { return fail("offline"); }
    tavo_base::Result<Snapshot> load_cached_shared_set(std::string_view) const override { return fail("offline"); }
    tavo_base::Result<Snapshot> load_shared_set(std::string_view) override { return fail("offline"); }
    tavo_base::Result<Snapshot> load_current_native_set(std::string_view) override { return fail("offline"); }
    tavo_base::Result<Snapshot> load_last_good_shared_set(std::string_view) const override { return fail("offline"); }
    tavo_base::Result<std::vector<std::string>> active_draft_sets() const override {
        return std::vector<std::string>{"LCI"};
    }
    tavo_base::Result<CatalogManifest> bundled_manifest() const override {
        return tavo_draft::catalog::bundled_manifest();
    }
    tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code) const override {
        return tavo_draft::catalog::bundled_snapshot(code, "native");
    }
};

class NoCardApi final : public tavo_overlay_lib::CardApi {
  public:
    std::vector<tavo_cards::MinCard> arena_id_cards(std::span<const std::uint32_t>) override { return {}; }
    std::vector<tavo_cards::CardUpdate> name_card_updates(std::span<const std::string>) override { return {}; }
    std::vector<tavo_cards::CardImageUpdate> name_card_images(std::span<const tavo_overlay_lib::NameAndSet>) override { return {}; }
};

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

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
    char folder[] = "/tmp/tavo-draft-view-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    tavo_draft::remote_catalog::ServiceHooks hooks;
    hooks.start_thread = [](std::function<void()>) -> tavo_base::Result<void> { return {}; };
    tavo_draft::remote_catalog::CatalogService service(std::make_unique<BuiltinAccess>(), hooks);
    auto engine = tavo_overlay_lib::Engine::create(tavo_overlay_lib::EngineServices{
        .support_dir = std::filesystem::path(folder) / "Tavo",
        .catalog = service,
        .card_api = std::make_unique<NoCardApi>(),
        .ratings_loader = [](std::string_view, std::string_view)
            -> tavo_base::Result<tavo_draft::RatingsMap> { return fail("offline"); },
    });
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
        return 1;
    }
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
    std::sort(times.begin(), times.end());
    std::printf("pack line -> draft view, %zu-card pack, 42-card pool: median %.0f us, worst %.0f us\n",
                cards, times[times.size() / 2], times.back());
    std::filesystem::remove_all(folder);
    return 0;
}
