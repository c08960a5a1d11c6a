/*
 * Turns card ids into rows ready for display. A stored row, when there is one, goes with the id
 * and the fallback ratings through `resolve_card`, and the outcome is then filtered so that a
 * placeholder name shows no image or card details. Single cards are read on their own, while zones
 * gather their ids first and share one batch read. A store error is treated as a missing row, so
 * the views are still built, with less in them.
 */
#include "app/engine/game_card_view.hpp"

#include "base/text.hpp"

namespace tavo_overlay_lib {

nlohmann::ordered_json GameCardView::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void GameCardView::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
nlohmann::ordered_json GameZoneView::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void GameZoneView::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}

// "#123" and "Unknown card" give false; `game_card_view` uses the answer to decide whether image
// and land data are filled in.
bool is_real_card_name(std::string_view name) {
    return !name.starts_with('#') && name != "Unknown card";
}

const tavo_draft::RatingsMap& fallback_ratings_table(const RatingsCache& cache) {
    // The static table lets the function return a reference even for an empty cache. Otherwise the
    // reference points into the cache and lasts only as long as that entry.
    static const tavo_draft::RatingsMap empty;
    return cache.empty() ? empty : cache.begin()->second.second;
}

std::optional<tavo_cards::Card> stored_card(const tavo_cards::CardDb& db, std::uint32_t arena_id) {
    auto row = db.get(arena_id);
    if (!row) return std::nullopt;
    return std::move(*row);
}

// Absent and false differ: a blank line says nothing about the card, while "Creature" is known not
// to be a land. The test is a substring in any ASCII case, so "Basic Land" is true.
std::optional<bool> type_line_is_land(std::string_view type_line) {
    const std::string_view trimmed = tavo_base::text::trim(type_line);
    if (trimmed.empty()) return std::nullopt;
    return tavo_base::text::ascii_lower(trimmed).find("land") != std::string::npos;
}

GameCardView game_card_view(const tavo_cards::Card* row, std::optional<std::uint32_t> arena_id,
                            std::uint32_t qty, bool is_token,
                            const tavo_draft::RatingsMap& fallback) {
    GameCardView view;
    view.qty = qty;
    view.is_token = is_token;
    if (!arena_id) {
        view.name = "Unknown card";
        return view;
    }
    ResolvedCard resolved = resolve_card(row, *arena_id, fallback);
    view.arena_id = arena_id;
    // Judged on the resolved name before it is replaced for display. An id resolved to "#123" thus
    // keeps its `arena_id` and colors, shows "Unknown card", and has no image.
    view.metadata_available = is_real_card_name(resolved.name);
    view.name = resolved.name.starts_with('#') ? std::string("Unknown card") : resolved.name;
    view.colors = std::move(resolved.colors);
    if (row) view.mana_cost = row->mana_cost;
    if (view.metadata_available) {
        view.image = std::move(resolved.image);
        // A real name can come without a stored row; the resolved image is then kept, but
        // `art_crop`, the faces and `is_land` stay empty.
        if (row) {
            view.art_crop = row->art_crop;
            view.image_faces = row->image_faces;
            view.is_land = type_line_is_land(row->type_line);
        }
    }
    return view;
}

GameCardView game_card_view(const tavo_cards::CardDb& db, std::optional<std::uint32_t> arena_id,
                            std::uint32_t qty, bool is_token,
                            const tavo_draft::RatingsMap& fallback) {
    if (!arena_id) return game_card_view(nullptr, arena_id, qty, is_token, fallback);
    const std::optional<tavo_cards::Card> row = stored_card(db, *arena_id);
    // The pointer refers to the local row, which is enough because the view copies what it needs
    // before this function returns.
    return game_card_view(row ? &*row : nullptr, arena_id, qty, is_token, fallback);
}

std::vector<GameZoneView> game_zone_views(const tavo_cards::CardDb& db,
                                          std::span<const tavo_log::matchtrack::CardZoneState> zones,
                                          const tavo_draft::RatingsMap& fallback) {
    std::vector<std::uint32_t> ids;
    for (const auto& zone : zones) {
        for (const auto& card : zone.cards) {
            if (card.grp_id) ids.push_back(*card.grp_id);
        }
    }
    // One read covers all zones. If it fails, the empty batch leaves every card to be resolved
    // without a row.
    const tavo_cards::CardBatch rows = db.get_many(ids).value_or(tavo_cards::CardBatch{});
    std::vector<GameZoneView> views;
    views.reserve(zones.size());
    for (const auto& zone : zones) {
        // The count is the zone's own figure and not a sum over the cards, so it can be absent
        // even when cards are listed.
        GameZoneView view{zone.zone, zone.count, zone.complete, {}};
        view.cards.reserve(zone.cards.size());
        for (const auto& card : zone.cards) {
            const tavo_cards::Card* row = card.grp_id ? rows.find(*card.grp_id) : nullptr;
            view.cards.push_back(
                game_card_view(row, card.grp_id, card.qty, card.is_token, fallback));
        }
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace tavo_overlay_lib
