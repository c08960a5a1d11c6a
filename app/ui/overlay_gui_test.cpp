// SPDX-License-Identifier: MIT
// The overlay page (index.html) in the real engine: mode machine, events and the snapshot merge,
// the draft ranking view with its popup, the deck-build summary and the deck statistics panel.
// Each test loads the page once and runs many checks in it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/shell/bridge_message.hpp"
#include "app/shell/page_test_harness.hpp"
#include "app/ui/overlay_fixtures.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;
using namespace tavo_ui_test;

// Markup used as a card name, a picked name and part of a path. If the page inserted it as HTML,
// an img element with src "x" and an onerror attribute would appear, which is what
// expect_no_injection looks for. It holds no quote and no backslash, so it can also stand
// unescaped inside a JSON text.
const char* const k_hostile = "<img src=x onerror=alert(1)>";

// The tests drive the page in two ways: they change `current` and call pull(), which makes the
// page fetch that snapshot, or they push one event with send_event(). Both end in settle(), so a
// check that follows reads the page after the change. The window commands are answered with null
// and counted, and the tests compare those counts before and after a step.
class OverlayPage : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        // The answer is read when the page asks, not when it is registered, so a test needs only
        // to assign `current` before the next poll. These answers are in place before a test opens
        // its page, because a page asks for a snapshot as soon as it loads.
        answer("get_snapshot", [this](const json&) -> Answer {
            if (before_answer) {
                // The hook is moved out and cleared before it runs, so it acts on one request only
                // and a request made while it runs does not start it again. The explicit null
                // matters because a moved-from std::function has no specified content. It runs
                // before the snapshot is returned, so an event it emits comes after the page's
                // request but before its answer.
                auto hook = std::move(before_answer);
                before_answer = nullptr;
                hook();
            }
            return current;
        });
        for (const char* command : {"set_draft_detail", "set_overlay_compact", "set_overlay_hidden",
                                    "set_badge_calibration", "fit_overlay_height"}) {
            answer(command, json(nullptr));
        }
    }

    // A script that fails is recorded as a test failure and gives null, so the test goes on and
    // the checks that follow still run. Callers that convert the result with get<>() need a script
    // that returns that type.
    json js(const std::string& body) {
        auto r = run_js("main", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // Lets answers and events already sent reach the page.
    void settle() {
        // Each round runs a script that waits for a promise, which gives the page's own pending
        // promise steps a turn before the script returns. Several rounds are needed because
        // handling one answer can queue further steps.
        for (int i = 0; i < 3; ++i) js("await Promise.resolve(); return 0;");
    }
    // One poll of the page, answered with `current`.
    void pull() {
        // The count is taken before the poll is triggered, so the wait cannot be met by an earlier
        // request. A failed ASSERT here leaves only this helper; the calling test continues with
        // the page as it was.
        const std::size_t n = call_count("get_snapshot");
        js("window.__tavoSync(); return 0;");
        ASSERT_TRUE(wait_calls("get_snapshot", n + 1));
        settle();
    }
    void send_event(const std::string& name, json payload) {
        emit(name, std::move(payload));
        settle();
    }
    void save_screenshot(const std::string& file) {
        // Images are decoded first, and a failed decode is swallowed so that a broken image does
        // not reject the whole wait. The two nested animation frames let the browser lay out and
        // paint the current state before the picture is taken.
        js(R"(const images = [...document.images];
              await Promise.all(images.map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return 0;)");
        auto png = screenshot_png("main");
        ASSERT_TRUE(png) << png.error();
        // The picture is written for a person to look at. Nothing compares it, so a changed look
        // fails no test; only a failed capture or a failed write does.
        auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/" + file, *png);
        EXPECT_TRUE(written) << written.error();
    }
    // textContent also includes the text of hidden elements, so finding a string here shows that
    // it was rendered, not that it is visible.
    std::string main_text() { return js("return document.getElementById('main').textContent;").get<std::string>(); }
    // No element the page made carries the injected handler or the injected image.
    void expect_no_injection() {
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    }

    json current = snapshot("idle");
    // Runs once, inside the next get_snapshot request, and is then empty again. It lets a test
    // place an event between the page's request and the answer to it.
    std::function<void()> before_answer;
};

// The last number falls by 3 per card, so the cards come in ranking order: pack(3) gives 45, 42
// and 39. Card i has the id 90000 + i and the name "Sample Card " with i + 1, so the first card,
// the one the page shows as its hero, is "Sample Card 1". A count of 0 gives an empty array.
json pack(int count) {
    json cards = json::array();
    for (int i = 0; i < count; ++i) {
        json c = suggestion(90000 + i, "Sample Card " + std::to_string(i + 1), i == 0 ? "mythic" : "common",
                            45.0 - i * 3);
        c["review"] = "Review of card " + std::to_string(i + 1);
        c["display_index"] = i;
        cards.push_back(std::move(c));
    }
    return cards;
}

// The steps build on each other: the page keeps its mode, its views and its last gameplay record
// from one block to the next, so moving a block changes what the later ones start from.
TEST_F(OverlayPage, shell_follows_events_and_snapshots) {
    int versions = 0;
    // The first page to ask gets a version with a commit count and hash, and each later request
    // gets the form with the hash in parentheses. The second page opened at the end of the test
    // relies on this, so an additional request in between does no harm, but the first must come
    // from "main".
    answer("get_version", [&versions](const json&) -> Answer {
        return json(versions++ == 0 ? "0.6.13-4-gabcdef0" : "v0.6.13 (gabcdef0123)");
    });
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_calls("get_snapshot", 1));
    settle();
    // From "0.6.13-4-gabcdef0" the chip shows the release with a leading "v" and the hash without
    // its "g", while the full string stays in the chip's title.
    EXPECT_EQ(js("return [document.title, document.querySelector('#ver-chip').textContent,"
                 " document.querySelector('#ver-chip').title, document.getElementById('app').className,"
                 " document.getElementById('mode-label').textContent];"),
              json::array({"Tavo", "v0.6.13 \u00b7 abcdef0", "0.6.13-4-gabcdef0", "idle-mode", "Waiting"}));
    EXPECT_NE(main_text().find("Waiting for MTG Arena"), std::string::npos);

    // Entering a draft from idle opens full detail.
    current = snapshot("draft", draft_view(pack(3)), nullptr, nullptr);
    pull();
    // This is an ASSERT because the next line reads element 0 of the recorded calls, which must
    // not happen when there are none.
    ASSERT_EQ(call_count("set_draft_detail"), 1u);
    EXPECT_EQ(calls("set_draft_detail")[0].args, (json{{"open", true}}));
    EXPECT_EQ(js("return [document.getElementById('app').className, document.getElementById('mode-label').textContent,"
                 " document.getElementById('badge-layout-mode').hidden, document.getElementById('hide-overlay').hidden];"),
              json::array({"draft-mode", "Draft assistant", false, false}));

    // The same snapshot again: no DOM write, no window command.
    js("document.getElementById('main').firstElementChild.dataset.mark = 'kept'; return 0;");
    pull();

    // The mark was set from the script and is no part of the page's own markup. Had the page
    // rebuilt its content for the equal snapshot, the first element would be a new one without it,
    // and the result would be null.
    EXPECT_EQ(js("const f = document.getElementById('main').firstElementChild; return f && f.dataset.mark || null;"),
              "kept");
    EXPECT_EQ(call_count("set_draft_detail"), 1u);

    // A snapshot requested before an "activity-update" is dropped whole; the next one is applied.
    current = snapshot("draft-summary", nullptr, deck_summary(json::array({build_option("UB", json::array())}), 80, 2));
    // The event arrives while the page waits for its snapshot, so that snapshot is older than what
    // the page already knows. The first pull must therefore leave draft mode in place. The hook is
    // spent by then, and the second pull brings the same summary and is applied.
    before_answer = [this] { emit("activity-update", "draft"); };
    pull();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "draft-mode");
    pull();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "summary-mode");
    EXPECT_NE(main_text().find("Recommended deck builds"), std::string::npos);

    // A live game owns the overlay: a draft update changes nothing, a summary update only pulls.
    json deck_snap = snapshot("deck");
    deck_snap["deck"] = {{"deck_name", "Sample deck"}};
    current = deck_snap;
    send_event("deck-update", {{"deck_name", "Sample deck"}});
    EXPECT_EQ(js("return document.getElementById('app').className;"), "deck-mode");
    // The whole markup is saved and compared after the draft update, so a change anywhere in the
    // main panel counts, not just a change of mode.
    const std::string deck_markup = js("return document.getElementById('main').innerHTML;").get<std::string>();
    send_event("draft-update", draft_view(pack(2), "Pack 2 Pick 1"));
    EXPECT_EQ(js("return [document.getElementById('app').className, document.getElementById('main').innerHTML];"),
              json::array({"deck-mode", deck_markup}));
    // Counted before the event, because the check is that a summary update causes a new request.
    // `current` still holds the deck, so the answer to that request keeps deck mode.
    const std::size_t pulls = call_count("get_snapshot");
    send_event("draft-summary-update", deck_summary(json::array(), 70, 2));
    ASSERT_TRUE(wait_calls("get_snapshot", pulls + 1));
    settle();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "deck-mode");

    // A draft status error shows as text and clears the view and the summary.
    current = snapshot("idle");
    // `current` was set to idle before this event, so a request made during the next steps cannot
    // bring the deck back. The draft view is then sent while the page is idle, and the switch to
    // draft activity has to show it without another update.
    send_event("activity-update", "idle");
    send_event("draft-update", draft_view(pack(3)));
    send_event("activity-update", "draft");
    EXPECT_NE(main_text().find("Sample Card 1"), std::string::npos);
    send_event("draft-status-update", {{"detected", true}, {"error", "<b>x</b>"}});
    // If the error were inserted as HTML, there would be a second b element and the tags would be
    // gone from the text. The single b is the heading, and the tags appear literally.
    EXPECT_EQ(js("const m = document.getElementById('main');"
                 " return [[...m.querySelectorAll('b')].map((b) => b.textContent), m.textContent];"),
              json::array({json::array({"Draft detected"}), "Draft detected<b>x</b>"}));
    send_event("activity-update", "draft-summary");
    EXPECT_EQ(js("const a = document.querySelector('#main [role=alert]'); return [a && a.textContent,"
                 " document.querySelectorAll('#main .build-option').length];"),
              json::array({"<b>x</b>", 0}));

    // A window command the running program does not know yet fails quietly.
    reject("reset_overlay_position", "Command reset_overlay_position not found");
    // The text is compared before and after the refused command, so a message about the failure
    // anywhere in the main panel would be noticed.
    const std::string before_reset = main_text();
    js("document.getElementById('reset-position').click(); return 0;");
    ASSERT_TRUE(wait_calls("reset_overlay_position", 1));
    settle();
    EXPECT_EQ(main_text(), before_reset);

    // After a pointer release the body has the focus.
    EXPECT_EQ(js("const b = document.getElementById('collapse'); b.focus(); const before = document.activeElement === b;"
                 " window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));"
                 " return [before, document.activeElement === document.body];"),
              json::array({true, true}));

    // The collapse toggle in draft mode: collapse, then expand restores full detail.
    send_event("activity-update", "draft");
    // Both clicks happen in one script, so the second one meets the page before the answer to the
    // first is handled. Collapsing sends one compact command, and expanding in draft mode sends
    // one detail command instead of a compact command with false. That is why each count rises by
    // exactly one.
    const std::size_t compact_calls = call_count("set_overlay_compact");
    const std::size_t detail_calls = call_count("set_draft_detail");
    js("document.getElementById('collapse').click(); document.getElementById('collapse').click(); return 0;");
    settle();
    ASSERT_EQ(call_count("set_overlay_compact"), compact_calls + 1);
    EXPECT_EQ(calls("set_overlay_compact").back().args, (json{{"compact", true}}));
    ASSERT_EQ(call_count("set_draft_detail"), detail_calls + 1);
    EXPECT_EQ(calls("set_draft_detail").back().args, (json{{"open", true}}));

    // Gameplay records: an older one neither ends the live-game hold nor shows its summary; a
    // current ended game does; a snapshot without activity takes its mode from what it holds.
    json game = snapshot("deck");
    game["deck"] = {{"deck_name", "Sample deck"}};
    // The epoch and the sequence number order the records. This one is epoch 5, sequence 10. The
    // next snapshot has the same epoch with sequence 4, so it is older and the deck stays, even
    // though it says the game is over.
    game["gameplay"] = {{"in_game", true}, {"state", "game"}, {"game_epoch", 5}, {"event_seq", 10},
                        {"tracking_error", nullptr}};
    current = game;
    pull();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "deck-mode");
    json ended = snapshot("draft-summary", nullptr, deck_summary(json::array({build_option("UB", json::array())}), 80, 2));
    ended["gameplay"] = {{"in_game", false}, {"state", "post_game"}, {"game_epoch", 5}, {"event_seq", 4},
                         {"tracking_error", "stale"}};
    current = ended;
    pull();
    EXPECT_EQ(js("const t = document.querySelector('#main .hud-title b');"
                 " return [document.getElementById('app').className, t && t.textContent];"),
              json::array({"deck-mode", "Sample deck"}));
    // Sequence 11 is past the 10 already seen, and the tracking error is gone, so the same ended
    // game now counts as current and releases the overlay to the summary.
    ended["gameplay"]["event_seq"] = 11;
    ended["gameplay"]["tracking_error"] = nullptr;
    current = ended;
    pull();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "summary-mode");
    json bare = snapshot("draft", draft_view(pack(2)));
    // Without the activity field the page has only the content to go by. The draft view in it is
    // enough to move the page from summary mode to draft mode.
    bare.erase("activity");
    current = bare;
    pull();
    EXPECT_EQ(js("return document.getElementById('app').className;"), "draft-mode");

    // A version with a build hash in parentheses shows whole, then the first seven digits.
    ASSERT_TRUE(open("second", "index.html", 240, 680));
    // This page makes a later get_version request than "main" and so gets the other form. The chip
    // is empty until the answer comes, so the test waits for text instead of reading it at once.
    ASSERT_TRUE(wait_js("second", "document.querySelector('#ver-chip').textContent !== ''"));
    EXPECT_EQ(run_js("second", "return document.querySelector('#ver-chip').textContent;").value_or(json()),
              "v0.6.13 (gabcdef0123) \u00b7 abcdef0");
    EXPECT_EQ(network_connections(), 0);
}

