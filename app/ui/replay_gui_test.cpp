// SPDX-License-Identifier: MIT
// The game logs view (replay.js) in the real engine: the catalog, "Load game logs", one game's
// turns with small actions and card chips, a saved match's games, the player's note with its
// limits and save races, and the review of bookmarked moments.
#include <cstdlib>

#include "app/ui/game_pages_fixture.hpp"

namespace tavo_shell::game_pages {
namespace {

using nlohmann::json;

// The gameplay panel stands in with its image policy only: https on the card-image host.
const char* const k_fake_gameplay = R"JS(window.TavoGameplay = {
  mount() {},
  safeImageUrl(value) {
    try { const u = new URL(String(value || '').trim()); return u.protocol === 'https:' && u.hostname === 'cards.scryfall.io' ? u.href : ''; }
    catch (e) { return ''; }
  },
};)JS";

// Repeats one character 64 times, so a test can name a replay or a bookmark by a single letter or
// digit and rebuild the same id for its selectors and expected values. Two calls with the same
// character mean the same record.
std::string rid(char c) { return std::string(64, c); }

// Builds one row of the game listing. The source decides the label under the button: "captured"
// reads as "Recorded game" and "imported" as "Imported game". The recording time is the constant
// 1, so rows built here can't be told apart by time, and the order the tests expect is that of the
// array they pass.
json replay(const std::string& id, int game, const std::string& source = "captured") {
    return {{"id", id}, {"game_number", game}, {"source", source}, {"recorded_at_ms", 1}};
}
// A line without card data still carries the key "card", with a null value. The noisy flag is what
// makes a line a small action: it leaves the line out of the shown count until the toggle is on.
// Inside this body the parameter hides the function card() declared below, while callers still
// reach that function.
json entry(const std::string& id, const std::string& actor, const std::string& text, bool noisy, json card = nullptr) {
    return {{"id", id}, {"actor", actor}, {"text", text}, {"noisy", noisy}, {"card", std::move(card)}};
}
// The art_crop field is left empty, so the image argument is the one picture address the page gets
// from a card built here. An empty image makes a card that has a name but no picture.
json card(const std::string& name, const std::string& image) {
    return {{"name", name}, {"image", image}, {"art_crop", ""}};
}
// The number is json rather than int so that a test can pass nullptr for a turn whose number is
// unknown. The owner is "me" or "opponent" for the two players; sample_log passes a third value to
// reach the page's fallback heading.
json turn(json number, const std::string& active, json entries) {
    return {{"number", std::move(number)}, {"active_player", active}, {"entries", std::move(entries)}};
}
// The row is built by replay() with its default source, so a log made here describes a captured
// game even where the listing called the same id imported. The partial flag selects the badge:
// "Partial" when true, "Recorded" when false.
json game_log(const std::string& id, int game, bool partial, json turns) {
    return {{"replay", replay(id, game)}, {"partial", partial}, {"turns", std::move(turns)}};
}

// Turn 1 (the player): a card line and a small action; turn 2 (the opponent): a repeat of the
// first id and a small action only; turn 3 (unknown owner): a card off the allow list.
json sample_log(const std::string& id) {
    // Six entries go in. The second event:1:1 is a repeat and drops out, which leaves five; two of
    // those are noisy, so three are counted while small actions are hidden and five once they are
    // shown. The last entry has an empty text, for which the page puts in a sentence of its own.
    return game_log(id, 1, true, json::array({
        turn(1, "me", json::array({entry("event:1:1", "me", "You cast " + std::string(k_hostile) + ".", false,
                                         card(k_hostile, "https://cards.scryfall.io/large/x.jpg")),
                                   entry("event:1:2", "me", "Shuffled.", true)})),
        turn(2, "opponent", json::array({entry("event:1:1", "opponent", "repeat", false), entry("event:1:3", "opponent", "Tapped.", true)})),
        turn(nullptr, "x", json::array({entry("event:1:4", "x", k_hostile, false, card("Far Card", "https://evil.example/y.jpg")),
                                        entry("life:3:me", "me", "", false)})),
    }));
}

// The reference holds game_epoch, event_seq and event_index and may be null, as may the turn
// number, for a moment that can't be placed. Status, partial and reason feed the second line of
// the list entry. The digest and the creation time are constants that no expectation here looks
// at.
json bookmark(const std::string& id, const std::string& replay_id, int game, int frame, json turn_number, json ref,
              const std::string& status = "retained", bool partial = false, json reason = nullptr) {
    // The braces form a JSON object because each inner list is a pair that starts with a string.
    // Lists in these builders need json::array for the same reason: a plain brace list of such
    // pairs would turn into an object.
    return {{"id", id}, {"replay_id", replay_id}, {"game_number", game}, {"frame_index", frame}, {"turn_number", std::move(turn_number)},
            {"event_ref", std::move(ref)}, {"recording_status", status}, {"partial", partial}, {"reason", std::move(reason)},
            {"frame_digest", "d"}, {"created_at_ms", 5}};
}

// Serves the listings from the four members below and leaves the other replay commands to the
// tests. A test fills the members before open_logs() for the first load, or changes them later and
// shows the view again to have them read anew. Answers set with answer(), reject() or hold() stay
// in force until the next such call for the same command, so the steps of a test depend on their
// order.
class GameLogsPage : public GamePagesTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first and the page file and answers are laid over it. The
        // dashboard is opened later, by the test itself, so the first requests of the page already
        // find these answers.
        GamePagesTest::SetUp();
        add_file("/gameplay.js", k_fake_gameplay);
        // The lambda captures this and builds its answer from the members at the time of the call.
        // A game pushed to replays in the middle of a test therefore appears at the next refresh
        // without a new answer(); the notes test adds its third game in this way.
        answer("list_game_replays", [this](const json&) -> Answer { return json{{"replays", replays}, {"error", replays_error}}; });
        answer("list_replay_bookmarks", [this](const json&) -> Answer { return json{{"bookmarks", bookmarks}, {"error", bookmarks_error}}; });
        // Echoes the asked id with an empty text, which the page shows as "No player-authored note
        // yet." with an "Add note" button. Tests that need a stored note or a failed read replace
        // this answer.
        answer("get_game_note", [](const json& args) -> Answer { return json{{"replayId", args["replayId"]}, {"text", ""}}; });
    }
    // Returns false rather than asserting, because a failed ASSERT in a helper leaves just the
    // helper and the test would run on. The caller wraps it in ASSERT_TRUE. The settle() after
    // show() lets the answers to the listing commands arrive before the test looks at the page.
    bool open_logs() {
        if (!open_dashboard()) return false;
        show("replays");
        settle();
        return true;
    }
    // Gives one row per turn: its number, heading, owner label, the ids of the displayed entries,
    // and the text of the hidden-actions notice or null. Hidden small actions stay in the
    // document, so counting nodes would be wrong and the computed display is read instead. The
    // filter looks at an element's own display, not at that of its parents, and a missing notice
    // counts as not shown.
    json shown_entries() {
        return js("const shown = (e) => !!e && getComputedStyle(e).display !== 'none';"
                  " return [...document.querySelectorAll('.game-log-turn')].map((t) => [t.dataset.turnNumber, t.querySelector('h3').textContent,"
                  " t.querySelector('.game-log-owner').textContent, [...t.querySelectorAll('[data-entry-id]')].filter(shown).map((e) => e.dataset.entryId),"
                  " shown(t.querySelector('.game-log-hidden')) ? t.querySelector('.game-log-hidden').textContent : null]);");
    }
    // The argument is JavaScript source, not plain text: callers pass a quoted literal or an
    // expression such as 'a'.repeat(4097), and turn C++ strings into literals with
    // json(...).dump(). Setting value from a script fires no event, so the input event is sent by
    // hand; without it the page would not notice the new draft.
    void type_note(const std::string& js_value) {
        js("const e = document.querySelector('textarea[data-game-note-editor]'); e.value = " + js_value +
           "; e.dispatchEvent(new InputEvent('input', { bubbles: true })); return 0;");
    }

    // The start is an empty catalog and an empty bookmark list with null errors, which gives the
    // two "No ... found." texts. Both lists are plain arrays in the order in which the page
    // receives them.
    json replays = json::array();
    json replays_error = nullptr;
    json bookmarks = json::array();
    json bookmarks_error = nullptr;
};

