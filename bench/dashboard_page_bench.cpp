// The dashboard page at the match history's cap, in the real web engine (run under Xvfb): 5,000
// match records and 1,000 Limited runs as get_match_history answers them.
//  - the answer's size as JSON text;
//  - get_match_history page round trip (invoke to answer in the page);
//  - one match-history render from a changed answer (the comparison with the answer shown, the
//    events, the whole table and toolbar, laid out in the shown view), and an unchanged answer
//    (the comparison alone);
//  - one overview render (the shell's summary, chart, results, runs table and ranks, through a
//    filter click, layout included);
//  - one search keystroke to layout (input event, render, layout) and to paint (to the next
//    animation frame), typed back to back and one at a time on a settled page, the latter also
//    with each paint suspect of the theme and table switched off alone;
//  - a 400 px scroll to the next frame, also with the body's gradient fixed to the viewport.
// The settled changes are also timed to the screen: to the first draw of the view by the shell's
// window after the change.
// A benchmark, not a test: it prints figures and fails only when the road is broken.
// Run as the program runs (it composites): xvfb-run -a tavo_bench_dashboard_page
// or as the page tests run: xvfb-run -a env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
//      WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 tavo_bench_dashboard_page
// The first line printed names the engine configuration measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shell/page_test_harness.hpp"
#include "bench/page_bench.hpp"

namespace {

using nlohmann::json;

constexpr int k_records = 5000;
constexpr int k_runs = 1000;
constexpr int k_rounds = 10;
constexpr long long k_now = 1768478400000;

// 1,000 runs of three Limited matches each, then 2,000 Constructed matches; newest first.
json history_answer() {
    static const char* const k_events[] = {"PremierDraft_LCI_20260101", "QuickDraft_MKM_20260110",
                                           "TradDraft_DSK_20251201", "Sealed_FDN_20251115"};
    static const char* const k_queues[] = {"Premier Draft", "Quick Draft", "Traditional Draft", "Sealed"};
    json records = json::array();
    json runs = json::array();
    for (int i = 0; i < k_records; ++i) {
        const bool limited = i < k_runs * 3;
        const int run = i / 3;
        const long long at = k_now - static_cast<long long>(i) * 1800000;
        const bool won = (i * 7) % 3 != 0;
        records.push_back({{"id", fmt::format("match-{:05}", i)},
                           {"completed_at_ms", at},
                           {"won", won},
                           {"games_won", won ? 2 : 1},
                           {"games_lost", won ? 1 : 2},
                           {"opponent_name", fmt::format("Opponent {}", i % 977)},
                           {"deck_name", limited ? fmt::format("Draft deck {}", run) : fmt::format("Deck {}", i % 40)},
                           {"event_id", limited ? k_events[run % 4] : (i % 2 ? "Ladder" : "Play")},
                           {"queue_kind", limited ? k_queues[run % 4] : (i % 2 ? "Ranked" : "Play")},
                           {"match_kind", limited ? "Limited" : (i % 2 ? "Ranked" : "Play")}});
    }
    for (int r = 0; r < k_runs; ++r) {
        json ids = json::array();
        int wins = 0;
        for (int k = 2; k >= 0; --k) {
            const json& rec = records[r * 3 + k];
            ids.push_back(rec["id"]);
            wins += rec["won"].get<bool>() ? 1 : 0;
        }
        runs.push_back({{"event_id", k_events[r % 4]},
                        {"run_id", fmt::format("run-{:04}", r)},
                        {"queue_kind", k_queues[r % 4]},
                        {"deck_name", fmt::format("Draft deck {}", r)},
                        {"started_at_ms", records[r * 3 + 2]["completed_at_ms"]},
                        {"completed_at_ms", records[r * 3]["completed_at_ms"]},
                        {"matches", 3},
                        {"wins", wins},
                        {"losses", 3 - wins},
                        {"games_won", 6},
                        {"games_lost", 6},
                        {"win_rate", wins * 100.0 / 3},
                        {"record_ids", std::move(ids)},
                        {"identity_verified", r % 5 != 0}});
    }
    json ranks = json::array();
    for (int i = 0; i < 200; ++i) {
        ranks.push_back({{"captured_at_ms", k_now - i * 3600000LL}, {"mode", i % 2 ? "Limited" : "Constructed"},
                         {"season_ordinal", 88}, {"class", "Gold"}, {"level", 1 + i % 4}, {"step", i % 6},
                         {"wins", 10}, {"losses", 5}, {"draws", 0}});
    }
    return {{"matches", k_records}, {"wins", 0}, {"losses", 0}, {"win_rate", 0.0},
            {"records", std::move(records)}, {"runs", std::move(runs)}, {"ranks", std::move(ranks)}};
}

using tavo_bench::print_samples;

class DashboardPageBench : public tavo_shell::PageTest {
  protected:
    DashboardPageBench() : PageTest(false) {}

