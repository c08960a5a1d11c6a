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

// The journal's card of an id from its stored row (null when the store has none).
draft_replay::ReplayCard replay_card_of(std::uint32_t arena_id, const tavo_cards::Card* row) {
    draft_replay::ReplayCard out = draft_replay::ReplayCard::unknown(arena_id);
    if (row == nullptr) return out;
    if (const std::string_view name = tavo_base::text::trim(row->name); !name.empty()) {
        out.name = std::string(name);
    }
    out.mana_cost = row->mana_cost;
    out.image = allowed_image(row->image);
    out.art_crop = allowed_image(row->art_crop);
    return out;
}

}  // namespace

draft_replay::ReplayCard Engine::replay_card(std::uint32_t arena_id) const {
    const auto row = card_db.get(arena_id);
    return replay_card_of(arena_id, row && *row ? &**row : nullptr);
}

std::unordered_map<std::uint32_t, draft_replay::ReplayCard> Engine::replay_cards(
    std::span<const std::uint32_t> arena_ids) const {
    const tavo_cards::CardBatch rows =
        card_db.get_many(arena_ids).value_or(tavo_cards::CardBatch{});
    std::unordered_map<std::uint32_t, draft_replay::ReplayCard> cards;
    for (const std::uint32_t id : arena_ids) {
        cards.insert_or_assign(id, replay_card_of(id, rows.find(id)));
    }
    return cards;
}

}  // namespace tavo_overlay_lib
