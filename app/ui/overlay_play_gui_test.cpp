// SPDX-License-Identifier: MIT
// The overlay page in a game, in the real engine: the live deck and opponent view, bookmarks, the
// card preview on both ends, the title-bar drag and the content-height fit, and the update notice
// driven through the shell's updater and process services (faked here).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/shell/page_test_harness.hpp"
#include "app/ui/overlay_fixtures.hpp"
#include "base/files.hpp"

namespace tavo_shell::overlay_play_page {
namespace {

using nlohmann::json;
using namespace tavo_ui_test;

// Markup used below as a card name, mana cost, address tail, update version and error message. A
// page path that wrote it as HTML instead of text would create an img element with an onerror
// attribute, which expect_no_injection looks for.
const char* const k_hostile = "<img src=x onerror=alert(1)>";
// The front and back addresses differ only in one path segment. The preview page test relies on
// both being https addresses on a host that page accepts.
const std::string k_image = "https://cards.scryfall.io/normal/front/6/2/627c392c-4d18-4eb2-a4e8-c668f61f5487.jpg";
const std::string k_back = "https://cards.scryfall.io/normal/back/6/2/627c392c-4d18-4eb2-a4e8-c668f61f5487.jpg";

// One `DeckCard` of the live deck view with every key the backend writes.
json deck_card(const std::string& name, double cmc, json remaining, int qty, json draw_pct, bool land = false) {
    // The id is built from mana value and quantity, so Sample Bolt (1, 3 copies) gets 80000 + 10 +
    // 3 = 80013. Cards with equal mana value and quantity share an id, as ten cards at a time do
    // in the thumbnail test. A land gets empty colours and an empty cost.
    return {{"arena_id", 80000 + static_cast<int>(cmc * 10) + qty}, {"name", name}, {"colors", land ? "" : "R"},
            {"mana_cost", land ? "" : "{1}{R}"}, {"rarity", "common"}, {"qty", qty},
            {"remaining", std::move(remaining)}, {"metadata_available", true}, {"image", nullptr},
            {"art_crop", nullptr}, {"image_faces", json::array()}, {"cmc", cmc}, {"is_land", land},
            {"draw_pct", std::move(draw_pct)}};
}

// An opponent card carries a count of copies seen instead of remaining copies, quantity and draw
// chance. The cost is built from the colour, so "W" gives "{2}{W}"; pass a single colour letter to
// keep it a valid symbol.
json opp_card(const std::string& name, const std::string& colors, int count, bool known = true) {
    return {{"name", name}, {"colors", colors}, {"mana_cost", "{2}{" + colors + "}"}, {"image", nullptr},
            {"art_crop", nullptr}, {"image_faces", json::array()}, {"is_land", false}, {"count", count},
            {"metadata_available", known}};
}

// A `DeckView` whose counts are verified but not exact.
json deck_view() {
    // Tests change these cards by index (0 Sample Giant, 1 Sample Bolt, 2 the hostile name), so
    // keep the order. It differs from the displayed order on purpose of the sort checks. The
    // chances follow from the library of 40: 2 remaining copies give 5.0, 7 give 17.5.
    json cards = json::array({deck_card("Sample Giant", 5, 1, 1, 2.5), deck_card("Sample Bolt", 1, 2, 3, 5.0),
                              deck_card(k_hostile, 2, 1, 2, 2.5), deck_card("Spent Sample", 3, 0, 2, 0.0),
                              deck_card("Mountain", 0, 7, 8, 17.5, true)});
    // One mythic row lets the first test find it by its rarity class alone.
    cards[0]["rarity"] = "mythic";
    // Only Sample Bolt has an image and faces. The other cards stay without artwork, which the
    // preview and artwork-note checks need.
    cards[1]["image"] = k_image;
    cards[1]["image_faces"] = json::array({k_image, k_back});
    json opponents = json::array({opp_card("Sample Knight", "W", 2), opp_card(k_hostile, "B", 1),
                                  opp_card("Unknown public card", "G", 1)});
    // The flag is true here as for the other two opponents, yet the view is expected to show this
    // row as "Identity unavailable". The card's name, not the flag, has to lead the page to that.
    opponents[2]["metadata_available"] = true;
    json zones = json::array();
    // Curve slots are indexed by mana value: slot 3 of opp_curve holds 2 and is read back as "3
    // mana: 2", while slot 6 stands for 6 and more. The false exact flag beside the true verified
    // flag is what gives the partial note and the disabled sort button.
    return {{"deck_name", "Sample Red"}, {"match_kind", "Premier Draft"}, {"life_me", 20}, {"life_opp", 18},
            {"library_size", 40}, {"lands_remaining", 7}, {"draw_land_pct", 17.5}, {"drawn_last", json::array()},
            {"cards", cards}, {"opp_cards", opponents}, {"curve", json::array({0, 1, 1, 0, 0, 1, 0})},
            {"land_odds", json::array({17.5, 32.0})}, {"opp_colors", "WB"},
            {"opp_curve", json::array({0, 0, 0, 2, 0, 0, 0})}, {"opp_seen", 3}, {"lands_in_play", json::array()},
            {"lands_in_hand", 0}, {"lands_untapped", 0}, {"zones", zones}, {"zone_tracking_complete", false},
            {"remaining_counts_exact", false}, {"partial_counts_verified", true}};
}

// The epoch tells games apart and the sequence orders records within one game. The page refuses a
// record with a lower sequence in the same epoch, so a test that wants its record accepted must
// raise one of the two.
json gameplay(int epoch, int seq) {
    return {{"in_game", true}, {"state", "game"}, {"game_epoch", epoch}, {"event_seq", seq},
            {"tracking_error", nullptr}};
}

// The page asks for its first state through get_snapshot and is then driven by events. Tests
// change `current` before opening the page to choose the starting view, and use send_event for
// what happens afterwards.
class OverlayPlay : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        // The handler reads `current` when the page asks, not when it is registered, so a test can
        // still replace the deck or the whole snapshot between SetUp and open.
        answer("get_snapshot", [this](const json&) -> Answer { return current; });
        answer("get_version", json("v0.6.13"));
        // These window commands need an answer for the page's calls to resolve, but their result
        // carries nothing. Tests look at the recorded calls instead.
        for (const char* command : {"set_draft_detail", "set_overlay_compact", "set_overlay_hidden",
                                    "fit_overlay_height", "show_card_preview", "move_card_preview",
                                    "hide_card_preview"}) {
            answer(command, json(nullptr));
        }
        // The deck and game record are laid over the shared snapshot. Epoch 3 is the one the
        // bookmark test expects to be sent, and sequence 10 is the floor for later records of this
        // game.
        current = snapshot("deck");
        current["deck"] = deck_view();
        current["gameplay"] = gameplay(3, 10);
    }
    // The body runs as an async function body, so it may use await and has to return its value.
    // The check is an EXPECT because a function with a result cannot use ASSERT; after a failure
    // the caller gets null, and its comparison normally fails too.
    json js(const std::string& body, const std::string& label = "main") {
        auto r = run_js(label, body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // Each round trip into the page lets pending promise callbacks run. Three rounds cover short
    // chains such as a command's answer followed by a page update. No animation frame or timer is
    // awaited here, so checks that depend on layout or drawing wait for frames themselves.
    void settle(const std::string& label = "main") {
        for (int i = 0; i < 3; ++i) js("await Promise.resolve(); return 0;", label);
    }
    // Settles the main page only. An event meant for another window needs its own settle call with
    // that label.
    void send_event(const std::string& name, json payload) {
        emit(name, std::move(payload));
        settle();
    }
    // Decoding errors are swallowed because the image host may be out of reach. The two nested
    // animation frames make sure a frame with the final state has been produced before the
    // capture.
    void save_screenshot(const std::string& label, const std::string& file) {
        js(R"(await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return 0;)", label);
        auto png = screenshot_png(label);
        // A failed ASSERT leaves only this helper, so the calling test still continues; it mainly
        // keeps the next line from reading a missing picture.
        ASSERT_TRUE(png) << png.error();
        auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/" + file, *png);
        EXPECT_TRUE(written) << written.error();
    }
    void expect_no_injection(const std::string& label = "main") {
        // Counts elements, not text, so the hostile string shown as plain text gives 0. Only
        // onerror attributes and images whose source is exactly "x" are found; markup with another
        // handler needs a check of its own.
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;", label), 0);
    }
    // A command of a plugin ("plugin:<name>|<command>") answered by `handler`, its calls recorded.
    void plugin_answer(const std::string& name, const std::string& command,
                       std::function<Answer(const Invocation&)> handler) {
        // The call is recorded before the handler runs, so a handler that reads plugin_calls
        // already finds its own call there. The update test takes its answer index from that.
        shell().plugin(name).add_sync(command, [this, name, command, handler](const Invocation& call) {
            plugin_calls[name + "|" + command].push_back(call.args());
            return handler(call);
        });
    }

    // The snapshot the page receives when it asks for one. Sending an event does not change it.
    json current;
    // Keyed "<name>|<command>", for example "updater|check". Reading a key that was never called
    // creates an empty list, so its size is simply 0.
    std::map<std::string, std::vector<json>> plugin_calls;
};

// The steps build on each other in one page: partial counts, the opponent view, exact counts, then
// bookmarks that succeed, fail, arrive late and lack a usable record. Moving a step changes the
// state the next one starts from.
TEST_F(OverlayPlay, live_deck_opponent_view_and_bookmarks) {
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.game-hud-head') !== null"));

    // Verified but not exact: mana-value order, a disabled "MV ↑", the partial note, verified
    // counts and odds on each row; a spent card is gone; two land odds are not enough.
    json mine = js(R"(const m = document.getElementById('main');
        const sort = m.querySelector('[data-deck-sort]');
        return {
          names: [...m.querySelectorAll('.game-list > .game-card .game-card-name')].map((e) => e.textContent),
          stats: [...m.querySelectorAll('.game-list > .game-card .game-card-stats')].map((e) => e.textContent),
          title: m.querySelector('.game-list .game-card-stats').title,
          sort: [sort.textContent, sort.disabled, sort.title],
          note: m.querySelector('.game-note').textContent,
          figure: m.querySelector('.hud-figure').textContent,
          kicker: m.querySelector('.hud-title').textContent,
          lands: m.querySelector('.land-agg-text').textContent,
          odds: [...m.querySelectorAll('.land-odds-cell b')].map((e) => e.textContent),
          missing: m.querySelector('.land-odds-missing') && m.querySelector('.land-odds-missing').textContent,
          landRows: m.querySelectorAll('.land-list .game-card').length,
          landListOpen: m.querySelector('.land-list').classList.contains('open'),
          seen: m.querySelector('[data-opponent-deck]').textContent,
          mythic: m.querySelector('.game-card.rarity-mythic .game-card-name').textContent,
          bookmark: [document.querySelector('[data-bookmark-current]').hidden,
                     document.querySelector('[data-bookmark-current]').disabled],
        };)");
    // Mana values 1, 2 and 5 give this order, although the Giant comes first in the data. Spent
    // Sample has 0 remaining and is left out; Mountain sits in the land list, which the child
    // selector does not reach.
    EXPECT_EQ(mine["names"], json::array({"Sample Bolt", k_hostile, "Sample Giant"}));
    // Each string is two texts run together: "2/3" and "5%" give "2/35%". A chance of 2.5 is shown
    // rounded up, so one copy of two reads "1/2" and "3%".
    EXPECT_EQ(mine["stats"], json::array({"2/35%", "1/23%", "1/13%"}));
    EXPECT_EQ(mine["title"], "2 of 3 copies remaining; 5% chance to draw next");
    EXPECT_EQ(mine["sort"], json::array({"MV \u2191", true, "Sort cards by draw probability"}));
    EXPECT_EQ(mine["note"], "Tracking partial: only verified counts and odds are shown.");
    EXPECT_EQ(mine["figure"], "40library size");
    EXPECT_EQ(mine["kicker"], "Premier DraftSample Red");
    EXPECT_EQ(mine["lands"], "Lands left: 7");
    // Two odds are sent where the view has three cells. It then fills none of them and shows the
    // note instead of a partly filled row.
    EXPECT_EQ(mine["odds"], json::array({"\u2014", "\u2014", "\u2014"}));
    EXPECT_EQ(mine["missing"], "draw odds unavailable");
    // Seven remaining Mountains make one row, since rows stand for cards and not for copies.
    EXPECT_EQ(mine["landRows"], 1);
    EXPECT_EQ(mine["landListOpen"], false);
    // Three opponent cards were sent, but the unidentified one is not counted among the known
    // names.
    EXPECT_EQ(mine["seen"], "\u25c8Cards seen2known names");
    EXPECT_EQ(mine["mythic"], "Sample Giant");
    EXPECT_EQ(mine["bookmark"], json::array({false, false}));
    expect_no_injection();
    save_screenshot("main", "overlay-deck.png");

    // The lands row opens its list; the opponent view counts and colours only known cards.
    js("document.querySelector('[data-lands-expand]').click(); return 0;");
    // The title changes together with the open class, so both are read after the same click.
    EXPECT_EQ(js("return [document.querySelector('.land-list').classList.contains('open'),"
                 " document.querySelector('[data-lands-expand]').title];"),
              json::array({true, "Click to collapse lands"}));
    js("document.querySelector('[data-opponent-deck]').click(); return 0;");
    // The third row is the unidentified card. It is read separately for its note and for the
    // absence of a mana line, as its sent cost "{2}{G}" must not show.
    json theirs = js(R"(const m = document.getElementById('main');
        const rows = [...m.querySelectorAll('.game-card')];
        return {
          head: m.querySelector('.game-hud-head').textContent,
          colours: [...m.querySelectorAll('.game-note img')].map((i) => i.alt || i.getAttribute('src')),
          rows: rows.map((r) => [r.querySelector('.game-card-name').textContent, r.getAttribute('data-preview-disabled'),
                                 r.hasAttribute('data-name'), r.querySelector('.game-card-stats b').textContent]),
          unknownNote: rows[2].querySelector('.card-metadata-note').textContent,
          unknownMana: rows[2].querySelectorAll('.mana-line').length,
          curve: [...m.querySelectorAll('.opp-curve .curve-bar')].map((b) => [b.title, b.style.height]),
          back: m.querySelector('[data-opponent-deck]').textContent,
        };)");
    EXPECT_EQ(theirs["head"], "\u25c8Cards seenPublic sightings2known names");
    // One image for each letter of opp_colors, "WB". The green of the unidentified card adds none.
    EXPECT_EQ(theirs["colours"].size(), 2u);
    // The hostile string holds no quote or backslash, so it can be spliced into JSON source as it
    // is. A null in the second place means the row has no data-preview-disabled attribute.
    EXPECT_EQ(theirs["rows"], json::parse(std::string(R"([["Sample Knight",null,false,"×2"],[")") + k_hostile +
                                          R"(",null,false,"×1"],["Identity unavailable","true",false,"×1"]])"));
    EXPECT_EQ(theirs["unknownNote"], "Identity unavailable");
    EXPECT_EQ(theirs["unknownMana"], 0);
    // Slot 3 holds two cards and is drawn 18px high. The empty slot 6 below still gets 2px, so the
    // bar stays visible.
    EXPECT_EQ(theirs["curve"][3], json::array({"3 mana: 2", "18px"}));
    EXPECT_EQ(theirs["curve"][6], json::array({"6+ mana: 0", "2px"}));
    EXPECT_EQ(theirs["back"], "\u2039My deckback");
    expect_no_injection();
    // Back to the deck view, which holds the sort button and land odds read next.
    js("document.querySelector('[data-opponent-deck]').click(); return 0;");

    // Exact counts: the sort button works and orders by draw chance.
    json exact = deck_view();
    exact["remaining_counts_exact"] = true;
    // The third value completes the odds, so the cells now show numbers: 17.5 becomes 18%, 32.0
    // becomes 32% and 44.6 becomes 45%.
    exact["land_odds"] = json::array({17.5, 32.0, 44.6});
    send_event("deck-update", exact);
    js("document.querySelector('[data-deck-sort]').click(); return 0;");
    // Bolt leads with 5.0. The hostile card and the Giant tie at 2.5 and appear by mana value, 2
    // before 5. The note count of 0 shows that the partial warning went away with exact counts.
    EXPECT_EQ(js(R"(const m = document.getElementById('main');
        return [[...m.querySelectorAll('.game-list > .game-card .game-card-name')].map((e) => e.textContent),
          m.querySelector('[data-deck-sort]').textContent, m.querySelector('[data-deck-sort]').disabled,
          [...m.querySelectorAll('.land-odds-cell b')].map((e) => e.textContent),
          m.querySelector('.land-agg-text small').textContent, m.querySelectorAll('.game-note').length];)"),
              json::parse(std::string(R"([["Sample Bolt",")") + k_hostile +
                          R"(","Sample Giant"],"DRAW % ↓",false,["18%","32%","45%"],"R7",0])"));

