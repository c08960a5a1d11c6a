// SPDX-License-Identifier: MIT
// The dashboard page (dashboard.html) in the real engine: the shell's views, version, refresh and
// narrow layouts; the overview, "My decks" and rank views; the match history module; the personal
// profile with its Limited and draft conversion panels; the draft review. The page runs in the
// America/New_York time zone, so local days cross a daylight-saving change in March 2026.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Before any web process starts, so the pages inherit it.
const bool k_time_zone_set = [] {
    // The last argument of setenv overwrites a TZ already present in the environment, so the
    // expected local times do not depend on the machine running the tests.
    setenv("TZ", "America/New_York", 1);
    // The C library caches the zone, so it has to reread TZ here for this process itself; changing
    // the variable alone may leave the old zone in use.
    tzset();
    // The value exists so that this code runs while the namespace's constants are initialised,
    // before the test bodies. SetUp asserts it, which also gives the otherwise idle constant a
    // use.
    return true;
}();

// Used as deck, event, card and opponent names. Shown as text it stays this literal string, which
// the expectations compare; parsed as markup it would become an img element with an onerror
// attribute, which expect_no_injection counts.
const char* const k_hostile = "<img src=x onerror=alert(1)>";
// The fake clock's start, 2026-01-15 12:00 UTC, is 07:00 on Jan 15 in New York.
constexpr long long k_now = 1768478400000;
// Times in the records are milliseconds since the Unix epoch, so hours and days are expressed in
// milliseconds too.
constexpr long long k_hour = 3600000;
// A fixed span of 24 hours. It equals one local calendar day for the January data, but not across
// a clock change, which is why the March cases spell out their timestamps.
constexpr long long k_day = 24 * k_hour;

// Builds one saved match as get_match_history returns it. Leaving out the game counts gives a
// single-game match that follows the result: a win becomes 1–0, a loss 0–1. A "Limited" match gets
// the queue "Premier Draft", while other kinds use the kind itself as the queue. Tests that need
// another queue overwrite the field afterwards.
json match_record(const std::string& id, long long at, bool won, const std::string& kind = "Ranked",
                  const std::string& event = "Ladder", const std::string& deck = "Mono Blue",
                  int games_won = -1, int games_lost = -1) {
    // A negative count means "not given", so an explicit 0 is kept. The two counts are filled in
    // separately, so a caller may give one and let the other follow from the result.
    if (games_won < 0) games_won = won ? 1 : 0;
    if (games_lost < 0) games_lost = won ? 0 : 1;
    // A braced list whose items are pairs starting with a string becomes a JSON object, not an
    // array of arrays. Every item here must keep that key and value form.
    return {{"id", id},
            {"completed_at_ms", at},
            {"won", won},
            {"games_won", games_won},
            {"games_lost", games_lost},
            {"opponent_name", "Opponent " + id},
            {"deck_name", deck},
            {"event_id", event},
            {"queue_kind", kind == "Limited" ? "Premier Draft" : kind},
            {"match_kind", kind}};
}

// Builds one Limited run. The totals are taken as given and are not checked against record_ids, so
// a test can describe a run whose matches are partly or wholly absent from the records. The run
// starts one hour before it completes, and verified = false marks an inferred identity, which the
// page labels "Inferred run".
json run_record(const std::string& run_id, const std::string& event, const std::string& queue, json record_ids,
                long long at, int matches, int wins, int losses, int games_won, int games_lost, bool verified = true) {
    // The rate is a percentage: 2 wins in 3 matches give 66.67, which the runs table rounds to
    // 67%. A run of zero matches gets 0.0 instead of a division by zero.
    return {{"event_id", event},
            {"run_id", run_id},
            {"queue_kind", queue},
            {"deck_name", "Draft Deck"},
            {"started_at_ms", at - k_hour},
            {"completed_at_ms", at},
            {"matches", matches},
            {"wins", wins},
            {"losses", losses},
            {"games_won", games_won},
            {"games_lost", games_lost},
            {"win_rate", matches ? wins * 100.0 / matches : 0.0},
            {"record_ids", std::move(record_ids)},
            {"identity_verified", verified}};
}

// Builds one rank snapshot for a ladder, where mode is "Limited" or "Constructed" in these tests.
// Season, wins, losses and draws are fixed, so snapshots differ in time and rank alone; the season
// is what the "Season 88" chip is compared with.
json rank_point(const std::string& mode, long long at, const std::string& rank_class, int level, int step) {
    return {{"captured_at_ms", at}, {"mode", mode}, {"season_ordinal", 88}, {"class", rank_class},
            {"level", level},       {"step", step}, {"wins", 12},           {"losses", 7},
            {"draws", 0}};
}

// Wraps records, runs and rank snapshots in the answer of get_match_history and derives the totals
// from the records, so they cannot disagree with them. The arguments are taken by value, so a test
// can go on editing its own copies and build a new answer from them later.
json history_view(json records, json runs = json::array(), json ranks = json::array()) {
    int wins = 0;
    for (const auto& r : records) wins += r["won"].get<bool>() ? 1 : 0;
    // Counted before the records are moved into the result below, since a moved-from value no
    // longer holds them. Every record that is not a win counts as a loss, and an empty list gives
    // a rate of 0.0.
    const auto n = static_cast<int>(records.size());
    return {{"matches", n},          {"wins", wins},         {"losses", n - wins},
            {"win_rate", n ? wins * 100.0 / n : 0.0},       {"records", std::move(records)},
            {"runs", std::move(runs)}, {"ranks", std::move(ranks)}};
}

// Opens the dashboard against stubbed commands. The four data commands answer from the members
// history, recordings, drafts and profile, so a test changes the backend by assigning a member and
// then makes the page ask again, by an event, a click or the fake clock. The helpers run scripts
// in the page and let its promises finish before the test reads the result.
class DashboardPage : public PageTest {
  protected:
    // Registers the answers before any page is opened, because the dashboard starts calling
    // commands as soon as it loads. A test may replace a single answer afterwards, as the tests do
    // for refusals and held replies.
    void SetUp() override {
        ASSERT_TRUE(k_time_zone_set);
        PageTest::SetUp();
        answer("get_version", json("v0.6.13 (gabc123)"));
        answer("track_dashboard_feature_view", json(nullptr));
        // The handler captures the fixture and reads the member when it is called, not when it is
        // registered. Assigning history later is therefore enough for the next fetch to see the
        // new data.
        answer("get_match_history", [this](const json&) -> Answer { return history; });
        answer("get_history_recordings", [this](const json&) -> Answer { return recordings; });
        answer("get_draft_history", [this](const json&) -> Answer { return drafts; });
        answer("get_personal_profile", [this](const json&) -> Answer { return profile; });
    }

