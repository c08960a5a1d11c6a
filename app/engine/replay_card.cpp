// The journal's card of an arena id, built from the card store.

#include <array>
#include <string_view>

#include "app/engine/engine.hpp"
#include "base/text.hpp"
#include "cards/image_rules.hpp"

#ifndef TAVO_CARD_ASSET_PREFIX
#define TAVO_CARD_ASSET_PREFIX ""
#endif

namespace tavo_overlay_lib {
namespace {

// An image address kept for the pages: on the card-image host or the product's card-asset host
// (a deployment setting; none when empty).
std::optional<std::string> allowed_image(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    const std::array<std::string_view, 2> origins{tavo_cards::approved_image_prefix(),
                                                  TAVO_CARD_ASSET_PREFIX};
    for (std::string_view origin : origins) {
        if (!origin.empty() && address->starts_with(origin)) return address;
    }
    return std::nullopt;
}

}  // namespace

draft_replay::ReplayCard Engine::replay_card(std::uint32_t arena_id) const {
    const auto row = card_db.get(arena_id);
    if (!row || !*row) return draft_replay::ReplayCard::unknown(arena_id);
    const tavo_cards::Card& card = **row;
    draft_replay::ReplayCard out = draft_replay::ReplayCard::unknown(arena_id);
    if (const std::string_view name = tavo_base::text::trim(card.name); !name.empty()) {
        out.name = std::string(name);
    }
    out.mana_cost = card.mana_cost;
    out.image = allowed_image(card.image);
    out.art_crop = allowed_image(card.art_crop);
    return out;
}

}  // namespace tavo_overlay_lib
