// SPDX-License-Identifier: MIT
// The dashboard's "Game details" view (gameplay.js) in the real engine through the real bridge:
// the live game's zones, cards, signals and event log, payload ordering and the last known game,
// bookmark capture, the draw targets with their exact odds, the image-address policy, tabs, the
// card preview and the answers that arrive out of order.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"

namespace tavo_shell::gameplay_page {
namespace {

using nlohmann::json;

// Drives the gameplay view through invented game payloads and checks the resulting DOM text, focus
// and backend calls. The free functions build a payload from cards, zones, events and a deck; the
// fixture serves its gameplay and deck members as snapshot answers and pushes later payloads with
// update(). Game epoch and event sequence decide whether the page takes a payload, so a new state
// normally carries a higher pair than the one before. Members have to be set before
// open_gameplay(), which shows the view and lets it render.
const char* const k_hostile = "<img src=x onerror=alert(1)>";

// The defaults describe one known copy with local art and no art_crop. Passing false for known
// only changes metadata_available and keeps the name, so the two can disagree on purpose.
json card(int id, const std::string& name, int qty = 1, bool known = true) {
    return {{"arena_id", id},   {"name", name},     {"metadata_available", known},
            {"qty", qty},       {"mana_cost", "{1}{U}"}, {"image", "assets/tavo-mark.svg"},
            {"art_crop", nullptr}, {"is_token", false}};
}

json zone(const std::string& name, json count, bool complete, json cards = json::array()) {
    return {{"zone", name}, {"count", std::move(count)}, {"complete", complete}, {"cards", std::move(cards)}};
}

// Turn, actor and certainty follow from the sequence, so expected texts can be worked out: 60
// gives turn 1 + 60 / 10 = 7, actor "me" as it is even, and "possible" as it divides by 3; 59
// gives turn 6, "opponent" and "observed".
json event(int epoch, int seq, const std::string& detail, json with_card = nullptr) {
    return {{"kind", "zone_transfer"}, {"turn", 1 + seq / 10}, {"seq", seq},
            {"game_epoch", epoch},     {"actor", seq % 2 ? "opponent" : "me"},
            {"detail", detail},        {"certainty", seq % 3 ? "observed" : "possible"},
            {"card", std::move(with_card)}};
}

// The draw odds are computed from remaining, while qty is the number in the submitted deck;
// remaining is JSON so that it need not be a number.
json deck_row(int id, const std::string& name, int qty, json remaining, bool known = true) {
    json row = card(id, name, qty, known);
    row["remaining"] = std::move(remaining);
    return row;
}

json deck_view(json rows, json library_size, bool exact = true) {
    return {{"cards", std::move(rows)}, {"library_size", std::move(library_size)}, {"remaining_counts_exact", exact}};
}

// A live game as the backend's gameplay view carries it; the deck key is left to each case.
json live_view(int epoch, int seq, int turn = 7) {
    // Tests edit this by position: zones[0] is the library, zones[1] the hand, and
    // opponent_public_zones[0] the opponent's battlefield. Hand card 102 has its metadata marked
    // as known but the name "#123", which the page is expected to treat as an unknown card. No
    // deck key is present, so applying this alone leaves the page's deck as it was.
    return {{"schema", 1},
            {"game_epoch", epoch},
            {"event_seq", seq},
            {"turn", {{"step", "Main1"}, {"number", turn}, {"active_player", "me"}, {"phase", "Main"}}},
            {"events", json::array({event(epoch, 1, "Game started.")})},
            {"signals", json::array({{{"id", "s1"}, {"kind", "opponent_untapped_lands"}, {"certainty", "observed"},
                                      {"detail", "Opponent holds 3 untapped lands."}, {"count", 3}, {"active", true}}})},
            {"kept_top_supported", false},
            {"in_game", true},
            {"state", "game"},
            {"tracking_error", nullptr},
            {"zone_tracking_complete", false},
            {"zones", json::array({zone("library", 33, false),
                                   zone("hand", 2, true, json::array({card(101, "Opt"), card(102, "#123", 1)})),
                                   zone("battlefield", 3, false), zone("graveyard", 0, true)})},
            {"opponent_public_zones", json::array({zone("battlefield", 1, true, json::array({card(201, "Goblin")})),
                                                   zone("hand", 5, false)})},
            {"draft_status", {{"detected", false}, {"error", nullptr}}}};
}

class GameplayPage : public PageTest {
  protected:
    // The answers are in place before a page opens, because the dashboard sends requests while
    // loading; the base SetUp has to run first, since answer() works on what the harness prepares.
    void SetUp() override {
        PageTest::SetUp();
        for (const char* command : {"get_version", "track_dashboard_feature_view", "get_personal_profile"}) {
            answer(command, json(nullptr));
        }
        answer("get_match_history", json{{"matches", 0}, {"wins", 0}, {"losses", 0}, {"win_rate", 0.0},
                                         {"records", json::array()}, {"runs", json::array()}, {"ranks", json::array()}});
        answer("get_history_recordings", json{{"records", json::array()}, {"error", nullptr}});
        answer("get_draft_history", json{{"drafts", json::array()}, {"error", nullptr}});
        // Both snapshot commands capture this and copy the members at each call, so a test that
        // edits gameplay or deck changes the next answer. The deck is sent only in the
        // get_snapshot envelope.
        answer("get_gameplay_snapshot", [this](const json&) -> Answer { return gameplay; });
        answer("get_snapshot", [this](const json&) -> Answer {
            return json{{"gameplay", gameplay}, {"deck", deck}, {"draft_status", {{"detected", false}, {"error", nullptr}}}};
        });
    }