// The first part loads a single snapshot with many special values and reads them all from one
// rendering. After that each block sends a new event to the same page. Seven cards make one hero
// and six ranked rows, of which five show until the list is expanded.
TEST_F(OverlayPage, draft_ranking_view) {
    json cards = pack(7);
    cards[0]["name"] = k_hostile;
    cards[0]["mechanics"] = json::array({"flying", "ward"});
    // 0.04 is shown as "+0.0" and still has the class "up", so the class follows the value and not
    // the rounded text. The next card's -1.26 becomes "-1.3" with the class "down".
    cards[1]["fit_delta"] = 0.04;
    cards[2]["fit_delta"] = -1.26;
    cards[3]["review"] = "";
    // A remote image address in a row. The page must fall back to the "?" face for it, and the
    // test ends by expecting that no network connection was made.
    cards[4]["image"] = "https://cards.scryfall.io/large/front/sample.jpg";
    json view = draft_view(cards);
    // The page shows the last 16 characters of this 64-character revision. The front is filled
    // with one letter, so a single search for "aaaa" tells whether any of the dropped part is
    // shown.
    view["source_revision"] = std::string(48, 'a') + "0123456789abcdef";
    // The shares add up to 114, and the page prints each one as given. W has the largest share but
    // only 1.5 cards, and it is noted as a small sample. U and R are equal in every number, so the
    // tie is settled by order: the first is the strong lane and the second the pivot.
    view["color_power"] = json::array({
        {{"color", "W"}, {"total_power", 30.0}, {"average_power", 20.0}, {"card_count", 1.5}, {"share_pct", 30.0}},
        {{"color", "U"}, {"total_power", 48.0}, {"average_power", 24.0}, {"card_count", 2.0}, {"share_pct", 24.0}},
        {{"color", "R"}, {"total_power", 48.0}, {"average_power", 24.0}, {"card_count", 2.0}, {"share_pct", 24.0}},
        {{"color", "G"}, {"total_power", 32.0}, {"average_power", 10.7}, {"card_count", 3.0}, {"share_pct", 16.0}},
        // A full draft's totals pass 1000.
        {{"color", "B"}, {"total_power", 1237.32}, {"average_power", 41.2}, {"card_count", 30.0}, {"share_pct", 20.0}},
    });
    view["last_pick"] = {{"picked_name", k_hostile}, {"rank", 2}, {"recommended_name", "x"}, {"note", "Close call."}};
    current = snapshot("draft", view, nullptr, stats_view("drafted_pool"));
    answer("get_version", json("v0.6.13"));
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.draft-hero') !== null"));

    // A row's image that cannot load gives way to the "?" face of a row without one.
    ASSERT_TRUE(wait_js("main", "!!document.querySelector('.draft-row:nth-of-type(4) .thumb-face, .ranking .draft-row .thumb-face')"));
    EXPECT_EQ(js("return [...document.querySelectorAll('.draft-row')].map((r) => r.querySelector('.thumb-face, .thumb').textContent);"),
              json::array({"?", "?", "?", "?", "?"}));
    // All values are collected by one script, so they describe the same state of the page and a
    // later failure can be read against the others. The rows start at rank 2 because the hero is
    // rank 1.
    json facts = js(R"(const m = document.getElementById('main');
        const rows = [...m.querySelectorAll('.draft-row')];
        return {
          hero: m.querySelector('.draft-hero .card-name').textContent,
          rows: rows.length,
          ranks: rows.map((r) => r.querySelector('.rank').textContent),
          explained: rows.map((r) => r.nextElementSibling && r.nextElementSibling.classList.contains('row-explain')),
          toggle: m.querySelector('[data-draft-ranking]').textContent,
          head: m.querySelector('.ranking .section-head small').textContent,
          fits: [...m.querySelectorAll('.fit')].map((f) => [f.className, f.textContent]),
          lanes: [...m.querySelectorAll('[data-color-power-lane] .cp-note')].map((n) => n.textContent),
          pivot: [...m.querySelectorAll('.cp-note.pivot')].length,
          provenance: m.querySelector('.provenance').textContent,
          stats: m.querySelectorAll('[data-deck-stats]').length,
          mechanics: m.querySelector('.mechanics').textContent,
          last: m.querySelector('.last-pick').textContent,
        };)");
    EXPECT_EQ(facts["hero"], k_hostile);
    EXPECT_EQ(facts["rows"], 5);
    EXPECT_EQ(facts["ranks"], json::array({"2", "3", "4", "5", "6"}));
    EXPECT_EQ(facts["explained"], json::array({true, true, false, false, false}));
    EXPECT_EQ(facts["toggle"], "Show all 7 cards");
    // The head counts the hero, so five visible rows read as "top 6", while the toggle names the
    // full seven cards.
    EXPECT_EQ(facts["head"], "top 6 of 7");
    EXPECT_EQ(facts["fits"], json::parse(R"([["fit up","+0.0"],["fit down","-1.3"]])"));
    EXPECT_EQ(facts["lanes"], json::array({"30% \u00b7 small sample", "24% \u00b7 strong lane",
                                           "24% \u00b7 pivot watch", "16% \u00b7 contested", "20% \u00b7 steady"}));
    EXPECT_EQ(facts["pivot"], 1);
    EXPECT_NE(facts["provenance"].get<std::string>().find("source revision 0123456789abcdef \u00b7"), std::string::npos);
    // Searching for the start of the long revision makes sure it was shortened, which the check
    // for its end alone would not show.
    EXPECT_EQ(facts["provenance"].get<std::string>().find("aaaa"), std::string::npos);
    EXPECT_EQ(facts["stats"], 1);
    EXPECT_EQ(facts["mechanics"], "FLYING \u00b7 WARD");
    EXPECT_EQ(facts["last"], std::string("Last pick \u00b7 #2 ") + k_hostile + " \u2014 Close call.");
    expect_no_injection();
    save_screenshot("overlay-draft.png");

    // Every total, four digits too, is whole inside its column and ends before its note begins.
    EXPECT_EQ(js(R"(return [...document.querySelectorAll('[data-color-power-lane]')].map((lane) => {
          const total = lane.querySelector('.cp-total');
          const note = lane.querySelector('.cp-note').getBoundingClientRect();
          return [total.textContent, total.scrollWidth <= total.clientWidth,
            total.getBoundingClientRect().right <= note.left];
        });)"),
              json::parse(R"([["30.0", true, true], ["48.0", true, true], ["48.0", true, true], ["32.0", true, true],
                              ["1237.3", true, true]])"));

    // The full list: six rows, a head counting the cards, still only ranks 2 and 3 explained.
    js("document.querySelector('[data-draft-ranking]').click(); return 0;");
    // A script click runs its handlers before it returns, so the expanded list can be read without
    // settle().
    EXPECT_EQ(js(R"(const rows = [...document.querySelectorAll('.draft-row')];
        return [rows.length, document.querySelector('.ranking .section-head small').textContent,
          document.querySelector('[data-draft-ranking]').textContent,
          document.querySelectorAll('.row-explain').length];)"),
              json::array({6, "7 cards", "Show top choices only", 2}));

    // The popup opened near the right edge sits left of the pointer inside 6 px margins.
    json popup = js(R"(const badge = document.querySelector('.draft-row .power-badge[data-power-id]');
        badge.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, clientX: 228, clientY: 640 }));
        const p = document.getElementById('power-detail');
        const r = p.getBoundingClientRect();
        return { shown: !p.hidden, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
                 width: innerWidth, height: innerHeight, head: p.querySelector('.popup-head').textContent };)");
    // The pointer was placed 12 px from the right edge of a 240 px window and near its bottom, so
    // the popup has to be moved on both axes. The badge is the first one among the rows, hence
    // card 2: card 1 is the hero.
    EXPECT_EQ(popup["shown"], true);
    EXPECT_EQ(popup["head"], "Sample Card 2");
    EXPECT_GE(popup["left"].get<double>(), 6.0);
    // The half pixel allows for fractional layout positions. The right and bottom limits have it,
    // because those edges depend on the measured size of the popup.
    EXPECT_LE(popup["right"].get<double>(), popup["width"].get<double>() - 6.0 + 0.5);
    // Too wide to fit right of the pointer: placed from the left margin, its left side left of the pointer.
    EXPECT_LT(popup["left"].get<double>(), 228.0 - 12.0);
    EXPECT_GE(popup["top"].get<double>(), 6.0);
    EXPECT_LE(popup["bottom"].get<double>(), popup["height"].get<double>() - 6.0 + 0.5);
    // relatedTarget names the element the pointer moves to. The body lies outside the badge, so
    // this counts as leaving it and the popup must hide.
    js("document.querySelector('.draft-row .power-badge').dispatchEvent(new PointerEvent('pointerout',"
       " { bubbles: true, relatedTarget: document.body })); return 0;");
    EXPECT_EQ(js("return document.getElementById('power-detail').hidden;"), true);

    // One card: the hero, "top 1 of 1", no rows, no toggle.
    send_event("draft-update", draft_view(json::array({cards[0]}), "Pack 1 Pick 4"));
    EXPECT_EQ(js(R"(const m = document.getElementById('main');
        return [m.querySelectorAll('.draft-hero').length, m.querySelector('.ranking .section-head small').textContent,
          m.querySelectorAll('.draft-row').length, m.querySelectorAll('[data-draft-ranking]').length];)"),
              json::array({1, "top 1 of 1", 0, 0}));

    // A pending pack: the loading state, no hero, rows or provenance; colour power and builds stay.
    json pending = draft_view(pack(7), "Pack 1 Pick 4");
    // The view still carries its seven cards, so the page must go by this flag and not by an empty
    // pack. The cards in it must not be offered as choices.
    pending["pack_pending"] = true;
    send_event("draft-update", pending);
    EXPECT_EQ(js(R"(const m = document.getElementById('main');
        return [m.querySelector('.empty b').textContent, m.querySelectorAll('.draft-hero, .draft-row, .provenance').length,
          m.querySelectorAll('[data-color-power]').length, m.querySelectorAll('[data-potential-build]').length];)"),
              json::array({"Loading the next pack", 0, 1, 1}));

    // The potential builds open and close with their toggle; a new pick closes them. Of three
    // lanes the first two show.
    json lanes = draft_view(pack(7), "Pack 1 Pick 5");
    // The pick label differs from the one before and the one after. The label marks a new pick,
    // and the last step of this block uses that: "Pack 1 Pick 6" must close the lanes opened under
    // "Pack 1 Pick 5".
    lanes["potential_builds"] = json::array({potential_build("UB"), potential_build("UR"), potential_build("BG")});
    send_event("draft-update", lanes);
    js("document.querySelector('[data-potential-build]').click(); return 0;");
    EXPECT_NE(main_text().find("Still need: creatures 2 \u00b7 removal 1"), std::string::npos);
    EXPECT_EQ(js("return [...document.querySelectorAll('.potential-lane > div:first-child b')].map((b) => b.textContent);"),
              json::array({"UB", "UR"}));
    send_event("draft-update", draft_view(pack(7), "Pack 1 Pick 6"));
    EXPECT_EQ(main_text().find("Still need"), std::string::npos);

    // A "deck-stats" null hides the panel although the view carries pool statistics.
    send_event("deck-stats", nullptr);
    EXPECT_EQ(js("return document.querySelectorAll('#main [data-deck-stats]').length;"), 0);

    // The compact strip and back.
    const std::size_t detail_calls = call_count("set_draft_detail");
    // The count was taken first, so the check sees just the command this click causes. Leaving the
    // detail view reports "open": false, the counterpart of the command sent when a draft begins.
    js("document.querySelector('.collapse-detail').click(); return 0;");
    settle();
    EXPECT_EQ(js("return [document.querySelectorAll('.draft-strip').length, document.querySelector('.draft-strip b').textContent];"),
              json::array({1, "Sample Card 1"}));
    ASSERT_EQ(call_count("set_draft_detail"), detail_calls + 1);
    EXPECT_EQ(calls("set_draft_detail").back().args, (json{{"open", false}}));
    expect_no_injection();
    EXPECT_EQ(network_connections(), 0);
}