    // Runs the text as a function body in the window with that label and returns what it returns,
    // as JSON. A script that throws is recorded as a failure with its source, and the caller gets
    // null, so the test continues and a later comparison may fail as well.
    json js(const std::string& body, const std::string& label = "dashboard") {
        auto r = run_js(label, body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    // Lets work that is already queued in the page finish: four separate script runs, each
    // yielding once to the promise queue, so a chain such as answer, parse, redraw can complete.
    // It waits for no particular condition; for something that may take longer, use wait_js,
    // wait_calls or run_until first.
    void settle() {
        for (int i = 0; i < 4; ++i) js("await Promise.resolve(); return 0;");
    }
    // Opens the page and returns once its first history request has been made and the answer has
    // had time to be drawn. It returns false instead of asserting, so the caller can stop its own
    // test with ASSERT_TRUE; an assertion in here would leave this function alone.
    bool open_dashboard(int width = 1280, int height = 800) {
        if (!open("dashboard", "dashboard.html", width, height)) return false;
        if (!wait_calls("get_match_history", 1)) return false;
        settle();
        return true;
    }
    // Clicks the first element matching the selector, then settles. The selector goes through the
    // JSON writer, which quotes and escapes it as a script string, so selectors may contain
    // quotes. A missing element throws in the page and is reported by js, rather than passing
    // silently.
    void click(const std::string& selector) {
        js("const el = document.querySelector(" + json(selector).dump() + ");"
           " if (!el) throw new Error('no element ' + " + json(selector).dump() + "); el.click(); return 0;");
        settle();
    }
    // Goes through the real navigation button, so switching views also has the side effects of a
    // click, such as the feature report and the first load of a view's data.
    void show(const std::string& view) { click("aside nav button[data-target=\"" + view + "\"]"); }
    // Returns the text of the first match. If nothing matches, the script returns null, and
    // converting null to std::string throws, so the test stops there instead of comparing against
    // an empty text.
    std::string text_of(const std::string& selector) {
        return js("const el = document.querySelector(" + json(selector).dump() + "); return el ? el.textContent : null;")
            .get<std::string>();
    }
    // The engine applies a new window size asynchronously, so the page's own innerWidth is awaited
    // before layout is measured; otherwise a test could read the geometry of the old width. The
    // assertions leave this helper, not the test that called it.
    void resize(int width, int height) {
        ASSERT_TRUE(shell().set_inner_size("dashboard", width, height, Unit::Logical));
        ASSERT_TRUE(wait_js("dashboard", "window.innerWidth === " + std::to_string(width)));
        settle();
    }
    void save_screenshot(const std::string& file) {
        // An image that cannot be decoded is ignored, so a missing picture does not block the
        // shot. A callback inside the second animation frame runs after the first frame has been
        // produced, so the latest changes have been drawn before the picture is taken.
        js(R"(await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return 0;)");
        auto png = screenshot_png("dashboard");
        ASSERT_TRUE(png) << png.error();
        auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/" + file, *png);
        EXPECT_TRUE(written) << written.error();
    }
    // Looks for the element that k_hostile would become if it were parsed as markup. It sees the
    // document as it is now, so tests call it after the views holding such names have been drawn.
    void expect_no_injection() {
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    }

    // The starting state is a history without matches, runs or ranks. Tests assign their data
    // before opening the dashboard, or assign it later and send "history-update".
    json history = history_view(json::array());
    json recordings = {{"records", json::array()}, {"error", nullptr}};
    json drafts = {{"drafts", json::array()}, {"error", nullptr}};
    // Null until a test supplies a profile. The page asks for it when the profile view is shown,
    // so tests that never go there need not fill it in.
    json profile = nullptr;
};

// ---- shell ----------------------------------------------------------------------------------

TEST_F(DashboardPage, shell_views_version_refresh_and_narrow_layouts) {
    ASSERT_TRUE(open_dashboard());
    // Kept as one script because it is run before and after switching views. It returns the ids of
    // all views that are not hidden, so the comparison also catches two views showing at once.
    const std::string visible = "return [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden).map((v) => v.id);";
    EXPECT_EQ(js(visible), json::array({"overview"}));
    EXPECT_EQ(js("return [...document.querySelectorAll('aside nav button.active')].map((b) => b.dataset.target);"),
              json::array({"overview"}));
    // The view shown at start is not reported as a feature view; the reports below come from
    // clicks on the navigation.
    EXPECT_EQ(call_count("track_dashboard_feature_view"), 0u);
    EXPECT_EQ(js("return [document.title, document.getElementById('app-version-chip').textContent,"
                 " document.getElementById('app-version').textContent, document.getElementById('updated').textContent];"),
              json::array({"Tavo", "v0.6.13 (gabc123)", "v0.6.13 (gabc123)", "Updated 07:00"}));

    // The second click lands on a view that is already open. It is still reported, which is why
    // two calls are expected below.
    show("replays");
    show("replays");
    ASSERT_EQ(call_count("track_dashboard_feature_view"), 2u);
    for (const auto& call : calls("track_dashboard_feature_view")) {
        EXPECT_EQ(call.window, "dashboard");
        EXPECT_EQ(call.args, (json{{"feature", "replays"}}));
    }
    EXPECT_EQ(js(visible), json::array({"replays"}));

    // One event, one fetch by the history module; then the 5-second cadence.
    const std::size_t fetches = call_count("get_match_history");
    // The two counts that follow pin down who fetches. After the event the count must be exactly
    // one higher even once the page has settled, which would fail if a second part of the page
    // fetched as well. Advancing the fake clock by 5000 ms then adds exactly one more.
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_calls("get_match_history", fetches + 1));
    settle();
    EXPECT_EQ(call_count("get_match_history"), fetches + 1);
    ASSERT_TRUE(advance_clock("dashboard", 5000));
    settle();
    EXPECT_EQ(call_count("get_match_history"), fetches + 2);

    // A failed version leaves both placeholders.
    reject("get_version", "no version");
    // The first window already holds its version, so the refusal needs a freshly loaded page. It
    // runs under its own label, which js and wait_js then take as an argument.
    ASSERT_TRUE(open("second", "dashboard.html", 1280, 800));
    // The placeholders are also what a page shows before any answer arrives. Waiting until the
    // history has been drawn makes it meaningful that they are still there.
    ASSERT_TRUE(wait_js("second", "document.getElementById('updated').textContent !== 'Waiting for history\u2026'"));
    EXPECT_EQ(js("return [document.getElementById('app-version-chip').textContent, document.getElementById('app-version').textContent];", "second"),
              json::array({"\u2026", "version\u2026"}));

    // Below 920 px the bar holds all ten buttons, reachable on screen.
    // Each button scrolled into view lies inside the window, at least `min_height` high.
    const auto reachable = [this](int min_height) {
        // Returns true for a button that fits and its rectangle for one that does not, so a
        // failing comparison prints the position and size at fault. The half pixel allows for
        // fractional layout positions.
        return js("const out = [];"
                  " for (const b of document.querySelectorAll('aside nav button')) {"
                  "   b.scrollIntoView({ block: 'nearest', inline: 'nearest' });"
                  "   const r = b.getBoundingClientRect();"
                  "   out.push(r.width > 0 && r.left >= 0 && r.right <= innerWidth + 0.5 && r.top >= 0 &&"
                  "            r.bottom <= innerHeight + 0.5 && r.height >= " + std::to_string(min_height) + " ? true : [r.left, r.top, r.width, r.height]);"
                  " }"
                  " return out;");
    };
    // One entry per navigation button. Adding or removing a button in the page changes the length
    // of the result, so this list has to change with it.
    const json all_true = json::array({true, true, true, true, true, true, true, true, true, true});
    resize(900, 700);
    EXPECT_EQ(reachable(30), all_true);
    // The computed value lists the resolved size of each column, separated by spaces, so the
    // number of parts is the number of columns. Ten buttons in five columns make two rows at this
    // width.
    EXPECT_EQ(js("return getComputedStyle(document.querySelector('aside nav')).gridTemplateColumns.split(' ').length;"), 5);
    // The narrowest layout trades the grid for a single row that scrolls sideways, with taller
    // buttons: at least 44 px here against 30 px at 900 px. The comparison of scrollWidth with
    // clientWidth shows that the row really overflows, so being reachable depends on scrolling.
    resize(820, 600);
    EXPECT_EQ(reachable(44), all_true);
    EXPECT_EQ(js("const n = document.querySelector('aside nav'); return [getComputedStyle(n).flexDirection, n.scrollWidth > n.clientWidth];"),
              json::array({"row", true}));
    EXPECT_EQ(network_connections(), 0);
}

// ---- overview, decks, ranks -----------------------------------------------------------------

TEST_F(DashboardPage, overview_filter_summary_chart_runs_and_ranks) {
    // Today (Jan 15, local) holds 2 wins and 1 loss; Jan 14 holds the busiest day, 3 matches.
    json records = json::array({
        match_record("r1", k_now - 1 * k_hour, true, "Limited", "PremierDraft_LCI_20260101", k_hostile),
        match_record("r2", k_now - 2 * k_hour, true, "Ranked", "Ladder", "Mono Blue"),
        match_record("r3", k_now - 3 * k_hour, false, "Ranked", "Ladder", "Mono Blue"),
        match_record("r4", k_now - k_day, false, "Play", "Play", "Azorius"),
        match_record("r5", k_now - k_day - k_hour, false, "Play", "Play", "Azorius"),
        match_record("r6", k_now - k_day - 2 * k_hour, true, "Limited", k_hostile, "Boros", 2, 1),
    });
    // The markup string reaches several places at once: the deck and opponent of r1, and the event
    // and queue of r6. A queue the page does not know appears behind the prefix "Other Limited",
    // as the results list below expects.
    records[0]["opponent_name"] = k_hostile;
    records[5]["queue_kind"] = k_hostile;
    // The totals of run-a say 3 matches while it links two, and its ids name r6 before r1. The one
    // id of run-b is in no record, and its identity is unverified, which gives the legacy text and
    // the "Inferred run" label.
    json runs = json::array({
        run_record("run-a", "PremierDraft_LCI_20260101", "Premier Draft", json::array({"r6", "r1"}), k_now - k_hour, 3, 2, 1, 5, 2),
        run_record("run-b", "QuickDraft_LCI_20260101", "Quick Draft", json::array({"gone"}), k_now - 5 * k_day, 2, 1, 1, 2, 0, false),
    });
    // Oldest first, and deliberately not rising: the top rank comes first, the lowest second and
    // the current one last. That separates "latest" from "highest" and gives the pip scale both of
    // its ends.
    json ranks = json::array({rank_point("Limited", k_now - 3 * k_day, "Mythic", 0, 0),
                              rank_point("Limited", k_now - 2 * k_day, "Bronze", 0, 0),
                              rank_point("Limited", k_now - k_day, "Diamond", 1, 3)});
    // Fifteen snapshots, from 20 days ago to 6 days ago, so that the limit of twelve pips has
    // something to cut off.
    for (int i = 0; i < 15; ++i) ranks.push_back(rank_point("Constructed", k_now - (20 - i) * k_day, "Gold", 4, i % 6));
    history = history_view(records, runs, ranks);
    ASSERT_TRUE(open_dashboard());

    // r1, r2 and r6 are wins and r3, r4 and r5 losses, hence 3–3 and 50.0%. The streak runs back
    // from the newest match: r1 and r2 were won and r3 was lost, so it is 2, although three
    // matches were won in all.
    EXPECT_EQ(js("return ['matches-count', 'wins-count', 'losses-count', 'win-rate', 'record-line', 'win-streak']"
                 ".map((id) => document.getElementById(id).textContent);"),
              json::array({"6", "3", "3", "50.0%", "3\u20133 record", "2 match win streak"}));
    // The last slot is today: 2 wins over 3 at most a day.
    EXPECT_EQ(js("const d = [...document.querySelectorAll('#chart .day')]; const t = d[13];"
                 " return [d.length, t.dataset.day, t.title, t.querySelector('.bar-win').style.height, t.querySelector('.bar-loss').style.height,"
                 " d.map((x) => x.querySelector('.day-label').textContent !== '')];"),
              json::array({14, "2026-01-15", "2 wins \u00b7 1 losses", "73.33px", "36.67px",
                           json::array({true, false, true, false, true, false, true, false, true, false, true, false, true, true})}));
    // The bar heights above share one scale, 110 px for the 3 matches of the busiest day: 2 wins
    // give 73.33 px and 1 loss gives 36.67 px. Every second slot carries a label, and so does the
    // last. nth-child counts from one, so slot 13 is index 12, the day before today.
    EXPECT_EQ(text_of("#chart .day:nth-child(13)") , "Jan 14");

    // Runs: count labels, inferred identity, the expanded games and a legacy run without any.
    EXPECT_EQ(js("return [...document.querySelectorAll('#runs tbody tr')].map((r) => [...r.cells].map((c) => c.textContent));"),
              json::parse(R"([["▸Premier Draft3 matches · 7 games", "Draft Deck", "2–1", "67%", "5–2", "Jan 15, 06:00 AM"],
                              ["▸Quick Draft2 games", "Draft Deck", "1–1", "50%", "2–0", "Jan 10, 07:00 AMInferred run"]])"));
    // The first toggle belongs to run-a. Opening it inserts a row with its games, so run-b moves
    // from the second row of the table body to the third, which is the row the next click
    // addresses.
    click("#runs [data-run-toggle]");
    click("#runs tbody tr:nth-child(3) [data-run-toggle]");
    // The games follow the order of record_ids, so the older r6 is number 1. It was decided 2–1 in
    // games and reads "Match 1"; r1 has a single game and reads "Game 2". For run-b nothing can be
    // listed, because its id matches no record.
    EXPECT_EQ(js("return [...document.querySelectorAll('#runs .run-games')].map((c) => c.textContent);"),
              json::array({"WMatch 1 · Opponent r6" + std::string(k_hostile) + "View game logWGame 2 · " + std::string(k_hostile) + "Premier DraftView game log",
                           "Individual games are not linked to this legacy run."}));

    // Results: events before decks on ties, five at most; "My decks" splits them.
    EXPECT_EQ(js("return [...document.querySelectorAll('#deck-records .perf-name')].map((e) => e.textContent);"),
              json::array({"Azorius", "Mono Blue", "Other Limited \u00b7 " + std::string(k_hostile), "Premier Draft"}));
    // With no filter both the Limited and the Constructed group are visible. The note about legacy
    // runs and the text for empty results must not appear while there are results to show.
    EXPECT_EQ(js("return [document.getElementById('limited-event-performance').hidden, document.getElementById('constructed-deck-performance').hidden,"
                 " document.getElementById('limited-legacy-note').hidden, document.getElementById('deck-results-empty').textContent];"),
              json::array({false, false, true, ""}));

    // Ranks: the latest snapshot per ladder, pips scaled between the lowest and highest score
    // (Bronze 25, Diamond 1 with 3 pips 143, Mythic 175), at most twelve.
    EXPECT_EQ(js("const l = document.querySelector('[data-rank-mode=Limited]');"
                 " return [l.querySelector('.rank-text').textContent, l.querySelector('.chip').textContent,"
                 " [...l.querySelectorAll('.pip')].map((p) => p.style.height), l.querySelector('.pip.latest').title,"
                 " document.querySelectorAll('[data-rank-mode=Constructed] .pip').length];"),
              json::array({"Diamond 1 \u00b7 3 pips", "Season 88", json::array({"22px", "5px", "18px"}), "Diamond 1 \u00b7 3 pips", 12}));

    // Taken while the filter is "all" and both runs are expanded, so the picture holds the chart,
    // the runs with their games, the results and the ranks together.
    save_screenshot("dashboard-overview-1280.png");
    expect_no_injection();

    // "Ranked" narrows everything but the runs, which it hides; it survives a reload.
    click("#filter [data-filter=Ranked]");
    // Only r2 and r3 were played in the ranked queue, both with Mono Blue, so two matches and one
    // name remain. The Limited group disappears together with the runs, and the choice is stored
    // under the key that the next window reads.
    EXPECT_EQ(js("return [document.getElementById('limited-runs').hidden, document.getElementById('matches-count').textContent,"
                 " [...document.querySelectorAll('#deck-records .perf-name')].map((e) => e.textContent),"
                 " document.getElementById('limited-event-performance').hidden, localStorage.getItem('tavo-dash-filter')];"),
              json::array({true, "2", json::array({"Mono Blue"}), true, "Ranked"}));
    // A second window stands in for a reload: it loads the page afresh but shares local storage
    // with the first. The count of 2 shows that the stored filter is applied to the data, not
    // merely marked as active on its button.
    ASSERT_TRUE(open("second", "dashboard.html", 1280, 800));
    ASSERT_TRUE(wait_js("second", "document.getElementById('matches-count').textContent === '2'"));
    EXPECT_EQ(js("return [document.querySelector('#filter .active').dataset.filter, document.getElementById('limited-runs').hidden];", "second"),
              json::array({"Ranked", true}));
    // Writes a value that is no filter name. A page loading it must fall back to "all" and show
    // the six matches, rather than filter everything away.
    js("localStorage.setItem('tavo-dash-filter', 'bogus'); return 0;");
    ASSERT_TRUE(open("third", "dashboard.html", 1280, 800));
    ASSERT_TRUE(wait_js("third", "document.getElementById('matches-count').textContent === '6'"));
    EXPECT_EQ(js("return document.querySelector('#filter .active').dataset.filter;", "third"), "all");

    // The newest match lost: no streak.
    records.insert(records.begin(), match_record("r0", k_now - 10 * 60000, false));
    // Built from the test's own lists, which are still intact because history_view takes copies.
    // The new r0 was lost ten minutes before now, so the streak ends at once although r1 and r2
    // behind it were won.
    history = history_view(records, runs, ranks);
    click("#filter [data-filter=all]");
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('matches-count').textContent === '7'"));
    EXPECT_EQ(text_of("#win-streak"), "Build your next streak");

    // Across the start of daylight-saving time (Mar 8) every slot is its own local day.
    history = history_view(json::array({match_record("d1", 1772985600000, true),     // Mar 8, 12:00 local
                                        match_record("d2", 1773030600000, false),    // Mar 9, 00:30 local
                                        match_record("d3", 1772384400000, true)}));  // Mar 1: too old
    // The page's clock still stands in January, so only the total is awaited here. The chart is
    // examined after its notion of today has been moved to March.
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('matches-count').textContent === '3'"));
    // Today becomes 2026-03-15 12:00 UTC, which is 08:00 in New York. Calls with arguments still
    // reach the real Date, and the click redraws at once with the new clock. Seven steps of 24
    // hours back from local midnight on Mar 15 end at 23:00 on Mar 7, so a chart stepping by fixed
    // spans would miss Mar 8. d3 on Mar 1 counts as a match but lies before the first slot, Mar 2.
    EXPECT_EQ(js(R"(const Real = Date;
        window.Date = class extends Real {
          constructor(...a) { if (a.length) super(...a); else super(1773576000000); }
          static now() { return 1773576000000; }
        };
        document.querySelector('#filter [data-filter=all]').click();
        const days = [...document.querySelectorAll('#chart .day')];
        return [days.map((d) => d.dataset.day), days.map((d) => d.title)];)"),
              json::array({json::array({"2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08",
                                        "2026-03-09", "2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13", "2026-03-14", "2026-03-15"}),
                           json::array({"0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses",
                                        "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses", "1 wins \u00b7 0 losses", "0 wins \u00b7 1 losses",
                                        "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses",
                                        "0 wins \u00b7 0 losses", "0 wins \u00b7 0 losses"})}));
    // These records come without rank snapshots, so the rank panel shows its own empty text. The
    // deck results do have entries, so their empty text stays blank.
    EXPECT_EQ(js("return [document.getElementById('deck-results-empty').textContent, document.getElementById('rank-progress').textContent];"),
              json::array({"", "No rank snapshots yetArena rank updates appear here automatically."}));
    resize(820, 600);
    save_screenshot("dashboard-overview-820.png");
}


// A stand-in for the game-log module, recording the shell's calls.
const char* const k_fake_replay = R"JS(window.TavoReplay = {
  mount(root, options) {
    window.__replay = { options, calls: [] };
    return {
      openMatch(id, context) { window.__replay.calls.push(['openMatch', id, context]); },
      refreshList() { window.__replay.calls.push(['refreshList']); },
      pause() { window.__replay.calls.push(['pause']); },
    };
  },
};)JS";

