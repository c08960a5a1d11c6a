/*
 * Builds the JSON of the gameplay view and fills the card store with what that view needs. The
 * preparing step collects the ids of the tracker's snapshots and imports the ones the store cannot
 * describe; the view itself is const and only reads, so cards imported beforehand are the ones it
 * can show in full. Ids that an import did not help are remembered in a set shared between calls.
 * A tracking error runs through the whole view: the state becomes "syncing", and figures that
 * depend on tracking are withdrawn instead of shown wrong.
 */
#include "app/engine/gameplay_view.hpp"

#include <algorithm>

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/game_card_view.hpp"

namespace tavo_overlay_lib {

using nlohmann::json;

std::vector<std::uint32_t> gameplay_card_ids(const tavo_log::matchtrack::DeckState& state,
                                             const tavo_log::gameplay::GameplaySnapshot& gameplay) {
    std::vector<std::uint32_t> ids;
    for (const auto* zones : {&state.zones, &state.opp_public_zones}) {
        for (const auto& zone : *zones) {
            for (const auto& card : zone.cards) {
                if (card.grp_id) ids.push_back(*card.grp_id);
            }
        }
    }
    for (const auto& event : gameplay.events) {
        if (event.grp_id) ids.push_back(*event.grp_id);
    }
    ids.insert(ids.end(), state.opp_cards.begin(), state.opp_cards.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool store_describes(const tavo_cards::CardDb& store, std::uint32_t arena_id) {
    const std::optional<tavo_cards::Card> row = stored_card(store, arena_id);
    // A row without a type line is treated like no row, which makes such a card a candidate for
    // import.
    return row && !row->type_line.empty();
}

void import_missing_game_cards(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids,
                               const std::filesystem::path& game_db, const GameCardImport& import,
                               std::unordered_set<std::uint32_t>& lacking) {
    std::vector<std::uint32_t> missing;
    // When the batch read fails, no id has a row, so every id outside `lacking` is imported.
    const tavo_cards::CardBatch rows = store.get_many(ids).value_or(tavo_cards::CardBatch{});
    for (const std::uint32_t id : ids) {
        const tavo_cards::Card* row = rows.find(id);
        const bool described = row != nullptr && !row->type_line.empty();
        if (!lacking.contains(id) && !described) missing.push_back(id);
    }
    if (missing.empty()) return;
    // A failed batch may be due to a single id; the retry one by one lets the others still get in.
    if (!import(store, game_db, missing)) {
        for (const std::uint32_t id : missing) {
            static_cast<void>(import(store, game_db, std::span<const std::uint32_t>(&id, 1)));
        }
    }
    // The store is asked again instead of trusting the import's result, since an import can
    // succeed without supplying a type line. Ids whose import failed end up in `lacking` too, and
    // later calls with the same set skip them.
    for (const std::uint32_t id : missing) {
        if (!store_describes(store, id)) lacking.insert(id);
    }
}

void Engine::prepare_gameplay_metadata() {
    const std::vector<std::uint32_t> ids =
        gameplay_card_ids(match_tracker.snapshot(), match_tracker.gameplay_snapshot());
    if (ids.empty()) return;
    const std::optional<std::filesystem::path> game_db = arena_card_database();
    // Leaving before the import adds nothing to `game_db_lacking_ids`, so the same ids are tried
    // once a database is found.
    if (!game_db) return;
    import_missing_game_cards(
        card_db, ids, *game_db,
        [](tavo_cards::CardDb& store, const std::filesystem::path& path,
           std::span<const std::uint32_t> batch) { return store.import_arena_cards(path, batch); },
        game_db_lacking_ids);
}

namespace {

// The deck view without any count: what a tracking error leaves of it.
void withdraw_deck_counts(json& deck) {
    // Null says that the figure is unknown, where 0 would read as an empty library or no lands
    // left.
    for (const char* key : {"library_size", "lands_remaining", "draw_land_pct", "curve", "land_odds"}) {
        deck[key] = nullptr;
    }
    for (const char* key : {"zone_tracking_complete", "remaining_counts_exact", "partial_counts_verified"}) {
        deck[key] = false;
    }
    for (json& zone : deck["zones"]) {
        zone["count"] = nullptr;
        zone["complete"] = false;
    }
    for (json& card : deck["cards"]) {
        card["remaining"] = nullptr;
        card["draw_pct"] = nullptr;
    }
}

// With broken tracking only `complete` is cleared here; each zone keeps its cards and count. The
// deck's zones lose their counts as well, in `withdraw_deck_counts`.
json zone_list(const std::vector<GameZoneView>& zones, bool tracking_broken) {
    json out = json::array();
    for (const GameZoneView& zone : zones) {
        json value(zone.to_ordered_json());
        if (tracking_broken) value["complete"] = false;
        out.push_back(std::move(value));
    }
    return out;
}

}  // namespace

json Engine::gameplay_view() const {
    const tavo_log::gameplay::GameplaySnapshot gameplay = match_tracker.gameplay_snapshot();
    const tavo_log::matchtrack::DeckState state = match_tracker.snapshot();
    const tavo_draft::RatingsMap& fallback = fallback_ratings_table(ratings_cache);
    const bool broken = tracking_error.has_value();

    json view(gameplay.to_ordered_json());
    view["in_game"] = state.in_game;
    // The order of the tests matters: during a replay or after a tracking error the tracker may
    // still report a running game, and "syncing" has to win over "game". "post_game" needs a game
    // seen since the last reset, otherwise the view is "idle".
    if (replaying() || broken) {
        view["state"] = "syncing";
    } else if (state.in_game) {
        view["state"] = "game";
    } else if (match_tracker.gameplay.game_seen_since_reset()) {
        view["state"] = "post_game";
    } else {
        view["state"] = "idle";
    }
    view["tracking_error"] = broken ? json(*tracking_error) : json(nullptr);
    view["zone_tracking_complete"] = state.zone_tracking_complete && !broken;
    // The check guards the loop against a snapshot whose signals are not a list. A signal is
    // switched off and its count removed, because both come from the tracking that failed.
    if (broken && view["signals"].is_array()) {
        for (json& signal : view["signals"]) {
            signal["active"] = false;
            signal["count"] = nullptr;
        }
    }
    view["zones"] = zone_list(game_zone_views(state.zones, fallback), broken);
    view["opponent_public_zones"] = zone_list(game_zone_views(state.opp_public_zones, fallback), broken);

    std::vector<std::uint32_t> event_ids;
    for (const auto& event : gameplay.events) {
        if (event.grp_id) event_ids.push_back(*event.grp_id);
    }
    // One batch read serves all events; on a store error the cards are resolved from the ratings
    // fallback alone.
    const tavo_cards::CardBatch rows =
        card_db.get_many(event_ids).value_or(tavo_cards::CardBatch{});
    json events = json::array();
    for (const auto& event : gameplay.events) {
        json value(event.to_ordered_json());
        if (event.grp_id) {
            // An event's card is shown as one copy and not as a token, whatever the zones say
            // about it.
            const GameCardView card = tavo_overlay_lib::game_card_view(
                rows.find(*event.grp_id), event.grp_id, 1, false, fallback);
            value["card"] = json(card.to_ordered_json());
        } else {
            value["card"] = nullptr;
        }
        events.push_back(std::move(value));
    }
    view["events"] = std::move(events);

    if (last_deck_view) {
        // The JSON is a copy, so withdrawing the counts leaves `last_deck_view` intact for when
        // tracking works again.
        json deck(last_deck_view->to_ordered_json());
        if (broken) withdraw_deck_counts(deck);
        view["deck"] = std::move(deck);
    } else {
        view["deck"] = nullptr;
    }
    view["draft_status"] = draft_status(activity == "draft");
    return view;
}

}  // namespace tavo_overlay_lib