TEST_F(OverlayPage, summary_and_deck_statistics) {
    // The cards are deliberately not in display order. In a build they are expected by mana value,
    // then by the higher score, then by name: Island 0, Drake with 44, the two cards with 30,
    // where "<" comes before "S", and last Giant with 2.5.
    json cards = json::array({draft_deck_card("Sample Bolt", 2, 30), draft_deck_card(k_hostile, 2, 30),
                              draft_deck_card("Sample Drake", 2, 44), draft_deck_card("Sample Giant", 2.5, 20),
                              draft_deck_card("Island", 0, 0, true, false, 9)});
    json options = json::array({build_option("UB", cards), build_option("UR", cards), build_option("BG", cards),
                                build_option("WU", cards)});
    // One option without an average must show "Power unavailable" as a whole, not the total with a
    // missing part.
    options[1]["power_average"] = nullptr;
    // 64 is the highest confidence that still counts as low here; the later step with 65 gets the
    // normal texts. Low confidence and a limit of 3 together let the third alternative show, so
    // all four options appear.
    json summary = deck_summary(options, 64, 3);
    summary["capture_complete"] = false;
    // The counts are uneven on purpose. The bars show 2.7 as 2, raise -1 to 0 and leave out the
    // eighth value, because there are seven bars: 1, 2, 2, 0, 3, 1, 1.
    json stats = deck_stats(json::array({1, 2, 2.7, -1, 3, 1, 1, 9}));
    stats["unknown"] = 2;

    // The details opened in the draft view stay open in the summary.
    current = snapshot("draft", draft_view(pack(3)), nullptr, stats_view("drafted_pool", stats));
    answer("get_version", json("v0.6.13"));
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('[data-deck-stats-toggle]') !== null"));
    js("document.querySelector('[data-deck-stats-toggle]').click(); return 0;");
    EXPECT_EQ(js("return [document.querySelector('[data-deck-stats-details]').hidden,"
                 " document.querySelector('[data-deck-stats-toggle]').textContent];"),
              json::array({false, "Hide details"}));

    // The page goes from the draft to the summary without being reloaded, so the details opened
    // above have to survive a complete change of the main panel. The source also changes, from the
    // drafted pool to the saved deck, and the title must follow it.
    current = snapshot("draft-summary", nullptr, summary, stats_view("saved_deck", stats));
    pull();
    json facts = js(R"(const m = document.getElementById('main');
        return {
          head: m.querySelector('.builds-head b').textContent,
          options: [...m.querySelectorAll('.build-option .option-label')].map((e) => e.textContent),
          notes: [...m.querySelectorAll('.option-note')].map((e) => e.textContent),
          powers: [...m.querySelectorAll('.option-power')].map((e) => e.textContent),
          capture: m.querySelector('.status-box') && m.querySelector('.status-box').textContent,
          source: m.querySelector('.deck-stats-title').textContent,
          open: !m.querySelector('[data-deck-stats-details]').hidden,
          bars: [...m.querySelectorAll('.deck-stats-bar-count')].map((e) => e.textContent),
          decklist: [...m.querySelectorAll('.build-option.recommended .build-card-row')].map((r) =>
            [r.dataset.name, r.querySelector('.cmc').textContent]),
          basics: [...m.querySelectorAll('.basic-chip')].map((e) => e.textContent),
          unknown: m.querySelector('.deck-stats-unknown').textContent,
          types: [...m.querySelectorAll('.deck-stats-chip')].map((e) => e.textContent),
          spells: m.textContent.includes('Recommended spells'),
          lands: m.textContent.includes('Drafted lands'),
        };)");
    EXPECT_EQ(facts["head"], "Recommended deck builds \u00b7 low confidence \u2014 showing a third alternative");
    EXPECT_EQ(facts["options"], json::array({"Recommended deck", "Alternative 1", "Alternative 2", "Alternative 3"}));
    EXPECT_EQ(facts["notes"][0], "Close lane \u2014 compare the alternatives before locking colors.");
    EXPECT_EQ(facts["powers"], json::array({"Power 612 \u00b7 26.6 avg", "Power unavailable",
                                            "Power 612 \u00b7 26.6 avg", "Power 612 \u00b7 26.6 avg"}));
    EXPECT_EQ(facts["capture"], "Draft capture is incomplete. Suggestions use only the recorded cards.");
    EXPECT_EQ(facts["source"], "Last saved deck");
    EXPECT_EQ(facts["open"], true);
    EXPECT_EQ(facts["bars"], json::array({"1", "2", "2", "0", "3", "1", "1"}));
    // The text is joined from parts so that the markup can stand between raw strings. The order
    // checks all three sort keys, and the markup must come back as plain text from the row's
    // data-name attribute.
    EXPECT_EQ(facts["decklist"], json::parse(std::string(R"([["Island","0"],["Sample Drake","2"],)") +
                                             R"([")" + "<img src=x onerror=alert(1)>" +
                                             R"(","2"],["Sample Bolt","2"],["Sample Giant","2.5"]])"));
    // The search covers the whole panel, which holds four options, and still finds just two chips.
    // The basics are therefore shown for one option and not repeated for the others.
    EXPECT_EQ(facts["basics"], json::array({"9\u00d7 Island", "8\u00d7 Swamp"}));
    EXPECT_EQ(facts["unknown"], "Unknown 2");
    // Of the eight types only those with cards show.
    EXPECT_EQ(facts["types"], json::array({"Creature 9"}));
    EXPECT_EQ(facts["spells"], false);
    EXPECT_EQ(facts["lands"], true);
    expect_no_injection();
    save_screenshot("overlay-summary.png");

    // Confidence 65 and a limit of 0: three options, neither low-confidence text.
    json steady = deck_summary(options, 65, 0);
    // One point above the earlier 64, so the plain heading and the balance note appear. The limit
    // of 0 does not remove the alternatives: the usual two stay beside the recommended deck, which
    // makes three options.
    send_event("draft-summary-update", steady);
    EXPECT_EQ(js(R"(const m = document.getElementById('main');
        return [m.querySelectorAll('.build-option').length, m.querySelector('.builds-head b').textContent,
          m.querySelector('.option-note').textContent, m.querySelectorAll('.status-box').length];)"),
              json::array({3, "Recommended deck builds", "Best balance of card quality, color fit, and curve.", 0}));
    // A missing limit must give the same three options as a limit of 0.
    steady.erase("alternative_limit");
    send_event("draft-summary-update", steady);
    EXPECT_EQ(js("return document.querySelectorAll('#main .build-option').length;"), 3);

    // Any source but "saved_deck" is the drafted pool; a null payload hides the panel.
    send_event("deck-stats", stats_view("other", stats));
    EXPECT_EQ(js("return document.querySelector('.deck-stats-title').textContent;"), "Drafted pool");
    send_event("deck-stats", nullptr);
    EXPECT_EQ(js("return document.querySelectorAll('[data-deck-stats]').length;"), 0);

    // Without options: the deck core with its spells, lands and alternatives.
    json core = deck_summary(json::array(), 70, 2);
    // With no options the page lists these cards directly, in the order given: the scores read 30,
    // 30, 44, 20, unlike the sorted rows of a build. Island shows as "Unrated", and the one
    // alternative brings the rows to six.
    core["cards"] = cards;
    core["alternatives"] = json::array({draft_deck_card("Spare Sample", 4, 10)});
    send_event("draft-summary-update", core);
    EXPECT_EQ(js(R"(const m = document.getElementById('main');
        return [m.querySelector('.deck-core .core-title').textContent, m.querySelectorAll('.card-row').length,
          [...m.querySelectorAll('.card-row .core-score')].map((e) => e.textContent)];)"),
              json::parse(R"([" limited build", 6, ["30","30","44","20","Unrated","10"]])"));
    expect_no_injection();

    send_event("activity-update", "idle");
    EXPECT_EQ(js("return document.getElementById('app').className;"), "idle-mode");
    save_screenshot("overlay-idle.png");
    EXPECT_EQ(network_connections(), 0);
}


