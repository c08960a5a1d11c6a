#include "app/engine/copy_value.hpp"

#include <gtest/gtest.h>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::add_fact;
using testing::card;
using testing::fact;

TEST(CopyValue, DuplicatePenaltyPerCopy) {
    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature until end of turn."));
    add_fact(facts, fact("Pump", "Target creature gets +2/+2 until end of turn."));
    struct Case {
        DraftDeckCard card;
        std::uint32_t copy;
        double penalty;
    };
    const Case cases[] = {
        {card(1, "Ogre", "R", 4, "Creature"), 1, 0.0},
        {card(1, "Ogre", "R", 4, "Creature"), 2, 0.75},
        {card(1, "Ogre", "R", 4, "Creature"), 3, 1.5},
        {card(2, "Bear", "G", 2, "Creature"), 2, 0.35},
        {card(3, "Giant", "G", 6, "Creature"), 2, 1.3},
        {card(4, "Dragon Lord", "R", 6, "Legendary Creature"), 2, 2.0},
        {card(4, "Dragon Lord", "R", 6, "Legendary Creature"), 3, 4.0},
        {card(4, "Dragon Lord", "R", 6, "Legendary Creature"), 9, 8.0},
        {card(5, "Shield", "W", 1, "Enchantment \u2014 Aura"), 2, 2.0},
        {card(6, "Smite", "W", 2, "Instant"), 2, 0.35},
        {card(7, "Pump", "G", 1, "Instant"), 2, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(duplicate_penalty(c.card, c.copy, facts), c.penalty) << c.card.name << c.copy;
    }
}

TEST(CopyValue, RoleCountAndSynergyPayoff) {
    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature."));
    add_fact(facts, fact("Scout", "Landfall \u2014 scry 1."));
    add_fact(facts, fact("Payoff", "Landfall \u2014 whenever a land enters, gain 1 life."));
    const std::vector<DraftDeckCard> cards = {card(1, "Smite", "W", 2, "Instant", 2),
                                              card(2, "Bear", "G", 2, "Creature", 3),
                                              card(3, "Payoff", "G", 3, "Creature")};
    EXPECT_EQ(role_count(cards, "creature", facts), 4U);
    EXPECT_EQ(role_count(cards, "removal", facts), 2U);
    EXPECT_EQ(role_count(cards, "removal", ReviewFacts{}), 0U);
    EXPECT_EQ(role_count({}, "creature", facts), 0U);
    EXPECT_TRUE(has_matching_synergy_payoff(card(4, "Scout", "G", 1, "Creature"), cards, facts));
    EXPECT_FALSE(has_matching_synergy_payoff(card(3, "Payoff", "G", 3, "Creature"), cards, facts));
    EXPECT_FALSE(has_matching_synergy_payoff(card(9, "Bear", "G", 2, "Creature"), cards, facts));
}

TEST(CopyValue, ContextualValueOfOneMoreCopy) {
    const ReviewFacts none;
    const DraftDeckCard two_drop = card(1, "Bear", "G", 2, "Creature", 3, 30);
    // A third two-drop with two chosen: below the slot cap, and +2.0 for a thin two-drop slot.
    const std::vector<DraftDeckCard> two_chosen = {card(1, "Bear", "G", 2, "Creature", 2, 30)};
    EXPECT_DOUBLE_EQ(contextual_copy_value(two_drop, two_chosen, 3, false, none), 30 + 2.0 - 0.7);

    // One-drops: the fourth costs 5.0 unless the build is aggressive (cap 5).
    const DraftDeckCard one_drop = card(2, "Goblin", "R", 1, "Creature", 1, 30);
    const std::vector<DraftDeckCard> four = {card(3, "Imp", "R", 1, "Creature", 4, 30)};
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, four, 1, false, none), 30 - 5.0);
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, four, 1, true, none), 30);
    const std::vector<DraftDeckCard> six = {card(3, "Imp", "R", 1, "Creature", 6, 30)};
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, six, 1, true, none), 30 - 5.0);

    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature."));
    add_fact(facts, fact("Insight", "Draw two cards."));
    const DraftDeckCard smite = card(4, "Smite", "W", 4, "Instant", 1, 20);
    const DraftDeckCard insight = card(5, "Insight", "U", 4, "Sorcery", 1, 20);
    EXPECT_DOUBLE_EQ(contextual_copy_value(smite, {}, 1, false, facts), 22.5);
    EXPECT_DOUBLE_EQ(contextual_copy_value(insight, {}, 1, false, facts), 21.5);
    EXPECT_DOUBLE_EQ(contextual_copy_value(insight, {card(6, "Insight", "U", 4, "Sorcery", 1)}, 1,
                                           false, facts),
                     20);
    EXPECT_DOUBLE_EQ(contextual_copy_value(smite, {card(4, "Smite", "W", 9, "Instant", 2)}, 1,
                                           false, facts),
                     20);
}

}  // namespace
}  // namespace tavo_overlay_lib
