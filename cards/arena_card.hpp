#pragma once
// Reading the game's own card database (tables `Cards` and `Localizations_enUS`), which belongs
// to the game and is only ever opened read-only.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "cards/sqlite.hpp"

namespace tavo_cards {

// One card found by the import, before it is written to the card store.
struct ArenaCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string mana_cost;  // braces notation
    float cmc = 0;
    std::string colors;  // colour letters written together, in the order the game gave them
    std::string type_line;
    std::string rarity;  // "common", "uncommon", "rare" or "mythic"
    std::string set_code;
};

// Opens the game card database with the read-only flag alone: no create, no URI names, so a
// missing file is an error.
tavo_base::Result<sqlite::SqliteDb> open_arena_db(const std::filesystem::path& path);

// The stored rarity word for the game's rarity code; other codes fail.
tavo_base::Result<std::string> arena_rarity(std::int64_t code);

}  // namespace tavo_cards
