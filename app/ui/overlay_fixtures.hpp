/*
 * Builds nlohmann::json values from fixed sample data, with parameters for only the parts a test
 * varies. Small builders feed larger ones: a card goes into a build, a build into a draft or
 * summary record, and those records can be passed to the snapshot builder, which wraps them under
 * its own keys. Nothing is shared between calls, so a test may edit its result freely. Arguments
 * are inserted unchecked and the fixed totals are not recomputed from them. A brace list made up
 * only of string-keyed pairs becomes an object, while json::array forces an array even for one
 * element or none.
 */
#pragma once
// Backend records as the overlay pages receive them (draft view, ranked card, deck statistics,
// deck-build summary, UI snapshot), with every key the backend writes, for the page tests.
#include <nlohmann/json.hpp>

#include <string>

namespace tavo_ui_test {

using nlohmann::json;

// Only the curve can be varied. Passing another one leaves the totals, types and mana rows as they
// are, so a test that needs them to agree must overwrite those keys too.
inline json deck_stats(json curve = json::array({0, 1, 5, 4, 3, 2, 1})) {
    json types = json::array();
    for (const char* t : {"Creature", "Instant", "Sorcery", "Enchantment", "Artifact", "Planeswalker",
                          "Battle", "Land"}) {
        // The std::string wrapper makes this a text comparison; comparing t with the literal
        // directly would compare pointers.
        types.push_back({{"name", t}, {"count", std::string(t) == "Creature" ? 9 : 0}});
    }
    json mana = json::array();
    for (const char* c : {"W", "U", "B", "R", "G", "C"}) {
        // A row is written for each colour even when its numbers are zero. Only U is filled, and
        // its 2 land sources match the 2 lands below.
        mana.push_back({{"color", c}, {"pips", std::string(c) == "U" ? 7 : 0}, {"flexible_pips", 0},
                        {"land_sources", std::string(c) == "U" ? 2 : 0}});
    }
    // The total is the sum of its parts: 9 creatures + 5 noncreature spells + 2 lands = 16. Change
    // them together.
    return {{"total", 16}, {"lands", 2}, {"creatures", 9}, {"noncreature_spells", 5}, {"unknown", 0},
            {"unknown_costs", 0}, {"types", types}, {"curve", std::move(curve)}, {"mana", mana},
            {"choice_lands", 1}, {"conditional_lands", 0}, {"other_fixing", 0}, {"unknown_sources", 0}};
}

// One ranked card (`Suggestion`) with the members the pages read.
inline json suggestion(int id, const std::string& name, const std::string& rarity, double score,
                       const std::string& color = "U") {
    // The score drives several keys: 40 gives power, intrinsic_power and consensus_power of 40 and
    // a base_score of 39. The source score of 3.5 stays fixed, as does the mana cost, even when
    // another color is passed. display_index is 0 in every record, so a test that needs distinct
    // positions must set them itself.
    return {{"arena_id", id},
            {"name", name},
            {"color", color},
            {"rarity", rarity},
            {"image", nullptr},
            {"display_index", 0},
            {"score", score},
            {"base_score", score - 1},
            {"fit_delta", 0.0},
            {"power", score},
            {"intrinsic_power", score},
            {"consensus_power", score},
            {"consensus_disagreement", nullptr},
            {"consensus_sources", json::array({"Sample Reviews"})},
            {"source_scores", json::array({{{"source", "Sample Reviews"}, {"score", 3.5}}})},
            {"gih_wr", 0.561},
            {"gih_sample_size", 8000},
            {"gih_source", "17Lands"},
            {"gih_format", "PremierDraft"},
            {"gih_proxy", false},
            {"color_fit", "on color"},
            {"review", ""},
            {"reasons", json::array()},
            {"mechanics", json::array()},
            {"confidence", "High confidence"},
            {"metadata_available", true},
            {"mana_cost", "{1}{U}"},
            {"image_faces", json::array()}};
}

inline json draft_deck_card(const std::string& name, double cmc, double score, bool land = false,
                            bool creature = true, int qty = 1) {
    // The id comes from the score with its fraction cut off: 40 and 40.9 both give 1040, whatever
    // the name. Cards that must be told apart by id need different whole scores. For a land,
    // colors and mana cost are empty, power is 0 while score is kept, and is_creature is false
    // even though the creature argument defaults to true.
    return {{"arena_id", 1000 + static_cast<int>(score)}, {"name", name}, {"colors", land ? "" : "U"},
            {"qty", qty}, {"image", nullptr}, {"art_crop", nullptr}, {"image_faces", json::array()},
            {"mana_cost", land ? "" : "{1}{U}"}, {"cmc", cmc}, {"score", score}, {"power", land ? 0 : score},
            {"is_land", land}, {"is_creature", !land && creature}};
}

// Only the colors vary. The missing counts mix zero and nonzero values, and the one playable gets
// id 1040 from its score of 40.
inline json potential_build(const std::string& colors) {
    return {{"colors", colors}, {"archetype", "Midrange"}, {"health", "Balanced"},
            {"current_playables", json::array({draft_deck_card("Sample Drake", 3, 40)})},
            {"spell_count", 12}, {"missing_creatures", 2}, {"missing_early_bodies", 0},
            {"missing_removal", 1}, {"missing_card_advantage", 0}, {"missing_fixing", 0},
            {"missing_finishers", 0}, {"missing_synergy_support", 0},
            {"duplicate_explanations", json::array()}, {"warnings", json::array()}};
}

// A `DraftView` with its 26 keys.
inline json draft_view(json cards, const std::string& pick = "Pack 1 Pick 3") {
    // The small pool agrees with itself: pool_size 2 matches the two cards in the curve and the
    // card_count, and 81.0 / 2 gives the average of 40.5. The cards argument is moved in as it
    // stands and does not affect these numbers.
    return {{"pool_stats", deck_stats()},
            {"set", "LCI"},
            {"format", "PremierDraft"},
            {"pick_label", pick},
            {"pool_size", 2},
            {"pool_colors", "UB"},
            {"pool_note", "Blue is flowing; stay open to a second colour."},
            {"synergy_note", ""},
            {"rating_sources", json::array({"17Lands", "Sample Reviews"})},
            {"ratings_age_hours", nullptr},
            {"signals", json::array({{{"color", "U"}, {"strength", "Possible signal"},
                                      {"note", "2 above-rate U cards seen late in pack 1."}}})},
            {"color_power", json::array({{{"color", "U"}, {"total_power", 81.0}, {"average_power", 40.5},
                                          {"card_count", 2.0}, {"share_pct", 40.0}}})},
            {"curve", json::array({0, 0, 1, 1, 0, 0})},
            {"curve_note", "Early curve still thin."},
            {"pick_verdict", "Clear pick"},
            {"pick_comparison", "The top card is well ahead of the next best."},
            {"last_pick", nullptr},
            {"pack_pending", false},
            {"cards", std::move(cards)},
            {"catalog_revision", "r1"},
            {"source_revision", "sample"},
            {"catalog_source", "bundled"},
            {"catalog_status", "pinned"},
            {"catalog_freshness", "fresh"},
            {"catalog_offline", false},
            {"potential_builds", json::array({potential_build("UB")})}};
}

inline json build_option(const std::string& colors, json cards) {
    // The figures fit a 40-card deck: 23 spells + 17 lands, with 9 Islands + 8 Swamps making the
    // 17, and 612 / 23 rounding to 26.6. They stay the same however many cards are passed.
    return {{"colors", colors}, {"archetype", "Midrange"}, {"health", "Balanced"},
            {"warnings", json::array()}, {"power_total", 612}, {"power_average", 26.6},
            {"confidence", 70}, {"spell_count", 23}, {"land_count", 17}, {"cards", std::move(cards)},
            {"cuts", json::array({draft_deck_card("Spare Sample", 4, 10)})},
            {"basic_lands", json::array({{{"name", "Island"}, {"qty", 9}}, {{"name", "Swamp"}, {"qty", 8}}})},
            {"curve", json::array({0, 2, 6, 5, 4, 3})}};
}

// A `DraftDeckSummary` with its 16 keys.
inline json deck_summary(json options, int confidence, json alternative_limit) {
    // Takes a copy of the first option, so its cards can still be read whatever happens to options
    // when it is moved below. An empty array or null falls back to an empty object, because
    // value() throws on anything that is not an object; cards then becomes an empty array.
    json top = options.empty() ? json::object() : options[0];
    // Only cards follows the first option. Colors, counts and basic lands are fixed even with no
    // options, and confidence is the argument, not the 70 stored in a build option. The limit is
    // passed as json so that it can be a number or null.
    return {{"pool_stats", deck_stats()},
            {"set", "LCI"},
            {"format", "PremierDraft"},
            {"catalog_revision", "r1"},
            {"catalog_evidence", json::object()},
            {"colors", "UB"},
            {"pool_size", 42},
            {"spell_count", 23},
            {"land_count", 17},
            {"cards", top.value("cards", json::array())},
            {"alternatives", json::array()},
            {"basic_lands", json::array({{{"name", "Island"}, {"qty", 9}}, {{"name", "Swamp"}, {"qty", 8}}})},
            {"build_options", std::move(options)},
            {"confidence", confidence},
            {"alternative_limit", std::move(alternative_limit)},
            {"capture_complete", true}};
}

inline json stats_view(const std::string& source, json stats = deck_stats()) {
    return {{"source", source}, {"stats", std::move(stats)}};
}

// The full `UiSnapshot` outside log replay.
inline json snapshot(const std::string& activity, json draft = nullptr, json summary = nullptr,
                     json stats = nullptr) {
    // Records left out become JSON null, but their keys remain. The detected flag follows the
    // activity text, not the draft argument: "draft" with no draft record gives detected true
    // beside a null draft. The gameplay block is idle for every activity.
    return {{"draft", std::move(draft)}, {"draft_summary", std::move(summary)}, {"deck_stats", std::move(stats)},
            {"deck", nullptr},
            {"gameplay", {{"in_game", false}, {"state", "idle"}, {"game_epoch", 0}, {"event_seq", 0},
                          {"tracking_error", nullptr}}},
            {"companion_view", nullptr}, {"tracking_error", nullptr},
            {"draft_status", {{"detected", activity == "draft"}, {"error", nullptr}}},
            {"sim", nullptr}, {"activity", activity}, {"user_hidden", false}, {"overlay_tab", nullptr}};
}

}  // namespace tavo_ui_test
