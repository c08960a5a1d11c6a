// SPDX-License-Identifier: MIT
// The draft badges page (badges.html) in the real engine under the real permission sets: layout
// modes, stored and default anchor grids, placements, polling without event subscriptions, and
// drawing only with a geometry or during calibration.
#include <gtest/gtest.h>

#include "app/shell/page_test_harness.hpp"
#include "app/ui/overlay_fixtures.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;
using namespace tavo_ui_test;

class BadgesPage : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        answer("get_snapshot", [this](const json&) -> Answer { return current; });
        answer("sync_badge_geometry", [this](const json&) -> Answer { return geometry; });
        answer("set_badge_calibration", json(nullptr));
    }
    json js(const std::string& body) {
        auto r = run_js("draft-badges", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // Both polls once (500 ms), with the answers settled.
    void tick() {
        ASSERT_TRUE(advance_clock("draft-badges", 500));
        for (int i = 0; i < 3; ++i) js("await Promise.resolve(); return 0;");
    }
    json placed() {
        return js("return [...document.querySelectorAll('#badges .badge')].map((b) =>"
                  " [parseFloat(b.style.left), parseFloat(b.style.top)]);");
    }

    json current;
    json geometry = {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 450}, {"coordinate_scale", 1.0},
                     {"draft_layout", nullptr}};
};

json badge_pack(int count, const std::string& first_name = "Sample Card 1") {
    json cards = json::array();
    for (int i = 0; i < count; ++i) {
        json c = suggestion(70000 + i, i == 0 ? first_name : "Sample Card " + std::to_string(i + 1), "common", 40.0 - i);
        // Ranked order differs from the game's drawing order.
        c["display_index"] = count - 1 - i;
        cards.push_back(std::move(c));
    }
    return cards;
}

