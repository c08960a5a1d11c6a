/*
 * Merges what the card store and the ratings know about one id, filling name, colours and image
 * separately from the first source that has each. The id overload reads the row and passes it on;
 * the row overload does the merging.
 */
#include "app/deck/card_resolution.hpp"

#include "app/deck/pool_cards.hpp"

namespace tavo_overlay_lib {

ResolvedCard resolve_card(const tavo_cards::CardDb& db, std::uint32_t arena_id,
                          const tavo_draft::RatingsMap& fallback) {
    const auto row = db.get(arena_id);
    return resolve_card(row && *row ? &**row : nullptr, arena_id, fallback);
}

ResolvedCard resolve_card(const tavo_cards::Card* row, std::uint32_t arena_id,
                          const tavo_draft::RatingsMap& fallback) {
    std::optional<std::string> name;
    std::optional<std::string> colors;
    std::optional<std::string> image;
    if (row != nullptr) {
        const tavo_cards::Card& card = *row;
        name = card.name;
        if (!card.colors.empty()) {
            std::string letters;
            for (const std::string& color : card.colors) letters += color;
            // Letters are joined in stored order without sorting: "W", "U" becomes "WU".
            colors = std::move(letters);
        } else if (std::string basic = basic_land_colors(card.name, card.type_line); !basic.empty()) {
            // If this is empty too, `colors` stays unset rather than empty, so a rating can still
            // supply it.
            colors = std::move(basic);
        }
        image = card.image;
    }
    if (const auto it = fallback.find(arena_id); it != fallback.end()) {
        const tavo_draft::Rating& rating = it->second;
        if (!name) name = rating.name;
        if (!colors) colors = rating.color;
        if (!image && !rating.url.empty()) image = rating.url;
    }
    return ResolvedCard{name ? std::move(*name) : "#" + std::to_string(arena_id),
                        colors ? std::move(*colors) : std::string(), std::move(image)};
}

}  // namespace tavo_overlay_lib
