// SPDX-License-Identifier: MIT
// The draft badges page's inspection (pointer polling, the hovered badge's detail, fading over a
// card's picture) and calibration (handles, limits, saving per viewport), in the real engine.
#include <gtest/gtest.h>

#include "app/shell/page_test_harness.hpp"
#include "app/ui/overlay_fixtures.hpp"
#include "base/files.hpp"

namespace tavo_shell::badges_calibration_page {
namespace {

using nlohmann::json;
using namespace tavo_ui_test;

const char* const k_hostile = "<img src=x onerror=alert(1)>";

class BadgeCalibration : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        json cards = json::array();
        for (int i = 0; i < 15; ++i) {
            json c = suggestion(71000 + i, i == 0 ? k_hostile : "Sample Card " + std::to_string(i + 1), "common", 40.0 - i);
            c["display_index"] = 14 - i;  // the top-ranked card is drawn last
            cards.push_back(std::move(c));
        }
        current = snapshot("draft", draft_view(cards));
        answer("get_snapshot", [this](const json&) -> Answer { return current; });
        answer("sync_badge_geometry", [this](const json&) -> Answer { return geometry; });
        answer("cursor_position", [this](const json&) -> Answer { return cursor; });
        answer("set_badge_calibration", json(nullptr));
    }
    json js(const std::string& body) {
        auto r = run_js("draft-badges", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // One inspection poll at (x, y) screen pixels, with its answer applied.
    json poll(double x, double y) {
        cursor = {{"x", x}, {"y", y}};
        return js(R"(await window.__tavoBadgePollHover();
            const d = document.getElementById('detail');
            const r = d.getBoundingClientRect();
            return { hidden: d.hidden, faded: document.getElementById('badges').classList.contains('badges-inspection-hidden'),
              hovered: [...document.querySelectorAll('#badges .badge')].findIndex((b) => b.classList.contains('hovered')),
              name: d.hidden ? null : d.querySelector('.power-detail-name').textContent,
              left: r.left, top: r.top };)");
    }
    // Drags a handle to a pointer position in page pixels; answers its anchor in percent.
    double drag(const std::string& label, double x, double y) {
        return js("const h = [...document.querySelectorAll('.cal-handle')].find((e) => e.textContent === '" + label + "');"
                  " h.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: 0, clientY: 0 }));"
                  " window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: " + std::to_string(x) +
                  ", clientY: " + std::to_string(y) + " }));"
                  " window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));"
                  " const after = [...document.querySelectorAll('.cal-handle')].find((e) => e.textContent === '" + label + "');"
                  " return parseFloat(after.dataset.kind === 'x' ? after.style.left : after.style.top);")
            .get<double>();
    }

    json current;
    json geometry = {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 450}, {"coordinate_scale", 1.0},
                     {"draft_layout", nullptr}};
    json cursor = {{"x", -10000}, {"y", -10000}};
};

TEST_F(BadgeCalibration, inspection_and_calibration) {
    ASSERT_TRUE(open("draft-badges", "badges.html", 800, 450));
    ASSERT_TRUE(wait_js("draft-badges", "document.querySelectorAll('#badges .badge').length === 15"));

    // On the first badge (column 1 of the five-column grid): its card's detail, right of the pack.
    json first = poll(800 * 0.19, 450 * 0.405);
    EXPECT_EQ(first["hidden"], false);
    EXPECT_EQ(first["hovered"], 0);
    EXPECT_EQ(first["name"], "Sample Card 15");
    EXPECT_EQ(first["left"], 800 * 0.59 + 36);
    EXPECT_GE(first["top"].get<double>(), 8.0);
    // The last badge holds the top card: its name is text in the detail.
    json last = poll(800 * 0.59, 450 * 0.9);
    EXPECT_EQ(last["hovered"], 14);
    EXPECT_EQ(last["name"], k_hostile);
    EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    // No position: the layer stays and the panel closes.
    json none = poll(-10000, -10000);
    EXPECT_EQ(none["hidden"], true);
    EXPECT_EQ(none["faded"], false);
    EXPECT_EQ(none["hovered"], -1);
    // Above a badge, on its card's picture: the layer fades; elsewhere it returns 200 ms later.
    EXPECT_EQ(poll(800 * 0.19, 450 * 0.405 - 40)["faded"], true);
    EXPECT_EQ(poll(700, 20)["faded"], true);
    ASSERT_TRUE(advance_clock("draft-badges", 200));
    EXPECT_EQ(js("return document.getElementById('badges').classList.contains('badges-inspection-hidden');"), false);

    // Calibration: handles for five columns and three rows; drags stop at their limits.
    js("window.__tavoStartBadgeCalibration(); return 0;");
    EXPECT_EQ(js("return [document.body.classList.contains('calibrating'),"
                 " [...document.querySelectorAll('.cal-handle')].map((h) => h.textContent),"
                 " document.querySelectorAll('.cal-guide.col').length, document.querySelectorAll('.cal-guide.row').length,"
                 " getComputedStyle(document.getElementById('calibration')).display];"),
              json::parse(R"([true,["C1","C2","C3","C4","C5","R1","R2","R3"],5,3,"block"])"));
    EXPECT_DOUBLE_EQ(drag("C3", 800 * 0.7, 100), 49.0 - 0.8);
    EXPECT_DOUBLE_EQ(drag("C1", 0, 100), 4.0);
    EXPECT_DOUBLE_EQ(drag("C5", 800, 100), 92.0);
    EXPECT_DOUBLE_EQ(drag("R3", 100, 450), 96.0);
    EXPECT_EQ(js("return parseFloat(document.querySelector('#badges .badge').style.left);"), 4.0);
    // Polls do nothing while calibrating.
    const std::size_t polls = call_count("cursor_position");
    poll(800 * 0.19, 450 * 0.405);
    EXPECT_EQ(call_count("cursor_position"), polls);
    auto png = screenshot_png("draft-badges");
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/badges-calibration.png", *png));

    // A refused storage write keeps calibrating and tells the backend nothing.
    const std::string key = "tavo.badge-layout.v6.deck-right.800x450@1";
    js("window.__setItem = Storage.prototype.setItem; Storage.prototype.setItem = () => { throw new Error('full'); };"
       " document.getElementById('calibration-save').click(); Storage.prototype.setItem = window.__setItem; return 0;");
    EXPECT_EQ(js("return document.body.classList.contains('calibrating');"), true);
    EXPECT_EQ(call_count("set_badge_calibration"), 0u);
    // Save stores the anchors for this view and ends calibration.
    js("document.getElementById('calibration-save').click(); return 0;");
    ASSERT_TRUE(wait_calls("set_badge_calibration", 1));
    EXPECT_EQ(calls("set_badge_calibration")[0].args, (json{{"enabled", false}}));
    EXPECT_EQ(js("return [JSON.parse(localStorage.getItem('" + key + "')), document.body.classList.contains('calibrating'),"
                 " document.querySelectorAll('.cal-handle').length, parseFloat(document.querySelector('#badges .badge').style.left)];"),
              json::parse(R"([{"columns":5,"xSlots":[4,29,48.2,49,92],"ySlots":[40.5,65.5,96]},false,0,4])"));
    // The backend's stop hook ends a calibration without a notice; Cancel keeps the stored anchors.
    js("window.__tavoStartBadgeCalibration(); window.__tavoStopBadgeCalibration(); return 0;");
    EXPECT_EQ(call_count("set_badge_calibration"), 1u);
    js("window.__tavoStartBadgeCalibration(); return 0;");
    drag("C2", 800 * 0.3, 100);
    js("document.getElementById('calibration-cancel').click(); return 0;");
    ASSERT_TRUE(wait_calls("set_badge_calibration", 2));
    EXPECT_EQ(js("return JSON.parse(localStorage.getItem('" + key + "')).xSlots;"),
              json::parse("[4,29,48.2,49,92]"));
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell::badges_calibration_page
