// SPDX-License-Identifier: MIT
// The card-face viewer (TavoCardFaces) with the built-in face table, and the empty quotation
// list, in the real engine.
#include <gtest/gtest.h>

#include "app/shell/page_test_harness.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

class CardFaces : public PageTest {
  protected:
    json js(const std::string& body) {
        auto r = run_js("faces", body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(json());
    }
};

constexpr const char* k_page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<div id="scope"></div>
<script src="assets/tavo-card-quotes.js"></script>
<script src="assets/tavo-card-face-data.js"></script>
<script src="assets/tavo-card-faces.js"></script>
</body></html>)";

TEST_F(CardFaces, table_entries_url_rule_and_flipping) {
    add_file("/faces.html", k_page);
    ASSERT_TRUE(open("faces", "faces.html", 400, 400));

    // The table: 35 frozen entries, each two faces of the accepted form and two names.
    json table = js(R"(const t = window.TavoCardFaceData; const keys = Object.keys(t);
        const form = /^https:\/\/cards\.scryfall\.io\/large\/(front|back)\/([0-9a-f])\/([0-9a-f])\/([0-9a-f-]{36})\.jpg\?(\d+)$/;
        const bad = keys.filter((k) => { const e = t[k]; if (!Object.isFrozen(e) || e.faces.length !== 2 || e.names.length !== 2) return true;
          const m = e.faces.map((f) => form.exec(f)); return !m[0] || !m[1] || m[0][1] !== 'front' || m[1][1] !== 'back' ||
            m.some((x) => x[4] !== k || x[2] !== k[0] || x[3] !== k[1]) || m[0][5] !== m[1][5]; });
        return [keys.length, Object.isFrozen(t), bad, Object.isFrozen(window.TavoCardQuotes), window.TavoCardQuotes.length];)");
    EXPECT_EQ(table, json::parse(R"([35,true,[],true,0])"));

    // The URL rule.
    EXPECT_EQ(js(R"(const F = window.TavoCardFaces; return [
        'https://cards.scryfall.io/large/front/a/b/x.jpg', 'https://cards.scryfall.io:443/large/x.jpg',
        'https://c.example/large/x.jpg', 'https://u:p@cards.scryfall.io/x.jpg', 'https://cards.scryfall.io:8443/x.jpg',
        'http://cards.scryfall.io/x.jpg', '  ', null].map(F.isValidFaceUrl);)"),
              json::parse("[true,true,false,false,false,false,false,false]"));

    // One face of a table entry shows both faces and takes the entry's names; the back's button
    // turns to the front again.
    json flipped = js(R"(const t = window.TavoCardFaceData; const key = Object.keys(t)[0]; const e = t[key];
        const scope = document.getElementById('scope');
        scope.innerHTML = '<div data-card-faces=\'' + JSON.stringify([e.faces[0]]) + '\' data-card-name="x">' +
          '<img data-card-face-image src=""><button data-card-flip hidden>Show back face</button></div>';
        await new Promise((r) => requestAnimationFrame(r));
        const c = scope.firstElementChild; const b = c.querySelector('button'); const i = c.querySelector('img');
        const state = () => [c.dataset.cardFaceState, i.getAttribute('src') === e.faces[c.dataset.cardFaceIndex | 0],
          i.alt, b.textContent, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')];
        const out = { ready: c.dataset.tavoFacesReady, hidden: b.hidden, name: c.dataset.cardName,
                      names: e.names, front: state() };
        b.click(); out.back = state(); b.click(); out.again = state();
        // Wiring twice leaves one handler: one click moves one face.
        window.TavoCardFaces.setup(c); window.TavoCardFaces.setup(c); b.click(); out.twice = c.dataset.cardFaceState;
        return out;)");
    const std::string names = flipped["names"][0].get<std::string>() + " // " + flipped["names"][1].get<std::string>();
    EXPECT_EQ(flipped["ready"], "true");
    EXPECT_EQ(flipped["hidden"], false);
    EXPECT_EQ(flipped["name"], names);
    const std::string front = flipped["names"][0];
    const std::string back = flipped["names"][1];
    EXPECT_EQ(flipped["front"], json::array({"front", true, names + " \u2014 front face: " + front, "Show back face",
                                             "Show back face of " + names + " (" + back + ")", "false"}));
    EXPECT_EQ(flipped["back"], json::array({"back", true, names + " \u2014 back face: " + back, "Show front face",
                                            "Show front face of " + names + " (" + front + ")", "true"}));
    EXPECT_EQ(flipped["again"][0], "front");
    EXPECT_EQ(flipped["again"][3], "Show back face");
    EXPECT_EQ(flipped["twice"], "back");

    // The same outside URL twice is one face: no button. A name without " // " labels the back
    // "face 2". A malformed list counts as none.
    json others = js(R"(const scope = document.getElementById('scope');
        const u = 'https://cards.scryfall.io/large/front/0/0/00000000-0000-4000-8000-000000000000.jpg';
        const v = 'https://cards.scryfall.io/large/back/0/0/00000000-0000-4000-8000-000000000000.jpg';
        const box = (faces, name) => '<div data-card-faces=\'' + faces + '\' data-card-name="' + name + '">' +
          '<img data-card-face-image src=""><button data-card-flip>Show back face</button></div>';
        scope.innerHTML = box(JSON.stringify([u, u]), 'Solo') + box(JSON.stringify([u, v]), 'Single Name') + box('[', 'Bad');
        await new Promise((r) => requestAnimationFrame(r));
        const [one, two, bad] = scope.children;
        two.querySelector('button').click();
        return [one.querySelector('button').hidden, two.querySelector('img').alt, bad.querySelector('button').hidden,
                window.TavoCardFaces.faceNames('  A  //  B // '), window.TavoCardFaces.faceNames('')];)");
    EXPECT_EQ(others, json::parse(R"([true,"Single Name — back face: face 2",true,["A","B"],["card"]])"));
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell
