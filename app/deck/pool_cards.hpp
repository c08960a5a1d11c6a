#pragma once
// One row per distinct card of a drafted pool (`DraftDeckCard`), and the small readers of card
// text that deck building shares: mana value of a cost, colours a pool land produces, colours
// named by basic land types.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/deck/deck_json.hpp"
#include "app/engine/review_facts.hpp"
#include "cards/card_db.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_overlay_lib {

// One distinct card of a pool, of a build, or of a build's cut list.
struct DraftDeckCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::string colors;  // colour letters without separator; empty when colourless or unknown
    std::uint32_t qty = 0;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    std::string mana_cost;
    float cmc = 0;
    double score = 0;        // the evidence's power, 0 without one
    std::uint8_t power = 0;  // `score` rounded and clamped to 1..55, 0 without evidence power
    bool is_land = false;
    bool is_creature = false;
    bool is_equipment_or_aura = false;  // not written
    bool is_legendary = false;          // not written

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("arena_id", arena_id);
        visit("name", name);
        visit("colors", colors);
        visit("qty", qty);
        visit("image", image);
        visit("art_crop", art_crop);
        visit("image_faces", image_faces);
        visit("mana_cost", mana_cost);
        visit("cmc", deck_json::F32{cmc});
        visit("score", deck_json::F64{score});
        visit("power", power);
        visit("is_land", is_land);
        visit("is_creature", is_creature);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const DraftDeckCard&) const = default;
};

// Pool rows by arena id. Its order is unspecified: every consumer that needs one sorts.
using PoolCardMap = std::unordered_map<std::uint32_t, DraftDeckCard>;

// One row per distinct id of `pool` (one id per picked copy), `qty` counting the copies; the
// first occurrence's data stands for all. Card store errors count as a missing row.
PoolCardMap grouped_cards_for_pool(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                                   const tavo_draft::RatingsMap& ratings, const ReviewFacts& facts,
                                   const tavo_draft::EvidenceMap& evidence);

// Mana value of a braces cost text, front face only: {X}{R}{R} is 2, {2/W} is 2, {C} is 1.
float mana_value_from_cost(std::string_view cost);

// Colours W, U, B, R, G (each once, in that order) that a pool land adds according to the
// "add" lines of its review fact; empty for a non-land or a land without fact.
std::string produced_land_colors(const DraftDeckCard& card, const ReviewFacts& facts);

// Colour letters, in W, U, B, R, G order, of the basic land types named in a name and type line.
std::string basic_land_colors(std::string_view name, std::string_view type_line);

// Rows sorted by name (bytes), then arena id: the order every deck output is built in.
std::vector<const DraftDeckCard*> sorted_pool_rows(const PoolCardMap& pool);

// Half away from zero, as every rounded mana value of deck building.
// A non-finite value counts as 0; far-out values are clamped first so the rounding stays defined.
inline long rounded_mana_value(float cmc) {
    if (!std::isfinite(cmc)) return 0;
    return std::lround(std::clamp(cmc, -1.0e6F, 1.0e6F));
}

// Array forms of a list of cards.
nlohmann::ordered_json to_ordered_json(const std::vector<DraftDeckCard>& cards);
tavo_base::Result<std::string> to_json_text(const std::vector<DraftDeckCard>& cards);

}  // namespace tavo_overlay_lib