// ---- match history --------------------------------------------------------------------------

TEST_F(DashboardPage, history_groups_labels_refresh_and_captures) {
    add_file("/replay.js", k_fake_replay);
    json records = json::array({
        match_record("m1", k_now - 1 * k_hour, true, "Limited", "PremierDraft_LCI_20260101", "Draft Deck", 2, 1),
        match_record("m2", k_now - 2 * k_hour, false, "Ranked", "Ladder", k_hostile),
        match_record("m3", k_now - 3 * k_hour, true, "Limited", "FooDraft_SET_20260101", "draft deck"),
    });
    // m2 is the row with markup in both deck and opponent name. m3 below gets the raw event id as
    // its queue, so the module has to make a readable label, "Other Limited · Foo Draft", from an
    // id it does not know.
    records[1]["opponent_name"] = k_hostile;
    records[2]["queue_kind"] = "FooDraft_SET_20260101";
    // Seven older matches, from 10 to 16 days back, that is Jan 5 down to Dec 30. They fill the
    // table past one page and give the date filter something to select.
    for (int i = 0; i < 7; ++i) records.push_back(match_record("p" + std::to_string(i), k_now - (10 + i) * k_day, true, "Play", "Play", "Azorius"));
    // A completion time of 0 is shown as "Date unknown". The record sorts to the very end, and a
    // date filter must leave it out.
    records.push_back(match_record("z0", 0, false, "Play", "Play", "Azorius"));
    // A linked match is shown within its run, not as an event of its own. So the 12 events are
    // run-a with m1 inside, m2, m3, run-b, the seven p matches and z0. The id in run-b names no
    // record, which leaves that run without any individual results.
    json runs = json::array({run_record("run-a", "PremierDraft_LCI_20260101", "Premier Draft", json::array({"m1"}), k_now - k_hour, 1, 1, 0, 2, 1),
                             run_record("run-b", "QuickDraft_LCI_20260101", "Quick Draft", json::array({"ghost"}), k_now - 4 * k_hour, 2, 1, 1, 1, 1)});
    history = history_view(records, runs);
    // Only m2 has a recording. While the listing has no error, the other matches can therefore be
    // labelled "Log not recorded" with certainty.
    recordings = {{"records", json::array({{{"record_id", "m2"}, {"replays", json::array({"aa"})}}})}, {"error", nullptr}};
    ASSERT_TRUE(open_dashboard());
    // Captures come from a second command, apart from the history. Reading the rows before its
    // answer has been drawn could catch them without their final log labels.
    ASSERT_TRUE(wait_calls("get_history_recordings", 1));
    settle();

    // Labels and statistics identities of the history module.
    EXPECT_EQ(js(R"(const h = window.TavoHistory;
        const cases = [
          { event_id: 'FooDraft_SET_20260101', queue_kind: 'FooDraft_SET_20260101', match_kind: 'Limited' },
          { event_id: '', queue_kind: 'Pick-Two Draft', match_kind: 'Limited' },
          { event_id: 'PremierDraft_LCI_20260101', queue_kind: 'Premier Draft', match_kind: 'Limited' },
          { event_id: 'Trad_Sealed_MKM', queue_kind: '', match_kind: 'Limited' },
          { event_id: '', queue_kind: '', match_kind: 'Limited' },
          { event_id: 'Ladder', queue_kind: 'Ranked', match_kind: 'Ranked' },
        ];
        return cases.map((c) => { const s = h.limitedEventStatsLabel(c); return [h.limitedEventLabel(c), s && s.key, s && s.label]; });)"),
              json::parse(R"([["Other Limited · Foo Draft", "event:FooDraft_SET", "Other Limited · Foo Draft SET"],
                              ["Pick-Two Draft", "known:pick-two-draft", "Pick-Two Draft"],
                              ["Premier Draft", "known:premier-draft", "Premier Draft"],
                              ["Traditional Sealed", "known:traditional-sealed", "Traditional Sealed"],
                              ["Unclassified Limited", "unclassified-limited", "Unclassified Limited"],
                              ["", null, null]])"));
    // The image address has to use https and come from the card image host. Another scheme,
    // another host or a text that does not parse as an address gives an empty string, never an
    // exception.
    EXPECT_EQ(js("return ['https://cards.scryfall.io/a.jpg', 'http://cards.scryfall.io/a.jpg', 'https://evil.example/a.jpg', 'nonsense:::']"
                 ".map(window.TavoHistory.safeImageUrl);"),
              json::array({"https://cards.scryfall.io/a.jpg", "", "", ""}));

    show("matches");
    // Reads three cells of each event row and leaves out the first. textContent joins a cell's
    // parts without a space, which is why the expected texts below run together.
    const std::string rows = "return [...document.querySelectorAll('#history tr.history-event-row')].map((r) =>"
                             " [...r.cells].slice(1, 4).map((c) => c.textContent));";
    json table = js(rows);
    // An assertion rather than an expectation, because the lines below index into the table. Eight
    // is a full page, so the remaining four of the 12 events are on the second.
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0], json::array({"Premier DraftLimited run", "1\u201301 match \u00b7 2\u20131 games", "Games 1Deck not available"}));
    EXPECT_EQ(table[1], json::array({"Ranked" + std::string(k_hostile), "Loss 0\u20131Ranked", "Games 1View logDeck"}));
    EXPECT_EQ(table[2], json::array({"Other Limited \u00b7 Foo DraftSaved match", "Win 1\u20130Other Limited \u00b7 Foo Draft", "Games 1Log not recordedDeck not available"}));
    // The joined text reads "1–1" followed by "0 games". The score comes from the run's own
    // totals, while the number of games counts the individual results that were kept, and this run
    // has none.
    EXPECT_EQ(table[3], json::array({"Quick DraftLimited run", "1\u201310 games", "Games 0Deck not available"}));
    // Twelve events at eight a page make two pages. Runs count as one event each, however many
    // matches they contain.
    EXPECT_EQ(text_of("#history .history-pagination"), "Showing 1\u20138 of 12 eventsPreviousPage 1 of 2Next");
    EXPECT_EQ(text_of("#history .history-refresh-note"), "12 saved events");
    // The toggle's key goes on after the event name, so the selector matches its beginning alone.
    click("#history [data-run-toggle^='run:QuickDraft']");
    EXPECT_EQ(text_of("#history .history-games"), "Individual results were not retained for this run.");

    // The log action goes through the shell to the game-log module; back returns to the history.
    click("#history [data-view-game-log][data-record-id=m2]");
    // The names are handed over as plain strings, markup included, so showing them as text is left
    // to the receiving module. The return label tells that module which page its back button leads
    // to.
    EXPECT_EQ(js("return [document.querySelector('main > .view:not([hidden])').id, window.__replay.calls.filter((c) => c[0] === 'openMatch')];"),
              json::parse(R"(["replays", [["openMatch", "m2", {"deckName": "<img src=x onerror=alert(1)>", "opponentName": "<img src=x onerror=alert(1)>",
                              "result": "Loss", "returnToHistory": true, "returnLabel": "Back to history"}]]])"));
    // Calls the callback the shell passed at mount, as the module's back button would. The focus
    // has to return to the log button that was used, so a keyboard user continues from the same
    // row.
    EXPECT_EQ(js("window.__replay.options.onBackToHistory(); return [document.querySelector('main > .view:not([hidden])').id,"
                 " document.activeElement.matches('[data-view-game-log][data-record-id=m2]')];"),
              json::array({"matches", true}));

    // Unchanged data keeps the nodes.
    js("document.querySelector('#history table').dataset.mark = 'kept'; return 0;");
    // The mark just set lives on the table node itself. A redraw that replaces the table loses it,
    // so reading "kept" after a refresh proves the same node is still in the page.
    const std::size_t fetches = call_count("get_match_history");
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_calls("get_match_history", fetches + 1));
    settle();
    EXPECT_EQ(js("return document.querySelector('#history table').dataset.mark || null;"), "kept");
    // A change deep inside one run (its list of record ids) is new data, drawn again; so is its undoing.
    for (const bool add : {true, false}) {
        // Only a nested list changes; the number of runs, their totals and the visible text stay
        // the same. A comparison of counts or top-level fields would miss it. erase(1) removes
        // exactly the id that was added, which restores the original data.
        if (add) history["runs"][1]["record_ids"].push_back("ghost-2"); else history["runs"][1]["record_ids"].erase(1);
        const std::size_t before = call_count("get_match_history");
        emit("history-update", nullptr);
        ASSERT_TRUE(wait_calls("get_match_history", before + 1));
        settle();
        // Reads the mark and sets it again in one script. Null means the table was replaced, and
        // the fresh mark prepares the second pass, in which the removal must replace it once more.
        EXPECT_EQ(js("const t = document.querySelector('#history table'); const m = t.dataset.mark || null; t.dataset.mark = 'kept'; return m;"),
                  nullptr) << (add ? "added" : "removed");
    }

    // Typing keeps the field itself, its focus and caret, and the rows that still match; a
    // composition renders only at its end; a search shows whole runs.
    EXPECT_EQ(js(R"(const f = document.getElementById('history-search');
        const kept = document.querySelector('#history tr.history-event-row');
        f.focus(); f.value = 'Opponent m'; f.setSelectionRange(3, 3);
        f.dispatchEvent(new InputEvent('input', { bubbles: true }));
        const keys = [...document.querySelectorAll('#history tr.history-event-row')].map((r) => r.dataset.eventKey);
        const same = document.querySelector('#history tr.history-event-row') === kept;
        f.value = 'Opponent m1'; f.setSelectionRange(3, 3);
        f.dispatchEvent(new InputEvent('input', { bubbles: true }));
        const g = document.getElementById('history-search');
        return [keys, same, g === f, document.activeElement === g, g.selectionStart, g.value,
                document.querySelectorAll('#history tr.history-event-row').length, document.querySelector('[data-history-clear]').disabled];)"),
              json::parse(R"([["run:PremierDraft_LCI_20260101:m1", "match:m3"], true, true, true, 3, "Opponent m1", 1, false])"));
    // The search still holds "Opponent m1", which leaves one row. While the composition is open
    // the new text must not be applied, so that one row stays; the end event applies "zzz" and
    // nothing matches. Field and focus survive, since replacing the field would break off the
    // input method.
    EXPECT_EQ(js(R"(const f = document.getElementById('history-search');
        f.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
        f.value = 'zzz'; f.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: true }));
        const during = document.querySelectorAll('#history tr.history-event-row').length;
        f.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
        return [during, document.getElementById('history-search') === f, document.activeElement === f,
                document.querySelector('#history .history-state strong').textContent];)"),
              json::array({1, true, true, "No matching events"}));
    click("#history [data-history-clear]");
    // Clearing restores the full first page and empties the field. The clear button is disabled
    // again because no filter is left to remove.
    EXPECT_EQ(js("const f = document.getElementById('history-search'); return [f.value, document.querySelectorAll('#history tr.history-event-row').length,"
                 " document.querySelector('[data-history-clear]').disabled, document.querySelector('#history .history-pagination span').textContent];"),
              json::array({"", 8, true, "Showing 1\u20138 of 12 events"}));

    // Dates: both ends inclusive; a start after the end matches nothing; an unknown date never matches.
    const auto set_dates = [this](const std::string& from, const std::string& to) {
        // Each field fires its own change event, so the table is also drawn once with the new
        // start and the old end. Callers look at the result only after both have been set.
        js("for (const [id, v] of [['history-from', " + json(from).dump() + "], ['history-to', " + json(to).dump() + "]]) {"
           " const f = document.getElementById(id); f.value = v; f.dispatchEvent(new Event('change', { bubbles: true })); } return 0;");
    };
    // The undated match is last of all, so it has to be looked for on the second page. The next
    // filter is set while that page is open, and the later "Showing 1–4" shows the list starting
    // from its first page again.
    click("#history [data-page=next]");
    EXPECT_EQ(js("return [...document.querySelectorAll('#history tr.history-event-row time')].map((t) => t.textContent).slice(-1);"),
              json::array({"Date unknown"}));
    set_dates("2026-01-16", "2026-01-10");
    EXPECT_EQ(text_of("#history .history-state strong"), "No matching events");
    // Start and end are the same day, which would match nothing if the end meant its midnight.
    // run-a, m2, m3 and run-b were all played on Jan 15 in local time, the last of them at 03:00.
    set_dates("2026-01-15", "2026-01-15");
    EXPECT_EQ(js("return [document.querySelectorAll('#history tr.history-event-row').length, document.getElementById('history-from-hint').textContent,"
                 " document.querySelector('#history .history-pagination span').textContent];"),
              json::array({4, "On or after Jan 15, 2026", "Showing 1\u20134 of 4 events"}));
    // With no start given, all matches up to Jan 6 qualify. The newest of them, p0, is from Jan 5.
    // z0 would pass as a time of 0, but as an unknown date it is left out.
    set_dates("", "2026-01-06");
    EXPECT_EQ(js("return [...document.querySelectorAll('#history tr.history-event-row')].map((r) => r.dataset.eventKey);"),
              json::array({"match:p0", "match:p1", "match:p2", "match:p3", "match:p4", "match:p5", "match:p6"}));
    click("#history [data-history-clear]");

    // Three refreshes while a fetch is held: one more fetch after it, not three.
    std::vector<Responder> held;
    // Takes the place of the usual handler and keeps the responders without answering, so a fetch
    // stays open for as long as the test wants. The list is a local captured by reference, and the
    // ordinary answer is registered again below before the test goes on.
    shell().commands().add_async("get_match_history", [&held](Invocation, Responder r) { held.push_back(std::move(r)); });
    for (int i = 0; i < 3; ++i) emit("history-update", nullptr);
    ASSERT_TRUE(run_until([&] { return held.size() == 1; }, "the held fetch"));
    // Gives further requests the chance to show up before they are counted. Without it the check
    // could pass merely because it ran too early.
    settle();
    EXPECT_EQ(held.size(), 1u);
    held[0].resolve(history);
    // The two refreshes that arrived during the first fetch are merged into this one. Dropping
    // them would leave the page with data older than the last event; running each of them would
    // give three fetches.
    ASSERT_TRUE(run_until([&] { return held.size() == 2; }, "the follow-up fetch"));
    held[1].resolve(history);
    settle();
    EXPECT_EQ(held.size(), 2u);

    // A capture listing with an error: every log action is "View log".
    recordings["error"] = "1 local recording(s) are unreadable; other recordings remain available.";
    // Puts the ordinary answer back, so that the fetches from here on complete by themselves.
    answer("get_match_history", [this](const json&) -> Answer { return history; });
    const std::size_t asked = call_count("get_history_recordings");
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_calls("get_history_recordings", asked + 1));
    settle();
    // The listing is incomplete, so the page can no longer claim that a log was not recorded and
    // offers the log button instead. On the first page that makes six: m2, m3 and p0 to p3. The
    // two run rows show none of their own. A deck button needs an actual recording, which leaves
    // m2 alone.
    EXPECT_EQ(js("const h = document.getElementById('history');"
                 " return [h.querySelectorAll('[data-view-game-log]').length, h.textContent.includes('Log not recorded'),"
                 " h.querySelector('.history-refresh-note').textContent, h.querySelectorAll('[data-view-recorded-deck]').length];"),
              json::array({6, false, "12 saved events \u00b7 1 local recording(s) are unreadable; other recordings remain available.", 1}));

    // A failed fetch shows the error view; the next good answer brings the table back.
    reject("get_match_history", "history broke");
    // The error view replaces the table, so the test can wait for one element and then for the
    // other. The message shown is the text of the refusal itself.
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#history .history-error')"));
    EXPECT_EQ(text_of("#history .history-error p"), "history broke");
    answer("get_match_history", [this](const json&) -> Answer { return history; });
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#history table')"));
    expect_no_injection();
    // The page navigation stays one line at both widths; at 820 px each cell's parts stand in
    // its value column, right of the label, never under it.
    const std::string layout = R"(const nav = document.querySelector('#history .history-pagination');
        const tops = new Set([...nav.children].map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)));
        const cells = [...document.querySelectorAll('#history .history-event-row td')].filter((td) => td.children.length > 1 && getComputedStyle(td).display === 'grid');
        const under = cells.filter((td) => [...td.children].some((c) =>
          c.getBoundingClientRect().left < td.getBoundingClientRect().left + 92));
        return [getComputedStyle(nav).flexDirection, tops.size, cells.length > 0,
          under.map((td) => td.dataset.label + ': ' + td.textContent)];)";
    // At 1280 px no cell uses the grid layout, so the third value is false and there is nothing
    // that could stand under a label. One entry in tops means that the middles of all navigation
    // parts fall on the same pixel row.
    EXPECT_EQ(js(layout), json::parse(R"(["row", 1, false, []])"));
    resize(820, 600);
    // At the narrow width there are such cells, and the true guards the check: an empty list of
    // misplaced parts would prove nothing if no cell had been examined. A part counts as misplaced
    // when it begins less than 92 px from the left edge of its cell.
    EXPECT_EQ(js(layout), json::parse(R"(["row", 1, true, []])"));
    js("document.querySelector('#history .history-event-row').scrollIntoView({ block: 'start' }); return 0;");
    save_screenshot("dashboard-history-820.png");
}

