/*
 * Exercises the binding of browser cards to game cards, from name folding up to a finished
 * snapshot read back by the catalog parsers. The first tests feed hand-written values to single
 * helpers. The BindTest cases share one browser snapshot and one list of game cards, built afresh
 * for each test, so a test may add a printing without touching the others. Failure tests compare
 * whole error texts, so a change of wording or of the order of checks shows up here. The last test
 * takes the same path through a real database file.
 */
#include "draft/service/arena_binding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/testing.hpp"
#include "cards/card_testing.hpp"
#include "draft/catalog/metadata.hpp"
#include "draft/catalog/power.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_draft::arena_catalog {
namespace {

using catalog::Snapshot;
using nlohmann::json;
using remote_catalog::testing::browser_snapshot;
using remote_catalog::testing::BrowserCard;
using remote_catalog::testing::game_card;
using tavo_cards::Card;

TEST(CanonicalFrontName, FoldsFacesQuotesSpacesMarkupAndEllipses) {
    struct Case {
        std::string a;
        std::string b;
    };
    // Both sides of a pair go through canonical_front_name, so these cases only show that two
    // spellings share one key. The literal comparisons after the loop pin what the key looks like.
    const std::vector<Case> same = {
        {"Front // Back", "Front"},
        {"Don\u2019t  Stop \u201CNow\u201D\u2026", "Don't Stop \"Now\"..."},
        {"\u2018Tis the <i>Season</i>", "'Tis the Season"},
        {"<nobr>Wait</nobr> . . . What", "Wait... What"},
        {" \tSpaced\u00A0out \n", "Spaced out"},
    };
    for (const Case& c : same) {
        EXPECT_EQ(canonical_front_name(c.a), canonical_front_name(c.b)) << c.a;
    }
    // The space before the ellipsis survives: only the spaced form " . . ." loses its leading
    // space, while the single character simply turns into three dots.
    EXPECT_EQ(canonical_front_name("Don\u2019t  Stop \u2026 // Back"), "Don't Stop ...");
    EXPECT_NE(canonical_front_name("front"), canonical_front_name("Front"));
    // Markup is removed once, in its order: what a removal leaves behind stays.
    EXPECT_EQ(canonical_front_name("<i<i>>x"), "<i>x");
    // The inner "<i>" goes first and leaves "</i>x", whose closing tag a later removal then takes.
    // The opening tag therefore has to be removed before the closing one.
    EXPECT_EQ(canonical_front_name("</<i>i>x"), "x");
}

TEST(CanonicalFrontName, CharacterFoldingNeitherTrimsNorChangesCase) {
    EXPECT_EQ(fold_name_characters(" A\u2019b\u2026 "), " A'b... ");
    EXPECT_EQ(fold_name_characters("\u201Cx\u201D"), "\"x\"");
    // An accented letter and a dash lie outside the folded set, so their bytes must come through
    // unchanged.
    EXPECT_EQ(fold_name_characters("\u00E9\u2014"), "\u00E9\u2014");
}

TEST(SameColors, ComparesLettersAsMultisets) {
    EXPECT_EQ(color_letters("WU"), (std::vector<std::string>{"W", "U"}));
    EXPECT_TRUE(color_letters("").empty());
    EXPECT_TRUE(same_colors({"W", "U"}, "UW"));
    EXPECT_TRUE(same_colors({}, ""));
    EXPECT_FALSE(same_colors({"W", "U"}, "W"));
    // A set comparison would accept this pair; the repeated letter has to count.
    EXPECT_FALSE(same_colors({"W"}, "WW"));
    EXPECT_FALSE(same_colors({"w"}, "W"));
}

TEST(MetadataCards, ReadsManaCostsAndRefusesBadIdsAndCosts) {
    // A leading plus sign is accepted, so "+5" becomes 5. The second id is above 2147483647 and
    // would not fit a signed 32-bit integer. An empty cost is a valid value, unlike an absent one.
    TAVO_ASSERT_OK_AND_ASSIGN(
        const BrowserMetadataMap cards,
        metadata_cards(json{{"+5", {{"mana_cost", "{G}"}}}, {"3000000001", {{"mana_cost", ""}}}}));
    EXPECT_EQ(cards, (BrowserMetadataMap{{5, {"{G}"}}, {3000000001u, {""}}}));
    // 4294967296 is one more than the largest 32-bit unsigned value, so it must be refused and not
    // wrap round to 0.
    for (const std::string key : {"x1", "4294967296", "-1", ""}) {
        TAVO_EXPECT_ERROR_TEXT(metadata_cards(json{{key, {{"mana_cost", "{G}"}}}}),
                               "shared metadata card id is invalid");
    }
    // A missing cost, a null cost and a card that is not an object all end in the same error.
    for (const json& card : {json{{"type_line", "Land"}}, json{{"mana_cost", nullptr}}, json(7)}) {
        TAVO_EXPECT_ERROR_TEXT(metadata_cards(json{{"5", card}}),
                               "shared metadata mana_cost missing");
    }
}

TEST(RatingRows, IndexUsesMtgaIdThenCardIdAndSortPutsRowsWithoutIdFirst) {
    // The row with the text "13" has an "mtga_id", though an unusable one, so its "card_id" 97 is
    // not used instead. Together with the negative and the fractional id it drops out, which
    // leaves the keys 12 and 98.
    const json rows = json::array({{{"mtga_id", 12}, {"card_id", 99}, {"n", 1}},
                                   {{"card_id", 98}, {"n", 2}},
                                   {{"mtga_id", "13"}, {"card_id", 97}, {"n", 3}},
                                   {{"mtga_id", -4}},
                                   {{"mtga_id", 1.5}},
                                   {{"mtga_id", 12}, {"n", 4}}});
    const auto index = rating_index(rows);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at(12)->at("n"), 4);  // a later row replaces an earlier one
    EXPECT_EQ(index.at(98)->at("n"), 2);

