// SPDX-License-Identifier: MIT
// The dashboard's draft simulator view in the real engine: the catalog state of the set menu, the
// start with its seed, a running draft's tiles, recap and pool, late answers after an abandon, the
// end; and a whole practice draft against the real practice-draft commands of an offline Engine.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/catalog_commands.hpp"
#include "app/runtime/sim_commands.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"
#include "bench/offline_engine.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Markup used as a set name, a catalog source and a card name. The page must show it as plain
// text; if it were parsed as HTML it would become an img element, which expect_no_injection looks
// for.
const char* const k_hostile = "<img src=x onerror=alert(1)>";
// A full revision is these 48 letters plus the 16 characters of the tail, 64 in all. The expected
// texts contain only the tail, so they check that the page shortens a long revision to its last 16
// characters.
const std::string k_revision(48, 'a');
const std::string k_revision_tail = "0123456789abcdef";

// Builds one set entry of a catalog view. The 287 cards and the joined revision reappear in the
// expected status lines, so a change here must be made there too. Tests overwrite single keys,
// such as update_pending, on the returned object.
json catalog_set(const std::string& code, const std::string& name, bool recommended, bool compatible,
                 bool available, json formats, const std::string& source = "remote") {
    return {{"code", code},
            {"name", name},
            {"recommended", recommended},
            {"compatible", compatible},
            {"available", available},
            {"formats", std::move(formats)},
            {"source", source},
            {"card_count", 287},
            {"source_revision", k_revision + k_revision_tail},
            {"update_pending", false}};
}

// Wraps set entries in the shape that serves both as the get_catalog answer and as the
// catalog-update payload. The refreshing flag decides whether the page's refresh button is held
// disabled.
json catalog_view(json sets, bool refreshing = false) {
    return {{"generation", 3}, {"last_error", nullptr}, {"published_at", nullptr},
            {"refreshing", refreshing}, {"sets", std::move(sets)}};
}

// One set for each menu rule: LCI has every flag, MKM is recommended but can't be started, OTJ is
// compatible yet not held, OLD is held but neither recommended nor compatible and so must be
// missing from the menu, and HST carries the markup string.
json sample_catalog() {
    // The formats mix a case that must be dropped ("Sealed") with a lower-case one that must be
    // kept as written, so the format menu is expected to be PremierDraft, quickdraft.
    json lci = catalog_set("LCI", "The Lost Caverns of Ixalan", true, true, true,
                           json::array({"Sealed", "PremierDraft", "quickdraft"}));
    lci["update_pending"] = true;
    return catalog_view(json::array({
        lci,
        catalog_set("MKM", "Murders at Karlov Manor", true, false, false, json::array({"PremierDraft"})),
        catalog_set("OTJ", "Outlaws of Thunder Junction", false, true, false, json::array({"Sealed"})),
        catalog_set("OLD", "Old Set", false, false, true, json::array({"PremierDraft"})),
        catalog_set("HST", k_hostile, false, true, true, json::array({"TradDraft"}), k_hostile),
    }));
}

// One entry of a ranking. Its rank isn't stored here: it follows from the position in the array
// the test builds. An empty image turns into JSON null, the case of a card without a picture.
json ranked(std::uint32_t id, const std::string& name, const std::string& image = "") {
    return {{"arena_id", id},         {"name", name},
            {"image", image.empty() ? json(nullptr) : json(image)},
            {"review", "Solid playable"}, {"score", 3.2},
            {"consensus_power", 3.0},  {"gih_wr", 0.581}};
}

// A draft state as the commands answer it. Pack and pick count from zero, so (0, 0) is shown as
// "Pack 1 of 3 · Pick 1 of 15" and (2, 14) is the last pick. The seed is always 7, whatever the
// page sent.
json practice_draft(unsigned pack, unsigned pick, json pool, json current, bool done = false) {
    return {{"set", "LCI"},        {"format", "PremierDraft"},  {"catalog_revision", k_revision + k_revision_tail},
            {"seed", 7},           {"pack_number", pack},       {"pick_number", pick},
            {"pool", std::move(pool)}, {"current_pack", std::move(current)}, {"done", done}};
}

