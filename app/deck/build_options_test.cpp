/*
 * Pins the exact output of the deck builder on small made-up pools: which colour combinations come
 * back and in what order, with which cards, cuts, basic lands, warnings and health label. Most
 * tests join card lists from the helpers, turn them into a map with `pool_of` and run the whole
 * build; the facts stay empty unless a case needs a mana cost or rules text. The formulas for
 * confidence, alternatives, combinations and basics are also called directly, so a change there
 * shows up apart from the ranking. Many pools are sized around the 23 spell slots, so the card
 * counts matter as much as the cards.
 */
#include "app/deck/build_options.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::add_fact;
using testing::card;
using testing::fact;
using testing::pool_of;

using Plan = std::vector<BasicLandPlan>;

// `n` distinct cards of one colour named "<prefix> <i>" from arena id `first`.
std::vector<DraftDeckCard> spells(std::uint32_t first, int n, const std::string& prefix,
                                  const std::string& colors, float cmc, const std::string& type,
                                  double score = 30) {
    // Each card has quantity 1, so `n` is both the number of cards and of copies. Ids run from
    // `first` to `first + n - 1`; callers leave gaps so that groups in one pool don't share an id.
    std::vector<DraftDeckCard> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(card(first + static_cast<std::uint32_t>(i), prefix + " " + std::to_string(i),
                           colors, cmc, type, 1, score));
    }
    return out;
}