    std::vector<json> sorted = {{{"mtga_id", 30}},
                                {{"card_id", 1}, {"k", "a"}},
                                {{"mtga_id", 10}},
                                {{"mtga_id", "5"}, {"k", "b"}}};
    // The rows marked "a" and "b" both lack a usable id, so they tie and must keep their input
    // order; the text "5" does not sort as the number 5.
    sort_rating_rows(sorted);
    EXPECT_EQ(json(sorted).dump(),
              R"([{"card_id":1,"k":"a"},{"k":"b","mtga_id":"5"},{"mtga_id":10},{"mtga_id":30}])");
}

// The three printings of one card and one other card.
class BindTest : public ::testing::Test {
  protected:
    // The typographic quote and ellipsis are deliberate: the game list spells the same name in
    // plain characters, so a match depends on folding. "UW" is likewise in another order than the
    // game's W, U.
    Snapshot m_browser = browser_snapshot({{3000000001u, "Don\u2019t Stop\u2026", "G"},
                                           {3000000002u, "Two Face", "UW", "{1}{W}{U}"}});
    // The ids are out of order, and the first two lie outside the accepted range. 70003 matches
    // only after its double space is collapsed, 70002 only by its front face. 70011 agrees with
    // 70010 in name and cost but not in colours.
    std::vector<Card> m_game = {
        game_card(0, "Don't Stop...", {"G"}),
        game_card(3000000000u, "Don't Stop...", {"G"}),
        game_card(70003, "Don't  Stop...", {"G"}),
        game_card(70001, "Don't Stop...", {"G"}),
        game_card(70002, "Don't Stop... // Back Side", {"G"}),
        game_card(70010, "Two Face // Other", {"W", "U"}, "{1}{W}{U}"),
        game_card(70011, "Two Face", {"W"}, "{1}{W}{U}"),
    };
};

