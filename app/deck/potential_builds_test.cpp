/*
 * Checks the role gaps and the duplicate sentences of potential builds, using small hand-made
 * options and pools. The first test works without facts, so just card types and costs count; the
 * other two add fact texts that give cards their roles. Expected gaps are the fixed targets minus
 * the copies in the option, never below 0.
 */
#include "app/deck/potential_builds.hpp"

#include <gtest/gtest.h>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::add_fact;
using testing::card;
using testing::fact;
using testing::pool_of;

DraftBuildOption option_of(std::string colors, std::vector<DraftDeckCard> cards) {
    DraftBuildOption option;
    option.colors = std::move(colors);
    option.archetype = "Midrange";
    option.health = "Needs tuning";
    option.warnings = {"Light on removal"};
    option.cards = std::move(cards);
    for (const DraftDeckCard& c : option.cards) {
        // Counts from the option's own list, since the parameter has already been moved from.
        // Copies are counted and lands are left out, so the spell count fits the cards given.
        if (!c.is_land) option.spell_count += c.qty;
    }
    return option;
}

TEST(PotentialBuilds, OnlyTheFirstTwoOptionsAndTheRoleGapsWithoutFacts) {
    std::vector<DraftDeckCard> cards;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // Twelve creatures, four at cost 2 and eight at cost 4: enough bodies in total, too few
        // early ones, and none expensive enough to be a finisher.
        cards.push_back(card(i + 1, "Body " + std::to_string(i), "G", i < 4 ? 2.0F : 4.0F, "Creature"));
    }
    // Four options are passed to show that the last two are dropped. The list is const, so the
    // call works on a copy and the original can still be compared with the results.
    const std::vector<DraftBuildOption> options = {option_of("G", cards), option_of("BG", {}),
                                                   option_of("BGR", {}), option_of("R", {})};
    const std::vector<LivePotentialBuild> builds = build_live_potentials(options, {}, pool_of(cards));
    ASSERT_EQ(builds.size(), 2U);
    const LivePotentialBuild& first = builds[0];
    EXPECT_EQ(first.colors, "G");
    EXPECT_EQ(first.spell_count, 12U);
    EXPECT_EQ(first.current_playables, cards);
    EXPECT_EQ(first.warnings, options[0].warnings);
    EXPECT_EQ(first.missing_creatures, 0U);
    // The target of 6 less the four creatures at cost 2.
    EXPECT_EQ(first.missing_early_bodies, 2U);
    EXPECT_EQ(first.missing_removal, 2U);
    EXPECT_EQ(first.missing_card_advantage, 1U);
    EXPECT_EQ(first.missing_fixing, 0U);
    EXPECT_EQ(first.missing_finishers, 2U);
    EXPECT_EQ(first.missing_synergy_support, 2U);
    EXPECT_EQ(builds[1].colors, "BG");
    // An empty build lacks the whole creature target.
    EXPECT_EQ(builds[1].missing_creatures, 10U);

    const std::vector<DraftBuildOption> one = {option_of("G", cards)};
    // Fewer options than the limit give fewer builds, with no filler entry.
    EXPECT_EQ(build_live_potentials(one, {}, pool_of(cards)).size(), 1U);
}

TEST(PotentialBuilds, FixingOnlyForThreeColoursAndSynergySupportFromFacts) {
    ReviewFacts facts;
    add_fact(facts, fact("Cultivate", "Search your library for a land card."));
    add_fact(facts, fact("Scout", "Landfall - scry 1."));
    add_fact(facts, fact("Payoff", "Landfall - whenever a land enters, draw a card."));
    // The same cards go into a three-colour and a two-colour option, so a difference in the fixing
    // gap can come only from the number of colours.
    const std::vector<DraftDeckCard> cards = {card(1, "Cultivate", "G", 3, "Sorcery"),
                                              card(2, "Scout", "G", 1, "Creature", 2),
                                              card(3, "Payoff", "G", 6, "Creature")};
    const std::vector<DraftBuildOption> options = {option_of("BGR", cards), option_of("BG", cards)};
    const std::vector<LivePotentialBuild> builds = build_live_potentials(options, facts, pool_of(cards));
    // Cultivate is the one fixing card, against a target of 2.
    EXPECT_EQ(builds[0].missing_fixing, 1U);
    EXPECT_EQ(builds[1].missing_fixing, 0U);
    EXPECT_EQ(builds[0].missing_synergy_support, 0U);  // two Scout copies; the payoff is not support
    EXPECT_EQ(builds[0].missing_card_advantage, 0U);
    // Payoff, at cost 6, is the single card at or above 5, so one of two finishers is missing.
    EXPECT_EQ(builds[0].missing_finishers, 1U);
}

TEST(PotentialBuilds, DuplicateExplanations) {
    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature."));
    add_fact(facts, fact("Scout", "Landfall - scry 1."));
    add_fact(facts, fact("Payoff", "Landfall - whenever a land enters, you gain 1 life."));
    // Four rows must produce no sentence: Forest Gate is a land, Red Bear is outside the build's
    // colour, and Payoff and Hermit have one copy each. The five others each reach a different
    // reason.
    const std::vector<DraftDeckCard> pool = {
        card(1, "Bear", "G", 2, "Creature", 3),   card(2, "Smite", "G", 2, "Instant", 2),
        card(3, "Scout", "G", 3, "Creature", 2),  card(4, "Payoff", "", 4, "Artifact", 1),
        card(5, "Giant", "G", 6, "Creature", 2),  card(6, "Ox", "G", 4, "Creature", 4),
        card(7, "Forest Gate", "", 0, "Land", 3), card(8, "Red Bear", "R", 2, "Creature", 5),
        card(9, "Hermit", "G", 3, "Creature", 1)};
    // Bear, Giant and Ox keep fewer copies than the pool holds and get the "cut" wording; Scout
    // and Smite keep both of theirs. Payoff has to be in the build, since Scout's bonus depends on
    // a payoff among the cards played.
    std::vector<DraftDeckCard> playing = {card(1, "Bear", "G", 2, "Creature", 2),
                                          card(2, "Smite", "G", 2, "Instant", 2),
                                          card(3, "Scout", "G", 3, "Creature", 2),
                                          card(4, "Payoff", "", 4, "Artifact", 1),
                                          card(5, "Giant", "G", 6, "Creature", 1),
                                          card(6, "Ox", "G", 4, "Creature", 2)};
    const std::vector<DraftBuildOption> options = {option_of("G", playing)};
    const auto builds = build_live_potentials(options, facts, pool_of(pool));
    // Sentences follow card names, not pool order: Giant, with id 5, comes before Scout with id 3.
    // Bear sits exactly on the cost limit of 2 for cheap bodies, and Ox, at cost 4 with no facts,
    // falls through to the general reason. Its two extra copies also check the plural wording.
    EXPECT_EQ(builds[0].duplicate_explanations,
              (std::vector<std::string>{
                  "Bear: retained 2 of 3; 1 extra copy was penalized and cut because cheap bodies "
                  "receive only a small penalty to marginal value.",
                  "Giant: retained 1 of 2; 1 extra copy was penalized and cut because situational, "
                  "narrow, legendary, or high-cost copies have faster diminishing returns.",
                  "Ox: retained 2 of 4; 2 extra copies were penalized and cut because extra copies "
                  "receive a bounded diminishing-return penalty.",
                  "Scout: retained all 2 copies; the synergy enabler has a matching payoff and "
                  "receives a small bonus.",
                  "Smite: retained all 2 copies; removal remains broadly useful and receives only a "
                  "small penalty to marginal value."}));
}

}  // namespace
}  // namespace tavo_overlay_lib