TEST_F(OverlayPage, empty_states_practice_draft_keys_and_reset) {
    answer("get_version", json("v0.6.13"));
    answer("reset_overlay_position", json(nullptr));
    current = snapshot("draft");
    // The fixture's draft status is changed here so that the page starts with a draft activity but
    // no detected draft, the first of the two empty states.
    current["draft_status"]["detected"] = false;
    ASSERT_TRUE(open("main", "index.html", 410, 660));
    ASSERT_TRUE(wait_js("main", "document.getElementById('app').className === 'draft-mode'"));
    // Gives null when no empty state is shown, so a page that has already rendered a pack fails
    // the comparison instead of making the script throw.
    auto empty = [this] {
        return js("const e = document.querySelector('#main .empty'); return e ? [e.querySelector('b').textContent,"
                  " e.querySelector('span').textContent] : null;");
    };
    // A draft without a view: nothing detected, then detected without an error.
    EXPECT_EQ(empty(), json::array({"No active draft", "Open a pack in Arena to see suggestions."}));
    send_event("draft-status-update", {{"detected", true}, {"error", nullptr}});
    EXPECT_EQ(empty(), json::array({"Draft detected", "Waiting for this pack\u2019s advice."}));

    // A practice draft's event shows its pack; one not marked practice changes nothing.
    json practice_cards = pack(3);
    // The practice cards get names of their own. Otherwise the hero would be "Sample Card 1" for
    // the practice and the live pack alike, and the checks could not tell which one is shown.
    for (std::size_t i = 0; i < practice_cards.size(); ++i) practice_cards[i]["name"] = "Practice Card " + std::to_string(i + 1);
    json practice = draft_view(practice_cards, "Pack 1 Pick 1");
    // All seven cards sit in the last bar, a shape that the live pool's statistics, "0 1 5 4 3 2
    // 1", do not have. The bars thus show which pool the panel was filled from.
    practice["pool_stats"] = deck_stats(json::array({0, 0, 0, 0, 0, 0, 7}));
    send_event("sim-draft", {{"practice", false}, {"view", draft_view(pack(2))}});
    EXPECT_EQ(empty(), json::array({"Draft detected", "Waiting for this pack\u2019s advice."}));
    send_event("sim-draft", {{"practice", true}, {"view", practice}});
    // The pick label is the third part of the context line when it is split at the separator dots.
    // A change to the order of that line has to be followed here.
    auto shown = [this] {
        return js("const m = document.getElementById('main'); return [m.querySelector('.draft-hero .card-name').textContent,"
                  " m.querySelector('.context-line span').textContent.split(' \u00b7 ')[2],"
                  " [...m.querySelectorAll('.deck-stats-bar-count')].map((e) => e.textContent).join(' ')];");
    };
    EXPECT_EQ(shown(), json::array({"Practice Card 1", "Pack 1 Pick 1", "0 0 0 0 0 0 7"}));

    // A snapshot holding a live draft and a practice view in draft activity shows the practice
    // view, with its own pool's statistics.
    json both = snapshot("draft", draft_view(pack(4), "Pack 2 Pick 2"), nullptr, stats_view("drafted_pool"));
    // The label moves on to pick 2, so the check can tell the practice view in the snapshot from
    // the one the event delivered, which would otherwise look the same.
    practice["pick_label"] = "Pack 1 Pick 2";
    both["sim"] = {{"practice", true}, {"view", practice}};
    current = both;
    pull();
    EXPECT_EQ(shown(), json::array({"Practice Card 1", "Pack 1 Pick 2", "0 0 0 0 0 0 7"}));
    // With the practice view gone, the same snapshot must show the live draft again with its own
    // statistics. The practice view must not stay behind from the earlier event.
    both["sim"] = nullptr;
    current = both;
    pull();
    EXPECT_EQ(shown(), json::array({"Sample Card 1", "Pack 2 Pick 2", "0 1 5 4 3 2 1"}));

    // Keys: the navigation keys keep the focus and reach the page; any other key leaves the
    // button and stops at the window.
    EXPECT_EQ(js(R"(const b = document.getElementById('collapse');
        const reached = [];
        const note = (e) => reached.push(e.key);
        document.addEventListener('keydown', note);
        const press = (key) => { b.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
          return document.activeElement === b; };
        b.focus();
        const out = [press('Tab'), press('ArrowDown'), press('a'), reached];
        document.removeEventListener('keydown', note);
        return out;)"),
              json::parse(R"([true, true, false, ["Tab", "ArrowDown"]])"));

    // "Reset" brings back the default window; the draft view asks again for its detail size,
    // and a collapsed panel for its strip.
    const std::size_t details = call_count("set_draft_detail");
    // The first reset happens with the panel expanded. The wait is for the detail command and not
    // for the reset, because it is sent as a consequence of the reset and so comes last.
    js("document.getElementById('reset-position').click(); return 0;");
    ASSERT_TRUE(wait_calls("set_draft_detail", details + 1));
    EXPECT_EQ(call_count("reset_overlay_position"), 1u);
    EXPECT_EQ(calls("set_draft_detail").back().args, (json{{"open", true}}));
    js("document.getElementById('collapse').click(); return 0;");
    settle();
    // Counted after the collapse has settled, because collapsing sends a compact command itself.
    // Only the one caused by the second reset must satisfy the wait.
    const std::size_t compacts = call_count("set_overlay_compact");
    js("document.getElementById('reset-position').click(); return 0;");
    ASSERT_TRUE(wait_calls("set_overlay_compact", compacts + 1));
    EXPECT_EQ(calls("set_overlay_compact").back().args, (json{{"compact", true}}));
    // The count has not moved since the first reset, so a collapsed panel asks for its strip alone
    // and is not opened to full detail by the reset.
    EXPECT_EQ(call_count("set_draft_detail"), details + 1);
    EXPECT_EQ(network_connections(), 0);
}