// Each render after a search, page, games toggle, format or clear writes only what changed; what
// it leaves equals a whole render of the same state (the search field's typed text included).
TEST_F(DashboardPage, history_partial_redraws_equal_a_whole_render) {
    // Thirty single matches and one run of three make 31 events, enough for several pages, so that
    // paging, searching and expanding can be combined in the steps below.
    json records = json::array();
    for (int i = 0; i < 30; ++i) {
        // The number is padded to two digits, so typing "q1" selects q10 to q19 and "q12" narrows
        // that to one. The matches begin four hours back, behind the three of the run, and deck
        // names and results vary from row to row.
        records.push_back(match_record(fmt::format("q{:02}", i), k_now - (i + 4) * k_hour, i % 3 != 0, "Play", "Play", "Deck " + std::to_string(i % 4)));
    }
    for (int i = 0; i < 3; ++i) {
        // d1 is the one loss, which agrees with the run's 2–1. Three matches at 2–1 in games add
        // up to the 6–3 given for the run.
        records.push_back(match_record(fmt::format("d{}", i), k_now - (i + 1) * k_hour, i != 1, "Limited", "PremierDraft_LCI_20260101", "Draft Deck", 2, 1));
    }
    history = history_view(records, json::array({run_record("run-d", "PremierDraft_LCI_20260101", "Premier Draft",
                                                            json::array({"d2", "d1", "d0"}), k_now - k_hour, 3, 2, 1, 6, 3)}));
    ASSERT_TRUE(open_dashboard());
    show("matches");
    // Drives a separate copy of the module, attached to the document because focus works only
    // there. After each step its markup is compared with a new mount that gets the same state and
    // draws from nothing; the index of a differing step lands in the first list. The typed text is
    // copied into the value attribute first, as innerHTML does not contain a field's live value.
    // Three entries stay expanded: two matches and the run, since clearing the filters does not
    // close them.
    EXPECT_EQ(js(R"(const T = window.__TAVO__;
        const answer = await T.core.invoke('get_match_history');
        const host = document.createElement('div');
        document.getElementById('matches').appendChild(host);
        const c = window.TavoHistory.mount(host, { invoke: (cmd, a) => T.core.invoke(cmd, a) });
        await c.refresh();
        const markup = (h) => {
          const copy = h.cloneNode(true);
          const f = copy.querySelector('#history-search');
          if (f) f.setAttribute('value', h.querySelector('#history-search').value);
          return copy.innerHTML;
        };
        const whole = () => {
          const other = document.createElement('div');
          const w = window.TavoHistory.mount(other, {});
          Object.assign(w.state, { search: c.state.search, format: c.state.format, from: c.state.from, to: c.state.to,
                                   page: c.state.page, expanded: new Set(c.state.expanded) });
          w.setData(answer.records, answer.runs);
          return markup(other);
        };
        const field = (id, value, type) => { const f = host.querySelector('#' + id); f.value = value; f.dispatchEvent(new Event(type, { bubbles: true })); };
        const type = (v) => { host.querySelector('#history-search').focus(); field('history-search', v, 'input'); };
        const click = (sel) => host.querySelector(sel).click();
        const steps = [
          () => click('[data-page=next]'), () => click('[data-match-toggle]'), () => type('q1'), () => type('q12'),
          () => type('zz'), () => type('q2'), () => click('[data-match-toggle]'), () => type('q2 '), () => type('q'),
          () => field('history-format', 'Play', 'change'), () => click('[data-page=next]'), () => type(''),
          () => field('history-from', '2026-01-14', 'change'), () => click('[data-history-clear]'),
          () => click('[data-run-toggle]'), () => type('draft'), () => type('opponent d1'), () => type(''),
        ];
        const wrong = [];
        const seen = {};
        steps.forEach((step, i) => {
          step();
          if (markup(host) !== whole()) wrong.push(i);
          seen[i] = [host.querySelector('#history-search'), host.querySelector('tr.history-event-row')];
        });
        // After the clear, typing keeps the field; the open run's rows stay while they match.
        const kept = [seen[13][0] === seen[17][0], document.activeElement === seen[17][0], seen[15][1] === seen[16][1]];
        host.remove();
        return [wrong, c.state.search, c.state.expanded.size, kept];)"),
              json::parse(R"([[], "", 3, [true, true, true]])"));
}