    json js(const std::string& body) {
        auto r = run_js("dashboard", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    void settle() {
        for (int i = 0; i < 4; ++i) js("await Promise.resolve(); return 0;");
    }
    // The dashboard with the gameplay view shown and its first refresh rendered.
    bool open_gameplay(int width = 1280, int height = 900) {
        if (!open("dashboard", "dashboard.html", width, height)) return false;
        // Waits for the request, not for a good answer, so the view also opens when a test has the
        // snapshot commands rejected.
        if (!wait_calls("get_gameplay_snapshot", 1)) return false;
        js("document.querySelector('aside nav button[data-target=\"gameplay\"]').click(); return 0;");
        settle();
        return true;
    }
    void click(const std::string& selector) {
        js("const el = document.querySelector(" + json(selector).dump() + ");"
           " if (!el) throw new Error('no element ' + " + json(selector).dump() + "); el.click(); return 0;");
        settle();
    }
    // The selector is pasted between single quotes, so it must not contain one itself; double
    // quotes in attribute values are fine. A missing element gives null, which keeps it apart from
    // an element with empty text.
    json text_of(const std::string& selector) {
        return js("const el = document.querySelector('#gameplay-root " + selector + "'); return el ? el.textContent : null;");
    }
    // An empty array means no match, so one equality check covers number, order and text. With a
    // comma-separated selector the root prefix would bind to the first part only.
    json texts(const std::string& selector) {
        return js("return [...document.querySelectorAll('#gameplay-root " + selector + "')].map((e) => e.textContent);");
    }
    // Emitting does not wait for the page, so the settle is needed before the caller reads what
    // the payload changed.
    void update(json payload) {
        emit("gameplay-update", std::move(payload));
        settle();
    }
    void expect_no_injection() {
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    }
    void save_screenshot(const std::string& file) {
        js(R"(await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return 0;)");
        auto png = screenshot_png("dashboard");
        ASSERT_TRUE(png) << png.error();
        auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/" + file, *png);
        EXPECT_TRUE(written) << written.error();
    }

    // Epoch 5 and sequence 40 are the starting point the tests count from: 5/39 is refused, while
    // 5/40 and 5/41 are taken.
    json gameplay = live_view(5, 40);
    json deck = deck_view(json::array({deck_row(101, "Opt", 4, 3), deck_row(301, "Island", 17, 12)}), 33);
};

// ---- the live game --------------------------------------------------------------------------

TEST_F(GameplayPage, live_game_zones_cards_signals_and_event_log) {
    // Sixty events of this game, a repeated one and one of an older game; hostile text everywhere.
    json events = json::array();
    // The list is built newest first, so events[i] has sequence 60 - i, while the page is expected
    // to show it oldest first.
    for (int seq = 60; seq >= 1; --seq) events.push_back(event(5, seq, "Moved " + std::to_string(seq)));
    // Sequence 60 now occurs twice. The last row below is the hostile text of events[0], so the
    // first entry for a sequence is the one shown.
    events.push_back(event(5, 60, "repeat"));
    // Sequence 99 would sort last, but epoch 4 is not the current game 5, so the event must be
    // left out.
    events.push_back(event(4, 99, "old game"));
    events[0]["detail"] = k_hostile;
    events[0]["kind"] = k_hostile;
    events[0]["actor"] = k_hostile;
    events[0]["card"] = card(101, k_hostile);
    // Turn events carry the game's phase and step names; they read as words.
    const std::pair<const char*, const char*> stages[] = {
        {"Turn 2: Phase_Beginning / Step_Draw.", "Turn 2: Beginning phase \u00b7 Draw step."},
        {"Turn 2: Phase_Main1 / unknown.", "Turn 2: First main phase \u00b7 unknown."},
        {"Turn 2: Phase_Combat / Step_DeclareAttack.", "Turn 2: Combat phase \u00b7 Declare attackers step."},
        {"Turn 2: Phase_Ending / Step_LastChance.", "Turn 2: Ending phase \u00b7 Last chance step."},
        {"Moved A / B.", "Moved A / B."},
    };
    // Index 60 - 12 - i holds sequence 12 + i, so the five texts go to sequences 12 to 16. The
    // visible 50 begin at 11, which puts them in rows 1 to 5. The fifth stays a zone transfer, and
    // its slash is left as it is.
    for (int i = 0; i < 5; ++i) {
        events[60 - 12 - i]["kind"] = i < 4 ? "turn" : "zone_transfer";
        events[60 - 12 - i]["detail"] = stages[i].first;
    }
    gameplay["events"] = events;
    gameplay["zones"][1]["cards"].push_back(card(103, k_hostile, 2));
    gameplay["zones"][1]["cards"].push_back(card(104, "Gone", 0));
    gameplay["opponent_public_zones"][0]["cards"].push_back(card(202, k_hostile));
    gameplay["signals"][0]["detail"] = k_hostile;
    deck["cards"].push_back(deck_row(105, k_hostile, 1, 1));
    ASSERT_TRUE(open_gameplay());

    EXPECT_EQ(js("return document.getElementById('gameplay-root').dataset.gameplayReady;"), "true");
    EXPECT_EQ(text_of(".gameplay-header h2"), "Game details");
    EXPECT_EQ(text_of(".gameplay-lede"), "Current public game details from locally observed Arena telemetry.");
    EXPECT_EQ(text_of(".gameplay-chip"), "Live game");
    // textContent joins neighbouring elements without a space, hence "active player meCurrent".
    // The two zones named are the player's own ones with complete false; the opponent's incomplete
    // hand is not listed.
    EXPECT_EQ(text_of(".gameplay-meta"),
              "Turn 7 \u00b7 active player meCurrent counts exactZone identities partial: Library, Battlefield need more "
              "membership or identity evidence");
    // The own tabs present in the payload, in zone order, then the submitted deck.
    EXPECT_EQ(texts("[data-gameplay-tab]"), json::array({"Library", "Hand", "Battlefield", "Graveyard", "Original deck"}));
    EXPECT_EQ(text_of("#gameplay-panel-library .gameplay-zone-note"), "33 cards \u00b7 Count known \u00b7 card identities unavailable");
    EXPECT_EQ(text_of("#gameplay-panel-library .gameplay-empty"), "Zone membership is not fully known.");

    // Hand: a known card opens the preview, "#123" is a plain unknown row, quantity 0 is left out.
    click("[data-gameplay-tab=hand]");
    EXPECT_EQ(texts("#gameplay-panel-hand .gameplay-card-name"), json::array({"Opt", "Identity unavailable", k_hostile}));
    EXPECT_EQ(texts("#gameplay-panel-hand .gameplay-card-qty"), json::array({"1\u00d7", "1\u00d7", "2\u00d7"}));
    EXPECT_EQ(text_of("#gameplay-panel-hand div.gameplay-card .gameplay-card-meta"), "Card metadata unavailable");
    // Of the three rows two are buttons, Opt and the card with the hostile name; the row without
    // an identity is a plain div and offers no preview.
    EXPECT_EQ(js("const p = document.querySelector('#gameplay-panel-hand');"
                 " return [p.querySelectorAll('button[data-gameplay-card-preview]').length, p.querySelector('div.gameplay-card') !== null,"
                 " p.querySelector('button').getAttribute('aria-label'), p.querySelector('button').dataset.cardImage];"),
              json::array({2, true, "Inspect Opt", "assets/tavo-mark.svg"}));
    click("[data-gameplay-tab=graveyard]");
    EXPECT_EQ(text_of("#gameplay-panel-graveyard .gameplay-zone-note"), "0 cards \u00b7 Count and identities complete");
    EXPECT_EQ(text_of("#gameplay-panel-graveyard .gameplay-empty"), "No cards known in this zone.");
    click("[data-gameplay-tab=battlefield]");
    EXPECT_EQ(text_of("#gameplay-panel-battlefield .gameplay-zone-note"), "3 cards \u00b7 Count known \u00b7 card identities unavailable");

    // Opponent: public zones only.
    EXPECT_EQ(texts(".gameplay-opponent .gameplay-zone h3"), json::array({"Battlefield"}));

    // Diagnostics: the signal and the last 50 events of this game, by sequence.
    EXPECT_EQ(texts(".gameplay-signal"),
              json::array({"Observedopponent untapped lands" + std::string(k_hostile) + "Observed count: 3"}));
    EXPECT_EQ(text_of(".gameplay-notice"), "Kept-on-top evidence is not verifiable from current public telemetry.");
    EXPECT_EQ(text_of(".gameplay-events .gameplay-note"), "Last 50 \u00b7 bounded");
    // 62 events go in; without the repeat and the old game 60 remain, and the last 50 are 11 to
    // 60. Row 0 is therefore 11, row 48 is 59 and row 49 the hostile 60.
    EXPECT_EQ(js("const rows = [...document.querySelectorAll('#gameplay-root [data-gameplay-event] p')].map((p) => p.textContent);"
                 " return [rows.length, rows[0], rows[48], rows[49]];"),
              json::array({50, "Moved 11", "Moved 59", k_hostile}));
    json readable = json::array();
    for (const auto& [raw, words] : stages) readable.push_back(words);
    EXPECT_EQ(js("return [...document.querySelectorAll('#gameplay-root [data-gameplay-event] p')].slice(1, 6).map((p) => p.textContent);"),
              readable);
    // Sequence 60 gives turn 7 and "Possible"; the actor is the hostile string, printed as text.
    EXPECT_EQ(text_of("[data-gameplay-event]:last-child .gameplay-event-head"),
              std::string("Turn 7 \u00b7 ") + k_hostile + "Possible");

    // Opening the diagnostics and then changing the tab checks that a redraw does not fold them
    // again.
    click("details[data-gameplay-diagnostics] > summary");
    click("[data-gameplay-tab=hand]");
    EXPECT_EQ(js("return document.querySelector('#gameplay-root details[data-gameplay-diagnostics]').open;"), true);
    click("[data-gameplay-tab=original]");
    save_screenshot("dashboard-gameplay-1280.png");
    expect_no_injection();

    // "gameplay-open" shows the view and refreshes it.
    js("document.querySelector('aside nav button[data-target=\"overview\"]').click(); return 0;");
    // Opening already made a refresh, so the count is read before the event and the wait asks for
    // one more.
    const std::size_t refreshes = call_count("get_gameplay_snapshot");
    emit("gameplay-open", nullptr);
    ASSERT_TRUE(wait_calls("get_gameplay_snapshot", refreshes + 1));
    EXPECT_EQ(js("return document.getElementById('gameplay').hidden;"), false);
    EXPECT_EQ(network_connections(), 0);
}

TEST_F(GameplayPage, payload_order_deck_retention_and_the_last_known_game) {
    ASSERT_TRUE(open_gameplay());
    const auto turn = [this] { return text_of(".gameplay-meta strong"); };
    EXPECT_EQ(turn(), "Turn 7");

    // A lower epoch, or a lower sequence in this game, changes nothing; an equal one is taken.
    update(live_view(4, 90, 1));
    // Sequence 39 is below the 40 on screen, so its turn 2 must not appear. The update before it
    // had the higher sequence 90 but the lower epoch 4, which shows that epoch is compared first.
    update(live_view(5, 39, 2));
    EXPECT_EQ(turn(), "Turn 7");
    update(live_view(5, 40, 8));
    EXPECT_EQ(turn(), "Turn 8");

    // No deck key keeps the deck; deck null clears it.
    click("[data-gameplay-tab=original]");
    // None of the updates so far carried a deck, so these rows still come from the opening.
    EXPECT_EQ(texts("#gameplay-panel-original .gameplay-card-name"), json::array({"Opt", "Island"}));
    json cleared = live_view(5, 41);
    cleared["deck"] = nullptr;
    // Sequence 41 is needed for the null to count, as a payload with a lower one is refused as a
    // whole.
    update(cleared);
    EXPECT_EQ(text_of("#gameplay-panel-original .gameplay-empty"), "Original deck reference is unavailable.");
    EXPECT_EQ(text_of("#gameplay-panel-original .gameplay-zone-note"), "Reference only");

    // A tracking error: syncing, the error as alert, counts unavailable, no capture.
    json broken = live_view(5, 42);
    broken["tracking_error"] = k_hostile;
    broken["state"] = "syncing";
    update(broken);
    EXPECT_EQ(text_of(".gameplay-chip"), "Syncing");
    EXPECT_EQ(text_of(".gameplay-alert span"), k_hostile);
    EXPECT_EQ(texts(".gameplay-status"), json::array({"Current counts unavailable: card allocation is not exact",
                                                      "Zone identities partial: Library, Battlefield need more membership or identity evidence"}));
    EXPECT_EQ(js("return document.querySelector('[data-gameplay-bookmark-current]').disabled;"), true);
    expect_no_injection();

    // Epoch 5, a client reload, the next game is epoch 6 and shown (on the library tab again).
    json next = live_view(6, 1, 1);
    // Sequence 1 is lower than the 42 already taken, yet the payload counts because epoch 6 is
    // higher. It also brings a deck back after the null one.
    next["deck"] = deck;
    update(next);
    EXPECT_EQ(turn(), "Turn 1");
    EXPECT_EQ(js("return document.querySelector('#gameplay-root .gameplay-tab.active').dataset.gameplayTab;"), "library");

    // A null update after a game: the last known game, marked so everywhere.
    update(nullptr);
    // The retained texts come from the epoch 6 game: turn 1 and 33 library cards are its values,
    // now labelled as last known.
    EXPECT_EQ(text_of(".gameplay-lede"),
              "Current snapshot unavailable. LAST KNOWN game details are retained while syncing; current authority is unavailable.");
    EXPECT_EQ(text_of(".gameplay-chip"), "Syncing");
    EXPECT_EQ(text_of(".gameplay-meta strong"), "LAST KNOWN turn 1");
    EXPECT_EQ(text_of(".gameplay-alert span"),
              "Gameplay snapshot unavailable. LAST KNOWN game details are retained while current authority is unavailable.");
    EXPECT_EQ(text_of("#gameplay-panel-library .gameplay-zone-note"),
              "LAST KNOWN \u00b7 33 cards \u00b7 LAST KNOWN snapshot; current authority unavailable");
    EXPECT_EQ(texts(".gameplay-signal p"), json::array({"Tracking is paused; waiting for reliable Arena state."}));
    EXPECT_EQ(js("return document.querySelector('[data-gameplay-bookmark-current]').disabled;"), true);

    // The next accepted payload ends it.
    update(live_view(6, 2, 2));
    EXPECT_EQ(text_of(".gameplay-chip"), "Live game");
    // Null means the alert element is gone, not just empty.
    EXPECT_EQ(js("return document.querySelector('#gameplay-root .gameplay-alert');"), nullptr);
}

TEST_F(GameplayPage, waiting_screen_when_no_snapshot_answers) {
    // Both commands fail, and the expected alert holds only the second message, so the error of
    // the fallback is the one reported.
    reject("get_gameplay_snapshot", "first down");
    reject("get_snapshot", k_hostile);
    ASSERT_TRUE(open_gameplay());
    ASSERT_TRUE(wait_calls("get_snapshot", 1));
    settle();
    EXPECT_EQ(text_of(".gameplay-state h2"), "Syncing game details");
    EXPECT_EQ(text_of(".gameplay-alert"), "Gameplay snapshot unavailable: " + std::string(k_hostile) + ".Refresh details");
    EXPECT_EQ(text_of(".gameplay-state > p:last-child"), "Use Refresh details to request the latest native snapshot.");
    expect_no_injection();

    // A null update before any game leaves the waiting screen.
    update(nullptr);
    EXPECT_EQ(text_of(".gameplay-state h2"), "Syncing game details");
    EXPECT_EQ(text_of(".gameplay-state > p:last-child"), "Waiting for the native snapshot; no game controls are available here.");

    // A draft error is shown, and with no view held the panel refreshes.
    answer("get_snapshot", json{{"gameplay", nullptr}, {"deck", nullptr},
                                {"draft_status", {{"detected", true}, {"error", "Draft build unavailable: no recorded draft."}}}});
    // The first command still rejects, so the refresh triggered by the event has to fall back to
    // the new envelope, which has no game but a draft error.
    const std::size_t before = call_count("get_gameplay_snapshot");
    emit("draft-status-update", json{{"detected", true}, {"error", "Draft build unavailable: no recorded draft."}});
    ASSERT_TRUE(wait_calls("get_gameplay_snapshot", before + 1));
    settle();
    EXPECT_EQ(text_of(".gameplay-state h2"), "Draft detected");
    EXPECT_EQ(text_of(".gameplay-draft-alert"), "Draft detected, catalog unavailable: Draft build unavailable: no recorded draft.");
    EXPECT_EQ(text_of(".gameplay-state > p:last-child"), "Draft activity is visible while catalog data remains unavailable.");
}

// ---- bookmarks ------------------------------------------------------------------------------

TEST_F(GameplayPage, bookmark_capture_answers_and_a_dropped_answer) {
    answer("bookmark_current_game_moment",
           json{{"game_number", 2}, {"turn_number", 7}, {"frame_index", 41}, {"partial", true}});
    ASSERT_TRUE(open_gameplay());
    click("[data-gameplay-bookmark-current]");
    ASSERT_TRUE(wait_calls("bookmark_current_game_moment", 1));
    settle();
    // The page sends the epoch of the game it is showing, 5 here, with the request.
    EXPECT_EQ(calls("bookmark_current_game_moment")[0].args, (json{{"expectedGameEpoch", 5}}));
    EXPECT_EQ(text_of("[data-gameplay-bookmark-status]"), "Bookmarked Game 2 \u00b7 Turn 7 \u00b7 Frame 41 \u00b7 Partial");
    EXPECT_EQ(js("return document.querySelector('[data-gameplay-bookmark-status]').className;"), "gameplay-bookmark-status pending");

    // Takes the place of the earlier answer for the same command; call counts keep running, so the
    // second attempt is waited for as call 2.
    reject("bookmark_current_game_moment", "There is no live game to bookmark");
    click("[data-gameplay-bookmark-current]");
    ASSERT_TRUE(wait_calls("bookmark_current_game_moment", 2));
    settle();
    EXPECT_EQ(text_of("[data-gameplay-bookmark-status]"), "Bookmark failed: There is no live game to bookmark");

    // Leaving the view before the answer drops it: the status keeps the pending line.
    js("document.querySelector('[data-gameplay-bookmark-current]').click();"
       " document.querySelector('aside nav button[data-target=\"overview\"]').click(); return 0;");
    // The request is still sent, and the rejection set above answers it, but no failure text may
    // replace the pending line.
    ASSERT_TRUE(wait_calls("bookmark_current_game_moment", 3));
    settle();
    EXPECT_EQ(text_of("[data-gameplay-bookmark-status]"), "Saving current moment\u2026");
    // The next game boundary empties it; outside a live game there is no capture.
    json over = live_view(5, 50);
    over["in_game"] = false;
    over["state"] = "post_game";
    update(over);
    EXPECT_EQ(text_of("[data-gameplay-bookmark-status]"), "");
    EXPECT_EQ(text_of(".gameplay-chip"), "Post-game");
    EXPECT_EQ(js("return document.querySelector('[data-gameplay-target-panel]');"), nullptr);
    // The button is still in the DOM, or click() would fail; the count staying at 3 shows that no
    // request left the page.
    click("[data-gameplay-bookmark-current]");
    EXPECT_EQ(call_count("bookmark_current_game_moment"), 3u);
}

// ---- draw targets ---------------------------------------------------------------------------

TEST_F(GameplayPage, exact_target_odds_and_their_refusals) {
    // The odds functions belong to the page's TavoGameplay object, so a page must be open even
    // though the tables below bring their own numbers.
    ASSERT_TRUE(open_gameplay());
    // {library, copies, draws} → percentage rounded to 0.1, or null.
    const json cases = json::parse(R"([
        [40, 4, 1, "10.0"], [40, 4, 2, "19.2"], [40, 4, 3, "27.7"],
        [2, 1, 1, "50.0"], [2, 1, 2, "100.0"], [2, 1, 3, "100.0"],
        [40, 0, 3, "0.0"], [0, 0, 1, "0.0"], [40, 4, 0, "0.0"], [5, 5, 1, "100.0"],
        [3, 4, 1, null], [-1, 0, 1, null], [40, 1.5, 1, null], ["40", 4, 1, null], [40, 4, null, null]])");
    // The chance is 1 minus the chance that every draw misses. For 40 cards with 4 targets, two
    // draws miss with 36/40 * 35/39 = 0.8077, giving 19.2. Drawing more cards than the library
    // holds counts as drawing all of it, as in 2, 1, 3. More targets than cards, or negative,
    // fractional, string or null input, gives null, which differs from a real 0.0.
    EXPECT_EQ(js("return " + cases.dump() + ".map(([l, t, d]) => { const p = TavoGameplay.exactAtLeastOneTargetPct(l, t, d);"
                 " return p === null ? null : p.toFixed(1); });"),
              json(json::array({"10.0", "19.2", "27.7", "50.0", "100.0", "100.0", "0.0", "0.0", "0.0", "100.0",
                                nullptr, nullptr, nullptr, nullptr, nullptr})));
    // Every doubt about the deck gives no odds at all.
    EXPECT_EQ(js(R"(const row = (id, remaining, known = true) => ({ arena_id: id, name: 'C' + id, metadata_available: known, qty: 4, remaining });
        const deck = (cards, extra) => Object.assign({ cards, library_size: 40, remaining_counts_exact: true }, extra);
        const odds = (d, ids) => { const o = TavoGameplay.selectedTargetOdds(d, new Set(ids)); return o && [o.librarySize, o.targetCopies]; };
        return [odds(deck([row(1, 3), row(2, 1)]), ['1', '2']), odds(deck([row(1, 3)], { remaining_counts_exact: false }), ['1']),
          odds(deck([row(1, 3), row(1, 1)]), ['1']), odds(deck([row(1, 3)]), ['9']), odds(deck([row(1, null)]), ['1']),
          odds(deck([row(1, 3, false)]), ['1']), odds(deck([row(1, 41)]), ['1']), odds(deck([row(1, 3)]), [])];)"),
              json::parse("[[40, 4], null, null, null, null, null, null, null]"));
}

TEST_F(GameplayPage, target_panel_selection_focus_and_boundaries) {
    // Opt with 4 left in a library of 40 gives the same 10.0, 19.2 and 27.7 as the table above.
    // The two rows with id 401 make that id ambiguous, and "#501" is a row without a usable name.
    deck = deck_view(json::array({deck_row(101, "Opt", 4, 4), deck_row(301, k_hostile, 17, 12),
                                  deck_row(401, "Twin", 1, 1), deck_row(401, "Twin again", 1, 0),
                                  deck_row(501, "#501", 2, 2)}),
                     40);
    ASSERT_TRUE(open_gameplay());
    EXPECT_EQ(text_of("[data-gameplay-target-summary]"),
              "Select known cards in Original deck to see their exact union chance. No automatic targets or answers.");
    EXPECT_EQ(text_of(".gameplay-target-head .gameplay-note"), "Choose known cards");
    click("[data-gameplay-tab=original]");
    // Checkboxes on known rows with a first id only.
    EXPECT_EQ(js("return [...document.querySelectorAll('#gameplay-root [data-gameplay-target]')].map((b) => b.getAttribute('aria-label'));"),
              json::array({"Select Opt as a draw target", "Select " + std::string(k_hostile) + " as a draw target",
                           "Select Twin as a draw target"}));

    // One target: singular forms; focus stays on the checkbox.
    click("[data-gameplay-target-id=\"101\"]");
    // Selecting redraws the panel and could lose the focused checkbox, so focus is required to be
    // on the one with the same id.
    EXPECT_EQ(js("return document.activeElement.dataset.gameplayTargetId;"), "101");
    EXPECT_EQ(texts("[data-gameplay-target-odds]"), json::array({"1 draw: 10.0%", "2 draws: 19.2%", "3 draws: 27.7%"}));
    EXPECT_EQ(js("return document.querySelector('#gameplay-root [data-gameplay-target-summary]').textContent.split(' \u00b7 ')[0];"),
              "1 selected target (4 remaining) Opt");
    click("[data-gameplay-target-id=\"301\"]");
    EXPECT_EQ(js("return document.querySelector('#gameplay-root [data-gameplay-target-summary] strong').textContent;"), "2 selected targets");
    EXPECT_EQ(text_of(".gameplay-target-names"), "Opt, " + std::string(k_hostile));
    expect_no_injection();

    // A duplicated id refuses the odds but keeps the selection.
    click("[data-gameplay-target-id=\"401\"]");
    EXPECT_EQ(text_of("[data-gameplay-target-summary]"),
              "3 selected targets retained. Exact odds unavailable until the current snapshot recovers.");
    // Both clicks toggle: 401 and then 301 are taken out, leaving Opt as the single target for the
    // next steps.
    click("[data-gameplay-target-id=\"401\"]");
    click("[data-gameplay-target-id=\"301\"]");

    // The same game with its remaining counts moved on keeps the selection; an empty library.
    json later = live_view(5, 45);
    later["deck"] = deck;
    // With 0 cards and 0 copies the odds are a valid 0.0, not a refusal, so three lines are still
    // printed together with the extra sentence.
    later["deck"]["library_size"] = 0;
    for (json& row : later["deck"]["cards"]) row["remaining"] = 0;
    update(later);
    EXPECT_EQ(texts("[data-gameplay-target-odds]"), json::array({"1 draw: 0.0%", "2 draws: 0.0%", "3 draws: 0.0%"}));
    EXPECT_TRUE(text_of("[data-gameplay-target-summary]").get<std::string>().ends_with(" No available draws in the current library."));

    // Snapshot outage: the retained form.
    update(nullptr);
    EXPECT_EQ(text_of("[data-gameplay-target-summary]"),
              "1 selected target retained. Current snapshot unavailable; LAST KNOWN game and deck reference retained. "
              "Exact odds unavailable until the current snapshot recovers.");

    // Clear empties it and focus lands on the Original deck tab.
    click("[data-gameplay-target-clear]");
    EXPECT_EQ(js("return document.activeElement.id;"), "gameplay-tab-original");
    click("[data-gameplay-target-id=\"101\"]");

    // A new game empties the selection.
    json next = live_view(6, 1);
    next["deck"] = deck;
    update(next);
    EXPECT_EQ(text_of(".gameplay-target-head .gameplay-note"), "Choose known cards");
    // A new game starts on the library tab, so the deck tab is opened again before its checkboxes
    // are counted.
    click("[data-gameplay-tab=original]");
    EXPECT_EQ(js("return document.querySelectorAll('#gameplay-root [data-gameplay-target]:checked').length;"), 0);
}

// ---- image addresses ------------------------------------------------------------------------

TEST_F(GameplayPage, image_address_policy) {
    ASSERT_TRUE(open_gameplay());
    // Each pair is an address and the expected result; an empty string is a refusal. Accepted ones
    // may change on the way: outer spaces are trimmed and the host is written in lower case. The
    // host must match as a whole, so one that merely begins with cards.scryfall.io is refused, and
    // so are credentials before the host, plain http, dot segments and a query on a local path.
    const json cases = json::array({
        json::array({"assets/x-1.png", "assets/x-1.png"}),
        json::array({"  ./assets/mana/a.b.png ", "./assets/mana/a.b.png"}),
        json::array({"/assets/x.png", "/assets/x.png"}),
        json::array({"assets/../x", ""}),
        json::array({"assets/./x", ""}),
        json::array({"assets/%2e", ""}),
        json::array({"assets/x?y", ""}),
        json::array({"assets/x#y", ""}),
        json::array({"assets\\x", ""}),
        json::array({"assets/x\x01.png", ""}),
        json::array({"assets/x y.png", ""}),
        json::array({"http://cards.scryfall.io/x.jpg", ""}),
        json::array({"https://CARDS.scryfall.io/large/x.jpg?1", "https://cards.scryfall.io/large/x.jpg?1"}),
        json::array({"https://api.scryfall.com/cards/x", "https://api.scryfall.com/cards/x"}),
        json::array({"https://assets.tavo.invalid/a.png", "https://assets.tavo.invalid/a.png"}),
        json::array({"https://cards.scryfall.io.evil.example/x.jpg", ""}),
        json::array({"https://user@cards.scryfall.io/x.jpg", ""}),
        json::array({"javascript:alert(1)", ""}),
        json::array({"x.png", ""}),
        json::array({"", ""}),
    });
    EXPECT_EQ(js("return " + cases.dump() + ".map(([v]) => TavoGameplay.safeImageUrl(v));"),
              js("return " + cases.dump() + ".map(([, want]) => want);"));
    // Null and undefined give an empty result, not an exception. The sorted key list fixes the
    // page's public functions, so adding or removing one means changing this test.
    EXPECT_EQ(js("return [TavoGameplay.safeImageUrl(null), TavoGameplay.safeImageUrl(undefined), Object.isFrozen(TavoGameplay),"
                 " Object.keys(TavoGameplay).sort()];"),
              json::parse(R"(["", "", true, ["exactAtLeastOneTargetPct", "mount", "safeImageUrl", "selectedTargetOdds"]])"));
}

// ---- tabs, preview, unchanged markup, late answers -------------------------------------------

TEST_F(GameplayPage, tabs_preview_and_unchanged_markup) {
    gameplay["zones"].erase(1);  // no hand
    ASSERT_TRUE(open_gameplay());
    EXPECT_EQ(texts("[data-gameplay-tab]"), json::array({"Library", "Battlefield", "Graveyard", "Original deck"}));
    // Right on the last tab wraps to the first; End and Left move too.
    const auto key = [this](const std::string& name) {
        // The key goes to whatever has focus and the result is the tab focused afterwards, so each
        // call continues from where the last one ended.
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: '" + name + "', bubbles: true, cancelable: true }));"
           " return 0;");
        settle();
        return js("return document.activeElement.dataset.gameplayTab;");
    };
    click("[data-gameplay-tab=original]");
    EXPECT_EQ(key("ArrowRight"), "library");
    // Left on the first tab wraps as well, back to the deck.
    EXPECT_EQ(key("ArrowLeft"), "original");
    EXPECT_EQ(key("Home"), "library");
    EXPECT_EQ(key("End"), "original");
    EXPECT_EQ(js("return document.querySelector('#gameplay-root .gameplay-tab.active').getAttribute('aria-selected');"), "true");

    // The same payload again leaves the DOM, its focus and the event list's scroll alone.
    js("document.querySelector('#gameplay-root .gameplay-tab.active').__mark = 1; return 0;");
    update(gameplay);
    // The __mark property lives on the node itself, so a rebuilt tab with the same markup would
    // not have it.
    EXPECT_EQ(js("const t = document.querySelector('#gameplay-root .gameplay-tab.active'); return [t.__mark, document.activeElement === t];"),
              json::array({1, true}));

    // The preview opens on a known card and returns focus to it when closed.
    click("[data-gameplay-tab=original]");
    click("#gameplay-panel-original [data-gameplay-card-preview]");
    EXPECT_EQ(js("const d = document.getElementById('gameplay-card-preview-dialog');"
                 " return [d.open, d.querySelector('h3').textContent, document.activeElement.getAttribute('aria-label'), d.querySelector('img').getAttribute('src')];"),
              json::array({true, "Opt", "Close card preview", "assets/tavo-mark.svg"}));
    js("document.querySelector('[data-gameplay-preview-close]').click(); return 0;");
    settle();
    // The clock is stepped before focus is read, so work the close may have put on a timer has run
    // by then.
    ASSERT_TRUE(advance_clock("dashboard", 1));
    settle();
    EXPECT_EQ(js("return [document.getElementById('gameplay-card-preview-dialog').open, document.activeElement.dataset.cardName];"),
              json::array({false, "Opt"}));

    // An epoch change while it is open closes it without returning focus to a card.
    click("#gameplay-panel-original [data-gameplay-card-preview]");
    // Epoch 6 replaces the cards under the open dialog, so the card that opened it is no longer
    // something to go back to.
    update(live_view(6, 1));
    ASSERT_TRUE(advance_clock("dashboard", 1));
    settle();
    EXPECT_EQ(js("return [document.getElementById('gameplay-card-preview-dialog').open, document.activeElement.matches('[data-gameplay-card-preview]')];"),
              json::array({false, false}));
}

