/*
 * Turns hand-made cards into statistics and compares them with numbers worked out by hand. The
 * helpers at the top build a card, wrap it with a copy count and an optional review fact, and pick
 * one row out of the result by type word or colour. The last test reads its cards by id from a
 * temporary store instead, so it also covers the lookup and the choice between a saved deck and a
 * pool. Many cases use two or more copies, so that counting per entry instead of per copy would
 * fail.
 */
#include "app/deck/deck_stats.hpp"

#include <gtest/gtest.h>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib::deck_stats {
namespace {

using testing::fact;

// The cost text and cmc are independent here, so a test can make them disagree and show which of
// the two the statistics used.
tavo_cards::Card stored(std::string name, std::string type_line, std::string mana_cost = "",
                        float cmc = 0) {
    tavo_cards::Card c;
    c.name = std::move(name);
    c.type_line = std::move(type_line);
    c.mana_cost = std::move(mana_cost);
    c.cmc = cmc;
    return c;
}

// A missing row is reported as a failure and the test runs on with 0, so a wrong type name can't
// pass as a plain zero count.
std::uint32_t type_count(const DeckStats& stats, std::string_view name) {
    for (const TypeCount& type : stats.types) {
        if (type.name == name) return type.count;
    }
    ADD_FAILURE() << name;
    return 0;
}

// Returns a reference into stats, so the statistics must outlive its use. With no row to refer to,
// a missing colour has to throw.
const ManaCount& mana(const DeckStats& stats, std::string_view color) {
    for (const ManaCount& row : stats.mana) {
        if (row.color == color) return row;
    }
    throw std::runtime_error("no colour");
}

// The entry borrows both pointers just for this call and the result is returned by value, so
// passing a temporary card is fine.
DeckStats one(const tavo_cards::Card& card, std::uint32_t qty = 1,
              const CardReviewFact* review = nullptr) {
    const StatsEntry entry{&card, review, qty};
    return summarize(std::span(&entry, 1));
}

TEST(DeckStats, NoEntriesKeepsEveryFixedRow) {
    const DeckStats stats = summarize({});
    std::vector<std::string> types;
    for (const TypeCount& t : stats.types) types.push_back(t.name);
    EXPECT_EQ(types, (std::vector<std::string>{"Creature", "Instant", "Sorcery", "Enchantment",
                                               "Artifact", "Planeswalker", "Land", "Battle"}));
    std::vector<std::string> colors;
    for (const ManaCount& m : stats.mana) colors.push_back(m.color);
    EXPECT_EQ(colors, (std::vector<std::string>{"W", "U", "B", "R", "G", "C"}));
    EXPECT_EQ(stats.curve, (std::array<std::uint32_t, 7>{}));
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, stats.to_json_text());
    EXPECT_TRUE(text.starts_with(
        "{\"total\":0,\"lands\":0,\"creatures\":0,\"noncreature_spells\":0,\"unknown\":0,"
        "\"unknown_costs\":0,\"types\":[{\"name\":\"Creature\",\"count\":0},"))
        << text;
    // The text writer and the JSON tree are separate paths over the same fields, and this keeps
    // them in agreement.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), stats.to_ordered_json());
}