// Fixture with scripted commands: a test sets answers, drives the page through its DOM and reads
// the result back as JSON. The derived fixture below reuses the page helpers and replaces some of
// the answers with real ones.
class SimulatorPage : public PageTest {
  protected:
    // Gives the dashboard's other commands empty or null answers, so that a test only has to
    // script the catalog and the simulator.
    void SetUp() override {
        PageTest::SetUp();
        answer("get_version", json("v0.6.13"));
        answer("track_dashboard_feature_view", json(nullptr));
        answer("get_match_history", json{{"matches", 0}, {"wins", 0}, {"losses", 0}, {"win_rate", 0.0},
                                         {"records", json::array()}, {"runs", json::array()}, {"ranks", json::array()}});
        answer("get_history_recordings", json{{"records", json::array()}, {"error", nullptr}});
        answer("get_draft_history", json{{"drafts", json::array()}, {"error", nullptr}});
        // Reads the member at the time of the call, so a test that assigns a new catalog changes
        // later answers without registering the command again.
        answer("get_catalog", [this](const json&) -> Answer { return catalog; });
    }

    // Runs the body in the dashboard page. A script error is recorded as a test failure but
    // doesn't stop the test; the caller then gets JSON null, which its own comparison will
    // normally reject as well.
    json js(const std::string& body) {
        auto r = run_js("dashboard", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // A few turns of the page's microtasks, so chained answers land.
    void settle() {
        for (int i = 0; i < 4; ++i) js("await Promise.resolve(); return 0;");
    }
    // The dashboard on its simulator view, with the first catalog answer drawn.
    bool open_simulator(int width = 1280, int height = 860) {
        if (!open("dashboard", "dashboard.html", width, height) || !wait_calls("get_catalog", 1)) return false;
        js("document.querySelector('aside nav button[data-target=simulator]').click(); return 0;");
        // The form existing is not enough: the refresh button being enabled is taken as the sign
        // that the first catalog answer has been drawn. Without that wait a test could read menus
        // that are still empty.
        return wait_js("dashboard", "!!document.getElementById('sim-set') && !document.getElementById('catalog-refresh').disabled");
    }
    void click(const std::string& selector) {
        // Dumping the selector as JSON gives a correctly quoted script literal, even when it
        // contains quotes itself, as in [data-sim-pick='101']. A selector that matches nothing
        // throws, so a missing element doesn't pass as a click.
        const std::string quoted = json(selector).dump();
        js("const el = document.querySelector(" + quoted + "); if (!el) throw new Error('no ' + " + quoted + "); el.click(); return 0;");
        settle();
    }
    // Sets a form control and tells the page, as a user's change does.
    void choose(const std::string& id, const std::string& value) {
        // Assigning value from script fires no event, so the change event is sent by hand; it
        // bubbles, so a listener on a parent element receives it too.
        js("const el = document.getElementById(" + json(id).dump() + "); el.value = " + json(value).dump() +
           "; el.dispatchEvent(new Event('change', { bubbles: true })); return 0;");
        settle();
    }
    // A missing element gives "(none)" rather than an empty string, so a failed comparison tells
    // an absent element from an empty one.
    std::string text_of(const std::string& selector) {
        json value = js("const el = document.querySelector(" + json(selector).dump() + "); return el ? el.textContent : null;");
        return value.is_string() ? value.get<std::string>() : "(none)";
    }
    // The configuration form as one array: chosen set, offered formats, chosen format, whether
    // start is disabled, status text. Tests index into it, [2] for the format and [4] for the
    // status, so the order must stay. It fails when the form isn't on the page.
    json form() {
        return js("const v = (id) => document.getElementById(id);"
                  " return [v('sim-set').value, [...v('sim-format').options].map((o) => o.value), v('sim-format').value,"
                  " v('sim-start').disabled, v('catalog-status').textContent];");
    }
    // Looks for elements, not text: the markup string may well be visible on the page, but no
    // element may carry an onerror attribute or be an image with the source x.
    void expect_no_injection() {
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    }
    // A command whose answers the test gives later, in order.
    void hold(const std::string& command) {
        // Takes the place of an answer given earlier for the same command, and a later answer()
        // takes its place in turn; the running-draft test relies on both. Calls are stored in
        // order of arrival, so held[command][0] is the first one made after the hold.
        shell().commands().add_async(command, [this, command](Invocation call, Responder responder) {
            held[command].push_back({call.args(), std::move(responder)});
        });
    }

    struct Held {
        json args;
        Responder responder;
    };
    json catalog = sample_catalog();
    std::map<std::string, std::vector<Held>> held;
};

// The steps share one page and build on each other: the last status case stays on screen for the
// redraw, refresh and failure checks that follow, so they can't be reordered freely.
TEST_F(SimulatorPage, catalog_menus_status_refresh_and_redraws_keep_the_form) {
    ASSERT_TRUE(open_simulator());
    // Recommended or compatible sets only; a set neither available nor compatible is disabled.
    EXPECT_EQ(js("return [...document.querySelectorAll('#sim-set option')].map((o) => [o.value, o.textContent, o.disabled]);"),
              json::parse(R"([["LCI", "The Lost Caverns of Ixalan", false], ["MKM", "Murders at Karlov Manor \u2014 unavailable", true],
                              ["OTJ", "Outlaws of Thunder Junction", false], ["HST", "<img src=x onerror=alert(1)>", false]])"));
    const std::string status = "remote \u00b7 online \u00b7 287 rated cards \u00b7 source revision " + k_revision_tail +
                               " \u00b7 freshness Unknown";
    EXPECT_EQ(form(), json::array({"LCI", json::array({"PremierDraft", "quickdraft"}), "PremierDraft", false,
                                   status + " \u00b7 newer data pending"}));
    EXPECT_EQ(text_of("#sim-root .sim-intro"),
              "Practice a draftRatings and sets update independently of the app. Your draft pins its starting revision.");

    // Only "Sealed": no format, no start; a set without a held snapshot says it downloads.
    choose("sim-set", "OTJ");
    EXPECT_EQ(form(), json::array({"OTJ", json::array(), "", true, "Card data downloads automatically when you start."}));
    choose("sim-set", "HST");
    // The source appears twice here because, in these cases, only "remote" is called online; any
    // other source is shown again behind "offline/". That puts the markup string into the status
    // line in two places.
    EXPECT_EQ(form()[4], std::string(k_hostile) + " \u00b7 offline/" + k_hostile +
                             " \u00b7 287 rated cards \u00b7 source revision " + k_revision_tail + " \u00b7 freshness Unknown");
    expect_no_injection();

    // The status by source, revision and freshness, from catalog-update.
    struct Case {
        std::string source, revision;
        json freshness;
        std::string expected;
    };
    // The rows also cover the fallbacks: a null freshness leaves the key out and an empty revision
    // has nothing to show, and both read "Unknown". "r1" is shorter than 16 characters and is
    // shown whole. The last row must stay last, since the failed refresh at the end expects its
    // text.
    const std::vector<Case> cases = {
        {"remote", k_revision + k_revision_tail, nullptr, "remote \u00b7 online \u00b7 287 rated cards \u00b7 source revision " + k_revision_tail + " \u00b7 freshness Unknown"},
        {"cache", "r1", nullptr, "cache \u00b7 offline/cache \u00b7 287 rated cards \u00b7 source revision r1 \u00b7 freshness Unknown"},
        {"bundled", "", "Fresh", "bundled \u00b7 offline/bundled \u00b7 287 rated cards \u00b7 source revision Unknown \u00b7 freshness Fresh"},
    };
    for (const Case& c : cases) {
        json lci = catalog_set("LCI", "The Lost Caverns of Ixalan", true, true, true, json::array({"PremierDraft", "quickdraft"}), c.source);
        lci["source_revision"] = c.revision;
        if (!c.freshness.is_null()) lci["freshness"] = c.freshness;
        // The member is set along with the event so that get_catalog and the emitted view agree,
        // and so that emitting the member again later sends this same last view.
        catalog = catalog_view(json::array({lci}));
        emit("catalog-update", catalog);
        EXPECT_TRUE(wait_js("dashboard", "document.getElementById('catalog-status').textContent === " + json(c.expected).dump()))
            << c.source << ": " << form()[4];
        // The sample catalog filled four options, so a single one shows that the update replaced
        // the menu instead of adding to it.
        EXPECT_EQ(js("return document.querySelectorAll('#sim-set option').length;"), 1);
    }

    // The 5-second redraw keeps the chosen set, format and seed and writes nothing when unchanged.
    choose("sim-format", "quickdraft");
    // Keeps the input element itself on window. The later check compares identity, so a redraw
    // that rebuilt the field with the same text would still fail. The value is set without an
    // event, so it exists only in the field.
    js("const s = document.getElementById('sim-seed'); s.focus(); s.value = '42'; window.__seedField = s; return 0;");
    ASSERT_TRUE(advance_clock("dashboard", 5000));
    settle();
    EXPECT_EQ(js("const s = document.getElementById('sim-seed');"
                 " return [s === window.__seedField, document.activeElement === s, s.value, document.getElementById('sim-format').value];"),
              json::array({true, true, "42", "quickdraft"}));

    // "Refresh data" waits for a view that is no longer refreshing.
    answer("refresh_catalog", [this](const json&) -> Answer {
        // Works on a copy, so the member keeps refreshing false. Emitting the member further down
        // is therefore what ends the refresh.
        json view = catalog;
        view["refreshing"] = true;
        return view;
    });
    click("#catalog-refresh");
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('catalog-refresh').disabled"));
    const std::string refresh_button = "const b = document.getElementById('catalog-refresh'); return [b.textContent, b.disabled];";
    EXPECT_EQ(js(refresh_button), json::array({"Checking data\u2026", true}));
    // Time passing must not release the button. The redraw runs while the last refresh answer
    // still says refreshing, and only the event with a finished view enables it again.
    ASSERT_TRUE(advance_clock("dashboard", 5000));
    settle();
    EXPECT_EQ(js(refresh_button), json::array({"Checking data\u2026", true}));
    emit("catalog-update", catalog);
    ASSERT_TRUE(wait_js("dashboard", "!document.getElementById('catalog-refresh').disabled"));
    EXPECT_EQ(js(refresh_button), json::array({"Refresh data", false}));
    EXPECT_EQ(js("return document.getElementById('sim-seed').value;"), "42");

    // A failed load keeps the last view and says the data may be old.
    reject("refresh_catalog", "catalog offline");
    click("#catalog-refresh");
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('catalog-status').textContent.endsWith('offline / last good data')"));
    // The old status stays in full and the notice is appended, so the last good view is still
    // readable after the failure.
    EXPECT_EQ(form()[4], cases[2].expected + " \u00b7 offline / last good data");
    // One call that was answered and one that was refused: the failure isn't followed by a retry.
    EXPECT_EQ(call_count("refresh_catalog"), 2u);
}

TEST_F(SimulatorPage, start_sends_a_safe_seed_and_shows_its_failure_until_the_next_redraw) {
    reject("sim_start", "Not enough rated cards for this set to deal a pack.");
    ASSERT_TRUE(open_simulator());
    choose("sim-format", "quickdraft");
    // Typed text and the seed expected in the call. Anything that isn't a positive whole number
    // becomes 1, including "0", "-3" and "2.5", which is neither rounded nor cut to 2.
    const std::vector<std::pair<std::string, int>> seeds = {{"", 1}, {"0", 1}, {"abc", 1}, {"-3", 1}, {"2.5", 1}, {"42", 42}};
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const auto& [typed, sent] = seeds[i];
        // No event is sent here, so the page has to read the field when start is clicked.
        js("document.getElementById('sim-seed').value = " + json(typed).dump() + "; return 0;");
        click("#sim-start");
        ASSERT_TRUE(wait_calls("sim_start", i + 1));
        EXPECT_EQ(calls("sim_start")[i].args, (json{{"set", "LCI"}, {"format", "quickdraft"}, {"seed", sent}})) << typed;
        ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-message')"));
        // textContent joins the heading "Couldn't start" and the backend's sentence without a
        // space, hence the run-together text here and in the other message checks.
        EXPECT_EQ(text_of("#sim-root .sim-message"), "Couldn't startNot enough rated cards for this set to deal a pack.");
        // The next redraw brings the form back with the same choice.
        ASSERT_TRUE(advance_clock("dashboard", 5000));
        settle();
        EXPECT_EQ(form()[2], "quickdraft") << typed;
    }
}

TEST_F(SimulatorPage, running_draft_tiles_recap_pool_abandon_and_end) {
    hold("sim_start");
    ASSERT_TRUE(open_simulator());
    click("#sim-start");
    // Holding the start keeps the page between click and answer, the only time at which the
    // loading text and the disabled button can be seen.
    ASSERT_TRUE(run_until([this] { return held["sim_start"].size() == 1; }, "the start"));
    EXPECT_EQ(held["sim_start"][0].args, (json{{"set", "LCI"}, {"format", "PremierDraft"}, {"seed", 1}}));
    EXPECT_EQ(js("return [document.getElementById('sim-start').disabled, document.getElementById('catalog-status').textContent];"),
              json::array({true, "Loading cards\u2026"}));

    // The ranking has 102 first while the pack below lists 101 first, so tile order and rank can
    // be told apart. Two entries have image addresses on different hosts, and only the first of
    // them is expected to be drawn.
    const json first_ranking = json::array({ranked(102, "Top Card", "https://cards.scryfall.io/normal/front/a.jpg"),
                                            ranked(101, k_hostile, "https://evil.example/x.jpg"), ranked(103, "Third")});
    // The answer differs from the request on purpose: seed 1 was sent and 7 comes back, so the
    // status must use the answer. Likewise the note must show the draft's own revision, not the
    // "s" of the catalog part. Card 999 is in the pack but not in the ranking.
    held["sim_start"][0].responder.resolve(
        {{"draft", practice_draft(0, 0, json::array(), json::array({101, 102, 103, 999}))},
         {"suggestions", first_ranking},
         {"catalog", {{"source", "remote"}, {"source_revision", "s"}, {"state", "online"}, {"freshness", "Unknown"}}}});
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-running')"));
    EXPECT_EQ(js("const r = document.getElementById('sim-root');"
                 " return [r.querySelector('.sim-status').textContent, r.querySelector('.sim-status b').textContent,"
                 " r.querySelector('.sim-running > .note').textContent, r.querySelector('.sim-pool h3').textContent,"
                 " r.querySelector('.sim-pool').textContent.includes('No picks yet'), !!r.querySelector('.sim-recap')];"),
              json::array({"LCI \u00b7 PremierDraft \u2014 Pack 1 of 3 \u00b7 Pick 1 of 15 \u00b7 seed 7", "LCI \u00b7 PremierDraft",
                           "Pinned remote ratings \u00b7 revision " + k_revision_tail, "Your pool (0)", true, false}));
    // Pack order; the rank from the ranking (the first in orange); an unranked id is still a tile.
    const std::string tiles =
        "return [...document.querySelectorAll('#sim-root .sim-card')].map((t) => [Number(t.dataset.simPick),"
        " t.querySelector('.sim-card-name').textContent, t.querySelector('.sim-rank') ? t.querySelector('.sim-rank').textContent : null,"
        " !!t.querySelector('.sim-rank.top'), t.querySelector('img.sim-card-image') ? t.querySelector('img').getAttribute('src') : null,"
        " !!t.querySelector('.tavo-rating-badges[data-tavo-card-ui-compact] .power-badge'), t.title]);";
    // Each row holds id, name, rank, whether it's the top rank, image source, whether a power
    // badge exists, and title. For 999 there is no ranking entry, so the id stands in for the name
    // and rank, badge and review are absent.
    EXPECT_EQ(js(tiles), json::parse(R"([
        [101, "<img src=x onerror=alert(1)>", "#2", false, null, true, "<img src=x onerror=alert(1)> \u2014 Solid playable"],
        [102, "Top Card", "#1", true, "https://cards.scryfall.io/normal/front/a.jpg", true, "Top Card \u2014 Solid playable"],
        [103, "Third", "#3", false, null, true, "Third \u2014 Solid playable"],
        [999, "#999", null, false, null, false, "#999 \u2014 "]])"));
    expect_no_injection();

    // A pick: the recap from the ranking it was taken from, the next pack from the snapshot.
    answer("sim_pick", json{{"draft", practice_draft(0, 1, json::array({101}), json::array({201, 202}))},
                            {"suggestions", first_ranking}, {"rank", 2}, {"recommended_name", "Top Card"}});
    // Ranks 202 above 201 while the pack has 201 first, so the tiles must read Next A, Next B with
    // ranks #2, #1. The pick's own answer still carries the old ranking, which has neither card.
    answer("get_snapshot", json{{"sim", {{"draft", practice_draft(0, 1, json::array({101}), json::array({201, 202}))},
                                         {"view", {{"cards", json::array({ranked(202, "Next B"), ranked(201, "Next A")})}}},
                                         {"practice", true}}}});
    click("#sim-root [data-sim-pick='101']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-recap')"));
    EXPECT_EQ(calls("sim_pick")[0].args, (json{{"chosenId", 101}}));
    // The chip for 101 must show its name although the new snapshot no longer ranks that card, so
    // the name has to come from the ranking seen before the pick.
    EXPECT_EQ(js("const r = document.getElementById('sim-root');"
                 " return [r.querySelector('.sim-recap').textContent, [...r.querySelectorAll('.sim-card-name')].map((n) => n.textContent),"
                 " [...r.querySelectorAll('.sim-rank')].map((n) => n.textContent), [...r.querySelectorAll('.sim-pool-chip')].map((c) => c.textContent),"
                 " r.querySelector('.sim-pool h3').textContent];"),
              json::array({std::string("Last pick: ") + k_hostile + " \u2014 Picked #2 \u2014 top was Top Card.",
                           json::array({"Next A", "Next B"}), json::array({"#2", "#1"}), json::array({k_hostile}), "Your pool (1)"}));
    expect_no_injection();

