/*
 * Turns JSON text into card records and, as a separate step, checks their content. The read
 * functions parse the text into a node tree and pass it to the matching read_json, which settles
 * field names and types; a fault at any point leaves through TAVO_TRY as an error Result. None of
 * the readers calls CardFacts::validate, so a record that reads well may still hold blank names or
 * a malformed hash, and a caller that relies on the content rules must run validate on the result.
 */
#include "draft/ranking/facts.hpp"

#include <cmath>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "draft/read_fields.hpp"

namespace tavo_draft::facts {
namespace json = tavo_base::json;
using detail::present;
using detail::required;
using tavo_base::fail;

namespace {

// Text that trims to nothing counts as blank, so two spaces fail the same rules as an empty
// string. The stored value itself stays untrimmed.
bool blank(std::string_view s) {
    return tavo_base::text::trim(s).empty();
}

template <class T>
Result<T> read_text(std::string_view text) {
    // A syntax error returns here, before the reader for T looks at a single field.
    const auto node = TAVO_TRY(json::parse_node(text));
    return json::read<T>(node);
}

}  // namespace

Result<CardFaceFacts> CardFaceFacts::read_json(const json::Node& node) {
    TAVO_TRY(detail::expect_record(node, "CardFaceFacts", false));
    const auto in =
        TAVO_TRY(json::ObjectReader::open(node, "CardFaceFacts",
                                          {"name", "mana_cost", "type_line", "oracle_text",
                                           "keywords", "power", "toughness", "loyalty"}));
    TAVO_TRY(in.finish());
    CardFaceFacts f;
    // The value is fetched now but its absence is reported only by required() further down, so a
    // wrongly typed later field is reported ahead of a missing name.
    auto name = TAVO_TRY(present<std::string>(in, "name"));
    f.mana_cost = TAVO_TRY(in.get_optional<std::string>("mana_cost"));
    f.type_line = TAVO_TRY(in.get_optional<std::string>("type_line"));
    f.oracle_text = TAVO_TRY(in.get_optional<std::string>("oracle_text"));
    f.keywords = TAVO_TRY(in.get_or<std::vector<std::string>>("keywords", {}));
    f.power = TAVO_TRY(in.get_optional<std::string>("power"));
    f.toughness = TAVO_TRY(in.get_optional<std::string>("toughness"));
    f.loyalty = TAVO_TRY(in.get_optional<std::string>("loyalty"));
    f.name = TAVO_TRY(required(in, "name", name));
    return f;
}

Result<CardFacts> CardFacts::read_json(const json::Node& node) {
    TAVO_TRY(detail::expect_record(node, "CardFacts", false));
    // This list is also the set of permitted names: an extra `notes` is refused, and the error
    // quotes these names in this order.
    const auto in = TAVO_TRY(json::ObjectReader::open(
        node, "CardFacts",
        {"card_key", "arena_ids", "name", "set", "layout", "colors", "rarity", "mana_value",
         "faces", "source_snapshot_id", "facts_hash"}));
    TAVO_TRY(in.finish());
    CardFacts f;
    auto card_key = TAVO_TRY(present<std::string>(in, "card_key"));
    // Absence gives an empty list here and for colors, not an error.
    f.arena_ids = TAVO_TRY(in.get_or<std::vector<std::uint32_t>>("arena_ids", {}));
    auto name = TAVO_TRY(present<std::string>(in, "name"));
    auto set = TAVO_TRY(present<std::string>(in, "set"));
    auto layout = TAVO_TRY(present<std::string>(in, "layout"));
    f.colors = TAVO_TRY(in.get_or<std::vector<std::string>>("colors", {}));
    auto rarity = TAVO_TRY(present<std::string>(in, "rarity"));
    // Absent and null both leave this unset, which validate accepts; 0 is a value of its own.
    f.mana_value = TAVO_TRY(in.get_optional<double>("mana_value"));
    auto faces = TAVO_TRY(present<std::vector<CardFaceFacts>>(in, "faces"));
    auto snapshot = TAVO_TRY(present<std::string>(in, "source_snapshot_id"));
    auto hash = TAVO_TRY(present<std::string>(in, "facts_hash"));
    // Missing fields are reported in the order of these calls, once the type checks above have
    // passed.
    f.card_key = TAVO_TRY(required(in, "card_key", card_key));
    f.name = TAVO_TRY(required(in, "name", name));
    f.set = TAVO_TRY(required(in, "set", set));
    f.layout = TAVO_TRY(required(in, "layout", layout));
    f.rarity = TAVO_TRY(required(in, "rarity", rarity));
    f.faces = TAVO_TRY(required(in, "faces", faces));
    f.source_snapshot_id = TAVO_TRY(required(in, "source_snapshot_id", snapshot));
    f.facts_hash = TAVO_TRY(required(in, "facts_hash", hash));
    return f;
}

Result<void> CardFacts::validate(const CardFacts& f) {
    // The order of the checks decides the message: with both card_key and facts_hash bad, the
    // caller hears about card_key.
    if (blank(f.card_key)) return fail("card_key must not be empty");
    if (blank(f.name) || blank(f.set)) return fail("name and set must not be empty");
    if (blank(f.layout) || blank(f.rarity)) return fail("layout and rarity must not be empty");
    if (blank(f.source_snapshot_id)) return fail("source_snapshot_id must not be empty");
    // SHA-256 gives 32 bytes, hence 64 digits. This is a check of form; the hash is not recomputed
    // from the record.
    if (!tavo_base::is_lower_hex(f.facts_hash, 64)) {
        return fail("facts_hash must be lowercase SHA-256 hex");
    }
    // The finiteness test is needed because NaN < 0 is false and would slip past the second half.
    // Negative zero is not below 0 and passes.
    if (f.mana_value && (!std::isfinite(*f.mana_value) || *f.mana_value < 0)) {
        return fail("mana_value must be finite and non-negative");
    }
    std::unordered_set<std::uint32_t> seen;
    for (const std::uint32_t id : f.arena_ids) {
        // insert() reports false for an id already seen, so {87237, 87237} fails on its second
        // element. An empty list passes.
        if (id == 0 || !seen.insert(id).second) {
            return fail("arena_ids must contain unique non-zero verified IDs");
        }
    }
    if (f.faces.empty()) return fail("faces must contain at least one explicit face");
    for (const auto& face : f.faces) {
        if (blank(face.name)) return fail("face name must not be empty");
    }
    return {};
}

Result<CardFacts> read_card_facts(std::string_view text) {
    return read_text<CardFacts>(text);
}

Result<CardFaceFacts> read_card_face_facts(std::string_view text) {
    return read_text<CardFaceFacts>(text);
}

// One bad element fails the whole list; no partial result is returned.
Result<std::vector<CardFacts>> read_card_facts_list(std::string_view text) {
    return read_text<std::vector<CardFacts>>(text);
}

Result<std::vector<CardFaceFacts>> read_card_face_facts_list(std::string_view text) {
    return read_text<std::vector<CardFaceFacts>>(text);
}

}  // namespace tavo_draft::facts