    // A bookmark: the epoch of the held game goes out, the summary comes back as text.
    answer("bookmark_current_game_moment",
           json{{"game_number", 2}, {"turn_number", 5}, {"frame_index", 40}, {"partial", true}});
    js("document.querySelector('[data-bookmark-current]').click(); return 0;");
    ASSERT_TRUE(wait_calls("bookmark_current_game_moment", 1));
    // wait_calls only tells that the request arrived. The page still has to receive the answer and
    // write the status, so the checks below need this step.
    settle();
    // Epoch 3 comes from the game record set in SetUp; no newer record has been sent so far.
    EXPECT_EQ(calls("bookmark_current_game_moment")[0].args, (json{{"expectedGameEpoch", 3}}));
    EXPECT_EQ(js("const s = document.querySelector('[data-bookmark-status]'); return [s.textContent, s.className];"),
              json::array({"Bookmarked Game 2 \u00b7 Turn 5 \u00b7 Frame 40 \u00b7 Partial", "bookmark-status pending"}));

    // A failure's message is text.
    reject("bookmark_current_game_moment", k_hostile);
    js("document.querySelector('[data-bookmark-current]').click(); return 0;");
    // The count includes the successful call above, so 2 stands for the first request made after
    // the rejection was installed.
    ASSERT_TRUE(wait_calls("bookmark_current_game_moment", 2));
    settle();
    EXPECT_EQ(js("const s = document.querySelector('[data-bookmark-status]'); return [s.textContent, s.className];"),
              json::array({std::string("Bookmark failed: ") + k_hostile, "bookmark-status error"}));
    expect_no_injection();

