#pragma once
// Statistics of a collection of cards (a drafted pool, a saved deck, the simulator's pool):
// kinds, curve, coloured mana symbols, land sources per colour and mana fixing.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/deck/deck_json.hpp"
#include "app/engine/review_facts.hpp"
#include "cards/card.hpp"
#include "cards/card_db.hpp"

namespace tavo_overlay_lib::deck_stats {

struct TypeCount {
    std::string name;
    std::uint32_t count = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("name", name);
        visit("count", count);
    }
    bool operator==(const TypeCount&) const = default;
};

struct ManaCount {
    std::string color;
    std::uint32_t pips = 0;
    std::uint32_t flexible_pips = 0;
    std::uint32_t land_sources = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("color", color);
        visit("pips", pips);
        visit("flexible_pips", flexible_pips);
        visit("land_sources", land_sources);
    }
    bool operator==(const ManaCount&) const = default;
};

struct DeckStats {
    std::uint32_t total = 0;
    std::uint32_t lands = 0;
    std::uint32_t creatures = 0;
    std::uint32_t noncreature_spells = 0;
    std::uint32_t unknown = 0;
    std::uint32_t unknown_costs = 0;
    std::vector<TypeCount> types;  // the eight type words in fixed order
    std::array<std::uint32_t, 7> curve{};  // mana value 0..5, then 6 or more
    std::vector<ManaCount> mana;   // W, U, B, R, G, C
    std::uint32_t choice_lands = 0;
    std::uint32_t conditional_lands = 0;
    std::uint32_t other_fixing = 0;
    std::uint32_t unknown_sources = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("total", total);
        visit("lands", lands);
        visit("creatures", creatures);
        visit("noncreature_spells", noncreature_spells);
        visit("unknown", unknown);
        visit("unknown_costs", unknown_costs);
        visit("types", types);
        visit("curve", std::vector<std::uint32_t>(curve.begin(), curve.end()));
        visit("mana", mana);
        visit("choice_lands", choice_lands);
        visit("conditional_lands", conditional_lands);
        visit("other_fixing", other_fixing);
        visit("unknown_sources", unknown_sources);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const DeckStats&) const = default;
};

// The payload of "deck-stats": which collection the statistics describe.
struct StatsView {
    std::string source;  // "saved_deck" or "drafted_pool"
    DeckStats stats;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("source", source);
        visit("stats", stats);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    tavo_base::Result<std::string> to_json_text() const;
    bool operator==(const StatsView&) const = default;
};

// One input of `summarize`: a card (none when unknown), its review fact (optional) and copies.
// The pointers are borrowed for the call.
struct StatsEntry {
    const tavo_cards::Card* card = nullptr;
    const CardReviewFact* fact = nullptr;
    std::uint32_t quantity = 0;
};

// The statistics of the entries, counted in input order.
DeckStats summarize(std::span<const StatsEntry> entries);

// Statistics of copies per arena id, in ascending id order, each card read once from the store
// (a read error counts as an unknown card) with the fact under its name's key.
DeckStats stats_for_quantities(const std::map<std::uint32_t, std::uint32_t>& quantities,
                               const tavo_cards::CardDb& db, const ReviewFacts& facts);
// The same over a list of ids, one per copy.
DeckStats stats_for_pool(std::span<const std::uint32_t> pool, const tavo_cards::CardDb& db,
                         const ReviewFacts& facts);
// The saved deck when there is one, else the drafted pool when it is not empty, else nothing.
std::optional<StatsView> stats_view(const std::optional<std::map<std::uint32_t, std::uint32_t>>& saved_deck,
                                    std::span<const std::uint32_t> drafted_pool,
                                    const tavo_cards::CardDb& db, const ReviewFacts& facts);

}  // namespace tavo_overlay_lib::deck_stats