TEST_F(BindTest, BindsEveryPrintingUnderItsGameIdAndRewritesBothPayloads) {
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot bound, bind_arena_cards(m_browser, m_game));
    EXPECT_EQ(bound.source, "arena-bound");
    EXPECT_EQ(bound.set, m_browser.set);
    for (const std::uint32_t id : {70001u, 70002u, 70003u}) {
        ASSERT_TRUE(bound.ratings.contains(id)) << id;
        EXPECT_EQ(bound.ratings.at(id).mtga_id, id);
        // The bound rating keeps the browser's spelling; the canonical name serves for matching
        // only.
        EXPECT_EQ(bound.ratings.at(id).name, "Don\u2019t Stop\u2026");
        EXPECT_EQ(bound.catalog.power.at(id), 30);
        EXPECT_EQ(bound.catalog.evidence.at(id), m_browser.catalog.evidence.at(3000000001u));
        EXPECT_EQ(bound.catalog.raw_evidence.at(id),
                  m_browser.catalog.raw_evidence.at(3000000001u));
        EXPECT_EQ(bound.attrs.at(id), m_browser.attrs.at(3000000001u));
    }
    // The rating's "UW" matches the game's W and U; the W-only printing is not that card.
    EXPECT_TRUE(bound.ratings.contains(70010));
    // 70001, 70002, 70003 and 70010 make four, so ids 0 and 3000000000 and the W-only 70011 were
    // left out.
    EXPECT_EQ(bound.ratings.size(), 4u);
    EXPECT_EQ(bound.catalog.set, "LCI");
    EXPECT_EQ(bound.catalog.format, "Limited");

    const std::string& revision = bound.catalog.catalog_revision;
    // The prefix takes 14 characters, the SHA-256 in hex 64, the dash 1 and the start of the new
    // power hash 16, which adds up to 95.
    ASSERT_EQ(revision.size(), 95u);
    EXPECT_TRUE(revision.starts_with("arena-bind-v1-"));
    EXPECT_TRUE(tavo_base::is_lower_hex(revision.substr(14, 64), 64));

    // The rewritten texts read back as the game-keyed variant of the same entry.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto power,
                              catalog::parse_power(bound.set, "native", bound.power_text));
    // Parsing the rewritten text must give the same ratings as the maps in the snapshot. Both are
    // produced separately by the binding, so a change to one of them has to be made in the other.
    EXPECT_EQ(power.ratings, bound.ratings);
    EXPECT_EQ(power.catalog.catalog_revision, revision);
    TAVO_ASSERT_OK_AND_ASSIGN(
        const auto attrs,
        catalog::parse_metadata(bound.set, "native", bound.metadata_text, power.ratings));
    EXPECT_EQ(attrs, bound.attrs);
    const json payload = tavo_base::json::parse(bound.power_text).value();
    // Rows follow the game id, not the order of the game list, where 70003 stands before 70001.
    // One browser row has become three, so the second browser card lands at index 3.
    EXPECT_EQ(payload["ratings"][0]["mtga_id"], 70001);
    EXPECT_EQ(payload["ratings"][3]["mtga_id"], 70010);
    EXPECT_EQ(payload.dump(), bound.power_text);  // compact, keys ascending
}

TEST_F(BindTest, RevisionRepeatsAndChangesWithAnotherReprint) {
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot first, bind_arena_cards(m_browser, m_game));
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot again, bind_arena_cards(m_browser, m_game));
    EXPECT_EQ(first.catalog.catalog_revision, again.catalog.catalog_revision);
    EXPECT_EQ(first.power_text, again.power_text);
    const BindingList pairs = {{3000000001u, 70001}, {3000000001u, 70002}};
    EXPECT_EQ(binding_revision(m_browser, pairs), binding_revision(m_browser, pairs));
    // This is the binding revision alone, 14 + 64 characters, without the dash and the 16
    // characters that the power payload's revision adds.
    EXPECT_EQ(binding_revision(m_browser, pairs).size(), 78u);

    m_game.push_back(game_card(70004, "Don't Stop...", {"G"}));
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot reprinted, bind_arena_cards(m_browser, m_game));
    // Only the first 78 characters are compared. The suffix follows the rewritten power text, so a
    // difference there would not prove that the added pair entered the binding hash.
    EXPECT_NE(reprinted.catalog.catalog_revision.substr(0, 78),
              first.catalog.catalog_revision.substr(0, 78));
    EXPECT_TRUE(reprinted.ratings.contains(70004));
}

TEST_F(BindTest, PrintingsWithDifferentTypeLinesAreAmbiguous) {
    // Name, colours and cost equal those of the other printings, and only the type line differs.
    // The binding must then fail instead of choosing one of them.
    m_game.push_back(
        game_card(70005, "Don't Stop...", {"G"}, "{1}{G}", "Creature \u2014 Elf Druid"));
    TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(m_browser, m_game),
                           "ambiguous canonical Arena name: Don't Stop...");
}

TEST(Bind, TwoBrowserCardsOfOnePrintingClaimOneGameIdTwice) {
    const Snapshot browser =
        browser_snapshot({{3000000001u, "Twin", "G"}, {3000000002u, "Twin", "G"}});
    // Both browser cards have the same key and match the single printing, so id 501 would receive
    // two sets of ratings. Neither is preferred; the whole binding fails.
    TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(browser, {game_card(501, "Twin", {"G"})}),
                           "Arena identity 501 was assigned twice");
}

