#pragma once
// Display data of a card known only by its game id: the card store first, then the ratings,
// then a placeholder name.

#include <cstdint>
#include <optional>
#include <string>

#include "cards/card_db.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_overlay_lib {

struct ResolvedCard {
    std::string name;
    std::string colors;  // empty when no source gives colours
    std::optional<std::string> image;

    bool operator==(const ResolvedCard&) const = default;
};

// Never fails: a store error counts as no row; without row or rating the name is "#<id>".
ResolvedCard resolve_card(const tavo_cards::CardDb& db, std::uint32_t arena_id,
                          const tavo_draft::RatingsMap& fallback);
// The same from a row already read (null when the store has none for the id).
ResolvedCard resolve_card(const tavo_cards::Card* row, std::uint32_t arena_id,
                          const tavo_draft::RatingsMap& fallback);

}  // namespace tavo_overlay_lib
