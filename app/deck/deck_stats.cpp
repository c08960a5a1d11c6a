/*
 * Counts a deck or pool by card type, mana curve, colour symbols, land sources and fixing,
 * weighted by copies. A pool of ids is first reduced to quantities, the quantities are joined with
 * stored cards and review facts, and `summarize` adds each joined entry to one record. That record
 * must start with its zeroed type and colour rows in place, because the counting code addresses
 * the colour rows by position. Mana sources and fixing are found by matching phrases in
 * lower-cased rules text, so they are estimates.
 */
#include "app/deck/deck_stats.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/deck/pool_cards.hpp"
#include "app/engine/mechanic_labels.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::deck_stats {

using Ordered = nlohmann::ordered_json;
using tavo_base::text::split_whitespace;
using tavo_base::text::trim;

namespace {

constexpr std::array<std::string_view, 8> k_type_words = {
    "Creature", "Instant", "Sorcery", "Enchantment", "Artifact", "Planeswalker", "Land", "Battle"};
// The position of a colour is shared by this array, the basic types, the brace symbols and
// `DeckStats::mana`. Reordering one means reordering them together.
constexpr std::array<std::string_view, 6> k_colors = {"W", "U", "B", "R", "G", "C"};
constexpr std::array<std::string_view, 6> k_basic_types = {"Plains", "Island",   "Swamp",
                                                           "Mountain", "Forest", "Wastes"};
constexpr std::array<std::string_view, 6> k_brace_symbols = {"{w}", "{u}", "{b}", "{r}", "{g}", "{c}"};
constexpr std::array<std::string_view, 6> k_conditional_words = {
    "if ", "for each", "only", "spend this mana", "among", "could produce"};
// The colon ties the phrase to an activated ability: "{t}: add {g}." matches, while "add {g}"
// without a cost before it does not.
constexpr std::string_view k_add = ": add ";

// Saturates instead of wrapping. The test uses a subtraction that cannot underflow, so the sum is
// formed just when it fits.
void add(std::uint32_t& counter, std::uint32_t quantity) {
    counter = counter > UINT32_MAX - quantity ? UINT32_MAX : counter + quantity;
}

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string_view before(std::string_view text, std::string_view separator) {
    const auto at = text.find(separator);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

// The front face's card types: before the first "//", then before the first en or em dash.
std::vector<std::string_view> type_words(std::string_view type_line) {
    std::string_view front = before(type_line, "//");
    front = before(front, "\u2013");
    front = before(front, "\u2014");
    return split_whitespace(front);
}

bool holds(const std::vector<std::string_view>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Has to run before any entry is counted, since the counters are reached through rows created
// here.
DeckStats empty_stats() {
    DeckStats stats;
    for (const std::string_view word : k_type_words) stats.types.push_back({std::string(word), 0});
    for (const std::string_view color : k_colors) stats.mana.push_back({std::string(color), 0, 0, 0});
    return stats;
}

void count_pips(std::string_view front_cost, std::uint32_t quantity, DeckStats& stats) {
    std::size_t open = front_cost.find('{');
    while (open != std::string_view::npos) {
        const std::size_t next_open = front_cost.find('{', open + 1);
        const std::size_t close = front_cost.find('}', open + 1);
        // A brace counts just when it closes before the next one opens. In "{W{U}" the first brace
        // is skipped and U is still counted.
        if (close != std::string_view::npos && (next_open == std::string_view::npos || close < next_open)) {
            const std::string_view symbol = front_cost.substr(open + 1, close - open - 1);
            for (std::size_t i = 0; i < k_colors.size(); ++i) {
                // A symbol that is exactly one colour is a firm pip. A split symbol goes to the
                // flexible count of each colour it names: "{W/U}" adds to W and U, "{2/W}" to W
                // alone.
                if (symbol == k_colors[i]) {
                    add(stats.mana[i].pips, quantity);
                    continue;
                }
                if (!has(symbol, "/")) continue;
                std::string_view rest = symbol;
                while (true) {
                    const auto slash = rest.find('/');
                    // Without a further slash `substr` takes the rest of the symbol, so the last
                    // part is compared as well before the loop ends.
                    if (rest.substr(0, slash) == k_colors[i]) {
                        add(stats.mana[i].flexible_pips, quantity);
                        // Stopping at the first match counts a colour once per symbol.
                        break;
                    }
                    if (slash == std::string_view::npos) break;
                    rest.remove_prefix(slash + 1);
                }
            }
        }
        open = next_open;
    }
}

void count_land_sources(const tavo_cards::Card& card, std::string_view rules,
                        std::uint32_t quantity, DeckStats& stats) {
    // Flags rather than direct counting, so a land that gives one colour through its type and its
    // text counts once per copy.
    std::array<bool, 6> flags{};
    bool choice = false;
    bool conditional = false;
    const std::vector<std::string_view> face_words = split_whitespace(before(card.type_line, "//"));
    for (std::size_t i = 0; i < k_basic_types.size(); ++i) {
        if (holds(face_words, k_basic_types[i]) || card.name == k_basic_types[i]) flags[i] = true;
    }
    std::string_view text = rules;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Removes the carriage return left over from a Windows line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t at = line.find(k_add);
        if (at == std::string_view::npos) continue;
        const std::string_view cost = line.substr(0, at);
        const std::string_view effect = line.substr(at + k_add.size());
        // A quote, parenthesis or earlier colon means the phrase sits inside a granted ability,
        // reminder text or a longer construct, so the line is ignored without marking the land
        // conditional.
        if (has(cost, "\"") || has(cost, "(") || has(cost, ":")) continue;
        // A cost other than a plain tap, such as "{1}, {t}", makes the land conditional, and its
        // colours are not credited.
        if (trim(cost) != "{t}") {
            conditional = true;
            continue;
        }
        if (std::any_of(k_conditional_words.begin(), k_conditional_words.end(),
                        [&](std::string_view word) { return has(effect, word); })) {
            conditional = true;
            continue;
        }
        // A free choice of colour is counted once per land instead of being credited to each
        // colour row.
        if (has(effect, "chosen color") || has(effect, "any color")) {
            choice = true;
            continue;
        }
        // "{w} or {u}" sets both flags, so a dual land is a source for two colours.
        for (std::size_t i = 0; i < k_brace_symbols.size(); ++i) {
            if (has(effect, k_brace_symbols[i])) flags[i] = true;
        }
    }
    // These are independent: a land with a plain ability and a costed one raises both its colour
    // row and the conditional count.
    if (choice) add(stats.choice_lands, quantity);
    if (conditional) add(stats.conditional_lands, quantity);
    const bool any_flag = std::any_of(flags.begin(), flags.end(), [](bool f) { return f; });
    // Without rules text a land is unknown unless its type or name already gave a colour. A land
    // whose text simply adds no mana is not unknown.
    if (rules.empty() && !any_flag) add(stats.unknown_sources, quantity);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) add(stats.mana[i].land_sources, quantity);
    }
}

