#pragma once
// One rank snapshot of one play mode, and the JSON form of "ranks.json": an array of points,
// oldest first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

struct RankPoint {
    std::uint64_t captured_at_ms = 0;
    std::string mode;  // "Constructed" or "Limited"
    std::uint32_t season_ordinal = 0;
    std::string rank_class;  // JSON key "class"
    std::uint32_t level = 0;
    std::uint32_t step = 0;
    std::uint32_t wins = 0;
    std::uint32_t losses = 0;
    std::uint32_t draws = 0;

    // Every key is required; unknown keys are ignored.
    static tavo_base::Result<RankPoint> read_json(const tavo_base::json::Node& node);
    nlohmann::ordered_json to_json() const;
    bool operator==(const RankPoint&) const = default;
};

// A whole "ranks.json"; any rejected point fails the whole text.
tavo_base::Result<std::vector<RankPoint>> read_rank_points(std::string_view text);
// The file's text: indented by two spaces, no trailing newline; "[]" when empty.
tavo_base::Result<std::string> rank_points_text(const std::vector<RankPoint>& points);
// Adds to `ours` the points of `theirs` it lacks, oldest first, keeping the newest `cap`.
void merge_rank_points(std::vector<RankPoint>& ours, std::vector<RankPoint> theirs,
                       std::size_t cap);

}  // namespace tavo_overlay_lib