// Keeps the order of the parts and merges nothing, so an id used in two parts would appear twice.
std::vector<DraftDeckCard> concat(std::initializer_list<std::vector<DraftDeckCard>> parts) {
    std::vector<DraftDeckCard> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(BuildOptions, AllWhitePoolGivesOneOptionWithSeventeenPlains) {
    const PoolCardMap pool = pool_of(spells(1, 8, "Knight", "W", 3, "Creature"));
    const BuildOptions result = build_options_for_pool(pool, {});
    ASSERT_EQ(result.options.size(), 1U);
    // A lone candidate has no runner-up to be measured against. The empty pool expects the same
    // 52, which is what a gap of 20 gives: 20 / 10 + 50.
    EXPECT_EQ(result.confidence, 52);
    // Confidence below 65 would ask for 3 alternatives, but one candidate minus one leaves 0.
    EXPECT_EQ(result.alternative_limit, 0);
    const DraftBuildOption& option = result.options[0];
    EXPECT_EQ(option.colors, "W");
    EXPECT_EQ(option.basic_lands, (Plan{{"Plains", 17}}));
    EXPECT_EQ(option.spell_count, 8U);
    // Being 15 spells short of 23 does not add lands; the land count stays at 17.
    EXPECT_EQ(option.land_count, 17U);
    EXPECT_EQ(option.confidence, 52);
    EXPECT_EQ(option.curve, (std::array<std::uint32_t, 6>{0, 0, 0, 8, 0, 0}));
    // Eight copies at score 30 give 240, and the average divides by the same eight copies.
    EXPECT_EQ(option.power_total, 240U);
    EXPECT_DOUBLE_EQ(*option.power_average, 30.0);
    EXPECT_TRUE(option.cuts.empty());
}

TEST(BuildOptions, EmptyPoolIsAColourlessMidrangeThatNeedsTuning) {
    const BuildOptions result = build_options_for_pool({}, {});
    ASSERT_EQ(result.options.size(), 1U);
    const DraftBuildOption& option = result.options[0];
    EXPECT_EQ(option.colors, "");
    EXPECT_EQ(option.archetype, "Midrange");
    EXPECT_EQ(option.health, "Needs tuning");
    // The creature and removal checks run even without cards, while the thin two-drop warning
    // stays away from an empty deck.
    EXPECT_EQ(option.warnings, (std::vector<std::string>{"Only 0 creatures", "Light on removal"}));
    EXPECT_EQ(option.basic_lands, (Plan{{"Wastes", 17}}));
    EXPECT_EQ(option.spell_count, 0U);
    // Power is absent rather than 0 when there is no score to sum, and the JSON below shows it as
    // null.
    EXPECT_FALSE(option.power_total);
    EXPECT_FALSE(option.power_average);
    EXPECT_EQ(result.confidence, 52);
    TAVO_ASSERT_OK_AND_ASSIGN(const std::string text, option.to_json_text());
    // The literal fixes the member order and the spelling of empty lists and nulls, which readers
    // of the text may depend on.
    EXPECT_EQ(text,
              "{\"colors\":\"\",\"archetype\":\"Midrange\",\"health\":\"Needs tuning\",\"warnings\":"
              "[\"Only 0 creatures\",\"Light on removal\"],\"power_total\":null,\"power_average\":null,"
              "\"confidence\":52,\"spell_count\":0,\"land_count\":17,\"cards\":[],\"cuts\":[],"
              "\"basic_lands\":[{\"name\":\"Wastes\",\"qty\":17}],\"curve\":[0,0,0,0,0,0]}");
    // Parsing the text must give the in-memory form, so the two outputs cannot drift apart.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), option.to_ordered_json());
}

TEST(BuildOptions, BasicLandsFollowPipsAndDraftedSources) {
    // Basics are shared in proportion to pips. With 5 blue and 10 white, 17 * 5 / 15 = 5.67 and 17
    // * 10 / 15 = 11.33, expected as 6 and 11. Five copies of the hybrid card also come to 10
    // white and 5 blue, hence the same plan.
    ReviewFacts facts;
    add_fact(facts, fact("Hybrid Spell", "", "{2/W}{W/U}"));
    add_fact(facts, fact("Azorius Gate", "{T}: Add {W} or {U}."));
    // Pips from the colour letters of cards without fact: 5 blue, 10 white.
    EXPECT_EQ(basic_lands_for_build("UW", {card(1, "Blue Spell", "U", 5, "Sorcery", 5),
                                           card(2, "White Spell", "W", 1, "Sorcery", 10)},
                                    facts),
              (Plan{{"Island", 6}, {"Plains", 11}}));
    // The fact's symbols count instead of the letters: {2/W}{W/U} gives 2 W and 1 U per copy.
    EXPECT_EQ(basic_lands_for_build("UW", {card(3, "Hybrid Spell", "U", 2, "Sorcery", 5)}, facts),
              basic_lands_for_build("UW", {card(1, "Blue Spell", "U", 5, "Sorcery", 5),
                                           card(2, "White Spell", "W", 1, "Sorcery", 10)},
                                    facts));
    // No pips at all: demand 1 each, the first colour gets the odd basic.
    EXPECT_EQ(basic_lands_for_build("UW", {card(4, "Nameless", "", 1, "Artifact", 3)}, facts),
              (Plan{{"Island", 9}, {"Plains", 8}}));
    // One drafted gate takes one of the 17 land slots. Just the sum is checked, so this case does
    // not depend on how the remaining 16 are split.
    const Plan gate_plan = basic_lands_for_build(
        "UW", {card(1, "Blue Spell", "U", 5, "Sorcery"), card(9, "Azorius Gate", "", 0, "Land")}, facts);
    EXPECT_EQ(gate_plan[0].qty + gate_plan[1].qty, 16U);
    // Seventeen drafted lands leave no room for basics, yet each colour keeps its line with
    // quantity 0.
    EXPECT_EQ(basic_lands_for_build("UW", {card(9, "Azorius Gate", "", 0, "Land", 17)}, facts),
              (Plan{{"Island", 0}, {"Plains", 0}}));
    EXPECT_EQ(basic_lands_for_build("", {}, facts), (Plan{{"Wastes", 17}}));
}

TEST(BuildOptions, ConfidenceAndAlternativesFollowTheGap) {
    // 144.9 / 10 + 50 is 64.49 and rounds down, while 145 gives 64.5 and rounds up to 65, just
    // where the alternatives drop from 3 to 2.
    EXPECT_EQ(build_options::confidence_for_gap(144.9), 64);
    EXPECT_EQ(build_options::confidence_for_gap(145), 65);
    EXPECT_EQ(build_options::confidence_for_gap(0), 50);
    EXPECT_EQ(build_options::confidence_for_gap(500), 100);
    // -900 / 10 + 50 is -40, which has to be clamped before it can fit an unsigned byte.
    EXPECT_EQ(build_options::confidence_for_gap(-900), 0);
    EXPECT_EQ(build_options::alternative_limit_for(6, 64), 3);
    EXPECT_EQ(build_options::alternative_limit_for(6, 65), 2);
    // Low confidence asks for 3, but two candidates leave just one besides the best.
    EXPECT_EQ(build_options::alternative_limit_for(2, 10), 1);
    EXPECT_EQ(build_options::alternative_limit_for(1, 10), 0);
}

TEST(BuildOptions, CombinationsInIndexOrder) {
    std::vector<std::string> out;
    for (std::size_t size = 1; size <= 2; ++size) {
        // `prefix` is working space passed by reference, so each size starts with an empty one;
        // `out` is kept and grows across the sizes.
        std::string prefix;
        build_options::combinations("BRW", size, 0, prefix, out);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"B", "R", "W", "BR", "BW", "RW"}));
}