    // An answer that arrives after a newer game's record changes nothing.
    std::optional<Responder> held;
    // Replaces the prepared answer with one the test completes itself. Keeping the responder is
    // what allows a new game to start between the request and its answer.
    shell().commands().add_async("bookmark_current_game_moment",
                                 [&held](Invocation, Responder responder) { held = std::move(responder); });
    js("document.querySelector('[data-bookmark-current]').click(); return 0;");
    ASSERT_TRUE(run_until([&] { return held.has_value(); }, "the held bookmark request"));
    EXPECT_EQ(js("return document.querySelector('[data-bookmark-status]').textContent;"), "Saving current moment\u2026");
    // Epoch 4 starts a new game while the request for epoch 3 is still open. Its low sequence of 1
    // is accepted because the sequence only counts within an epoch.
    send_event("gameplay-update", gameplay(4, 1));
    // A valid success for the earlier game. If the page did not compare it with the current game,
    // the empty status checked below would turn into a bookmark message.
    held->resolve(json{{"game_number", 1}, {"turn_number", nullptr}, {"frame_index", nullptr}, {"partial", false}});
    settle();
    EXPECT_EQ(js("return document.querySelector('[data-bookmark-status]').textContent;"), "");
    // An older record of the same game is refused: capture stays available.
    send_event("gameplay-update", gameplay(4, 0));
    EXPECT_EQ(js("return document.querySelector('[data-bookmark-current]').disabled;"), false);
    // Without a reliable game record the click only explains.
    json broken = gameplay(5, 1);
    // A record with a tracking error is newer than the held one, so it is taken, but it does not
    // count as reliable for a bookmark.
    broken["tracking_error"] = "reader stalled";
    send_event("gameplay-update", broken);
    // A click on a disabled button fires no event. The script enables it by hand so that the click
    // reaches the handler and its own test of the game record.
    js("const b = document.querySelector('[data-bookmark-current]'); b.disabled = false; b.click(); return 0;");
    EXPECT_EQ(js("return document.querySelector('[data-bookmark-status]').textContent;"),
              "Bookmark unavailable until a reliable live game snapshot is present.");
    // The deck names addresses on a public image host, and the test still requires a connection
    // count of 0.
    EXPECT_EQ(network_connections(), 0);
}

