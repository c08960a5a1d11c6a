#pragma once
// Card review facts: what a card does (rules text, keywords, mana cost and value), keyed by the
// normalised card name. They come from the optional "card-review-facts.json" of the support
// directory, read anew on every call and never written, completed from the metadata of a pinned
// catalog snapshot for the rated cards the file does not cover. Nothing here fails: an unusable
// source simply gives no facts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "draft/catalog/snapshot.hpp"

namespace tavo_overlay_lib {

struct CardReviewFact {
    std::string name;
    std::uint8_t schema_version = 0;
    std::string mana_cost;
    float mana_value = 0;
    std::string oracle_text;
    std::vector<std::string> keywords;

    // An object of these keys (others ignored, "name" required), or an array of at most six
    // values in this order, the missing ones at the end taking their defaults.
    static tavo_base::Result<CardReviewFact> read_json(const tavo_base::json::Node& node);
    bool operator==(const CardReviewFact&) const = default;
};

// Looked up by the key, never by the fact's name.
using ReviewFacts = std::map<std::string, CardReviewFact>;

// Largest "card-review-facts.json" read; a larger one counts as unusable.
inline constexpr std::size_t k_max_review_facts_bytes = 32u << 20;

// The name before its first "//", reduced to its letters and numbers of any script (Unicode
// Alphabetic, or a decimal, letter or other number), each in its full lower-case mapping:
// "Fire // Ice" gives "fire", "Æther Vial" "æthervial".
std::string review_fact_key(std::string_view name);

// The facts of a "card-review-facts.json" text: one object of key -> fact (a repeated key keeps
// the later fact). Any fact breaking the rules, or a key repeated inside one fact, fails it all.
tavo_base::Result<ReviewFacts> read_review_facts(std::string_view text);

// The facts of "card-review-facts.json" in `support_dir`; empty when the file is missing or
// unusable.
ReviewFacts load_card_review_facts(const std::filesystem::path& support_dir);
// The same in the application's support directory.
ReviewFacts load_card_review_facts();

// `facts` completed with a fact (schema version 1) for every rated card of the snapshot whose
// key is not there yet and whose metadata entry has a non-blank "oracle_text", a finite
// non-negative single-precision "mana_value", a "mana_cost" text and "keywords" texts.
ReviewFacts with_snapshot_review_facts(const std::optional<tavo_draft::catalog::Snapshot>& snapshot,
                                       ReviewFacts facts);
// The same shared: with no facts given, the snapshot's facts are handed back without a copy.
std::shared_ptr<const ReviewFacts> shared_snapshot_review_facts(
    const std::optional<tavo_draft::catalog::Snapshot>& snapshot, ReviewFacts facts);

}  // namespace tavo_overlay_lib