// A pack as the engine ranks it at the given pick: realistic names, reviews and reasons.
json ranked_pack(int count) {
    // Ids, rarities and the falling scores come from pack(); the texts are replaced below, so the
    // layout is tested with lengths closer to real use.
    json cards = pack(count);
    const char* const names[] = {"Sovereign Okinec Ahau", "Bloodletter of Aclazotz", "Ojer Axonil, Deepest Might",
                                 "Malamet War Scribe", "Cenote Scout", "Frilled Cave-Wurm", "Staunch Crewmate",
                                 "Hurl into History", "Kitesail Larcenist", "Ruin-Lurker Bat", "Seismic Monstrosaur",
                                 "Poison Dart Frog", "Tithing Blade", "Cavern Stomper"};
    for (int i = 0; i < count; ++i) {
        // There are 14 names, so a larger count repeats them from the start. The index keeps the
        // names in ranking order: the hero is the first and the ranked rows begin with the second.
        cards[i]["name"] = names[i % 14];
        cards[i]["review"] = "";
        // Reasons as the engine writes them: long enough to wrap four times in a row's width.
        cards[i]["reasons"] = json::array({"? unrated creature; GIH win rate 55.2% across 52211 games is context only; "
                                           "on-color for WG. Source: 17Lands GIH WR LCI PremierDraft metadata; not a "
                                           "ranking authority. Observed IWD is +0.8 percentage points when drawn "
                                           "(context, not causation)."});
        // Only the first card carries mechanics, and they are long, so the line is tested in the
        // hero, the place where it takes room from the rows below.
        cards[i]["mechanics"] = i == 0 ? json::array({"LCI support facts incomplete for this mixed pool",
                                                      "no set-mechanic adjustment applied"})
                                       : json::array();
        // Cards 0, 3, 6 and so on get a positive value and the others a negative one, so both
        // forms occur among the first rows.
        cards[i]["fit_delta"] = i % 3 == 0 ? 0.8 : -0.4;
    }
    return cards;
}

