#pragma once
// Records of the gameplay tracker: the turn, public events and signals, the snapshot handed to
// the recorder and views, and the context the match tracker builds for every state message.

#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "log/compact_writer.hpp"
#include "log/deck_state.hpp"

namespace tavo_log::gameplay {

struct TurnInfo {
    std::optional<std::uint32_t> number;
    std::string active_player;  // "me", "opponent", "unknown"; empty before a game starts
    std::optional<std::string> phase;
    std::optional<std::string> step;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("number", number);
        visit("active_player", active_player);
        visit("phase", phase);
        visit("step", step);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<TurnInfo> read_json(const tavo_base::json::Node& node);
    bool operator==(const TurnInfo&) const = default;
};

struct GameplayEvent {
    std::uint64_t seq = 0;
    std::uint64_t game_epoch = 0;
    std::optional<std::uint32_t> turn;
    std::string actor;
    std::string kind;
    std::string detail;
    std::optional<std::uint32_t> grp_id;
    std::optional<std::string> from_zone;
    std::optional<std::string> to_zone;
    std::string certainty;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("seq", seq);
        visit("game_epoch", game_epoch);
        visit("turn", turn);
        visit("actor", actor);
        visit("kind", kind);
        visit("detail", detail);
        visit("grp_id", grp_id);
        visit("from_zone", from_zone);
        visit("to_zone", to_zone);
        visit("certainty", certainty);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<GameplayEvent> read_json(const tavo_base::json::Node& node);
    bool operator==(const GameplayEvent&) const = default;
};

struct GameplaySignal {
    std::string id;
    std::string kind;
    std::string certainty;
    std::string detail;
    std::optional<std::uint32_t> count;
    bool active = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("id", id);
        visit("kind", kind);
        visit("certainty", certainty);
        visit("detail", detail);
        visit("count", count);
        visit("active", active);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    bool operator==(const GameplaySignal&) const = default;
};

struct GameplaySnapshot {
    std::uint8_t schema = 1;
    std::uint64_t game_epoch = 0;
    std::uint64_t event_seq = 0;
    bool in_game = false;
    TurnInfo turn;
    std::vector<GameplayEvent> events;  // oldest first
    std::vector<GameplaySignal> signals;
    bool kept_top_supported = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("schema", schema);
        visit("game_epoch", game_epoch);
        visit("event_seq", event_seq);
        visit("in_game", in_game);
        visit("turn", turn);
        visit("events", events);
        visit("signals", signals);
        visit("kept_top_supported", kept_top_supported);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    bool operator==(const GameplaySnapshot&) const = default;
};

struct PublicObject {
    std::string owner;       // seat label of the owner
    std::string controller;  // seat label of the controller
    std::string zone;        // zone name
    std::optional<std::uint32_t> grp_id;
    std::int64_t instance_id = 0;
    bool identity_visible = false;
    bool operator==(const PublicObject&) const = default;
};

// The turn, epoch, sequence and events of the gameplay, read in place from the tracker or from
// a snapshot, so that taking a frame copies only the events it keeps.
struct ProgressView {
    const TurnInfo* turn = nullptr;
    std::uint64_t game_epoch = 0;
    std::uint64_t event_seq = 0;
    std::variant<const std::vector<GameplayEvent>*, const std::deque<GameplayEvent>*> events;

    static ProgressView of(const GameplaySnapshot& snapshot) {
        return {&snapshot.turn, snapshot.game_epoch, snapshot.event_seq, &snapshot.events};
    }
    // Every event, oldest first.
    template <class Each>
    void for_each_event(Each&& each) const {
        std::visit([&](const auto* list) {
            for (const GameplayEvent& event : *list) each(event);
        }, events);
    }
    // The events of this game numbered past `seq`, oldest first. The tracker's own ring is
    // numbered in order within increasing epochs, so those are its newest and only they are read.
    template <class Each>
    void for_each_event_after(std::uint64_t seq, Each&& each) const {
        const auto wanted = [&](const GameplayEvent& event) {
            return event.game_epoch == game_epoch && event.seq > seq;
        };
        if (const auto* ring = std::get_if<const std::deque<GameplayEvent>*>(&events)) {
            auto start = (*ring)->end();
            while (start != (*ring)->begin() && wanted(*std::prev(start))) --start;
            for (auto at = start; at != (*ring)->end(); ++at) each(*at);
            return;
        }
        for_each_event([&](const GameplayEvent& event) {
            if (wanted(event)) each(event);
        });
    }
};

struct GameplayContext {
    std::optional<std::int64_t> own_seat;
    std::vector<PublicObject> objects;
    // Lands of the other seats on the battlefield, sorted by tapped flag then card id.
    std::vector<matchtrack::BattlefieldLand> lands;
    std::map<std::int64_t, std::string> zones;         // zone id → zone name
    std::map<std::int64_t, std::int64_t> zone_owners;  // zone id → owner seat
    bool in_game = false;
    bool land_coverage_complete = false;
    bool operator==(const GameplayContext&) const = default;
};

}  // namespace tavo_log::gameplay
