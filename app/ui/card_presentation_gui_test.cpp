// SPDX-License-Identifier: MIT
// The shared page scripts in the real engine: mana symbols, the card presentation, the harness's
// fake backend and clock, and what the pages may load. Each test loads one page and runs a table
// of cases in it, so one web process serves many checks.
#include <gtest/gtest.h>

#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Markup helpers every test page carries: `mount` writes markup into a live container and
// describes what it made; `alerts` counts alert calls (an injected handler would raise one).
const char* const k_probe = R"(<script>
window.alerts = 0;
window.alert = () => { window.alerts += 1; };
window.mount = (markup) => {
  const box = document.createElement('div');
  box.innerHTML = markup;
  document.getElementById('stage').append(box);
  const all = [...box.querySelectorAll('*')];
  return {
    images: [...box.querySelectorAll('img')].map((i) => i.getAttribute('src')),
    labels: [...box.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label')),
    classes: [...box.querySelectorAll('.mana')].map((e) => e.className),
    seps: box.querySelectorAll('.mana-face-sep').length,
    hostile: all.filter((e) => e.hasAttribute('onerror') || e.getAttribute('src') === 'x').length,
    text: box.textContent,
    first: markup.slice(0, 40),
  };
};
</script>)";

std::string page(const std::string& scripts) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\">") +
           "<link rel=\"stylesheet\" href=\"assets/tavo-card-ui.css\">"
           "<link rel=\"stylesheet\" href=\"assets/tavo-mana-symbols.css\">" +
           k_probe + scripts + "</head><body><div id=\"stage\"></div></body></html>";
}

const char* const k_hostile = "<img src=x onerror=alert(1)>";

class CardPresentation : public PageTest {
  protected:
    // Runs `body` (an async function body) and answers its result; fails the test on an error.
    json js(const std::string& body, const std::string& label = "main") {
        auto r = run_js(label, body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
    json mount(const std::string& expression) { return js("return mount(" + expression + ");"); }
};

TEST_F(CardPresentation, mana_symbols_draw_costs_as_images) {
    add_file("/mana.html", page("<script src=\"assets/tavo-mana-symbols.js\"></script>"));
    ASSERT_TRUE(open("main", "mana.html"));
    const std::string base = "tavo://localhost/assets/mana-symbols/";

    json m = mount("TavoManaSymbols.cost('{2}{W}{W}')");
    EXPECT_EQ(m["images"], json::array({base + "mana-2.png", base + "mana-w.png", base + "mana-w.png"}));
    EXPECT_EQ(m["labels"], json::array({"Mana cost {2}{W}{W}", "2 mana", "White mana", "White mana"}));
    EXPECT_EQ(m["classes"], json::array({"mana mana--n2", "mana mana--w", "mana mana--w"}));

    struct Case {
        const char* cost;
        std::vector<std::string> images;
        std::size_t seps;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"{W/U}", {"mana-wu.png"}, 0, ""},
             {"{U/W}", {"mana-wu.png"}, 0, ""},
             {"{W/U/P}", {"mana-wup.png"}, 0, ""},
             {"{U/W/P}", {}, 0, "U/W/P"},
             {"{2/W}{W/2}", {"mana-2w.png", "mana-2w.png"}, 0, ""},
             {"{21}", {}, 0, "21"},
             {"{100}", {}, 0, "100"},
             {"2WU", {}, 0, "2WU"},
             {"{WU}", {}, 0, "WU"},
             {"w/u", {"mana-wu.png"}, 0, ""},
             {"{1}{U} // {2}{R}", {"mana-1.png", "mana-u.png", "mana-2.png", "mana-r.png"}, 1, "//"},
             {"{1}{U}//{2}{R}", {"mana-1.png", "mana-u.png", "mana-2.png", "mana-r.png"}, 0, ""},
         }) {
        json r = mount(std::string("TavoManaSymbols.cost(") + js_string_literal(c.cost) + ")");
        json images = json::array();
        for (const auto& file : c.images) images.push_back(base + file);
        EXPECT_EQ(r["images"], images) << c.cost;
        EXPECT_EQ(r["seps"], c.seps) << c.cost;
        EXPECT_EQ(r["text"], c.text) << c.cost;
    }