// One page is carried through all the steps, so each builds on the last: the imported games supply
// the buttons for the later clicks. The member replays stays empty throughout, which is why the
// failed refresh at the end leaves no games in the list.
TEST_F(GameLogsPage, catalog_import_turns_small_actions_cards_and_stale_answers) {
    ASSERT_TRUE(open_logs());
    EXPECT_EQ(js("return [document.querySelector('#game-log-list').textContent, document.querySelector('.game-log-games .game-log-list-head span').textContent,"
                 " document.querySelector('.game-log-main strong').textContent, document.getElementById('game-log-bookmarks').textContent];"),
              json::array({"No recorded games found.", "0", "Select a recorded game", "No bookmarked moments found."}));
    // The replay commands are reserved for the dashboard, so the label of the calling window is
    // checked along with the call itself.
    EXPECT_EQ(calls("list_game_replays").back().window, "dashboard");

    // "Load game logs": the import's games, the first selected but not loaded.
    const json imported = json::array({replay(rid('a'), 1), replay(rid('b'), 2, "imported"), replay(rid('c'), 3)});
    // The three games exist in this answer alone and not in the list_game_replays answer, so the
    // buttons checked below can come from nowhere but the import.
    answer("import_game_replays", json{{"replays", imported}, {"error", nullptr}, {"imported_count", 3}});
    // The log is built around the asked id, so the replay id on the view shows which game the page
    // requested.
    answer("get_game_log", [](const json& args) -> Answer { return sample_log(args["replayId"].get<std::string>()); });
    click("#load-game-logs");
    settle();
    // textContent joins the title and the label of a button without a space, hence "Recording
    // 1Recorded game". The second value of each pair is the active mark, true for the first game
    // alone, while the main area still asks for a selection.
    EXPECT_EQ(js("return [document.getElementById('game-log-status').textContent,"
                 " [...document.querySelectorAll('#game-log-list button')].map((b) => [b.textContent, b.classList.contains('active')]),"
                 " document.querySelector('.game-log-main strong').textContent];"),
              json::parse(R"(["Loaded 3 game logs.", [["Recording 1Recorded game", true], ["Recording 2Imported game", false], ["Recording 3Recorded game", false]],
                              "Select a recorded game"])"));
    EXPECT_EQ(call_count("get_game_log"), 0u);

    // One game's turns: the repeated id once, small actions hidden, the count of shown entries.
    click("#game-log-list [data-replay-id='" + rid('b') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-log-turns')"));
    EXPECT_EQ(calls("get_game_log").back().args, (json{{"replayId", rid('b')}}));
    // In the catalog a game is titled "Recording" with its number and the log is headed "Saved
    // game"; opened from a match, the same parts read differently. The badge and the note come
    // from the partial flag of sample_log, and the count of 3 leaves out the repeat and the two
    // small actions.
    EXPECT_EQ(js("const v = document.getElementById('game-log-view'); return [v.dataset.replayId, v.querySelector('h2').textContent,"
                 " v.querySelector('.game-log-game').textContent, v.querySelector('.game-log-badge').textContent, v.querySelector('[role=note]').textContent,"
                 " document.getElementById('game-log-game-picker').selectedOptions[0].textContent, v.querySelector('[data-game-log-count]').textContent];"),
              json::array({rid('b'), "Saved game", "Recording 2", "Partial", "Part of this game wasn\u2019t recorded.", "Recording 2", "3 actions"}));
    // The repeat is dropped although it stands in another turn and under another actor: ids count
    // once across the whole log. Turn 2 is then left with a small action and shows the notice
    // instead. A null number becomes "unknown", and an owner that is neither player reads "Turn in
    // progress".
    EXPECT_EQ(shown_entries(), json::parse(R"([["1", "Turn 1", "Your turn", ["event:1:1"], null],
                                                ["2", "Turn 2", "Opponent’s turn", [], "Small actions are hidden."],
                                                ["unknown", "Turn unknown", "Turn in progress", ["event:1:4", "life:3:me"], null]])"));
    // The card image cannot load here: its chip, still a button, says so.
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('button[data-log-card]').classList.contains('missing')"));
    // The first card's address passes the image policy, so its chip is a button that can open the
    // preview. "Far Card" has a host off the allow list: the chip keeps the name and the notice
    // but is no button. The unknown actor and the empty text show their fallback wording.
    EXPECT_EQ(js("return [...document.querySelectorAll('.game-log-entry')].filter((e) => getComputedStyle(e).display !== 'none').map((e) => [e.querySelector('.game-log-actor').textContent, e.querySelector('p').textContent,"
                 " (e.querySelector('.game-log-card') || {}).textContent || null, !!e.querySelector('button[data-log-card]')]);"),
              json::array({json::array({"You", "You cast " + std::string(k_hostile) + ".", std::string(k_hostile) + "Image unavailable", true}),
                           json::array({"Unknown", k_hostile, "Far CardImage unavailable", false}),
                           json::array({"You", "A recorded action was observed.", nullptr, false})}));

    // The toggle redraws only the turns: the note section keeps its nodes.
    js("document.querySelector('[data-game-note]').dataset.mark = 'kept'; return 0;");
    click("#show-small-actions");
    // The two small actions join the three counted lines, which makes five. The mark was set by
    // hand on the note section's node, so it would be lost if the toggle built that section again,
    // and a draft being typed there would go with it.
    EXPECT_EQ(js("return [document.querySelector('[data-game-log-count]').textContent, document.querySelector('[data-game-note]').dataset.mark || null];"),
              json::array({"5 actions", "kept"}));
    // Row 1 is the second turn and column 3 its displayed ids: the small action that was hidden
    // before.
    EXPECT_EQ(shown_entries()[1][3], json::array({"event:1:3"}));
    click("#show-small-actions");
    EXPECT_EQ(js("return document.querySelector('[data-game-log-count]').textContent;"), "3 actions");

    // A card chip opens the preview with its checked image.
    click("button[data-log-card]");
    // The address is compared, not a loaded picture, since images cannot load in this setting. The
    // hostile card name must reach the title and the alt text unchanged, as plain text.
    EXPECT_EQ(js("const d = document.getElementById('card-preview-dialog'); return [d.open, document.getElementById('card-preview-title').textContent,"
                 " document.getElementById('card-preview-image').src, document.getElementById('card-preview-image').alt];"),
              json::array({true, k_hostile, "https://cards.scryfall.io/large/x.jpg", k_hostile}));
    expect_no_injection();
    click("#card-preview-dialog [data-close-preview]");
    EXPECT_EQ(js("return document.getElementById('card-preview-dialog').open;"), false);
    save_screenshot("dashboard-game-log-1280.png");

    // Game A then game B: A's late answer is dropped; so is a late failure.
    hold("get_game_log");
    click("#game-log-list [data-replay-id='" + rid('a') + "']");
    click("#game-log-list [data-replay-id='" + rid('c') + "']");
    // Held calls are kept in the order they came: index 0 is the call for game a, index 1 the one
    // for game c. Both must have arrived before either is answered, or the order of the answers
    // could not be turned round.
    ASSERT_TRUE(wait_held("get_game_log", 2));
    held["get_game_log"][1].responder.resolve(game_log(rid('c'), 3, false, json::array({turn(4, "me", json::array({entry("event:2:1", "me", "C line", false)}))})));
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-entry-id=\"event:2:1\"]')"));
    held["get_game_log"][0].responder.reject("late failure");
    // A dropped answer changes nothing, so there is no condition to wait for. settle() gives the
    // page time to react to the late failure before the view is compared.
    settle();
    EXPECT_EQ(js("return [document.getElementById('game-log-view').dataset.replayId, document.querySelector('.game-log-badge').textContent,"
                 " document.querySelector('[data-game-log-count]').textContent];"),
              json::array({rid('c'), "Recorded", "1 action"}));

    // A failed log load, and a failed refresh of both listings.
    reject("get_game_log", "Replay frame data is incomplete");
    click("#game-log-list [data-replay-id='" + rid('a') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-log-notice.error')"));
    EXPECT_EQ(text_of(".game-log-notice.error"), "Game log unavailableReplay frame data is incomplete");
    // Both listings fail at once. Going to another view and back is what makes the catalog ask
    // again.
    reject("list_game_replays", "Replay storage is unavailable");
    reject("list_replay_bookmarks", "Replay bookmark metadata is invalid");
    show("overview");
    show("replays");
    settle();
    // The import's message stays at the front of the status line and the two failures are added
    // behind it. The bookmark failure also stands in the bookmark area. The imported games are
    // gone from the list, since the failed listing brought none.
    EXPECT_EQ(js("return [document.getElementById('game-log-status').textContent, document.getElementById('game-log-bookmarks').textContent,"
                 " document.querySelector('#game-log-list').textContent];"),
              json::array({"Loaded 3 game logs. Replay storage is unavailable Bookmark metadata unavailable: Replay bookmark metadata is invalid",
                           "Bookmark metadata unavailable: Replay bookmark metadata is invalid", "No recorded games found."}));
    EXPECT_EQ(network_connections(), 0);
}

