/*
 * Turns a drafted card pool into a short ranked list of deck options. The pool's colours give the
 * colour combinations to try; for each one spells are picked greedily, drafted lands are added and
 * the result is scored. Decks short of spells are discarded if a full one exists, the rest are
 * sorted, and the gap between the best two sets the confidence and how many alternatives are
 * shown. Cuts and basic lands are worked out only for the options kept. One role cache, built from
 * the review facts, serves all candidates of a call.
 */
#include "app/deck/build_options.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "app/engine/copy_value.hpp"

namespace tavo_overlay_lib {

using Ordered = nlohmann::ordered_json;

namespace {

constexpr std::string_view k_wubrg = "WUBRG";
constexpr std::uint32_t k_curve_buckets = 6;
// Stands in for the score gap when there is only one candidate. It gives a confidence of 20 / 10 +
// 50 = 52, so a lone option is not presented as a sure one.
constexpr double k_gap_without_rival = 20;

// One scored colour combination. `option.cards` holds the spells first and the drafted lands after
// them, and `spell_rows` marks the border.
struct Candidate {
    std::string combination;
    // Everything but `colors`, `confidence`, `cuts` and `basic_lands`: those do not count in the
    // score, so they are made only for the options kept.
    DraftBuildOption option;
    std::size_t spell_rows = 0;  // the entries of `option.cards` that are chosen spells
    double score = 0;
};

// Compares whole names, case included. It keeps basics out of the drafted lands, because their
// number is planned separately.
bool is_basic_name(std::string_view name) {
    return name == "Plains" || name == "Island" || name == "Swamp" || name == "Mountain" ||
           name == "Forest" || name == "Wastes";
}

std::string_view basic_for(char color) {
    switch (color) {
        case 'W': return "Plains";
        case 'U': return "Island";
        case 'B': return "Swamp";
        case 'R': return "Mountain";
        default: return "Forest";
    }
}

// A card without colours passes for every combination, the empty one included, so colourless
// spells compete in each deck.
bool colors_within(std::string_view colors, std::string_view combination) {
    return std::all_of(colors.begin(), colors.end(), [&](char c) {
        return combination.find(c) != std::string_view::npos;
    });
}

// The test subtracts instead of adding, so it cannot wrap itself. Quantities stop at UINT32_MAX:
// UINT32_MAX - 1 plus 3 gives UINT32_MAX, not 1.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

std::uint32_t copies(const std::vector<DraftDeckCard>& cards) {
    std::uint32_t total = 0;
    for (const DraftDeckCard& card : cards) total = saturating_add(total, card.qty);
    return total;
}

// Everything from 5 mana up shares the last bucket, so a 7-drop lands in bucket 5 and the index
// stays within 0 to 5.
std::size_t bucket_of(float cmc) {
    return static_cast<std::size_t>(std::clamp(rounded_mana_value(cmc), 0L, 5L));
}

// Spells one copy at a time, each time the copy of highest contextual value (ties: name, then
// arena id). Returns the deck list and the sum of the chosen values.
std::pair<std::vector<DraftDeckCard>, double> select_spells(
    const std::vector<const DraftDeckCard*>& spells, bool aggressive, CardRoleCache& roles) {
    // Runs parallel to `spells`: remaining[i] is the number of copies of spells[i] not yet picked.
    std::vector<std::uint32_t> remaining;
    remaining.reserve(spells.size());
    for (const DraftDeckCard* spell : spells) remaining.push_back(spell->qty);
    std::vector<DraftDeckCard> deck;
    // Maps an arena id to its position in `deck`. Positions stay valid when the vector grows,
    // which pointers to its elements would not.
    std::unordered_map<std::uint32_t, std::size_t> deck_index;
    std::uint32_t chosen = 0;
    double total = 0;
    while (chosen < k_build_spells) {
        std::optional<std::size_t> best;
        double best_value = 0;
        // Every value is worked out again in each round, because it depends on the deck chosen so
        // far.
        for (std::size_t i = 0; i < spells.size(); ++i) {
            if (remaining[i] == 0) continue;
            const DraftDeckCard& card = *spells[i];
            // The third argument is the number this copy would have in the deck: with 3 copies
            // owned and 2 remaining it is 3 - 2 + 1 = 2, the second copy.
            const double value = contextual_copy_value(card, deck, card.qty - remaining[i] + 1,
                                                       aggressive, roles);
            // The spells come sorted by name and arena id, so on equal values the earlier wins.
            if (!best || value > best_value) {
                best = i;
                best_value = value;
            }
        }
        // The pool has run out before the deck is full. A low or negative value does not end the
        // picking, since the first spell with a copy left is taken as best whatever its value.
        if (!best) break;
        const DraftDeckCard& card = *spells[*best];
        total += best_value;
        --remaining[*best];
        ++chosen;
        if (const auto it = deck_index.find(card.arena_id); it != deck_index.end()) {
            ++deck[it->second].qty;
        } else {
            // The position is stored before the push, while deck.size() is still the index the new
            // entry will get. The entry is a copy of the pool card with its quantity reset, so
            // later picks count up from 1.
            deck_index.emplace(card.arena_id, deck.size());
            deck.push_back(card);
            deck.back().qty = 1;
        }
    }
    return {std::move(deck), total};
}

// `deck` must hold only the chosen spells. The rows are those of the whole pool, so spells outside
// the combination's colours are listed as cuts too.
std::vector<DraftDeckCard> cuts_of(const std::vector<const DraftDeckCard*>& rows,
                                   std::span<const DraftDeckCard> deck) {
    std::unordered_map<std::uint32_t, std::uint32_t> played;
    for (const DraftDeckCard& card : deck) played[card.arena_id] = card.qty;
    std::vector<DraftDeckCard> cuts;
    for (const DraftDeckCard* row : rows) {
        if (row->is_land) continue;
        const auto it = played.find(row->arena_id);
        const std::uint32_t kept = it == played.end() ? 0 : it->second;
        if (row->qty <= kept) continue;
        cuts.push_back(*row);
        // Only the copies left over are cut: 3 owned and 1 played gives a cut of 2.
        cuts.back().qty = row->qty - kept;
    }
    // Strongest cuts come first. The stable sort leaves full ties in the order of the pool rows.
    std::stable_sort(cuts.begin(), cuts.end(), [](const DraftDeckCard& a, const DraftDeckCard& b) {
        if (a.power != b.power) return a.power > b.power;
        if (a.score != b.score) return a.score > b.score;
        return a.name < b.name;
    });
    return cuts;
}

// `one_drops` is handed back because the caller needs it to word the health of an aggressive deck.
std::vector<std::string> warnings_of(const std::vector<DraftDeckCard>& deck, std::uint32_t spells,
                                     bool aggressive, CardRoleCache& roles,
                                     std::uint32_t& one_drops) {
    one_drops = 0;
    std::uint32_t two_drops = 0;
    std::uint32_t top_end = 0;
    for (const DraftDeckCard& card : deck) {
        // The three bands leave a gap: cards above 2 and below 5 mana count in none of them. Free
        // cards count as one-drops.
        if (card.cmc <= 1.0F) one_drops = saturating_add(one_drops, card.qty);
        if (card.cmc > 1.0F && card.cmc <= 2.0F) two_drops = saturating_add(two_drops, card.qty);
        if (card.cmc >= 5.0F) top_end = saturating_add(top_end, card.qty);
    }
    const std::uint32_t creatures = role_count(deck, "creature", roles);
    const std::uint32_t removal = role_count(deck, "removal", roles);
    std::vector<std::string> warnings;
    if (one_drops > (aggressive ? 8U : 4U)) {
        warnings.push_back(fmt::format("{} one-drops \u2014 {} curve", one_drops,
                                       aggressive ? "very dense aggressive" : "too many for this"));
    }
    // Applies only from 15 spells up, because a small deck has few two-drops anyway. The creature
    // and removal checks below have no such limit and also fire for small decks.
    if (!deck.empty() && two_drops <= 3 && spells >= 15) warnings.emplace_back("Thin two-drop curve");
    if (top_end > 4) warnings.push_back(fmt::format("Top-heavy curve: {} cards at 5+ mana", top_end));
    if (creatures < 10) warnings.push_back(fmt::format("Only {} creatures", creatures));
    if (removal < 2) warnings.emplace_back("Light on removal");
    return warnings;
}

// Returns nothing only for a three-colour combination with too little fixing; one- and two-colour
// combinations always give a candidate, even with few or no spells.
std::optional<Candidate> candidate_for(const std::string& combination,
                                       const std::vector<const DraftDeckCard*>& rows,
                                       const PoolCardMap& pool, const ReviewFacts& facts,
                                       CardRoleCache& roles) {
    std::vector<const DraftDeckCard*> spells;
    for (const DraftDeckCard* row : rows) {
        if (!row->is_land && colors_within(row->colors, combination)) spells.push_back(row);
    }
    std::uint32_t cheap_creatures = 0;
    for (const DraftDeckCard* spell : spells) {
        if (spell->is_creature && spell->cmc <= 2.0F) {
            cheap_creatures = saturating_add(cheap_creatures, spell->qty);
        }
    }
    const std::uint32_t pressure = role_count(spells, "evasion / pressure", roles);
    // Judged on all playable spells, before any is chosen, because the choice itself depends on
    // it. 6 cheap creatures and 1 pressure card make 7 and are not enough; with 2 pressure cards
    // the sum reaches 8. A cheap creature that also has the pressure label counts in both numbers.
    const bool aggressive =
        cheap_creatures >= 6 && saturating_add(cheap_creatures, pressure) >= 8;

    auto [deck, value_total] = select_spells(spells, aggressive, roles);
    const std::uint32_t spell_count = copies(deck);

    std::vector<DraftDeckCard> lands;
    // A single colour gets no drafted lands, since those are taken for producing two or more of
    // the deck's colours.
    if (combination.size() >= 2) lands = drafted_lands_for_build(pool, facts, combination);
    const std::uint32_t drafted_land_count = copies(lands);

    // The caller allows three colours when the pool as a whole has fixing; this checks what this
    // deck really plays. One ramp card and one drafted land are just enough.
    if (combination.size() == 3 &&
        saturating_add(role_count(deck, "ramp / fixing", roles), drafted_land_count) < 2) {
        return std::nullopt;
    }

    Candidate candidate;
    candidate.combination = combination;
    DraftBuildOption& option = candidate.option;
    option.spell_count = spell_count;
    // Asks for the penalty of the second copy, so a duplicate that costs nothing raises no
    // warning.
    const bool duplicates = std::any_of(deck.begin(), deck.end(), [&](const DraftDeckCard& card) {
        return card.qty > 1 && duplicate_penalty(card, 2, roles) > 0;
    });
    for (const DraftDeckCard& card : deck) {
        auto& bucket = option.curve[bucket_of(card.cmc)];
        bucket = saturating_add(bucket, card.qty);
    }
    // A single card with power 0 leaves total and average unset. The check for an empty deck
    // matters twice: all_of is true for no cards, and the average below divides by the spell
    // count.
    if (!deck.empty() && std::all_of(deck.begin(), deck.end(),
                                     [](const DraftDeckCard& card) { return card.power > 0; })) {
        std::uint64_t total = 0;
        // Widened before multiplying so that power times quantity cannot wrap; the sum is cut to
        // 32 bits only at the end. Two copies at 80 and one at 50 give 210, an average of 70.
        for (const DraftDeckCard& card : deck) total += std::uint64_t{card.power} * card.qty;
        option.power_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        option.power_average = static_cast<double>(*option.power_total) / spell_count;
    }

    // Aggressive decks are settled first, whatever else they hold. Control needs both at least 3
    // removal and some card advantage; one without the other is Midrange.
    if (aggressive) {
        option.archetype = "Aggro";
    } else if (role_count(deck, "removal", roles) < 3) {
        option.archetype = "Midrange";
    } else if (role_count(deck, "card advantage", roles) >= 1) {
        option.archetype = "Control";
    } else {
        option.archetype = "Midrange";
    }
    std::uint32_t one_drops = 0;
    option.warnings = warnings_of(deck, spell_count, aggressive, roles, one_drops);
    if (option.warnings.empty()) {
        option.health = aggressive ? "Aggressive" : "Balanced";
    } else {
        // An aggressive deck with more than 6 one-drops keeps a milder label even when something
        // else, such as a thin two-drop curve, has raised a warning.
        option.health = aggressive && one_drops > 6 ? "Aggressive curve" : "Needs tuning";
    }
    // Added after the health is set, so duplicates alone do not turn a balanced deck into one that
    // needs tuning.
    if (duplicates) {
        option.warnings.emplace_back("Selected duplicate copies incur bounded marginal penalties.");
    }

    const std::uint32_t creatures = role_count(deck, "creature", roles);
    const double missing = spell_count >= k_build_spells ? 0 : k_build_spells - spell_count;
    // The counts are unsigned, so the comparison has to come before the subtraction; a bucket
    // under its limit would otherwise give a huge penalty.
    const auto excess = [&](std::size_t bucket, std::uint32_t limit) {
        const std::uint32_t n = option.curve[bucket];
        return n > limit ? static_cast<double>(n - limit) : 0.0;
    };
    const std::uint32_t early_limit = aggressive ? 5 : 3;
    // Buckets 0 and 1 are allowed 5 cards each in an aggressive deck and 3 otherwise. Five cards
    // in bucket 1 therefore cost 5 * (5 - 3) = 10 points in a normal deck and nothing in an
    // aggressive one.
    const double curve_penalty = 5 * excess(0, early_limit) + 5 * excess(1, early_limit) +
                                 3 * excess(2, 7) + 2 * excess(3, 6) + 3 * excess(4, 4) +
                                 4 * excess(5, 3);
    // 7 creatures cost 1.5 * 3 = 4.5 points; from 3 creatures down the cap of 10 applies.
    const double creature_penalty =
        std::min(10.0, 1.5 * (creatures >= 10 ? 0.0 : static_cast<double>(10 - creatures)));
    // Each missing spell costs 8 points, so a deck 3 spells short loses 24. Each copy of a drafted
    // land adds half a point.
    candidate.score = value_total - 8 * missing - curve_penalty - creature_penalty +
                      0.5 * static_cast<double>(drafted_land_count);

    // Taken before the move, which leaves `deck` without its cards. The lands must go in after the
    // spells, because the cuts are later worked out from the first `spell_rows` entries.
    candidate.spell_rows = deck.size();
    option.cards = std::move(deck);
    option.cards.insert(option.cards.end(), lands.begin(), lands.end());
    return candidate;
}

// The kept candidate as a build option: its cuts and basic lands are made now.
DraftBuildOption finished_option(Candidate& candidate,
                                 const std::vector<const DraftDeckCard*>& rows,
                                 const ReviewFacts& facts) {
    // Empties the candidate, so each one can be finished only once.
    DraftBuildOption option = std::move(candidate.option);
    option.cuts = cuts_of(rows, std::span(option.cards).first(candidate.spell_rows));
    // Needs the full list with its lands, whereas the cuts above use the spells alone. It also
    // reads the combination, which is why that is moved out only afterwards.
    option.basic_lands = basic_lands_for_build(candidate.combination, option.cards, facts);
    option.colors = std::move(candidate.combination);
    return option;
}

// Pips of one card: every W, U, B, R or G inside a braces symbol of its fact's mana cost (all
// faces); without fact or pips, one per colour letter of the card.
std::array<std::uint32_t, 5> pips_of(const DraftDeckCard& card, const ReviewFacts& facts) {
    // Indexed by position in k_wubrg, as in the basic land planning. "{2}{W}{W}" gives 2 for W,
    // and "{W/U}" gives one each for W and U. A known cost without coloured pips, such as "{3}",
    // still falls back to the card's colours.
    std::array<std::uint32_t, 5> pips{};
    bool any = false;
    if (const auto fact = facts.find(review_fact_key(card.name)); fact != facts.end()) {
        bool inside = false;
        for (const char c : fact->second.mana_cost) {
            if (c == '{') {
                inside = true;
            } else if (c == '}') {
                inside = false;
            } else if (inside) {
                if (const auto at = k_wubrg.find(c); at != std::string_view::npos) {
                    ++pips[at];
                    any = true;
                }
            }
        }
    }
    if (!any) {
        pips = {};
        for (const char c : card.colors) {
            if (const auto at = k_wubrg.find(c); at != std::string_view::npos) ++pips[at];
        }
    }
    return pips;
}

}  // namespace

// ordered_json keeps object keys in the order they are added, where plain nlohmann json would sort
// them.
Ordered BasicLandPlan::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void BasicLandPlan::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
Ordered DraftBuildOption::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void DraftBuildOption::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
// Failure to produce the text comes back in the Result for the caller to check.
tavo_base::Result<std::string> DraftBuildOption::to_json_text() const {
    return deck_json::compact_text(*this);
}

Ordered to_ordered_json(const std::vector<DraftBuildOption>& options) {
    return tavo_log::compact::field_json(options);
}
Ordered to_ordered_json(const std::vector<BasicLandPlan>& plan) {
    return tavo_log::compact::field_json(plan);
}

// Collects every choice of `size` letters by extending `prefix` and taking the letter off again
// after each branch. Going on from i + 1 keeps letters in order and avoids repeats: "BGR" with
// size 2 gives BG, BR, GR. `prefix` must come in empty and is unchanged on return.
void build_options::combinations(const std::string& colors, std::size_t size, std::size_t start,
                                 std::string& prefix, std::vector<std::string>& out) {
    if (prefix.size() == size) {
        out.push_back(prefix);
        return;
    }
    for (std::size_t i = start; i < colors.size(); ++i) {
        prefix.push_back(colors[i]);
        combinations(colors, size, i + 1, prefix, out);
        prefix.pop_back();
    }
}

std::uint8_t build_options::confidence_for_gap(double gap) {
    // std::clamp would let NaN through, and converting NaN to an integer is undefined. A gap of 0
    // gives 50, 150 gives 65, and 500 or more gives 100.
    if (std::isnan(gap)) gap = 0;
    return static_cast<std::uint8_t>(std::round(std::clamp(gap / 10 + 50, 0.0, 100.0)));
}

std::uint8_t build_options::alternative_limit_for(std::size_t candidates, std::uint8_t confidence) {
    const std::size_t shown = confidence < 65 ? 3 : 2;
    // The best option is not an alternative, hence the minus one; zero is handled first because
    // the unsigned subtraction would wrap. Five candidates at confidence 52 allow 3 alternatives,
    // at 65 only 2.
    return static_cast<std::uint8_t>(std::min(candidates == 0 ? 0 : candidates - 1, shown));
}

std::vector<DraftDeckCard> drafted_lands_for_build(const PoolCardMap& pool, const ReviewFacts& facts,
                                                   const std::string& combination) {
    std::vector<DraftDeckCard> lands;
    for (const DraftDeckCard* row : sorted_pool_rows(pool)) {
        if (!row->is_land || is_basic_name(row->name)) continue;
        const std::string produced = produced_land_colors(*row, facts);
        const auto matching = std::count_if(produced.begin(), produced.end(), [&](char c) {
            return combination.find(c) != std::string::npos;
        });
        // In a two-colour deck the land must produce both colours; in a three-colour deck any two
        // of them are enough. A matching row is taken with all its copies.
        if (matching >= 2) lands.push_back(*row);
    }
    return lands;
}

std::vector<BasicLandPlan> basic_lands_for_build(const std::string& combination,
                                                 const std::vector<DraftDeckCard>& cards,
                                                 const ReviewFacts& facts) {
    std::uint32_t land_copies = 0;
    for (const DraftDeckCard& card : cards) {
        if (card.is_land) land_copies = saturating_add(land_copies, card.qty);
    }
    // Basics fill up what the drafted lands leave open, and never less than zero.
    const std::uint32_t needed = land_copies >= k_build_lands ? 0 : k_build_lands - land_copies;
    // A colourless deck has no colours to share the lands between, so Wastes take the whole
    // number.
    if (combination.empty()) return {BasicLandPlan{"Wastes", needed}};

    std::array<std::uint64_t, 5> pips{};
    for (const DraftDeckCard& card : cards) {
        const auto card_pips = pips_of(card, facts);
        for (std::size_t i = 0; i < pips.size(); ++i) pips[i] += std::uint64_t{card_pips[i]} * card.qty;
    }
    const std::size_t n = combination.size();
    std::vector<double> demand(n);
    std::vector<std::uint64_t> sources(n, 0);
    std::vector<std::uint32_t> basics(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = k_wubrg.find(combination[i]);
        const std::uint64_t p = at == std::string_view::npos ? 0 : pips[at];
        // A colour without pips still counts as 1. That avoids a division by zero below and lets
        // the colour receive basics.
        demand[i] = p == 0 ? 1.0 : static_cast<double>(p);
    }
    for (const DraftDeckCard& card : cards) {
        if (!card.is_land) continue;
        const std::string produced = produced_land_colors(card, facts);
        for (std::size_t i = 0; i < n; ++i) {
            // A drafted land counts as a full source for each of the deck's colours it produces,
            // so one land can raise several counters.
            if (produced.find(combination[i]) != std::string::npos) sources[i] += card.qty;
        }
    }
    if (land_copies <= 16) {
        if (n == 1) {
            basics[0] = needed;
        } else {
            // Gives out one basic at a time to the colour with the fewest sources for its demand;
            // on a tie the earlier letter wins. For "BR" with 6 and 3 pips, no sources and 6
            // basics needed, the picks are B, R, B, B, R, B: 4 Swamps and 2 Mountains.
            for (std::uint32_t b = 0; b < needed; ++b) {
                std::size_t pick = 0;
                for (std::size_t i = 1; i < n; ++i) {
                    if (static_cast<double>(sources[i]) / demand[i] <
                        static_cast<double>(sources[pick]) / demand[pick]) {
                        pick = i;
                    }
                }
                ++basics[pick];
                ++sources[pick];
            }
        }
    }
    std::vector<BasicLandPlan> plan;
    // Every colour gets an entry, even one with a count of 0.
    for (std::size_t i = 0; i < n; ++i) {
        plan.push_back(BasicLandPlan{std::string(basic_for(combination[i])), basics[i]});
    }
    return plan;
}

BuildOptions build_options_for_pool(const PoolCardMap& pool, const ReviewFacts& facts) {
    const std::vector<const DraftDeckCard*> rows = sorted_pool_rows(pool);
    CardRoleCache roles(facts);

    std::string colors;
    std::uint32_t fixing = 0;
    for (const DraftDeckCard* row : rows) {
        for (const char c : row->colors) {
            // Gathers each of the five colour letters once and ignores other characters. Lands
            // count as well, as the rows are those of the whole pool.
            if (k_wubrg.find(c) != std::string_view::npos && colors.find(c) == std::string::npos) {
                colors.push_back(c);
            }
        }
        if (roles.of(*row).has_label("ramp / fixing")) fixing = saturating_add(fixing, row->qty);
    }
    // Alphabetical order, so a white-blue deck is "UW", and its basic land plan lists Island
    // before Plains.
    std::sort(colors.begin(), colors.end());
    // Three colours are tried only when the pool holds at least 2 copies of ramp or fixing. Five
    // colours then give 5 + 10 + 10 = 25 combinations, otherwise 15.
    const std::size_t largest = std::min(colors.size(), std::size_t{fixing >= 2 ? 3U : 2U});
    std::vector<std::string> combos;
    for (std::size_t size = 1; size <= largest; ++size) {
        std::string prefix;
        build_options::combinations(colors, size, 0, prefix, combos);
    }
    // A pool without colours still gets one candidate, built from its colourless cards.
    if (colors.empty()) combos.emplace_back();

    std::vector<Candidate> candidates;
    for (const std::string& combination : combos) {
        if (auto candidate = candidate_for(combination, rows, pool, facts, roles)) {
            candidates.push_back(std::move(*candidate));
        }
    }
    // Short decks go only when a full one exists; in a thin pool all of them stay and compete by
    // score.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [](const Candidate& c) { return c.option.spell_count == k_build_spells; })) {
        std::erase_if(candidates,
                      [](const Candidate& c) { return c.option.spell_count != k_build_spells; });
    }
    // On equal score and spell count the deck with fewer colours wins. What still ties keeps the
    // order in which the combinations were made.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.option.spell_count != b.option.spell_count) {
            return a.option.spell_count > b.option.spell_count;
        }
        return a.combination.size() < b.combination.size();
    });
    // Needs the sorted list: the first two entries are the best and its nearest rival, so the gap
    // is not negative.
    const double gap =
        candidates.size() < 2 ? k_gap_without_rival : candidates[0].score - candidates[1].score;
    BuildOptions result;
    result.confidence = build_options::confidence_for_gap(gap);
    result.alternative_limit = build_options::alternative_limit_for(candidates.size(), result.confidence);
    // `<=` because entry 0 is the best option and the limit counts only those after it. All
    // options carry the same confidence, which describes the lead of the first.
    for (std::size_t i = 0; i < candidates.size() && i <= result.alternative_limit; ++i) {
        DraftBuildOption option = finished_option(candidates[i], rows, facts);
        option.land_count = k_build_lands;
        option.confidence = result.confidence;
        result.options.push_back(std::move(option));
    }
    return result;
}

}  // namespace tavo_overlay_lib
