// The dashboard's game logs view with a game log at its 6,000-line cap, in the real web engine
// (run under Xvfb): 60 turns of 100 entries, a third of them small actions, a card on every
// fifth line.
//  - the get_game_log answer's size as JSON text and its page round trip;
//  - a full render of the received log (normalising, markup, layout), in a second view whose
//    get_game_log answers the log already received;
//  - the "Show small actions" toggle to layout and to the next painted frame, both ways, beside
//    one bare animation frame and one repaint that changes no layout; and to layout in the review
//    of a moment bookmarked on a small action in the middle of the log;
//  - the toggle with one suspect style rule overridden at a time, and the engine's own floor: a
//    plain colour over the whole window changed, to the next painted frame.
// Each change to a painted frame is also timed to the screen: to the first draw of the view by the
// shell's window after the change.
// A benchmark, not a test: it prints figures and fails only when the road is broken.
// Run as the program runs (it composites): xvfb-run -a tavo_bench_game_log_page
// or as the page tests run: xvfb-run -a env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
//      WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 tavo_bench_game_log_page
// The first line printed names the engine configuration measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shell/page_test_harness.hpp"
#include "bench/page_bench.hpp"

namespace {

using nlohmann::json;

constexpr int k_turns = 60;
constexpr int k_entries_per_turn = 100;
constexpr int k_rounds = 10;
const std::string k_replay_id(64, 'a');
const std::string k_bookmark_id(64, 'b');
// Line 3000, a small action in turn 31.
constexpr int k_bookmarked_line = 3000;

// Style rules laid over the page one at a time while the toggle is measured.
const std::map<std::string, std::string> k_variants = {
    {"as shipped", ""},
    {"the theme's fixed body gradient replaced by its plain colour", "body { background: var(--bg); }"},
    {"entries without rounded corners", ".game-log-entry, .game-log-card, .game-log-card img { border-radius: 0; }"},
};

// The image policy of the gameplay panel, standing in so that the figures do not depend on it.
const char* const k_gameplay = R"JS(window.TavoGameplay = {
  mount() {},
  safeImageUrl(value) {
    try { const u = new URL(String(value || '').trim()); return u.protocol === 'https:' && u.hostname === 'cards.scryfall.io' ? u.href : ''; }
    catch (e) { return ''; }
  },
};)JS";

json game_log() {
    json turns = json::array();
    for (int t = 0; t < k_turns; ++t) {
        json entries = json::array();
        for (int e = 0; e < k_entries_per_turn; ++e) {
            const int n = t * k_entries_per_turn + e;
            json card = nullptr;
            if (n % 5 == 0) {
                card = {{"name", fmt::format("Card {}", n % 250)},
                        {"image", fmt::format("https://cards.scryfall.io/large/front/{}.jpg", n % 250)},
                        {"art_crop", ""}};
            }
            entries.push_back({{"id", fmt::format("event:1:{}", n + 1)},
                               {"actor", t % 2 ? "opponent" : "me"},
                               {"text", fmt::format("Line {} of the recorded game moved a card between zones.", n)},
                               {"noisy", n % 3 == 0},
                               {"card", std::move(card)}});
        }
        turns.push_back({{"number", t / 2 + 1}, {"active_player", t % 2 ? "opponent" : "me"}, {"entries", std::move(entries)}});
    }
    return {{"replay", {{"id", k_replay_id}, {"game_number", 1}, {"source", "captured"}}}, {"partial", false}, {"turns", std::move(turns)}};
}

json bookmark() {
    return {{"id", k_bookmark_id}, {"replay_id", k_replay_id}, {"game_number", 1}, {"frame_index", 41}, {"turn_number", 16},
            {"event_ref", {{"game_epoch", 1}, {"event_seq", k_bookmarked_line + 1}, {"event_index", 0}}}, {"recording_status", "retained"},
            {"partial", false}, {"reason", nullptr}, {"frame_digest", "d"}, {"created_at_ms", 5}};
}

using tavo_bench::print_samples;

class GameLogPageBench : public tavo_shell::PageTest {
  protected:
    GameLogPageBench() : PageTest(false) {}
};