// A log many screens long: the toggle changes the turns near the view at once, and a far turn
// takes the toggle's state when it is scrolled into view, both ways; so do card images.
TEST_F(GameLogsPage, small_actions_toggle_reaches_far_turns_as_they_come_near) {
    json turns = json::array();
    for (int t = 1; t <= 40; ++t) {
        json entries = json::array();
        for (int e = 0; e < 12; ++e) {
            const std::string id = "event:1:" + std::to_string(t * 100 + e);
            entries.push_back(entry(id, "me", "Line " + std::to_string(e) + " of turn " + std::to_string(t), e % 3 == 0,
                                    e == 1 ? card("Card " + std::to_string(t), "https://cards.scryfall.io/large/" + std::to_string(t) + ".jpg") : json(nullptr)));
        }
        turns.push_back(turn(t, "me", std::move(entries)));
    }
    replays = json::array({replay(rid('a'), 1)});
    answer("get_game_log", game_log(rid('a'), 1, false, turns));
    ASSERT_TRUE(open_logs());
    click("#game-log-list [data-replay-id='" + rid('a') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-log-turns')"));
    // Small actions shown in a turn: its first entry, a small action, is displayed.
    const auto shown = [](int t) {
        return "getComputedStyle(document.querySelector('[data-entry-id=\"event:1:" + std::to_string(t * 100) + "\"]')).display !== 'none'";
    };
    // Compares the address given to the img element, not whether the picture loaded. It becomes
    // true once the page has assigned the address, which for a far turn happens when it comes near
    // the view.
    const auto image = [](int t) {
        return "document.querySelector('[data-entry-id=\"event:1:" + std::to_string(t * 100 + 1) + "\"] img').src === 'https://cards.scryfall.io/large/" +
               std::to_string(t) + ".jpg'";
    };
    const auto reach = [this](int t) {
        js("document.querySelector('[data-turn-number=\"" + std::to_string(t) + "\"]').scrollIntoView({ block: 'center' }); return 0;");
    };
    EXPECT_EQ(js("return [" + shown(1) + ", " + shown(40) + "];"), json::array({false, false}));
    EXPECT_TRUE(wait_js("dashboard", image(1)));
    click("#show-small-actions");
    // Turn 1 is near the view and must have changed by the time the click is done, so there is no
    // wait. The count covers the whole log and reads 480 even though far turns have not been
    // updated yet.
    EXPECT_EQ(js("return [" + shown(1) + ", document.querySelector('[data-game-log-count]').textContent];"), json::array({true, "480 actions"}));
    reach(40);
    // Here a wait is needed: the turn takes the new state and its image address in response to the
    // scroll, some time after the script has returned.
    EXPECT_TRUE(wait_js("dashboard", shown(40) + " && " + image(40)));
    click("#show-small-actions");
    // Now turn 40 is the near one and hides its small actions at once, while turn 1 catches up
    // after the next scroll.
    EXPECT_EQ(js("return [" + shown(40) + ", document.querySelector('[data-game-log-count]').textContent];"), json::array({false, "320 actions"}));
    reach(1);
    EXPECT_TRUE(wait_js("dashboard", "!(" + shown(1) + ")"));
    // Turn 20 is not scrolled to by name in this test. After two clicks the setting is back to
    // hidden, and the turn must agree with it.
    EXPECT_EQ(js("return " + shown(20) + ";"), false);
}

TEST_F(GameLogsPage, saved_match_without_and_with_games_and_import_back_to_catalog) {
    // One lost match, 1 to 2, and below it a recording entry that ties the same record id to a
    // replay. The dashboard asks for both while it loads, so they are set before it is opened. The
    // deck and opponent names supply the title of the log later on.
    history = {{"records", json::array({{{"id", "m1"}, {"completed_at_ms", 1768470000000}, {"won", false}, {"games_won", 1}, {"games_lost", 2},
                                         {"opponent_name", k_hostile}, {"deck_name", "Azorius"}, {"event_id", "Ladder"}, {"queue_kind", "Ranked"},
                                         {"match_kind", "Ranked"}}})},
               {"runs", json::array()}, {"ranks", json::array()}};
    recordings = {{"records", json::array({{{"record_id", "m1"}, {"replays", json::array({rid('2')})}}})}, {"error", nullptr}};
    // This is a successful answer with an empty list and a message, not a failed call. The message
    // goes to the status line as it stands; a failed call further down gets a prefix there.
    answer("get_match_game_logs", json{{"replays", json::array()}, {"error", "No game log is available for this saved match."}});
    ASSERT_TRUE(open_dashboard());
    ASSERT_TRUE(wait_calls("get_history_recordings", 1));
    settle();
    show("matches");
    click("#history [data-view-game-log][data-record-id=m1]");
    settle();
    EXPECT_EQ(calls("get_match_game_logs").back().args, (json{{"recordId", "m1"}}));
    // The first value finds the one view that is not hidden, to prove that the click on a match
    // moved to the logs view. The last is false because the bookmark area belongs to the catalog
    // and is absent while one match is open.
    EXPECT_EQ(js("const v = document.getElementById('game-log-view'); return [document.querySelector('main > .view:not([hidden])').id, v.dataset.recordId,"
                 " v.querySelector('strong').textContent, document.getElementById('game-log-status').textContent,"
                 " document.getElementById('back-to-all-game-logs').textContent, document.querySelector('.game-log-games h2').textContent,"
                 " !!document.getElementById('game-log-bookmarks')];"),
              json::array({"replays", "m1", "No game log is available for this match.", "No game log is available for this saved match.",
                           "Back to history", "Games in this match", false}));
    click("#back-to-all-game-logs");
    EXPECT_EQ(js("return document.querySelector('main > .view:not([hidden])').id;"), "matches");
    // Showing the view again keeps the match: a refresh does nothing outside the catalog.
    const std::size_t lists = call_count("list_game_replays");
    show("replays");
    // The count is taken before the view is shown again and compared afterwards, so calls made
    // earlier in the test do not matter.
    EXPECT_EQ(call_count("list_game_replays"), lists);
    EXPECT_EQ(js("return !!document.getElementById('back-to-all-game-logs');"), true);

    // Two games: the newest selected and loaded, titled by game number, with the match context.
    answer("get_match_game_logs", json{{"replays", json::array({replay(rid('2'), 2), replay(rid('1'), 1)})}, {"error", nullptr}});
    answer("get_game_log", [](const json& args) -> Answer { return sample_log(args["replayId"].get<std::string>()); });
    show("matches");
    click("#history [data-view-game-log][data-record-id=m1]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-log-turns')"));
    EXPECT_EQ(calls("get_game_log").back().args, (json{{"replayId", rid('2')}}));
    // Inside a match the title is deck and opponent, and a game is named "Game 2" where the
    // catalog would say "Recording 2". The opponent's name is hostile text and has to appear
    // letter for letter.
    EXPECT_EQ(js("const v = document.getElementById('game-log-view'); return [v.querySelector('h2').textContent, v.querySelector('.game-log-game').textContent,"
                 " [...document.querySelectorAll('#game-log-game-picker option')].map((o) => o.textContent)];"),
              json::array({"Azorius \u00b7 " + std::string(k_hostile), "Game 2", json::array({"Game 2", "Game 1"})}));
    expect_no_injection();

    // A failed lookup: the no-archive notice and the failure in the status line.
    reject("get_match_game_logs", "Saved match game-log lookup failed");
    show("matches");
    click("#history [data-view-game-log][data-record-id=m1]");
    settle();
    EXPECT_EQ(js("return [document.querySelector('#game-log-view strong').textContent, document.getElementById('game-log-status').textContent];"),
              json::array({"No game log is available for this match.", "Game log lookup failed: Saved match game-log lookup failed"}));

    // "Load game logs" from the match: back to the catalog, one game stored, selected, not loaded.
    answer("import_game_replays", json{{"replays", json::array({replay(rid('9'), 1)})}, {"error", nullptr}, {"imported_count", 1}});
    // Logs were loaded earlier in this test, so a check for zero calls would fail. The number is
    // noted here and must be the same after the import.
    const std::size_t logs = call_count("get_game_log");
    click("#load-game-logs");
    settle();
    // The import leaves the match: the way back is gone, the bookmark area has returned and the
    // stored game is active in the list. There is no game picker, as no log has been loaded.
    EXPECT_EQ(js("return [document.getElementById('game-log-status').textContent, !!document.getElementById('back-to-all-game-logs'),"
                 " document.querySelector('#game-log-list .active').textContent, !!document.getElementById('game-log-bookmarks'),"
                 " !!document.getElementById('game-log-game-picker')];"),
              json::array({"Loaded 1 game log.", false, "Recording 1Recorded game", true, false}));
    EXPECT_EQ(call_count("get_game_log"), logs);
    // A failed import keeps the list and reports it.
    reject("import_game_replays", "Arena log is not a regular file or exceeds the 256 MiB import limit");
    click("#load-game-logs");
    settle();
    // The one game from the import before this is still listed. The failure is reported beside it
    // and does not empty the list.
    EXPECT_EQ(js("return [document.getElementById('game-log-status').textContent, document.querySelectorAll('#game-log-list button').length];"),
              json::array({"Game log load failed: Arena log is not a regular file or exceeds the 256 MiB import limit", 1}));
}