// A game update patches the deck view: rows whose markup is unchanged stay the same elements, a
// changed count replaces only its cell, a gone card's row goes, a new card's row comes in as
// text; the markup is the one the view gets when written whole.
TEST_F(OverlayPlay, deck_rows_are_patched_in_place) {
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.game-hud-head') !== null"));
    // Rows and cells tagged by name; a tag survives only on an element that was kept.
    const std::string tag = R"(for (const row of document.querySelectorAll('#main .game-card')) {
          const name = row.querySelector('.game-card-name').textContent;
          row.__tag = name;
          row.querySelector('.thumb').__tag = name;
          row.querySelector('.game-card-stats').__tag = name;
        }
        document.querySelector('.game-hud-head').__tag = 'head';
        return 0;)";
    // The tags are plain properties on the elements, not attributes. They vanish with a replaced
    // element and do not show up in innerHTML, so they cannot disturb the markup comparison
    // further down.
    js(tag);
    json next = deck_view();
    // The indices follow the card order in deck_view. Sample Bolt and Mountain stay as they were,
    // to serve as the rows that must not be touched.
    next["cards"][0]["remaining"] = 0;  // Sample Giant drawn: its row goes
    next["cards"][2]["remaining"] = 2;  // the hostile name's count and odds change
    next["cards"][2]["draw_pct"] = 5.0;
    // Mana value 4 puts the new card last among the nonland rows, after the values 1 and 2. The
    // Giant at 5 is gone.
    next["cards"].push_back(deck_card("<svg onload=alert(2)>", 4, 1, 1, 10.0));
    send_event("deck-update", next);
    // For each row the result holds the name, the stats text and the tags of the row, its
    // thumbnail and its stats cell. The last entry holds the tags of the header and the first land
    // row.
    json seen = js(R"(const rows = [...document.querySelectorAll('#main .game-list > .game-card')];
        return rows.map((r) => [r.querySelector('.game-card-name').textContent,
          r.querySelector('.game-card-stats').textContent, r.__tag || null, r.querySelector('.thumb').__tag || null,
          r.querySelector('.game-card-stats').__tag || null]).concat([[document.querySelector('.game-hud-head').__tag
          || null, document.querySelectorAll('#main .land-list .game-card')[0].__tag || null]]);)");
    // Three tags on Bolt mean nothing was replaced. The hostile row keeps its row and thumbnail,
    // and the null marks its new stats cell. The new card has no tags at all. "2/25%" is "2/2"
    // followed by "5%", and "1/110%" is "1/1" followed by "10%".
    EXPECT_EQ(seen, json::parse(std::string(R"([["Sample Bolt","2/35%","Sample Bolt","Sample Bolt","Sample Bolt"],[")") +
                                k_hostile + R"(","2/25%",")" + k_hostile + R"(",")" + k_hostile +
                                R"(",null],["<svg onload=alert(2)>","1/110%",null,null,null],["head","Mountain"]])"));
    expect_no_injection();
    // The shared injection check looks for onerror only, so the onload markup of the new card's
    // name is searched for here.
    EXPECT_EQ(js("return document.querySelectorAll('svg[onload]').length;"), 0);
    save_screenshot("main", "overlay-deck-patched.png");

    // A gameplay record alone writes nothing into the view.
    js("window.__mutations = 0; new MutationObserver((r) => { window.__mutations += r.length; })"
       ".observe(document.getElementById('main'), { subtree: true, childList: true, attributes: true,"
       " characterData: true }); return 0;");
    // Sequence 11 is newer than the 10 from SetUp, so the record is accepted and not just ignored
    // as old. Observer callbacks run as microtasks, which the settling inside send_event gives
    // time to.
    send_event("gameplay-update", gameplay(3, 11));
    EXPECT_EQ(js("return window.__mutations;"), 0);

    // The same view written whole, after its markup was removed, reads the same (once the
    // thumbnails in view got their address).
    const std::string markup = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                               " return document.getElementById('main').innerHTML;";
    // The markup string waits two frames before reading, so that thumbnails in view have their src
    // in both readings. Without the wait the two texts could differ by timing alone.
    const json patched = js(markup);
    js("document.getElementById('main').textContent = ''; return 0;");
    // The same kind of record wrote nothing a moment ago. With the markup gone, it has to make the
    // page notice and write the whole deck view again.
    send_event("gameplay-update", gameplay(3, 12));
    EXPECT_EQ(js(markup), patched);
    // Three nonland rows and the Mountain row. Equal markup alone would also hold for two empty
    // views.
    EXPECT_EQ(js("return document.querySelectorAll('#main .game-card').length;"), 4);

    // The sort moves the kept rows; the lands list and the opponent view still answer clicks.
    js(tag);
    // The sort button works only with exact counts. The deck is otherwise the patched one, so the
    // chances are 10.0 for the new card and 5.0 for both Bolt and the hostile card.
    next["remaining_counts_exact"] = true;
    send_event("deck-update", next);
    js("document.querySelector('[data-deck-sort]').click(); document.querySelector('[data-lands-expand]').click();"
       " return 0;");
    // Tags read in the new order show that the elements were moved; a rebuilt row would give null.
    // Bolt comes before the hostile card in the tie at 5.0, having the lower mana value.
    EXPECT_EQ(js(R"(return [[...document.querySelectorAll('#main .game-list > .game-card')].map((r) => r.__tag || null),
        document.querySelector('.land-list').classList.contains('open'),
        document.querySelector('[data-deck-sort]').textContent];)"),
              json::parse(std::string(R"([["<svg onload=alert(2)>","Sample Bolt",")") + k_hostile +
                          R"("],true,"DRAW % ↓"])"));
    js("document.querySelector('[data-opponent-deck]').click(); return 0;");
    // The unidentified card has a row too, so the count is 3 and not the 2 known names.
    EXPECT_EQ(js("return document.querySelectorAll('#main .opponent-card').length;"), 3);
    expect_no_injection();
}

// Rows keep what they were made from between updates: a card whose own field changed gets its
// row made again, one field at a time.
TEST_F(OverlayPlay, deck_row_follows_a_changed_card_field) {
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.game-hud-head') !== null"));
    // Reads the first row only. Sample Bolt has the lowest mana value and no case below changes
    // that value or its remaining copies, so the same card stays first under a new name or without
    // identity.
    const std::string first = R"(const r = document.querySelector('#main .game-list > .game-card');
        const thumb = r.querySelector('.thumb'); const cost = r.querySelector('.mana-cost');
        return { name: r.querySelector('.game-card-name').textContent, dataName: r.getAttribute('data-name'),
          img: r.getAttribute('data-img'), thumb: thumb.getAttribute('data-thumb'),
          cost: cost ? cost.getAttribute('aria-label') : null, cls: r.className,
          faces: r.getAttribute('data-face-images') };)";
    const json base = js(first);
    // The faces attribute holds a JSON array as text, which is why the expected value is dumped to
    // a string.
    EXPECT_EQ(base, (json{{"name", "Sample Bolt"}, {"dataName", "Sample Bolt"}, {"img", k_image}, {"thumb", k_image},
                          {"cost", "Mana cost {1}{R}"}, {"cls", "game-card mana-card rarity-common"},
                          {"faces", json::array({k_image, k_back}).dump()}}));
    const std::string art = "https://cards.scryfall.io/art_crop/front/6/2/x.jpg";
    // `changed` lists only the properties that should differ from the base row. A null there means
    // that the attribute or element is expected to be missing.
    struct Case {
        const char* field;
        json value;
        json changed;
    };
    // The art crop replaces only the thumbnail address and leaves the preview image alone. Losing
    // the metadata affects the most: the row drops name, image, cost, rarity class and faces,
    // though all of them are still in the sent card.
    for (const Case& c : {Case{"name", "Sample Spark", {{"name", "Sample Spark"}, {"dataName", "Sample Spark"}}},
                          Case{"mana_cost", "{3}{R}", {{"cost", "Mana cost {3}{R}"}}},
                          Case{"rarity", "rare", {{"cls", "game-card mana-card rarity-rare"}}},
                          Case{"art_crop", art, {{"thumb", art}}},
                          Case{"image_faces", json::array(), {{"faces", nullptr}}},
                          Case{"metadata_available", false,
                               {{"name", "Identity unavailable"}, {"dataName", nullptr}, {"img", ""}, {"thumb", nullptr},
                                {"cost", nullptr}, {"cls", "game-card mana-card"}, {"faces", nullptr}}}}) {
        // A fresh view for each case, so exactly one field differs from what the page holds and no
        // earlier case can mask a missed comparison.
        json next = deck_view();
        next["cards"][1][c.field] = c.value;
        send_event("deck-update", next);
        json expected = base;
        // update overwrites the listed keys, also with null, and keeps the others. Properties
        // outside the case are thereby checked to be unchanged.
        expected.update(c.changed);
        EXPECT_EQ(js(first), expected) << c.field;
        // Going back tests the same field in the other direction and restores the base row for the
        // next case.
        send_event("deck-update", deck_view());
        EXPECT_EQ(js(first), base) << c.field;
    }
}

