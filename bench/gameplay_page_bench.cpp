// The dashboard's "Game details" view at full size, in the real web engine (run under Xvfb): a live
// game with 7 own zones of 60 cards each, two opponent zones of 60, 60 public events (the last 50
// shown, diagnostics open) and a 60-row submitted deck.
//  - a render from a changed payload (JSON text parsed, accepted, the changed parts written, layout);
//  - the whole view rewritten: every card, event and signal renamed, so every part changes;
//  - a full render by a tab change (click to layout), cycling through the seven zones;
//  - the unchanged-markup path: the same payload again, 10 payloads a second for 3 seconds, each
//    one parsed, accepted and compared with the payload shown (the DOM left alone).
// A benchmark, not a test: it prints figures and fails only when the road is broken.
// Run as the program runs (it composites): xvfb-run -a tavo_bench_gameplay_page
// or as the page tests run: xvfb-run -a env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
//      WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 tavo_bench_gameplay_page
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

constexpr int k_cards = 60;
constexpr int k_rounds = 14;

json card(int id, int zone) {
    return {{"arena_id", 80000 + id},
            {"name", fmt::format("Card {} of zone {}", id, zone)},
            {"metadata_available", true},
            {"qty", 1 + id % 4},
            {"mana_cost", id % 3 ? "{2}{U}{U}" : "{X}{R}"},
            {"image", "assets/tavo-mark.svg"},
            {"art_crop", nullptr},
            {"is_token", id % 11 == 0}};
}

json zone(const char* name, int index) {
    json cards = json::array();
    for (int i = 0; i < k_cards; ++i) cards.push_back(card(index * 100 + i, index));
    return {{"zone", name}, {"count", k_cards}, {"complete", index % 2 == 0}, {"cards", std::move(cards)}};
}

json full_view(int seq) {
    static const char* const k_zones[] = {"library", "hand", "battlefield", "graveyard", "exile", "stack", "command"};
    json zones = json::array();
    for (int z = 0; z < 7; ++z) zones.push_back(zone(k_zones[z], z));
    json events = json::array();
    for (int s = 1; s <= 60; ++s) {
        events.push_back({{"kind", "zone_transfer"}, {"turn", 1 + s / 6}, {"seq", s}, {"game_epoch", 3},
                          {"actor", s % 2 ? "me" : "opponent"}, {"detail", fmt::format("Card moved ({}).", s)},
                          {"certainty", "observed"}, {"card", card(s, 9)}});
    }
    json deck_cards = json::array();
    for (int i = 0; i < k_cards; ++i) {
        json row = card(i, 0);
        row["remaining"] = i % 4;
        deck_cards.push_back(std::move(row));
    }
    return {{"schema", 1},
            {"game_epoch", 3},
            {"event_seq", seq},
            {"turn", {{"number", 9}, {"active_player", "me"}}},
            {"events", std::move(events)},
            {"signals", json::array({{{"kind", "interaction_possible"}, {"certainty", "possible"},
                                      {"detail", "Opponent kept mana open."}, {"count", 2}, {"active", true}}})},
            {"kept_top_supported", false},
            {"in_game", true},
            {"state", "game"},
            {"tracking_error", nullptr},
            {"zone_tracking_complete", false},
            {"zones", std::move(zones)},
            {"opponent_public_zones", json::array({zone("battlefield", 7), zone("graveyard", 8)})},
            {"deck", {{"cards", std::move(deck_cards)}, {"library_size", 60}, {"remaining_counts_exact", true}}},
            {"draft_status", {{"detected", false}, {"error", nullptr}}}};
}

using tavo_bench::print_samples;

class GameplayPageBench : public tavo_shell::PageTest {
  protected:
    GameplayPageBench() : PageTest(false) {}
};