    // A second history controller in the page, loaded with the same answer, to render on demand.
    void js_setup() {
        auto mounted = run_js("dashboard", R"(const host = document.createElement('div');
            document.getElementById('matches').appendChild(host);
            const T = window.__TAVO__;
            window.__benchHost = host;
            window.__benchHistory = window.TavoHistory.mount(host, { invoke: (c, a) => T.core.invoke(c, a) });
            await window.__benchHistory.refresh();
            return host.querySelectorAll('tr.history-event-row').length;)");
        ASSERT_TRUE(mounted) << mounted.error();
        ASSERT_EQ(*mounted, json(8));
    }
};

TEST_F(DashboardPageBench, history_and_overview_at_the_cap) {
    const json history = history_answer();
    std::printf("get_match_history answer: %zu records, %zu runs, %zu bytes of JSON\n", history["records"].size(),
                history["runs"].size(), history.dump().size());
    answer("get_match_history", history);
    answer("get_history_recordings", json{{"records", json::array()}, {"error", nullptr}});
    for (const char* command : {"get_version", "track_dashboard_feature_view"}) answer(command, json(nullptr));
    answer("get_draft_history", json{{"drafts", json::array()}, {"error", nullptr}});

    tavo_bench::stop_caret_blink();
    ASSERT_TRUE(open("dashboard", "dashboard.html", 1280, 800));
    tavo_bench::print_engine_configuration(shell().web_view("dashboard"));
    tavo_bench::DrawClock draws(shell().web_view("dashboard"));
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('matches-count').textContent === '5000'", 120));

    // The page's 5-second refresh would run between the samples: stop its timers.
    ASSERT_TRUE(run_js("dashboard", "for (let id = 1; id < 10000; ++id) clearInterval(id); return 0;"));
    // Each phase in a script of its own, so that none runs into the harness's script deadline.
    const auto phase = [this](const char* what, const std::string& body) {
        auto samples = run_js("dashboard", fmt::format(R"(
            const T = window.__TAVO__;
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const out = [];
            for (let i = 0; i < {}; ++i) {{ {} }}
            return out;)", k_rounds, body));
        ASSERT_TRUE(samples) << what << ": " << samples.error();
        print_samples(what, samples->get<std::vector<double>>());
    };
    phase("get_match_history page round trip",
          "if (i >= 3) break; const t = performance.now(); await T.core.invoke('get_match_history'); out.push(performance.now() - t);");
    js_setup();
    // The history renders below are laid out in the shown "matches" view, the overview in its own.
    const auto show = [this](const char* view) {
        ASSERT_TRUE(run_js("dashboard", fmt::format("document.querySelector('aside nav button[data-target={}]').click(); return 0;", view)));
    };
    show("matches");
    // Two answers that differ only in the last run's deck name, so that each comparison walks the
    // whole answer before it finds the change; then a copy of the answer shown, equal to it.
    ASSERT_TRUE(run_js("dashboard", R"(const c = window.__benchHistory;
        const copy = () => JSON.parse(JSON.stringify([c.state.records, c.state.runs]));
        const changed = copy();
        changed[1][changed[1].length - 1].deck_name = 'Renamed deck';
        window.__benchAnswers = [changed, copy()];
        return 0;)"));
    phase("one match-history render from a changed answer (compare, events, toolbar, 8 rows, pagination)",
          "const c = window.__benchHistory; const a = window.__benchAnswers[i % 2]; const t = performance.now();"
          " c.setData(a[0], a[1]); void window.__benchHost.offsetHeight; out.push(performance.now() - t);");
    ASSERT_TRUE(run_js("dashboard", R"(const c = window.__benchHistory;
        window.__benchSame = JSON.parse(JSON.stringify([c.state.records, c.state.runs]));
        window.__benchMarker = window.__benchHost.firstElementChild;
        return 0;)"));
    phase("an unchanged answer (compare only, no render)",
          "const c = window.__benchHistory; const a = window.__benchSame; const t = performance.now();"
          " c.setData(a[0], a[1]); out.push(performance.now() - t);"
          " if (window.__benchHost.firstElementChild !== window.__benchMarker) throw new Error('an unchanged answer re-rendered');");
    phase("history render with its events already derived (nothing changed: writes nothing)",
          "const c = window.__benchHistory; const t = performance.now(); c.render(); void window.__benchHost.offsetHeight; out.push(performance.now() - t);");
    phase("one animation frame", "const t = performance.now(); await frame(); out.push(performance.now() - t);");
    show("overview");
    phase("one overview render (summary, chart, results, runs, ranks)",
          "const b = document.querySelector('#filter [data-filter=' + (i % 2 ? 'all' : 'Limited') + ']'); const t = performance.now();"
          " b.click(); void document.body.offsetHeight; out.push(performance.now() - t);");
    ASSERT_TRUE(run_js("dashboard", "window.__benchHost.remove(); document.querySelector('aside nav button[data-target=matches]').click(); return 0;"));
    phase("search keystroke to layout (input event, render, layout)",
          "const f = document.getElementById('history-search'); f.focus(); f.value = i % 2 ? 'opponent 1' : 'opponent 12';"
          " const t = performance.now(); f.dispatchEvent(new InputEvent('input', { bubbles: true })); void document.body.offsetHeight; out.push(performance.now() - t);");
    phase("search keystroke to paint",
          "const f = document.getElementById('history-search'); f.focus(); f.value = i % 2 ? 'opponent 1' : 'opponent 12';"
          " const t = performance.now(); f.dispatchEvent(new InputEvent('input', { bubbles: true })); await frame(); out.push(performance.now() - t);");
    // One change at a time on a settled page (three frames after the last one), timed to the next
    // animation frame: the render and the engine's layout and paint of it, without the previous
    // sample's paint inside. Each paint suspect is switched off alone by a style sheet, and two
    // references show the frame after a one-cell change and after no change.
    const auto settled = [this, &draws](const std::string& what, const std::string& css, const std::string& action) {
        ASSERT_TRUE(run_js("dashboard", fmt::format("const s = document.createElement('style'); s.id = 'bench-toggle';"
                                                    " s.textContent = {}; document.head.appendChild(s); return 0;", json(css).dump())));
        auto samples = run_js("dashboard", fmt::format(R"(
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const handler = [];
            const shown = [];
            const starts = [];
            for (let i = 0; i < {}; ++i) {{
              await frame(); await frame(); await frame();
              const t0 = performance.now();
              starts.push(performance.timeOrigin + t0);
              {}
              const t1 = performance.now();
              await frame();
              handler.push(t1 - t0);
              shown.push(performance.now() - t0);
            }}
            // The last change's draw comes after its animation frame.
            await new Promise((r) => setTimeout(r, 250));
            document.getElementById('bench-toggle').remove();
            return [handler, shown, starts];)", 2 * k_rounds, action));
        ASSERT_TRUE(samples) << what << ": " << samples.error();
        print_samples(what + ", its handler", (*samples)[0].get<std::vector<double>>());
        print_samples(what + ", to the next frame", (*samples)[1].get<std::vector<double>>());
        print_samples(what + ", to the screen", draws.to_screen((*samples)[2].get<std::vector<double>>()));
    };
    const std::string keystroke = "const f = document.getElementById('history-search'); f.focus();"
                                  " f.value = i % 2 ? 'opponent 1' : 'opponent 12'; f.dispatchEvent(new InputEvent('input', { bubbles: true }));";
    settled("settled search keystroke", "", keystroke);
    const std::string fixed_glow = "body { background-attachment: fixed !important; background-size: auto !important; }";
    settled("  with the body's gradient fixed to the viewport", fixed_glow, keystroke);
    settled("  body without its gradient", "body { background: var(--bg) !important; }", keystroke);
    settled("  no background gradients at all", "* { background-image: none !important; }", keystroke);
    settled("  table cells without backgrounds and corners", ".history-table td { background: none !important; border-radius: 0 !important; }", keystroke);
    settled("  the history laid out but not painted", "#history { visibility: hidden !important; }", keystroke);
    settled("reference: one table cell's text", "", "document.querySelector('#history .history-event-name').textContent = 'Cell ' + i;");
    settled("reference: no change", "", "");
    // Scrolling the page by 400 px; a viewport-fixed background repaints the whole view each time.
    ASSERT_TRUE(run_js("dashboard", "const d = document.createElement('div'); d.style.height = '3000px'; document.body.appendChild(d); return 0;"));
    const std::string scroll = "window.scrollTo(0, i % 2 ? 0 : 400);";
    settled("scroll by 400 px", "", scroll);
    settled("  with the body's gradient fixed to the viewport", fixed_glow, scroll);
}

}  // namespace