// ---- personal profile -----------------------------------------------------------------------

json sample_profile() {
    // The answer of get_personal_profile, with its parts made to agree: three matches, m1 in run-1
    // and the other two without a run. Besides ordinary values it holds the awkward ones, such as
    // markup in names, null rates, an unknown colour key and a draft status the page does not
    // know.
    const std::string hostile = k_hostile;
    // The image address lies outside the card image host, so the page has to fall back to "Art
    // unavailable". The average is the 4 copies spread over 3 games, 1.333.
    json card = {{"arena_id", 1},   {"name", hostile},       {"image", "https://evil.example/x.jpg"}, {"art_crop", nullptr},
                 {"mana_cost", "{1}{U}"}, {"colors", json::array({"U"})}, {"is_land", false}, {"games", 3},
                 {"copies", 4},     {"avg_copies", 1.333},   {"gih_wins", nullptr}, {"gih_games", 0}, {"gih_win_rate", nullptr}};
    // These records carry neither an opponent nor a deck name. That is why the game log is later
    // opened with "Opponent unknown" and "Unknown deck".
    auto match = [](const std::string& id, long long at, bool won, bool deck, json replays) {
        return json{{"id", id}, {"completed_at_ms", at}, {"won", won}, {"color_key", "WU"}, {"deck_available", deck}, {"replay_ids", std::move(replays)}};
    };
    // The single run offered for draft d1. Because there is exactly one, the page preselects it,
    // and confirming sends its run id.
    json candidate = {{"run_id", "run-1"}, {"event_name", "PremierDraft_LCI"}, {"completed_at_ms", k_now - k_day}, {"games", 3}, {"nonbasic_copies", 21}};
    // Shared by three drafts that differ in status and link: d1 has a candidate to confirm, d2 is
    // linked already and can be undone, and d3 has an unknown status that must read "Association
    // unavailable". None has a measured conversion rate.
    auto draft = [](const std::string& id, const std::string& status, json linked, json candidates) {
        return json{{"draft_id", id}, {"event_name", "PremierDraft"}, {"status", status}, {"pool_complete", true},
                    {"pool_preview", json::array({k_hostile, "Card B"})}, {"picked_copies", 12}, {"used_copies", nullptr},
                    {"conversion_rate", nullptr}, {"linked_run_id", std::move(linked)}, {"candidates", std::move(candidates)}};
    };
    // Rates are percentages with more digits than the page shows: 66.666 appears as 66.7%. Match
    // and game rates differ on purpose, 2 of 3 against 5 of 8, so that mixing them up would show.
    return {
        {"schema_version", 1}, {"generated_at_ms", k_now},
        {"options", {{"sets", json::array({"LCI", "MKM"})}, {"queues", json::array({{{"key", "PremierDraft"}, {"label", "Premier Draft"}}})}}},
        {"scope", json::object()},
        {"summary", {{"matches", 3}, {"wins", 2}, {"losses", 1}, {"win_rate", 66.666}, {"games_won", 5}, {"games_lost", 3}, {"game_win_rate", 62.5}}},
        {"coverage", {{"matches_with_decks", 2}, {"recorded_game_decks", 4}, {"unclassified_matches", 1}, {"archive_error", nullptr}}},
        {"archetypes", json::array({{{"key", "WU"}, {"colors", "WU"}, {"matches", 2}, {"wins", 1}, {"losses", 1}, {"win_rate", 50.0}, {"runs", 1}},
                                    {{"key", "unknown"}, {"colors", "unknown"}, {"matches", 1}, {"wins", 1}, {"losses", 0}, {"win_rate", 100.0}, {"runs", 2}}})},
        {"cards", json::array({card})},
        {"deck_shape", {{"decks", 4}, {"average_lands", 17}, {"average_cards", 40}}},
        {"trend", json::array({{{"period", "2026-01-14"}, {"matches", 2}, {"wins", 1}, {"win_rate", 50.0}}})},
        {"support", {{"personal_gih", "unavailable_capture"}, {"draft_conversion", "confirmation_required"}}},
        {"draft_conversion", {{"confirmed_drafts", 0}, {"picked_copies", 0}, {"used_copies", 0}, {"conversion_rate", nullptr},
                              {"drafts", json::array({draft("d1", "suggested", nullptr, json::array({candidate})),
                                                      draft("d2", "confirmed", "run-2", json::array()),
                                                      draft("d3", "bogus_status", nullptr, json::array())})}}},
        {"performance", {{"history_matches", 3}, {"match_ids", json::array({"m1", "m2", "m3"})}, {"runs_represented", 1},
                         {"colours", json::array({{{"key", "WU"}, {"colors", "WU"}, {"wins", 1}, {"losses", 0}, {"matches", 1}, {"runs", 1}, {"win_rate", 100.0}, {"match_ids", json::array({"m1"})}},
                                                  {{"key", "unlinked"}, {"colors", ""}, {"wins", 1}, {"losses", 1}, {"matches", 2}, {"runs", 0}, {"win_rate", 50.0}, {"match_ids", json::array({"m2", "m3"})}}})},
                         {"runs", json::array({{{"key", "run-1"}, {"run_id", "run-1"}, {"event_label", hostile}, {"completed_at_ms", k_now - k_day}, {"matches", 1}, {"wins", 1},
                                                {"losses", 0}, {"win_rate", 100.0}, {"match_ids", json::array({"m1"})},
                                                {"records", json::array({match("m1", k_now - k_day, true, true, json::array({"r1"}))})}},
                                               {{"key", "unlinked"}, {"run_id", nullptr}, {"event_label", "Premier Draft"}, {"completed_at_ms", k_now - 2 * k_day}, {"matches", 2}, {"wins", 1},
                                                {"losses", 1}, {"win_rate", 50.0}, {"match_ids", json::array({"m2", "m3"})},
                                                {"records", json::array({match("m2", k_now - 2 * k_day, true, false, json::array()),
                                                                         match("m3", k_now - 2 * k_day + k_hour, false, false, json::array({""}))})}}})}}},
    };
}

