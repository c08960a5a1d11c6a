/*
 * Turns JSON text from the card API into the record types, going from text to a parsed node and
 * from there to a typed record. The two parse functions share parse_text, which hands the node to
 * the read_json of the wanted type; that one opens the object and fills the record key by key. The
 * first failure returns at once through TAVO_TRY, so a caller gets a whole record or an error,
 * never a half-filled one.
 */
#include "app/card_sources/scryfall_card.hpp"

namespace tavo_overlay_lib {

using tavo_base::Result;
namespace json = tavo_base::json;

namespace {

// The card API sends many keys these records do not use. The readers open leniently, so those
// keys are ignored whatever they hold, and read each listed key strictly: a wrong type, null
// included, fails the record.
template <class T>
Result<T> listed_or(const json::ObjectReader& in, std::string_view field, T fallback) {
    // An absent key gives the fallback, while a present one must read as T: with no "cmc" the cost
    // is 0, but "cmc":"3" is an error.
    const json::Node* value = in.raw(field);
    if (value == nullptr) return fallback;
    return json::read<T>(*value);
}

Result<json::ObjectReader> open_lenient(const json::Node& node, std::string_view type_name,
                                        std::vector<std::string_view> fields) {
    return json::ObjectReader::open(node, type_name, std::move(fields), json::Strictness::Lenient);
}

// "image_uris": null reads as absent.
Result<std::optional<tavo_cards::ImageMap>> read_image_uris(const json::ObjectReader& in) {
    // The optional type is what lets null through here; the plain types used for the other keys
    // reject it.
    return listed_or<std::optional<tavo_cards::ImageMap>>(in, "image_uris", std::nullopt);
}

template <class T>
Result<T> parse_text(std::string_view text) {
    const json::Node node = TAVO_TRY(json::parse_node(text));
    return json::read<T>(node);
}

}  // namespace

Result<ScryfallCardFace> ScryfallCardFace::read_json(const json::Node& node) {
    const auto in = TAVO_TRY(open_lenient(node, "ScryfallCardFace", {"mana_cost", "image_uris"}));
    ScryfallCardFace face;
    face.mana_cost = TAVO_TRY(listed_or<std::string>(in, "mana_cost", ""));
    face.image_uris = TAVO_TRY(read_image_uris(in));
    return face;
}

Result<ScryfallCard> ScryfallCard::read_json(const json::Node& node) {
    // The keys read below are the ones listed here, so keep the two in step when a field is added.
    const auto in =
        TAVO_TRY(open_lenient(node, "ScryfallCard",
                              {"name", "layout", "mana_cost", "cmc", "colors", "type_line",
                               "rarity", "set", "image_uris", "card_faces"}));
    ScryfallCard card;
    const json::Node* name = in.raw("name");
    // The name is the one key without a fallback. The position added to the message is that of the
    // object's closing brace: {"cmc":1} reports column 9.
    if (name == nullptr) return tavo_base::fail("missing field `name`" + json::at(node.pos));
    card.name = TAVO_TRY(json::read<std::string>(*name));
    card.layout = TAVO_TRY(listed_or<std::string>(in, "layout", ""));
    card.mana_cost = TAVO_TRY(listed_or<std::string>(in, "mana_cost", ""));
    card.cmc = TAVO_TRY(listed_or<float>(in, "cmc", 0.0f));
    card.colors = TAVO_TRY(listed_or<std::vector<std::string>>(in, "colors", {}));
    card.type_line = TAVO_TRY(listed_or<std::string>(in, "type_line", ""));
    card.rarity = TAVO_TRY(listed_or<std::string>(in, "rarity", ""));
    card.set = TAVO_TRY(listed_or<std::string>(in, "set", ""));
    card.image_uris = TAVO_TRY(read_image_uris(in));
    card.card_faces = TAVO_TRY(listed_or<std::vector<ScryfallCardFace>>(in, "card_faces", {}));
    return card;
}

Result<ScryfallCollectionResponse> ScryfallCollectionResponse::read_json(const json::Node& node) {
    const auto in = TAVO_TRY(open_lenient(node, "ScryfallCollectionResponse", {"data"}));
    ScryfallCollectionResponse response;
    response.data = TAVO_TRY(listed_or<std::vector<ScryfallCard>>(in, "data", {}));
    return response;
}

Result<ScryfallCard> parse_scryfall_card(std::string_view text) {
    return parse_text<ScryfallCard>(text);
}

Result<ScryfallCollectionResponse> parse_scryfall_collection(std::string_view text) {
    return parse_text<ScryfallCollectionResponse>(text);
}

}  // namespace tavo_overlay_lib
