#pragma once
// One card record of the card store, as `CardDb::get` returns it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo_cards {

struct Card {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string mana_cost;  // braces notation; empty while metadata is missing
    float cmc = 0;
    std::vector<std::string> colors;  // one entry per stored colour letter, in stored order
    std::string type_line;
    std::string rarity;
    std::string set_code;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
};

}  // namespace tavo_cards
