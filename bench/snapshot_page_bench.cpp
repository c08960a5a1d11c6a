// The overlay's snapshot road in the real web engine (run under Xvfb): the Engine holds a live
// LCI draft with a 15-card pack, its potential builds and the pool's statistics; the real
// overlay page in "main" (240 x 680) polls "get_snapshot", which the real snapshot builder
// answers from that Engine.
//  - shell start to the first window's page loaded;
//  - get_snapshot: backend assembly (Engine locked, snapshot built) in microseconds;
//  - page round trip of get_snapshot alone (invoke to answer in the page);
//  - one poll of the overlay (its get_snapshot, then applySnapshot and its DOM writes) with an
//    unchanged snapshot and with a changed one (two picks of the draft in turn);
//  - applySnapshot alone, timed in the page: the bench fetches the snapshots first, then hands
//    each to the page's own poll through a held get_snapshot answer and times from its release
//    until the page's promise chain has run (rendering comes later and is not counted). The
//    page's clock is coarse, so a sample is the mean of a batch timed whole; the machinery alone
//    (a null answer, which the page drops at once) is timed the same way and subtracted.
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
// applySnapshot calls per timed sample (the page's clock counts whole milliseconds).
constexpr int k_batch = 10;
// Batches of changed snapshots per script: each snapshot is fetched first, a round trip apiece.
constexpr int k_changed_rounds = 10;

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
            if (!cards.empty()) cards += ',';
            cards += std::to_string(pack_ids[i + shift]);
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

    // applySnapshot in the page. The page's own 750 ms poll may be in flight: a call of
    // __tavoSync that did not reach the held answer is tried again.
    const std::string apply = fmt::format(R"(
        const T = window.__TAVO__;
        // The bridge's message handler: a held get_snapshot answers when the bench releases it,
        // as the envelope object (no JSON text to parse), every other call goes through.
        const handler = window.webkit.messageHandlers.tavo;
        const post = handler.postMessage;
        let held = null;
        Object.defineProperty(handler, 'postMessage', {{ configurable: true, writable: true,
          value(request) {{
            if (!held || JSON.parse(request).cmd !== 'get_snapshot') return post.call(handler, request);
            const gate = held;
            held = null;
            return gate.promise;
          }} }});
        const settle = async () => {{ for (let k = 0; k < 32; ++k) await null; }};
        // One batch, timed whole: each answer released to a poll of the page and its chain run
        // out. A poll of the page's own still in flight spoils the batch, which is run again.
        const once = async (answers) => {{
          const gates = answers.map(() => {{
            const gate = {{}};
            gate.promise = new Promise((resolve) => {{ gate.release = (value) => resolve({{ ok: true, value }}); }});
            return gate;
          }});
          const t = performance.now();
          for (let k = 0; k < answers.length; ++k) {{
            held = gates[k];
            window.__tavoSync();
            const reached = held === null;
            held = null;
            if (!reached) return null;
            await settle();
            gates[k].release(answers[k]);
            await settle();
          }}
          return (performance.now() - t) / answers.length;
        }};
        const batch = async (answers) => {{
          for (let tries = 0; tries < 100; ++tries) {{
            const spent = await once(answers);
            if (spent !== null) return spent;
            await new Promise((r) => setTimeout(r, 5));
          }}
          throw new Error('the page never asked for a snapshot');
        }};
        const snapshots = async (n) => {{
          const out = [];
          for (let k = 0; k < n; ++k) out.push(await T.core.invoke('get_snapshot'));
          return out;
        }};
        // Cases, each run by its own script (a script has a deadline).
        let held_still = null;
        window.__benchApply = async (name, rounds) => {{
          const out = [];
          if (name === 'unchanged') {{
            // The page holds the snapshot the backend now answers: every apply compares equal.
            if (!held_still) {{
              held_still = (await snapshots(1))[0];
              await batch([held_still]);
            }}
            for (let i = 0; i < rounds; ++i) out.push(await batch(new Array({0}).fill(held_still)));
          }} else if (name === 'nothing') {{
            for (let i = 0; i < rounds; ++i) out.push(await batch(new Array({0}).fill(null)));
          }} else {{
            held_still = null;
            await T.core.invoke('set_alternate', {{ on: true }});
            for (let i = 0; i < rounds; ++i) out.push(await batch(await snapshots({0})));
            await T.core.invoke('set_alternate', {{ on: false }});
          }}
          return out;
        }};
        window.__benchApplyDone = () => {{ delete handler.postMessage; }};
        return 0;)",
                                          k_batch);
    answer("set_alternate", [&](const json& args) -> tavo_shell::Answer {
        alternate = args.value("on", false);
        return nullptr;
    });
    ASSERT_TRUE(run_js("main", apply));
    json applied = {{"nothing", json::array()}, {"unchanged", json::array()}, {"changed", json::array()}};
    for (const auto& [name, scripts] : {std::pair{"nothing", 1}, std::pair{"unchanged", 1}, std::pair{"changed", 5}}) {
        for (int i = 0; i < scripts; ++i) {
            const int rounds = scripts == 1 ? k_rounds : k_changed_rounds;
            auto times = run_js("main", fmt::format("return await window.__benchApply('{}', {});", name, rounds));
            ASSERT_TRUE(times) << name << ": " << times.error();
            for (const json& t : *times) applied[name].push_back(t);
        }
    }
    ASSERT_TRUE(run_js("main", "window.__benchApplyDone(); return 0;"));
    const auto rows = run_js("main", "return document.querySelectorAll('#main .card-row, #main .draft-row').length;");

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
    const std::vector<double> machinery = as_vector(applied["nothing"]);
    const double overhead = tavo_bench::spread(machinery).median;
    const auto net = [overhead](std::vector<double> values) {
        for (double& v : values) v = std::max(0.0, v - overhead);
        return values;
    };
    std::printf("in the page, mean of %d per sample; the machinery alone (median %.4f ms) subtracted; "
                "%d ranked rows shown\n",
                k_batch, overhead, rows ? rows->get<int>() : -1);
    print("applySnapshot, unchanged snapshot", net(as_vector(applied["unchanged"])), "ms");
    print("applySnapshot, changed snapshot", net(as_vector(applied["changed"])), "ms");
}

}  // namespace
