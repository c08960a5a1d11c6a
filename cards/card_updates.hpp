#pragma once
// Input records of the card store's bulk updates.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo_cards {

// A minimal row for a card id the store lacks.
struct MinCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string colors;  // colour letters written together
    std::string type_line;
    std::string rarity;
    std::optional<std::string> image;  // passes the image rule before it is stored
};

// Metadata for rows found by name; "Front // Back" also matches rows holding only "Front".
struct CardUpdate {
    std::string name;
    std::string mana_cost;  // braces notation
    float cmc = 0;
    std::string colors;
    std::string type_line;
    std::string rarity;
    std::string set_code;
};

// Image addresses for rows found by set (any ASCII case) and name.
struct CardImageUpdate {
    std::string name;
    std::string set_code;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
};

}  // namespace tavo_cards
