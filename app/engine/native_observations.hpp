#pragma once
// Observed game-in-hand win rates remembered per card while packs are ranked, so the overlay can
// show the observed numbers beside a ranking that used the signed power catalog.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_overlay_lib {

// One card's observation, named after the suggestion fields it feeds.
struct NativeGihObservation {
    std::optional<double> iwd;   // drawn-improvement win rate, only when finite
    std::optional<double> alsa;  // average seen, only when finite
    std::string gih_source;
    std::string gih_format;
    std::optional<std::uint32_t> gih_sample_size;
    double gih_wr = 0;  // always in (0, 1]
    bool gih_proxy = false;

    bool operator==(const NativeGihObservation&) const = default;
};

using NativeObservations = std::unordered_map<std::uint32_t, NativeGihObservation>;

// The game-in-hand rate when it is a usable one: finite, above 0 and at most 1.
std::optional<double> usable_gih_rate(const std::optional<double>& rate);

// The observation's label in an evidence note: after the last "sparse raw observation:" (or the
// whole note), up to the first ";", trimmed.
std::string observation_source_label(std::string_view note);

// The first known format (table order) that is a word of the label; else `format` as given when
// it is not blank, else "unknown".
std::string observation_format(std::string_view label, std::string_view format);

// Rewrites the observations of `ids` from the resolved rows and their evidence: a card without a
// usable rate or without evidence loses its observation. Other cards keep theirs.
void remember_native_observations(NativeObservations& observations, std::string_view format,
                                  std::span<const std::uint32_t> ids,
                                  const tavo_draft::RatingsMap& ratings,
                                  const tavo_draft::EvidenceMap& evidence);

}  // namespace tavo_overlay_lib
