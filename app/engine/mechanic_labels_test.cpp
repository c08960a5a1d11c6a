/*
 * Checks the labels, the annotation of suggestions and the synergy nudge on small hand-made cards.
 * Facts are built with the deck test helpers and passed either directly to the labelling functions
 * or through a ReviewFacts table that is looked up by card name. The tie-breaker test fills the
 * mechanics by hand, so it does not depend on the annotation step. Label lists are compared in
 * full where order and the limit of two matter.
 */
#include "app/engine/mechanic_labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/deck/deck_testing.hpp"

namespace tavo_overlay_lib::mechanic_labels_tests {
namespace {

using testing::add_fact;
using testing::fact;
using Labels = std::vector<std::string>;

// Sets only the fields these tests vary. The default role "creature" keeps "combat trick" off;
// pass "spell" to allow it.
tavo_draft::Suggestion suggestion(std::string name, double score, std::string role = "creature") {
    tavo_draft::Suggestion s;
    s.name = std::move(name);
    s.score = score;
    s.role = std::move(role);
    return s;
}

TEST(MechanicLabels, RoleLabelsInOrderThenSynergyAtMostTwo) {
    // Three role labels match this card; "evasion / pressure", from the keyword, is the third and
    // is cut.
    EXPECT_EQ(mechanic_labels(fact("A", "Destroy target creature. Draw a card.", "", 0, {"Flying"}), true),
              (Labels{"removal", "card advantage"}));
    EXPECT_EQ(mechanic_labels(fact("B", "Landfall and amass."), true),
              (Labels{"landfall synergy", "amass synergy"}));
    EXPECT_EQ(raw_synergy_labels(fact("B", "Landfall and amass.")),
              (Labels{"landfall synergy", "amass synergy"}));
    // Matches one role label and two synergy words. The limit drops "amass synergy" from the first
    // list below, while the raw list keeps it and leaves out the role label.
    const CardReviewFact both = fact("C", "Landfall \u2014 destroy target artifact. Amass 2.");
    EXPECT_EQ(mechanic_labels(both, true), (Labels{"removal", "landfall synergy"}));
    EXPECT_EQ(raw_synergy_labels(both), (Labels{"landfall synergy", "amass synergy"}));
    const CardReviewFact pump = fact("D", "Target creature gets +2/+2 until end of turn.");
    EXPECT_EQ(mechanic_labels(pump, true), (Labels{"combat trick"}));
    // The same text without permission for "combat trick" matches nothing else, so the list is
    // empty.
    EXPECT_EQ(mechanic_labels(pump, false), Labels{});
    // Full lower-casing: the keyword in capitals still counts.
    EXPECT_EQ(mechanic_labels(fact("E", "", "", 0, {"TRAMPLE"}), true), (Labels{"evasion / pressure"}));
    EXPECT_TRUE(is_synergy_payoff(fact("F", "Whenever a land enters")));
    // A synergy word alone is no payoff; the text needs one of the payoff phrases.
    EXPECT_FALSE(is_synergy_payoff(fact("F", "Landfall")));
}

// Mana an ability restricts ("Spend this mana only ...") fixes nothing; real rules texts of LCI.
TEST(MechanicLabels, RestrictedManaIsNotFixing) {
    struct Case {
        const char* name;
        const char* text;
        bool fixing;
    };
    // The rows expected to be true differ in why they pass. Cavern of Souls has a free mana line
    // beside its restricted one, and Hulking Raptor adds mana without an activation cost.
    // Promising Vein counts through its "Add {C}" line, since "for a basic land" does not contain
    // the searched "for a land".
    const Case cases[] = {
        {"Oaken Siren",
         "Flying, vigilance\n{T}: Add {U}. Spend this mana only to cast an artifact spell or "
         "activate an ability of an artifact source.",
         false},
        {"Fabrication Foundry",
         "{T}: Add {W}. Spend this mana only to cast an artifact spell or activate an ability of "
         "an artifact source.\n{2}{W}, {T}, Exile one or more other artifacts you control with "
         "total mana value X: Return target artifact card with mana value X or less from your "
         "graveyard to the battlefield. Activate only as a sorcery.",
         false},
        {"The Enigma Jewel",
         "The Enigma Jewel enters tapped.\n{T}: Add {C}{C}. Spend this mana only to activate "
         "abilities.",
         false},
        {"Cavern of Souls",
         "As Cavern of Souls enters, choose a creature type.\n{T}: Add {C}.\n{T}: Add one mana "
         "of any color. Spend this mana only to cast a creature spell of the chosen type, and "
         "that spell can't be countered.",
         true},
        {"Hulking Raptor", "Ward {2}\nAt the beginning of your first main phase, add {G}{G}.",
         true},
        {"Restless Anchorage",
         "Restless Anchorage enters tapped.\n{T}: Add {W} or {U}.\n{1}{W}{U}: Until end of turn, "
         "Restless Anchorage becomes a 2/3 white and blue Bird creature with flying. It's still a "
         "land.\nWhenever Restless Anchorage attacks, create a Map token.",
         true},
        {"Promising Vein",
         "{T}: Add {C}.\n{1}, {T}, Sacrifice Promising Vein: Search your library for a basic land "
         "card, put it onto the battlefield tapped, then shuffle.",
         true},
    };
    for (const Case& c : cases) {
        const Labels labels = mechanic_labels(fact(c.name, c.text), false);
        // Searches the list instead of comparing it whole, because some rows earn other labels
        // too: Oaken Siren has flying and so gets "evasion / pressure".
        const bool fixing =
            std::find(labels.begin(), labels.end(), "ramp / fixing") != labels.end();
        // The name tells which row failed, as all rows share this one check.
        EXPECT_EQ(fixing, c.fixing) << c.name;
    }
}

TEST(MechanicLabels, ReviewsAnnotateSuggestions) {
    ReviewFacts facts;
    add_fact(facts, fact("Doom Bolt", "Destroy target creature. Draw a card.", "", 0, {"Flying"}));
    add_fact(facts, fact("Giant Growth", "Target creature gets +3/+3 until end of turn."));
    // Giant Growth appears twice with different roles to show that the role alone decides about
    // "combat trick". "Nameless" has no fact and must stay untouched.
    std::vector<tavo_draft::Suggestion> list = {suggestion("Doom Bolt", 3), suggestion("Giant Growth", 2, "spell"),
                                                suggestion("Giant Growth", 2, "creature"),
                                                suggestion("Nameless", 1)};
    // One of the two labels is present beforehand: it must not be doubled in the mechanics, yet it
    // still has to appear in the reason and the review.
    list[0].mechanics = {"removal"};
    list[0].review = "Strong.";
    apply_mechanic_reviews(list, facts);
    EXPECT_EQ(list[0].mechanics, (Labels{"removal", "card advantage"}));
    EXPECT_EQ(list[0].reasons, (Labels{"card function: removal \u00B7 card advantage"}));
    EXPECT_EQ(list[0].review, "Strong. Function: removal \u00B7 card advantage.");
    EXPECT_EQ(list[1].mechanics, (Labels{"combat trick"}));
    // The review was empty, so the appended sentence keeps its leading space.
    EXPECT_EQ(list[1].review, " Function: combat trick.");
    // As a creature the card has no label left, and a suggestion without labels gets neither a
    // reason nor a review sentence.
    EXPECT_TRUE(list[2].mechanics.empty());
    EXPECT_TRUE(list[2].reasons.empty());
    EXPECT_TRUE(list[3].reasons.empty());
}

TEST(MechanicLabels, SynergyTiebreakerNudgesMatchingCards) {
    ReviewFacts facts;
    add_fact(facts, fact("Scout", "Landfall \u2014 scry 1."));
    add_fact(facts, fact("Amasser", "Amass 1."));
    // Builds a pool with the given number of copies of each card. The copies share one name, so
    // the counts below show that copies are counted, not distinct names.
    const auto drafted = [](int landfall, int amass) {
        std::vector<DraftedCardText> out;
        for (int i = 0; i < landfall; ++i) out.push_back({"Scout", "Creature"});
        for (int i = 0; i < amass; ++i) out.push_back({"Amasser", "Creature"});
        return out;
    };
    // Returns a fresh list for each case, because the tie-breaker edits scores, reasons and
    // reviews in place and a reused list would add up the nudges. "Other" has no mechanics and is
    // skipped.
    const auto pack = [] {
        std::vector<tavo_draft::Suggestion> list = {suggestion("Other", 5), suggestion("Scout", 4),
                                                    suggestion("Amasser", 4)};
        list[1].mechanics = {"landfall synergy"};
        list[2].mechanics = {"amass synergy"};
        return list;
    };

    auto list = pack();
    SynergyNudge nudge = synergy_tiebreaker(list, drafted(3, 0), facts);
    EXPECT_TRUE(nudge.nudged);
    // Three copies give 3 x 0.3 = 0.9 on top of 4. The suggestion is still at index 1, since the
    // tie-breaker does not reorder the list.
    EXPECT_DOUBLE_EQ(list[1].score, 4.9);
    EXPECT_EQ(list[1].reasons,
              (Labels{"small landfall synergy tiebreaker \u2014 3 matching cards already drafted"}));
    EXPECT_EQ(list[1].review, " Small landfall synergy tiebreaker from 3 drafted matches.");
    EXPECT_EQ(nudge.note, "landfall synergy: 3 drafted cards; close matching picks get a small boost.");
    // Carries a synergy label, but no amass card was drafted, so there is no lane to match.
    EXPECT_DOUBLE_EQ(list[2].score, 4);

    list = pack();
    nudge = synergy_tiebreaker(list, drafted(5, 2), facts);
    // Five copies would give 1.5 and are capped at 1.0, so 4 becomes 5.0. The two amass copies
    // just reach the threshold and give 0.6, hence 4.6 below.
    EXPECT_DOUBLE_EQ(list[1].score, 5.0);
    EXPECT_DOUBLE_EQ(list[2].score, 4.6);
    // Both lanes nudge a card, but the note names only the one with the higher count.
    EXPECT_EQ(nudge.note, "landfall synergy: 5 drafted cards; close matching picks get a small boost.");

    // Equal counts: the lane named first by label leads the note.
    list = pack();
    nudge = synergy_tiebreaker(list, drafted(2, 2), facts);
    EXPECT_EQ(nudge.note, "amass synergy: 2 drafted cards; close matching picks get a small boost.");

    list = pack();
    // Copied before the call to compare against afterwards. One copy of each card stays below the
    // threshold of two, so the function returns before it touches a suggestion and the note stays
    // empty.
    const auto before = list;
    nudge = synergy_tiebreaker(list, drafted(1, 1), facts);
    EXPECT_FALSE(nudge.nudged);
    EXPECT_EQ(nudge.note, "");
    EXPECT_EQ(list[1].score, before[1].score);
    EXPECT_EQ(list[1].reasons, before[1].reasons);
}

}  // namespace
}  // namespace tavo_overlay_lib::mechanic_labels_tests