TEST(Bind, OneGameIdNamedByTwoCanonicalNamesCollides) {
    // The same id twice in the game list, under two names.
    const Snapshot browser =
        browser_snapshot({{3000000001u, "Alpha", "G"}, {3000000002u, "Beta", "G"}});
    // Here the two claims on id 77 come from different canonical names, which is reported with
    // both names and not as a double assignment.
    TAVO_EXPECT_ERROR_TEXT(
        bind_arena_cards(browser, {game_card(77, "Alpha", {"G"}), game_card(77, "Beta", {"G"})}),
        "Arena identity 77 collides between Alpha and Beta");
}

TEST(Bind, UnmatchedCardsAreCountedWithFiveExamples) {
    std::vector<BrowserCard> cards;
    // Seven cards stay unmatched, two more than the message may list, so the total and the cut-off
    // after five examples are both visible.
    for (std::uint32_t i = 1; i <= 7; ++i) {
        cards.push_back({3000000000u + i, "Card " + std::to_string(i), "G"});
    }
    cards.push_back({3000000100u, "Found", "G"});
    const Snapshot browser = browser_snapshot(cards);
    // The candidate count is taken by name, before colours and cost are compared. "Card 1" has two
    // candidates, one failing on colour and one on cost, yet it still counts as missing. "Found"
    // matches and is not part of the seven.
    std::vector<Card> game = {game_card(9, "Found", {"G"}), game_card(10, "Card 1", {"U"}),
                              game_card(11, "Card 1", {"G"}, "{2}{G}")};
    TAVO_EXPECT_ERROR_TEXT(
        bind_arena_cards(browser, game),
        "missing Arena identities: 7 (examples: Card 1 (2 candidate(s), mana {1}{G}, colors G), "
        "Card 2 (0 candidate(s), mana {1}{G}, colors G), Card 3 (0 candidate(s), mana {1}{G}, "
        "colors G), Card 4 (0 candidate(s), mana {1}{G}, colors G), Card 5 (0 candidate(s), mana "
        "{1}{G}, colors G))");
    // Ids outside the game's range are never candidates.
    TAVO_EXPECT_ERROR_TEXT(
        bind_arena_cards(browser_snapshot({{3000000001u, "Edge", "G"}}),
                         {game_card(0, "Edge", {"G"}), game_card(3000000000u, "Edge", {"G"})}),
        "missing Arena identities: 1 (examples: Edge (0 candidate(s), mana "
        "{1}{G}, colors G))");
    // Nothing can be bound here in any case, but the metadata text is parsed first, so its error
    // is the one returned.
    TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(Snapshot{}, {}),
                           "invalid shared metadata: " + tavo_base::json::parse("").error());
}

TEST_F(BindTest, FailuresComeInStepOrder) {
    struct Case {
        const char* what;
        std::function<void(Snapshot&)> change;
        std::string error;
    };
    // Parsing, changing and writing the text back keeps it valid JSON, so a case breaks just the
    // one thing it names. Cases that need broken JSON assign the text directly.
    const auto edit = [](std::string& text, const std::function<void(json&)>& change) {
        json value = json::parse(text);
        change(value);
        text = value.dump();
    };
    const std::vector<Case> cases = {
        {"metadata without cards, power broken too",
         [&](Snapshot& s) {
             edit(s.metadata_text, [](json& m) { m.erase("cards"); });
             s.power_text = "{";
         },
         "shared metadata cards missing"},
        {"metadata card id",
         [&](Snapshot& s) {
             // The added card has no mana cost either; the expected error shows that the id is
             // checked before the cost.
             edit(s.metadata_text, [](json& m) { m["cards"]["x"] = json::object(); });
         },
         "shared metadata card id is invalid"},
        {"metadata of a rated card missing",
         [&](Snapshot& s) {
             // The error gives the rating's name, since the rated card is what the lookup starts
             // from.
             edit(s.metadata_text, [](json& m) { m["cards"].erase("3000000002"); });
         },
         "browser metadata missing for Two Face"},
        {"power text broken", [](Snapshot& s) { s.power_text = "[1,"; },
         "invalid shared power: " + tavo_base::json::parse("[1,").error()},
        {"power ratings not a list",
         [&](Snapshot& s) { edit(s.power_text, [](json& p) { p["ratings"] = json::object(); }); },
         "shared power ratings missing"},
        {"power cards missing",
         [&](Snapshot& s) { edit(s.power_text, [](json& p) { p.erase("cards"); }); },
         "shared power cards missing"},
        {"power rating row missing",
         [&](Snapshot& s) {
             // Only the payload row goes; the snapshot's ratings map still holds the card, so the
             // matching succeeds and the rewriting of the power text fails.
             edit(s.power_text, [](json& p) { p["ratings"].erase(p["ratings"].begin()); });
         },
         "shared power rating 3000000001 missing"},
        {"power card missing",
         [&](Snapshot& s) { edit(s.power_text, [](json& p) { p["cards"].erase("3000000002"); }); },
         "shared power card 3000000002 missing"},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy, so no change carries over into the next one.
        Snapshot changed = m_browser;
        c.change(changed);
        SCOPED_TRACE(c.what);
        TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(changed, m_game), c.error);
    }
    // With no game cards the message quotes the browser's own name and colour letters, unfolded
    // and unsorted.
    TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(m_browser, {}),
                           "missing Arena identities: 2 (examples: Don\u2019t Stop\u2026 (0 "
                           "candidate(s), mana {1}{G}, colors G), Two Face (0 candidate(s), mana "
                           "{1}{W}{U}, colors UW))");
    // Both payload texts are still complete, so this error shows that the cards to bind are taken
    // from the ratings map and not from the texts.
    Snapshot unrated = m_browser;
    unrated.ratings.clear();
    TAVO_EXPECT_ERROR_TEXT(bind_arena_cards(unrated, m_game),
                           "shared snapshot has no Arena identities");
}