// Marks nodes and applies changing payloads, then checks that the patched DOM equals a full render
// and, for changes within a game, that the marked nodes and the focus survived.
TEST_F(GameplayPage, a_changed_payload_updates_the_page_in_place) {
    ASSERT_TRUE(open_gameplay());
    click("[data-gameplay-tab=hand]");
    // This is the source text of a JavaScript array, pasted into both the marking and the checking
    // script so they use the same six selectors.
    const std::string marked = "['#gameplay-panel-hand', '.gameplay-opponent', '.gameplay-opponent [data-gameplay-card-preview]',"
                               " '[data-gameplay-event-list]', '.gameplay-signals', '.gameplay-meta']";
    js("document.querySelector('#gameplay-root [data-gameplay-card-preview]').focus();"
       " for (const s of " + marked + ") document.querySelector('#gameplay-root ' + s).__mark = s;"
       " return 0;");
    // Which marked nodes are still the same nodes, whether the focused card kept focus, and whether
    // the DOM reads as the whole markup of the state would.
    const auto kept = [&] {
        // A selector is counted if its node still carries that selector as its mark. The stored
        // markup is parsed into a detached element first, so both sides are serialized by the
        // engine and differences in quoting or attribute spelling do not count.
        return js("const root = document.getElementById('gameplay-root');"
                  " const marks = " + marked + ".filter((s) => { const el = root.querySelector(s); return el && el.__mark === s; });"
                  " const whole = document.createElement('div');"
                  " whole.innerHTML = root.__tavoGameplayMarkup;"
                  " return [marks.length, document.activeElement.matches('#gameplay-panel-hand [data-gameplay-card-preview]'),"
                  "         whole.innerHTML === root.innerHTML];");
    };
    const json all_kept = json::array({6, true, true});
    // A copy, so the fixture's gameplay stays at sequence 40 while the changes below count on from
    // 41.
    json next = gameplay;
    next["event_seq"] = 41;
    next["turn"]["number"] = 8;
    update(next);
    EXPECT_EQ(text_of(".gameplay-meta strong"), "Turn 8");
    EXPECT_EQ(kept(), all_kept);

    // A renamed card keeps its row, a card without art gets the placeholder, a new event is added
    // to the list: texts and attributes change in place, new nodes only where the shape changed.
    next["event_seq"] = 42;
    next["events"].push_back(event(5, 42, "Opponent cast Goblin."));
    next["opponent_public_zones"][0]["cards"][0]["name"] = "Goblin Guide";
    // art_crop is already null, so without an image there is no picture left to show and the
    // placeholder appears.
    next["opponent_public_zones"][0]["cards"][0]["image"] = nullptr;
    update(next);
    EXPECT_EQ(texts(".gameplay-opponent .gameplay-card-name"), json::array({"Goblin Guide"}));
    EXPECT_EQ(texts(".gameplay-opponent .gameplay-card-placeholder"), json::array({"No art"}));
    EXPECT_EQ(js("return document.querySelector('#gameplay-root .gameplay-opponent [data-gameplay-card-preview]').getAttribute('aria-label');"),
              "Inspect Goblin Guide; Artwork unavailable; full-card image unavailable");
    EXPECT_EQ(texts(".gameplay-event p").back(), "Opponent cast Goblin.");
    EXPECT_EQ(kept(), all_kept);

    // The same payload again changes nothing; after a draft status event it brings its own back.
    update(next);
    EXPECT_EQ(kept(), all_kept);
    emit("draft-status-update", json{{"detected", true}, {"error", "Catalog missing."}});
    settle();
    EXPECT_EQ(text_of(".gameplay-draft-alert"), "Draft detected, catalog unavailable: Catalog missing.");
    // The payload is the same as before, but the event has changed the page's state since. Its
    // draft_status without an error has to be applied, so skipping a payload just because it is
    // repeated would leave the alert standing.
    update(next);
    EXPECT_EQ(text_of(".gameplay-draft-alert"), nullptr);
    // From here on only the match with the full markup is asked for, not the survival of the
    // marked nodes.
    EXPECT_EQ(kept()[2], true);

    // A hostile name written in place stays text.
    next["event_seq"] = 43;
    next["opponent_public_zones"][0]["cards"][0]["name"] = k_hostile;
    update(next);
    EXPECT_EQ(texts(".gameplay-opponent .gameplay-card-name"), json::array({k_hostile}));
    EXPECT_EQ(kept()[2], true);
    expect_no_injection();

    // A new game: the DOM still reads as its whole markup, on the first tab.
    update(live_view(6, 1));
    EXPECT_EQ(kept()[2], true);
    EXPECT_EQ(js("return document.querySelector('#gameplay-root .gameplay-tab.active').dataset.gameplayTab;"), "library");
}

