/*
 * Turns the metadata JSON text of one catalog set into a map from card id to mana value and
 * creature flag, and gives up on the first rule that is broken. parse_metadata checks the header
 * against the set and platform, then the card count against the ratings, then reads the cards one
 * by one. For each card the cost syntax is checked before the cost is summed, because the summing
 * code has no way to report an error. No state outlives a call, and failures travel up as Result
 * values.
 */
#include "draft/catalog/metadata.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog {

using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

constexpr std::string_view k_em_dash = "\xE2\x80\x94";

// The pointer refers into the object and is null only when the key is absent. A key that holds
// JSON null gives a non-null pointer, so the type checks in the callers refuse it.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing member and a member of another type both count as a mismatch, so callers can pass the
// result of member() straight in.
bool is_text(const json* value, std::string_view expected) {
    return value != nullptr && value->is_string() && *value == expected;
}

// The identity must be known to be an object before its own fields are checked, hence two rounds:
// presence and types first, then the binding to this set, platform and source revision.
Result<void> check_header(const CatalogSet& set, std::string_view platform, const json& payload) {
    TAVO_TRY(allowed(payload, {"set", "cards", "format", "identity", "attribution"}, "metadata"));
    const auto* identity = member(payload, "identity");
    const auto* attribution = member(payload, "attribution");
    const bool ok = is_text(member(payload, "set"), set.code) &&
                    is_text(member(payload, "format"), "Limited") && identity != nullptr &&
                    identity->is_object() && attribution != nullptr && attribution->is_string() &&
                    !tavo_base::text::trim(attribution->get_ref<const std::string&>()).empty();
    if (!ok) return fail("metadata identity/format/attribution mismatch");
    TAVO_TRY(allowed(*identity, {"kind", "set", "source_revision"}, "metadata identity"));
    // Only the platform "native" pairs with the kind "arena"; every other platform name expects
    // "browser".
    const std::string_view kind = platform == "native" ? "arena" : "browser";
    if (!is_text(member(*identity, "kind"), kind) || !is_text(member(*identity, "set"), set.code) ||
        !is_text(member(*identity, "source_revision"), set.source_revision)) {
        return fail("metadata identity/revision binding mismatch");
    }
    return {};
}

// These fields are optional and are checked without being kept, since the strategy attributes do
// not use them.
Result<void> check_images_and_keywords(const json& card) {
    for (const char* key : {"image", "art_crop"}) {
        const auto* value = member(card, key);
        if (value == nullptr) continue;
        if (!value->is_string()) return fail("metadata image must be string");
        if (!is_scryfall_image_url(value->get_ref<const std::string&>())) {
            return fail("metadata image host rejected");
        }
    }
    if (const auto* keywords = member(card, "keywords")) {
        if (!keywords->is_array()) return fail("metadata keywords must be an array");
        for (const auto& keyword : *keywords) {
            if (!keyword.is_string()) return fail("metadata keyword must be a string");
        }
    }
    return {};
}

// The stated or derived mana value; absent when the card states neither.
Result<std::optional<double>> read_mana_value(const json& card) {
    std::optional<double> value;
    if (const auto* cost = member(card, "mana_cost")) {
        if (!cost->is_string()) return fail("metadata mana_cost must be a string");
        const auto& text = cost->get_ref<const std::string&>();
        // An empty cost skips the syntax check, which would refuse it, and sums to 0. A cost of
        // blanks is not empty, so it goes to the check and fails.
        if (!text.empty()) TAVO_TRY(validate_mana_cost(text));
        value = mana_value_of_cost(text);
    }
    // A stated value replaces the derived one: "{1}{G}" with mana_value 5 gives 5, not 2. The cost
    // must still be well formed, because it was checked above.
    if (const auto* stated = member(card, "mana_value")) {
        if (!stated->is_number()) return fail("metadata mana_value must be a number");
        const double number = stated->get<double>();
        if (!std::isfinite(number) || number < 0) return fail("invalid metadata mana value");
        value = number + 0.0;  // -0.0 counts as zero
    }
    return value;
}

