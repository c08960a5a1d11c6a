#pragma once
// The card API's answers, read strictly: keys not listed are ignored, a listed key of the wrong
// type (null too, except for "image_uris") makes the whole answer unreadable.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cards/image_rules.hpp"

namespace tavo_overlay_lib {

struct ScryfallCardFace {
    std::string mana_cost;
    std::optional<tavo_cards::ImageMap> image_uris;  // null reads as absent

    static tavo_base::Result<ScryfallCardFace> read_json(const tavo_base::json::Node& node);
};

struct ScryfallCard {
    std::string name;
    std::string layout;
    std::string mana_cost;
    float cmc = 0;
    std::vector<std::string> colors;
    std::string type_line;
    std::string rarity;
    std::string set;
    std::optional<tavo_cards::ImageMap> image_uris;
    std::vector<ScryfallCardFace> card_faces;

    static tavo_base::Result<ScryfallCard> read_json(const tavo_base::json::Node& node);
};

struct ScryfallCollectionResponse {
    std::vector<ScryfallCard> data;

    static tavo_base::Result<ScryfallCollectionResponse> read_json(
        const tavo_base::json::Node& node);
};

// One complete JSON text (white space around it allowed).
tavo_base::Result<ScryfallCard> parse_scryfall_card(std::string_view text);
tavo_base::Result<ScryfallCollectionResponse> parse_scryfall_collection(std::string_view text);

}  // namespace tavo_overlay_lib
