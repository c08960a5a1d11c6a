/*
 * Scores one more copy of a card against the cards already chosen. The card's own score is
 * adjusted for how full its mana slot is, for roles the chosen cards lack, for repetition and for
 * a matching synergy payoff. Review facts are found by card name and turned into CardRoles, which
 * go through a per-thread store and then a CardRoleCache keyed by arena id. The overloads that
 * take ReviewFacts build such a cache for one call and forward to the ones that take a cache. A
 * card with no fact gets empty roles and is scored without the label and payoff terms.
 */
#include "app/engine/copy_value.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "app/engine/mechanic_labels.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib {

namespace {

constexpr double k_small_penalty = 0.35;       // removal, cheap creature
constexpr double k_situational_penalty = 2.0;  // attachments, tricks, counters, narrow text
constexpr double k_default_penalty = 0.75;
constexpr double k_high_cost_penalty = 0.55;   // mana value 5 or more
constexpr double k_legendary_penalty = 0.7;
constexpr double k_penalty_cap = 8.0;
constexpr float k_cheap_creature = 2.0F;
constexpr double k_synergy_bonus = 0.8;

// Matched as substrings of the lowercased rules text, so the entries must be lowercase; "equip"
// also matches "equipped".
constexpr std::array<std::string_view, 6> k_situational_words = {
    "counter target spell", "until end of turn", "equip", "enchant", "if you", "unless"};

struct SlotRule {
    std::uint32_t cap;
    double weight;
};

// `cap` is how many chosen copies a mana slot takes free of charge, and `weight` is the cost of
// each one above it. With six four-drops chosen, a further one loses (6 - 4) * 3.0 = 6.0.
SlotRule slot_rule(long rounded, bool aggressive) {
    if (rounded <= 1) return {aggressive ? 5U : 3U, 5.0};
    if (rounded == 2) return {7, 3.0};
    if (rounded == 3) return {6, 2.0};
    if (rounded == 4) return {4, 3.0};
    return {3, 4.0};
}

// Values that round below zero join slot 0. Slots 0 and 1 share a rule, but their copies are
// counted separately.
long slot_of(float cmc) {
    return std::max(0L, rounded_mana_value(cmc));
}

// The test subtracts instead of adding, so it cannot overflow itself. Sums stop at the maximum; a
// wrapped sum would make a crowded slot look empty.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

bool CardRoles::has_label(std::string_view label) const {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

namespace {

CardRoles roles_of_fact(const CardReviewFact& fact) {
    CardRoles roles;
    roles.has_fact = true;
    roles.labels = mechanic_labels(fact, true);
    roles.synergy_labels = raw_synergy_labels(fact);
    roles.payoff = is_synergy_payoff(fact);
    const std::string text = tavo_base::text::ascii_lower(fact.oracle_text);
    roles.situational_text =
        std::any_of(k_situational_words.begin(), k_situational_words.end(),
                    [&](std::string_view word) { return text.find(word) != std::string::npos; });
    return roles;
}

// The roles of the facts this thread met lately, by fact key, with the fact they were worked
// out from: every pack's build search meets the pool's cards again, and reading the labels
// out of the rules text is the costly part. A fact changed under its key is worked out again.
struct KnownRoles {
    CardReviewFact fact;
    CardRoles roles;
};
constexpr std::size_t k_max_known_roles = 4096;

// A hit needs both the key and an equal fact, so a stale entry is never returned. The roles are
// returned by value because a later call may clear or overwrite the entry.
CardRoles known_roles(const std::string& key, const CardReviewFact& fact) {
    thread_local std::unordered_map<std::string, KnownRoles> known;
    if (const auto it = known.find(key); it != known.end() && it->second.fact == fact) {
        return it->second.roles;
    }
    // Bounds the memory of a long-lived thread. Dropping the whole store costs only recomputation,
    // since the entries derive from facts.
    if (known.size() >= k_max_known_roles) known.clear();
    CardRoles roles = roles_of_fact(fact);
    // Must overwrite: a plain insert would keep the outdated fact under this key, and later calls
    // would miss again and again.
    known.insert_or_assign(key, KnownRoles{.fact = fact, .roles = roles});
    return roles;
}

}  // namespace

CardRoles card_roles(const DraftDeckCard& card, const ReviewFacts& facts) {
    const std::string key = review_fact_key(card.name);
    const auto fact = facts.find(key);
    if (fact == facts.end()) return CardRoles{};
    return known_roles(key, fact->second);
}

// The reference stays valid while the cache lives, because an unordered_map does not move its
// elements when it grows and nothing here erases them. Callers rely on this when they hold one
// card's roles while looking up others.
const CardRoles& CardRoleCache::of(const DraftDeckCard& card) {
    if (const auto it = m_roles.find(card.arena_id); it != m_roles.end()) return it->second;
    return m_roles.emplace(card.arena_id, card_roles(card, m_facts)).first->second;
}

namespace {

// `role_count` over cards or pointers to them (`card_of` gives the card of an element).
template <class Cards, class CardOf>
std::uint32_t count_role(const Cards& cards, std::string_view role, CardRoleCache& roles,
                         CardOf card_of) {
    std::uint32_t count = 0;
    // Read from the card itself, so creatures are counted even when there are no facts at all.
    if (role == "creature") {
        for (const auto& element : cards) {
            const DraftDeckCard& card = card_of(element);
            if (card.is_creature) count = saturating_add(count, card.qty);
        }
        return count;
    }
    // Without facts no card can carry a label, so the lookups are skipped.
    if (roles.facts().empty()) return 0;
    for (const auto& element : cards) {
        const DraftDeckCard& card = card_of(element);
        if (roles.of(card).has_label(role)) count = saturating_add(count, card.qty);
    }
    return count;
}

}  // namespace

std::uint32_t role_count(const std::vector<DraftDeckCard>& cards, std::string_view role,
                         CardRoleCache& roles) {
    return count_role(cards, role, roles, [](const DraftDeckCard& card) -> const DraftDeckCard& {
        return card;
    });
}

std::uint32_t role_count(const std::vector<const DraftDeckCard*>& cards, std::string_view role,
                         CardRoleCache& roles) {
    return count_role(cards, role, roles, [](const DraftDeckCard* card) -> const DraftDeckCard& {
        // Dereferenced unchecked, so the list must hold no null pointers.
        return *card;
    });
}

// The base grows linearly with the copies before this one, and the cap applies to the product. For
// a six-mana legendary creature with no removal label the base is 0.75 + 0.55 + 0.7 = 2.0, so the
// third copy costs 4.0 and the ninth 8.0 instead of 16.0.
double duplicate_penalty(const DraftDeckCard& card, std::uint32_t copy, CardRoleCache& roles) {
    // Also keeps `copy - 1` below from wrapping when `copy` is 0.
    if (copy < 2) return 0;
    const CardRoles& r = roles.of(card);
    const bool situational = card.is_equipment_or_aura || r.has_label("combat trick") ||
                             r.has_label("countermagic") || r.situational_text;
    double base = 0;
    // Removal and cheap creatures are tested before the situational flag, so a removal spell that
    // says "until end of turn" costs 0.35 a copy, not 2.0.
    if (r.has_label("removal")) {
        base = k_small_penalty;
    } else if (card.is_creature && card.cmc <= k_cheap_creature) {
        base = k_small_penalty;
    } else {
        base = situational ? k_situational_penalty : k_default_penalty;
    }
    if (card.cmc >= 5.0F) base += k_high_cost_penalty;
    if (card.is_legendary) base += k_legendary_penalty;
    return std::min(base * static_cast<double>(copy - 1), k_penalty_cap);
}

// True when `chosen` holds a payoff sharing a synergy label with this card. The card itself must
// be a non-payoff, so two payoffs do not support each other.
bool has_matching_synergy_payoff(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                                 CardRoleCache& roles) {
    const CardRoles& own = roles.of(card);
    if (!own.has_fact || own.payoff || own.synergy_labels.empty()) return false;
    for (const std::string& label : own.synergy_labels) {
        for (const DraftDeckCard& other : chosen) {
            if (other.arena_id == card.arena_id) continue;
            const CardRoles& r = roles.of(other);
            if (r.has_fact && r.payoff &&
                std::find(r.synergy_labels.begin(), r.synergy_labels.end(), label) !=
                    r.synergy_labels.end()) {
                return true;
            }
        }
    }
    return false;
}

double contextual_copy_value(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                             std::uint32_t copy, bool aggressive, CardRoleCache& roles) {
    const long slot = slot_of(card.cmc);
    std::uint32_t same_slot = 0;
    for (const DraftDeckCard& other : chosen) {
        // Adds quantities, not rows; the copy being valued is not included unless the caller
        // already put it in `chosen`.
        if (slot_of(other.cmc) == slot) same_slot = saturating_add(same_slot, other.qty);
    }
    const SlotRule rule = slot_rule(slot, aggressive);
    double value = card.score;
    if (same_slot > rule.cap) value -= static_cast<double>(same_slot - rule.cap) * rule.weight;
    // For whole mana values the bonus ends well before the slot penalty starts: at five chosen
    // two-drops against more than seven, and at four three-drops against more than six.
    if (card.cmc > 1.0F && card.cmc <= 2.0F && same_slot < 5) value += 2.0;
    if (card.cmc > 2.0F && card.cmc <= 3.0F && same_slot < 4) value += 1.0;
    const CardRoles& own = roles.of(card);
    const bool counts = card.qty > 0 && !roles.facts().empty();
    // The label test comes first, so `chosen` is scanned only for cards that could earn the bonus.
    // Removal is rewarded until two copies are chosen, card advantage until one is.
    if (counts && own.has_label("removal") && role_count(chosen, "removal", roles) < 2) value += 2.5;
    if (counts && own.has_label("card advantage") && role_count(chosen, "card advantage", roles) == 0) {
        value += 1.5;
    }
    value -= duplicate_penalty(card, copy, roles);
    // Extra copies only. For a second copy at the default penalty the bonus slightly outweighs it:
    // 0.8 - 0.75 = 0.05; for a third it no longer does: 0.8 - 1.5 = -0.7.
    if (copy > 1 && has_matching_synergy_payoff(card, chosen, roles)) value += k_synergy_bonus;
    return value;
}

std::uint32_t role_count(const std::vector<DraftDeckCard>& cards, std::string_view role,
                         const ReviewFacts& facts) {
    CardRoleCache roles(facts);
    return role_count(cards, role, roles);
}

double duplicate_penalty(const DraftDeckCard& card, std::uint32_t copy, const ReviewFacts& facts) {
    CardRoleCache roles(facts);
    return duplicate_penalty(card, copy, roles);
}

bool has_matching_synergy_payoff(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                                 const ReviewFacts& facts) {
    CardRoleCache roles(facts);
    return has_matching_synergy_payoff(card, chosen, roles);
}

double contextual_copy_value(const DraftDeckCard& card, const std::vector<DraftDeckCard>& chosen,
                             std::uint32_t copy, bool aggressive, const ReviewFacts& facts) {
    CardRoleCache roles(facts);
    return contextual_copy_value(card, chosen, copy, aggressive, roles);
}

}  // namespace tavo_overlay_lib