// A row's mana symbols are boxes drawn with the symbol's image as their content, not image
// elements; a cost with a symbol that has no image keeps the shared markup, where it is text.
TEST_F(OverlayPlay, deck_row_symbols_are_drawn_as_content_images) {
    json view = deck_view();
    json cards = json::array({deck_card("Hybrid", 3, 1, 1, 2.5), deck_card("Odd", 2, 1, 1, 2.5),
                              deck_card("Hostile cost", 1, 1, 1, 2.5), deck_card("Split", 4, 1, 1, 2.5),
                              deck_card("Dual land", 0, 1, 1, 2.5, true)});
    // Three symbol forms that have images: a number, a two-colour symbol whose slash is absent
    // from the file name (mana-ur.png), and a lowercase letter.
    cards[0]["mana_cost"] = "{2}{U/R}{x}";
    // One symbol without an image is enough to send the entire cost through the shared markup. The
    // {R} beside it then becomes an img element as well.
    cards[1]["mana_cost"] = "{Q9}{R}";
    // The text after {W} is not a symbol. It is expected in the label only and draws no box.
    cards[2]["mana_cost"] = std::string("{W}") + k_hostile;
    cards[3]["mana_cost"] = "{1}{G} // {2}{U}";
    // A land has no mana cost, so its symbols come from the colours and the label names them:
    // "Blue mana, Red mana".
    cards[4]["colors"] = "UR";
    view["cards"] = cards;
    // Set before the page opens, so these rows come from the first drawing of the view and not
    // from an update.
    current["deck"] = view;
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelectorAll('#main .game-card').length === 5"));
    // The symbols' boxes are measured next, and an element that is not laid out would measure 0x0.
    // The land list is therefore opened first.
    js("document.querySelector('[data-lands-expand]').click(); return 0;");
    // For each symbol the script reports how it is drawn: the file name and box size when the
    // computed content is an image, the file name of a nested img otherwise, or else the plain
    // text.
    json rows = js(R"(const rows = [...document.querySelectorAll('#main .game-card')];
        const line = (r) => r.querySelector('.mana-cost, .mana-line');
        return rows.map((r) => [r.querySelector('.game-card-name').textContent, line(r).getAttribute('aria-label'),
          line(r).querySelectorAll('img').length,
          [...line(r).querySelectorAll('.mana')].map((m) => {
            const box = m.getBoundingClientRect();
            const drawn = /mana-symbols\/([^")]+)/.exec(getComputedStyle(m).content);
            const img = m.querySelector('img');
            return drawn ? drawn[1] + ' ' + box.width + 'x' + box.height
              : img ? 'img ' + img.getAttribute('src').split('/').pop() : 'text ' + m.textContent;
          })]);)");
    // Rows come by mana value 1 to 4 with the land last, not in the order sent. The number after
    // each label counts img elements: 0 where symbols are content images, 4 for the split cost in
    // shared markup.
    EXPECT_EQ(rows, json::parse(std::string(R"([
        ["Hostile cost", "Mana cost {W})") + k_hostile + R"(", 0, ["mana-w.png 16x16"]],
        ["Odd", "Mana cost {Q9}{R}", 1, ["text Q9", "img mana-r.png"]],
        ["Hybrid", "Mana cost {2}{U/R}{x}", 0, ["mana-2.png 16x16", "mana-ur.png 16x16", "mana-x.png 16x16"]],
        ["Split", "Mana cost {1}{G} // {2}{U}", 4, ["img mana-1.png", "img mana-g.png", "img mana-2.png", "img mana-u.png"]],
        ["Dual land", "Blue mana, Red mana", 0, ["mana-u.png 16x16", "mana-r.png 16x16"]]])"));
    expect_no_injection();
}

// A row's thumbnail gets its address when it comes near the view, as text.
TEST_F(OverlayPlay, deck_row_thumbnails_load_near_the_view) {
    json view = deck_view();
    json cards = json::array();
    for (int i = 0; i < 40; ++i) {
        // Integer division gives mana values 1 to 4, ten cards each. Starting the names at 100
        // keeps them three digits long, so sorting by value and then by name leaves card i in row
        // i, which the checks by index rely on.
        json card = deck_card("Card " + std::to_string(100 + i), 1 + i / 10, 1, 1, 2.5);
        // The query number makes each address unique, so a check can tell which card a thumbnail
        // was given.
        card["image"] = k_image + "?" + std::to_string(i);
        cards.push_back(card);
    }
    // The leading quote would close an src attribute built by joining strings, and the rest would
    // become markup. The art crop also takes precedence over the card's image for the thumbnail.
    cards[0]["art_crop"] = std::string("https://cards.scryfall.io/art_crop/\"") + k_hostile;
    view["cards"] = cards;
    current["deck"] = view;
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelectorAll('#main .game-card').length === 40"));
    // `below` is the first thumbnail that starts more than 60 px under the visible list. It is
    // expected to have an address already, while row 40 is not, which places the loading margin
    // between the two.
    const std::string addresses = R"(await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const thumbs = [...document.querySelectorAll('#main .game-card .thumb')];
        const below = thumbs.find((t) => t.getBoundingClientRect().top > document.getElementById('main').getBoundingClientRect().bottom + 60);
        return [thumbs[0].getAttribute('src'), thumbs[1].getAttribute('src'), below && below.getAttribute('src'),
                thumbs[39].getAttribute('src')];)";
    // Addresses are set some time after the rows appear, so the test waits for one row in view
    // before it reads the rest.
    ASSERT_TRUE(wait_js("main", "document.querySelector('#main .game-card:nth-child(2) .thumb').hasAttribute('src')"));
    // In view and just below it: an address; far below: none yet.
    json first = js(addresses);
    EXPECT_EQ(first[0], std::string("https://cards.scryfall.io/art_crop/\"") + k_hostile);
    EXPECT_EQ(first[1], k_image + "?1");
    // A null here would mean that no row lies below the list or that the row has no address yet.
    // The stream prints all four values to tell these apart.
    EXPECT_TRUE(first[2].is_string()) << first;
    EXPECT_EQ(first[3], nullptr);
    expect_no_injection();
    // Scrolling to the end is what brings the last row near the view; no event or update is sent.
    js("const m = document.getElementById('main'); m.scrollTop = m.scrollHeight; return 0;");
    ASSERT_TRUE(wait_js("main", "document.querySelector('#main .game-card:nth-child(40) .thumb').hasAttribute('src')"));
    EXPECT_EQ(js(addresses)[3], k_image + "?39");
}

TEST_F(OverlayPlay, card_preview_and_window_control) {
    json view = deck_view();
    // Exact counts keep the sort button enabled. It is clicked later while a preview is pinned,
    // and that check would prove nothing on a disabled button.
    view["remaining_counts_exact"] = true;
    current["deck"] = view;
    ASSERT_TRUE(open("main", "index.html", 240, 680));
    ASSERT_TRUE(wait_js("main", "document.querySelector('.game-hud-head') !== null"));
    // The image host cannot be reached: the row with an image shows the artwork note of a row
    // without one, its image kept with its address.
    ASSERT_TRUE(wait_js("main", "document.querySelectorAll('#main .game-card .art-missing').length === 4"));
    // Opacity 0 hides the failed image while the note shows in its place. The src stays on the
    // element.
    EXPECT_EQ(js("const face = document.querySelector('.game-list > .game-card:nth-child(1) .thumb-face');"
                 " return face && [face.textContent, face.querySelector('img.thumb').getAttribute('src'),"
                 " getComputedStyle(face.querySelector('img')).opacity];"),
              json::array({"Art unavailable", k_image, "0"}));
    // At 240 px each shown header button keeps its text on one line inside its box and the
    // header; a tile without artwork shows its whole note.
    EXPECT_EQ(js(R"(const lines = (el) => { const r = document.createRange(); r.selectNodeContents(el);
          return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size; };
        const header = document.querySelector('header').getBoundingClientRect();
        const buttons = [...document.querySelectorAll('.header-controls button')].filter((b) => b.offsetParent !== null);
        const tiles = [...document.querySelectorAll('#main .game-card .art-missing')];
        return [buttons.map((b) => { const r = b.getBoundingClientRect();
            return [b.id || b.className, lines(b), b.scrollWidth <= b.clientWidth && b.scrollHeight <= b.clientHeight,
              r.left >= header.left && r.right <= header.right]; }),
          tiles.map((t) => [t.textContent, t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight])];)"),
              json::parse(R"([[["open-gameplay-panel", 1, true, true], ["game-bookmark", 1, true, true],
                                ["collapse", 1, true, true], ["hide-overlay", 1, true, true]],
                               [["Art unavailable", true], ["Art unavailable", true], ["Art unavailable", true],
                                ["Art unavailable", true]]])"));
    // The card API is stubbed: every lookup fails.
    js("window.__lookups = []; window.fetch = (url) => { window.__lookups.push(String(url));"
       " return Promise.reject(new Error('offline')); }; return 0;");
    // Dumping the selector as JSON yields a quoted and escaped string literal for the script. The
    // event must bubble, as it is dispatched on the row and may be handled further up.
    auto hover = [this](const std::string& selector, int y) {
        js("const row = document.querySelector(" + json(selector).dump() + ");"
           " row.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientY: " + std::to_string(y) + " }));"
           " return 0;");
        settle();
    };
    const std::string bolt = ".game-list > .game-card:nth-child(1)";
    // Row 2 is the hostile name, which has mana value 2 and no image.
    const std::string named = ".game-list > .game-card:nth-child(2)";

    // A row with an image and faces shows them; the pointer moves the preview.
    hover(bolt, 140);
    ASSERT_EQ(call_count("show_card_preview"), 1u);
    // The vertical position sent is 40 less than the pointer's: 140 gives 100 here, and 150 gives
    // 110 for the move below.
    EXPECT_EQ(calls("show_card_preview")[0].args,
              (json{{"image", k_image}, {"imageFaces", json::array({k_image, k_back})}, {"y", 100}}));
    js("document.getElementById('main').dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientY: 150 }));"
       " return 0;");
    settle();
    ASSERT_EQ(call_count("move_card_preview"), 1u);
    EXPECT_EQ(calls("move_card_preview")[0].args, (json{{"y", 110}}));

    // A named row without image looks the name up once, also after the lookup failed.
    hover(named, 170);
    hover(named, 171);
    // Two hovers leave one lookup, so a failed name is remembered and not asked for again. The
    // name is percent-encoded in the query; parentheses stay as they are.
    EXPECT_EQ(js("return window.__lookups;"),
              json::array({"https://api.scryfall.com/cards/named?fuzzy=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E"}));
    // One call for Bolt and one for each hover over the named row.
    ASSERT_EQ(call_count("show_card_preview"), 3u);
    // With no image on the card and a failed lookup, the bundled mark is shown instead.
    EXPECT_EQ(calls("show_card_preview")[2].args["image"], "assets/tavo-mark.svg");

    // Leaving the rows hides it; a click pins; the first click elsewhere only unpins.
    js("document.querySelector(" + json(named).dump() + ").dispatchEvent(new MouseEvent('mouseout',"
       " { bubbles: true, relatedTarget: document.querySelector('.game-hud-head') })); return 0;");
    settle();
    EXPECT_EQ(call_count("hide_card_preview"), 1u);
    js("document.querySelector(" + json(bolt).dump() + ").click(); return 0;");
    settle();
    // The click adds one show call of its own, the fourth, and leaves the preview pinned.
    EXPECT_EQ(call_count("show_card_preview"), 4u);
    hover(named, 170);
    EXPECT_EQ(call_count("show_card_preview"), 4u);  // pinned: hovering does nothing
    js("document.querySelector('[data-deck-sort]').click(); return 0;");
    settle();
    EXPECT_EQ(call_count("hide_card_preview"), 2u);
    // The button would sort on an ordinary click. Its unchanged label shows that the click was
    // used up by the unpinning.
    EXPECT_EQ(js("return document.querySelector('[data-deck-sort]').textContent;"), "MV \u2191");
    // Pinned again, then the backend hides the window: the next hover opens without a click.
    js("document.querySelector(" + json(bolt).dump() + ").click(); window.__tavoCardPreviewDismissed(); return 0;");
    settle();
    hover(named, 170);
    // The fifth call comes from the pinning click and the sixth from this hover. A pin left over
    // after the window was dismissed would have blocked the sixth.
    EXPECT_EQ(call_count("show_card_preview"), 6u);
    // An opponent row without identity hides an open preview and ignores clicks.
    js("document.querySelector('[data-opponent-deck]').click(); return 0;");
    settle();
    // Only the unidentified opponent row carries this attribute, so the selector finds exactly
    // that one.
    hover(".game-card[data-preview-disabled]", 200);
    js("document.querySelector('.game-card[data-preview-disabled]').click(); return 0;");
    settle();
    EXPECT_EQ(call_count("hide_card_preview"), 3u);
    // Neither the hover nor the click on the unidentified row asked for a preview, so the count
    // from before still holds.
    EXPECT_EQ(call_count("show_card_preview"), 6u);
    // Escape lets a pinned preview go: it hides, and the next hover opens one again.
    js("document.querySelector('[data-opponent-deck]').click(); return 0;");
    settle();
    js("document.querySelector(" + json(bolt).dump() + ").click(); return 0;");
    settle();
    // Totals are taken after the pinning click, so the steps below can be checked as differences.
    const std::size_t pinned_shows = call_count("show_card_preview");
    const std::size_t pinned_hides = call_count("hide_card_preview");
    hover(named, 170);
    // Confirms that the pin holds before Escape is pressed; otherwise the hover afterwards would
    // not show that the key released it.
    EXPECT_EQ(call_count("show_card_preview"), pinned_shows);
    js("document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })); return 0;");
    settle();
    EXPECT_EQ(call_count("hide_card_preview"), pinned_hides + 1);
    hover(named, 170);
    EXPECT_EQ(call_count("show_card_preview"), pinned_shows + 1);

    // The preview page: the image and its faces without repeats; other schemes, hosts and
    // addresses with white space are dropped; the flip button walks the faces.
    ASSERT_TRUE(open("card-preview", "card-preview.html", 244, 340));
    // Of the five faces passed in, the first repeats the main image and the last three are refused
    // for their scheme, host and space. Front and back remain, so two flips lead back to the
    // front.
    json preview = run_js("card-preview", std::string(R"(
        const shown = () => { const i = document.getElementById('card-image'); const b = document.getElementById('card-preview-flip');
          return [i.getAttribute('src'), i.alt, b.hidden, b.textContent, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]; };
        window.__tavoSetCardImage(')") + k_image + "', ['" + k_image + "', '" + k_back +
        R"(', 'http://cards.scryfall.io/x.jpg', 'https://example.com/x.jpg', 'https://cards.scryfall.io/a b.jpg']);
        const out = [shown()];
        document.getElementById('card-preview-flip').click();
        out.push(shown());
        document.getElementById('card-preview-flip').click();
        out.push(shown());
        window.__tavoSetCardImage('assets/tavo-mark.svg');
        out.push(shown());
        return out;)").value_or(json());
    // A failed script yields null, whose size is 0, so the test stops here and does not index into
    // it.
    ASSERT_EQ(preview.size(), 4u);
    EXPECT_EQ(preview[0], json::array({k_image, "Card front face", false, "Flip", "Flip card face", "false"}));
    EXPECT_EQ(preview[1], json::array({k_back, "Card back face", false, "Front", "Show front card face", "true"}));
    EXPECT_EQ(preview[2][0], k_image);
    // The bundled asset is accepted although it has no https address. With a single face the flip
    // button is hidden, and its label and pressed state return to the front.
    EXPECT_EQ(preview[3], json::array({"assets/tavo-mark.svg", "Card front face", true, "Flip", "Flip card face", "false"}));
    save_screenshot("card-preview", "card-preview.png");

    // Drag: answers delayed 200 ms; 20 moves send fewer requests summing to the pointer's way.
    std::vector<json> moves;
    int in_flight = 0;
    // The handler notes each request at once but answers later. Moves made in the meantime have to
    // be gathered by the page and sent with a later request.
    shell().commands().add_async("move_overlay_by", [&moves, &in_flight](Invocation call, Responder responder) {
        moves.push_back(call.args());
        ++in_flight;
        // The GLib timeout takes a plain C callback with one data pointer, so the responder moves
        // to the heap and travels in Hold. The callback takes ownership of both objects and frees
        // them.
        auto* held = new Responder(std::move(responder));
        struct Hold {
            Responder* responder;
            int* in_flight;
        };
        g_timeout_add(200, [](gpointer data) -> gboolean {
            std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
            std::unique_ptr<Responder> r(hold->responder);
            --*hold->in_flight;
            r->resolve(nullptr);
            // The timeout must fire only once, because its data is freed when the callback
            // returns.
            return G_SOURCE_REMOVE;
        }, new Hold{held, &in_flight});
    });
    // All 20 moves are dispatched in one script run, so they happen before the page can receive an
    // answer. The horizontal steps add up to 57 and the vertical ones to -13.
    js(R"(const h = document.querySelector('header');
        const at = (type, x, y) => h.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true,
          pointerId: 7, button: 0, screenX: x, screenY: y }));
        at('pointerdown', 100, 100);
        const steps = [[3, -1], [2, 0], [4, -2], [1, 1], [3, -1], [2, -1], [5, 0], [1, -2], [3, 1], [2, -1],
          [4, 0], [1, -1], [3, -2], [2, 1], [5, -1], [2, 0], [3, -1], [4, 0], [3, -1], [4, -2]];
        let x = 100, y = 100;
        for (const [dx, dy] of steps) { x += dx; y += dy; at('pointermove', x, y); }
        at('pointerup', x, y);
        return 0;)");
    auto moved = [&moves] {
        double x = 0;
        double y = 0;
        for (const auto& m : moves) {
            x += m["dx"].get<double>();
            y += m["dy"].get<double>();
        }
        return std::pair{x, y};
    };
    // Having nothing in flight is not enough, since the page may send the gathered rest only after
    // an answer. The sum shows that the whole way was sent, and the zero count that no timeout
    // still points to the local counter.
    ASSERT_TRUE(run_until([&] { return in_flight == 0 && moved() == std::pair{57.0, -13.0}; }, "the drag's moves"));
    const auto [dx, dy] = moved();
    // Twenty requests would mean that each pointer move was sent on its own.
    EXPECT_LT(moves.size(), 20u);
    EXPECT_EQ(dx, 57);
    EXPECT_EQ(dy, -13);
    // A press on a header button starts no drag and the button still gets its click.
    const std::size_t before = moves.size();
    // The press bubbles from the button up to the header, which has to tell it apart from a press
    // on the header itself. The 30 px move that follows would be sent if a drag had started.
    js(R"(const b = document.getElementById('collapse');
        b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 8, button: 0, screenX: 0, screenY: 0 }));
        document.querySelector('header').dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 8,
          screenX: 30, screenY: 30 }));
        return 0;)");
    settle();
    EXPECT_EQ(moves.size(), before);

    // The fitted height: 60 is sent, 1 px more is not, 900 is held at 760.
    auto fit_to = [this](int height) {
        // Sets the content's height directly, then sends a game record to make the page measure
        // it.
        js("document.getElementById('app').style.height = '" + std::to_string(height) + "px'; return 0;");
        // The sequence grows with the height: 80, 81 and 920 for the calls below. Calls must
        // therefore go from low to high, as a smaller height after a larger one would send a
        // record the page refuses.
        emit("gameplay-update", gameplay(3, 20 + height));
        settle();
        // The request to fit the height can depend on layout and a frame, which settle does not
        // wait for.
        js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
    };
    fit_to(60);
    ASSERT_FALSE(calls("fit_overlay_height").empty());
    EXPECT_EQ(calls("fit_overlay_height").back().args, (json{{"height", 60}}));
    // The number of requests after the first fit. It must not change for a content height of 61.
    const std::size_t fits = call_count("fit_overlay_height");
    fit_to(61);
    EXPECT_EQ(call_count("fit_overlay_height"), fits);
    fit_to(900);
    EXPECT_EQ(calls("fit_overlay_height").back().args, (json{{"height", 760}}));
    // A deck update at the same height neither expands the window again nor refits it.
    const std::size_t expands = call_count("set_overlay_compact");
    const std::size_t fitted = call_count("fit_overlay_height");
    // Sent with the content still at 900 px, so the measured result is again the limit of 760 and
    // there is nothing new to ask for.
    send_event("deck-update", view);
    js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
    EXPECT_EQ(call_count("set_overlay_compact"), expands);
    EXPECT_EQ(call_count("fit_overlay_height"), fitted);
    EXPECT_EQ(network_connections(), 0);
}

