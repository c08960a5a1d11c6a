#pragma once
// Everything the pick ranking needs about the cards of one draft: per card the 17Lands rating of
// the best available source (the caller's current table, the built-in archives, the cached
// downloads; other formats and sets as proxies, other printings of the same card), its evidence,
// and the supplemental ratings of the sets used.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "draft/ratings/rating.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/supplemental.hpp"
#include "draft/ratings/supplemental_loader.hpp"

namespace tavo_draft::sources {

struct ResolvedRatings {
    RatingsMap ratings;
    EvidenceMap evidence;  // one entry per distinct requested card id
    SupplementalMap supplemental;
};

// Reads the ratings support folder and the supplemental packs; never fails.
ResolvedRatings resolve_ratings(std::string_view set, std::string_view format,
                                const std::vector<std::uint32_t>& arena_ids, RatingsMap current,
                                const SupplementalSettings& settings = {});

// The rows and evidence `resolve_ratings` gives the cards of `arena_ids`, without the other
// cards of the sources it draws on and without supplemental ratings.
ResolvedRatings resolve_rating_rows(std::string_view set, std::string_view format,
                                    const std::vector<std::uint32_t>& arena_ids,
                                    const RatingsMap& current);

// The tie-break of a card's supplemental rows after the source label: score (absent first, then
// by bit pattern), grade, note (absent first, then byte-wise).
std::strong_ordering supplemental_order(const SupplementalRating& a, const SupplementalRating& b);

}  // namespace tavo_draft::sources
