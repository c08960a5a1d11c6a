#pragma once
// The scoring terms of the deck builder: how many cards of a list fill a role, what the n-th
// copy of a card costs, whether a card feeds a synergy payoff already chosen, and the value of
// one more copy in the context of the cards already chosen.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/deck/pool_cards.hpp"
#include "app/engine/review_facts.hpp"

namespace tavo_overlay_lib {

// What the scoring terms read of a card's review fact, worked out once per card.
struct CardRoles {
    bool has_fact = false;
    std::vector<std::string> labels;         // `mechanic_labels`, "combat trick" allowed
    std::vector<std::string> synergy_labels;  // `raw_synergy_labels`
    bool payoff = false;                      // `is_synergy_payoff`
    bool situational_text = false;            // the rules text holds a situational word

    bool has_label(std::string_view label) const;
    bool operator==(const CardRoles&) const = default;
};

// Roles of the cards met during one build search, by arena id (the cards of one pool share
// their name per id). Not thread-safe; one per call.
class CardRoleCache {
  public:
    explicit CardRoleCache(const ReviewFacts& facts) : m_facts(facts) {}
    const CardRoles& of(const DraftDeckCard& card);
    const ReviewFacts& facts() const { return m_facts; }

  private:
    const ReviewFacts& m_facts;
    std::unordered_map<std::uint32_t, CardRoles> m_roles;
};

CardRoles card_roles(const DraftDeckCard& card, const ReviewFacts& facts);

// "creature": copies with `is_creature`; any other role: copies whose fact carries the label.
std::uint32_t role_count(const std::vector<DraftDeckCard>& cards, std::string_view role,
                         const ReviewFacts& facts);
// Penalty of copy `copy` (1 for the first): 0 below copy 2, at most 8.0.
double duplicate_penalty(const DraftDeckCard& card, std::uint32_t copy, const ReviewFacts& facts);
bool has_matching_synergy_payoff(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                                 const ReviewFacts& facts);
// Value of adding copy `copy` of `card` to `chosen`; may be negative.
double contextual_copy_value(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                             std::uint32_t copy, bool aggressive, const ReviewFacts& facts);

// The same terms over a role cache, for searches that ask them many times.
std::uint32_t role_count(const std::vector<DraftDeckCard>& cards, std::string_view role,
                         CardRoleCache& roles);
// The same over cards held elsewhere, read through the pointers.
std::uint32_t role_count(const std::vector<const DraftDeckCard*>& cards, std::string_view role,
                         CardRoleCache& roles);
double duplicate_penalty(const DraftDeckCard& card, std::uint32_t copy, CardRoleCache& roles);
bool has_matching_synergy_payoff(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                                 CardRoleCache& roles);
double contextual_copy_value(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                             std::uint32_t copy, bool aggressive, CardRoleCache& roles);

}  // namespace tavo_overlay_lib
