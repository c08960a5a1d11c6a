#pragma once
// The built-in rules facts of the set LCI: type line, rules text and mana value per card id.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/ranking/card_attr.hpp"

namespace tavo_draft::lci {

struct Fact {
    std::string type_line;    // two faces joined by " // "
    std::string oracle_text;  // lines separated by a line feed; faces joined by " // "
    double mana_value = 0;    // 0 when the document gives none (lands)

    static tavo_base::Result<Fact> read_json(const tavo_base::json::Node& node);
    // Whether the card supplies artifacts: an artifact itself, or a maker of Map, Treasure or
    // Gnome artifact creature tokens (front face only).
    bool artifact_source() const;
};

using FactMap = std::unordered_map<std::uint32_t, Fact>;

// The text before the first " // ", lower-cased by the Unicode mapping.
std::string front_text(std::string_view text);

// Reads a facts document: an object whose "cards" maps decimal card ids to facts.
tavo_base::Result<FactMap> read_facts_document(std::string_view text);

// The process-wide table, built from the built-in document on first use (thread-safe).
const FactMap& FACTS();

// One attribute entry per fact: its mana value, and whether its front type line is a creature.
strategy::CardAttrMap card_attrs();

}  // namespace tavo_draft::lci
