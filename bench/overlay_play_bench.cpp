// The overlay in a game, in the real web engine (run under Xvfb): the page "index.html" in
// "main" (240 x 680) in deck mode.
//  - renderDeck of a 60-card deck view with 15 opponent cards, run by a gameplay record (the
//    handler re-renders the deck view), own library and opponent view; a sample is the mean of
//    a batch of 10, since the page's clock counts whole milliseconds;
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

void print(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%s: median %.3f ms, p90 %.3f ms, worst %.3f ms (%zu batches of %d)\n", what,
                samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back(), samples.size(),
                k_batch);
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

    // The page's gameplay handler re-renders the deck view.
    const std::string render = fmt::format(R"(
        const T = window.__TAVO__;
        const main = document.getElementById('main');
        let seq = 2;
        const record = () => JSON.stringify({{ in_game: true, state: 'game', game_epoch: 1, event_seq: seq++,
                                              tracking_error: null }});
        // The page's gameplay listener: the id whose delivery replaces the deck view's markup.
        let id = 0;
        for (let k = 1; k <= 40 && !id; ++k) {{
          main.firstElementChild.dataset.mark = 'old';
          T.__event('gameplay-update', [k], record());
          if (!main.firstElementChild.dataset.mark) id = k;
        }}
        if (!id) throw new Error('no gameplay listener');
        const times = [];
        for (let i = 0; i < {}; ++i) {{
          const records = [];
          for (let k = 0; k < {}; ++k) records.push(record());
          const t = performance.now();
          for (const r of records) T.__event('gameplay-update', [id], r);
          times.push((performance.now() - t) / records.length);
        }}
        return [times, document.querySelectorAll('#main .game-card').length];)",
                                           k_rounds, k_batch);
    auto mine = run_js("main", render);
    ASSERT_TRUE(mine) << mine.error();
    std::printf("own library rows: %d\n", (*mine)[1].get<int>());
    ASSERT_EQ((*mine)[1].get<int>(), 60);
    ASSERT_TRUE(run_js("main", "document.querySelector('[data-opponent-deck]').click(); return 0;"));
    auto theirs = run_js("main", render);
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_EQ((*theirs)[1].get<int>(), 15);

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

    print("renderDeck, 60-card deck (own library)", (*mine)[0].get<std::vector<double>>());
    print("renderDeck, 15 opponent cards", (*theirs)[0].get<std::vector<double>>());
    print("move_card_preview round trip", moves->get<std::vector<double>>());
}

}  // namespace