// Follows one note through editing, saving and failing. From the first hold() on, save requests
// wait in held until the test answers them, and their index counts from the start or from the last
// clear(). Drafts carry over from step to step, so moving a step changes what the next one saves.
TEST_F(GameLogsPage, notes_limits_saves_drafts_and_failures) {
    replays = json::array({replay(rid('a'), 1), replay(rid('b'), 2)});
    answer("get_game_log", [](const json& args) -> Answer { return sample_log(args["replayId"].get<std::string>()); });
    ASSERT_TRUE(open_logs());
    click("#game-log-list [data-replay-id='" + rid('a') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-add]')"));
    EXPECT_EQ(calls("get_game_note").back().args, (json{{"replayId", rid('a')}}));
    EXPECT_EQ(text_of("[data-game-note]"), "Player-authored game noteSeparate from observed recordingNo player-authored note yet.Add note");

    // 4096 four-byte emoji fit exactly; one more character of any kind disables saving.
    click("[data-game-note-add]");
    EXPECT_EQ(js("return document.activeElement.matches('textarea[data-game-note-editor]');"), true);
    // Kept as a string so that the same check can be run after each text that is typed: the
    // counter's wording and whether the save button is disabled.
    const std::string state = "return [document.querySelector('[data-game-note-count]').textContent, document.querySelector('[data-game-note-save]').disabled];";
    // This emoji is one character but two UTF-16 units and four UTF-8 bytes. 4096 of them make
    // 16384 bytes, so both limits are met exactly, while JavaScript's length would say 8192.
    // Counting by length would wrongly refuse this note.
    type_note("'\\u{1F600}'.repeat(4096)");
    EXPECT_EQ(js(state), json::array({"4096 / 4096 characters \u00b7 16384 / 16384 bytes", false}));
    type_note("'\\u{1F600}'.repeat(4096) + 'a'");
    EXPECT_EQ(js(state), json::array({"4097 / 4096 characters \u00b7 16385 / 16384 bytes", true}));
    // Breaks the character limit alone: 4097 letters are just 4097 bytes. The reverse cannot
    // happen, because a character takes at most four bytes and 4096 of them stay within 16384.
    type_note("'a'.repeat(4097)");
    EXPECT_EQ(js(state), json::array({"4097 / 4096 characters \u00b7 4097 / 16384 bytes", true}));
    // The save step refuses it on its own too.
    js("const b = document.querySelector('[data-game-note-save]'); b.disabled = false; b.click(); return 0;");
    // The button was enabled by script, so the click reaches the save step with the text still too
    // long. That step must do its own check and report it, rather than rely on the disabled
    // button.
    settle();
    EXPECT_EQ(text_of("[data-game-note] [role=alert]"), "Note is too long. Keep it within 4096 Unicode characters and 16384 UTF-8 bytes.");

    // Typing while the save is in flight: the newer text stays in the editor, unsaved.
    hold("save_game_note");
    // The text starts with a line break on purpose. An HTML parser drops the first line break
    // after a textarea tag, so a draft written into markup would lose it; the checks below compare
    // the text with it in place.
    type_note("'\\nfirst ' + " + json(k_hostile).dump());
    click("[data-game-note-save]");
    ASSERT_TRUE(wait_held("save_game_note", 1));
    EXPECT_EQ(held["save_game_note"][0].args, (json{{"replayId", rid('a')}, {"text", "\nfirst " + std::string(k_hostile)}}));
    EXPECT_EQ(js("return [document.querySelector('[data-game-note-save]').textContent, document.querySelector('[data-game-note-save]').disabled,"
                 " document.querySelector('[data-game-note] [role=status]').textContent];"),
              json::array({"Saving\u2026", true, "Saving\u2026"}));
    // The edit comes after the request has left and before its answer, which is the race under
    // test. The answer that follows carries the older text without " more".
    type_note("'\\nfirst ' + " + json(k_hostile).dump() + " + ' more'");
    held["save_game_note"][0].responder.resolve({{"replayId", rid('a')}, {"text", "\nfirst " + std::string(k_hostile)}});
    // Waits for the status to change rather than for a given wording, so that a wrong message
    // shows up in the comparison below instead of as a timeout.
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('[data-game-note] [role=status]').textContent !== 'Saving\u2026'"));
    EXPECT_EQ(js("const e = document.querySelector('textarea[data-game-note-editor]'); return [document.querySelector('[data-game-note] [role=status]').textContent, e.value];"),
              json::array({"Saved previous draft; newer edits are unsaved.", "\nfirst " + std::string(k_hostile) + " more"}));

    // Switching games keeps the unsaved draft; coming back shows it in the editor again.
    click("#game-log-list [data-replay-id='" + rid('b') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-add]')"));
    click("#game-log-list [data-replay-id='" + rid('a') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('textarea[data-game-note-editor]')"));
    EXPECT_EQ(js("return document.querySelector('textarea[data-game-note-editor]').value;"), "\nfirst " + std::string(k_hostile) + " more");
    // One read for game a and one for game b. The return to game a used the kept draft and made no
    // third request; a fresh read could have put the stored text over the unsaved one.
    EXPECT_EQ(call_count("get_game_note"), 2u);

    // A save that completes with nothing typed after it leaves edit mode; focus on "Edit note".
    click("[data-game-note-save]");
    // The held list has not been cleared, so this is the second save since hold() and its request
    // is at index 1.
    ASSERT_TRUE(wait_held("save_game_note", 2));
    // The answer's text differs from the one that was sent. The page must show "kept text", which
    // proves that it displays what the store reports and not its own draft.
    held["save_game_note"][1].responder.resolve({{"replayId", rid('a')}, {"text", "kept text"}});
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-edit]')"));
    EXPECT_EQ(js("return [document.querySelector('.game-note-text').textContent, document.querySelector('[data-game-note] [role=status]').textContent,"
                 " document.activeElement.matches('[data-game-note-edit]')];"),
              json::array({"kept text", "Saved.", true}));
    expect_no_injection();

    // A failed save keeps the draft and edit mode; an answer for another replay is invalid.
    click("[data-game-note-edit]");
    type_note("''");
    // Empties the list of answered requests so that counts and indices start again: the next save
    // is number 1 at index 0.
    held["save_game_note"].clear();
    click("[data-game-note-save]");
    ASSERT_TRUE(wait_held("save_game_note", 1));
    held["save_game_note"][0].responder.reject("Replay game note exceeds its bounded text limit");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note] [role=alert]')"));
    // Two messages appear together: the alert gives the backend's reason and the status says that
    // the draft is kept. The editor must still be open for the retry.
    EXPECT_EQ(js("return [document.querySelector('[data-game-note] [role=alert]').textContent, document.querySelector('[data-game-note] [role=status]').textContent,"
                 " !!document.querySelector('textarea[data-game-note-editor]')];"),
              json::array({"Replay game note exceeds its bounded text limit", "Save failed; your draft is preserved. Retry when ready.", true}));
    click("[data-game-note-save]");
    ASSERT_TRUE(wait_held("save_game_note", 2));
    // The request was for game a but the answer names game b. Taking it would put one game's note
    // under another, so the page treats it as a failure and stays in edit mode, where the next
    // click saves again.
    held["save_game_note"][1].responder.resolve({{"replayId", rid('b')}, {"text", ""}});
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('[data-game-note] [role=alert]') && document.querySelector('[data-game-note] [role=alert]').textContent === 'Invalid game note response.'"));
    // Clearing: the empty text saved, "Add note" takes focus.
    click("[data-game-note-save]");
    ASSERT_TRUE(wait_held("save_game_note", 3));
    // The editor still holds the empty draft typed before the first failure, so the third save
    // needed no new typing. An empty saved text means that there is no note, and the button goes
    // from "Edit note" to "Add note".
    held["save_game_note"][2].responder.resolve({{"replayId", rid('a')}, {"text", ""}});
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-add]')"));
    EXPECT_EQ(js("return [document.querySelector('[data-game-note]').textContent.includes('No player-authored note yet.'), document.activeElement.matches('[data-game-note-add]')];"),
              json::array({true, true}));
    // Cancel discards the draft.
    click("[data-game-note-add]");
    type_note("'dropped'");
    click("[data-game-note-cancel]");
    EXPECT_EQ(js("return [document.querySelector('[data-game-note] [role=status]').textContent, document.activeElement.matches('[data-game-note-add]')];"),
              json::array({"Draft discarded.", true}));

    // A failed read: its sentence, the retry; saving waits for a read.
    replays.push_back(replay(rid('c'), 3));
    reject("get_game_note", "Replay storage is unavailable");
    show("overview");
    show("replays");
    settle();
    click("#game-log-list [data-replay-id='" + rid('c') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-retry]')"));
    // No editor and no "Add note" are offered here, just the retry. Without knowing the stored
    // note, a save could overwrite it.
    EXPECT_EQ(text_of("[data-game-note]"), "Player-authored game noteSeparate from observed recordingThe player-authored note could not be loaded."
                                           "Replay storage is unavailableRetry note load");
    // Replaces the failing answer, so the retry click succeeds where the first read failed.
    answer("get_game_note", json{{"replayId", rid('c')}, {"text", "from storage"}});
    click("[data-game-note-retry]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-edit]')"));
    EXPECT_EQ(text_of(".game-note-text"), "from storage");
}