    // A refused pick shows the backend's sentence until the next redraw.
    reject("sim_pick", "chosen card is not in the current pack");
    click("#sim-root [data-sim-pick='201']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-message')"));
    EXPECT_EQ(text_of("#sim-root .sim-message"), "Pick failedchosen card is not in the current pack");
    ASSERT_TRUE(advance_clock("dashboard", 5000));
    settle();
    // The pool still has one card: a refused pick leaves the running draft as it was.
    EXPECT_EQ(text_of("#sim-root .sim-pool h3"), "Your pool (1)");

    // Abandoning with a pick in flight: the configuration returns and the late answer is dropped.
    hold("sim_pick");
    answer("sim_reset", json(nullptr));
    click("#sim-root [data-sim-pick='202']");
    ASSERT_TRUE(run_until([this] { return held["sim_pick"].size() == 1; }, "the pick"));
    click("#sim-abandon");
    ASSERT_TRUE(wait_calls("sim_reset", 1));
    ASSERT_TRUE(wait_js("dashboard", "!!document.getElementById('sim-set')"));
    // Resolved only after the form is back, so the answer is late for certain. It describes a
    // valid running draft, which the page would show again if it didn't drop it.
    held["sim_pick"][0].responder.resolve({{"draft", practice_draft(0, 2, json::array({101, 202}), json::array({301}))},
                                           {"suggestions", json::array()}, {"rank", 1}, {"recommended_name", "Next B"}});
    // An answer that comes after the late one.
    js("await window.__TAVO__.core.invoke('get_version', {}); return 0;");
    settle();
    EXPECT_EQ(js("return [!!document.getElementById('sim-set'), !!document.querySelector('#sim-root .sim-running')];"),
              json::array({true, false}));

    // The last pick ends the draft; "Start a new draft" brings the form back without a reset.
    answer("sim_start", json{{"draft", practice_draft(2, 14, json::array(), json::array({401}))},
                             {"suggestions", json::array({ranked(401, "Last One")})}, {"catalog", nullptr}});
    json pool = json::array();
    // Three packs of 15 picks give 45 cards; the end text counts this array. The ids have no
    // ranking entry, so the count can't depend on known names.
    for (int i = 0; i < 45; ++i) pool.push_back(500 + i);
    answer("sim_pick", json{{"draft", practice_draft(2, 14, pool, json::array(), true)},
                            {"suggestions", json::array({ranked(401, "Last One")})}, {"rank", 1}, {"recommended_name", "Last One"}});
    click("#sim-start");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-running')"));
    EXPECT_EQ(text_of("#sim-root .sim-running > .note"), "Pinned local ratings \u00b7 revision " + k_revision_tail);
    // Counted before the click: the last pick has no next pack to fetch, so the number must be the
    // same once the end is shown.
    const std::size_t snapshots = call_count("get_snapshot");
    click("#sim-root [data-sim-pick='401']");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#sim-root .sim-done')"));
    EXPECT_EQ(text_of("#sim-root .sim-done"), "Draft completeYou drafted 45 cards from LCI (PremierDraft).Start a new draft");
    EXPECT_EQ(call_count("get_snapshot"), snapshots);
    click("#sim-again");
    EXPECT_TRUE(js("return !!document.getElementById('sim-set');").get<bool>());
    // The one reset is the abandon from earlier in this test.
    EXPECT_EQ(call_count("sim_reset"), 1u);
}