void summarize_entry(const StatsEntry& entry, DeckStats& stats) {
    const std::uint32_t quantity = entry.quantity;
    // Counted before the checks below, so unknown cards are part of the total.
    add(stats.total, quantity);
    if (entry.card == nullptr) {
        add(stats.unknown, quantity);
        return;
    }
    const tavo_cards::Card& card = *entry.card;
    const std::vector<std::string_view> words = type_words(card.type_line);
    // A type line without a known card type is treated like a missing card and stays out of the
    // curve and the other counts.
    if (std::none_of(k_type_words.begin(), k_type_words.end(),
                     [&](std::string_view word) { return holds(words, word); })) {
        add(stats.unknown, quantity);
        return;
    }
    // An artifact creature raises both rows, so the type counts can add up to more than the total.
    for (TypeCount& type : stats.types) {
        if (holds(words, type.name)) add(type.count, quantity);
    }
    // Land is tested first, so a creature land counts as a land. Each known card falls into
    // exactly one of these three groups.
    const bool land = holds(words, "Land");
    if (land) {
        add(stats.lands, quantity);
    } else if (holds(words, "Creature")) {
        add(stats.creatures, quantity);
    } else {
        add(stats.noncreature_spells, quantity);
    }

    // The fact's cost is preferred, and a blank one counts as absent so that the stored card's
    // cost is used.
    const bool fact_cost = entry.fact != nullptr && !trim(entry.fact->mana_cost).empty();
    const std::string_view cost_text = fact_cost ? std::string_view(entry.fact->mana_cost)
                                                 : std::string_view(card.mana_cost);
    const std::string_view front_cost = before(cost_text, "//");
    if (!land) {
        // A missing cost is not a cost of zero: such a spell stays off the curve, while "{0}" is
        // counted in slot 0.
        if (trim(front_cost).empty()) {
            add(stats.unknown_costs, quantity);
        } else {
            float mana_value = 0;
            if (fact_cost) {
                // A stored value of 0 may simply be unset, so it is worked out again from the cost
                // text.
                mana_value = entry.fact->mana_value > 0 ? entry.fact->mana_value
                                                        : mana_value_from_cost(entry.fact->mana_cost);
            } else {
                mana_value = card.cmc > 0 && std::isfinite(card.cmc) ? card.cmc
                                                                     : mana_value_from_cost(front_cost);
            }
            if (std::isfinite(mana_value) && mana_value >= 0) {
                // Capping before the cast keeps the index within the curve: 2.5 lands in slot 2,
                // and 9 in slot 6, which stands for six or more.
                const float bucket = std::min(std::floor(mana_value), 6.0F);
                add(stats.curve[static_cast<std::size_t>(bucket)], quantity);
            }
            count_pips(front_cost, quantity, stats);
        }
    }

    // Rules text comes from the fact alone, so a card without one adds no fixing. Lower-casing is
    // needed because the phrases searched for are lower case.
    const std::string rules =
        entry.fact == nullptr ? std::string() : tavo_base::text::ascii_lower(entry.fact->oracle_text);
    if (has(rules, "basic landcycling")) {
        add(stats.other_fixing, quantity);
    } else if (has(rules, "search your library") && has(rules, "land card")) {
        // The chain counts a card once even if several phrases match. Mana from lands is left to
        // `count_land_sources`, but a land that searches for a land card has already been counted
        // by the branch above.
        add(stats.other_fixing, quantity);
    } else if (!land && adds_free_mana(rules, k_add)) {
        add(stats.other_fixing, quantity);
    }
    if (land) count_land_sources(card, rules, quantity, stats);
}

}  // namespace