// index.html with only the update timers kept: the snapshot poll would flood six hours of fake time.
std::string update_test_page() {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/app/ui/index.html");
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    // Has to match the script tag in index.html character for character. If it is not found, the
    // page text is returned without the timer filter.
    const std::string hook = "<script src=\"overlay.js\"></script>";
    const auto at = text.find(hook);
    if (at == std::string::npos) return text;
    // The filter goes in front of overlay.js, because it must replace setInterval before that
    // script starts its timers. Intervals of 5000 ms and more run as usual; shorter ones are not
    // started and get the id 0. setTimeout is left alone.
    text.insert(at, "<script>(() => { const every = window.setInterval;"
                    " window.setInterval = (fn, ms, ...a) => (ms >= 5000 ? every(fn, ms, ...a) : 0); })();</script>");
    return text;
}

// Three update checks follow one another on a fake clock: an update whose download fails, no
// update, and an update that is downloaded and installed. The answers are used up in that order,
// so the clock steps must stay in step with them.
TEST_F(OverlayPlay, update_check_download_install_and_restart) {
    current = snapshot("idle");
    add_file("/update-test.html", update_test_page());
    // One answer for each check in turn. The second offers nothing, and the third has no version,
    // which brings up the fallback wording.
    std::vector<json> checks = {{{"rid", 1}, {"version", k_hostile}}, nullptr, {{"rid", 7}}};
    std::optional<Responder> download;
    std::optional<Channel> progress;
    plugin_answer("updater", "check", [&](const Invocation&) -> Answer {
        // The current call is already recorded, so size - 1 is its index: 0 for the first check.
        // Checks beyond the list get null.
        const std::size_t n = plugin_calls["updater|check"].size() - 1;
        return n < checks.size() ? checks[n] : json(nullptr);
    });
    // Registered directly and not through plugin_answer, as the test must keep the responder and
    // the event channel to drive the download by hand. It therefore records the call itself under
    // the same kind of key.
    shell().plugin("updater").add_async("download", [&](Invocation call, Responder responder) {
        plugin_calls["updater|download"].push_back(call.args());
        auto channel = call.get_channel("onEvent");
        ASSERT_TRUE(channel) << channel.error();
        progress = *channel;
        download = std::move(responder);
    });
    plugin_answer("updater", "install", [](const Invocation&) -> Answer { return nullptr; });
    plugin_answer("process", "restart", [](const Invocation&) -> Answer { return tavo_base::fail("no restart"); });
    ASSERT_TRUE(open("main", "update-test.html", 240, 680));
    // The five values are: notice visible, its text, button hidden, button label, button disabled.
    auto notice = [this] {
        return js("const n = document.getElementById('update-notice'); const b = document.getElementById('update-install');"
                  " return [n.classList.contains('visible'), document.getElementById('update-notice-text').textContent,"
                  " b.hidden, b.textContent, b.disabled];");
    };
    auto checks_made = [this] { return plugin_calls["updater|check"].size(); };

    // Stopping 1 ms short and then adding it pins the first check to exactly 5000 ms after the
    // page starts.
    ASSERT_TRUE(advance_clock("main", 4999));
    EXPECT_EQ(checks_made(), 0u);
    ASSERT_TRUE(advance_clock("main", 1));
    // No click was made; the check's result alone starts the download.
    ASSERT_TRUE(run_until([&] { return download.has_value(); }, "the first download"));
    EXPECT_EQ(checks_made(), 1u);
    EXPECT_EQ(notice(), json::array({true, std::string("Downloading Tavo ") + k_hostile + "\u2026", true,
                                     "Restart to update", false}));
    expect_no_injection();
    // A failed download hides the notice; the next check six hours later finds nothing.
    download->reject("connection reset");
    // Clearing the used responder matters for the wait on the second download, which would
    // otherwise be satisfied at once by the old one.
    download.reset();
    settle();
    EXPECT_EQ(notice()[0], false);
    // Six hours are 6 * 60 * 60 * 1000 = 21600000 ms, again approached in two steps to fix the
    // moment of the check.
    ASSERT_TRUE(advance_clock("main", 21600000 - 1));
    EXPECT_EQ(checks_made(), 1u);
    ASSERT_TRUE(advance_clock("main", 1));
    settle();
    EXPECT_EQ(checks_made(), 2u);
    EXPECT_EQ(notice()[0], false);

    // An update without a version: progress in percent once the size is known.
    ASSERT_TRUE(advance_clock("main", 21600000));
    ASSERT_TRUE(run_until([&] { return download.has_value(); }, "the second download"));
    // The resource id from the third check must be handed on to the download.
    EXPECT_EQ(plugin_calls["updater|download"].back()["rid"], 7);
    progress->send({{"event", "Started"}, {"data", {{"contentLength", 200}}}});
    progress->send({{"event", "Progress"}, {"data", {{"chunkLength", 50}}}});
    ASSERT_TRUE(wait_js("main", "document.getElementById('update-notice-text').textContent.endsWith('%')"));
    // 50 of 200 bytes make 25%. "the latest version" stands in for the version the check did not
    // give.
    EXPECT_EQ(notice()[1], "Downloading Tavo the latest version\u2026 25%");
    // The value 9 is the id of the downloaded bytes, which the page has to pass on as bytesRid
    // when it installs.
    download->resolve(9);
    settle();
    EXPECT_EQ(notice(), json::array({true, "Tavo the latest version is ready to install.", false,
                                     "Restart to update", false}));

    // Install succeeds, restart fails: the message says so and the next click only restarts.
    js("document.getElementById('update-install').click(); return 0;");
    ASSERT_TRUE(run_until([&] { return plugin_calls["process|restart"].size() == 1; }, "the restart"));
    settle();
    // Both ids are passed on: 7 from the check and 9 from the download.
    EXPECT_EQ(plugin_calls["updater|install"], (std::vector<json>{{{"updateRid", 7}, {"bytesRid", 9}}}));
    EXPECT_EQ(notice(), json::array({true, "Update installed. Restart Tavo to finish.", false, "Restart Tavo", false}));
    js("document.getElementById('update-install').click(); return 0;");
    ASSERT_TRUE(run_until([&] { return plugin_calls["process|restart"].size() == 2; }, "the second restart"));
    // The second click raised the restart count to 2 while the install count stays at 1, so the
    // installed package is not installed again.
    EXPECT_EQ(plugin_calls["updater|install"].size(), 1u);
    // A downloaded package ends the checks for this page's life.
    ASSERT_TRUE(advance_clock("main", 21600000));
    // Still the three checks from above, although another six hours have passed.
    EXPECT_EQ(checks_made(), 3u);
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell::overlay_play_page