// Mounts a panel with invoke and listen functions owned by the test, so the test alone decides the
// order of answers and events.
TEST_F(GameplayPage, late_refresh_and_subscriptions_on_a_second_panel) {
    ASSERT_TRUE(open_gameplay());
    // A second panel whose commands answer when the test says so.
    js(R"(const host = document.createElement('div'); document.body.appendChild(host);
        window.__pending = []; window.__stops = 0;
        const invoke = (command) => new Promise((resolve, reject) => window.__pending.push({ command, resolve, reject }));
        const listen = (name, handler) => { (window.__handlers ||= {})[name] = handler; return Promise.resolve(() => { window.__stops += 1; }); };
        window.__host = host;
        window.__panel = TavoGameplay.mount(host, { invoke, listen });
        return 0;)");
    settle();
    // A JSON dump is also a valid JavaScript expression, so the payload can be pasted into the
    // scripts below.
    const std::string live = live_view(5, 40).dump();
    // The mount's refresh is in flight when a newer payload arrives: the late answer is discarded.
    js("window.__handlers['gameplay-update']({ payload: " + live_view(5, 41, 9).dump() + " }); return 0;");
    // shift() takes the oldest waiting request, here the one from the mount. Its sequence 40 is
    // behind the 41 already shown.
    js("window.__pending.shift().resolve(" + live + "); return 0;");
    settle();
    // No request is waiting either, so discarding the answer did not start another refresh.
    EXPECT_EQ(js("return [window.__pending.length, window.__host.querySelector('.gameplay-meta strong').textContent];"),
              json::array({0, "Turn 9"}));

    // A refresh whose first command fails falls back to the envelope.
    js("window.__panel.refresh(); return 0;");
    settle();
    js("window.__pending.shift().reject(new Error('gone')); return 0;");
    // The rejection has to be handled before the next shift(), because the page queues its second
    // request only then.
    settle();
    // The envelope carries sequence 42, above the 41 on screen, with the game under its gameplay
    // key.
    js("window.__pending.shift().resolve({ gameplay: " + live_view(5, 42, 10).dump() + ", deck: null, draft_status: null }); return 0;");
    settle();
    EXPECT_EQ(js("return window.__host.querySelector('.gameplay-meta strong').textContent;"), "Turn 10");

    // Teardown stops every subscription.
    js("window.__host.__tavoGameplayDestroy(); return 0;");
    // The counter rises once per stop function called; the panel's three subscriptions give 3.
    EXPECT_EQ(js("return window.__stops;"), 3);

    // Without a command interface nothing is requested and capture says why.
    const std::size_t requests = call_count("get_gameplay_snapshot");
    // An empty object has neither invoke nor listen. apply() still draws the live game, so the
    // refused bookmark is due to the absent command interface and not to an absent game.
    EXPECT_EQ(js("const host = document.createElement('div'); document.body.appendChild(host);"
                 " const panel = TavoGameplay.mount(host, {}); const first = host.querySelector('.gameplay-alert span').textContent;"
                 " panel.apply(" + live + "); host.querySelector('[data-gameplay-bookmark-current]').click();"
                 " return [first, host.querySelector('[data-gameplay-bookmark-status]').textContent];"),
              json::array({"Native gameplay transport is unavailable.",
                           "Bookmark unavailable until a reliable live game snapshot is present."}));
    // The fixture's own dashboard is on the same page, so the count is compared with the value
    // taken before the mount and not with zero.
    EXPECT_EQ(call_count("get_gameplay_snapshot"), requests);
}

}  // namespace
}  // namespace tavo_shell::gameplay_page