// The view against the real practice-draft commands, catalog view and snapshot of an offline
// Engine that holds only the built-in catalog.
class SimulatorBackendPage : public SimulatorPage {
  protected:
    // Runs after the scripted setup and registers the real handlers for the catalog, the snapshot
    // and the practice-draft commands over it. One engine is shared by all of them, so the picks
    // made by the page show up in the snapshot and in the test's final checks.
    void SetUp() override {
        SimulatorPage::SetUp();
        ASSERT_TRUE(folder.ok());
        auto built = tavo_bench::offline_engine(folder.path(), *service);
        ASSERT_TRUE(built);
        built->set_replaying(false);
        engine = std::make_shared<tavo_overlay_lib::SharedEngine>(std::move(*built));
        tavo_overlay_lib::register_sim_commands(
            shell().commands(),
            tavo_overlay_lib::SimContext{
                .engine = engine,
                .catalog = tavo_overlay_lib::SimCatalogSource::of(*service),
                .tasks = std::make_shared<tavo_overlay_lib::TaskPool>(1, 4),
                .emitter = [this](std::string_view event, const json& payload) -> tavo_base::Result<void> {
                    // The check and the emit happen under one lock, so TearDown can't close the
                    // shell between them. Once the flag is false the event is dropped and still
                    // reported as a success.
                    std::lock_guard lock(emit_mutex);
                    if (shell_open) shell().emit(std::string(event), payload);
                    return {};
                },
            });
        answer("get_catalog", [this](const json&) -> Answer { return tavo_overlay_lib::get_catalog(*service); });
        answer("get_snapshot", [this](const json&) -> Answer {
            // The lock is held until the snapshot has been built, so a command working on the same
            // engine can't change the draft halfway through.
            auto guard = engine->lock();
            return tavo_overlay_lib::ui_snapshot(*guard, tavo_overlay_lib::engine_snapshot_views(), {});
        });
    }

