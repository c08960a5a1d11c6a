/*
 * Turns a list of picked ids into one row per distinct card, merging the card store, ratings,
 * review facts and evidence, and reads mana values and land colours out of card text. Grouping
 * fetches the stored cards in one batch, then builds a row at an id's first occurrence and raises
 * its count at later ones. The text readers depend on nothing but their arguments. Since the
 * grouped map has no order, sorted_pool_rows supplies the one that output relies on.
 */
#include "app/deck/pool_cards.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"
#include "draft/unicode_lower.hpp"

namespace tavo_overlay_lib {

using Ordered = nlohmann::ordered_json;
using tavo_base::text::ascii_lower;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The evidence carries a power when its value is a finite positive number (the provisional
// evidence holds 0).
bool carries_power(const tavo_draft::RatingEvidence& evidence) {
    return std::isfinite(evidence.power) && evidence.power > 0;
}

// Clamping happens on the double, before the cast, so the narrowing stays in range: 0.2 rounds to
// 0 and becomes 1, 37.5 becomes 38, 60 becomes 55. NaN would pass through the clamp, so callers
// check carries_power first.
std::uint8_t power_of(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 1.0, 55.0));
}

float positive_or_zero(float value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Each field picks its source separately, so a row can mix them, for example a stored name with a
// rating's image. `stored` may be null.
DraftDeckCard pool_row(std::uint32_t id, const tavo_cards::Card* stored,
                       const tavo_draft::RatingsMap& ratings, const ReviewFacts& facts,
                       const tavo_draft::EvidenceMap& evidence) {
    const auto rating_it = ratings.find(id);
    const tavo_draft::Rating* rating = rating_it == ratings.end() ? nullptr : &rating_it->second;

    DraftDeckCard card;
    card.arena_id = id;
    card.qty = 1;
    if (stored) {
        card.name = stored->name;
    } else if (rating) {
        card.name = rating->name;
    } else {
        card.name = "#" + std::to_string(id);
    }
    // A stored card without colours takes the rating's colour when there is one.
    if (stored && !stored->colors.empty()) {
        card.colors = joined(stored->colors, "");
    } else if (rating) {
        card.colors = rating->color;
    }
    if (stored && stored->image) {
        card.image = stored->image;
    } else if (rating && !rating->url.empty()) {
        card.image = rating->url;
    }
    // The rating's types serve only when there is no stored card; an empty stored type line is not
    // filled in from them.
    std::string type_text;
    if (stored) {
        type_text = ascii_lower(stored->type_line);
    } else if (rating) {
        type_text = ascii_lower(joined(rating->types, " "));
    }
    // A stored mana value of 0 counts as unknown and falls through to the facts. They are looked
    // up by the name chosen above, so the name must be set first; an unknown card is looked up
    // under its "#id" placeholder. A fact without a positive mana value has it computed from its
    // cost text.
    if (stored && positive_or_zero(stored->cmc) > 0) {
        card.cmc = stored->cmc;
    } else if (const auto fact = facts.find(review_fact_key(card.name)); fact != facts.end()) {
        card.cmc = positive_or_zero(fact->second.mana_value) > 0
                       ? fact->second.mana_value
                       : mana_value_from_cost(fact->second.mana_cost);
    }
    if (stored) {
        card.art_crop = stored->art_crop;
        card.image_faces = stored->image_faces;
        card.mana_cost = stored->mana_cost;
    }
    // Without usable evidence both fields keep their default of 0, which stays distinct from the
    // lowest real power of 1.
    if (const auto it = evidence.find(id); it != evidence.end() && carries_power(it->second)) {
        card.score = it->second.power;
        card.power = power_of(it->second.power);
    }
    card.is_land = contains(type_text, "land");
    card.is_creature = contains(type_text, "creature");
    card.is_equipment_or_aura = contains(type_text, "equipment") || contains(type_text, "aura");
    card.is_legendary = contains(type_text, "legendary");
    return card;
}

}  // namespace

Ordered DraftDeckCard::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}

void DraftDeckCard::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}

