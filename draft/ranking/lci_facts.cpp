/*
 * Reads a JSON document of card facts into a map keyed by card id and answers questions about the
 * front face of a card. read_facts_document hands a fault back to its caller, while FACTS, which
 * parses the built-in document once, panics on one. card_attrs and artifact_source both work
 * through front_text, so a type or phrase found only on the back face does not count.
 */
#include "draft/ranking/lci_facts.hpp"

#include <charconv>

#include "base/result.hpp"
#include "draft/ranking/lci_facts_data.hpp"
#include "draft/read_fields.hpp"
#include "draft/unicode_lower.hpp"

namespace tavo_draft::lci {
namespace json = tavo_base::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// The spaces belong to the separator: "A//B" is a single face.
constexpr std::string_view k_face_separator = " // ";

Result<std::uint32_t> card_id_key(const json::Node::Member& member) {
    const std::string& key = member.key;
    std::uint32_t id = 0;
    // from_chars takes no leading space or sign for an unsigned value, and it reports overflow
    // through ec: "4294967296" is refused.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The end test catches trailing characters: "5x" parses as 5 but stops one short of the end.
    if (key.empty() || ec != std::errc() || end != key.data() + key.size()) {
        return fail("invalid value: string \"" + key + "\", expected u32" +
                    json::at(member.key_pos));
    }
    return id;
}

}  // namespace

Result<Fact> Fact::read_json(const json::Node& node) {
    TAVO_TRY(detail::expect_record(node, "Fact", true));
    // Lenient reading skips fields not named here, such as an image, so the document may carry
    // more than this table needs.
    const auto in =
        TAVO_TRY(json::ObjectReader::open(node, "Fact", {"type_line", "oracle_text", "mana_value"},
                                          json::Strictness::Lenient, json::AllowArrayForm::Yes));
    Fact f;
    auto type_line = TAVO_TRY(detail::present<std::string>(in, "type_line"));
    auto oracle_text = TAVO_TRY(detail::present<std::string>(in, "oracle_text"));
    // Absence gives 0.0, but a value of the wrong type, such as the string "2", is still an error.
    f.mana_value = TAVO_TRY(detail::field_or<double>(in, "mana_value", 0.0));
    f.type_line = TAVO_TRY(detail::required(in, "type_line", type_line));
    f.oracle_text = TAVO_TRY(detail::required(in, "oracle_text", oracle_text));
    return f;
}

bool Fact::artifact_source() const {
    if (front_text(type_line).find("artifact") != std::string::npos) return true;
    // The phrases below are lower case to match the lowered text. They match as substrings, so
    // "two Treasure tokens" counts as well.
    const std::string text = front_text(oracle_text);
    return text.find("map token") != std::string::npos ||
           text.find("treasure token") != std::string::npos ||
           text.find("gnome artifact creature token") != std::string::npos;
}

std::string front_text(std::string_view text) {
    const auto split = text.find(k_face_separator);
    return unicode_lower(split == std::string_view::npos ? text : text.substr(0, split));
}

Result<FactMap> read_facts_document(std::string_view text) {
    const auto root = TAVO_TRY(json::parse_node(text));
    TAVO_TRY(detail::expect_record(root, "Meta", true));
    const auto meta = TAVO_TRY(json::ObjectReader::open(
        root, "Meta", {"cards"}, json::Strictness::Lenient, json::AllowArrayForm::Yes));
    const json::Node* cards = meta.raw("cards");
    // The map is walked by hand, so both its presence and its kind must be checked before members
    // is used.
    if (cards == nullptr) return fail("missing field `cards`" + json::at(root.pos));
    if (cards->kind != json::Kind::Object) {
        return fail("invalid type: " + json::describe_unexpected(*cards) + ", expected a map" +
                    json::at(cards->pos));
    }
    FactMap out;
    out.reserve(cards->members.size());
    for (const auto& member : cards->members) {
        const std::uint32_t id = TAVO_TRY(card_id_key(member));
        // The keys "5" and "05" give the same id; the later entry then replaces the earlier one.
        out.insert_or_assign(id, TAVO_TRY(Fact::read_json(member.value)));
    }
    return out;
}

const FactMap& FACTS() {
    // Never destroyed: detached worker threads may still read it while the process exits.
    static const FactMap& k_table = *new FactMap([] {
        auto table = read_facts_document(facts_document());
        // FACTS returns a bare reference, so it has no way to pass a reading error on to its
        // caller.
        if (!table) tavo_base::panic("bundled LCI metadata is validated: " + table.error());
        return std::move(*table);
    }());
    return k_table;
}

strategy::CardAttrMap card_attrs() {
    const FactMap& facts = FACTS();
    strategy::CardAttrMap out;
    out.reserve(facts.size());
    for (const auto& [id, fact] : facts) {
        // A card with an artifact front and a creature back is not a creature here.
        const bool creature = front_text(fact.type_line).find("creature") != std::string::npos;
        out.emplace(id, strategy::CardAttr{fact.mana_value, creature});
    }
    return out;
}

}  // namespace tavo_draft::lci