TEST(DeckStats, KindsAndTypesFromTheFrontFace) {
    // A null card still adds its copies to the total, so the total is not limited to recognised
    // cards.
    const StatsEntry unknown{nullptr, nullptr, 3};
    DeckStats stats = summarize(std::span(&unknown, 1));
    EXPECT_EQ(stats.total, 3U);
    EXPECT_EQ(stats.unknown, 3U);

    // Type words overlap: two Golems add 2 to Artifact and 2 to Creature, so the type rows can sum
    // to more than the total.
    stats = one(stored("Golem", "Artifact Creature \u2014 Golem", "{4}", 4), 2);
    EXPECT_EQ(type_count(stats, "Artifact"), 2U);
    EXPECT_EQ(type_count(stats, "Creature"), 2U);
    EXPECT_EQ(stats.creatures, 2U);
    EXPECT_EQ(stats.lands, 0U);

    // A land that is also a creature counts as a land and stays off the curve. Its green source
    // comes from the subtype Forest, as no review fact is given.
    stats = one(stored("Dryad", "Land Creature \u2014 Forest Dryad"));
    EXPECT_EQ(stats.lands, 1U);
    EXPECT_EQ(type_count(stats, "Land"), 1U);
    EXPECT_EQ(type_count(stats, "Creature"), 1U);
    EXPECT_EQ(stats.curve, (std::array<std::uint32_t, 7>{}));
    EXPECT_EQ(mana(stats, "G").land_sources, 1U);

    stats = one(stored("Elf Trick", "Kindred Instant \u2014 Elf", "{G}", 1));
    EXPECT_EQ(type_count(stats, "Instant"), 1U);
    EXPECT_EQ(stats.noncreature_spells, 1U);

    // The part before "//" decides both kind and cost: {1}{U} gives 2 on the curve, despite the
    // stored value 0 and the {5} of the other half.
    stats = one(stored("Split", "Instant // Land", "{1}{U} // {5}", 0));
    EXPECT_EQ(stats.noncreature_spells, 1U);
    EXPECT_EQ(stats.lands, 0U);
    EXPECT_EQ(stats.curve[2], 1U);

    // Words after the dash are subtypes, with an en dash as well as an em dash, so "Land" is not
    // seen here and the card counts as unknown.
    stats = one(stored("Oddity", "Tribal \u2013 Land", "{1}", 1));
    EXPECT_EQ(stats.unknown, 1U);
    EXPECT_EQ(stats.curve, (std::array<std::uint32_t, 7>{}));

    // A spell whose cost is only spaces has no known cost. Its copies go to unknown_costs and not
    // to slot 3, whatever the stored value says.
    stats = one(stored("Blank", "Sorcery", "  ", 3), 2);
    EXPECT_EQ(stats.unknown_costs, 2U);
    EXPECT_EQ(stats.curve, (std::array<std::uint32_t, 7>{}));
}

TEST(DeckStats, CurveAndPips) {
    // Each pair is a stored mana value and its expected slot. Fractions are cut off, so 5.5 goes
    // to slot 5 and 0.5 to slot 0, while 7.5 falls into the last slot, 6.
    const std::pair<float, std::size_t> curve_cases[] = {{6, 6}, {7.5F, 6}, {5.5F, 5}, {0.5F, 0}};
    for (const auto& [value, index] : curve_cases) {
        const DeckStats stats = one(stored("Spell", "Sorcery", "{1}", value));
        EXPECT_EQ(stats.curve[index], 1U) << value;
    }
    // Only {W} is a fixed pip. {W/U} adds one flexible pip to each of its colours and {U/P} adds
    // another to blue, which gives blue 2 flexible and 0 fixed.
    DeckStats stats = one(stored("Hybrid", "Creature", "{2}{W}{W/U}{U/P}", 5), 1);
    EXPECT_EQ(mana(stats, "W").pips, 1U);
    EXPECT_EQ(mana(stats, "W").flexible_pips, 1U);
    EXPECT_EQ(mana(stats, "U").pips, 0U);
    EXPECT_EQ(mana(stats, "U").flexible_pips, 2U);
    // {X} adds no pips and {2/B} is flexible, since it can be paid without black. Each count is
    // doubled by the two copies.
    stats = one(stored("Odd", "Sorcery", "{C}{X}{2/B}{G{R}", 3), 2);
    EXPECT_EQ(mana(stats, "C").pips, 2U);
    EXPECT_EQ(mana(stats, "B").flexible_pips, 2U);
    EXPECT_EQ(mana(stats, "R").pips, 2U);
    EXPECT_EQ(mana(stats, "G").pips, 0U);  // "{G{R}": the first brace opens nothing

    // A cost in the review fact replaces the stored one, and the curve follows its symbols: 3 + 1
    // + 1 = 5, neither the fact's value 0 nor the stored 2.
    const CardReviewFact recosted = fact("Spell", "", "{3}{B}{B}", 0);
    stats = one(stored("Spell", "Sorcery", "{1}{W}", 2), 1, &recosted);
    EXPECT_EQ(mana(stats, "B").pips, 2U);
    EXPECT_EQ(mana(stats, "W").pips, 0U);
    EXPECT_EQ(stats.curve[5], 1U);
    // A blank cost in the fact is ignored together with its value 9, so the stored {1}{W} and 2
    // apply again.
    const CardReviewFact blank = fact("Spell", "", " ", 9);
    stats = one(stored("Spell", "Sorcery", "{1}{W}", 2), 1, &blank);
    EXPECT_EQ(mana(stats, "W").pips, 1U);
    EXPECT_EQ(stats.curve[2], 1U);
}

