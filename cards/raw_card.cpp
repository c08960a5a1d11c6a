/*
 * Turns one JSON line into a RawCard in three steps: parse the text into a node, drop the
 * undeclared keys, then read the declared ones with type checks. Faces go through the same filter
 * and reader with their own field list. An error in any step is returned in place of a card.
 */
#include "cards/raw_card.hpp"

#include <algorithm>

namespace tavo_cards {

using tavo_base::Result;
namespace json = tavo_base::json;

namespace {

// This list serves both the filter and the reader. A new field must be added here as well as in
// read_card, or its key is removed before it can be read.
const std::vector<std::string_view> k_card_fields = {
    "arena_id", "name", "mana_cost", "cmc",      "colors", "type_line",
    "rarity",   "set",  "image",     "art_crop", "layout", "card_faces"};
const std::vector<std::string_view> k_face_fields = {"image_uris"};

// Keeps only the declared members of an object, so that the strict reader checks their types
// while every other key is ignored whatever it holds.
json::Node declared_only(json::Node node, const std::vector<std::string_view>& fields) {
    // A node that is not an object passes through unchanged and is left for ObjectReader::open to
    // judge.
    if (node.kind == json::Kind::Object) {
        std::erase_if(node.members, [&](const json::Node::Member& member) {
            return std::find(fields.begin(), fields.end(), member.key) == fields.end();
        });
    }
    return node;
}

Result<RawCard> read_card(const json::Node& node) {
    const auto reader = TAVO_TRY(json::ObjectReader::open(node, "RawCard", k_card_fields));
    RawCard card;
    // The id and the name have no fallback. The other fields take an empty value, zero or an
    // absent optional when their key is missing.
    card.arena_id = TAVO_TRY(reader.get<std::uint32_t>("arena_id"));
    card.name = TAVO_TRY(reader.get<std::string>("name"));
    card.mana_cost = TAVO_TRY(reader.get_or<std::string>("mana_cost", ""));
    card.cmc = TAVO_TRY(reader.get_or<float>("cmc", 0.0f));
    card.colors = TAVO_TRY(reader.get_or<std::vector<std::string>>("colors", {}));
    card.type_line = TAVO_TRY(reader.get_or<std::string>("type_line", ""));
    card.rarity = TAVO_TRY(reader.get_or<std::string>("rarity", ""));
    card.set = TAVO_TRY(reader.get_or<std::string>("set", ""));
    card.image = TAVO_TRY(reader.get_optional<std::string>("image"));
    card.art_crop = TAVO_TRY(reader.get_optional<std::string>("art_crop"));
    card.layout = TAVO_TRY(reader.get_or<std::string>("layout", ""));
    card.card_faces = TAVO_TRY(reader.get_or<std::vector<RawCardFace>>("card_faces", {}));
    return card;
}

}  // namespace

Result<RawCardFace> RawCardFace::read_json(const json::Node& node) {
    // The filtered copy is a named local, so it lives as long as the reader opened on it.
    const json::Node face_node = declared_only(node, k_face_fields);
    const auto reader = TAVO_TRY(json::ObjectReader::open(face_node, "RawCardFace", k_face_fields));
    RawCardFace face;
    face.image_uris = TAVO_TRY(reader.get_optional<ImageMap>("image_uris"));
    return face;
}

Result<RawCard> parse_raw_card(std::string_view line) {
    json::Node node = TAVO_TRY(json::parse_node(line));
    // The node is moved because declared_only edits its own copy. The filtered temporary lives
    // until read_card has returned.
    return read_card(declared_only(std::move(node), k_card_fields));
}

}  // namespace tavo_cards