PoolCardMap grouped_cards_for_pool(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                                   const tavo_draft::RatingsMap& ratings, const ReviewFacts& facts,
                                   const tavo_draft::EvidenceMap& evidence) {
    PoolCardMap rows;
    // The batch must outlive the loop, because the rows are built from pointers into it. A failed
    // fetch becomes an empty batch, so the rows then come from ratings, facts and placeholders.
    const tavo_cards::CardBatch stored = db.get_many(pool).value_or(tavo_cards::CardBatch{});
    for (const std::uint32_t id : pool) {
        if (const auto it = rows.find(id); it != rows.end()) {
            // The count stops at its maximum instead of wrapping to 0.
            if (it->second.qty < UINT32_MAX) ++it->second.qty;
            continue;
        }
        rows.emplace(id, pool_row(id, stored.find(id), ratings, facts, evidence));
    }
    return rows;
}

float mana_value_from_cost(std::string_view cost) {
    if (const auto cut = cost.find("//"); cut != std::string_view::npos) cost = cost.substr(0, cut);
    float total = 0;
    std::size_t open = cost.find('{');
    while (open != std::string_view::npos) {
        const std::size_t next = cost.find('{', open + 1);
        // A symbol ends at its closing brace or, when that is missing, at the next opening brace
        // or the end of the text. So "{2}{G" still counts the G and gives 3.
        std::string_view piece = cost.substr(open + 1, next == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : next - open - 1);
        if (const auto close = piece.find('}'); close != std::string_view::npos) {
            piece = piece.substr(0, close);
        }
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        // Leading digits decide the value, whatever follows them in the braces.
        if (digits > 0) {
            std::uint64_t number = 0;
            const auto [end, ec] = std::from_chars(piece.data(), piece.data() + digits, number);
            // A number too large for 64 bits fails to parse and adds nothing.
            if (ec == std::errc() && end == piece.data() + digits) total += static_cast<float>(number);
        } else if (!(piece.size() == 1 && (piece[0] == 'x' || piece[0] == 'X'))) {
            // Any other symbol is worth one, hybrids such as {W/U} included. The exemption above
            // is for a lone X in either case, so {XX} also counts as one.
            total += 1;
        }
        open = next;
    }
    return total;
}

std::string produced_land_colors(const DraftDeckCard& card, const ReviewFacts& facts) {
    if (!card.is_land) return {};
    const auto fact = facts.find(review_fact_key(card.name));
    if (fact == facts.end()) return {};
    std::string adds;
    std::string_view text = fact->second.oracle_text;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Filtering by line keeps symbols of other abilities out: in "{T}: Add {C}." followed by
        // "Cycling {2}{G}", the G is not counted. Lines are kept in their original case for the
        // symbol search below.
        if (contains(ascii_lower(line), "add")) {
            if (!adds.empty()) adds += ' ';
            adds += line;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (contains(ascii_lower(adds), "any color")) return "WUBRG";
    std::string out;
    for (const char letter : std::string_view("WUBRG")) {
        const char symbol[] = {'{', letter, '}', '\0'};
        // The search is case-sensitive, so {g} gives no colour, although the word "add" matches in
        // either case.
        if (contains(adds, symbol)) out += letter;
    }
    return out;
}

std::string basic_land_colors(std::string_view name, std::string_view type_line) {
    // Name and type line are searched as one text, so a card named Forest with type Plains yields
    // "WG".
    const std::string text =
        tavo_draft::unicode_lower(name) + " " + tavo_draft::unicode_lower(type_line);
    std::string out;
    if (contains(text, "plains")) out += 'W';
    if (contains(text, "island")) out += 'U';
    if (contains(text, "swamp")) out += 'B';
    if (contains(text, "mountain")) out += 'R';
    if (contains(text, "forest")) out += 'G';
    return out;
}

std::vector<const DraftDeckCard*> sorted_pool_rows(const PoolCardMap& pool) {
    std::vector<const DraftDeckCard*> rows;
    rows.reserve(pool.size());
    // The pointers refer to rows inside `pool`, so the map must outlive the result and keep those
    // rows.
    for (const auto& [id, card] : pool) rows.push_back(&card);
    std::sort(rows.begin(), rows.end(), [](const DraftDeckCard* a, const DraftDeckCard* b) {
        if (a->name != b->name) return a->name < b->name;
        // Equal names are settled by id, which makes the result independent of the map's iteration
        // order.
        return a->arena_id < b->arena_id;
    });
    return rows;
}

Ordered to_ordered_json(const std::vector<DraftDeckCard>& cards) {
    return tavo_log::compact::field_json(cards);
}

tavo_base::Result<std::string> to_json_text(const std::vector<DraftDeckCard>& cards) {
    return deck_json::compact_text(cards);
}

}  // namespace tavo_overlay_lib
