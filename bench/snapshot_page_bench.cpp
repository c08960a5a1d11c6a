// The overlay's snapshot road in the real web engine (run under Xvfb): the Engine holds a live
// LCI draft with a 15-card pack, its potential builds and the pool's statistics; the real
// overlay page in "main" (240 x 680) polls "get_snapshot", which the real snapshot builder
// answers from that Engine.
//  - shell start to the first window's page loaded;
//  - get_snapshot: backend assembly (Engine locked, snapshot built) in microseconds;
//  - page round trip of get_snapshot alone (invoke to answer in the page);
//  - one poll of the overlay (its get_snapshot, then applySnapshot and its DOM writes) with an
//    unchanged snapshot and with a changed one (two picks of the draft in turn).
// A benchmark, not a test: it prints figures and fails only when the road is broken.
// Run: xvfb-run -a env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
//      LIBGL_ALWAYS_SOFTWARE=1 tavo_bench_snapshot_page

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "app/shell/page_test_harness.hpp"
#include "bench/offline_engine.hpp"
#include "log/line_parser.hpp"

namespace {

using nlohmann::json;
using tavo_overlay_lib::DraftView;

constexpr int k_rounds = 100;

// The lines of the committed sample draft.
std::vector<std::string> sample_lines() {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/testdata/sample-lci-draft.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void print(const char* what, std::vector<double> samples, const char* unit) {
    const tavo_bench::Spread s = tavo_bench::spread(std::move(samples));
    std::printf("%s: median %.3f %s, worst %.3f %s\n", what, s.median, unit, s.worst, unit);
}

class SnapshotPageBench : public tavo_shell::PageTest {
  protected:
    SnapshotPageBench() : PageTest(false) {}

    void SetUp() override {
        m_start = std::chrono::steady_clock::now();
        PageTest::SetUp();
    }

    std::chrono::steady_clock::time_point m_start;
};

TEST_F(SnapshotPageBench, snapshot_assembly_round_trip_and_apply) {
    // The Engine: the sample draft up to Pack 2 Pick 2, then a 15-card pack at that pick.
    tavo_bench::ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    auto service = tavo_bench::offline_catalog_service();
    auto engine = tavo_bench::offline_engine(folder.path(), *service);
    ASSERT_TRUE(engine);
    engine->set_replaying(false);
    std::vector<std::uint32_t> pack_ids;
    for (const std::string& line : sample_lines()) {
        auto event = tavo_log::parse_draft_event(line);
        if (!event) continue;
        if (const auto* pack = std::get_if<tavo_log::Pack>(&event->event)) {
            if (pack->pack_number == 1 && pack->pick_number == 1) break;
            pack_ids.insert(pack_ids.end(), pack->card_ids.begin(), pack->card_ids.end());
        }
        auto [view, changed] = engine->on_arena_draft(std::move(*event), true);
        if (view) engine->last_draft_view = std::move(view);
    }
    std::sort(pack_ids.begin(), pack_ids.end());
    pack_ids.erase(std::unique(pack_ids.begin(), pack_ids.end()), pack_ids.end());
    ASSERT_GE(pack_ids.size(), 16u);
    std::vector<DraftView> views;
    for (std::size_t shift : {0u, 1u}) {
        std::string cards;
        for (std::size_t i = 0; i < 15; ++i) {
            cards += (cards.empty() ? "" : ",") + std::to_string(pack_ids[i + shift]);
        }
        auto event = tavo_log::parse_draft_event(fmt::format(
            "[UnityCrossThreadLogger]Draft.Notify {{\"draftId\":\"cb9d4cef-4c1d-4e2f-9a3b-1c97f700c7a1\","
            "\"SelfPick\":2,\"SelfPack\":2,\"PackCards\":\"{}\"}}",
            cards));
        ASSERT_TRUE(event);
        auto [view, changed] = engine->on_arena_draft(std::move(*event), false);
        ASSERT_TRUE(view) << engine->draft_build_error.value_or("");
        ASSERT_EQ(view->cards.size(), 15u);
        views.push_back(std::move(*view));
    }
    std::printf("engine: %zu-card pool, %zu potential builds, activity %s\n", engine->pool_ids.size(),
                views[0].potential_builds.size(), engine->activity.c_str());

    tavo_overlay_lib::SharedEngine shared(std::move(*engine));
    engine.reset();
    const tavo_overlay_lib::SnapshotViews snapshot_views = tavo_overlay_lib::engine_snapshot_views();
    const tavo_overlay_lib::SnapshotEnvironment environment;
    std::vector<double> assembly_us;
    std::size_t which = 0;
    bool alternate = false;
    answer("get_snapshot", [&](const json&) -> tavo_shell::Answer {
        const auto start = std::chrono::steady_clock::now();
        auto locked = shared.lock();
        if (alternate) which = 1 - which;
        locked->last_draft_view = views[which];
        json snapshot = tavo_overlay_lib::ui_snapshot(*locked, snapshot_views, environment);
        assembly_us.push_back(tavo_bench::micros_since(start));
        return snapshot;
    });
    for (const char* command : {"set_draft_detail", "set_overlay_compact", "set_overlay_hidden",
                                "set_badge_calibration", "fit_overlay_height"}) {
        answer(command, json(nullptr));
    }

    ASSERT_TRUE(open("main", "index.html", 240, 680));
    std::printf("shell start -> first window loaded: %.0f ms\n",
                tavo_bench::micros_since(m_start) / 1e3);
    ASSERT_TRUE(wait_js("main", "typeof window.__tavoSync === 'function'"));
    // The page's own first poll, then a known state.
    ASSERT_TRUE(wait_calls("get_snapshot", 1));

    // In the page: `rounds` polls of the overlay, each followed by a get_version whose answer
    // comes after the snapshot's answer and its apply; and bare get_snapshot round trips.
    const std::string cycle = fmt::format(R"(
        const T = window.__TAVO__;
        const cycles = [], bare = [];
        for (let i = 0; i < {}; ++i) {{
          let t = performance.now();
          window.__tavoSync();
          await T.core.invoke('get_version');
          cycles.push(performance.now() - t);
        }}
        for (let i = 0; i < {}; ++i) {{
          let t = performance.now();
          await T.core.invoke('get_version');
          bare.push(performance.now() - t);
        }}
        return {{ cycles, bare }};)",
                                          k_rounds, k_rounds);
    answer("get_version", json("bench"));

    auto unchanged = run_js("main", cycle);
    ASSERT_TRUE(unchanged) << unchanged.error();
    const auto shown = run_js("main", "return document.querySelectorAll('[data-color-power]').length;");
    std::printf("overlay shows the colour power: %s\n", shown && *shown == json(1) ? "yes" : "no");
    const std::size_t assembled_before = assembly_us.size();
    alternate = true;
    auto changed = run_js("main", cycle);
    ASSERT_TRUE(changed) << changed.error();
    alternate = false;

    auto round_trip = run_js("main", fmt::format(R"(
        const T = window.__TAVO__;
        const times = [];
        for (let i = 0; i < {}; ++i) {{
          const t = performance.now();
          await T.core.invoke('get_snapshot');
          times.push(performance.now() - t);
        }}
        return times;)",
                                                 k_rounds));
    ASSERT_TRUE(round_trip) << round_trip.error();

    const auto as_vector = [](const json& values) { return values.get<std::vector<double>>(); };
    print("get_snapshot backend assembly", assembly_us, "us");
    std::printf("  (%zu assemblies; %zu during the changed polls)\n", assembly_us.size(),
                assembly_us.size() - assembled_before);
    print("get_snapshot page round trip", as_vector(*round_trip), "ms");
    print("get_version page round trip", as_vector((*unchanged)["bare"]), "ms");
    print("overlay poll, unchanged snapshot (round trip + applySnapshot + get_version)",
          as_vector((*unchanged)["cycles"]), "ms");
    print("overlay poll, changed snapshot (round trip + applySnapshot + get_version)",
          as_vector((*changed)["cycles"]), "ms");
}

}  // namespace
