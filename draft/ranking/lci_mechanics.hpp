#pragma once
// The LCI set-mechanic adjustment of one pack card for the drafted pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"

namespace tavo_draft::lci {

// The adjustment (within -1.5 .. 1.5) and one note per recognised mechanic, in term order.
// Reads `evidence` and `set` of the options; `lean` holds the pool's main colour letters.
std::pair<double, std::vector<std::string>> apply(const Rating& card,
                                                  const std::vector<std::uint32_t>& pool,
                                                  const RatingsMap& ratings,
                                                  const RankOptions& options,
                                                  std::string_view lean);

}  // namespace tavo_draft::lci
