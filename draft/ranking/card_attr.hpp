#pragma once
// The strategy attributes of a card that the draft code needs: mana value and creature-ness.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace tavo_draft::strategy {

struct CardAttr {
    double mana_value = 0;
    bool creature = false;

    bool operator==(const CardAttr&) const = default;
};

using CardAttrMap = std::unordered_map<std::uint32_t, CardAttr>;

// {"creature":...,"mana_value":...}; a non-finite mana value becomes null.
nlohmann::json to_json(const CardAttr& attr);
// An object keyed by the card id in decimal.
nlohmann::json to_json(const CardAttrMap& attrs);

}  // namespace tavo_draft::strategy
