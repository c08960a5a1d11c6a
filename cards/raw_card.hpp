#pragma once
// One line of the card source file (JSON Lines in the card API's card format).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cards/image_rules.hpp"

namespace tavo_cards {

struct RawCardFace {
    std::optional<ImageMap> image_uris;  // absent or null: the face has no image map

    static tavo_base::Result<RawCardFace> read_json(const tavo_base::json::Node& node);
};

struct RawCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string mana_cost;
    float cmc = 0;
    std::vector<std::string> colors;
    std::string type_line;
    std::string rarity;
    std::string set;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::string layout;
    std::vector<RawCardFace> card_faces;
};

// Parses one line; keys not listed above are ignored, a duplicate key or a wrong type fails.
tavo_base::Result<RawCard> parse_raw_card(std::string_view line);

}  // namespace tavo_cards
