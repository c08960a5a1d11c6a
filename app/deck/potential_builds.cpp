/*
 * Measures the leading deck options against fixed role targets and explains what happened to
 * duplicated pool cards. The entry point takes at most two options in the order given and passes
 * them one by one to potential_of, which counts roles, turns the counts into gaps, adds the
 * explanations and then moves the option's contents into the result. One role cache serves all of
 * this, so both builds share it.
 */
#include "app/deck/potential_builds.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/engine/copy_value.hpp"

namespace tavo_overlay_lib {

namespace {

constexpr std::size_t k_potential_builds = 2;

// Counts of copies, not of distinct cards, that a build should reach. A card can count towards
// several roles at once.
struct RoleTargets {
    std::uint32_t creatures = 10;
    std::uint32_t early_bodies = 6;
    std::uint32_t removal = 2;
    std::uint32_t card_advantage = 1;
    std::uint32_t fixing = 2;
    std::uint32_t finishers = 2;
    std::uint32_t synergy_support = 2;
};

// Stops at 0 when the target is met; a plain unsigned subtraction would wrap to a huge gap.
std::uint32_t gap(std::uint32_t target, std::uint32_t count) {
    return count >= target ? 0 : target - count;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// The first matching rule wins, so the order is part of the result: a two-mana creature that is
// also removal is explained as a cheap body. Cards with synergy labels skip that first rule, and
// without a matching payoff they end in the situational group unless they are removal.
const char* duplicate_reason(const DraftDeckCard& row, const std::vector<DraftDeckCard>& cards,
                             CardRoleCache& roles) {
    const CardRoles& r = roles.of(row);
    const bool synergy = !r.synergy_labels.empty();
    if (!synergy && row.is_creature && row.cmc <= 2.0F) {
        return "cheap bodies receive only a small penalty to marginal value";
    }
    if (r.has_fact && r.has_label("removal")) {
        return "removal remains broadly useful and receives only a small penalty to marginal value";
    }
    if (synergy && has_matching_synergy_payoff(row, cards, roles)) {
        return "the synergy enabler has a matching payoff and receives a small bonus";
    }
    if (row.is_equipment_or_aura || row.is_legendary || row.cmc >= 5.0F || synergy) {
        return "situational, narrow, legendary, or high-cost copies have faster diminishing returns";
    }
    return "extra copies receive a bounded diminishing-return penalty";
}

std::vector<std::string> duplicate_explanations(const DraftBuildOption& option,
                                                const PoolCardMap& pool, CardRoleCache& roles) {
    std::vector<std::string> out;
    for (const DraftDeckCard* row : sorted_pool_rows(pool)) {
        if (row->qty < 2 || row->is_land) continue;
        // A card qualifies when the build has each of its colours. A colourless card has no
        // letters to check and so qualifies for any build.
        if (!std::all_of(row->colors.begin(), row->colors.end(),
                         [&](char c) { return option.colors.find(c) != std::string::npos; })) {
            continue;
        }
        // Stays 0 when the build has no row for the card, which then reads as "retained 0 of 3".
        std::uint32_t kept = 0;
        for (const DraftDeckCard& card : option.cards) {
            if (card.arena_id == row->arena_id) kept = card.qty;
        }
        const char* reason = duplicate_reason(*row, option.cards, roles);
        // Pool quantity minus kept quantity gives the extras: 3 in the pool and 2 kept is one
        // extra copy, with the singular wording.
        if (kept < row->qty) {
            const std::uint32_t extra = row->qty - kept;
            out.push_back(fmt::format("{}: retained {} of {}; {} extra {} penalized and cut because {}.",
                                      row->name, kept, row->qty, extra,
                                      extra == 1 ? "copy was" : "copies were", reason));
        } else {
            out.push_back(fmt::format("{}: retained all {} copies; {}.", row->name, kept, reason));
        }
    }
    return out;
}

LivePotentialBuild potential_of(DraftBuildOption option, const PoolCardMap& pool,
                                CardRoleCache& roles) {
    const RoleTargets targets;
    // A reference into `option`, so it must not be read after the cards are moved out below.
    const std::vector<DraftDeckCard>& cards = option.cards;
    std::uint32_t early = 0;
    std::uint32_t finishers = 0;
    std::uint32_t support = 0;
    for (const DraftDeckCard& card : cards) {
        if (card.is_creature && card.cmc <= 2.0F) early = saturating_add(early, card.qty);
        if (card.cmc >= 5.0F) finishers = saturating_add(finishers, card.qty);
        const CardRoles& r = roles.of(card);
        // Support means cards that feed a synergy; the payoffs are left out, so a build of payoffs
        // alone still shows the full gap.
        if (r.has_fact && !r.synergy_labels.empty() && !r.payoff) {
            support = saturating_add(support, card.qty);
        }
    }
    LivePotentialBuild build;
    build.missing_creatures = gap(targets.creatures, role_count(cards, "creature", roles));
    build.missing_early_bodies = gap(targets.early_bodies, early);
    build.missing_removal = gap(targets.removal, role_count(cards, "removal", roles));
    build.missing_card_advantage =
        gap(targets.card_advantage, role_count(cards, "card advantage", roles));
    // The colours are one letter each, so the text length is the number of colours; "BGR" is
    // checked for fixing and "BG" is not.
    build.missing_fixing = option.colors.size() >= 3
                               ? gap(targets.fixing, role_count(cards, "ramp / fixing", roles))
                               : 0;
    build.missing_finishers = gap(targets.finishers, finishers);
    // With no facts at all no card can be recognised as support, so the whole target is reported
    // as missing.
    build.missing_synergy_support =
        roles.facts().empty() ? targets.synergy_support : gap(targets.synergy_support, support);
    // Must run before the moves that follow, because it reads the option's colours and cards.
    build.duplicate_explanations = duplicate_explanations(option, pool, roles);
    build.colors = std::move(option.colors);
    build.archetype = std::move(option.archetype);
    build.health = std::move(option.health);
    build.spell_count = option.spell_count;
    build.current_playables = std::move(option.cards);
    build.warnings = std::move(option.warnings);
    return build;
}

}  // namespace

nlohmann::ordered_json LivePotentialBuild::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void LivePotentialBuild::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}

nlohmann::ordered_json to_ordered_json(const std::vector<LivePotentialBuild>& builds) {
    return tavo_log::compact::field_json(builds);
}

// The options are taken by value and emptied while the results are built; a caller that still
// needs its list passes a copy.
std::vector<LivePotentialBuild> build_live_potentials(std::vector<DraftBuildOption> options,
                                                      const ReviewFacts& facts,
                                                      const PoolCardMap& pool) {
    CardRoleCache roles(facts);
    std::vector<LivePotentialBuild> builds;
    for (std::size_t i = 0; i < options.size() && i < k_potential_builds; ++i) {
        builds.push_back(potential_of(std::move(options[i]), pool, roles));
    }
    return builds;
}

}  // namespace tavo_overlay_lib