TEST(BuildOptions, ThreeColoursOnlyWithTwoFixingCopiesAndFullBuildsWin) {
    ReviewFacts facts;
    add_fact(facts, fact("Prism Stone", "{T}: Add {W}, {U} or {B}.", "{2}", 2));
    const std::vector<DraftDeckCard> base = concat({spells(100, 8, "White", "W", 3, "Creature"),
                                                    spells(200, 8, "Blue", "U", 3, "Creature"),
                                                    spells(300, 8, "Black", "B", 3, "Creature")});
    std::vector<DraftDeckCard> with_fixing = base;
    // Two stones in one entry meet the fixing requirement. They also count as spells: three
    // colours offer 24 + 2 = 26 copies, enough for 23, while a pair stops at 16 + 2 = 18.
    with_fixing.push_back(card(400, "Prism Stone", "", 2, "Artifact", 2));

    const BuildOptions three = build_options_for_pool(pool_of(with_fixing), facts);
    ASSERT_FALSE(three.options.empty());
    EXPECT_EQ(three.options[0].colors, "BUW");
    EXPECT_EQ(three.options.size(), 1U);  // only the three-colour build reaches 23 spells
    EXPECT_EQ(three.options[0].spell_count, 23U);
    EXPECT_EQ(three.options[0].basic_lands.size(), 3U);

    // Without the stones no three-colour candidate exists, so no build reaches 23 spells and the
    // incomplete ones compete with each other.
    const BuildOptions two = build_options_for_pool(pool_of(base), facts);
    for (const DraftBuildOption& option : two.options) EXPECT_LE(option.colors.size(), 2U);
    EXPECT_EQ(two.options[0].colors, "BU");  // ties keep the combination order: B, U, W, BU, ...
    EXPECT_EQ(two.options[1].colors, "BW");
    EXPECT_EQ(two.options[2].colors, "UW");
    EXPECT_EQ(two.options[0].cuts.size(), 8U);  // the off-colour white cards

    // Each option shown has the cuts and basic lands of its own colours.
    const std::map<std::string, std::pair<std::string, Plan>> expected = {
        {"BU", {"White", Plan{{"Swamp", 9}, {"Island", 8}}}},
        {"BW", {"Blue", Plan{{"Swamp", 9}, {"Plains", 8}}}},
        {"UW", {"Black", Plan{{"Island", 9}, {"Plains", 8}}}},
    };
    // Options outside the map are skipped, so the loop alone would pass if a pair were missing.
    // The count proves that each expected pair was met.
    std::size_t checked = 0;
    for (const DraftBuildOption& option : two.options) {
        SCOPED_TRACE(option.colors);
        const auto found = expected.find(option.colors);
        if (found == expected.end()) continue;
        ++checked;
        const auto& [cut_prefix, plan] = found->second;
        ASSERT_EQ(option.cuts.size(), 8U);
        for (const DraftDeckCard& cut : option.cuts) {
            EXPECT_EQ(cut.name.substr(0, cut_prefix.size()), cut_prefix) << cut.name;
            EXPECT_EQ(cut.qty, 1U) << cut.name;
        }
        // Eight spells per colour split 17 basics into 8.5 each, and the odd land goes to the
        // colour that stands first in the combination.
        EXPECT_EQ(option.basic_lands, plan);
    }
    EXPECT_EQ(checked, expected.size());
}

TEST(BuildOptions, EqualValuesChooseByNameThenArenaId) {
    // All 25 cards share score, cost, colour and type, so just the tie-break decides. The two
    // Alphas and 21 fillers fill the 23 slots, leaving two fillers as cuts.
    std::vector<DraftDeckCard> cards = spells(1, 23, "Filler", "G", 4, "Sorcery", 1);
    cards.push_back(card(90, "Alpha", "G", 4, "Sorcery", 1, 1));
    cards.push_back(card(80, "Alpha", "G", 4, "Sorcery", 1, 1));
    const BuildOptions result = build_options_for_pool(pool_of(cards), {});
    const DraftBuildOption& option = result.options[0];
    ASSERT_EQ(option.cards.size(), 23U);
    // The card with id 90 was listed first, so the order here comes from the id and not from the
    // input.
    EXPECT_EQ(option.cards[0].arena_id, 80U);
    EXPECT_EQ(option.cards[1].arena_id, 90U);
    EXPECT_EQ(option.cards[2].name, "Filler 0");
    ASSERT_EQ(option.cuts.size(), 2U);  // the last two fillers by name
    EXPECT_EQ(option.cuts[0].name, "Filler 8");  // names compare as bytes: "Filler 10" < "Filler 2"
    EXPECT_EQ(option.cuts[1].name, "Filler 9");
}