    // Like wait_js, but asks the page four times a second instead of on every turn of the main
    // loop: a whole draft of such polling wears out the web engine's collector in this process.
    bool wait_quietly(const std::string& expression, unsigned seconds) {
        // The deadline is tested between polls, so a wait can run slightly past it. A script error
        // counts as "not yet" and is tried again, unlike in js, which records a failure.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto r = run_js("dashboard", "return Boolean(" + expression + ");");
            if (r && r->is_boolean() && r->get<bool>()) return true;
            // The flag is shared with the timer rather than kept on the stack: if run_until gives
            // up early, this function returns while the timer is still pending and will write to
            // it later.
            auto due = std::make_shared<bool>(false);
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 250,
                [](gpointer flag) -> gboolean {
                    **static_cast<std::shared_ptr<bool>*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                new std::shared_ptr<bool>(due),
                [](gpointer flag) { delete static_cast<std::shared_ptr<bool>*>(flag); });
            if (!run_until([due] { return *due; }, "a pause")) return false;
        }
        ADD_FAILURE() << "deadline passed waiting for " << expression;
        return false;
    }

    // A start still running on the pool when the test ends emits to no shell.
    void TearDown() override {
        {
            // The inner scope releases the mutex before the base class tears down, so an emitter
            // waiting for it can go on, find the flag false and return.
            std::lock_guard lock(emit_mutex);
            shell_open = false;
        }
        SimulatorPage::TearDown();
    }

    // Guards shell_open, and is held during an emit as well.
    std::mutex emit_mutex;
    bool shell_open = true;
    // Declared before the shell's commands are dropped in TearDown, destroyed after it.
    tavo_bench::ScratchFolder folder;
    // Members are destroyed in reverse order, so the fixture lets go of the engine first, then the
    // service it was built with, then the folder.
    std::unique_ptr<tavo_draft::remote_catalog::CatalogService> service = tavo_bench::offline_catalog_service();
    std::shared_ptr<tavo_overlay_lib::SharedEngine> engine;
};

