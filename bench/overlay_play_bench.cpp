// The overlay in a game, in the real web engine (run under Xvfb): the page "index.html" in
// "main" (240 x 680) in deck mode.
//  - renderDeck of a 60-card deck view with 15 opponent cards, own library and opponent view:
//    run by a gameplay record (the handler renders the unchanged deck view again), by a
//    "deck-update" of a draw (one row gone, one back, every row's odds changed: the event's
//    JSON text is parsed too) and written whole (after the markup was removed);
//    a sample is the mean of a batch of 10, since the page's clock counts whole milliseconds;
//  - one move_card_preview round trip (the page sends one per pointer event); the backend side
//    here places a real "card-preview" window beside the overlay from `y`.
// A benchmark, not a test: it prints figures and fails only when the road is broken.
// Run: xvfb-run -a env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
//      LIBGL_ALWAYS_SOFTWARE=1 tavo_bench_overlay_play

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shell/page_test_harness.hpp"

namespace {

using nlohmann::json;

constexpr int k_rounds = 100;
// The page's clock counts whole milliseconds: each sample is the mean of a batch.
constexpr int k_batch = 10;
// The view written whole is the slow case: fewer batches keep its script within its deadline.
constexpr int k_whole_rounds = 20;

void print(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%s: median %.3f ms, p90 %.3f ms, worst %.3f ms, best %.3f ms (%zu batches of %d)\n", what,
                samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back(), samples.front(),
                samples.size(), k_batch);
}

json deck_view() {
    const std::string image = "https://cards.scryfall.io/normal/front/6/2/627c392c-4d18-4eb2-a4e8-c668f61f5487.jpg";
    json cards = json::array();
    for (int i = 0; i < 60; ++i) {
        const bool land = i >= 43;
        json faces = i % 7 == 0 ? json::array({image, image + "?b"}) : json::array();
        cards.push_back({{"arena_id", 90000 + i}, {"name", land ? (i % 2 ? "Mountain" : "Island") : fmt::format("Bench Card {}", i)},
                         {"colors", land ? "" : "UR"}, {"mana_cost", land ? "" : "{2}{U}{R}"},
                         {"rarity", i % 5 == 0 ? "rare" : "common"}, {"qty", 1}, {"remaining", 1},
                         {"metadata_available", true}, {"image", i % 4 ? json(image) : json(nullptr)},
                         {"art_crop", nullptr}, {"image_faces", faces}, {"cmc", i % 7}, {"is_land", land},
                         {"draw_pct", 2.5}});
    }
    json opponents = json::array();
    for (int i = 0; i < 15; ++i) {
        opponents.push_back({{"name", i == 14 ? "Unknown public card" : fmt::format("Seen Card {}", i)},
                             {"colors", i % 2 ? "W" : "B"}, {"mana_cost", "{1}{W}"}, {"image", image},
                             {"art_crop", nullptr}, {"image_faces", json::array()}, {"is_land", false},
                             {"count", 1 + i % 3}, {"metadata_available", true}});
    }
    return {{"deck_name", "Bench deck"}, {"match_kind", "Premier Draft"}, {"library_size", 40},
            {"lands_remaining", 11}, {"cards", cards}, {"opp_cards", opponents},
            {"land_odds", json::array({27.5, 47.4, 62.5})}, {"opp_curve", json::array({0, 2, 4, 3, 2, 1, 1})},
            {"remaining_counts_exact", true}, {"partial_counts_verified", true}};
}

class OverlayPlayBench : public tavo_shell::PageTest {
  protected:
    OverlayPlayBench() : PageTest(false) {}
};