// GCC 12 reports false bounds warnings in optimised builds when an error text is moved into this
// small result; the code is plain Result propagation.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
Result<strategy::CardAttr> read_card(const json& card) {
    if (!card.is_object()) return fail("metadata card must be object");
    TAVO_TRY(allowed(
        card,
        {"type_line", "mana_cost", "mana_value", "oracle_text", "keywords", "image", "art_crop"},
        "metadata card"));
    TAVO_TRY(check_images_and_keywords(card));
    const std::optional<double> stated = TAVO_TRY(read_mana_value(card));
    const auto* type_line = member(card, "type_line");
    if (type_line == nullptr || !type_line->is_string() ||
        tavo_base::text::trim(type_line->get_ref<const std::string&>()).empty()) {
        return fail("metadata type_line missing");
    }
    const auto words = front_type_words(type_line->get_ref<const std::string&>());
    // Whole words of the front face are compared, so a subtype after the dash does not count:
    // "Creature — Land Elf" is a creature but no land.
    const bool land = std::find(words.begin(), words.end(), "Land") != words.end();
    strategy::CardAttr attr;
    attr.creature = std::find(words.begin(), words.end(), "Creature") != words.end();
    // Only a land may leave out both cost and value; it then gets 0 below.
    if (!stated && !land) return fail("metadata mana value missing");
    attr.mana_value = stated.value_or(0.0);
    // This also covers derived values, which read_mana_value does not limit: "{101}" is well
    // formed but refused here, and a digit run long enough to reach infinity fails the finite
    // test.
    if (!std::isfinite(attr.mana_value) || attr.mana_value < 0 || attr.mana_value > 100) {
        return fail("metadata mana value outside supported range");
    }
    if (const auto* oracle = member(card, "oracle_text"); oracle && !oracle->is_string()) {
        return fail("metadata text field must be a string");
    }
    return attr;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

bool is_symbol_char(char c) {
    return (c >= '0' && c <= '9') ||
           std::string_view("WUBRGCX/PHY").find(c) != std::string_view::npos;
}

}  // namespace

// Only the text inside braces is checked character by character, which lets the " // " between two
// faces through. Lower case is refused, so "{w}" fails.
Result<void> validate_mana_cost(std::string_view cost) {
    if (tavo_base::text::trim(cost).empty()) return fail("metadata mana_cost is empty");
    if (cost.find('{') == std::string_view::npos ||
        std::count(cost.begin(), cost.end(), '{') != std::count(cost.begin(), cost.end(), '}')) {
        return fail("malformed metadata mana_cost");
    }
    for (std::size_t open = cost.find('{'); open != std::string_view::npos;
         open = cost.find('{', open + 1)) {
        const std::size_t close = cost.find('}', open + 1);
        // Equal brace counts do not prove the right order: "}{" passes the count but has no
        // closing brace after the opening one. For "{{W}}" the symbol becomes "{W", which fails on
        // its inner brace.
        if (close == std::string_view::npos || close == open + 1) {
            return fail("malformed metadata mana_cost");
        }
        const std::string_view symbol = cost.substr(open + 1, close - open - 1);
        if (!std::all_of(symbol.begin(), symbol.end(), is_symbol_char)) {
            return fail("malformed metadata mana_cost");
        }
    }
    return {};
}

// When a separator is absent, find gives npos and substr keeps the whole text. "Creature — Elf //
// Sorcery" is cut to "Creature — Elf" and then to "Creature ". The views point into the caller's
// text, which must outlive them.
std::vector<std::string_view> front_type_words(std::string_view type_line) {
    std::string_view front = type_line.substr(0, type_line.find(" // "));
    front = front.substr(0, front.find(k_em_dash));
    return tavo_base::text::split_whitespace(front);
}

// "{2}{W} // {1}{U}" is cut to "{2}{W} " and gives 2 + 1 = 3. A hybrid symbol such as "{W/U}"
// counts 1, and its single slash does not end the front face.
double mana_value_of_cost(std::string_view cost) {
    const std::string_view front = cost.substr(0, cost.find("//"));
    double total = 0;
    for (std::size_t open = front.find('{'); open != std::string_view::npos;
         open = front.find('{', open + 1)) {
        const std::size_t close = front.find('}', open + 1);
        const std::string_view symbol = front.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        // all_of is true for an empty range, so without the emptiness test "{}" would pass as a
        // number.
        const bool number =
            !symbol.empty() &&
            std::all_of(symbol.begin(), symbol.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number) {
            double value = 0;
            // Summing in a double means a very long number grows towards infinity instead of
            // wrapping round to a small value.
            for (const char c : symbol) value = value * 10 + (c - '0');
            total += value;
        } else if (symbol != "X" && symbol != "x") {
            total += 1;
        }
    }
    return total;
}

Result<strategy::CardAttrMap> parse_metadata(const CatalogSet& set, std::string_view platform,
                                             std::string_view text, const RatingsMap& ratings) {
    auto parsed = tavo_base::json::parse(text);
    if (!parsed) return fail("invalid metadata JSON: " + parsed.error());
    const json& payload = *parsed;
    if (!payload.is_object()) return fail("metadata must be an object");
    TAVO_TRY(check_header(set, platform, payload));
    const auto* cards = member(payload, "cards");
    if (cards == nullptr || !cards->is_object()) return fail("metadata cards missing");
    // Equal counts plus the membership test in the loop make distinct ids cover every rating row.
    // Two spellings of one id, such as "+5" and "5", pass both tests and leave the map one entry
    // short.
    if (cards->size() != ratings.size()) return fail("metadata roster count mismatch");

    strategy::CardAttrMap attrs;
    for (const auto& [key, card] : cards->items()) {
        const auto id = parse_card_id_key(key);
        if (!id) return fail("invalid metadata card id");
        if (*id == 0 || !ratings.contains(*id)) return fail("metadata/power roster mismatch");
        attrs[*id] = TAVO_TRY(read_card(card));
    }
    return attrs;
}

}  // namespace tavo_draft::catalog