// Covers three kinds of bookmark: one whose reference has event_seq 0, one with a sequence number,
// and one with no turn or reference that is unavailable. The small-actions toggle is turned on
// after the first review and stays on for the rest of the test.
TEST_F(GameLogsPage, bookmarks_list_review_event_ids_and_unavailable_moments) {
    const std::string r = rid('e');
    bookmarks = json::array({bookmark(rid('1'), r, 2, 41, 7, json{{"game_epoch", 3}, {"event_seq", 0}, {"event_index", 2}}, "retained", true),
                             bookmark(rid('2'), r, 2, 50, 8, json{{"game_epoch", 3}, {"event_seq", 17}, {"event_index", 0}}),
                             bookmark(rid('3'), rid('f'), 1, 9, nullptr, nullptr, "unavailable", true, k_hostile)});
    // The third bookmark belongs to a replay that is not in this listing. It must be listed all
    // the same, since bookmarks come from their own command.
    replays = json::array({replay(r, 2)});
    ASSERT_TRUE(open_logs());
    // The ids are cut back to the character given to rid(). The expected rows need json::array,
    // because a brace list of pairs that start with strings would become an object.
    EXPECT_EQ(js("return [...document.querySelectorAll('#game-log-bookmarks button')].map((b) => [b.dataset.bookmarkId.slice(0, 1), b.textContent]);"),
              json::array({json::array({"1", "Game 2 \u00b7 Frame 41Retained \u00b7 partial"}), json::array({"2", "Game 2 \u00b7 Frame 50Retained"}),
                           json::array({"3", "Game 1 \u00b7 Frame 9Unavailable \u00b7 " + std::string(k_hostile)})}));

    // event_seq 0: the entry of its frame and index, a small action kept visible, counted, focused.
    const json log = game_log(r, 2, false, json::array({
        turn(6, "opponent", json::array({entry("event:3:40", "opponent", "Opponent line", false)})),
        turn(7, "me", json::array({entry("event:3:41:2", "me", "Untapped.", true), entry("event:3:17", "me", "Seventeen", false),
                                   entry("event:3:42", "me", "Hidden small", true)}))}));
    // The reference is epoch 3, sequence 0, index 2. With sequence 0 the line is found by frame
    // and index, so frame 41 gives event:3:41:2. A reference with a sequence number uses that
    // instead: sequence 17 gives event:3:17.
    const json open_one = {{"bookmark", bookmarks[0]}, {"availability", "available"}, {"partial", true},
                           {"reason", "The bounded replay or game log is partial"}, {"frame", {{"frame_index", 41}}}, {"log", log}};
    answer("open_replay_bookmark", open_one);
    click("#game-log-bookmarks [data-bookmark-id='" + rid('1') + "']");
    // Focus moves to the bookmarked line as the last sign that the review is ready, so this one
    // condition also covers the drawing of the log.
    ASSERT_TRUE(wait_js("dashboard", "document.activeElement && document.activeElement.hasAttribute('data-bookmark-event-id')"));
    EXPECT_EQ(calls("open_replay_bookmark").back().args, (json{{"bookmarkId", rid('1')}}));
    // Ids are compared inside the page and come back as true, which keeps the 64-character strings
    // out of the expected value. The count of 3 is two ordinary lines plus the bookmarked small
    // action; event:3:42 stays hidden and uncounted.
    EXPECT_EQ(js("const v = document.querySelector('[data-bookmark-review]'); return [v.dataset.bookmarkId === " + json(rid('1')).dump() + ","
                 " [...v.querySelectorAll('.bookmark-banner p')].map((p) => p.textContent), document.activeElement.dataset.bookmarkEventId,"
                 " document.querySelector('[data-game-log-count]').textContent, document.getElementById('game-log-status').textContent,"
                 " document.querySelector('#game-log-view h2').textContent, document.querySelector('#game-log-view .game-log-game').textContent,"
                 " document.getElementById('back-to-all-game-logs').textContent, document.querySelector('#game-log-bookmarks .active').dataset.bookmarkId === " + json(rid('1')).dump() + "];"),
              json::array({true, json::array({"Exact Game 2 \u00b7 Frame 41 \u00b7 Turn 7 \u00b7 Partial evidence \u00b7 Event 3:41:2",
                                               "Validated frame 41 from the same loaded game.",
                                               "The exact bookmarked event is a small action; it remains visible while small actions are hidden."}),
                           "event:3:41:2", "3 actions", "Opened Game 2 \u00b7 Frame 41.", "Saved game", "Game 2", "Back to all game logs", true}));
    EXPECT_EQ(shown_entries(), json::parse(R"([["6", "Turn 6", "Opponent’s turn", ["event:3:40"], null],
                                                ["7", "Turn 7", "Your turn", ["event:3:41:2", "event:3:17"], null]])"));
    // The note of the bookmark's replay sits below the review.
    EXPECT_EQ(js("return [document.querySelector('[data-bookmark-review] > [data-game-note]').dataset.noteTarget === " + json(r).dump() + ","
                 " document.querySelectorAll('[data-game-note]').length];"),
              json::array({true, 1}));
    click("#show-small-actions");
    // With small actions shown, the sentence about the exception no longer applies and gives way
    // to the plain one. Event 3:42 joins the count, which makes 4.
    EXPECT_EQ(js("return [document.querySelector('[data-bookmark-explain]').textContent, document.querySelector('[data-game-log-count]').textContent];"),
              json::array({"The exact bookmarked event is highlighted below.", "4 actions"}));
    EXPECT_EQ(shown_entries()[0][2], "Opponent\u2019s turn");
    EXPECT_EQ(shown_entries()[1][2], "Your turn");

    // event_seq 17 at epoch 3: "Event 3:17"; an answer naming another bookmark is shown but
    // does not correct the list entry.
    json open_two = open_one;
    // A copy of the first answer with another bookmark in it. The log and frame 41 stay, yet the
    // banner must say Frame 50 and Turn 8, since those come from the bookmark and not from the
    // frame or from the turn that holds the line.
    open_two["bookmark"] = bookmarks[1];
    open_two["bookmark"]["id"] = rid('9');
    open_two["partial"] = false;
    open_two["reason"] = nullptr;
    answer("open_replay_bookmark", open_two);
    click("#game-log-bookmarks [data-bookmark-id='" + rid('2') + "']");
    ASSERT_TRUE(wait_js("dashboard", "document.activeElement && document.activeElement.dataset.bookmarkEventId === 'event:3:17'"));
    EXPECT_EQ(js("return document.querySelector('.bookmark-exact').textContent;"), "Exact Game 2 \u00b7 Frame 50 \u00b7 Turn 8 \u00b7 Event 3:17");

    // Unavailable: the backend's reason, the list entry corrected, the note hint.
    answer("open_replay_bookmark", json{{"bookmark", bookmarks[2]}, {"availability", "unavailable"}, {"partial", true},
                                        {"reason", "Stored replay no longer matches the bookmarked frame"}, {"frame", nullptr}, {"log", nullptr}});
    click("#game-log-bookmarks [data-bookmark-id='" + rid('3') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#game-log-view[data-bookmark-unavailable] [data-game-note-add]')"));
    // The entry first carried a hostile reason from the listing; the answer's reason has taken its
    // place. With no turn number and no reference, the description stops at "Exact Game 1 · Frame
    // 9".
    EXPECT_EQ(js("return [document.querySelector('#game-log-view .game-log-notice').textContent, document.getElementById('game-log-status').textContent,"
                 " document.querySelector('#game-log-bookmarks [data-bookmark-id^=\"3\"] span').textContent, document.querySelector('.game-note-hint').textContent];"),
              json::array({"Bookmarked moment unavailableExact Game 1 \u00b7 Frame 9 cannot be opened. Stored replay no longer matches the bookmarked frame",
                           "Bookmark unavailable: Stored replay no longer matches the bookmarked frame",
                           "Unavailable \u00b7 Stored replay no longer matches the bookmarked frame",
                           "A new note needs the exact retained recording. Existing notes can still be cleared if the archive is unavailable."}));
    expect_no_injection();

    // A failed open is an unavailable review carrying the failure; bookmark A's late answer
    // after choosing B is ignored.
    reject("open_replay_bookmark", "Unknown replay bookmark");
    click("#game-log-bookmarks [data-bookmark-id='" + rid('2') + "']");
    settle();
    EXPECT_EQ(js("return document.getElementById('game-log-status').textContent;"), "Bookmark unavailable: Unknown replay bookmark");
    hold("open_replay_bookmark");
    click("#game-log-bookmarks [data-bookmark-id='" + rid('1') + "']");
    click("#game-log-bookmarks [data-bookmark-id='" + rid('2') + "']");
    // Index 0 is the request for bookmark 1, index 1 the one for bookmark 2. The newer is answered
    // first, so that the older answer arrives when the review it belongs to is no longer wanted.
    ASSERT_TRUE(wait_held("open_replay_bookmark", 2));
    held["open_replay_bookmark"][1].responder.resolve(open_two);
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.bookmark-exact')"));
    held["open_replay_bookmark"][0].responder.resolve(open_one);
    // The late answer must have no effect, so the test gives it time to do harm before it compares
    // the banner.
    settle();
    EXPECT_EQ(js("return document.querySelector('.bookmark-exact').textContent;"), "Exact Game 2 \u00b7 Frame 50 \u00b7 Turn 8 \u00b7 Event 3:17");

    // Choosing a recorded game ends the review; back from a review reloads the catalog.
    answer("get_game_log", [](const json& args) -> Answer { return sample_log(args["replayId"].get<std::string>()); });
    click("#game-log-list [data-replay-id='" + r + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#game-log-view .game-log-turns') && !document.querySelector('[data-bookmark-review]')"));
    // Neither the way back nor an active bookmark may remain, or the page would claim to be in a
    // review while it shows an ordinary log.
    EXPECT_EQ(js("return [!!document.getElementById('back-to-all-game-logs'), !!document.querySelector('#game-log-bookmarks .active')];"),
              json::array({false, false}));
    EXPECT_EQ(network_connections(), 0);
}

// Fourteen turns of ten lines: line 1 a card whose image cannot load, line 2 a card without data,
// line 3 a card without an image.
json long_log(const std::string& id) {
    // Ids are the turn times 100 plus the line: turn 5 runs from 500 to 509 and turn 6 starts at
    // 600. The gaps between turns, and the free numbers below 100, give bookmarks sequence numbers
    // that match no line. None of the entries is a small action.
    json turns = json::array();
    for (int t = 1; t <= 14; ++t) {
        json entries = json::array();
        for (int e = 0; e < 10; ++e) {
            const std::string eid = "event:1:" + std::to_string(t * 100 + e);
            const std::string n = std::to_string(t);
            if (e == 1) entries.push_back(entry(eid, "me", "entered the battlefield.", false, card("Card " + n, "https://cards.scryfall.io/large/" + n + ".jpg")));
            else if (e == 2) entries.push_back(entry(eid, "me", "entered the battlefield.", false));
            else if (e == 3) entries.push_back(entry(eid, "opponent", "left the battlefield.", false, card("Plain " + n, "")));
            else entries.push_back(entry(eid, "me", "Line " + std::to_string(e) + " of turn " + n, false));
        }
        turns.push_back(turn(t, t % 2 ? "me" : "opponent", std::move(entries)));
    }
    return game_log(id, 1, false, turns);
}

TEST_F(GameLogsPage, unknown_cards_failed_images_a_resized_window_and_phase_change_bookmarks) {
    const std::string r = rid('c');
    replays = json::array({replay(r, 1)});
    // At a phase change between two lines of turn 5; before the first line; on a line.
    bookmarks = json::array({bookmark(rid('1'), r, 1, 77, 5, json{{"game_epoch", 1}, {"event_seq", 550}, {"event_index", 0}}),
                             bookmark(rid('2'), r, 1, 2, 1, json{{"game_epoch", 1}, {"event_seq", 50}, {"event_index", 0}}),
                             bookmark(rid('3'), r, 1, 90, 6, json{{"game_epoch", 1}, {"event_seq", 604}, {"event_index", 0}})});
    answer("get_game_log", long_log(r));
    ASSERT_TRUE(open_logs());
    click("#game-log-list [data-replay-id='" + r + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-log-turns')"));

    // A line without card data names the card; a card's chip and a card without image keep theirs.
    EXPECT_EQ(js("return ['event:1:301', 'event:1:302', 'event:1:303'].map((id) =>"
                 " document.querySelector('[data-entry-id=\"' + id + '\"] .game-log-line').textContent);"),
              json::array({"Card 3entered the battlefield.", "An unknown card entered the battlefield.",
                           "Plain 3Image unavailableleft the battlefield."}));
    // An image that cannot load leaves the chip looking like one without an image.
    ASSERT_TRUE(wait_js("dashboard", "(() => { const chip = document.querySelector('[data-entry-id=\"event:1:101\"] [data-log-card]');"
                                     " return chip.classList.contains('missing') && getComputedStyle(chip.querySelector('img')).display === 'none'"
                                     " && chip.textContent === 'Card 1Image unavailable'; })()"));

    // After a resize, turns scrolled to draw their lines, and "Add note" and "Cancel" leave the
    // turn in view where it was.
    ASSERT_TRUE(shell().set_inner_size("dashboard", 900, 560, Unit::Logical));
    // The new size reaches the page some time after the call, so the test waits for it before it
    // measures positions.
    ASSERT_TRUE(wait_js("dashboard", "window.innerWidth === 900"));
    // The outer callback runs before the next frame is drawn and the inner one in the frame after
    // it, so layout and drawing have taken place once in between. Measuring straight after a
    // scroll could see lines that are not drawn yet.
    const std::string frames = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
    js("document.querySelector('[data-turn-number=\"10\"]').scrollIntoView({ block: 'start' }); " + frames + " return 0;");
    // Returns the top of turn 10 in the window and the number of drawn lines in turns 9, 10 and
    // 11. A line counts when it has height and its paragraph has boxes, which skipped content
    // lacks. Rounding keeps fractions of a pixel from failing the comparisons below.
    const std::string place = frames + R"( const turn = (n) => document.querySelector('[data-turn-number="' + n + '"]');
        const drawn = [9, 10, 11].map((n) => [...turn(n).querySelectorAll('.game-log-entry')].filter((e) =>
          e.getBoundingClientRect().height > 0 && e.querySelector('p').getClientRects().length > 0).length);
        return [Math.round(turn(10).getBoundingClientRect().top), drawn];)";
    const json before = js(place);
    EXPECT_EQ(before[1], json::array({10, 10, 10}));
    // The turn was scrolled to the top edge, so its position is near 0; some pixels are allowed
    // for spacing. What matters next is that the position does not change.
    EXPECT_LT(std::abs(before[0].get<int>()), 20);
    save_screenshot("dashboard-game-log-resized.png");
    click("[data-game-note-add]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-cancel]')"));
    // The whole result is compared: the same top to the pixel and ten drawn lines in the three
    // turns. Opening the editor changes the note section and must not move what the reader is
    // looking at.
    EXPECT_EQ(js(place), before);
    click("[data-game-note-cancel]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-add]')"));
    EXPECT_EQ(js(place), before);

    // A bookmark at a phase change opens on the latest line before it and says so; one before
    // every line finds none; one on a line is exact.
    struct Case {
        // The character given to rid() for the bookmark to open.
        char bookmark;
        const char* shown;  // the highlighted entry, or null
        const char* explain;
    };
    const Case cases[] = {
        {'1', "event:1:509", "Event 1:550 has no line in the game log; the latest event at or before it, Event 1:509, is highlighted below instead."},
        {'2', nullptr, "Event 1:50 is not present in the bounded game log. Exact Game 1 \u00b7 Frame 2 and Turn 1 are retained; no other event was substituted."},
        {'3', "event:1:604", "The exact bookmarked event is highlighted below."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.bookmark));
        json chosen;
        // Finds the bookmark by its id, so the answer carries the same record that the list was
        // built from, with its own frame index.
        for (const auto& b : bookmarks) {
            if (b["id"] == rid(c.bookmark)) chosen = b;
        }
        answer("open_replay_bookmark", json{{"bookmark", chosen}, {"availability", "available"}, {"partial", false}, {"reason", nullptr},
                                            {"frame", {{"frame_index", chosen["frame_index"]}}}, {"log", long_log(r)}});
        click("#game-log-bookmarks [data-bookmark-id='" + rid(c.bookmark) + "']");
        // The review of the previous case is still on the page when the click is made. Waiting for
        // a review with this id, and not for just any review, keeps the checks from reading the
        // old one.
        ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-bookmark-review][data-bookmark-id=\"" + rid(c.bookmark) + "\"]')"));
        // The number of marked lines is compared as well as the first id: one when a line was
        // found and none when it was not, so a mark left from the case before would fail.
        EXPECT_EQ(js("const m = document.querySelectorAll('[data-bookmark-event-id]'); return [m.length ? m[0].dataset.bookmarkEventId : null,"
                     " m.length, document.querySelector('[data-bookmark-explain]').textContent];"),
                  json::array({c.shown ? json(c.shown) : json(nullptr), c.shown ? 1 : 0, c.explain}));
    }
    EXPECT_EQ(network_connections(), 0);
}