TEST_F(DashboardPage, profile_scope_limited_panel_deck_dialog_and_links) {
    // The fake module records the calls that the "Review game log" button leads to. It has to be
    // served before the dashboard loads.
    add_file("/replay.js", k_fake_replay);
    profile = sample_profile();
    answer("set_draft_run_link", json(true));
    answer("get_recorded_match_decks", json{{"record_id", "m1"}, {"error", nullptr},
        {"games", json::array({{{"replay_id", "aa"}, {"game_number", 1}, {"recorded_at_ms", k_now}, {"complete", true}, {"truncated", false},
                                {"status", "recorded"}, {"total_cards", 40}, {"metadata_complete", true},
                                {"cards", json::array({{{"arena_id", 1}, {"qty", 2}, {"name", k_hostile}, {"colors", json::array({"U"})}, {"mana_cost", "{U}"},
                                                        {"image", nullptr}, {"art_crop", nullptr}, {"image_faces", json::array()}, {"is_land", false}}})}}})}});
    ASSERT_TRUE(open_dashboard());
    // The profile is not part of opening the dashboard. It is requested the first time its view is
    // shown, and leaving and returning with unchanged data does not request it again, which the
    // count of one below confirms.
    EXPECT_EQ(call_count("get_personal_profile"), 0u);
    show("about-me");
    show("overview");
    show("about-me");
    // Waits for the state the page itself publishes, since the first profile is loaded and drawn
    // only after the view has been shown.
    ASSERT_TRUE(wait_js("dashboard", "document.getElementById('about-me-root').dataset.aboutMeState === 'ready'"));
    EXPECT_EQ(call_count("get_personal_profile"), 1u);
    EXPECT_EQ(calls("get_personal_profile")[0].args,
              (json{{"filter", {{"set", nullptr}, {"queue", nullptr}, {"from_ms", nullptr}, {"to_ms", nullptr}, {"include_lands", false}}}}));
    // A known pair of colours is spelled out and gets one symbol per colour; "unknown" gets a name
    // and no symbol. The summary's parts join without spaces, so "Matches" is followed directly by
    // 3.
    EXPECT_EQ(js("const r = document.getElementById('about-me-root');"
                 " return [r.querySelector('.about-me-card .about-me-art').textContent,"
                 " [...r.querySelectorAll('.about-me-archetype')].map((a) => [a.querySelector('[role=img]').getAttribute('aria-label'),"
                 "   a.querySelectorAll('.about-me-mana').length, a.querySelector('.about-me-archetype-name').textContent]),"
                 " r.querySelector('.about-me-summary').textContent, !!r.querySelector('[data-limited-secondary]')];"),
              json::array({"Art unavailable", json::parse(R"([["W · U", 2, "W · U"], ["Unknown colors", 0, "Unknown colors"]])"),
                           "Matches3match unit \u00b7 2\u20131Match win rate66.7%not a game win rateGames5\u20133" "8 recorded game resultsGame win rate62.5%separate from matches",
                           true}));

    // Colour evidence: a single win reads 1–0; the unlinked group lists its run as unlinked.
    click("[data-limited-colour=WU]");
    // Choosing a colour narrows the runs to the matches behind that figure. The change is also
    // announced in words, and the focus stays on the chosen button although the panel has been
    // redrawn.
    EXPECT_EQ(js("const r = document.getElementById('about-me-root'); const run = r.querySelector('[data-limited-run]');"
                 " return [run.querySelector('h4').textContent, run.querySelector('.about-me-section-head strong').textContent,"
                 " r.querySelector('[data-limited-announcement]').textContent, document.activeElement.getAttribute('data-limited-colour'),"
                 " [...run.querySelectorAll('[data-limited-outcome] button')].map((b) => b.textContent)];"),
              json::array({"Recorded run", "1\u20130 \u00b7 1 selected-colour match \u00b7 100.0%", "WU 1\u20130 1 matches \u00b7 1 runs \u00b7 100.0% selected.", "WU",
                           json::array({"Historical deck", "Review game log"})}));
    click("[data-limited-colour=unlinked]");
    // Splitting the text at a phrase gives one part more than the phrase occurs, so the last value
    // counts two matches without a log. No review button may be offered for either.
    EXPECT_EQ(js("const r = document.getElementById('about-me-root'); const run = r.querySelector('[data-limited-run]');"
                 " return [r.querySelector('[data-limited-colour=unlinked] .about-me-colour-name').textContent, run.querySelector('h4').textContent,"
                 " run.querySelector('.about-me-section-head strong').textContent, run.querySelectorAll('[data-limited-review]').length,"
                 " run.textContent.split('Game log not recorded').length - 1];"),
              json::array({"Unlinked matches", "Unlinked matches", "1\u20131 \u00b7 2 selected-colour matches \u00b7 50.0%", 0, 2}));
    // Returns to the colour that contains m1, because the deck and review buttons used next belong
    // to that match.
    click("[data-limited-colour=WU]");

    // The deck saved with the match, in a dialog.
    click("[data-limited-deck][data-record-id=m1]");
    ASSERT_TRUE(wait_calls("get_recorded_match_decks", 1));
    settle();
    EXPECT_EQ(calls("get_recorded_match_decks")[0].args, (json{{"recordId", "m1"}}));
    // The number of cards shown is the recorded total of 40, not the sum of the listed cards,
    // which here are 2 copies of one card.
    EXPECT_EQ(js("const d = document.getElementById('limited-recorded-deck-dialog');"
                 " return [d.open, d.querySelector('h2').textContent, d.querySelector('.about-me-deck-game').textContent];"),
              json::array({true, "Deck for this match", "Game 140 cards2\u00d7 " + std::string(k_hostile) + " "}));
    click("#limited-recorded-deck-dialog [data-limited-deck-close]");
    // Closing the dialog has to put the focus back on a deck button, so keyboard use continues
    // where the dialog was opened.
    EXPECT_EQ(js("return [document.getElementById('limited-recorded-deck-dialog').open, document.activeElement.getAttribute('data-limited-deck') !== null];"),
              json::array({false, true}));

    // Review game log, then back to the profile with focus on that button.
    click("[data-limited-review][data-record-id=m1]");
    // The profile opens the same game-log module as the history does, through the same shell. The
    // label differs, so the way back leads to the Limited statistics, and the next check follows
    // it there.
    EXPECT_EQ(js("return [document.querySelector('main > .view:not([hidden])').id, window.__replay.calls.filter((c) => c[0] === 'openMatch')[0]];"),
              json::parse(R"(["replays", ["openMatch", "m1", {"deckName": "Unknown deck", "opponentName": "Opponent unknown", "result": "Win",
                              "returnToHistory": true, "returnLabel": "Back to Limited statistics"}]])"));
    EXPECT_EQ(js("window.__replay.options.onBackToHistory(); return [document.querySelector('main > .view:not([hidden])').id,"
                 " document.activeElement.matches('[data-limited-review][data-record-id=m1]')];"),
              json::array({"about-me", true}));

    // Draft conversion: one candidate preselected, confirm and undo, a refusal shown.
    EXPECT_EQ(js("const p = document.querySelector('[data-draft-conversion]');"
                 " return [p.querySelector('[data-about-run-select=d1]').value, p.querySelector('[data-about-link=d1]').disabled,"
                 " [...p.querySelectorAll('.about-me-draft')].map((d) => d.querySelector('p').textContent), p.querySelector('.about-me-section-head strong').textContent];"),
              json::array({"run-1", false, json::array({"Compatible run found \u2014 confirmation required", "Confirmed link", "Association unavailable"}), "Not measured"}));
    // Saved before the click, because a confirmed link makes the page load the profile again. The
    // profile data itself does not change here, so d1 is still offered as unconfirmed and can be
    // clicked once more below.
    std::size_t loads = call_count("get_personal_profile");
    click("[data-about-link=d1]");
    ASSERT_TRUE(wait_calls("get_personal_profile", loads + 1));
    settle();
    click("[data-about-unlink=d2]");
    // Must hold before the two calls are read by index. Undoing is the same command with a null
    // run id.
    ASSERT_EQ(call_count("set_draft_run_link"), 2u);
    EXPECT_EQ(calls("set_draft_run_link")[0].args, (json{{"draftId", "d1"}, {"runId", "run-1"}}));
    EXPECT_EQ(calls("set_draft_run_link")[1].args, (json{{"draftId", "d2"}, {"runId", nullptr}}));
    reject("set_draft_run_link", "This run is not a current compatible candidate; refresh the profile or undo the existing link first");
    // This time the command is refused. The reason is shown in an alert within the draft panel,
    // next to the choice it concerns, behind a sentence saying what failed.
    click("[data-about-link=d1]");
    settle();
    EXPECT_EQ(text_of("[data-draft-conversion] [role=alert]"),
              "The draft association could not be saved: This run is not a current compatible candidate; refresh the profile or undo the existing link first");

    // Scope: only a "To" day, then a set button keeping focus across its own reload.
    js("document.getElementById('about-me-filters').open = true; return 0;");
    loads = call_count("get_personal_profile");
    // Setting the value from a script fires no event by itself, so the change event is sent by
    // hand; it is what makes the page apply the new scope.
    js("const f = document.querySelector('[data-about-date=to]'); f.value = '2026-03-10';"
       " f.dispatchEvent(new Event('change', { bubbles: true })); return 0;");
    ASSERT_TRUE(wait_calls("get_personal_profile", loads + 1));
    settle();
    // The end is the local midnight after the chosen day, so the whole of Mar 10 is included. In
    // New York that is Mar 11, 04:00 UTC, since daylight-saving time has begun; with the winter
    // offset the value would be an hour later. The start stays null, as no "From" day was given.
    EXPECT_EQ(calls("get_personal_profile").back().args["filter"],
              (json{{"set", nullptr}, {"queue", nullptr}, {"from_ms", nullptr}, {"to_ms", 1773201600000}, {"include_lands", false}}));
    EXPECT_EQ(js("return document.querySelector('#about-me-filters summary').textContent;"),
              "Scope All sets \u00b7 All queues \u00b7 Through 2026-03-10 Adjust filters");
    // The button takes the focus before the click, and the reload then redraws the filters.
    // Afterwards the focus must be on the button with the same filter and value, now marked as
    // pressed.
    js("const b = document.querySelector('[data-about-filter=set][data-value=LCI]'); b.focus(); b.click(); return 0;");
    // Two more than before the date was set: one load for the day and one for this set.
    ASSERT_TRUE(wait_calls("get_personal_profile", loads + 2));
    settle();
    EXPECT_EQ(calls("get_personal_profile").back().args["filter"]["set"], "LCI");
    EXPECT_EQ(js("const a = document.activeElement; return [a.getAttribute('data-about-filter'), a.getAttribute('data-value'), a.getAttribute('aria-pressed')];"),
              json::array({"set", "LCI", "true"}));

    // A failed reload keeps the figures and shows the error in the Limited panel.
    reject("get_personal_profile", "Profile filter from_ms must not be later than to_ms");
    click("#about-me-refresh");
    // The secondary part still exists but is hidden, so older figures are not shown as if they
    // were current. The alert says where the error came from and repeats the reason.
    EXPECT_EQ(js("const r = document.getElementById('about-me-root'); return [r.dataset.aboutMeState,"
                 " r.querySelector('[data-limited-performance] [role=alert]').textContent, r.querySelector('[data-limited-secondary]').hidden];"),
              json::array({"error", "Limited statistics unavailableThe native profile could not be read: Profile filter from_ms must not be later than to_ms", true}));
    expect_no_injection();
    answer("get_personal_profile", [this](const json&) -> Answer { return profile; });
    click("#about-me-refresh");
    // Opens the disclosure so the picture and the following check for injected elements cover its
    // contents too.
    js("document.querySelector('[data-limited-secondary]').open = true; return 0;");
    save_screenshot("dashboard-about-me-1280.png");
    expect_no_injection();

    // Without Limited statistics the summary shows directly, outside any disclosure.
    profile.erase("performance");
    // Read after the refreshes above, so that the wait counts the load caused by the event alone.
    // With the profile in view, "history-update" fetches it again.
    loads = call_count("get_personal_profile");
    emit("history-update", nullptr);
    ASSERT_TRUE(wait_calls("get_personal_profile", loads + 1));
    settle();
    EXPECT_EQ(js("const r = document.getElementById('about-me-root'); return [!!r.querySelector('[data-limited-secondary]'),"
                 " !!r.querySelector('[data-limited-performance]'), !!r.querySelector('.about-me-summary')];"),
              json::array({false, false, true}));
}

// ---- draft review ---------------------------------------------------------------------------

json replay_card(int id, const std::string& name, int qty = 1) {
    // One card as the draft commands return it. The quantity matters, because the page counts
    // copies rather than list entries when it names the size of a pool.
    return {{"arena_id", id}, {"name", name}, {"image", nullptr}, {"art_crop", nullptr}, {"mana_cost", "{1}{U}"}, {"qty", qty}};
}