Ordered DeckStats::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void DeckStats::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
tavo_base::Result<std::string> DeckStats::to_json_text() const {
    return deck_json::compact_text(*this);
}
Ordered StatsView::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void StatsView::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
tavo_base::Result<std::string> StatsView::to_json_text() const {
    return deck_json::compact_text(*this);
}

DeckStats summarize(std::span<const StatsEntry> entries) {
    DeckStats stats = empty_stats();
    for (const StatsEntry& entry : entries) summarize_entry(entry, stats);
    return stats;
}

DeckStats stats_for_quantities(const std::map<std::uint32_t, std::uint32_t>& quantities,
                               const tavo_cards::CardDb& db, const ReviewFacts& facts) {
    std::vector<std::uint32_t> ids;
    ids.reserve(quantities.size());
    for (const auto& [id, quantity] : quantities) ids.push_back(id);
    // One batch read for the whole deck. If it fails, the empty batch makes each card unknown
    // while the total stays right.
    const tavo_cards::CardBatch cards = db.get_many(ids).value_or(tavo_cards::CardBatch{});
    std::vector<StatsEntry> entries;
    entries.reserve(quantities.size());
    for (const auto& [id, quantity] : quantities) {
        const tavo_cards::Card* card = cards.find(id);
        const CardReviewFact* fact = nullptr;
        if (card) {
            // Facts are keyed by card name, so an id without a stored card cannot have one.
            if (const auto it = facts.find(review_fact_key(card->name)); it != facts.end()) {
                fact = &it->second;
            }
        }
        // Entries hold pointers into `cards` and `facts`, so both must stay alive and unchanged
        // until `summarize` returns.
        entries.push_back({card, fact, quantity});
    }
    return summarize(entries);
}

DeckStats stats_for_pool(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                         const ReviewFacts& facts) {
    std::map<std::uint32_t, std::uint32_t> quantities;
    // A new id starts at 0, so the pool 7, 7, 9 becomes two copies of 7 and one of 9.
    for (const std::uint32_t id : pool) add(quantities[id], 1);
    return stats_for_quantities(quantities, db, facts);
}

std::optional<StatsView> stats_view(const std::optional<std::map<std::uint32_t, std::uint32_t>>& saved_deck,
                                    std::span<const std::uint32_t> drafted_pool,
                                    const tavo_cards::CardDb& db, const ReviewFacts& facts) {
    // Presence decides, not size: an empty saved deck still wins over the drafted pool and gives
    // zero counts.
    if (saved_deck) return StatsView{"saved_deck", stats_for_quantities(*saved_deck, db, facts)};
    if (!drafted_pool.empty()) return StatsView{"drafted_pool", stats_for_pool(drafted_pool, db, facts)};
    return std::nullopt;
}

}  // namespace tavo_overlay_lib::deck_stats