TEST_F(SimulatorBackendPage, forty_five_picks_against_the_real_commands) {
    ASSERT_TRUE(open_simulator());
    choose("sim-set", "LCI");
    ASSERT_EQ(form()[2], "PremierDraft");
    js("document.getElementById('sim-seed').value = '3'; return 0;");
    click("#sim-start");
    // Also ends on an error message, so a refused start is reported by the status check that
    // follows instead of using up the 300 seconds.
    ASSERT_TRUE(wait_quietly("!!document.querySelector('#sim-root .sim-running') || !!document.querySelector('#sim-root .sim-message')", 300))
        << text_of("#sim-root");
    EXPECT_EQ(text_of("#sim-root .sim-status"), "LCI \u00b7 PremierDraft \u2014 Pack 1 of 3 \u00b7 Pick 1 of 15 \u00b7 seed 3");

    // A tile whose card has no ranking entry shows "#" and its id, so counting names that begin
    // with "#" finds cards the ranking missed.
    const std::string unnamed = "return [...document.querySelectorAll('#sim-root .sim-card-name')].filter((n) => n.textContent.startsWith('#')).length;";
    for (int pick = 0; pick < 45; ++pick) {
        // The pack's size and its unnamed tiles, then a click: not always on the top card, so the
        // recap's other notes show too.
        const json shown = js("const tiles = document.querySelectorAll('#sim-root .sim-card');"
                              " const names = [...tiles].map((t) => t.querySelector('.sim-card-name').textContent);"
                              " tiles[" + std::to_string(pick % 3) + " % tiles.length].click();"
                              " return [names.length, names.filter((n) => n.startsWith('#')).length];");
        // The pack shrinks by one with each pick and is full again for the next: 15 tiles at pick
        // 0, 1 at pick 14, 15 at pick 15. The second number is the count of unnamed tiles.
        ASSERT_EQ(shown, json::array({15 - pick % 15, 0})) << "pick " << pick;
        // The pool heading shows that the pick has landed, so the next round doesn't click a tile
        // of the old pack. The last pick is awaited by its end text instead. The empty object
        // covers a moment without a heading, which would otherwise throw.
        const std::string next = pick == 44 ? "!!document.querySelector('#sim-root .sim-done')"
                                            : "(document.querySelector('#sim-root .sim-pool h3') || {}).textContent === 'Your pool (" +
                                                  std::to_string(pick + 1) + ")'";
        ASSERT_TRUE(wait_quietly(next, 300)) << "pick " << pick << ": " << text_of("#sim-root");
        if (pick == 0) {
            // rfind with position 0 can only match at the start, so this tests the prefix and
            // leaves the rest of the recap open.
            EXPECT_EQ(text_of("#sim-root .sim-recap").rfind("Last pick: ", 0), 0u);
            EXPECT_EQ(js(unnamed), 0);
            EXPECT_EQ(js("return document.querySelectorAll('#sim-root .sim-pool-chip').length;"), 1);
        }
        if (pick == 5) {
            // A running draft as the user sees it, written to the build folder and looked at.
            js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
            auto png = screenshot_png("dashboard");
            ASSERT_TRUE(png) << png.error();
            auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/dashboard-simulator-1280.png", *png);
            EXPECT_TRUE(written) << written.error();
        }
    }
    EXPECT_EQ(text_of("#sim-root .sim-done p"), "You drafted 45 cards from LCI (PremierDraft).");
    // The page's end text is checked against the engine's own draft. The lock is taken only now,
    // after the last wait, because the command handlers need the same engine while the picks are
    // running.
    auto guard = engine->lock();
    ASSERT_TRUE(guard->sim_draft);
    EXPECT_TRUE(guard->sim_draft->done);
    EXPECT_EQ(guard->sim_draft->pool.size(), 45u);
}

}  // namespace
}  // namespace tavo_shell
