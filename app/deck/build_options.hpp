#pragma once
// Limited deck builds of 23 spells and 17 lands for a drafted pool: one candidate per colour
// combination the pool allows, scored, ranked, the best few returned with a confidence.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/deck/pool_cards.hpp"
#include "app/engine/review_facts.hpp"

namespace tavo_overlay_lib {

inline constexpr std::uint32_t k_build_spells = 23;
inline constexpr std::uint32_t k_build_lands = 17;

// One basic land line of a build.
struct BasicLandPlan {
    std::string name;  // "Plains", "Island", "Swamp", "Mountain", "Forest" or "Wastes"
    std::uint32_t qty = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("name", name);
        visit("qty", qty);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const BasicLandPlan&) const = default;
};

// One proposed build.
struct DraftBuildOption {
    std::string colors;  // ascending character order: "UW", "BGW"; empty for a colourless pool
    std::string archetype;  // "Aggro", "Midrange" or "Control"
    std::string health;     // "Balanced", "Aggressive", "Needs tuning" or "Aggressive curve"
    std::vector<std::string> warnings;
    std::optional<std::uint32_t> power_total;
    std::optional<double> power_average;
    std::uint8_t confidence = 0;
    std::uint32_t spell_count = 0;
    std::uint32_t land_count = k_build_lands;
    // The chosen spells in the order first chosen, then the drafted lands (by name, then id).
    std::vector<DraftDeckCard> cards;
    // Non-land pool cards with copies left out, each with the copies left out.
    std::vector<DraftDeckCard> cuts;
    std::vector<BasicLandPlan> basic_lands;
    std::array<std::uint32_t, 6> curve{};  // copies per mana value 0, 1, 2, 3, 4, 5+

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("colors", colors);
        visit("archetype", archetype);
        visit("health", health);
        visit("warnings", warnings);
        visit("power_total", power_total);
        visit("power_average",
              power_average ? std::optional<deck_json::F64>(deck_json::F64{*power_average})
                            : std::nullopt);
        visit("confidence", confidence);
        visit("spell_count", spell_count);
        visit("land_count", land_count);
        visit("cards", cards);
        visit("cuts", cuts);
        visit("basic_lands", basic_lands);
        visit("curve", std::vector<std::uint32_t>(curve.begin(), curve.end()));
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const DraftBuildOption&) const = default;
};

struct BuildOptions {
    std::vector<DraftBuildOption> options;  // alternative_limit + 1 options, best first
    std::uint8_t confidence = 0;
    std::uint8_t alternative_limit = 0;
};

// Never fails: a pool without colours gets one colourless option with 17 "Wastes".
BuildOptions build_options_for_pool(const PoolCardMap& pool, const ReviewFacts& facts);

namespace build_options {

// Appends every combination of `size` letters of `colors`, in lexicographic index order.
void combinations(const std::string& colors, std::size_t size, std::size_t start,
                  std::string& prefix, std::vector<std::string>& out);
// gap / 10 + 50, clamped to 0..100 and rounded: 145 gives 65.
std::uint8_t confidence_for_gap(double gap);
// Alternatives worth showing: 3 below confidence 65, else 2, at most the candidates minus one.
std::uint8_t alternative_limit_for(std::size_t candidates, std::uint8_t confidence);

}  // namespace build_options

// The pool's non-basic lands adding at least two of the combination's colours, pool copies,
// by name then arena id.
std::vector<DraftDeckCard> drafted_lands_for_build(const PoolCardMap& pool, const ReviewFacts& facts,
                                                   const std::string& combination);
// One line per colour of the combination, in its order (one "Wastes" line when empty).
std::vector<BasicLandPlan> basic_lands_for_build(const std::string& combination,
                                                 const std::vector<DraftDeckCard>& cards,
                                                 const ReviewFacts& facts);

nlohmann::ordered_json to_ordered_json(const std::vector<DraftBuildOption>& options);
nlohmann::ordered_json to_ordered_json(const std::vector<BasicLandPlan>& plan);

}  // namespace tavo_overlay_lib