TEST_F(OverlayPlayBench, render_deck_and_preview_moves) {
    json snapshot = {{"activity", "deck"}, {"deck", deck_view()},
                     {"gameplay", {{"in_game", true}, {"state", "game"}, {"game_epoch", 1}, {"event_seq", 1},
                                   {"tracking_error", nullptr}}}};
    answer("get_snapshot", snapshot);
    answer("get_version", json("bench"));
    for (const char* command : {"set_overlay_compact", "fit_overlay_height", "show_card_preview", "hide_card_preview"}) {
        answer(command, json(nullptr));
    }
    answer("move_card_preview", [this](const json& args) -> tavo_shell::Answer {
        const double y = args.value("y", 0.0);
        auto position = shell().outer_position("main");
        auto size = shell().outer_size("main");
        if (!position || !size) return tavo_base::fail("no overlay window");
        auto moved = shell().set_outer_position("card-preview", position->x + size->width + 12, position->y + y,
                                                tavo_shell::Unit::Logical);
        if (!moved) return tavo_base::fail(moved.error());
        return nullptr;
    });
    ASSERT_TRUE(open("card-preview", "card-preview.html", 244, 340));
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelectorAll('#main .game-card').length > 0"));

    // Listener ids are matched with their event name, so every id may be named. Each case runs
    // in its own script (a script has a deadline).
    const std::string setup = fmt::format(R"(
        const T = window.__TAVO__;
        const ids = Array.from({{ length: 64 }}, (_, k) => k + 1);
        const base = {};
        let seq = 2;
        const record = () => JSON.stringify({{ in_game: true, state: 'game', game_epoch: 1, event_seq: seq++,
                                              tracking_error: null }});
        let drawn = 0;
        // A draw: the next card leaves the library, the one drawn before comes back, the library
        // size flips between 40 and 39, so every row's odds change; one opponent card is seen again.
        const draw = () => {{
          const view = JSON.parse(JSON.stringify(base));
          const size = 40 - (drawn % 2);
          view.library_size = size;
          view.cards[drawn % 43].remaining = 0;
          for (const card of view.cards) card.draw_pct = card.remaining / size * 100;
          view.opp_cards[drawn % 14].count += 1;
          drawn += 1;
          return JSON.stringify(view);
        }};
        const timed = (make, deliver, rounds) => {{
          const times = [];
          for (let i = 0; i < (rounds || {}); ++i) {{
            const items = [];
            for (let k = 0; k < {}; ++k) items.push(make());
            const t = performance.now();
            for (const item of items) deliver(item);
            times.push((performance.now() - t) / items.length);
          }}
          return times;
        }};
        const main = document.getElementById('main');
        const cases = {{
          unchanged: () => timed(record, (r) => T.__event('gameplay-update', ids, r)),
          draw: () => {{
            const times = timed(draw, (v) => T.__event('deck-update', ids, v));
            T.__event('deck-update', ids, JSON.stringify(base));
            return times;
          }},
          // Markup written by something else: the view is written whole.
          whole: () => timed(record, (r) => {{
            main.textContent = '';
            T.__event('gameplay-update', ids, r);
          }}, {}),
        }};
        window.__benchCase = (name) => cases[name]();
        return 0;)",
                                          deck_view().dump(), k_rounds, k_batch, k_whole_rounds);
    ASSERT_TRUE(run_js("main", setup));
    const auto run_cases = [this]() -> json {
        json out;
        for (const char* name : {"unchanged", "draw", "whole"}) {
            auto times = run_js("main", fmt::format("return window.__benchCase('{}');", name));
            EXPECT_TRUE(times) << name << ": " << times.error();
            out[name] = times.value_or(json::array({0.0}));
        }
        out["rows"] = run_js("main", "return document.querySelectorAll('#main .game-card').length;").value_or(json(0));
        return out;
    };
    const json mine = run_cases();
    std::printf("own library rows: %d\n", mine["rows"].get<int>());
    ASSERT_EQ(mine["rows"].get<int>(), 60);
    ASSERT_TRUE(run_js("main", "document.querySelector('[data-opponent-deck]').click(); return 0;"));
    const json theirs = run_cases();
    ASSERT_EQ(theirs["rows"].get<int>(), 15);

    auto moves = run_js("main", fmt::format(R"(
        const T = window.__TAVO__;
        const times = [];
        for (let i = 0; i < {}; ++i) {{
          const t = performance.now();
          for (let k = 0; k < {}; ++k) await T.core.invoke('move_card_preview', {{ y: 100 + ((i + k) % 50) }});
          times.push((performance.now() - t) / {});
        }}
        return times;)",
                                            k_rounds, k_batch, k_batch));
    ASSERT_TRUE(moves) << moves.error();

    const auto samples = [](const json& values) { return values.get<std::vector<double>>(); };
    print("renderDeck, 60-card deck (own library), unchanged", samples(mine["unchanged"]));
    print("renderDeck, 60-card deck (own library), a draw", samples(mine["draw"]));
    print("renderDeck, 60-card deck (own library), written whole", samples(mine["whole"]));
    print("renderDeck, 15 opponent cards, unchanged", samples(theirs["unchanged"]));
    print("renderDeck, 15 opponent cards, a draw", samples(theirs["draw"]));
    print("renderDeck, 15 opponent cards, written whole", samples(theirs["whole"]));
    print("move_card_preview round trip", moves->get<std::vector<double>>());
}

}  // namespace