// The draft view at pack 2 pick 2: a pool of 16 cards, five colour lanes, a last pick.
json second_pack_view() {
    json view = draft_view(ranked_pack(13), "Pack 2 Pick 2");
    view["pool_size"] = 16;
    view["pool_colors"] = "WB";
    view["pool_note"] = "White-black is open: keep taking the strongest cards in those colors.";
    view["synergy_note"] = "Two-drop creatures";
    // The seven counts add up to the pool size of 16. The curve set further down repeats the first
    // six of them.
    view["pool_stats"] = deck_stats(json::array({0, 2, 5, 4, 3, 1, 1}));
    json lanes = json::array();
    // The shares add up to 100, and the other figures are derived from them. For W the total is 28
    // * 14.1 = 394.8 and the card count is 28 / 2.5 = 11.2, so fractional numbers are laid out
    // too.
    const std::pair<const char*, double> shares[] = {{"W", 28.0}, {"U", 12.0}, {"B", 26.0}, {"R", 18.0}, {"G", 16.0}};
    for (const auto& [colour, share] : shares) {
        lanes.push_back({{"color", colour}, {"total_power", share * 14.1}, {"average_power", 38.0},
                         {"card_count", share / 2.5}, {"share_pct", share}});
    }
    view["color_power"] = lanes;
    // The innermost pairs form one object, and the brace around them makes it the single element
    // of the array. With one level less, the JSON library would build an array of three
    // two-element arrays.
    view["signals"] = json::array({{{"color", "W"}, {"strength", "Open lane"}, {"note", "Three late white playables in pack 1."}}});
    view["curve"] = json::array({0, 2, 5, 4, 3, 1});
    view["last_pick"] = {{"picked_name", "Staunch Crewmate"}, {"rank", 1}, {"recommended_name", "Staunch Crewmate"},
                         {"note", "Took the top-ranked card."}};
    view["ratings_age_hours"] = 6;
    view["pick_comparison"] = "Sovereign Okinec Ahau and Bloodletter of Aclazotz are close; this is a flexible decision "
                              "based on intrinsic Power and your pool.";
    view["last_pick"]["note"] = "Different choice; top recommendation was Thousand Moons Crackshot.";
    return view;
}