TEST_F(GameLogPageBench, six_thousand_line_log_and_its_small_actions_toggle) {
    const json log = game_log();
    std::printf("get_game_log answer: %d entries, %zu bytes of JSON\n", k_turns * k_entries_per_turn, log.dump().size());
    add_file("/gameplay.js", k_gameplay);
    answer("get_match_history", json{{"records", json::array()}, {"runs", json::array()}, {"ranks", json::array()}});
    answer("get_history_recordings", json{{"records", json::array()}, {"error", nullptr}});
    answer("get_draft_history", json{{"drafts", json::array()}, {"error", nullptr}});
    for (const char* command : {"get_version", "track_dashboard_feature_view"}) answer(command, json(nullptr));
    answer("list_game_replays", json{{"replays", json::array({{{"id", k_replay_id}, {"game_number", 1}, {"source", "captured"}}})},
                                     {"error", nullptr}});
    answer("list_replay_bookmarks", json{{"bookmarks", json::array()}, {"error", nullptr}});
    answer("get_game_note", json{{"replayId", k_replay_id}, {"text", "A short note."}});
    answer("get_game_log", log);

    tavo_bench::stop_caret_blink();
    ASSERT_TRUE(open("dashboard", "dashboard.html", 1280, 800));
    tavo_bench::print_engine_configuration(shell().web_view("dashboard"));
    tavo_bench::DrawClock draws(shell().web_view("dashboard"));
    ASSERT_TRUE(run_js("dashboard", "for (let id = 1; id < 10000; ++id) clearInterval(id);"
                                    " document.querySelector('aside nav button[data-target=replays]').click(); return 0;"));
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#game-log-list button[data-replay-id]')"));

    // A body that pushes the wall-clock moment of its change to `starts` is also timed to the screen.
    const auto phase = [this, &draws](const char* what, const std::string& body) {
        auto samples = run_js("dashboard", fmt::format(R"(
            const T = window.__TAVO__;
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const until = async (f) => {{ while (!f()) await new Promise((r) => setTimeout(r, 0)); }};
            const wall = (t) => performance.timeOrigin + t;
            const out = [];
            const starts = [];
            for (let i = 0; i < {}; ++i) {{ {} }}
            // The last change's draw comes after its animation frame.
            await new Promise((r) => setTimeout(r, 250));
            return [out, starts];)", k_rounds, body));
        ASSERT_TRUE(samples) << what << ": " << samples.error();
        print_samples(what, (*samples)[0].get<std::vector<double>>());
        const auto starts = (*samples)[1].get<std::vector<double>>();
        if (!starts.empty()) print_samples(std::string(what) + ", to the screen", draws.to_screen(starts));
    };
    phase("get_game_log page round trip",
          "if (i >= 3) break; const t = performance.now(); await T.core.invoke('get_game_log', { replayId: 'x' }); out.push(performance.now() - t);");
    // A second view in the page whose get_game_log answers the log already received, so that the
    // figures below are the page's own work; it lists one bookmark, whose review opens that log.
    auto mounted = run_js("dashboard", R"(const T = window.__TAVO__;
        window.__benchLog = await T.core.invoke('get_game_log', { replayId: 'x' });
        const bookmark = )" + bookmark().dump() + R"(;
        const own = {
          get_game_log: () => window.__benchLog,
          list_replay_bookmarks: () => ({ bookmarks: [bookmark], error: null }),
          open_replay_bookmark: () => ({ bookmark, availability: 'available', partial: false, reason: null, frame: { frame_index: 41 }, log: window.__benchLog }),
        };
        const host = document.createElement('div');
        document.getElementById('replays').appendChild(host);
        window.__benchHost = host;
        window.__benchView = window.TavoReplay.mount(host, {
          invoke: (c, a) => own[c] ? Promise.resolve(own[c]()) : T.core.invoke(c, a) });
        while (!host.querySelector('#game-log-list button[data-replay-id]')) await new Promise((r) => setTimeout(r, 0));
        return host.querySelector('#game-log-list button[data-replay-id]').dataset.replayId;)");
    ASSERT_TRUE(mounted) << mounted.error();
    phase("full render of the loaded log (normalise, markup, layout)",
          "if (i >= 3) break; const h = window.__benchHost; const t = performance.now(); window.__benchView.selectReplay(" + json(k_replay_id).dump() + ");"
          " await until(() => h.querySelector('.game-log-turns')); void document.body.offsetHeight; out.push(performance.now() - t);"
          " if (h.querySelectorAll('.game-log-entry').length !== 6000) throw new Error('unexpected entry count');");
    phase("one animation frame (the machine's frame baseline)", "const t = performance.now(); await frame(); out.push(performance.now() - t);");
    // What painting the view costs by itself: a background change that moves nothing and restyles
    // no entry (a text colour would: it is inherited by all 6,000), to the next frame.
    phase("repaint of the view without layout (background change) to the next painted frame",
          "const h = window.__benchHost; await frame(); await frame(); const t = performance.now(); starts.push(wall(t)); h.style.backgroundColor = i % 2 ? '' : '#12151c';"
          " await frame(); out.push(performance.now() - t);");
    phase("small-actions toggle to layout",
          "const c = window.__benchHost.querySelector('#show-small-actions'); const t = performance.now(); c.click();"
          " void document.body.offsetHeight; out.push(performance.now() - t);");
    phase("small-actions toggle to the next painted frame",
          "const c = window.__benchHost.querySelector('#show-small-actions'); await frame(); await frame(); const t = performance.now(); starts.push(wall(t)); c.click();"
          " await frame(); out.push(performance.now() - t);");
    auto shown = run_js("dashboard", "return window.__benchHost.querySelector('[data-game-log-count]').textContent;");
    ASSERT_TRUE(shown) << shown.error();
    std::printf("entries shown at the end: %s\n", shown->get<std::string>().c_str());

    // What the page's own styles add to the toggle's frame: the toggle with one suspect rule
    // overridden at a time, the variants taking turns round by round so that they share the
    // machine's load.
    std::map<std::string, std::vector<double>> by_variant;
    std::map<std::string, std::vector<double>> starts_by_variant;
    for (int round = 0; round < 2 * k_rounds; ++round) {
        auto samples = run_js("dashboard", fmt::format(R"(
            const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
            const c = window.__benchHost.querySelector('#show-small-actions');
            const sheet = document.head.appendChild(document.createElement('style'));
            const out = {{}};
            // Each round starts at another variant, so that none always comes first.
            const variants = Object.entries({});
            const turn = {} % variants.length;
            for (const [name, css] of variants.slice(turn).concat(variants.slice(0, turn))) {{
              sheet.textContent = css;
              out[name] = [];
              out[name + '\n'] = [];
              for (let k = 0; k < 2; ++k) {{
                await frame(); await frame();
                const t = performance.now(); out[name + '\n'].push(performance.timeOrigin + t);
                c.click(); await frame(); out[name].push(performance.now() - t);
              }}
            }}
            sheet.remove();
            await new Promise((r) => setTimeout(r, 250));
            return out;)", json(k_variants).dump(), round));
        ASSERT_TRUE(samples) << samples.error();
        for (const auto& [name, times] : samples->items()) {
            const bool starts = name.ends_with('\n');
            auto& into = starts ? starts_by_variant[name.substr(0, name.size() - 1)] : by_variant[name];
            for (double t : times.get<std::vector<double>>()) into.push_back(t);
        }
    }
    for (const auto& [name, samples] : by_variant) {
        print_samples("small-actions toggle to the next painted frame, " + name, samples);
        print_samples("small-actions toggle to the screen, " + name, draws.to_screen(starts_by_variant[name]));
    }

    // The review of the bookmarked small action: the toggle also rewrites the banner's line.
    auto reviewed = run_js("dashboard", R"(const h = window.__benchHost;
        h.querySelector('[data-bookmark-id]').click();
        while (!(document.activeElement && document.activeElement.hasAttribute('data-bookmark-event-id'))) await new Promise((r) => setTimeout(r, 0));
        return document.activeElement.dataset.bookmarkEventId;)");
    ASSERT_TRUE(reviewed) << reviewed.error();
    EXPECT_EQ(*reviewed, fmt::format("event:1:{}", k_bookmarked_line + 1));
    phase("small-actions toggle in the bookmark review to layout",
          "const c = window.__benchHost.querySelector('#show-small-actions'); await frame(); const t = performance.now(); c.click();"
          " void document.body.offsetHeight; out.push(performance.now() - t);");

    // The engine's own floor: one plain colour over the whole window changed, to the next painted
    // frame, with the dashboard out of the way. Painting here is in software (no GPU).
    phase("plain full-window colour change to the next painted frame (the engine's paint floor)",
          "if (i === 0) { document.querySelector('.shell').style.display = 'none';"
          " window.__benchFloor = document.body.appendChild(document.createElement('div'));"
          " window.__benchFloor.style.cssText = 'position: fixed; inset: 0; background: #10131a'; }"
          " await frame(); await frame(); const t = performance.now(); starts.push(wall(t)); window.__benchFloor.style.background = i % 2 ? '#10131a' : '#12151c';"
          " await frame(); out.push(performance.now() - t);");
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
