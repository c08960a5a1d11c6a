#pragma once
// The overlay's draft view of the live or the practice draft: the ranked cards of the pack on
// screen, the pool summary, the pick verdict, colour signals and catalog provenance, with its
// two JSON forms (an ordered value and compact text, same keys in the same order).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deck/deck_stats.hpp"
#include "app/deck/potential_builds.hpp"
#include "app/engine/seen_draft_pack.hpp"
#include "base/result.hpp"
#include "draft/ranking/suggestion.hpp"
#include "draft/ratings/rating.hpp"
#include "log/compact_writer.hpp"

namespace tavo_overlay_lib {

// The pick just made, measured against the view it was made from.
struct DraftPickRecap {
    std::string picked_name;
    std::uint32_t rank = 0;  // 1-based position of the picked card in the view's cards
    std::string recommended_name;
    std::string note;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("picked_name", picked_name);
        visit("rank", rank);
        visit("recommended_name", recommended_name);
        visit("note", note);
    }
    bool operator==(const DraftPickRecap&) const = default;
};

struct DraftSignal {
    std::string color;  // one of W U B R G; empty in the placeholder row
    std::string strength;
    std::string note;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("color", color);
        visit("strength", strength);
        visit("note", note);
    }
    bool operator==(const DraftSignal&) const = default;
};

struct DraftView {
    deck_stats::DeckStats pool_stats;
    std::string set;
    std::string format;
    std::string pick_label;
    std::uint64_t pool_size = 0;
    std::string pool_colors;
    std::string pool_note;
    std::string synergy_note;
    std::vector<std::string> rating_sources;
    std::optional<std::uint32_t> ratings_age_hours;
    std::vector<DraftSignal> signals;
    std::vector<tavo_draft::ColorPower> color_power;
    std::array<std::uint32_t, 6> curve{};
    std::string curve_note;
    std::string pick_verdict;
    std::string pick_comparison;
    std::optional<DraftPickRecap> last_pick;
    bool pack_pending = false;
    std::vector<tavo_draft::Suggestion> cards;
    std::string catalog_revision;
    std::string source_revision;
    std::string catalog_source;
    std::string catalog_status;
    std::string catalog_freshness;
    bool catalog_offline = true;
    std::vector<LivePotentialBuild> potential_builds;

    // The in-memory JSON value (events, snapshot, journal).
    nlohmann::ordered_json to_ordered_json() const;
    // The same as compact text; fails only on a value nested too deep.
    tavo_base::Result<std::string> to_json_text() const;
    void write_compact(tavo_log::compact::Writer& out) const;
};

// "Pack {} Pick {}" of 0-based indexes, shown counted from 1.
std::string draft_pick_label(std::uint32_t pack_index, std::uint32_t pick_index);

// The placeholder row shown while no colour signal exists.
DraftSignal no_signals_row();

// At most two colour signals from the above-rate cards still in the first pack from its fourth
// pick on; equal weights in W, U, B, R, G order. Without any: the placeholder row.
std::vector<DraftSignal> draft_signals(const std::vector<SeenDraftPack>& seen_packs,
                                       const tavo_draft::RatingsMap& ratings);

}  // namespace tavo_overlay_lib