    json labels = js(R"(return ['{X}', '{T}', '{S}', '{U/W/P}', '{}', 'chaos'].map((t) =>
        mount(TavoManaSymbols.symbol(t)).labels[0]);)");
    EXPECT_EQ(labels, json::array({"Variable mana", "T mana", "Snow mana", "U/W/P mana",
                                   "Unknown mana", "CHAOS mana"}));
    // A direct call keeps the braces of an unknown token visible.
    EXPECT_EQ(mount("TavoManaSymbols.symbol('{21}')")["text"], "{21}");

    json empty = js(R"(return [TavoManaSymbols.cost('  '), TavoManaSymbols.cost(null),
        TavoManaSymbols.cost('', { emptyLabel: 'No cost', className: 'history-mana-cost' })];)");
    EXPECT_EQ(empty, json::array({"<span class=\"card-metadata-note\">Mana cost unavailable</span>",
                                  "<span class=\"card-metadata-note\">Mana cost unavailable</span>",
                                  "<span class=\"history-mana-cost\">No cost</span>"}));

    json sizes = js(R"(return [20, 0, -3, 'big', NaN, 19.6].map((size) => {
        const img = mount(TavoManaSymbols.symbol('{G}', { size })).images.length &&
          document.querySelector('#stage > div:last-child img');
        return [img.getAttribute('width'), img.getAttribute('height')].map(Number); });)");
    EXPECT_EQ(sizes, json::parse("[[20,20],[16,16],[16,16],[16,16],[16,16],[20,20]]"));

    json cls = mount("TavoManaSymbols.cost('{R}', { className: 'history-mana-cost a<b' })");
    EXPECT_EQ(js("return document.querySelector('#stage > div:last-child > span').className;"),
              "mana-cost history-mana-cost");
    EXPECT_EQ(cls["classes"], json::array({"mana mana--r"}));

    json map = js(R"(const m = TavoManaSymbols.tokenMap;
        return { frozen: Object.isFrozen(m) && Object.isFrozen(TavoManaSymbols), keys: Object.keys(m).length,
                 wu: m['U/W'], w2: m['W/2'], pb: m['P/B'], rh: m['R/H'], wu2: m['WU'] === undefined,
                 reversedThree: m['U/W/P'] === undefined, n10: mount(TavoManaSymbols.symbol('10')).classes[0],
                 base: TavoManaSymbols.assetBase(), given: TavoManaSymbols.assetBase(' /x '),
                 blank: TavoManaSymbols.assetBase('  ') };)");
    EXPECT_EQ(map["frozen"], true);
    EXPECT_EQ(map["keys"], 116);
    EXPECT_EQ(map["wu"], "mana-wu.png");
    EXPECT_EQ(map["w2"], "mana-2w.png");
    EXPECT_EQ(map["pb"], "mana-bp.png");
    EXPECT_EQ(map["rh"], "mana-hr.png");
    EXPECT_EQ(map["wu2"], true);
    EXPECT_EQ(map["reversedThree"], true);
    EXPECT_EQ(map["n10"], "mana mana--n10");
    EXPECT_EQ(map["base"], "tavo://localhost/assets/");
    EXPECT_EQ(map["given"], "/x/");
    EXPECT_EQ(map["blank"], "tavo://localhost/assets/");
    EXPECT_EQ(mount("TavoManaSymbols.symbol('{100-1}', { assetBase: 'other' })")["images"],
              json::array({"other/mana-symbols/mana-100-1.png"}));

    // Hostile text as token, cost, label, class and base creates no element of its own.
    json hostile = js(std::string("const h = ") + js_string_literal(k_hostile) + R"(;
        const q = '"><img src=x onerror=alert(1)>';
        return [TavoManaSymbols.symbol(h), TavoManaSymbols.symbol('{W}', { className: h, assetBase: q }),
                TavoManaSymbols.cost(h), TavoManaSymbols.cost('{W}' + h + '{' + h + '}'),
                TavoManaSymbols.cost('', { emptyLabel: h }), TavoManaSymbols.cost(q, { className: q })]
          .map((markup) => mount(markup).hostile);)");
    EXPECT_EQ(hostile, json::array({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mount("TavoManaSymbols.cost('', { emptyLabel: " + js_string_literal(k_hostile) + " })")["text"],
              k_hostile);
    ASSERT_TRUE(run_js("main", "await new Promise((r) => requestAnimationFrame(r));"));
    EXPECT_EQ(js("return alerts;"), 0);

    // Every image the script names is served.
    json loaded = js(R"(const m = TavoManaSymbols.tokenMap;
        const keys = [...new Map(Object.keys(m).map((k) => [m[k], k])).values()];
        const box = document.getElementById('stage');
        box.innerHTML = keys.map((k) => TavoManaSymbols.symbol(k)).join('');
        const images = [...box.querySelectorAll('img')];
        await Promise.all(images.map((i) => i.decode().catch(() => {})));
        return { files: keys.length, broken: images.filter((i) => !i.naturalWidth).map((i) => i.src) };)");
    EXPECT_EQ(loaded["files"], 88);
    EXPECT_EQ(loaded["broken"], json::array());
}

const char* const k_card_ui_scripts =
    "<script src=\"assets/tavo-mana-symbols.js\"></script>"
    "<script>window.TavoCardQuotes = Object.freeze([{card_key: 'k1', card_names: ['Quoted Card'],"
    " quote: 'A fine two-drop that carries the early game.', author: 'Reviewer',"
    " url: 'https://reviews.example/set/', published: '2026-01-02', context: 'Sample Set Limited',"
    " snapshot: 's1', sha256: '00'}, {card_key: 'k2', card_names: ['Other'], quote: 'q',"
    " author: 'Someone else', url: 'https://reviews.example/set', published: '2026-01-03',"
    " context: 'Sample Set Limited', snapshot: 's2', sha256: '00'}]);</script>"
    "<script src=\"assets/tavo-card-face-data.js\"></script>"
    "<script src=\"assets/tavo-card-faces.js\"></script>"
    "<script src=\"assets/tavo-card-ui.js\"></script>";

TEST_F(CardPresentation, card_ui_formats_powers_rates_and_details) {
    add_file("/card.html", page(k_card_ui_scripts));
    // A second window shares the web process: the same presentation without the symbols script.
    add_file("/plain.html", page("<script src=\"assets/tavo-card-quotes.js\"></script>"
                                 "<script src=\"assets/tavo-card-ui.js\"></script>"));
    ASSERT_TRUE(open("main", "card.html"));
    ASSERT_TRUE(open("plain", "plain.html"));

    json text = js(R"(const U = TavoCardUI;
        return { value: [37.25, 37.75, 37.35, 40, 42.0, 1, 55, 0.5, 56, NaN, '40', null].map(U.valueText),
                 draft: [37.25, 41.5, 12, -0.04].map((score) =>
                   U.powerText({ consensus_power: 30, score }, { powerMode: 'draft' })),
                 consensusOnly: U.powerText({ score: 44 }, { powerMode: 'draft' }),
                 fit: [1.5, -0.3, 0, 'x'].map((fit_delta) => U.draftFitText({ consensus_power: 30, fit_delta })),
                 fitUnrated: U.draftFitText({ fit_delta: 2 }),
                 gih: [0.573, 1, 0, 1.2, -0.1].map((gih_wr) => U.gihBadge({ gih_wr })),
                 esc: [U.esc(null), U.esc(undefined), U.esc(`&<>"'`), U.esc(0)] };)");
    EXPECT_EQ(text["value"], json::array({"37.2", "37.8", "37.4", "40", "42", "1", "55", "—", "—",
                                          "—", "—", "—"}));
    EXPECT_EQ(text["draft"], json::array({"37.3", "41.5", "12", "0"}));
    EXPECT_EQ(text["consensusOnly"], "—");
    EXPECT_EQ(text["fit"], json::array({"+1.5", "-0.3", "0.0", nullptr}));
    EXPECT_TRUE(text["fitUnrated"].is_null());
    EXPECT_EQ(text["gih"][0],
              "<span class=\"gih-badge\" data-tavo-gih aria-label=\"Observed GIH 57.3%\">57.3%</span>");
    EXPECT_EQ(text["gih"][1], "<span class=\"gih-badge\" data-tavo-gih aria-label=\"Observed GIH 100.0%\">100.0%</span>");
    EXPECT_EQ(text["gih"][3], "");
    EXPECT_EQ(text["gih"][4], "");
    EXPECT_EQ(text["esc"], json::array({"", "", "&amp;&lt;&gt;&quot;&#39;", "0"}));

    // Badges: heat, icon, label, text, in both modes.
    json badges = js(R"(const b = (card, options) => { const m = mount(TavoCardUI.powerBadge(card, options));
          const el = document.querySelector('#stage > div:last-child .power-badge');
          return [m.first.startsWith('<span class="power-badge" data-heat='), el.dataset.heat, m.images.length,
                  el.getAttribute('aria-label'), el.textContent]; };
        return [b({ consensus_power: 30 }, { powerMode: 'draft' }),
                b({ score: 44 }, { powerMode: 'draft' }),
                b({ consensus_power: 30, score: 61.2 }, { powerMode: 'draft' }),
                b({ consensus_power: 30, score: -4 }, { powerMode: 'draft' }),
                b({ consensus_power: 61.2 }, {}),
                b({ consensus_power: 50 }, { powerMode: 'other' }),
                b({ consensus_power: 19.9 }, {}),
                b({}, {})];)");
    EXPECT_EQ(badges, json::parse(R"([
        [true, "unrated", 0, "Calculated Tavo Power unavailable", "—"],
        [true, "unrated", 0, "Tavo Power unrated", "—"],
        [true, "blazing", 1, "Tavo Power 61.2", "61.2"],
        [true, "cold", 1, "Tavo Power -4", "-4"],
        [true, "unrated", 0, "Tavo Power unrated", "—"],
        [true, "blazing", 1, "Tavo Power 50", "50"],
        [true, "cold", 1, "Tavo Power 19.9", "19.9"],
        [true, "unrated", 0, "Tavo Power unrated", "—"]])"));
    EXPECT_EQ(js("return mount(TavoCardUI.powerBadgeValue(40, { assetBase: '/x' })).images;"),
              json::array({"/x/tavo-mark.svg"}));
    EXPECT_EQ(js("return mount(TavoCardUI.badges({ consensus_power: 40, gih_wr: 0.5 })).images;"),
              json::array({"/assets/tavo-mark.svg"}));

    // Image addresses: only https on the card-image host, without credentials or another port.
    json images = js(R"(const faces = (imageUrl) =>
          mount(TavoCardUI.detailMarkup({ name: 'Card' }, { imageUrl })).images;
        return ['http://cards.scryfall.io/normal/front/a/b/c.jpg', 'https://example.com/large/c.jpg',
                'https://user:pass@cards.scryfall.io/large/c.jpg', 'https://cards.scryfall.io:8443/large/c.jpg',
                'https://cards.scryfall.io:443/normal/front/a/b/c.jpg', 'https://cards.scryfall.io/small/x/normal/c.jpg',
                '/large/c.jpg', '  '].map(faces);)");
    EXPECT_EQ(images, json::parse(R"([[], [], [], [],
        ["https://cards.scryfall.io:443/large/front/a/b/c.jpg"], ["https://cards.scryfall.io/large/x/large/c.jpg"],
        [], []])"));
    json faces = js(R"(const a = 'https://cards.scryfall.io/large/front/a/b/a.jpg';
        const b = 'https://cards.scryfall.io/large/back/a/b/a.jpg';
        const attr = (card, options) => { mount(TavoCardUI.detailMarkup(card, options));
          const c = document.querySelector('#stage > div:last-child [data-card-faces]');
          return c ? JSON.parse(c.dataset.cardFaces) : null; };
        return [attr({ image_faces: [a, b, a] }, { imageUrl: 'https://cards.scryfall.io/normal/z.jpg' }),
                attr({ image_faces: [a] }, {}),
                attr({ faces: [b, 'http://x/y.jpg'] }, { imageUrl: a }),
                attr({ image_faces: [a], faces: [b] }, { imageFaces: [b, a] }),
                document.querySelector('[data-card-flip]').hidden];)");
    EXPECT_EQ(faces, json::parse(R"([
        ["https://cards.scryfall.io/large/front/a/b/a.jpg", "https://cards.scryfall.io/large/back/a/b/a.jpg"],
        null,
        ["https://cards.scryfall.io/large/front/a/b/a.jpg", "https://cards.scryfall.io/large/back/a/b/a.jpg"],
        ["https://cards.scryfall.io/large/back/a/b/a.jpg", "https://cards.scryfall.io/large/front/a/b/a.jpg"],
        true])"));

    // The detail panel's sections.
    json detail = js(R"(const sections = (card, options) => { mount(TavoCardUI.detailMarkup(card, options));
          const d = document.querySelector('#stage > div:last-child .tavo-card-detail');
          return [...d.querySelectorAll('.dialog-evidence > *')].map((e) => e.textContent); };
        return [
          sections({}, {}),
          sections({ consensus_power: 42, gih_wr: 0.61, gih_sample_size: 12345, gih_source: '17Lands',
                     gih_format: 'PremierDraft', gih_period: 'Repository archive; 2026', gih_proxy: false,
                     source_scores: [{ source: 'Reviewer', url: 'https://reviews.example/set', native_grade: 'B+' },
                                     { source_id: 'lsv', score: 3.5 }, {}],
                     card_key: 'k1', score: 7.25,
                     reasons: ['3 consensus 3.5/5', 'Fills the curve', '2 CONSENSUS 4/5 extra'] }, {}),
          sections({ consensus_power: 41.5, base_score: 42, fit_delta: -0.5, score: 41.5,
                     consensus_sources: ['A', 'A', ' ', 'B'] }, { powerMode: 'draft' }),
          sections({ consensus_power: 42, base_score: 42, fit_delta: 0 }, { powerMode: 'draft' }),
          sections({ name: 'Quoted Card', source_scores: [{ source: 'Reviewer', url: 'https://reviews.example/set' }],
                     gih_wr: 0.5 }, {}),
        ];)");
    EXPECT_EQ(detail[0], json::parse(R"(["—", "No external source grades available for this card."])"));
    EXPECT_EQ(detail[1], json::parse(R"([
        "4261.0%",
        "Reviewer notesA fine two-drop that carries the early game.Reviewer · Sample Set Limited · 2026-01-02",
        "Source gradesReviewerB+lsvNormalized 3.5/5SourceGrade unavailable",
        "Observed GIH12,345 samples · 17Lands · PremierDraft · direct observation",
        "Current poolFit 7.3Contextual pick score, separate from card Power.",
        "Draft contextFills the curve2 CONSENSUS 4/5 extra"])"));
    EXPECT_EQ(detail[2], json::parse(R"([
        "41.5",
        "Source gradesAGrade unavailableBGrade unavailable",
        "Current poolBase Power 42 · Consensus Power 41.5 · Fit -0.5Calculated Power 41.5."])"));
    EXPECT_EQ(detail[3], json::parse(R"([
        "—",
        "No external source grades available for this card.",
        "Current poolBase Power 42 · Fit 0.0Calculated Power unavailable."])"));
    EXPECT_EQ(detail[4][1],
              "Reviewer notesA fine two-drop that carries the early game.Reviewer · Sample Set Limited · 2026-01-02");
    json fit_tone = js(R"(return [-0.5, 0, 2].map((fit_delta) => TavoCardUI.draftPowerBreakdown(
        { consensus_power: 40, base_score: 40, fit_delta }));)");
    EXPECT_EQ(fit_tone, json::parse(R"([
        "<p class=\"tavo-fit\">Base Power <b>40</b> · Fit <b class=\"negative\">-0.5</b></p>",
        "<p class=\"tavo-fit\">Base Power <b>40</b> · Fit <b class=\"positive\">0.0</b></p>",
        "<p class=\"tavo-fit\">Base Power <b>40</b> · Fit <b class=\"positive\">+2.0</b></p>"])"));
    EXPECT_EQ(js("return TavoCardUI.draftPowerBreakdown({ base_score: 40 });"), "");
    EXPECT_EQ(js("return mount(TavoCardUI.quoteMarkup({ name: 'Other', source_scores: [{ source: 'Reviewer',"
                 " url: 'https://reviews.example/set' }] })).text;"),
              "");
    json link = js(R"(mount(TavoCardUI.quoteMarkup({ card_key: 'k1', source_scores: [{ source: 'Reviewer', url: 'https://reviews.example/set' }] }));
        const a = document.querySelector('#stage > div:last-child a');
        return [a.href, a.target, a.rel];)");
    EXPECT_EQ(link, json::parse(R"(["https://reviews.example/set/", "_blank", "noopener noreferrer nofollow"])"));

    // Mana costs through the symbols script, and the empty cost.
    json costs = js(R"(return [mount(TavoCardUI.manaCostMarkup('{2}{W}')).images.length,
        TavoCardUI.manaCostMarkup(' '), TavoCardUI.manaCostMarkup(undefined, { emptyLabel: 'None' })];)");
    EXPECT_EQ(costs, json::parse(R"([2, "<span class=\"card-metadata-note\">No printed cost supplied</span>",
        "<span class=\"card-metadata-note\">None</span>"])"));
    EXPECT_EQ(js("return Object.isFrozen(TavoCardUI) && Object.keys(TavoCardUI).length;"), 15);

    // Hostile text in every field of every markup function creates no element of its own.
    json hostile = js(std::string("const h = ") + js_string_literal(k_hostile) + R"(;
        const q = '"><img src=x onerror=alert(1)>';
        const U = TavoCardUI;
        const card = { name: h, card_key: h, consensus_power: 40, score: 41, base_score: 39, fit_delta: 1,
          gih_wr: 0.5, gih_sample_size: 3, gih_source: h, gih_format: q, gih_period: h, gih_proxy: true,
          source_scores: [{ source: h, source_id: q, url: 'https://x.example/' + q, native_grade: h },
                          { source_id: h, score: 2 }],
          consensus_sources: [h, q], reasons: [h, q],
          image_faces: ['https://cards.scryfall.io/large/' + q + '.jpg', 'https://cards.scryfall.io/large/b.jpg'] };
        const quoted = { name: 'Quoted Card', source_scores: [{ source: 'Reviewer', url: 'https://reviews.example/set' }] };
        const results = [U.esc(h), U.manaCostMarkup(h), U.manaCostMarkup('', { emptyLabel: h }),
          U.manaCostMarkup('{W}', { className: q }), U.powerBadgeValue(40, { assetBase: q }, h),
          U.powerBadgeValue(h, {}, h), U.powerBadge(card, { powerMode: 'draft', assetBase: q }), U.quoteMarkup(card),
          U.quoteMarkup(quoted), U.gihBadge(card), U.badges(card, { assetBase: q }), U.detailMarkup(card, {}),
          U.detailMarkup(card, { powerMode: 'draft', imageUrl: 'https://cards.scryfall.io/normal/' + h }),
          U.draftPowerBreakdown(card)].map((markup) => mount(markup));
        return { hostile: results.map((r) => r.hostile), named: results[11].text.includes(h) };)");
    EXPECT_EQ(hostile["hostile"], json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hostile["named"], true);
    ASSERT_TRUE(run_js("main", "await new Promise((r) => requestAnimationFrame(r));"));
    EXPECT_EQ(js("return alerts;"), 0);

    // Without the symbols script a cost is escaped text, and the shipped quotation list is empty.
    json plain = js(std::string("const h = ") + js_string_literal(k_hostile) + R"(;
        return [typeof TavoManaSymbols, TavoCardUI.manaCostMarkup(' {2}{W} '),
                mount(TavoCardUI.manaCostMarkup(h)).hostile, mount(TavoCardUI.manaCostMarkup(h)).text === h,
                TavoCardUI.quoteMarkup({ name: 'x' }), Object.isFrozen(TavoCardQuotes) && TavoCardQuotes.length];)",
                    "plain");
    EXPECT_EQ(plain, json::parse(R"(["undefined",
        "<span class=\"mana-cost mana--text\" aria-label=\"Mana cost {2}{W}\">{2}{W}</span>", 0, true, "", 0])"));
}

// The harness itself: a sample page that polls the fake backend on the fake clock, renders a card
// from the snapshot and tries to reach the network.
const char* const k_sample_page = R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="assets/tavo-card-ui.css"><link rel="stylesheet" href="assets/tavo-mana-symbols.css">
<style>html, body { margin: 0; background: #0d131c; color: #f4f0e7; font: 13px sans-serif; }
.row { display: flex; align-items: center; gap: 10px; padding: 10px 14px; }</style>
<script src="assets/tavo-mana-symbols.js"></script><script src="assets/tavo-card-quotes.js"></script>
<script src="assets/tavo-card-face-data.js"></script><script src="assets/tavo-card-faces.js"></script>
<script src="assets/tavo-card-ui.js"></script></head>
<body><div class="row" id="head"></div><div class="row" id="detail"></div><script>
const T = window.__TAVO__;
window.snapshots = 0;
async function poll() {
  const snapshot = await T.core.invoke('get_snapshot').catch(() => null);
  if (!snapshot) return;
  window.snapshots += 1;
  const card = snapshot.card;
  document.getElementById('head').innerHTML = '<b>' + TavoCardUI.esc(card.name) + '</b>' +
    TavoCardUI.manaCostMarkup(card.mana_cost, { size: 20 }) + '<span class="tavo-rating-badges">' +
    TavoCardUI.badges(card, { powerMode: 'draft' }) + '</span>';
  document.getElementById('detail').innerHTML = TavoCardUI.detailMarkup(card, { powerMode: 'draft' });
}
poll();
setInterval(poll, 750);
window.probeNetwork = async (loopback) => {
  const img = new Image();
  const image = new Promise((resolve) => { img.onload = () => resolve('loaded'); img.onerror = () => resolve('refused'); });
  img.src = 'https://cards.scryfall.io/large/front/1/2/12345678-aaaa-bbbb-cccc-1234567890ab.jpg';
  document.body.append(img);
  const fetched = await fetch(loopback).then(() => 'loaded', () => 'refused');
  return { image: await image, fetched };
};
</script></body></html>)";

TEST_F(CardPresentation, sample_page_polls_on_the_fake_clock_and_reaches_no_network) {
    add_file("/sample.html", k_sample_page);
    json card = {{"name", "Sample Drake <img src=x onerror=alert(1)>"},
                 {"mana_cost", "{3}{U}{U/R} // {X}{R}"},
                 {"consensus_power", 41.5},
                 {"base_score", 40},
                 {"score", 43.25},
                 {"fit_delta", 3.25},
                 {"gih_wr", 0.583},
                 {"gih_sample_size", 12034},
                 {"gih_source", "17Lands"},
                 {"gih_format", "PremierDraft"},
                 {"gih_proxy", false},
                 {"source_scores", json::array({{{"source", "Sample Reviews"}, {"native_grade", "B+"}},
                                                {{"source_id", "grader"}, {"score", 3.5}}})},
                 {"reasons", json::array({"Flies over the early blockers", "3 consensus 3.5/5"})},
                 {"image_faces", json::array({"https://cards.scryfall.io/large/front/1/2/a.jpg"})}};
    answer("get_snapshot", json{{"card", card}});
    ASSERT_TRUE(open("main", "sample.html", 560, 520));
    ASSERT_TRUE(wait_calls("get_snapshot", 1));
    ASSERT_TRUE(wait_js("main", "window.snapshots === 1"));
    EXPECT_EQ(call_count("get_snapshot"), 1u);
    EXPECT_EQ(calls("get_snapshot")[0].window, "main");

    ASSERT_TRUE(advance_clock("main", 749));
    ASSERT_TRUE(run_js("main", "return 0;"));
    EXPECT_EQ(call_count("get_snapshot"), 1u);
    ASSERT_TRUE(advance_clock("main", 1));
    ASSERT_TRUE(wait_calls("get_snapshot", 2));
    ASSERT_TRUE(wait_js("main", "window.snapshots === 2"));
    EXPECT_EQ(call_count("get_snapshot"), 2u);
    EXPECT_EQ(run_js("main", "return [Date.now() === Date.UTC(2026, 0, 15, 12, 0, 0, 750), __tavoTestClock.pending()];")
                  .value_or(json()),
              json::array({true, 1}));

    auto probe = run_js("main", "return await probeNetwork(" +
                                    js_string_literal(loopback_url("/probe")) + ");");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(*probe, (json{{"image", "refused"}, {"fetched", "refused"}}));

    // The page as drawn: every mana image decoded, the hostile name shown as text.
    auto drawn = run_js("main", R"(const images = [...document.querySelectorAll('.mana img')];
        await Promise.all(images.map((i) => i.decode().catch(() => {})));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { mana: images.length, decoded: images.filter((i) => i.naturalWidth === 128).length,
                 icons: [...document.querySelectorAll('.power-icon')].filter((i) => i.complete && i.naturalWidth).length,
                 name: document.querySelector('#head b').textContent, hostile: document.querySelectorAll('[onerror]').length };)");
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ((*drawn)["mana"], 5);
    EXPECT_EQ((*drawn)["decoded"], 5);
    EXPECT_EQ((*drawn)["icons"], 2);
    EXPECT_EQ((*drawn)["name"], "Sample Drake <img src=x onerror=alert(1)>");
    EXPECT_EQ((*drawn)["hostile"], 0);
    auto png = screenshot_png("main");
    ASSERT_TRUE(png) << png.error();
    auto written = tavo_base::write_atomic(
        std::string(TAVO_SHELL_TEST_OUTPUT) + "/card-presentation-screenshot.png", *png);
    EXPECT_TRUE(written) << written.error();
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell
