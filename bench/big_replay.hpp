#pragma once
// A recorded game at the replay store's limits, shared by the replay benchmarks: 6000 frames of
// 2,770 bytes or a few more each (close to 16 MiB stored): a 40-card deck (ids 90000 to 90039),
// its remaining counts, three zones and three observed opponent events per frame, the deck name
// padded to the size; turns of 20 frames, the last frame after the game.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/replay_records.hpp"

namespace tavo_bench {

inline tavo_log::replay::ReplayGame big_replay_game(const std::string& id) {
    tavo_log::replay::ReplayGame game;
    game.meta.id = id;
    game.meta.event_id = "PremierDraft_BLB_20240801";
    game.meta.game_number = 1;
    game.meta.recorded_at_ms = 1'700'000'000'000;
    tavo_log::replay::ReplayFrame frame;
    frame.state.edit().deck_name = "Bench deck";
    for (std::uint32_t card = 0; card < 40; ++card) {
        frame.state.edit().deck[90000 + card] = 1 + card % 4;
        frame.state.edit().remaining[90000 + card] = card % 4;
    }
    for (const char* zone : {"battlefield", "hand", "graveyard"}) {
        tavo_log::matchtrack::CardZoneState state;
        state.zone = zone;
        for (std::uint32_t i = 0; i < 6; ++i) state.cards.push_back({90000 + i, 1, false});
        state.count = 6;
        state.complete = true;
        frame.state.edit().zones.push_back(state);
    }
    frame.state.edit().in_game = true;
    frame.state.edit().life_me = 20;
    frame.state.edit().life_opp = 17;
    frame.turn.number = 1;
    frame.turn.active_player = "me";
    frame.turn.phase = "Phase_Main1";
    for (int e = 0; e < 3; ++e) {
        tavo_log::gameplay::GameplayEvent event;
        event.game_epoch = 1;
        event.actor = "opponent";
        event.kind = "zone_transfer";
        event.detail = "Moved a card";
        event.grp_id = 90001;
        event.from_zone = "hand";
        event.to_zone = "battlefield";
        event.certainty = "observed";
        frame.events.push_back(event);
    }
    std::string one;
    (void)tavo_log::replay::append_json(frame, one);
    const std::size_t target = 2'770;
    if (one.size() > target) std::abort();
    frame.state.edit().deck_name.append(target - one.size(), 'x');
    for (std::uint64_t i = 0; i < 6000; ++i) {
        for (std::size_t e = 0; e < frame.events.size(); ++e) frame.events[e].seq = i * 3 + e + 1;
        frame.turn.number = static_cast<std::uint32_t>(i / 20 + 1);
        if (i == 5999) frame.state.edit().in_game = false;
        game.frames.push_back(frame);
        if (i % 20 == 0) game.meta.turns.push_back({*frame.turn.number, i});
    }
    game.meta.frame_count = game.frames.size();
    game.meta.complete = true;
    return game;
}

}  // namespace tavo_bench