TEST_F(GameplayPageBench, full_view_and_the_unchanged_path) {
    answer("get_match_history", json{{"matches", 0}, {"wins", 0}, {"losses", 0}, {"win_rate", 0.0},
                                     {"records", json::array()}, {"runs", json::array()}, {"ranks", json::array()}});
    answer("get_history_recordings", json{{"records", json::array()}, {"error", nullptr}});
    answer("get_draft_history", json{{"drafts", json::array()}, {"error", nullptr}});
    for (const char* command : {"get_version", "track_dashboard_feature_view", "get_personal_profile", "get_gameplay_snapshot"}) {
        answer(command, json(nullptr));
    }
    answer("get_snapshot", json{{"gameplay", nullptr}, {"deck", nullptr}, {"draft_status", nullptr}});
    ASSERT_TRUE(open("dashboard", "dashboard.html", 1280, 900));
    tavo_bench::print_engine_configuration(shell().web_view("dashboard"));
    ASSERT_TRUE(wait_calls("get_snapshot", 1));
    const std::string first = full_view(10).dump();
    std::printf("payload: %zu bytes of JSON\n", first.size());

    // A panel of the bench's own in the shown gameplay view; its commands never answer.
    auto mounted = run_js("dashboard", fmt::format(R"(
        document.querySelector('aside nav button[data-target="gameplay"]').click();
        const host = document.getElementById('gameplay-root');
        host.__tavoGameplayDestroy();
        const bench = document.createElement('div');
        host.replaceWith(bench);
        window.__bench = bench;
        window.__panel = TavoGameplay.mount(bench, {{ invoke: () => new Promise(() => {{}}) }});
        window.__payload = {};
        window.__seq = 10;
        window.__panel.apply(JSON.parse(window.__payload));
        bench.querySelector('details[data-gameplay-diagnostics] > summary').click();
        return [bench.querySelectorAll('[data-gameplay-card-preview]').length, bench.querySelectorAll('[data-gameplay-event]').length];)",
        json(first).dump()));
    ASSERT_TRUE(mounted) << mounted.error();
    ASSERT_EQ(*mounted, json::array({k_cards * 3, 50}));

    const auto phase = [this](const char* what, const std::string& body) {
        auto samples = run_js("dashboard", fmt::format(R"(
            const out = [];
            for (let i = 0; i < {}; ++i) {{ {} }}
            return out;)", k_rounds, body));
        ASSERT_TRUE(samples) << what << ": " << samples.error();
        print_samples(what, samples->get<std::vector<double>>());
    };
    // Each payload is the next event of the game on a new turn, so each one changes the markup.
    phase("render from a changed payload: next event, new turn (parse, accept, markup, layout)",
          "const t = performance.now(); const p = JSON.parse(window.__payload); p.event_seq = ++window.__seq; p.turn.number = 10 + i;"
          " window.__panel.apply(p); void window.__bench.offsetHeight; out.push(performance.now() - t);");
    // Every card, event and signal renamed: every part of the view is written again.
    phase("whole view rewritten (every card and event renamed; accept, markup, layout)",
          "const p = JSON.parse(window.__payload); p.event_seq = ++window.__seq; p.turn.number = 100 + i;"
          " for (const z of p.zones.concat(p.opponent_public_zones)) for (const c of z.cards) c.name += ' r' + i;"
          " for (const e of p.events) e.detail += ' r' + i; for (const s of p.signals) s.detail += ' r' + i;"
          " const t = performance.now(); window.__panel.apply(p); void window.__bench.offsetHeight; out.push(performance.now() - t);");
    phase("full render by a tab change (click to layout)",
          "const tabs = window.__bench.querySelectorAll('[data-gameplay-tab]'); const tab = tabs[(i + 1) % 7];"
          " const t = performance.now(); tab.click(); void window.__bench.offsetHeight; out.push(performance.now() - t);");
    auto unchanged = run_js("dashboard", R"(
        const seq = ++window.__seq; const next = () => { const p = JSON.parse(window.__payload); p.event_seq = seq; return p; };
        window.__panel.apply(next());
        const marker = window.__bench.firstElementChild;
        const out = [];
        for (let i = 0; i < 30; ++i) {
          await new Promise((r) => setTimeout(r, 100));
          const t = performance.now();
          window.__panel.apply(next());
          void window.__bench.offsetHeight;
          out.push(performance.now() - t);
        }
        if (window.__bench.firstElementChild !== marker) throw new Error('the unchanged path rewrote the DOM');
        return out;)");
    ASSERT_TRUE(unchanged) << unchanged.error();
    const auto samples = unchanged->get<std::vector<double>>();
    double busy = 0;
    for (double s : samples) busy += s;
    print_samples("unchanged payload at 10/s (parse, accept, compare with the payload shown)", samples);
    std::printf("unchanged path busy share at 10 payloads/s: %.2f %% of the page's main thread\n", busy / 30.0 / 100.0 * 100.0);
}

}  // namespace
