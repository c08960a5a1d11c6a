#pragma once
// Supplemental source ratings: one source's opinion of a card, and a pack file of them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_draft {

using tavo_base::Result;

struct SupplementalRating {
    std::string name;
    std::optional<double> score;  // 0 to 5 scale; not range-checked by the reader
    std::optional<std::string> grade;
    std::optional<std::string> note;

    static Result<SupplementalRating> read_json(const tavo_base::json::Node& node);
    // Field by field; a NaN score equals nothing, 0 equals -0. Lists compare element-wise.
    bool operator==(const SupplementalRating&) const = default;
};

struct SupplementalRatingPack {
    std::string source;
    std::optional<std::string> source_id;
    std::string set;
    std::optional<std::string> format;  // absent means "PremierDraft"
    std::vector<SupplementalRating> ratings;
    std::optional<std::string> snapshot;
    std::optional<std::string> content_sha256;
    std::optional<std::string> evaluation_date;
    std::optional<std::string> provider_payload;

    static Result<SupplementalRatingPack> read_json(const tavo_base::json::Node& node);
    // `source_id` when present, else `source`, as written.
    const std::string& label() const { return source_id ? *source_id : source; }
};

// The rows of one card: (source label, rating) in gathering order.
using SupplementalRows = std::vector<std::pair<std::string, SupplementalRating>>;
// Normalized card name → rows.
using SupplementalMap = std::unordered_map<std::string, SupplementalRows>;

// Pack text: one pack, else a JSON array of packs.
Result<std::vector<SupplementalRatingPack>> read_supplemental_input(std::string_view text);

}  // namespace tavo_draft