TEST(BuildOptions, CurveWarningsVerbatim) {
    // Six one-drops in a slow deck, no two-drops, five cards at 5+ mana.
    const std::vector<DraftDeckCard> slow =
        concat({spells(1, 6, "One", "R", 1, "Sorcery", 40), spells(20, 5, "Big", "R", 6, "Sorcery", 40),
                spells(40, 12, "Mid", "R", 3, "Sorcery", 40)});
    // 6 + 5 + 12 is exactly 23, so the whole pool is played and the curve counts are those of the
    // pool.
    const DraftBuildOption option = build_options_for_pool(pool_of(slow), {}).options[0];
    // Comparing the whole list pins the order too: curve warnings from cheap to expensive, then
    // creatures, then removal.
    EXPECT_EQ(option.warnings,
              (std::vector<std::string>{"6 one-drops \u2014 too many for this curve",
                                        "Thin two-drop curve",
                                        "Top-heavy curve: 5 cards at 5+ mana", "Only 0 creatures",
                                        "Light on removal"}));
    EXPECT_EQ(option.health, "Needs tuning");

    // Nine one-drop creatures and more cheap bodies: aggressive, so it warns only from 9 on.
    const std::vector<DraftDeckCard> fast =
        concat({spells(1, 9, "Goblin", "R", 1, "Creature", 40),
                spells(20, 14, "Raider", "R", 2, "Creature", 40)});
    // 9 + 14 creatures again fill the 23 slots, so there is neither a cut nor a creature warning.
    const DraftBuildOption aggro = build_options_for_pool(pool_of(fast), {}).options[0];
    EXPECT_EQ(aggro.archetype, "Aggro");
    EXPECT_EQ(aggro.warnings, (std::vector<std::string>{"9 one-drops \u2014 very dense aggressive curve",
                                                        "Light on removal"}));
    // Two warnings are present, but the aggressive deck gets its own label instead of "Needs
    // tuning".
    EXPECT_EQ(aggro.health, "Aggressive curve");
}

TEST(BuildOptions, DuplicateNoteComesLastAndKeepsBalanced) {
    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature.", "{1}{W}", 2));
    std::vector<DraftDeckCard> cards =
        concat({spells(1, 4, "Squire", "W", 2, "Creature", 35), spells(10, 8, "Knight", "W", 3, "Creature", 35),
                spells(30, 6, "Paladin", "W", 4, "Creature", 35), spells(40, 3, "Charm", "W", 3, "Enchantment", 35)});
    // One entry with quantity 2 brings the 21 single cards to 23, so both copies are chosen and
    // the duplicate note is triggered. Its fact text also makes it the removal that keeps "Light
    // on removal" away.
    cards.push_back(card(50, "Smite", "W", 2, "Instant", 2, 35));
    const DraftBuildOption option = build_options_for_pool(pool_of(cards), facts).options[0];
    EXPECT_EQ(option.spell_count, 23U);
    EXPECT_EQ(option.health, "Balanced");
    EXPECT_EQ(option.archetype, "Midrange");
    EXPECT_EQ(option.warnings,
              (std::vector<std::string>{"Selected duplicate copies incur bounded marginal penalties."}));
}

TEST(BuildOptions, DraftedDualLandJoinsOnlyItsTwoColourBuild) {
    ReviewFacts facts;
    add_fact(facts, fact("Azorius Gate", "{T}: Add {W} or {U}."));
    std::vector<DraftDeckCard> cards =
        concat({spells(1, 8, "White", "W", 3, "Creature"), spells(20, 8, "Blue", "U", 3, "Creature")});
    cards.push_back(card(90, "Azorius Gate", "", 0, "Land"));
    // A basic land in the pool must not be treated as a drafted land, or the white build would end
    // up with 16 basics instead of 17.
    cards.push_back(card(91, "Plains", "", 0, "Basic Land"));
    const BuildOptions result = build_options_for_pool(pool_of(cards), facts);
    ASSERT_EQ(result.options.size(), 3U);
    // The pair plays 16 spells against 8 for either single colour, so it ranks first.
    EXPECT_EQ(result.options[0].colors, "UW");
    for (const DraftBuildOption& option : result.options) {
        // A single-colour build uses just one of the gate's two colours, below the two that
        // `drafted_lands_for_build` asks for.
        const bool has_gate = std::any_of(option.cards.begin(), option.cards.end(),
                                          [](const DraftDeckCard& c) { return c.arena_id == 90; });
        EXPECT_EQ(has_gate, option.colors == "UW") << option.colors;
        std::uint32_t basics = 0;
        for (const BasicLandPlan& line : option.basic_lands) basics += line.qty;
        // The gate replaces one basic, so the lands add up to 17 in each build: 16 + 1 for the
        // pair, 17 + 0 for the others.
        EXPECT_EQ(basics, option.colors == "UW" ? 16U : 17U) << option.colors;
    }
}

}  // namespace
}  // namespace tavo_overlay_lib
