/*
 * Checks the scoring terms against numbers worked out by hand, and checks that remembered roles
 * follow changes of their fact. The tests build cards and small fact tables with the shared
 * helpers and call the overloads that take ReviewFacts, so the per-call cache starts empty and
 * only the per-thread store carries over. Expected values are written as sums where that shows
 * which terms took part.
 */
#include "app/engine/copy_value.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::add_fact;
using testing::card;
using testing::fact;

// The roles a thread met are kept by fact key; a fact changed under its key (rules text,
// keywords, cost, name) gives the roles a thread that never met it works out.
TEST(CopyValue, CardRolesFollowEveryChangeOfTheirFact) {
    // A new thread starts with an empty thread-local store, so its roles are worked out directly
    // from the fact. The join comes before the read of `roles`, so the two threads never touch it
    // at once.
    const auto fresh_roles = [](const DraftDeckCard& c, const ReviewFacts& facts) {
        CardRoles roles;
        std::thread([&] { roles = card_roles(c, facts); }).join();
        return roles;
    };
    // All variants must land under one key, "SMITE" included, or the lookup of "Smite" would find
    // no fact. The last repeats the first, so returning to an earlier fact is covered too.
    const CardReviewFact variants[] = {
        fact("Smite", "Destroy target creature."),
        fact("Smite", "Draw a card unless you pay {1}."),
        fact("Smite", "Destroy target creature.", "", 0, {"Flying"}),
        fact("Smite", "Destroy target creature.", "{W}", 0, {"Flying"}),
        fact("Smite", "Destroy target creature.", "{W}", 2, {"Flying"}),
        fact("SMITE", "Whenever you control an equipped creature, draw two.", "{W}", 2),
        fact("Smite", "Destroy target creature."),
    };
    const DraftDeckCard smite = card(6, "Smite", "W", 2, "Instant");
    const DraftDeckCard other = card(7, "Other", "W", 2, "Instant");
    for (const CardReviewFact& variant : variants) {
        ReviewFacts facts;
        add_fact(facts, variant);
        // This fact never changes, so from the second pass on its roles can come from the store
        // while the entry beside it is replaced.
        add_fact(facts, fact("Other", "Counter target spell."));
        const CardRoles got = card_roles(smite, facts);
        EXPECT_EQ(got, fresh_roles(smite, facts)) << variant.name << ": " << variant.oracle_text;
        EXPECT_TRUE(got.has_fact);
        EXPECT_EQ(card_roles(other, facts), fresh_roles(other, facts));
        EXPECT_FALSE(card_roles(card(8, "Unknown", "W", 2, "Instant"), facts).has_fact);
    }
    ReviewFacts facts;
    add_fact(facts, variants[0]);
    EXPECT_EQ(card_roles(smite, facts).labels, std::vector<std::string>{"removal"});
    // The rules text is the same as before and only the keyword differs, so a store that compared
    // texts alone would fail here.
    add_fact(facts, variants[2]);
    EXPECT_EQ(card_roles(smite, facts).labels,
              (std::vector<std::string>{"removal", "evasion / pressure"}));
    add_fact(facts, variants[1]);
    // "unless" is one of the situational words.
    EXPECT_TRUE(card_roles(smite, facts).situational_text);
    EXPECT_FALSE(card_roles(smite, facts).payoff);
    add_fact(facts, variants[5]);
    EXPECT_TRUE(card_roles(smite, facts).payoff);
    // The thread still remembers roles for this key, but the given table is consulted first, so an
    // empty one means no fact.
    EXPECT_FALSE(card_roles(smite, {}).has_fact);
}

