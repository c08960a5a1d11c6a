/*
 * Builds the viewer's JSON for one stored frame and hands out the live recorded game for a
 * bookmark. For a frame, the shown zones and recent events are gathered first, the cards they name
 * are imported into the engine, and only then are card and zone views made from it. For a
 * bookmark, a chain of checks on the engine and its match tracker runs before the recording is
 * copied out, and the first one that fails decides the answer.
 */
#include "app/replay/replay_frame_view.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/replay/recorded_cards.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using tavo_log::gameplay::GameplayEvent;
using tavo_log::matchtrack::CardZoneState;

// The opponent zones a frame shows; the others ("revealed", the hand) stay out.
bool shown_opponent_zone(std::string_view zone) {
    // An allow-list with exact, case-sensitive matching: a zone name not listed here stays hidden
    // until it is added.
    constexpr std::array<std::string_view, 5> k_shown{"battlefield", "graveyard", "exile", "stack",
                                                      "command"};
    return std::find(k_shown.begin(), k_shown.end(), zone) != k_shown.end();
}

json zone_values(const std::vector<GameZoneView>& zones) {
    json out = json::array();
    for (const GameZoneView& zone : zones) out.push_back(json(zone.to_ordered_json()));
    return out;
}

// An absent value becomes JSON null, so the key stays in the view and readers can tell unknown
// from 0.
json optional_number(const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

tavo_base::Result<json> replay_frame_view(Engine& engine, const tavo_log::replay::ReplayGame& game,
                                          std::size_t index) {
    // Must precede the indexing below, which is unchecked; a game without frames fails here even
    // for index 0.
    if (index >= game.frames.size()) return tavo_base::fail(k_frame_outside_replay);
    const tavo_draft::RatingsMap& fallback = fallback_ratings_table(engine.ratings_cache);
    const tavo_log::replay::ReplayFrame& frame = game.frames[index];
    const tavo_log::matchtrack::DeckState& state = *frame.state;

    std::vector<CardZoneState> opponent_zones;
    for (const CardZoneState& zone : state.opp_public_zones) {
        if (shown_opponent_zone(zone.zone)) opponent_zones.push_back(zone);
    }

    // Newest first while walking back from the frame, then turned to run oldest first.
    std::vector<const GameplayEvent*> recent;
    // Testing `f-- > 0` before the body lets an unsigned counter run from `index` down to 0
    // without wrapping. With 20 events per frame and index 2, it takes 20, 20 and then the newest
    // 10 of frame 0. The pointers refer into `game`, so no event is copied.
    for (std::size_t f = index + 1; f-- > 0 && recent.size() < k_frame_view_events;) {
        const std::vector<GameplayEvent>& events = game.frames[f].events;
        for (std::size_t k = events.size(); k-- > 0 && recent.size() < k_frame_view_events;) {
            recent.push_back(&events[k]);
        }
    }
    std::reverse(recent.begin(), recent.end());

    std::vector<std::uint32_t> ids;
    // `as_const` gives both pointers the same type, which the braced list needs. Using the
    // filtered opponent list keeps ids from hidden zones out of the import.
    for (const std::vector<CardZoneState>* zones : {&state.zones, &std::as_const(opponent_zones)}) {
        for (const CardZoneState& zone : *zones) {
            for (const auto& card : zone.cards) {
                if (card.grp_id) ids.push_back(*card.grp_id);
            }
        }
    }
    for (const GameplayEvent* event : recent) {
        if (event->grp_id) ids.push_back(*event->grp_id);
    }
    // `unique` drops only adjacent repeats, hence the sort: 7, 3, 7 becomes 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Has to run before the card and zone views below, which look these ids up in the engine.
    import_recorded_cards(engine, ids);

    json events = json::array();
    for (const GameplayEvent* event : recent) {
        json value(event->to_ordered_json());
        // Unlike the live panel, an event without a card has no "card" key at all.
        if (event->grp_id) {
            value["card"] = json(engine.game_card_view(event->grp_id, 1, false, fallback).to_ordered_json());
        }
        events.push_back(std::move(value));
    }

    json view = json::object();
    view["replay"] = json(game.meta.to_ordered_json());
    view["frame_index"] = index;
    view["turn"] = json(frame.turn.to_ordered_json());
    view["life_me"] = optional_number(state.life_me);
    view["life_opp"] = optional_number(state.life_opp);
    view["zones"] = zone_values(engine.game_zone_views(state.zones, fallback));
    view["opponent_public_zones"] = zone_values(engine.game_zone_views(opponent_zones, fallback));
    view["events"] = std::move(events);
    view["state"] = state.in_game ? "game" : "post_game";
    view["remaining_counts_exact"] = state.remaining_counts_exact;
    return view;
}

tavo_base::Result<tavo_log::replay::ReplayGame> current_bookmark_game(Engine& engine,
                                                                      std::uint64_t expected_epoch) {
    if (expected_epoch == 0) return tavo_base::fail(k_epoch_not_positive);
    // Tested ahead of the epoch comparison, so an unsettled engine gives this answer even to a
    // stale epoch.
    if (engine.replaying() || engine.tracking_error || engine.awaiting_full_state) {
        return tavo_base::fail(k_live_recording_unsettled);
    }
    const tavo_log::matchtrack::MatchTracker& tracker = engine.match_tracker;
    const tavo_log::gameplay::GameplaySnapshot gameplay = tracker.gameplay_snapshot();
    if (gameplay.game_epoch != expected_epoch) return tavo_base::fail(k_live_game_changed);
    // The match snapshot's in-game flag is the tracker's own.
    if (!gameplay.in_game || !tracker.in_game) return tavo_base::fail(k_no_live_game);
    // Two layers to unwrap: a recorder failure passes on its own error, while a success holding no
    // game gets its own sentence. The double dereference is reached only after both tests.
    auto live = tracker.current_recording_snapshot();
    if (!live) return tavo_base::fail(live.error());
    if (!*live) return tavo_base::fail(k_no_current_frame);
    return std::move(**live);
}

}  // namespace tavo_overlay_lib
