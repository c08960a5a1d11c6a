// SPDX-License-Identifier: MIT
// Ranked cards of the built-in LCI catalog, as the draft ranking hands them to the pages, drawn
// by the shared card presentation in the real engine: the source link, its own grade, reviewer
// notes matched by the card key and both faces of a two-faced card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/engine/live_catalog.hpp"
#include "app/shell/page_test_harness.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/ranking/rank_pack.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Ranks three real cards from the bundled catalog, serializes them as the backend would, and reads
// back what the page's detail panels show. The test finds arena ids by name, feeds the pack
// through the consensus inputs and the full ranking, attaches the face addresses, then plants one
// hostile grade and two quotations in the JSON. The page script asks for that JSON as it loads and
// leaves a promise in window.drawn, so the answer and the page file have to be registered before
// the page is opened.
const char* const k_faces[] = {
    "https://cards.scryfall.io/large/front/6/1/61ed4b8c-7ee5-4e87-8c5c-1b8a3c2a0c1e.jpg",
    "https://cards.scryfall.io/large/back/6/1/61ed4b8c-7ee5-4e87-8c5c-1b8a3c2a0c1e.jpg"};

// The page takes the ranked cards from the backend and draws each card's detail panel; a quote
// registry of one entry stands in for the shipped empty one.
const char* const k_page = R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="assets/tavo-card-ui.css">
<script>window.TavoCardQuotes = [];</script>
<script src="assets/tavo-card-ui.js"></script></head><body><div id="cards"></div><script>
window.drawn = (async () => {
  const view = await window.__TAVO__.core.invoke('get_draft_cards');
  window.TavoCardQuotes = view.quotes;
  const box = document.getElementById('cards');
  box.innerHTML = view.cards.map((card) => '<article data-id="' + TavoCardUI.esc(card.arena_id) +
    '">' + TavoCardUI.detailMarkup(card, { powerMode: 'draft' }) + '</article>').join('');
  return [...box.querySelectorAll('article')].map((article) => {
    const link = article.querySelector('.tavo-source-grades a');
    const row = article.querySelector('.tavo-source-grades li');
    const faces = article.querySelector('[data-card-faces]');
    return {
      id: Number(article.dataset.id),
      label: row ? row.querySelector('span').textContent : null,
      href: link ? link.getAttribute('href') : null,
      grade: row ? row.querySelector('b').textContent : null,
      quote: (article.querySelector('.tavo-review-quotes blockquote p') || {}).textContent || null,
      faces: faces ? JSON.parse(faces.getAttribute('data-card-faces')) : [],
      hostile: article.querySelectorAll('[onerror]').length,
    };
  });
})();
</script></body></html>)";

class DraftCardDetail : public PageTest {};