TEST_F(DashboardPage, draft_review_list_picks_advice_and_import) {
    // Builds a list entry, on which the full record below is based too. The start is passed as
    // JSON so that it can be null, which the list shows as "Date unknown". The capture is marked
    // incomplete whatever the status, so even a completed draft reads "Incomplete capture".
    auto item = [](const std::string& id, const std::string& name, const std::string& status, json started) {
        return json{{"id", id}, {"event_name", name}, {"set", "LCI"}, {"format", "PremierDraft"}, {"started_at_ms", std::move(started)},
                    {"source", "live"}, {"status", status}, {"pick_count", 2}, {"complete", false}, {"notes", json::array()}};
    };
    drafts = {{"drafts", json::array({item("A", k_hostile, "completed", k_now), item("B", "Quick run", "in_progress", nullptr)})}, {"error", nullptr}};
    json top = replay_card(5, k_hostile);
    // This card has two scores, and the page shows 23, the intrinsic one, in preference to the
    // other. second_top below has power alone, which appears rounded as 3.46.
    top["intrinsic_power"] = 23;
    top["power"] = 3.456;
    top["reasons"] = json::array({"Strong early drop"});
    top["review"] = "";
    // The host is the right one, but the address names a port of its own. The page does not accept
    // it and shows "Art unavailable".
    top["image"] = "https://cards.scryfall.io:8443/x.jpg";
    json second_top = replay_card(6, "Second");
    second_top["power"] = 3.456;
    // A pick with as little as possible: no pack and no chosen card, but advice and a warning. A
    // null pack means "not captured", and the page must still draw the advice.
    json first_pick = {{"pack_number", 1}, {"pick_number", 1}, {"pack", nullptr}, {"chosen", json::array()}, {"pool_before", json::array()},
                       {"pool_before_complete", true}, {"warnings", json::array({"Pack payload missing"})},
                       {"advice", {{"kind", "captured"}, {"captured_at_ms", k_now},
                                   {"view", {{"cards", json::array({top})}, {"pick_verdict", "Good"}, {"pick_comparison", nullptr},
                                             {"pool_colors", "UB"}, {"pool_note", nullptr}, {"synergy_note", nullptr}}}}}};
    // The pack holds card 5 twice and the choice names that id, so both copies are marked as
    // chosen. The pool before it has 2 + 1 = 3 copies and is flagged as incomplete, and the advice
    // has no capture time.
    json second_pick = {{"pack_number", 1}, {"pick_number", 2}, {"pack", json::array({replay_card(5, "Twice"), replay_card(5, "Twice"), replay_card(6, "Other")})},
                        {"chosen", json::array({replay_card(5, "Twice")})}, {"pool_before", json::array({replay_card(7, "Pool", 2), replay_card(8, "Pool 2")})},
                        {"pool_before_complete", false}, {"warnings", json::array()},
                        {"advice", {{"kind", "captured"}, {"captured_at_ms", nullptr}, {"view", {{"cards", json::array({second_top})}}}}}};
    // Completes a list entry to the full record of a draft. The id and name are parameters so that
    // two answers can be told apart. The final pool counts 2 + 1 = 3 cards, and the suggested
    // build adds 8 basic lands.
    auto record = [&](const std::string& id, const std::string& name) {
        json r = item(id, name, "completed", k_now);
        r["decisions"] = json::array({first_pick, second_pick});
        r["final_pool"] = json::array({replay_card(9, "Final", 2), replay_card(10, "Final 2")});
        r["final_pool_complete"] = true;
        r["build"] = {{"kind", "reanalysis"}, {"view", {{"cards", json::array({replay_card(9, "Deck card")})}, {"basic_lands", json::array({{{"name", "Island"}, {"qty", 8}}})},
                                                       {"colors", "UB"}, {"spell_count", 23}, {"land_count", 17}, {"pool_size", 45}}}};
        return r;
    };
    std::vector<std::pair<std::string, Responder>> held;
    // Keeps each request with the id it asked for and answers nothing by itself, so the test
    // decides the order in which the drafts arrive.
    shell().commands().add_async("get_draft_replay", [&held](Invocation call, Responder r) {
        held.emplace_back(call.args().value("id", ""), std::move(r));
    });
    ASSERT_TRUE(open_dashboard());
    // Drafts are requested when their view is first shown, not when the dashboard opens.
    EXPECT_EQ(call_count("get_draft_history"), 0u);
    show("draft-review");
    ASSERT_TRUE(wait_calls("get_draft_history", 1));
    settle();
    EXPECT_EQ(js("return [...document.querySelectorAll('#draft-review-list .draft-list-row')].map((r) => r.textContent);"),
              json::array({std::string(k_hostile) + "LCI \u00b7 PremierDraft \u00b7 Live capture2 picksCompletedIncomplete captureJan 15, 07:00 AM",
                           "Quick runLCI \u00b7 PremierDraft \u00b7 Live capture2 picksIn progressIncomplete captureDate unknown"}));

    // A then B before A's answer: only B shows.
    click("[data-draft-id=A]");
    click("[data-draft-id=B]");
    // Both requests have to be out before either is answered; otherwise the two loads would not
    // overlap and the order of the answers would prove nothing.
    ASSERT_TRUE(run_until([&] { return held.size() == 2; }, "two draft loads"));
    EXPECT_EQ(text_of("#draft-review-detail"), "Loading recorded draft\u2026");
    // The answer for the newer choice arrives first and the one for the abandoned draft last. If
    // the page simply drew whatever came in, "Stale" would replace the draft that is selected.
    held[1].second.resolve(record("B", "Quick run"));
    held[0].second.resolve(record("A", "Stale"));
    settle();
    EXPECT_EQ(js("const d = document.getElementById('draft-review-detail');"
                 " return [d.dataset.loaded, d.querySelector('h2').textContent, document.querySelector('.draft-list-row.is-selected').dataset.draftId];"),
              json::array({"true", "Quick run", "B"}));

    // The first pick: no pack, no choice, the captured score as recorded.
    EXPECT_EQ(js("const p = document.querySelector('[data-draft-pick]'); return [p.dataset.draftPick, p.querySelector('.draft-section-head > span').textContent,"
                 " [...p.querySelectorAll('.draft-review-empty strong')].map((e) => e.textContent), p.querySelector('.draft-score').textContent,"
                 " p.querySelector('.draft-recommendation-card .draft-art-fallback').textContent, p.querySelector('.draft-warnings').textContent,"
                 " p.querySelectorAll('.tavo-rating-badges[data-tavo-card-ui-compact] .power-badge').length];"),
              json::array({"1-1", "Pack not captured", json::array({"Missing pack", "Missing choice"}), "Recorded score 23", "Art unavailable", "Pack payload missing", 1}));
    // The next pick (arrow key): both copies of the chosen card marked; a partial pool of 3 copies.
    js("document.activeElement.blur(); document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })); return 0;");
    // The key was sent to the document after the focused element had been blurred, so it acts as a
    // page shortcut rather than as input to a control. The pack and the pool both read "3 cards",
    // one from three entries and the other from the quantities 2 and 1.
    EXPECT_EQ(js("const p = document.querySelector('[data-draft-pick]'); return [p.dataset.draftPick, p.querySelectorAll('.draft-pack-grid .is-chosen').length,"
                 " p.querySelector('.draft-section-head > span').textContent, p.querySelector('.draft-pool-head').textContent,"
                 " p.querySelector('.draft-pool-head + span').textContent, p.querySelector('.draft-score').textContent,"
                 " p.querySelector('.draft-advice-head span').textContent];"),
              json::array({"1-2", 2, "3 cards", "Pool before is partial", "3 cards", "Recorded score 3.46", "Capture time unknown"}));
    // The second pick is the last one. A further arrow key must leave it in place, and the button
    // for the next pick is disabled.
    js("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })); return 0;");
    EXPECT_EQ(js("return [document.querySelector('[data-draft-pick]').dataset.draftPick, document.getElementById('draft-pick-next').disabled,"
                 " document.querySelector('#draft-final-pool .draft-section-head > span').textContent,"
                 " document.querySelector('#draft-build-summary').textContent.includes('8 basics')];"),
              json::array({"1-2", true, "3 cards", true}));

    // "draft-history-update" reloads the list and the shown draft, on the same pick.
    emit("draft-history-update", nullptr);
    // The third request of the shown draft, after the two made by the clicks. Its answer is equal
    // to the earlier one, so staying on pick 1-2 depends on the page remembering the position.
    ASSERT_TRUE(run_until([&] { return held.size() == 3; }, "the reload of the shown draft"));
    held[2].second.resolve(record("B", "Quick run"));
    settle();
    EXPECT_EQ(js("return document.querySelector('[data-draft-pick]').dataset.draftPick;"), "1-2");
    save_screenshot("dashboard-draft-review-1280.png");
    expect_no_injection();

    // Import: a receipt, a cancel and a refusal.
    answer("import_draft_log", json{{"drafts_imported", 1}, {"drafts_updated", 0}, {"warnings", json::array()}});
    click("#draft-import");
    // The third listing: the first came with the view, the second with "draft-history-update", and
    // this one follows the successful import.
    ASSERT_TRUE(wait_calls("get_draft_history", 3));
    settle();
    EXPECT_EQ(js("const s = document.getElementById('draft-review-status'); return [s.textContent, s.className];"),
              json::array({"Imported 1 draft; updated 0.", "live-status is-success"}));
    // A null answer means that no file was chosen. It must read as a cancellation, neither as an
    // import of zero drafts nor as an error.
    answer("import_draft_log", json(nullptr));
    click("#draft-import");
    EXPECT_EQ(text_of("#draft-review-status"), "Import cancelled \u2014 no changes made.");
    reject("import_draft_log", "draft log picker failed: no display");
    click("#draft-import");
    // After the refusal the import button has to be usable again, so that the user can retry.
    EXPECT_EQ(js("const s = document.getElementById('draft-review-status'); return [s.textContent, s.className, document.getElementById('draft-import').disabled];"),
              json::array({"Import failed: draft log picker failed: no display", "live-status is-error", false}));

    // A list answer with an error shows only the callout.
    drafts["error"] = "draft history is unreadable";
    click("#draft-refresh");
    // The answer still contains both drafts next to the error. They are not listed, and the text
    // ends with the label of the button for another attempt.
    EXPECT_EQ(js("const l = document.getElementById('draft-review-list'); return [l.querySelectorAll('.draft-list-row').length, l.textContent];"),
              json::array({0, "Draft history unavailabledraft history is unreadableRetry"}));
    EXPECT_EQ(network_connections(), 0);
}

// ---- 17Lands upload ----------------------------------------------------------------------

json lands_status(bool enabled, bool running, const std::string& executable, json error = nullptr) {
    // The answer of both the status and the save command. "configured" follows "enabled" here, so
    // the tests never combine one with the absence of the other. An executable without a path
    // means that the client goes by its bare name.
    return {{"enabled", enabled}, {"configured", enabled}, {"running", running},
            {"executable", executable}, {"error", std::move(error)}};
}

// Adds the upload settings to the dashboard fixture. The status command answers from the member
// status, which tests change between polls to play a client that starts, stops or fails.
class SeventeenLandsPanel : public DashboardPage {
  protected:
    // The dashboard's own answers are registered first, since the panel is a view of the same page
    // and the rest of the page still loads its data.
    void SetUp() override {
        DashboardPage::SetUp();
        answer("get_17lands_status", [this](const json&) -> Answer { return status; });
    }
    bool open_panel() {
        // The page asks for the status when it opens, before the panel is shown. Waiting for that
        // request here means later counts start from a known point.
        if (!open_dashboard() || !wait_calls("get_17lands_status", 1)) return false;
        show("17lands");
        return true;
    }
    // The status line's text, whether it has the class `error`, and its colour.
    json status_line() {
        // The ids in this panel begin with a digit, which a selector of the form #id cannot
        // express without escaping. The scripts therefore use getElementById, and the clicks use
        // an attribute selector.
        return js("const s = document.getElementById('17lands-status');"
                  " return [s.textContent, s.classList.contains('error'), getComputedStyle(s).color];");
    }
    void type(const std::string& id, const std::string& value) {
        // Assigning a value fires no event, so the input event that typing would cause is sent
        // along. Both texts are quoted by the JSON writer.
        js("const f = document.getElementById(" + json(id).dump() + "); f.value = " + json(value).dump() +
           "; f.dispatchEvent(new Event('input', { bubbles: true })); return 0;");
    }
    // Whether `needle` appears in any text or attribute of the page.
    bool page_holds(const std::string& needle) {
        // The serialised document holds text and attributes in escaped form, so attributes are
        // compared a second time by their real value. Neither contains what is currently typed
        // into a field: a typed token is not found, but one copied into an attribute or a message
        // would be.
        return js("const n = " + json(needle).dump() + ";"
                  " if (document.documentElement.outerHTML.includes(n)) return true;"
                  " return [...document.querySelectorAll('*')].some((e) =>"
                  "   [...e.attributes].some((a) => a.value.includes(n)));")
            .get<bool>();
    }
    // Moves the fake clock by one status interval. The comma makes settle, which returns nothing,
    // usable inside the condition; if the clock cannot be advanced, settle is skipped and the
    // result is false.
    bool poll() { return advance_clock("dashboard", 5000) && (settle(), true); }

    // Upload is off at first, but an executable is already known; the form suggests it as the
    // placeholder of its path field.
    json status = lands_status(false, false, "/home/player/.local/bin/seventeenlands");
};

// A made-up value in the form of a UUID. It is long and distinctive enough that finding it
// anywhere in the page cannot be a coincidence.
constexpr const char* k_token = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Written the way getComputedStyle returns colours, so they can be compared as text. This is the
// colour of a normal status line and the next one that of an error.
constexpr const char* k_ok_colour = "rgb(159, 232, 200)";
constexpr const char* k_error_colour = "rgb(255, 155, 136)";
constexpr const char* k_token_required = "A valid 17Lands client token is required when upload is enabled.";

TEST_F(SeventeenLandsPanel, form_guide_link_and_status_lines) {
    ASSERT_TRUE(open_panel());
    // Reads the form in a single script and compares it as one list. The token field is of type
    // password with autocomplete off, so its content is not shown in clear. The link opens in a
    // new context and sends no referrer.
    EXPECT_EQ(js("const r = document.getElementById('seventeen-lands-root');"
                 " const t = document.getElementById('17lands-token');"
                 " const a = r.querySelector('a');"
                 " return [r.querySelector('.settings-form h2').textContent,"
                 "   r.querySelector('code').textContent, t.type, t.autocomplete, t.placeholder,"
                 "   document.getElementById('17lands-executable').placeholder,"
                 "   document.getElementById('17lands-save').textContent, a.textContent, a.href, a.target,"
                 "   a.relList.contains('noreferrer'), document.getElementById('17lands-enabled').checked,"
                 "   parseFloat(getComputedStyle(r.querySelector('.settings-form')).maxWidth)];"),
              json::array({"Share data only if you choose", "seventeenlands", "password", "off",
                           "UUID from your 17Lands account page", "/home/player/.local/bin/seventeenlands",
                           "Save settings", "17Lands\u2019 setup guide",
                           "https://www.17lands.com/getting_started", "_blank", true, false, 680}));
    EXPECT_EQ(status_line(), json::array({"Disabled", false, k_ok_colour}));
    save_screenshot("dashboard-17lands-1280.png");

    // Each poll draws the backend's state; an error wins and is shown as text only.
    const struct {
        json status;
        // In the order status_line returns: text, whether the class "error" is set, and colour.
        json line;
        // The executable the path field should suggest. When the backend reports an empty one, the
        // bare program name is used, as the third case shows.
        std::string placeholder;
    } cases[] = {
        {lands_status(true, true, "/opt/17l/seventeenlands"),
         json::array({"Client running: /opt/17l/seventeenlands", false, k_ok_colour}), "/opt/17l/seventeenlands"},
        {lands_status(true, false, "seventeenlands"),
         json::array({"Enabled; seventeenlands is not running", false, k_ok_colour}), "seventeenlands"},
        {lands_status(true, false, "", k_hostile), json::array({k_hostile, true, k_error_colour}), "seventeenlands"},
        {lands_status(false, false, "seventeenlands"), json::array({"Disabled", false, k_ok_colour}), "seventeenlands"},
    };
    for (const auto& c : cases) {
        // Changes the member alone; the page learns of it at the next poll. Running the cases one
        // after another also shows that the error of the third case is gone in the fourth.
        status = c.status;
        ASSERT_TRUE(poll());
        // The status is added to the message, so that a failure says which case it belongs to.
        EXPECT_EQ(status_line(), c.line) << c.status;
        EXPECT_EQ(js("return document.getElementById('17lands-executable').placeholder;"), c.placeholder);
        expect_no_injection();
    }
    reject("get_17lands_status", "bridge gone");
    ASSERT_TRUE(poll());
    // When the status command itself fails, the line shows a general text and not the reason,
    // unlike an error that is reported inside a status.
    EXPECT_EQ(status_line()[0], "Status unavailable");
    // Checked before the link is clicked, because the click itself may open a connection.
    EXPECT_EQ(network_connections(), 0);

    // The guide goes to the desktop's browser; the dashboard stays where it was. (The engine may
    // open a connection to the link's host on the click; here it reaches the loopback sink.)
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(shell().web_view("dashboard")), TRUE);
    // A click made by a script is not a user gesture, so the engine would hold back a link that
    // opens a new window. The setting above permits it for this view.
    click("#seventeen-lands-root a");
    ASSERT_TRUE(run_until([this] { return !browser_opens().empty(); }, "the guide handed to the browser"));
    EXPECT_EQ(browser_opens(), std::vector<std::string>{"https://www.17lands.com/getting_started"});
    // Handing the link over must not create a second window in the shell.
    EXPECT_EQ(shell().window_labels(), std::vector<std::string>{"dashboard"});
}

TEST_F(SeventeenLandsPanel, saves_keep_the_token_private_and_an_unsaved_tick) {
    ASSERT_TRUE(open_panel());
    // A refused save shows the backend's sentence and keeps what was typed.
    reject("set_17lands_config", k_token_required);
    // Ticks the box but leaves the token and the path empty, which is the state the backend
    // refuses.
    click("[id=\"17lands-enabled\"]");
    click("[id=\"17lands-save\"]");
    EXPECT_EQ(status_line(), json::array({k_token_required, true, k_error_colour}));
    ASSERT_EQ(call_count("set_17lands_config"), 1u);
    EXPECT_EQ(calls("set_17lands_config")[0].window, "dashboard");
    // Empty fields are sent as null rather than as empty strings, so the backend can tell "nothing
    // entered" from a value.
    EXPECT_EQ(calls("set_17lands_config")[0].args,
              (json{{"enabled", true}, {"token", nullptr}, {"executable", nullptr}}));

    // The spaces around both values check two things: the fields keep the text exactly as typed
    // after a refusal, and the values sent are trimmed, which the handler of the accepted save
    // below compares.
    type("17lands-token", std::string("  ") + k_token + " ");
    type("17lands-executable", " /opt/17l/seventeenlands ");
    click("[id=\"17lands-save\"]");
    EXPECT_EQ(status_line()[0], k_token_required);
    EXPECT_EQ(js("return document.getElementById('17lands-token').value;"), std::string("  ") + k_token + " ");
    // The token is in the field at this moment, but only as its live value. It must not have been
    // written into the markup or into the message about the refusal.
    EXPECT_FALSE(page_holds(k_token));

    // The stored state is still "disabled": two polls redraw the status, the tick stays.
    const std::size_t polls = call_count("get_17lands_status");
    ASSERT_TRUE(poll());
    ASSERT_TRUE(poll());
    EXPECT_EQ(call_count("get_17lands_status"), polls + 2);
    // The poll replaces the message of the refused save with the stored state. That must not reset
    // the checkbox, or the user's unsaved choice would be lost every five seconds.
    EXPECT_EQ(status_line(), json::array({"Disabled", false, k_ok_colour}));
    EXPECT_EQ(js("return document.getElementById('17lands-enabled').checked;"), true);

    // While a save is in flight nothing polls and a second click sends nothing.
    std::optional<Responder> pending;
    // Keeps the responder instead of answering, so the save stays in flight while the test looks
    // at the page. The arguments are compared here, where they arrive: both values are expected
    // without the surrounding spaces.
    shell().commands().add_async("set_17lands_config", [&](Invocation call, Responder reply) {
        EXPECT_EQ(call.args(), (json{{"enabled", true}, {"token", k_token}, {"executable", "/opt/17l/seventeenlands"}}));
        pending = std::move(reply);
    });
    // Both clicks run in one script, so no answer can come between them. The second one has to
    // meet a button that the first has already disabled.
    js("document.getElementById('17lands-save').click(); document.getElementById('17lands-save').click(); return 0;");
    ASSERT_TRUE(run_until([&] { return pending.has_value(); }, "the save"));
    EXPECT_EQ(js("return [document.getElementById('17lands-status').textContent, document.getElementById('17lands-save').disabled];"),
              json::array({"Saving\u2026", true}));
    // A whole interval passes during the save and the number of status requests does not change. A
    // poll answered now would overwrite "Saving…" with the old state.
    ASSERT_TRUE(poll());
    EXPECT_EQ(call_count("get_17lands_status"), polls + 2);
    // The member is set as well as the reply, so that the polls after the save report the same
    // state as the save itself.
    status = lands_status(true, true, "/opt/17l/seventeenlands");
    pending->resolve(status);
    ASSERT_TRUE(wait_js("dashboard", "!document.getElementById('17lands-save').disabled"));
    EXPECT_EQ(status_line(), json::array({"Client running: /opt/17l/seventeenlands", false, k_ok_colour}));
    // A successful save empties the token field, whereas a refused one kept its text. The tick
    // stays, since it now matches the stored state.
    EXPECT_EQ(js("return [document.getElementById('17lands-token').value, document.getElementById('17lands-enabled').checked];"),
              json::array({"", true}));
    // Polling resumes once the save has finished, and the next status agrees with what the save
    // returned.
    ASSERT_TRUE(poll());
    EXPECT_EQ(status_line()[0], "Client running: /opt/17l/seventeenlands");
    EXPECT_FALSE(page_holds(k_token));
    // The first group of the token is looked for by itself too, so a shortened form of it in a
    // message or placeholder would also be noticed.
    EXPECT_FALSE(page_holds("0f8fad5b"));
}

}  // namespace
}  // namespace tavo_shell