TEST(CopyValue, DuplicatePenaltyPerCopy) {
    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature until end of turn."));
    add_fact(facts, fact("Pump", "Target creature gets +2/+2 until end of turn."));
    struct Case {
        DraftDeckCard card;
        std::uint32_t copy;
        double penalty;
    };
    // Ogre, Bear, Giant, Dragon Lord and Shield have no fact, so their penalties come from cost
    // and type alone: Giant pays 0.75 + 0.55 and Dragon Lord 0.7 more. Smite contains "until end
    // of turn" yet pays the removal rate. Pump costs one mana but is no creature, so it pays 2.0.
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
        // Compares within a few units in the last place, since sums such as 0.75 + 0.55 are not
        // exact in binary.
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
    // Three Bears and one Payoff; quantities count, not rows.
    EXPECT_EQ(role_count(cards, "creature", facts), 4U);
    EXPECT_EQ(role_count(cards, "removal", facts), 2U);
    EXPECT_EQ(role_count(cards, "removal", ReviewFacts{}), 0U);
    EXPECT_EQ(role_count({}, "creature", facts), 0U);
    // Scout shares a label with the chosen Payoff. The two cases after it fail for different
    // reasons: Payoff is itself a payoff, and Bear has no fact.
    EXPECT_TRUE(has_matching_synergy_payoff(card(4, "Scout", "G", 1, "Creature"), cards, facts));
    EXPECT_FALSE(has_matching_synergy_payoff(card(3, "Payoff", "G", 3, "Creature"), cards, facts));
    EXPECT_FALSE(has_matching_synergy_payoff(card(9, "Bear", "G", 2, "Creature"), cards, facts));
}

TEST(CopyValue, ContextualValueOfOneMoreCopy) {
    const ReviewFacts none;
    const DraftDeckCard two_drop = card(1, "Bear", "G", 2, "Creature", 3, 30);
    // A third two-drop with two chosen: below the slot cap, and +2.0 for a thin two-drop slot.
    const std::vector<DraftDeckCard> two_chosen = {card(1, "Bear", "G", 2, "Creature", 2, 30)};
    // The 0.7 is the third copy of a cheap creature: 0.35 * 2.
    EXPECT_DOUBLE_EQ(contextual_copy_value(two_drop, two_chosen, 3, false, none), 30 + 2.0 - 0.7);

    // One-drops: the fourth costs 5.0 unless the build is aggressive (cap 5).
    const DraftDeckCard one_drop = card(2, "Goblin", "R", 1, "Creature", 1, 30);
    const std::vector<DraftDeckCard> four = {card(3, "Imp", "R", 1, "Creature", 4, 30)};
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, four, 1, false, none), 30 - 5.0);
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, four, 1, true, none), 30);
    const std::vector<DraftDeckCard> six = {card(3, "Imp", "R", 1, "Creature", 6, 30)};
    // Six chosen against the aggressive cap of five leaves one over, at 5.0.
    EXPECT_DOUBLE_EQ(contextual_copy_value(one_drop, six, 1, true, none), 30 - 5.0);

    ReviewFacts facts;
    add_fact(facts, fact("Smite", "Destroy target creature."));
    add_fact(facts, fact("Insight", "Draw two cards."));
    const DraftDeckCard smite = card(4, "Smite", "W", 4, "Instant", 1, 20);
    const DraftDeckCard insight = card(5, "Insight", "U", 4, "Sorcery", 1, 20);
    // Nothing is chosen yet, so the scarce-role bonus applies in full: 2.5 for removal here, 1.5
    // for card advantage next.
    EXPECT_DOUBLE_EQ(contextual_copy_value(smite, {}, 1, false, facts), 22.5);
    EXPECT_DOUBLE_EQ(contextual_copy_value(insight, {}, 1, false, facts), 21.5);
    // The chosen Insight has another arena id but the same name, which is what finds its fact, so
    // the role is already filled.
    EXPECT_DOUBLE_EQ(contextual_copy_value(insight, {card(6, "Insight", "U", 4, "Sorcery", 1)}, 1,
                                           false, facts),
                     20);
    // One row of quantity 2 is enough to reach the two removal copies that end the bonus.
    EXPECT_DOUBLE_EQ(contextual_copy_value(smite, {card(4, "Smite", "W", 9, "Instant", 2)}, 1,
                                           false, facts),
                     20);
}

}  // namespace
}  // namespace tavo_overlay_lib