// The same measurement is made for two packs: a first pick with an empty pool, and a later pick
// with more notes around it. Both must leave room for the hero and four rows, so text added to any
// section above them can break this test.
TEST_F(OverlayPage, default_size_shows_the_pick_and_four_ranked_rows) {
    answer("get_version", json("v0.6.13"));
    // The view is turned into the very first pick: no pool, no colors, no last pick and a curve of
    // zeros. The statistics are also passed in the snapshot, so both sources agree.
    json first = draft_view(ranked_pack(14), "Pack 1 Pick 1");
    first["pool_size"] = 0;
    first["pool_colors"] = "";
    first["last_pick"] = nullptr;
    first["pool_stats"] = deck_stats(json::array({0, 0, 0, 0, 0, 0, 0}));
    current = snapshot("draft", first, nullptr, stats_view("drafted_pool", first["pool_stats"]));
    ASSERT_TRUE(open("main", "index.html", 410, 660));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.draft-hero') !== null"));
    // The hero and the first four ranked rows lie inside the panel's unscrolled view; the
    // sections keep their order.
    const std::string seen = R"(const m = document.getElementById('main');
        m.scrollTop = 0;
        const bottom = m.getBoundingClientRect().bottom;
        const rows = [...m.querySelectorAll('.draft-row')].slice(0, 4);
        const order = [...m.querySelectorAll('.context-line, .draft-hero, [data-deck-stats], .plan, [data-color-power],'
          + ' [data-potential-build], .two-col, .last-pick, .provenance, .ranking')].map((e) => e.className.split(' ')[0]);
        return [[m.querySelector('.draft-hero'), ...rows].map((e) => e.getBoundingClientRect().bottom <= bottom + 0.5),
          rows.map((r) => r.querySelector('.row-name').textContent), order];)";
    // The script scrolls to the top before it measures, because positions depend on scrolling, and
    // allows half a pixel for rounding. Its list of sections comes in document order, whatever the
    // order of the selectors.
    json p1 = js(seen);
    save_screenshot("overlay-draft-p1p1.png");
    EXPECT_EQ(p1[0], json::array({true, true, true, true, true}));
    // The card at index 0 is the hero, so the rows start with the second name.
    EXPECT_EQ(p1[1], json::array({"Bloodletter of Aclazotz", "Ojer Axonil, Deepest Might", "Malamet War Scribe", "Cenote Scout"}));
    EXPECT_EQ(p1[2], json::parse(R"(["context-line", "draft-hero", "deck-stats", "plan", "color-power", "potential-toggle",
                                      "two-col", "provenance", "ranking"])"));

    // This view has a last pick, so "last-pick" joins the expected sections between "two-col" and
    // "provenance". The first view had null there and no such section.
    json second = second_pack_view();
    current = snapshot("draft", second, nullptr, stats_view("drafted_pool", second["pool_stats"]));
    pull();
    json p2 = js(seen);
    save_screenshot("overlay-draft-p2p2.png");
    EXPECT_EQ(p2[0], json::array({true, true, true, true, true}));
    EXPECT_EQ(p2[2], json::parse(R"(["context-line", "draft-hero", "deck-stats", "plan", "color-power", "potential-toggle",
                                      "two-col", "last-pick", "provenance", "ranking"])"));
    EXPECT_EQ(network_connections(), 0);
}

// While the draft history cannot be saved the draft pages say so above the pick, from the
// snapshot and from the status event, and the pick stays shown; a save clears the sentence. The
// reason names a path, so it is shown as text.
TEST_F(OverlayPage, unsaved_draft_history_is_said_above_the_pick_until_a_save) {
    answer("get_version", json("v0.6.13"));
    // The markup is placed where a folder name would be, since a path can hold such characters.
    // The same string is part of the expected sentence, so it has to arrive as text, character for
    // character.
    const std::string reason = "draft store save failed: the file changed from outside and cannot be read (/home/" +
                               std::string(k_hostile) + "/draft-history.json is not a regular file)";
    const std::string sentence = "Not saved yet: this run\u2019s drafts are kept in memory and saved as soon as the draft"
                                 " history can be written (" + reason + ").";
    json view = draft_view(ranked_pack(14), "Pack 1 Pick 4");
    current = snapshot("draft", view);
    current["draft_status"]["journal_unsaved"] = reason;
    ASSERT_TRUE(open("main", "index.html", 410, 660));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.draft-hero') !== null"));
    // Returns the number of notices, the text of the first, whether it is the first element of the
    // panel, the hero's name and the number of injected elements. Without a notice, n[0] is
    // undefined and the position check gives false, so both states can be compared with the same
    // script.
    const std::string shown = R"(const m = document.getElementById('main');
        const n = m.querySelectorAll('[data-journal-unsaved]');
        return [n.length, n.length ? n[0].textContent : null, m.firstElementChild === n[0],
          m.querySelector('.draft-hero .card-name') ? m.querySelector('.draft-hero .card-name').textContent : null,
          document.querySelectorAll('[onerror], img[src="x"]').length];)";
    EXPECT_EQ(js(shown), json::array({1, sentence, true, "Sovereign Okinec Ahau", 0}));
    save_screenshot("overlay-draft-journal-unsaved.png");

    // A save that succeeded: the next snapshot has no reason, and the sentence goes.
    current["draft_status"]["journal_unsaved"] = nullptr;
    pull();
    EXPECT_EQ(js(shown), json::array({0, nullptr, false, "Sovereign Okinec Ahau", 0}));

    // The status event carries it too, also over the finished draft's page.
    send_event("draft-status-update", {{"detected", true}, {"error", nullptr}, {"journal_unsaved", reason}});
    // This time the reason came by event alone, as the snapshot last fetched had null. The result
    // must be the same as for the snapshot, with the pick still below it.
    EXPECT_EQ(js(shown), json::array({1, sentence, true, "Sovereign Okinec Ahau", 0}));
    send_event("activity-update", "draft-summary");
    EXPECT_EQ(js("const n = document.querySelectorAll('#main [data-journal-unsaved]');"
                 " return [document.getElementById('app').className, n.length, n.length ? n[0].textContent : null];"),
              json::array({"summary-mode", 1, sentence}));
    // A null reason removes the notice in summary mode as well, without a new snapshot.
    send_event("draft-status-update", {{"detected", false}, {"error", nullptr}, {"journal_unsaved", nullptr}});
    EXPECT_EQ(js("return document.querySelectorAll('#main [data-journal-unsaved]').length;"), 0);
    EXPECT_EQ(network_connections(), 0);
}

// Pads to at least four digits, so 0xb7 becomes "U+00B7", while larger values use as many as they
// need. The buffer fits "U+", eight digits and the final zero.
std::string code_point(std::uint32_t c) {
    char out[16];
    std::snprintf(out, sizeof out, "U+%04X", static_cast<unsigned>(c));
    return out;
}