TEST(DeckStats, LandSourcesAndFixing) {
    struct Case {
        const char* name;
        const char* type_line;
        const char* rules;  // null: no review fact
        std::vector<std::string> sources;
        // Expected counts for one copy; the loop doubles them because it enters each land twice.
        std::uint32_t choice, conditional, other_fixing, unknown_sources;
    };
    // A plain tap ability makes a source of each colour it names, while a spending limit, a mana
    // payment or a life payment makes the land conditional instead. Mana of any color makes a
    // choice land. Without a review fact, Wastes is still known to give colourless and Mystery
    // counts as an unknown source; Quiet has rules text that makes no mana, so it adds nothing
    // anywhere. A land search or landcycling counts as other fixing, beside any source from a
    // basic land type.
    const Case cases[] = {
        {"Gate", "Land", "{T}: Add {W} or {U}.", {"W", "U"}, 0, 0, 0, 0},
        {"Ruin", "Land", "{T}: Add {C}. Spend this mana only to cast artifact spells.", {}, 0, 1, 0, 0},
        {"Prism", "Land", "{T}: Add {C}.\r\n{T}: Add one mana of any color.", {"C"}, 1, 0, 0, 0},
        {"Karoo", "Land", "{1}, {T}: Add {R}{G}.", {}, 0, 1, 0, 0},
        {"Pain", "Land", "{T}, Pay 1 life: Add {B}.", {}, 0, 1, 0, 0},
        {"Tropical", "Land \u2014 Forest Island", "({T}: Add {G} or {U}.)", {"U", "G"}, 0, 0, 0, 0},
        {"Wastes", "Basic Land", nullptr, {"C"}, 0, 0, 0, 0},
        {"Mystery", "Land", nullptr, {}, 0, 0, 0, 1},
        {"Quiet", "Land", "This land enters tapped.", {}, 0, 0, 0, 0},
        {"Fetch", "Land", "{T}, Sacrifice this: Search your library for a basic land card.", {}, 0, 0, 1, 0},
        {"Cycler", "Land \u2014 Swamp", "Basic landcycling {1}", {"B"}, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const CardReviewFact review = fact(c.name, c.rules ? c.rules : "");
        // The fact is withheld when the rules are null, because a fact with empty text would mean
        // something else than no fact.
        const DeckStats stats = one(stored(c.name, c.type_line), 2, c.rules ? &review : nullptr);
        std::vector<std::string> sources;
        for (const ManaCount& m : stats.mana) {
            if (m.land_sources > 0) {
                // Two copies give 2 even for Tropical, whose colours appear in both its type line
                // and its text: a colour counts once per copy.
                EXPECT_EQ(m.land_sources, 2U) << c.name;
                sources.push_back(m.color);
            }
        }
        std::vector<std::string> expected = c.sources;
        EXPECT_EQ(sources.size(), expected.size()) << c.name;
        for (const std::string& s : expected) {
            // Equal sizes plus finding each expected colour compares the two lists as sets, so the
            // order in the table doesn't matter.
            EXPECT_NE(std::find(sources.begin(), sources.end(), s), sources.end()) << c.name << s;
        }
        EXPECT_EQ(stats.choice_lands, 2 * c.choice) << c.name;
        EXPECT_EQ(stats.conditional_lands, 2 * c.conditional) << c.name;
        EXPECT_EQ(stats.other_fixing, 2 * c.other_fixing) << c.name;
        EXPECT_EQ(stats.unknown_sources, 2 * c.unknown_sources) << c.name;
    }
    // A creature that taps for mana is fixing but never a land source.
    const CardReviewFact elf = fact("Elf", "{T}: Add {G}.");
    const DeckStats stats = one(stored("Elf", "Creature \u2014 Elf", "{G}", 1), 1, &elf);
    EXPECT_EQ(stats.other_fixing, 1U);
    EXPECT_EQ(mana(stats, "G").land_sources, 0U);
}

// Real LCI spells: mana an ability restricts ("Spend this mana only ...") fixes nothing; mana of
// any colour, a Treasure and a land search do.
TEST(DeckStats, OtherFixingOfRealLciSpells) {
    struct Case {
        const char* name;
        const char* type_line;
        const char* cost;
        const char* rules;
        std::uint32_t other_fixing;
    };
    const Case cases[] = {
        {"Oaken Siren", "Artifact Creature — Siren Pirate", "{1}{U}",
         "Flying, vigilance\n{T}: Add {U}. Spend this mana only to cast an artifact spell or activate "
         "an ability of an artifact source.",
         0},
        {"Ixalli's Lorekeeper", "Creature — Human Druid", "{G}",
         "{T}: Add one mana of any color. Spend this mana only to cast a Dinosaur spell or activate "
         "an ability of a Dinosaur source.",
         0},
        {"Fabrication Foundry", "Artifact", "{1}{W}",
         "{T}: Add {W}. Spend this mana only to cast an artifact spell or activate an ability of an "
         "artifact source.\n{2}{W}, {T}, Exile one or more other artifacts you control with total "
         "mana value X: Return target artifact card with mana value X or less from your graveyard "
         "to the battlefield. Activate only as a sorcery.",
         0},
        {"Poison Dart Frog", "Creature — Frog", "{1}{G}",
         "Reach\n{T}: Add one mana of any color.\n{2}: Poison Dart Frog gains deathtouch until end "
         "of turn.",
         1},
        {"Plundering Pirate", "Creature — Orc Pirate", "{2}{R}",
         "When Plundering Pirate enters the battlefield, create a Treasure token. (It's an artifact "
         "with \"{T}, Sacrifice this artifact: Add one mana of any color.\")",
         1},
        {"Scampering Surveyor", "Artifact Creature — Gnome", "{4}",
         "When Scampering Surveyor enters the battlefield, search your library for a basic land "
         "card or Cave card, put it onto the battlefield tapped, then shuffle.",
         1},
    };
    std::uint32_t expected = 0;
    std::vector<tavo_cards::Card> cards;
    std::vector<CardReviewFact> facts;
    for (const Case& c : cases) {
        cards.push_back(stored(c.name, c.type_line, c.cost, 2));
        facts.push_back(fact(c.name, c.rules));
        expected += 2 * c.other_fixing;
    }
    // The entries point into cards and facts, so both vectors must be complete first; a later
    // push_back could reallocate them and leave the pointers dangling.
    std::vector<StatsEntry> entries;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const DeckStats alone = one(cards[i], 2, &facts[i]);
        EXPECT_EQ(alone.other_fixing, 2 * cases[i].other_fixing) << cases[i].name;
        // An artifact creature such as Oaken Siren must land in just one of the two groups, so two
        // copies sum to 2.
        EXPECT_EQ(alone.noncreature_spells + alone.creatures, 2U) << cases[i].name;
        entries.push_back({&cards[i], &facts[i], 2});
    }
    // Three of the cards fix mana, with two copies each, so the combined call must give 6, the sum
    // of the separate results.
    EXPECT_EQ(summarize(entries).other_fixing, expected);
}

