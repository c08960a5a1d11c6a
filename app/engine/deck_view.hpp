#pragma once
// The live deck view of the game being played: the deck with the copies left in the library
// and their draw odds, the land odds, the curve of what is left, the opponent's cards seen, the
// lands on the battlefield and the player's zones.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deck/deck_json.hpp"
#include "app/engine/game_card_view.hpp"
#include "base/result.hpp"
#include "log/compact_writer.hpp"

namespace tavo_overlay_lib {

namespace deck_view_detail {
inline std::optional<deck_json::F32> f32(std::optional<float> value) {
    if (!value) return std::nullopt;
    return deck_json::F32{*value};
}
// Optional lists go through a value: the field writers do not nest a list in an optional.
template <std::size_t N>
std::optional<deck_json::Value> f32_list(const std::optional<std::array<float, N>>& values) {
    if (!values) return std::nullopt;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const float value : *values) out.push_back(deck_json::F32{value}.to_ordered_json());
    return deck_json::Value{std::move(out)};
}
template <std::size_t N>
std::optional<deck_json::Value> u32_list(const std::optional<std::array<std::uint32_t, N>>& values) {
    if (!values) return std::nullopt;
    return deck_json::Value{nlohmann::ordered_json(*values)};
}
}  // namespace deck_view_detail

// Remaining non-land cards (or opponent cards seen) by mana value 0 to 6 or more.
using ManaCurve = std::array<std::uint32_t, 7>;

struct DeckCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string colors;
    std::string mana_cost;
    std::string rarity;
    std::uint32_t qty = 0;
    std::optional<std::uint32_t> remaining;
    bool metadata_available = false;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    float cmc = 0;
    bool is_land = false;
    std::optional<float> draw_pct;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("arena_id", arena_id);
        visit("name", name);
        visit("colors", colors);
        visit("mana_cost", mana_cost);
        visit("rarity", rarity);
        visit("qty", qty);
        visit("remaining", remaining);
        visit("metadata_available", metadata_available);
        visit("image", image);
        visit("art_crop", art_crop);
        visit("image_faces", image_faces);
        visit("cmc", deck_json::F32{cmc});
        visit("is_land", is_land);
        visit("draw_pct", deck_view_detail::f32(draw_pct));
    }
    bool operator==(const DeckCard&) const = default;
};

struct OppCard {
    std::string name;
    std::string colors;
    std::string mana_cost;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    std::optional<bool> is_land;
    std::uint32_t count = 0;
    bool metadata_available = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("name", name);
        visit("colors", colors);
        visit("mana_cost", mana_cost);
        visit("image", image);
        visit("art_crop", art_crop);
        visit("image_faces", image_faces);
        visit("is_land", is_land);
        visit("count", count);
        visit("metadata_available", metadata_available);
    }
    bool operator==(const OppCard&) const = default;
};

struct BattlefieldLandView {
    std::string name;
    std::optional<std::string> image;
    std::vector<std::string> image_faces;
    bool tapped = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("name", name);
        visit("image", image);
        visit("image_faces", image_faces);
        visit("tapped", tapped);
    }
    bool operator==(const BattlefieldLandView&) const = default;
};

struct DeckView {
    std::string deck_name;
    std::string match_kind;
    std::optional<std::int64_t> life_me;
    std::optional<std::int64_t> life_opp;
    std::optional<std::uint64_t> library_size;
    std::optional<std::uint32_t> lands_remaining;
    std::optional<float> draw_land_pct;
    std::vector<std::string> drawn_last;  // at most 8
    std::vector<DeckCard> cards;
    std::vector<OppCard> opp_cards;
    std::optional<ManaCurve> curve;
    std::optional<std::array<float, 3>> land_odds;
    std::string opp_colors;
    ManaCurve opp_curve{};
    std::uint32_t opp_seen = 0;
    std::vector<BattlefieldLandView> lands_in_play;
    std::uint32_t lands_in_hand = 0;
    std::uint32_t lands_untapped = 0;
    std::vector<GameZoneView> zones;
    bool zone_tracking_complete = false;
    bool remaining_counts_exact = false;
    bool partial_counts_verified = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("deck_name", deck_name);
        visit("match_kind", match_kind);
        visit("life_me", life_me);
        visit("life_opp", life_opp);
        visit("library_size", library_size);
        visit("lands_remaining", lands_remaining);
        visit("draw_land_pct", deck_view_detail::f32(draw_land_pct));
        visit("drawn_last", drawn_last);
        visit("cards", cards);
        visit("opp_cards", opp_cards);
        visit("curve", deck_view_detail::u32_list(curve));
        visit("land_odds", deck_view_detail::f32_list(land_odds));
        visit("opp_colors", opp_colors);
        visit("opp_curve", std::vector<std::uint32_t>(opp_curve.begin(), opp_curve.end()));
        visit("opp_seen", opp_seen);
        visit("lands_in_play", lands_in_play);
        visit("lands_in_hand", lands_in_hand);
        visit("lands_untapped", lands_untapped);
        visit("zones", zones);
        visit("zone_tracking_complete", zone_tracking_complete);
        visit("remaining_counts_exact", remaining_counts_exact);
        visit("partial_counts_verified", partial_counts_verified);
    }
    // The keys in the order above, as a value and as compact text.
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const DeckView&) const = default;
};

// Percent chance of at least one land in the next 1, 2 and 3 draws from a library of
// `library_size` cards holding `lands` lands.
std::array<float, 3> land_odds(std::uint64_t library_size, std::uint32_t lands);

// Mana value rounded half away from zero into a curve bucket (negative counts as 0, 6 or more
// share the last bucket). NaN goes to bucket 0.
std::size_t curve_bucket(float mana_value);

// Non-lands before lands, then mana value ascending (NaN after every number), then name by
// bytes; stable.
void sort_deck_rows(std::vector<DeckCard>& rows);

}  // namespace tavo_overlay_lib
