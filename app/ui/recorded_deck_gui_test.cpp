// SPDX-License-Identifier: MIT
// The recorded deck dialog of the match history in the real engine: the calls one after another
// in run order, the game sections and card rows, the card preview, closing during a load, the
// error content with "Try again", and focus returning to the Deck button.
#include "app/ui/game_pages_fixture.hpp"

namespace tavo_shell::game_pages {
namespace {

using nlohmann::json;

// Timestamps are in milliseconds and fixed, so match ages and their order do not depend on when
// the test runs.
constexpr long long k_now = 1768478400000;
constexpr long long k_hour = 3600000;

// Each record is a 1-0 win in the same event with the same deck. Only id, time and opponent vary,
// so three of them agree with a run of three wins and three games won.
json match_record(const std::string& id, long long at, const std::string& opponent) {
    return {{"id", id},           {"completed_at_ms", at},   {"won", true},
            {"games_won", 1},     {"games_lost", 0},         {"opponent_name", opponent},
            {"deck_name", "Azorius"}, {"event_id", "PremierDraft_LCI_20260101"},
            {"queue_kind", "Premier Draft"}, {"match_kind", "Limited"}};
}

// Every key is present in the result, and an empty string stands for a missing name, image or
// cost. A test that needs a key to be absent has to erase it afterwards.
json card(const std::string& name, int qty, const std::string& image, const std::string& crop,
          const std::string& cost, bool land) {
    return {{"name", name}, {"qty", qty}, {"image", image}, {"art_crop", crop}, {"mana_cost", cost}, {"is_land", land}};
}

// The number and total are json rather than int so that a caller can pass null. With a null total
// the page adds up the card quantities itself. Passing complete as false is what produces the
// "Recording ended early." note.
json game(const std::string& status, json number, json total, json cards, bool complete = true) {
    return {{"status", status},  {"game_number", std::move(number)}, {"total_cards", std::move(total)},
            {"metadata_complete", true}, {"complete", complete}, {"truncated", false}, {"cards", std::move(cards)}};
}

class RecordedDeckPage : public GamePagesTest {
  protected:
    // Returns null while the dialog element does not exist, so a comparison fails with a readable
    // value instead of a script error. Open state and heading are read in one script and therefore
    // belong to the same moment.
    json dialog_state() {
        return js(R"(const d = document.getElementById('recorded-deck-dialog');
            return d ? [d.open, d.querySelector('h2').textContent] : null;)");
    }
};

TEST_F(RecordedDeckPage, loads_in_run_order_shows_games_previews_and_returns_focus) {
    // A run of three recorded matches (m1 oldest) and a match of its own.
    json records = json::array({match_record("m3", k_now - 1 * k_hour, "Opponent three"), match_record("m2", k_now - 2 * k_hour, k_hostile),
                                match_record("m1", k_now - 3 * k_hour, "Opponent one")});
    // The records above are listed newest first, while record_ids runs oldest first. The order m1,
    // m2, m3 expected on the button therefore cannot come from simply copying the record list.
    history = {{"records", records},
               {"runs", json::array({{{"event_id", "PremierDraft_LCI_20260101"}, {"run_id", "r"}, {"queue_kind", "Premier Draft"},
                                      {"deck_name", "Azorius"}, {"completed_at_ms", k_now - k_hour}, {"wins", 3}, {"losses", 0},
                                      {"games_won", 3}, {"games_lost", 0}, {"record_ids", json::array({"m1", "m2", "m3"})},
                                      {"identity_verified", true}}})},
               {"ranks", json::array()}};
    json with_replay = json::array();
    for (const char* id : {"m1", "m2", "m3"}) with_replay.push_back({{"record_id", id}, {"replays", json::array({std::string("a") + id})}});
    recordings = {{"records", with_replay}, {"error", nullptr}};
    // Holding must start before any Deck button is clicked. Each call then stays pending until the
    // test answers it through its responder, which makes the loading state and the call order
    // observable.
    hold("get_recorded_match_decks");
    ASSERT_TRUE(open_dashboard());
    ASSERT_TRUE(wait_calls("get_history_recordings", 1));
    settle();
    show("matches");
    // The per-game buttons carry the same data-view-recorded-deck attribute, so the selector is
    // limited to the run row. Where it is embedded in a script, json(...).dump() turns it into a
    // quoted JavaScript string.
    const std::string run_deck = "#history [data-history-run-row] [data-view-recorded-deck]";
    EXPECT_EQ(js("return document.querySelector(" + json(run_deck).dump() + ").dataset.deckRecords;"), "m1,m2,m3");

    // One call at a time, in run order.
    js("document.querySelector(" + json(run_deck).dump() + ").focus(); return 0;");
    // The button already has focus when the dialog opens, which gives the later check on returned
    // focus a known starting point.
    click(run_deck);
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 1));
    settle();
    EXPECT_EQ(dialog_state(), json::array({true, "Loading deck\u2026"}));
    EXPECT_EQ(text_of("#recorded-deck-dialog .recorded-deck-loading"), "Checking saved games\u2026");
    // This list is never reset, so indexes and wait_held counts run through the whole test: 0 to 2
    // are the first load, 3 and 4 the load closed midway, 5 to 7 the single match with its
    // retries.
    auto& calls = held["get_recorded_match_decks"];
    // After settling there is still just one call, which shows that the three ids are not
    // requested in parallel. It is an ASSERT because the next lines index into the list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (json{{"recordId", "m1"}}));
    // With qty erased, this card must show "0×" and add nothing to the total: 4 + 2 + 0 gives the
    // "6 cards" expected below. Its empty name becomes "Unknown card".
    json unnamed = card("", 0, "", "", "", false);
    unnamed.erase("qty");
    calls[0].responder.resolve({{"record_id", "m1"}, {"error", nullptr},
                                {"games", json::array({game("recorded", 1, nullptr,
                                    json::array({card(k_hostile, 4, "https://cards.scryfall.io/large/a.jpg", "https://cards.scryfall.io/art/a.jpg", "{1}{U}", false),
                                                 card("Island", 2, "https://evil.example/i.jpg", "", "", true),
                                                 unnamed}))})}});
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 2));
    settle();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args, (json{{"recordId", "m2"}}));
    // Game number 0 must show as "Game ?", and the 40 cards of an unavailable game must not appear
    // as a total. The second game is recorded but has neither a total nor cards, so it gets a
    // different note and no total either.
    calls[1].responder.resolve({{"record_id", "m2"}, {"error", nullptr},
                                {"games", json::array({game("unavailable", 0, 40, json::array(), false), game("recorded", 3, nullptr, json::array())})}});
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 3));
    EXPECT_EQ(calls[2].args, (json{{"recordId", "m3"}}));
    // Games and an error text together: the games alone are shown (here none).
    calls[2].responder.resolve({{"record_id", "m3"}, {"games", json::array()}, {"error", "No recorded deck."}});
    // The heading changes from "Loading deck…" once the last id is answered, so waiting for it
    // ensures that the sections read below are final.
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('#recorded-deck-dialog h2').textContent === 'Deck for this match'"));

    // One entry per game section, in page order. The "|| {}" turns a missing total into null
    // instead of a script error. Match m3 had no games and must leave no section behind.
    EXPECT_EQ(js(R"(return [...document.querySelectorAll('#recorded-deck-dialog .recorded-deck-game')].map((s) => [
        s.dataset.deckRecordId, s.querySelector('.recorded-deck-kicker').textContent, s.querySelector('h3').textContent,
        (s.querySelector('.recorded-deck-total') || {}).textContent || null,
        [...s.querySelectorAll('.recorded-deck-note, .recorded-deck-empty')].map((n) => n.textContent)]);)"),
              json::parse(R"([["m1", "vs Opponent one", "Game 1", "6 cards", []],
                              ["m2", "vs <img src=x onerror=alert(1)>", "Game ?", null, ["Recording ended early.", "Deck not recorded for this game."]],
                              ["m2", "vs <img src=x onerror=alert(1)>", "Game 3", null, ["Card details are unavailable for this game."]]])"));
    // Rows: a previewable card, a land off the allow list (placeholder, plain name, no mana
    // text) and an unnamed spell without a cost.
    EXPECT_EQ(js(R"(return [...document.querySelectorAll('#recorded-deck-dialog .recorded-deck-card')].map((r) => [
        r.querySelector('.recorded-deck-qty').textContent, r.querySelector('.recorded-deck-name').textContent,
        r.querySelectorAll('[data-deck-preview]').length, (r.querySelector('span.recorded-deck-thumb') || {}).textContent || null,
        (r.querySelector('[data-deck-preview]') || { dataset: {} }).dataset.cardImage || null,
        r.querySelector('.history-mana-cost') ? r.querySelector('.history-mana-cost').getAttribute('aria-label') || r.querySelector('.history-mana-cost').textContent : null]);)"),
              json::parse(R"([["4×", "<img src=x onerror=alert(1)>", 2, null, "https://cards.scryfall.io/large/a.jpg", "Mana cost {1}{U}"],
                              ["2×", "Island", 0, "?", null, null],
                              ["0×", "Unknown card", 0, "?", null, "Mana cost unavailable"]])"));
    expect_no_injection();
    save_screenshot("dashboard-recorded-deck-1280.png");

    // The preview opens with the large image; Escape closes it first, then the deck dialog.
    click("#recorded-deck-dialog button.recorded-deck-name[data-deck-preview]");
    // Focus has to move to the preview's close button.
    EXPECT_EQ(js(R"(const p = document.getElementById('deck-card-preview-dialog');
        return [p.open, p.querySelector('h2').textContent, p.querySelector('img').src, p.querySelector('img').alt,
                document.activeElement === p.querySelector('[data-preview-close]')];)"),
              json::array({true, k_hostile, "https://cards.scryfall.io/large/a.jpg", k_hostile, true}));
    key("Escape");
    // One Escape must close the top dialog only, with focus back on the card name that opened it.
    EXPECT_EQ(js("return [document.getElementById('deck-card-preview-dialog').open, document.getElementById('recorded-deck-dialog').open,"
                 " document.activeElement.matches('button.recorded-deck-name')];"),
              json::array({false, true, true}));
    // A thumbnail that fails to load (remote loads are blocked here) leaves a "?" button that
    // still opens the preview.
    EXPECT_EQ(js("const img = document.querySelector('#recorded-deck-dialog img[data-deck-thumb]');"
                 " if (img) { const ok = img.src === 'https://cards.scryfall.io/art/a.jpg' && img.loading === 'lazy'; img.dispatchEvent(new Event('error')); return ok; }"
                 " return true;"), true);
    EXPECT_EQ(js("const b = document.querySelector('#recorded-deck-dialog .recorded-deck-thumb[data-deck-preview]');"
                 " return [b.textContent, b.classList.contains('recorded-deck-thumb-missing')];"),
              json::array({"?", true}));
    click("#recorded-deck-dialog .recorded-deck-thumb[data-deck-preview]");
    EXPECT_EQ(js("return document.getElementById('deck-card-preview-dialog').open;"), true);
    // The preview has to be closed first, so that the Escape that follows reaches the deck dialog.
    click("#deck-card-preview-dialog [data-preview-close]");
    key("Escape");
    EXPECT_EQ(js("return [document.getElementById('recorded-deck-dialog').open, document.activeElement.matches(" + json(run_deck).dump() + ")];"),
              json::array({false, true}));

    // Closed while the second call is pending: the dialog stays closed and no third call follows.
    click(run_deck);
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 4));
    // This reply carries no record_id, and the load still moves on to the second id.
    calls[3].responder.resolve({{"games", json::array({game("recorded", 1, 40, json::array())})}, {"error", nullptr}});
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 5));
    click("#recorded-deck-dialog [data-deck-close]");
    // The answer arrives after the close. Settling twice gives a wrongly continued load time to
    // send its third call, which would raise the count above 3 + 2 = 5.
    calls[4].responder.resolve({{"games", json::array({game("recorded", 2, 40, json::array())})}, {"error", nullptr}});
    settle();
    settle();
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_EQ(js("return document.getElementById('recorded-deck-dialog').open;"), false);

    // A rejection and an error without games show the error content; "Try again" reloads the
    // same ids; on close focus returns to the game's own Deck button.
    click("#history [data-run-toggle]");
    // A button inside the expanded run carries a single id, so its load makes one call for m2 and
    // not one for each match of the run.
    const std::string game_deck = "#history .history-games [data-view-recorded-deck][data-record-id=m2]";
    click(game_deck);
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 6));
    EXPECT_EQ(calls[5].args, (json{{"recordId", "m2"}}));
    calls[5].responder.reject("Recorded submitted-deck lookup failed");
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('#recorded-deck-dialog h2').textContent === 'Deck unavailable'"));
    EXPECT_EQ(text_of("#recorded-deck-dialog [role=alert]"), "Recorded submitted-deck lookup failed");
    click("#recorded-deck-dialog [data-deck-retry]");
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 7));
    EXPECT_EQ(calls[6].args, (json{{"recordId", "m2"}}));
    // This call succeeds but holds an error and no games key, and must look the same as a
    // rejection. The text differs from the earlier one, so a leftover alert would not pass.
    calls[6].responder.resolve({{"error", "Replay storage is unavailable"}});
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('#recorded-deck-dialog [role=alert]')"));
    EXPECT_EQ(text_of("#recorded-deck-dialog [role=alert]"), "Replay storage is unavailable");
    click("#recorded-deck-dialog [data-deck-retry]");
    ASSERT_TRUE(wait_held("get_recorded_match_decks", 8));
    // An empty games list with a null error is not a failure: the normal heading appears with a
    // message that there is no deck.
    calls[7].responder.resolve({{"games", json::array()}, {"error", nullptr}});
    ASSERT_TRUE(wait_js("dashboard", "document.querySelector('#recorded-deck-dialog h2').textContent === 'Deck for this match'"));
    // The two sentences touch because textContent joins neighbouring elements without a space.
    EXPECT_EQ(text_of("#recorded-deck-dialog .recorded-deck-none"), "No saved deck availableThis match has no deck snapshot to show.");
    click("#recorded-deck-dialog .recorded-deck-actions [data-deck-close]");
    EXPECT_EQ(js("return document.activeElement.matches(" + json(game_deck).dump() + ");"), true);

    // Without a command interface the load fails with its own sentence.
    EXPECT_EQ(js(R"(window.TavoRecordedDeck.open({ controller: { state: { deckToken: 0, records: [] } }, recordIds: ['x'] });
        await Promise.resolve();
        const d = document.getElementById('recorded-deck-dialog');
        const out = d.querySelector('[role=alert]').textContent;
        d.querySelector('[data-deck-close]').click();
        return out;)"),
              "Recorded deck transport unavailable.");
    // Checked last so that it covers the whole test, including the remote image addresses put into
    // the page.
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell::game_pages