TEST(RemapMetadata, KeepsOnlyBoundCardsAndMarksTheIdentity) {
    // One browser card bound to two game ids is copied under each of them. Card 6 has no pair and
    // disappears, while the unrelated member "z" is carried over.
    const BindingList pairs = {{5, 50}, {5, 51}};
    TAVO_ASSERT_OK_AND_ASSIGN(
        const std::string with_identity,
        remap_metadata_text(
            R"({"cards":{"5":{"mana_cost":"{G}"},"6":{}},"identity":{"kind":"browser"},"z":1})",
            pairs));
    EXPECT_EQ(
        with_identity,
        R"({"cards":{"50":{"mana_cost":"{G}"},"51":{"mana_cost":"{G}"}},"identity":{"kind":"arena"},"z":1})");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string without,
                              remap_metadata_text(R"({"cards":{"5":{}}})", pairs));
    // A payload without an identity does not gain one.
    EXPECT_EQ(without, R"({"cards":{"50":{},"51":{}}})");
    TAVO_EXPECT_ERROR_TEXT(remap_metadata_text(R"({"cards":{}})", pairs),
                           "shared metadata card 5 missing");
}

TEST(BindDatabase, BindsAgainstAGameCardDatabaseFile) {
    tavo_base::testing::TempDir dir;
    const auto path = dir / "Raw_CardDatabase_test.mtga";
    {
        // The enclosing block ends the writer's lifetime before the file is opened for binding.
        tavo_cards::testing::GameDb game(path);
        game.card(701, "o1oG", "5", 2, "Hopeful Sprout", "Creature", "Elf");
        game.card(702, "o1oG", "5", 2, "Hopeful Sprout", "Creature", "Elf");
        game.card(703, "o1oWoU", "1,2", 3, "Sky Pact // Other Half", "Sorcery", "");
        // It has the same name, cost and colours as 701 and 702, so its absence from the bound ids
        // comes from the token mark alone.
        game.card(704, "o1oG", "5", 2, "Hopeful Sprout", "Creature", "Elf", 1, 1);  // a token
    }
    const Snapshot browser = browser_snapshot(
        {{3000000001u, "Hopeful Sprout", "G"}, {3000000002u, "Sky Pact", "WU", "{1}{W}{U}"}});
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot bound, bind_arena_snapshot(browser, path));
    std::vector<std::uint32_t> ids;
    for (const auto& entry : bound.ratings) ids.push_back(entry.first);
    // Sorting makes the comparison independent of the iteration order of the ratings map.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{701, 702, 703}));
    EXPECT_EQ(bound.source, "arena-bound");

    const auto missing = bind_arena_snapshot(browser, dir / "absent.mtga");
    ASSERT_FALSE(missing.has_value());
    // Only the prefix is pinned, because the remainder describes the underlying read failure.
    EXPECT_TRUE(missing.error().starts_with("failed to read Arena catalog: ")) << missing.error();
}

}  // namespace
}  // namespace tavo_draft::arena_catalog