TEST_F(DraftCardDetail, ranked_cards_show_source_grade_quote_and_faces) {
    auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
    ASSERT_TRUE(snapshot) << snapshot.error();
    // Three measured cards of the set: the two-faced one gets face images from the card store.
    const auto id_of = [&](const std::string& name) {
        // A two-faced name has the form "Front // Back", so only the part before " // " is
        // compared; for a single-faced name find gives npos and substr keeps the whole string. The
        // id must also be in the catalog's power table, so a rated card without that entry is
        // passed over.
        for (const auto& [id, rating] : snapshot->ratings) {
            const std::string front = rating.name.substr(0, rating.name.find(" // "));
            if (front == name && snapshot->catalog.power.contains(id)) return id;
        }
        // A lambda that returns a value cannot use ASSERT, so a missing name is recorded as a
        // failure and id 0 is returned; the test itself runs on.
        ADD_FAILURE() << name;
        return std::uint32_t{0};
    };
    const std::uint32_t kellan = id_of("Kellan, Daring Traveler");
    const std::uint32_t ojer = id_of("Ojer Taq, Deepest Foundation");
    const std::uint32_t abrade = id_of("Abrade");
    const std::vector<std::uint32_t> pack = {abrade, kellan, ojer};

    const auto [supplemental, evidence] = tavo_overlay_lib::native_consensus_inputs(
        snapshot->catalog, snapshot->ratings, {}, pack);
    const tavo_draft::SourceDetailMap details =
        tavo_draft::sim::source_details(snapshot->catalog.raw_evidence);
    const tavo_draft::strategy::CardAttrMap attrs;
    // The options only point at the details map, so details has to stay alive through the ranking
    // call; evidence comes from the same call that produced supplemental.
    const tavo_draft::RankOptions options{.evidence = evidence,
                                          .set = "LCI",
                                          .attributes = attrs,
                                          .color_history = {},
                                          .source_details = &details};
    std::vector<tavo_draft::Suggestion> cards =
        tavo_draft::rank_pack_full(pack, {}, snapshot->ratings, supplemental, options);
    tavo_overlay_lib::attach_card_identity(cards, {{ojer, {k_faces[0], k_faces[1]}}});
    ASSERT_EQ(cards.size(), 3u);
    const auto card = [&](std::uint32_t id) -> const tavo_draft::Suggestion& {
        return *std::find_if(cards.begin(), cards.end(),
                             [&](const auto& c) { return c.arena_id == id; });
    };
    ASSERT_FALSE(card(kellan).card_key.empty());
    ASSERT_EQ(card(kellan).source_scores.size(), 1u);
    const tavo_draft::SourceScore& kellan_source = card(kellan).source_scores.front();

    // A hostile text where the page writes the grade and a reviewer's quotation.
    json ranked = tavo_draft::to_json(cards);
    // Only the serialized copy is altered, so card() still reads the ranked values. The text
    // replaces the grade of Abrade, leaving Kellan's real grade for the rate check.
    for (json& entry : ranked) {
        if (entry["arena_id"] == abrade) {
            entry["source_scores"][0]["native_grade"] = "<img src=x onerror=alert(1)>";
        }
    }
    // The first quotation repeats Kellan's card key together with the source and url of that
    // card's own score. The second has the correct key for Ojer Taq but a foreign author and url,
    // so it shows that a matching key is not enough by itself.
    const json quotes = json::array(
        {{{"card_key", card(kellan).card_key},
          {"author", kellan_source.source},
          {"url", kellan_source.url},
          {"quote", "Takes over a game <img src=x onerror=alert(2)>"},
          {"context", "set review"},
          {"published", "2023-11-14"}},
         // Not backed by the card's own sources: never shown.
         {{"card_key", card(ojer).card_key},
          {"author", "Someone Else"},
          {"url", "https://example.org/review"},
          {"quote", "Unbacked"},
          {"context", "x"},
          {"published", "2023-11-14"}}});
    answer("get_draft_cards", json{{"cards", ranked}, {"quotes", quotes}});
    add_file("/draft-cards.html", k_page);
    ASSERT_TRUE(open("main", "draft-cards.html", 640, 800));
    auto drawn = run_js("main", "return await window.drawn;");
    ASSERT_TRUE(drawn) << drawn.error();
    ASSERT_EQ(drawn->size(), 3u);

    std::map<std::uint32_t, json> by_id;
    // The cards are indexed by id, so the checks do not depend on which of them ranks first.
    for (const json& entry : *drawn) by_id[entry["id"].get<std::uint32_t>()] = entry;
    char rate[32];
    // The expected grade is built from the measured rate, a fraction: 0.585 would give "58.5% GIH
    // WR". The %% prints one percent sign.
    std::snprintf(rate, sizeof rate, "%.1f%% GIH WR", *card(kellan).gih_wr * 100);
    EXPECT_EQ(by_id[kellan]["label"], "17Lands GIH WR LCI PremierDraft");
    EXPECT_EQ(by_id[kellan]["href"], "https://www.17lands.com/public_datasets");
    EXPECT_EQ(by_id[kellan]["grade"], rate);
    EXPECT_EQ(by_id[kellan]["quote"], "Takes over a game <img src=x onerror=alert(2)>");
    EXPECT_EQ(by_id[ojer]["faces"], json::array({k_faces[0], k_faces[1]}));
    EXPECT_TRUE(by_id[ojer]["quote"].is_null());
    EXPECT_EQ(by_id[abrade]["grade"], "<img src=x onerror=alert(1)>");
    for (const auto& [id, entry] : by_id) EXPECT_EQ(entry["hostile"], 0) << id;
    // Drawing the panels must not open a connection, although the Ojer Taq card carries two remote
    // image addresses.
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell
