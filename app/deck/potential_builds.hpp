#pragma once
// What the two leading builds of the live pool still lack: role gaps against fixed targets and
// one sentence per duplicated pool card on how many copies the build keeps and why.

#include <cstdint>
#include <string>
#include <vector>

#include "app/deck/build_options.hpp"
#include "app/deck/pool_cards.hpp"
#include "app/engine/review_facts.hpp"

namespace tavo_overlay_lib {

struct LivePotentialBuild {
    std::string colors;
    std::string archetype;
    std::string health;
    std::vector<DraftDeckCard> current_playables;
    std::uint32_t spell_count = 0;
    std::uint32_t missing_creatures = 0;
    std::uint32_t missing_early_bodies = 0;
    std::uint32_t missing_removal = 0;
    std::uint32_t missing_card_advantage = 0;
    std::uint32_t missing_fixing = 0;  // 0 for builds of one or two colours
    std::uint32_t missing_finishers = 0;
    std::uint32_t missing_synergy_support = 0;
    std::vector<std::string> duplicate_explanations;  // by card name, then arena id
    std::vector<std::string> warnings;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("colors", colors);
        visit("archetype", archetype);
        visit("health", health);
        visit("current_playables", current_playables);
        visit("spell_count", spell_count);
        visit("missing_creatures", missing_creatures);
        visit("missing_early_bodies", missing_early_bodies);
        visit("missing_removal", missing_removal);
        visit("missing_card_advantage", missing_card_advantage);
        visit("missing_fixing", missing_fixing);
        visit("missing_finishers", missing_finishers);
        visit("missing_synergy_support", missing_synergy_support);
        visit("duplicate_explanations", duplicate_explanations);
        visit("warnings", warnings);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const LivePotentialBuild&) const = default;
};

// One potential build for each of the first two options, in option order.
std::vector<LivePotentialBuild> build_live_potentials(std::vector<DraftBuildOption> options,
                                                      const ReviewFacts& facts,
                                                      const PoolCardMap& pool);

nlohmann::ordered_json to_ordered_json(const std::vector<LivePotentialBuild>& builds);

}  // namespace tavo_overlay_lib
