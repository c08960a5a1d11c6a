#pragma once
// What a card does, read from its review fact: role labels ("removal", "card advantage", ...),
// synergy labels ("landfall synergy", ...), the synergy payoff test, the annotation of ranked
// cards with those labels and the small synergy nudge for cards that match the drafted pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/review_facts.hpp"
#include "draft/ranking/suggestion.hpp"

namespace tavo_overlay_lib {

// Whether one of the abilities (lines) of the lower-case text adds mana, by `marker` ("add {" for
// the "ramp / fixing" label, ": add " for a deck's mana abilities), that may be spent freely: mana
// whose ability says "spend this mana only ..." casts or pays for one kind of thing and fixes
// nothing.
bool adds_free_mana(std::string_view text, std::string_view marker);

// At most two labels: role labels in their fixed order, then synergy labels. "combat trick" only
// when `allow_combat_trick` is set.
std::vector<std::string> mechanic_labels(const CardReviewFact& fact, bool allow_combat_trick);
// Every synergy label of the fact ("landfall synergy", "survival synergy", ...), no limit.
std::vector<std::string> raw_synergy_labels(const CardReviewFact& fact);
// The rules text rewards a synergy: "whenever", "for each" or "you control".
bool is_synergy_payoff(const CardReviewFact& fact);

// Adds each ranked card's labels to its mechanics, reasons and review text.
void apply_mechanic_reviews(std::vector<tavo_draft::Suggestion>& suggestions,
                            const ReviewFacts& facts);

// One drafted copy as the tie-breaker sees it: its resolved name and its type text.
struct DraftedCardText {
    std::string name;
    std::string type_text;
};

struct SynergyNudge {
    std::string note;     // empty when the pool has no synergy lane
    bool nudged = false;  // some suggestion's score changed: the caller sorts them again
};

// Nudges the suggestions that share a synergy label carried by at least two drafted copies.
// Lanes with equal counts are taken in label order. The suggestions keep their order here.
SynergyNudge synergy_tiebreaker(std::vector<tavo_draft::Suggestion>& suggestions,
                                const std::vector<DraftedCardText>& drafted,
                                const ReviewFacts& facts);

}  // namespace tavo_overlay_lib