// Texts of the recording in the bookmark review are shown as text: the banner naming an event
// reference that has no line (it resolves to the latest event at or before it), and the lines of
// cards without card data ("An unknown card ...") or with a hostile name.
TEST_F(GameLogsPage, bookmark_banner_and_unknown_card_lines_show_recorded_texts_as_text) {
    const std::string r = rid('d');
    const std::string hostile = k_hostile;
    replays = json::array({replay(r, 1)});
    // The sequence is a string with hostile text where the other tests have a number. It matches
    // no line, so the banner has to name it, which brings recorded text into a sentence that the
    // page builds itself.
    bookmarks = json::array({bookmark(rid('4'), r, 1, 12, 1, json{{"game_epoch", 2}, {"event_seq", hostile}, {"event_index", 0}})});
    const json log = game_log(r, 1, false, json::array({turn(1, "me", json::array({
        entry("event:1:1", "me", "entered " + hostile + " the battlefield.", false),
        entry("event:1:2", "me", "entered the battlefield.", false, card(hostile, "")),
        entry("event:1:3", "opponent", hostile + " attacked.", false)}))}));
    answer("get_game_log", log);
    answer("open_replay_bookmark", json{{"bookmark", bookmarks[0]}, {"availability", "available"}, {"partial", false},
                                        {"reason", nullptr}, {"frame", {{"frame_index", 12}}}, {"log", log}});
    ASSERT_TRUE(open_logs());
    click("#game-log-bookmarks [data-bookmark-id='" + rid('4') + "']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-bookmark-review]')"));
    const std::string event = "Event 2:" + hostile;
    // The first line has no card data and gets "An unknown card" in front; the second has a card
    // and gets its name and the image notice; the third stays as recorded. The highlight falls on
    // event:1:3, the last line, since the reference is of epoch 2 and the lines are of epoch 1.
    EXPECT_EQ(js("return [document.querySelector('[data-bookmark-explain]').textContent, document.querySelector('.bookmark-exact').textContent,"
                 " [...document.querySelectorAll('.game-log-line')].map((l) => l.textContent),"
                 " [...document.querySelectorAll('[data-bookmark-event-id]')].map((e) => e.dataset.bookmarkEventId)];"),
              json::array({event + " has no line in the game log; the latest event at or before it, Event 1:3, is highlighted below instead.",
                           "Exact Game 1 \u00b7 Frame 12 \u00b7 Turn 1 \u00b7 " + event,
                           json::array({"An unknown card entered " + hostile + " the battlefield.",
                                        hostile + "Image unavailableentered the battlefield.", hostile + " attacked."}),
                           json::array({"event:1:3"})}));
    expect_no_injection();
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell::game_pages
