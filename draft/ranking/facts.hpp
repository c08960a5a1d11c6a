/*
 * Plain value records for a card and its faces, filled by static read_json functions or, from
 * text, by the free read functions for one record or an array. A successful Result says that the
 * JSON had the right fields and types. The content rules are a second step, CardFacts::validate,
 * which the caller has to run.
 */
#pragma once
// Verified facts of one card (faces, ids, provenance), their strict readers and validation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_draft::facts {

using tavo_base::Result;

struct CardFaceFacts {
    std::string name;
    std::optional<std::string> mana_cost;
    std::optional<std::string> type_line;
    std::optional<std::string> oracle_text;
    std::vector<std::string> keywords;
    // Kept as text: the JSON number 3 is refused, the string "3" is read.
    std::optional<std::string> power;
    std::optional<std::string> toughness;
    std::optional<std::string> loyalty;

    static Result<CardFaceFacts> read_json(const tavo_base::json::Node& node);
    bool operator==(const CardFaceFacts&) const = default;
};

struct CardFacts {
    std::string card_key;
    // May be empty, but validate refuses 0 and repeated ids.
    std::vector<std::uint32_t> arena_ids;
    std::string name;
    std::string set;
    std::string layout;
    std::vector<std::string> colors;
    std::string rarity;
    std::optional<double> mana_value;
    std::vector<CardFaceFacts> faces;
    std::string source_snapshot_id;
    std::string facts_hash;

    static Result<CardFacts> read_json(const tavo_base::json::Node& node);
    // Success, or the message of the first failed rule.
    static Result<void> validate(const CardFacts& facts);
    // Lists compare in order, so the same arena_ids in another order make two cards unequal.
    bool operator==(const CardFacts&) const = default;
};

Result<CardFacts> read_card_facts(std::string_view text);
Result<CardFaceFacts> read_card_face_facts(std::string_view text);
Result<std::vector<CardFacts>> read_card_facts_list(std::string_view text);
Result<std::vector<CardFaceFacts>> read_card_face_facts_list(std::string_view text);

}  // namespace tavo_draft::facts