// The characters outside ASCII in the pages' own texts: literal, as script escapes, as escapes in
// style sheet content and as numeric character references.
std::set<char32_t> page_glyphs() {
    std::set<char32_t> out;
    const std::filesystem::path root = std::filesystem::path(TAVO_SOURCE_DIR) / "app" / "ui";
    // Everything below U+00A1 is dropped, which covers ASCII and the no-break space, so an escaped
    // plain letter does not count as a glyph. Surrogate values are dropped because they are halves
    // of a character and have no glyph of their own.
    auto add = [&out](char32_t c) {
        // Spaces and invisible format characters draw no glyph.
        const bool invisible = c < 0xa1 || c == 0xad || (c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 ||
                               c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff || (c >= 0xd800 && c <= 0xdfff);
        if (!invisible) out.insert(c);
    };
    // Only files directly in these two folders are read, not those in deeper ones. A folder that
    // does not exist makes the iterator throw, which fails the test instead of yielding an empty
    // set that would pass.
    for (const auto& folder : {root, root / "assets"}) {
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            const std::string ext = item.path().extension().string();
            if (ext != ".js" && ext != ".css" && ext != ".html") continue;
            // Binary mode keeps the bytes as they are, which the decoding below depends on.
            std::ifstream in(item.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            const std::string text = bytes.str();
            for (std::size_t i = 0; i < text.size();) {
                const auto byte = static_cast<unsigned char>(text[i]);
                if (byte < 0x80) {
                    ++i;
                    continue;
                }
                // The lead byte gives the length, and the mask keeps its payload bits: 0x1f, 0x0f
                // or 0x07 for two, three or four bytes. For e2 80 94 the start value is 2, then (2
                // << 6) | 0 = 0x80, then (0x80 << 6) | 0x14 = 0x2014. The files must be valid
                // UTF-8; a sequence cut off at the end of the text is read only as far as it goes.
                const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
                char32_t c = byte & (0x3f >> (length - 1));
                for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
                add(c);
                i += length;
            }
            // Counts the hex digits from `at`, at most `most` of them, and stops at the end of the
            // text. The cast is needed because isxdigit is undefined for the negative values a
            // plain char can have.
            const auto hex_at = [&text](std::size_t at, std::size_t most) {
                std::size_t n = 0;
                while (n < most && at + n < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + n]))) ++n;
                return n;
            };
            if (ext != ".css") {
                // "\u00b7", "\u{1F600}" and "&#x2014;".
                for (std::size_t at = 0; (at = text.find_first_of("\\&", at)) != std::string::npos; ++at) {
                    std::size_t from = 0;
                    if (text.compare(at, 3, "\\u{") == 0) from = at + 3;
                    else if (text.compare(at, 2, "\\u") == 0) from = at + 2;
                    else if (text.compare(at, 3, "&#x") == 0) from = at + 3;
                    else continue;
                    const std::size_t n = hex_at(from, from == at + 2 ? 4 : 6);
                    // The minimum also protects stoul, which throws on an empty string. A
                    // reference needs one digit and a script escape four; a backslash or ampersand
                    // followed by fewer is passed over.
                    if (n >= (text[at] == '&' ? 1u : 4u)) add(static_cast<char32_t>(std::stoul(text.substr(from, n), nullptr, 16)));
                }
                continue;
            }
            // Escapes inside a rule's content string: content: "\2212".
            for (std::size_t at = 0; (at = text.find("content:", at)) != std::string::npos; ++at) {
                // The search text is eight characters long, hence the offset. It also matches the
                // end of "justify-content:", but a keyword follows there and not a quote, so such
                // a declaration is skipped.
                const std::size_t open = text.find_first_not_of(' ', at + 8);
                if (open == std::string::npos || text[open] != '"') continue;
                const std::size_t close = text.find('"', open + 1);
                if (close == std::string::npos) break;
                for (std::size_t k = open + 1; k < close; ++k) {
                    if (text[k] != '\\') continue;
                    // The digits cannot run past the string, since the closing quote is no hex
                    // digit. A backslash without digits after it adds nothing, and stoul is not
                    // called for it.
                    const std::size_t n = hex_at(k + 1, 6);
                    if (n > 0) add(static_cast<char32_t>(std::stoul(text.substr(k + 1, n), nullptr, 16)));
                }
            }
        }
    }
    return out;
}

// The test has two halves. The first compares the page sources with the list, so a new character
// must be entered here. The second draws each listed character in the page's font, so an entry
// without a font fails even if no page uses it.
TEST_F(OverlayPage, every_text_glyph_of_the_pages_has_a_font) {
    // Each glyph the pages write, with where it shows.
    const std::map<char32_t, const char*> glyphs = {
        {0x00b7, "the separator dot of every joined line"},
        {0x00d7, "copies (\"9\u00d7 Island\") and the narrow hide button"},
        {0x2013, "ranges (\"Showing 1\u20138\")"},
        {0x2014, "dashes in notes and empty values"},
        {0x2019, "apostrophes (\"Opponent\u2019s turn\")"},
        {0x2026, "loading texts"},
        {0x2039, "the opponent view's back mark"},
        {0x2190, "the draft review's back and previous buttons"},
        {0x2191, "the deck view's mana value sort"},
        {0x2192, "the draft review's next button, the draft conversion head"},
        {0x2193, "the deck view's draw chance sort"},
        {0x2212, "an open profile section"},
        {0x2303, "the collapse button"},
        {0x2304, "the expand button"},
        {0x25b8, "a closed run in the overview"},
        {0x25be, "an open run in the overview"},
        {0x25c8, "the opponent's cards seen"},
        {0x2723, "the badge calibration button"},
    };
    std::set<char32_t> listed;
    for (const auto& [c, where] : glyphs) listed.insert(c);
    // The unlisted characters are collected rather than checked one by one, so a failure prints
    // them all as code points in a single message.
    std::vector<std::string> unlisted;
    for (char32_t c : page_glyphs()) {
        if (!listed.contains(c)) unlisted.push_back(code_point(static_cast<std::uint32_t>(c)));
    }
    EXPECT_EQ(unlisted, std::vector<std::string>{}) << "glyphs the pages use that this list lacks";

    answer("get_version", json("v0.6.13"));
    ASSERT_TRUE(open("main", "index.html", 410, 660));
    json points = json::array();
    // The numbers are written into the script as an array. The script draws each character on a
    // cleared canvas and compares its pixels with those of two private-use characters that no font
    // is expected to have. Black ink shows up in the alpha channel, because a cleared pixel is
    // zero in every channel.
    for (const auto& [c, where] : glyphs) points.push_back(static_cast<std::uint32_t>(c));
    // Drawn in the page's font, each glyph must differ from the box drawn for a character no font
    // has, and draw something.
    json drawn = js(R"(const canvas = document.createElement('canvas');
        canvas.width = 64; canvas.height = 64;
        const g = canvas.getContext('2d', { willReadFrequently: true });
        const font = getComputedStyle(document.body).fontFamily;
        const draw = (text) => { g.clearRect(0, 0, 64, 64); g.font = '40px ' + font; g.fillStyle = '#000';
          g.fillText(text, 8, 48); return Array.from(g.getImageData(0, 0, 64, 64).data).join(','); };
        const inked = (pixels) => pixels.split(',').some((v) => v !== '0');
        const missing = [draw('\u{10FFFD}'), draw('\u{10FFFC}')];
        return { boxes: [inked(missing[0]), missing[0] === missing[1]],
          glyphs: )" + points.dump() + R"(.map((p) => { const d = draw(String.fromCodePoint(p));
            return [p, inked(d) && d !== missing[0]]; }) };)");
    // The fallback box is the same for every character without a font, so it can be told apart.
    EXPECT_EQ(drawn["boxes"], json::array({true, true}));
    // Each entry holds the code point and whether it was drawn, so the message can name the
    // character and, from the list, the place where a reader would miss it.
    for (const auto& entry : drawn["glyphs"]) {
        const auto c = entry[0].get<std::uint32_t>();
        EXPECT_TRUE(entry[1].get<bool>()) << code_point(c) << " (" << glyphs.at(c) << ") has no font";
    }
}

}  // namespace
}  // namespace tavo_shell
