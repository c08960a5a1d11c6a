#pragma once
// Display rows of the cards and zones of a live or recorded game, resolved from the card store
// and the fallback ratings table; shared by the deck tracker, the gameplay view, recorded frames
// and the game log.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deck/card_resolution.hpp"
#include "app/engine/draft_ratings.hpp"
#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "draft/ratings/rating.hpp"
#include "log/compact_writer.hpp"
#include "log/deck_state.hpp"

namespace tavo_overlay_lib {

struct GameCardView {
    std::optional<std::uint32_t> arena_id;  // absent for a hidden card
    std::string name;
    std::string colors;
    std::string mana_cost;  // empty without a card store row
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    std::optional<bool> is_land;  // absent when it cannot be told
    std::uint32_t qty = 0;
    bool is_token = false;
    bool metadata_available = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("arena_id", arena_id);
        visit("name", name);
        visit("colors", colors);
        visit("mana_cost", mana_cost);
        visit("image", image);
        visit("art_crop", art_crop);
        visit("image_faces", image_faces);
        visit("is_land", is_land);
        visit("qty", qty);
        visit("is_token", is_token);
        visit("metadata_available", metadata_available);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const GameCardView&) const = default;
};

struct GameZoneView {
    std::string zone;
    std::optional<std::uint32_t> count;
    bool complete = false;
    std::vector<GameCardView> cards;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("zone", zone);
        visit("count", count);
        visit("complete", complete);
        visit("cards", cards);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const GameZoneView&) const = default;
};

// A name the card data really gives: not a "#<id>" placeholder nor "Unknown card". The empty
// name counts as real.
bool is_real_card_name(std::string_view name);

// The ratings table the game views fall back on: the first entry of the cache, else empty.
const tavo_draft::RatingsMap& fallback_ratings_table(const RatingsCache& cache);

// The row of an id, a store error counting as no row.
std::optional<tavo_cards::Card> stored_card(const tavo_cards::CardDb& db, std::uint32_t arena_id);

// Whether a type line names a land: absent when the trimmed line is empty.
std::optional<bool> type_line_is_land(std::string_view type_line);

// One card entry of a zone; a hidden card (no id) is "Unknown card" and nothing is looked up.
GameCardView game_card_view(const tavo_cards::CardDb& db, std::optional<std::uint32_t> arena_id,
                            std::uint32_t qty, bool is_token,
                            const tavo_draft::RatingsMap& fallback);
// The same from the id's row read already (null when the store has none).
GameCardView game_card_view(const tavo_cards::Card* row, std::optional<std::uint32_t> arena_id,
                            std::uint32_t qty, bool is_token,
                            const tavo_draft::RatingsMap& fallback);

// One view per zone, in input order, with the cards in the snapshot's order.
std::vector<GameZoneView> game_zone_views(const tavo_cards::CardDb& db,
                                          std::span<const tavo_log::matchtrack::CardZoneState> zones,
                                          const tavo_draft::RatingsMap& fallback);

}  // namespace tavo_overlay_lib
