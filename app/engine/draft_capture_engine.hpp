#pragma once
// What the Engine's draft capture shares with the draft-log import: the final pool expanded to
// one id per copy, and the build option a pool without any gets.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deck/build_options.hpp"
#include "app/draft_replay/draft_records.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

// A final pool expands to at most this many card ids.
inline constexpr std::uint64_t k_review_pool_limit = 4096;

inline constexpr std::string_view k_no_recorded_draft = "Draft build unavailable: no recorded draft.";
inline constexpr std::string_view k_recorded_draft_not_found =
    "Draft build unavailable: recorded draft not found.";
inline constexpr std::string_view k_no_build_available =
    "Draft build unavailable: no compatible catalog or recorded pool is available.";
inline constexpr std::string_view k_no_retained_build =
    "Draft build unavailable: no retained completed build.";
inline constexpr std::string_view k_reanalysis_build = "reanalysis";

// Each card's arena id repeated by its quantity, in pool order: "recorded draft pool is too
// large" when the quantities overflow, "recorded draft pool exceeds the review limit" above 4096.
tavo_base::Result<std::vector<std::uint32_t>> recorded_pool_ids(
    std::span<const draft_replay::ReplayCard> final_pool);

// The JSON value of a text the Engine encoded itself; none when there is no text or it does
// not parse.
std::optional<nlohmann::json> json_of_text(const tavo_base::Result<std::string>& text);

// The colourless 17-land build without spells shown when the pool yields no build option.
DraftBuildOption fallback_build_option(std::uint8_t confidence);

}  // namespace tavo_overlay_lib