TEST(DeckStats, ViewPrefersTheSavedDeckThenThePool) {
    testing::TestCardStore store;
    store.add(1, "Bear", "{1}{G}", 2, "G", "Creature \u2014 Bear");
    store.add(2, "Forest", "", 0, "", "Basic Land \u2014 Forest");
    // Id 9 has no row in the store, so it becomes the one unknown card among the four copies.
    const std::vector<std::uint32_t> pool = {1, 1, 2, 9};
    const std::map<std::uint32_t, std::uint32_t> saved = {{2, 17}};

    const auto saved_view = stats_view(saved, pool, store.db(), {});
    ASSERT_TRUE(saved_view);
    EXPECT_EQ(saved_view->source, "saved_deck");
    EXPECT_EQ(saved_view->stats.lands, 17U);

    const auto pool_view = stats_view(std::nullopt, pool, store.db(), {});
    ASSERT_TRUE(pool_view);
    EXPECT_EQ(pool_view->source, "drafted_pool");
    EXPECT_EQ(pool_view->stats.total, 4U);
    EXPECT_EQ(pool_view->stats.creatures, 2U);
    EXPECT_EQ(pool_view->stats.unknown, 1U);
    // One Forest gives one source and two Bears at {1}{G} give two pips, so repeated ids in the
    // pool are counted as copies.
    EXPECT_EQ(mana(pool_view->stats, "G").land_sources, 1U);
    EXPECT_EQ(mana(pool_view->stats, "G").pips, 2U);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, pool_view->to_json_text());
    EXPECT_TRUE(text.starts_with("{\"source\":\"drafted_pool\",\"stats\":{\"total\":4,")) << text;

    EXPECT_FALSE(stats_view(std::nullopt, {}, store.db(), {}));
}

}  // namespace
}  // namespace tavo_overlay_lib::deck_stats
