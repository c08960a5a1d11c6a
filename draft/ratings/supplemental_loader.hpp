#pragma once
// Gathers the supplemental ratings of one set and format from the packs in the folder
// "draft-ratings" of the ratings support folder. A pack is used only when the source policy admits
// it, its provider payload has the expected digest and the provider's parser derives exactly the
// pack's ratings from that payload; every refused file yields one notice beginning with its path.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draft/ratings/source_policy.hpp"
#include "draft/ratings/supplemental.hpp"

namespace tavo_draft {

struct SupplementalSettings {
    // The source text of the AetherHub pro list: "AetherHub Pro (" + the reviewer's name + ")",
    // 30 characters, compared ignoring ASCII case. Unset: no pack is matched to the pro list.
    std::optional<std::string> aetherhub_pro_source;
};

struct SupplementalLoad {
    std::vector<std::string> notices;
    SupplementalMap ratings;
};

// Bounds of one folder read; a file past either is refused with a notice.
inline constexpr std::size_t k_max_supplemental_files = 256;
inline constexpr std::size_t k_max_supplemental_file_bytes = 16u << 20;

// Today's (UTC) packs for the set and format; the notices are dropped.
SupplementalMap load_supplemental_ratings(std::string_view set, std::string_view format,
                                          const SupplementalSettings& settings = {});
// The support folder's "draft-ratings"; with no support folder, nothing.
SupplementalLoad load_supplemental_ratings_checked(std::string_view set, std::string_view format,
                                                   std::optional<std::string_view> today,
                                                   const SupplementalSettings& settings = {});
// Under the built-in source policy.
SupplementalLoad load_supplemental_ratings_checked_from_dir(
    std::string_view set, std::string_view format, std::optional<std::string_view> today,
    const std::filesystem::path& dir, const SupplementalSettings& settings = {});
SupplementalLoad load_supplemental_ratings_checked_from_dir_with_policy(
    std::string_view set, std::string_view format, std::optional<std::string_view> today,
    const std::filesystem::path& dir, const evidence::Policy& policy,
    const SupplementalSettings& settings = {});

// Pack text (one pack or a list) as a supplemental map of the usable ratings.
Result<SupplementalMap> supplemental_ratings_from_json(std::string_view text);

// The ratings the provider's parser derives from its document; absent when no parser serves the
// (source id, source) pair.
std::optional<std::vector<SupplementalRating>> supplemental_ratings_from_provider_payload(
    std::string_view source_id, std::string_view source, std::string_view payload,
    const SupplementalSettings& settings = {});

}  // namespace tavo_draft