TEST_F(BadgesPage, lays_badges_over_the_draft_grid) {
    current = snapshot("draft", draft_view(badge_pack(15, "<img src=x onerror=alert(1)>")));
    ASSERT_TRUE(open("draft-badges", "badges.html", 800, 450));
    ASSERT_TRUE(wait_calls("sync_badge_geometry", 1));
    ASSERT_TRUE(wait_js("draft-badges", "document.querySelectorAll('#badges .badge').length === 15"));

    // "auto" with no known draft layout: the five-column grid.
    json five = placed();
    EXPECT_EQ(five[0], json::array({19.0, 40.5}));
    EXPECT_EQ(five[4], json::array({59.0, 40.5}));
    EXPECT_EQ(five[5], json::array({19.0, 65.5}));
    EXPECT_EQ(five[14], json::array({59.0, 90.0}));
    // Display order: the last ranked card is drawn first by the game.
    EXPECT_EQ(js("return document.querySelector('#badges .badge').getAttribute('aria-label');"),
              "Sample Card 15 \u00b7 Tavo Power 26 \u00b7 Observed GIH win rate 56.1%");
    EXPECT_EQ(js("return [document.querySelectorAll('[onerror], img[src=\"x\"]').length,"
                 " document.querySelector('#badges .badge:last-child').getAttribute('aria-label').startsWith('<img')];"),
              json::array({0, true}));

    // "deck-below": cards 1 to 8 on the first row, 9 to 15 on columns 1 to 7 of the second.
    EXPECT_EQ(js("return window.__tavoSetBadgeLayoutMode('deck-below');"), "deck-below");
    json below = placed();
    const std::vector<double> xs = {20.6, 29.0, 37.3, 45.6, 54.0, 62.2, 70.6, 78.9};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(below[i], json::array({xs[i % 8], i < 8 ? 33.8 : 52.4})) << i;
    }
    EXPECT_EQ(js("return localStorage.getItem('tavo.badge-layout-mode');"), "deck-below");

    // Stored layouts: a valid one is used; 7 anchors, an anchor of 3 or 97, or equal anchors are not.
    json stored = js(R"(const key = 'tavo.badge-layout.v6.deck-below.' + innerWidth + 'x' + innerHeight + '@' +
          devicePixelRatio;
        const good = [10, 20, 30, 40, 50, 60, 70, 80];
        const cases = [[good, [30, 60]], [good.slice(0, 7), [30, 60]], [[3, ...good.slice(1)], [30, 60]],
          [[...good.slice(0, 7), 97], [30, 60]], [[10, 10, 30, 40, 50, 60, 70, 80], [30, 60]],
          [good.map(String), ['30', '60']]];
        return cases.map(([xSlots, ySlots]) => {
          localStorage.setItem(key, JSON.stringify({ columns: 8, xSlots, ySlots }));
          window.__tavoSetBadgeLayoutMode('deck-below');
          const b = document.querySelector('#badges .badge');
          return [parseFloat(b.style.left), parseFloat(b.style.top)];
        });)");
    EXPECT_EQ(stored, json::parse("[[10,30],[20.6,33.8],[20.6,33.8],[20.6,33.8],[20.6,33.8],[10,30]]"));
    js("localStorage.clear(); return 0;");

    // A pending pack draws nothing.
    json pending = draft_view(badge_pack(15));
    pending["pack_pending"] = true;
    current = snapshot("draft", pending);
    tick();
    EXPECT_EQ(placed().size(), 0u);

    // Events are refused to this window; the poll still follows a new draft.
    EXPECT_EQ(js("return await window.__TAVO__.event.listen('draft-update', () => {}).then(() => 'granted',"
                 " () => 'refused');"),
              "refused");
    emit("draft-update", draft_view(badge_pack(4)));
    EXPECT_EQ(placed().size(), 0u);
    current = snapshot("draft", draft_view(badge_pack(4), "Pack 1 Pick 2"));
    tick();
    EXPECT_EQ(placed().size(), 4u);

    // Cards the game draws at the same place go by rarity, then by id; a card without a place
    // comes last.
    json ties = badge_pack(4);
    ties[0]["display_index"] = nullptr;
    ties[0]["rarity"] = "mythic";
    ties[1]["display_index"] = 0;
    ties[1]["arena_id"] = 70009;
    ties[2]["display_index"] = 0;
    ties[2]["arena_id"] = 70020;
    ties[2]["rarity"] = "rare";
    ties[3]["display_index"] = 0;
    current = snapshot("draft", draft_view(ties, "Pack 1 Pick 3"));
    tick();
    EXPECT_EQ(js("return [...document.querySelectorAll('#badges .badge')].map((b) => b.getAttribute('aria-label').split(' \u00b7 ')[0]);"),
              json::array({"Sample Card 3", "Sample Card 4", "Sample Card 2", "Sample Card 1"}));

    // Another activity clears the badges and stops geometry requests.
    current = snapshot("deck");
    tick();
    EXPECT_EQ(placed().size(), 0u);
    const std::size_t probes = call_count("sync_badge_geometry");
    tick();
    EXPECT_EQ(call_count("sync_badge_geometry"), probes);

    // Without a geometry nothing is drawn until a calibration starts.
    geometry = nullptr;
    current = snapshot("draft", draft_view(badge_pack(6), "Pack 1 Pick 3"));
    tick();
    tick();
    EXPECT_EQ(placed().size(), 0u);
    js("window.__tavoStartBadgeCalibration(); return 0;");
    EXPECT_EQ(placed().size(), 6u);
    EXPECT_EQ(js("return document.body.classList.contains('calibrating');"), true);
    tick();
    EXPECT_EQ(placed().size(), 6u);
    auto png = screenshot_png("draft-badges");
    ASSERT_TRUE(png) << png.error();
    auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/badges.png", *png);
    EXPECT_TRUE(written) << written.error();
    js("window.__tavoStopBadgeCalibration(); return 0;");
    EXPECT_EQ(placed().size(), 0u);
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell
